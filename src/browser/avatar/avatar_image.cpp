#include "avatar/avatar_image.h"

#include "avatar/image_kind.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <system_error>

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

namespace com::corvelant::client::ui {

namespace {

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

struct PixelsDeleter {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};
using Pixels = std::unique_ptr<unsigned char, PixelsDeleter>;

// Decodes after the header passed the caps; `header` gets the decoded size.
Pixels decode_capped(const std::string& bytes, ImageHeader& header) {
    auto declared = read_image_header(bytes);
    if (!declared || !within_decode_caps(*declared)) return nullptr;
    int w = 0, h = 0, n = 0;
    Pixels pixels(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                        static_cast<int>(bytes.size()), &w, &h, &n, 0));
    if (!pixels || !within_decode_caps({w, h, n})) return nullptr;
    header = {w, h, n};
    return pixels;
}

void append_piece(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> encode_png(const unsigned char* pixels, const ImageHeader& h) {
    std::string out;
    if (!stbi_write_png_to_func(append_piece, &out, h.width, h.height, h.components, pixels, 0) || out.empty())
        return std::nullopt;
    return out;
}

// The JPEG decoder writes past its table when a Huffman table declares more than 256 codes. This
// walks the markers as the decoder does and refuses such a table before any decoder call.
bool jpeg_huffman_tables_sane(const std::string& b) {
    auto at = [&](std::size_t i) -> unsigned { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
    std::size_t i = 0;
    while (i + 1 < b.size()) {
        if (at(i) != 0xFF) {  // entropy-coded data between markers
            ++i;
            continue;
        }
        const unsigned m = at(i + 1);
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // stuffing, TEM, restarts, SOI
            i += 2;
            continue;
        }
        if (m == 0xD9) return true;  // end of image: the decoder reads no further
        const std::size_t length = (at(i + 2) << 8) | at(i + 3);
        if (m == 0xC4) {
            long left = static_cast<long>(length) - 2;
            std::size_t pos = i + 4;
            while (left > 0) {
                unsigned codes = 0;
                for (std::size_t k = 1; k <= 16; ++k) codes += at(pos + k);
                if (codes > 256) return false;
                pos += 17 + codes;
                left -= 17 + static_cast<long>(codes);
            }
        }
        i += 2 + length;
    }
    return true;
}

// The PNG decoder copies the first image-data chunk into a buffer it allocates only for data,
// so an empty first chunk is copied to no buffer at all; and it sizes its data buffer by each
// chunk's declared length before it reads the chunk, so a few bytes declaring a chunk of a gigabyte
// allocate a gigabyte. Such files are refused before decoding: every chunk up to the end chunk must
// lie within the file, and the first image-data chunk must not be empty.
bool png_chunks_sane(const std::string& b) {
    auto u32 = [&](std::size_t i) -> std::uint32_t {
        return (std::uint32_t(static_cast<unsigned char>(b[i])) << 24) |
               (std::uint32_t(static_cast<unsigned char>(b[i + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(b[i + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(b[i + 3]));
    };
    bool seen_data = false;
    std::size_t i = 8;  // after the signature
    while (i + 8 <= b.size()) {
        const std::uint64_t length = u32(i);
        if (length + 12 > b.size() - i) return false;
        if (b.compare(i + 4, 4, "IEND") == 0) return true;
        if (b.compare(i + 4, 4, "IDAT") == 0) {
            if (!seen_data && length == 0) return false;
            seen_data = true;
        }
        i += 12 + static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace

// GIF blocks: header and logical screen (13 bytes), an optional colour table, then extensions
// (0x21, label, sub-blocks ending in an empty one) and images (0x2C, a 9-byte descriptor, an
// optional colour table, the code size and sub-blocks), and the trailer 0x3B. The decoder paints
// every frame onto a canvas of the screen's size, so the first image is copied into a GIF of its
// own whose screen is that image: a tiny frame on a huge screen costs no more than the frame.
std::optional<GifFirstImage> read_gif_first_image(const std::string& b) {
    if (b.size() < 13 || (b.compare(0, 6, "GIF87a") != 0 && b.compare(0, 6, "GIF89a") != 0)) return std::nullopt;
    auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    auto le16 = [&](std::size_t i) { return u8(i) | (u8(i + 1) << 8); };
    auto put16 = [](std::string& s, int v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto table_bytes = [](unsigned packed) -> std::size_t { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; };
    // The end of the sub-blocks starting at `at` (after their empty one); nothing when cut short.
    auto sub_blocks_end = [&](std::size_t at) -> std::optional<std::size_t> {
        while (at < b.size()) {
            const std::size_t n = u8(at);
            at += 1 + n;
            if (n == 0) return at;
        }
        return std::nullopt;
    };
    GifFirstImage gif;
    gif.screen = {le16(6), le16(8), 4};
    const std::size_t global_end = 13 + table_bytes(u8(10));
    if (global_end > b.size()) return std::nullopt;
    std::string control;  // the graphic control extension of the image (its transparency)
    std::size_t at = global_end;
    while (at < b.size()) {
        if (u8(at) == 0x21) {
            if (at + 2 > b.size()) return std::nullopt;
            const auto end = sub_blocks_end(at + 2);
            if (!end) return std::nullopt;
            if (u8(at + 1) == 0xF9) control = b.substr(at, *end - at);
            at = *end;
        } else if (u8(at) == 0x2C) {
            if (at + 10 > b.size()) return std::nullopt;
            gif.frame = {le16(at + 5), le16(at + 7), 4};
            const unsigned packed = u8(at + 9);
            const std::size_t data = at + 10 + table_bytes(packed);
            if (data >= b.size()) return std::nullopt;
            const auto end = sub_blocks_end(data + 1);  // after the code size
            if (!end) return std::nullopt;
            std::string& s = gif.alone;
            s = "GIF89a";
            put16(s, gif.frame.width);
            put16(s, gif.frame.height);
            s.append(b, 10, global_end - 10);  // flags, background, aspect, global colours
            s += control;
            s.push_back(',');
            put16(s, 0);
            put16(s, 0);
            s.append(b, at + 5, *end - (at + 5));  // size, flags, local colours, image data
            s.push_back(';');
            return gif;
        } else {
            return std::nullopt;  // the trailer before any image, or no block at all
        }
    }
    return std::nullopt;
}

bool gif_within_avatar_side(const GifFirstImage& gif) {
    auto fits = [](const ImageHeader& h) {
        return h.width > 0 && h.height > 0 && h.width <= kAvatarMaxSide && h.height <= kAvatarMaxSide;
    };
    return fits(gif.screen) && fits(gif.frame);
}

std::optional<ImageHeader> read_image_header(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    // Only what starts as a JPEG, PNG or GIF reaches the decoder (it would also take a JPEG behind
    // fill bytes, which the table walk would not see).
    const int kind = detect_image_kind_of(bytes.data(), bytes.size());
    if (kind != kJpeg && kind != kPng && bytes.compare(0, 4, "GIF8") != 0) return std::nullopt;
    if (kind == kJpeg && !jpeg_huffman_tables_sane(bytes)) return std::nullopt;
    if (kind == kPng && !png_chunks_sane(bytes)) return std::nullopt;
    ImageHeader h;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                               &h.width, &h.height, &h.components))
        return std::nullopt;
    return h;
}

bool within_decode_caps(const ImageHeader& h) {
    return h.width > 0 && h.height > 0 && h.width <= kImageMaxSide && h.height <= kImageMaxSide &&
           static_cast<std::int64_t>(h.width) * h.height <= kImageMaxPixels;
}

std::optional<std::string> first_frame_png(const std::string& gif_bytes) {
    ImageHeader h;
    if (gif_bytes.compare(0, 4, "GIF8") == 0) {
        // Sizes are checked from the blocks before any decode; only the first image is decoded.
        const auto gif = read_gif_first_image(gif_bytes);
        if (!gif || !gif_within_avatar_side(*gif)) return std::nullopt;
        Pixels pixels = decode_capped(gif->alone, h);
        if (!pixels) return std::nullopt;
        return encode_png(pixels.get(), h);
    }
    Pixels pixels = decode_capped(gif_bytes, h);
    if (!pixels) return std::nullopt;
    return encode_png(pixels.get(), h);
}

ImageHeader avatar_target_size(int w, int h) {
    ImageHeader t{w, h, 0};
    if (w > kAvatarMaxSide && (h <= kAvatarMaxSide || w > h)) {
        t.width = kAvatarMaxSide;
        t.height = (h / (w * 100 / kAvatarMaxSide)) * 100;
    } else if (h > kAvatarMaxSide) {
        t.width = (w / (h * 100 / kAvatarMaxSide)) * 100;
        t.height = kAvatarMaxSide;
    }
    if (t.width < 1) t.width = 1;
    if (t.height < 1) t.height = 1;
    return t;
}

bool AvatarImage::load_file(const std::filesystem::path& path) {
    bytes_.clear();
    format_accepted_ = checked_ = animated_ = false;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kAvatarMaxFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return check(bytes);
}

bool AvatarImage::check(const std::string& bytes) {
    bytes_ = bytes;
    format_accepted_ = checked_ = animated_ = false;
    if (bytes_.compare(0, 8, kPngSignature, 8) == 0) {
        const auto idat = bytes_.find("IDAT");
        if (idat == std::string::npos) return false;
        if (bytes_.substr(0, idat).find("acTL") != std::string::npos) {
            animated_ = true;
            return false;
        }
        format_accepted_ = true;
    } else if (bytes_.size() >= 2 && static_cast<unsigned char>(bytes_[0]) == 0xFF &&
               static_cast<unsigned char>(bytes_[1]) == 0xD8) {
        format_accepted_ = true;
    } else if (bytes_.compare(0, 4, "GIF8") == 0) {
        animated_ = true;
        format_accepted_ = true;
    } else {
        return false;
    }
    if (bytes_.size() > kAvatarMaxBytes) return false;
    if (bytes_.compare(0, 4, "GIF8") == 0) {
        const auto gif = read_gif_first_image(bytes_);
        if (!gif || !gif_within_avatar_side(*gif)) return false;
    } else if (!animated_) {
        const auto header = read_image_header(bytes_);
        if (!header || header->width > kAvatarMaxSide || header->height > kAvatarMaxSide) return false;
        ImageHeader decoded;
        if (!decode_capped(bytes_, decoded)) return false;
    }
    checked_ = true;
    return true;
}

bool AvatarImage::prepare() {
    if (!format_accepted_) return false;
    if (checked_) return bytes_.size() <= kAvatarMaxBytes;
    if (animated_) return false;
    return avatar_image_resize(*this) && checked_ && bytes_.size() <= kAvatarMaxBytes;
}

std::string AvatarImage::data() const {
    return format_accepted_ && checked_ && bytes_.size() <= kAvatarMaxBytes ? bytes_ : std::string();
}

bool avatar_image_resize(AvatarImage& image) {
    ImageHeader source;
    Pixels pixels = decode_capped(image.bytes_, source);
    if (!pixels) return false;
    ImageHeader target = avatar_target_size(source.width, source.height);
    target.components = source.components;
    std::unique_ptr<unsigned char[]> resized(
        new unsigned char[static_cast<std::size_t>(target.width) * target.height * target.components]);
    if (!stbir_resize_uint8(pixels.get(), source.width, source.height, 0, resized.get(), target.width,
                            target.height, 0, target.components))
        return false;
    auto png = encode_png(resized.get(), target);
    if (!png) return false;
    image.bytes_ = std::move(*png);
    image.checked_ = true;
    return true;
}

}  // namespace com::corvelant::client::ui
