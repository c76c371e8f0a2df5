// What the staged-program tests share: a program set up to reach the loopback voice peer (its
// voice root key seeded) with the file sound plug-in, the page's own console lines, and waits
// bounded only against a hang.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../file_sound_setup.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "staged_program.h"

namespace staged_voice {

inline constexpr int kHangBoundS = 120;

inline std::string hex(const std::array<uint8_t, 32>& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : key) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Seeds the voice root key, and sets the file sound plug-in up (file_sound::settings) through the
// program's environment. Before the start.
inline void set_up(cv_testing::StagedProgram& program, const std::string& capture_wav,
                   const std::string& playback_wav) {
    program.SeedSetting("Deployment", "voice_root_key", hex(com::corvelant3::cv3cert::getRootKeyRecord().key));
    const std::string settings = program.root() + "/sound.txt";
    std::ofstream(settings) << file_sound::settings(capture_wav, playback_wav);
    program.AddEnvironment("CV_FILE_BACKEND_SETTINGS=" + settings);
}

inline bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangBoundS);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The page's console lines that start with `tag` and a space, without them, in order.
inline std::vector<std::string> page_lines(const cv_testing::StagedProgram& program, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream output(program.Output());
    const std::string mark = "CONSOLE LOG " + tag + " ";
    for (std::string line; std::getline(output, line);) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
}

}  // namespace staged_voice
