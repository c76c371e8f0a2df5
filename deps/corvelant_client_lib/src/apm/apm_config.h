// Configuration and stream descriptions of the program's audio-processing interface.
#pragma once

#include <cstddef>

namespace com::corvelant::audio::apm {

// Holds the settings of the processing chain and the shape of a stream as plain values that are
// copied around whole. The defaults leave each facility switched off, so a default Config asks for
// no processing, and the remaining values matter once their facility is enabled.
struct Config {
    struct PreAmplifier {
        bool enabled = false;
        // A linear factor, unlike the decibel gains further down: 2.0 doubles the samples, and 1.0
        // changes nothing.
        float fixed_gain_factor = 1.0f;
    } pre_amplifier;
    struct HighPassFilter {
        bool enabled = false;
    } high_pass_filter;
    struct EchoCanceller {
        bool enabled = false;
        bool mobile_mode = false;
        bool export_linear_aec_output = false;
        bool enforce_high_pass_filtering = false;
    } echo_canceller;
    struct NoiseSuppression {
        // The numbers are cast straight to the library's own enum, so they must keep matching it.
        enum Level { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
        bool enabled = false;
        Level level = kModerate;
    } noise_suppression;
    struct VoiceDetection {
        bool enabled = false;
    } voice_detection;
    struct GainController1 {
        enum Mode { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
        bool enabled = false;
        Mode mode = kAdaptiveDigital;
        // Counted downwards from full scale, so 3 means a target of -3 dBFS.
        int target_level_dbfs = 3;
        int compression_gain_db = 9;
        bool enable_limiter = true;
        int analog_level_minimum = 0;
        int analog_level_maximum = 255;
    } gain_controller1;
    struct GainController2 {
        enum LevelEstimator { kRms = 0, kPeak = 1 };
        bool enabled = false;
        struct {
            float gain_db = 0.0f;
        } fixed_digital;
        struct {
            bool enabled = false;
            LevelEstimator level_estimator = kRms;
            bool use_saturation_protector = true;
            float extra_saturation_margin_db = 2.0f;
        } adaptive_digital;
    } gain_controller2;
    struct ResidualEchoDetector {
        bool enabled = false;
    } residual_echo_detector;
    struct LevelEstimation {
        bool enabled = false;
    } level_estimation;
};

struct StreamConfig {
    int sample_rate_hz = 0;
    size_t num_channels = 0;
    bool has_keyboard = false;
    // Frames in 10 ms, rounded down: 44100 gives 441, 22050 gives 220. The rate must not be
    // negative, as the cast to size_t would turn it into a huge count.
    size_t num_frames() const { return static_cast<size_t>(sample_rate_hz) / 100; }
};

}  // namespace com::corvelant::audio::apm
