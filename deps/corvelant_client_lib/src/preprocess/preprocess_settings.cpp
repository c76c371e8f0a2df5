/*
 * Turns string keys and values into the atomic fields the capture preprocessor works from, and
 * back into text. get() and set() compare the key with one name after another and answer an
 * unknown key with sound_internal_preprocessor. set() parses and checks a value before storing it,
 * so a rejected value leaves the field unchanged. The activation level is text in dB but stored as
 * power, with powerToDb() and dbToPower() converting between the two.
 */
#include "preprocess/preprocess_settings.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "preprocess/preprocess_base.h"
#include "strings/strings_numbers.h"

namespace com::corvelant::audio {

namespace {
std::string fixed2(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}
const char* flag(bool on) { return on ? "true" : "false"; }
}  // namespace

// kZeroDbPower is the 0 dB point: a power of 0.0095 gives 0 dB and 0.00095 gives -10 dB. Powers of
// 0 or less are caught first, as their logarithm is not a finite number.
float PreProcessSettings::powerToDb(float power) {
    if (power <= 0.0f) return std::numeric_limits<float>::lowest();
    return 10.0f * std::log10(power / kZeroDbPower);
}

// Inverse of powerToDb(): -20 dB gives 0.0095 * 0.01 = 0.000095.
float PreProcessSettings::dbToPower(float db) { return kZeroDbPower * std::pow(10.0f, db / 10.0f); }

uint16_t PreProcessSettings::get(std::string_view key, std::string& value) const {
    if (key == "name") {
        value = "Corvelant Audio Capture Preprocessor";
    } else if (key == "aec" || key == "echo_canceling") {
        value = flag(aec.load());
    } else if (key == "vad") {
        value = flag(vad.load());
    } else if (key == "vad_rnn") {
        value = "true";
    } else if (key == "vad_mode") {
        value = std::to_string(vadMode.load());
    } else if (key == "voiceactivation_level") {
        value = strings::to_string_double(powerToDb(vadLevel.load()));
    } else if (key == "vad_likelihood") {
        value = fixed2(vadLikelihood.load());
    } else if (key == "vad_extrabuffersize") {
        value = std::to_string(extraBufferSize.load());
    } else if (key == "denoise") {
        value = flag(denoise.load());
    } else if (key == "denoiser_level") {
        value = std::to_string(denoiserLevel.load());
    } else if (key == "agc") {
        value = "false";
    } else if (key == "agc_extra_saturation_margin_db") {
        value = fixed2(agcExtraSaturationMarginDb.load());
    } else {
        return cverr::sound_internal_preprocessor;
    }
    return 0;
}

uint16_t PreProcessSettings::set(std::string_view key, std::string_view value) {
    std::error_code ec;
    if (key == "aec" || key == "echo_canceling") {
        // Only the exact text "true" switches on; "1" or "TRUE" switches off without an error. The
        // same holds for vad and denoise.
        aec.exchange(value == "true");
    } else if (key == "vad") {
        vad.exchange(value == "true");
    } else if (key == "vad_rnn" || key == "agc") {
        // Fixed settings: accepted and ignored.
    } else if (key == "vad_mode") {
        const int32_t mode = strings::parse_i32(value, ec);
        if (ec) return cverr::sound_internal_preprocessor;
        // A number out of range gives invalid_parameter, while text that is no number gives
        // sound_internal_preprocessor. denoiser_level answers both cases with the latter.
        if (mode < 0 || mode > 3) return cverr::invalid_parameter;
        vadMode.exchange(mode);
    } else if (key == "voiceactivation_level") {
        const float db = strings::parse_float(value, ec);
        if (ec) return cverr::sound_internal_preprocessor;
        // Stored as power so that the capture side can compare it directly with the measured
        // level.
        vadLevel.exchange(dbToPower(db));
    } else if (key == "vad_likelihood") {
        const float likelihood = strings::parse_float(value, ec);
        if (ec) return cverr::sound_internal_preprocessor;
        // Written as a negated range check so that NaN, which fails every comparison, is refused
        // too.
        if (!(likelihood >= 0.0f && likelihood <= 1.0f)) return cverr::invalid_parameter;
        vadLikelihood.exchange(likelihood);
    } else if (key == "vad_extrabuffersize") {
        const uint8_t size = strings::parse_u8(value, ec);
        if (ec) return cverr::sound_internal_preprocessor;
        // Sizes 0 and 1 both store size 1 with the extra chunk off; 5 stores 5 with it on.
        extraBufferSize.exchange(size < 2 ? 1 : size);
        extraBufferEnabled.exchange(size < 2 ? 0 : 1);
    } else if (key == "denoise") {
        denoise.exchange(value == "true");
    } else if (key == "denoiser_level") {
        const uint8_t level = strings::parse_u8(value, ec);
        if (ec || level > 3) return cverr::sound_internal_preprocessor;
        denoiserLevel.exchange(level);
    } else if (key == "agc_extra_saturation_margin_db") {
        const float margin = strings::parse_float(value, ec);
        if (ec) return cverr::sound_internal_preprocessor;
        agcExtraSaturationMarginDb.exchange(margin);
    } else {
        return cverr::sound_internal_preprocessor;
    }
    return 0;
}

}  // namespace com::corvelant::audio
