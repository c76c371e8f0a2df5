// Build-time tool: writes the badge strip and the plain window icon as PNG files.
// Usage: cv_make_badge_strip <strip.png> <icon.png>
#include <fstream>
#include <iostream>

#include "badge/badge_images.h"

namespace ui = com::corvelant::client::ui;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <strip.png> <icon.png>\n";
        return 2;
    }
    const std::string files[2] = {ui::encode_png(ui::draw_badge_strip()), ui::encode_png(ui::draw_window_icon())};
    for (int i = 0; i < 2; ++i) {
        std::ofstream out(argv[i + 1], std::ios::binary | std::ios::trunc);
        out.write(files[i].data(), static_cast<std::streamsize>(files[i].size()));
        if (files[i].empty() || !out.flush()) {
            std::cerr << "cannot write " << argv[i + 1] << "\n";
            return 1;
        }
    }
    return 0;
}
