// Build-time tool: draws the tray's icons as 22x22 PNG files, one per state, named as the shell
// asks for them with ".png": a disc in the state's colour, with a bar across it for a muted or
// switched-off direction (the upper half for output, the lower for input).
// Usage: cv_make_tray_icons <folder>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include "badge/badge_images.h"

namespace ui = com::corvelant::client::ui;

namespace {

struct Icon {
    const char* name;
    std::uint8_t rgb[3];
    int bar;  // 0 none, 1 output (upper), 2 input (lower)
};

ui::RgbaImage draw(const Icon& icon) {
    constexpr int kSide = 22;
    ui::RgbaImage image;
    image.width = image.height = kSide;
    image.pixels.assign(kSide * kSide * 4, 0);
    const double centre = (kSide - 1) / 2.0, radius = kSide / 2.0 - 1.0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double d = std::hypot(x - centre, y - centre);
            if (d > radius) continue;
            std::uint8_t* p = &image.pixels[(y * kSide + x) * 4];
            const bool bar = (icon.bar == 1 && y >= 6 && y <= 9) || (icon.bar == 2 && y >= 12 && y <= 15);
            for (int c = 0; c < 3; ++c) p[c] = bar ? 255 : icon.rgb[c];
            p[3] = d > radius - 1.0 ? 160 : 255;
        }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    const Icon icons[] = {
        {"tray_not_connected", {128, 128, 128}, 0}, {"client_normal", {40, 120, 220}, 0},
        {"client_talking", {40, 190, 90}, 0},       {"output_muted", {220, 140, 30}, 1},
        {"input_muted", {220, 140, 30}, 2},         {"output_muted_hardware", {200, 40, 50}, 1},
        {"input_muted_hardware", {200, 40, 50}, 2},
    };
    for (const Icon& icon : icons) {
        const std::string path = std::string(argv[1]) + "/" + icon.name + ".png";
        const std::string png = ui::encode_png(draw(icon));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (png.empty() || !out.flush()) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
