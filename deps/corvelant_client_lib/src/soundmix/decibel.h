// Decibels to linear factors and back, for the whole playback side.
#pragma once

#include <cstdint>
#include <string_view>
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::audio {

// Above 30 dB: 1541 (logged), factor untouched. At or below -200 dB: 0. Else 10^(dB/20).
[[nodiscard]] uint16_t decibel_to_volume(float decibels, float* factor);
// -200 for exactly 0, else 20 log10(factor).
float volume_to_decibel(float factor);
// 1540 when the text is no number, else decibel_to_volume.
[[nodiscard]] uint16_t parse_decibel_volume(std::string_view text, float* factor);

}  // namespace com::corvelant::audio
