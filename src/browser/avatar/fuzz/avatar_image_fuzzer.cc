// Any bytes through what a server's avatar reaches: the kind, the check, the shrink and the GIF
// first frame. A GIF's first frame is bounded by the avatar side before any decode, so it is
// always tried, and what it gives must keep that bound; shrinking a still picture is skipped over
// 4 megapixels only to keep runs quick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "avatar/avatar_image.h"
#include "avatar/image_kind.h"

namespace ui = com::corvelant::client::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)ui::mime_for_image_kind(ui::detect_image_kind_of(data, size));
    ui::AvatarImage image;
    (void)image.check(bytes);
    const bool gif = bytes.compare(0, 4, "GIF8") == 0;
    const auto header = ui::read_image_header(bytes);
    if (gif) {
        if (const auto png = ui::first_frame_png(bytes)) {
            const auto frame = ui::read_image_header(*png);
            if (!frame || frame->width > ui::kAvatarMaxSide || frame->height > ui::kAvatarMaxSide) std::abort();
        }
    }
    if (header && static_cast<int64_t>(header->width) * header->height <= 4'000'000) {
        (void)image.prepare();
        if (!gif) (void)ui::first_frame_png(bytes);
    }
    (void)image.data();
    return 0;
}
