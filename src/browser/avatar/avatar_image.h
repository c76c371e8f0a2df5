// The avatar image holder: encoded bytes plus what the checks found. Every decode is preceded by a
// read of the declared size, so a small file that declares a huge picture is refused unread.
// One instance is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace com::corvelant::client::ui {

// Largest encoded avatar (the value itself is accepted).
inline constexpr std::size_t kAvatarMaxBytes = 2'000'000;
// Largest side of a still avatar.
inline constexpr int kAvatarMaxSide = 320;
// Caps of any decode: pixels per side and in all.
inline constexpr int kImageMaxSide = 16'384;
inline constexpr std::int64_t kImageMaxPixels = 40'000'000;
// Largest file load_file reads.
inline constexpr std::uintmax_t kAvatarMaxFileBytes = 32ull * 1024 * 1024;

struct ImageHeader {
    int width = 0, height = 0, components = 0;
};
// The declared size of an encoded PNG, JPEG or GIF without decoding it; nothing when it cannot be
// read or the image would upset the decoder (every decode here is preceded by this call).
std::optional<ImageHeader> read_image_header(const std::string& bytes);
// True when the size is within the decode caps.
bool within_decode_caps(const ImageHeader& header);

// A GIF's logical screen and first image (sizes only), and that image alone as a GIF whose screen
// is the image, placed at its origin, with the colours and transparency it had.
struct GifFirstImage {
    ImageHeader screen, frame;
    std::string alone;
};
// Nothing when the bytes are no GIF or end before the first image's data does.
std::optional<GifFirstImage> read_gif_first_image(const std::string& bytes);
// True when the screen and the first image are at least 1 and at most 320 pixels per side.
bool gif_within_avatar_side(const GifFirstImage& gif);

// The first image of a GIF, decoded at its own size, or the picture of any still image, as PNG
// bytes; nothing when a GIF's screen or first image is over 320 pixels per side, a still image's
// declared size is beyond the caps, or the picture does not decode. Only that image is decoded.
std::optional<std::string> first_frame_png(const std::string& gif_bytes);

// The size a picture of W x H is shrunk to: at most 320 per side, at least 1 per side; a picture
// with no side over 320 keeps its size.
ImageHeader avatar_target_size(int width, int height);

class AvatarImage {
public:
    // Reads the file (at most kAvatarMaxFileBytes; a larger or unreadable file gives empty bytes
    // and false) and checks its bytes.
    bool load_file(const std::filesystem::path& path);
    // Tests a copy of the bytes: a plain PNG, a JPEG or a GIF of at most 2,000,000 bytes, at most
    // 320 pixels per side (a GIF's screen and first image alike), refused from the header before
    // any decode.
    bool check(const std::string& bytes);
    // Makes the image uploadable if it can be, shrinking a still image when needed.
    bool prepare();
    bool prepare_for_upload() { return prepare(); }
    // The bytes when accepted, checked and at most 2,000,000 long; else empty.
    std::string data() const;

    const std::string& bytes() const { return bytes_; }
    bool format_accepted() const { return format_accepted_; }
    bool checked() const { return checked_; }
    bool animated() const { return animated_; }

    friend bool avatar_image_resize(AvatarImage& image);

private:
    std::string bytes_;
    bool format_accepted_ = false;
    bool checked_ = false;
    bool animated_ = false;
};

// Shrinks the image to at most 320 pixels per side and re-encodes it as PNG; on success the PNG
// replaces the bytes and the image is checked. A size beyond the decode caps, a failed decode or
// a failed encode returns false and changes nothing.
bool avatar_image_resize(AvatarImage& image);

}  // namespace com::corvelant::client::ui
