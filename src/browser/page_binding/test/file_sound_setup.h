// The file sound plug-in as the page and staged-program tests set it up: speech-like capture
// written as a WAV file, the plug-in's settings (capture "mic" reads a WAV file in a loop,
// playback "spk" writes mono 16-bit 48 kHz into one; both are the defaults), and the loudest
// sample a playback device wrote so far.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "speech_fixture.h"
#include "wav_file.h"

namespace file_sound {

inline constexpr int kRateHz = 48000;

// A 16-bit mono WAV file at 48 kHz.
inline void write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    WavFormat format;
    format.sample_rate = kRateHz;
    format.channels = 1;
    format.bits = 16;
    (void)writeWavFile(path, format, samples.data(), static_cast<uint32_t>(samples.size()));
}

// Four seconds of speech-like sound (a click, then syllables).
inline void write_speech_wav(const std::string& path) {
    write_wav(path, speech_fixture::clickThenSyllables(kRateHz, 4.0));
}

// The plug-in's settings text: "mic" captures `capture_wav` in a loop, "spk" plays into
// `playback_wav`.
inline std::string settings(const std::string& capture_wav, const std::string& playback_wav) {
    return "device mic capture in=" + capture_wav + " loop=1\n" + "device spk playback out=" + playback_wav +
           " channels=1 rate=48000 bits=16\n" + "default capture mic\ndefault playback spk\n";
}

// The largest magnitude among the 16-bit samples a playback device wrote so far (its header's
// sizes are fixed only on close, so the data runs to the end of the file).
inline int peak_of_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    const size_t at = data.find("data");
    if (at == std::string::npos || at + 8 > data.size()) return 0;
    int peak = 0;
    for (size_t i = at + 8; i + 1 < data.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return peak;
}

}  // namespace file_sound
