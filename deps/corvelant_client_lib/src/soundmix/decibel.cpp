/*
 * Converts between decibels and linear amplitude factors, and parses decibel text through the same
 * range checks.
 */
#include "soundmix/decibel.h"

#include <cmath>
#include <system_error>

#include "corvelog/log.h"
#include "strings/strings_numbers.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::audio {

// The root turns a power ratio into an amplitude: -20 dB gives 0.01, then 0.1.
uint16_t decibel_to_volume(float decibels, float* factor) {
    // A NaN passes both range checks below and would reach the mixer as a NaN volume.
    if (std::isnan(decibels) || decibels > 30.0f) {
        writeLogEntry("decibel_to_volume invalid value " + std::to_string(decibels), LogLevel_WARNING, "AudioHelpers", 0);
        return cverr::invalid_parameter_size;
    }
    if (decibels <= -200.0f) {
        *factor = 0.0f;
        return 0;
    }
    *factor = std::sqrt(std::pow(10.0f, decibels * 0.1f));
    return 0;
}

// Squaring drops the sign, and 2.3025851 is ln 10: 0.5 gives about -6.02.
float volume_to_decibel(float factor) {
    if (factor == 0.0f) return -200.0f;
    return 10.0f * std::log(factor * factor) / 2.3025851f;
}

uint16_t parse_decibel_volume(std::string_view text, float* factor) {
    std::error_code ec;
    const float decibels = strings::parse_float(text, ec);
    if (ec) return cverr::convert_error;
    return decibel_to_volume(decibels, factor);
}

}  // namespace com::corvelant::audio
