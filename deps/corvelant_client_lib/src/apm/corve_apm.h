// The program's handle on one audio-processing instance. `get` returns the program's own processing
// interface (configuration in the newer form, capture and reverse streams, voice detector, level
// estimator, key-pressed hint), implemented over the system's audio-processing library where that
// library has the facility, and by our own code where it lacks it: any-rate input (band-limited
// resampling to the output rate), the pre-amplifier and the second gain controller (fixed plus
// adaptive digital gain with saturation protection). The library instance itself is created only
// when a facility of it is switched on, so a talker's gain control costs no library instance.
//
// Threads: one thread drives an instance; `levelEstimatorRms` may be read from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "apm/adaptive_gain.h"
#include "apm/apm_config.h"
#include "resample/block_resampler.h"

namespace webrtc {
class AudioProcessing;
}

namespace com::corvelant::audio {

namespace apm {

class Processor {
public:
    enum Likelihood { kVeryLowLikelihood = 0, kLowLikelihood = 1, kModerateLikelihood = 2, kHighLikelihood = 3 };
    static constexpr int kBadSampleRateError = -7;

    Processor();
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void ApplyConfig(const Config& config);
    Config GetConfig() const { return m_config; }
    void SetExperimentalNs(bool enabled);

    // The library's own voice detector and level estimator.
    void EnableVoiceDetection(bool enabled);
    bool IsVoiceDetectionEnabled() const { return m_config.voice_detection.enabled; }
    void SetVoiceDetectionLikelihood(Likelihood likelihood);
    Likelihood VoiceDetectionLikelihood() const { return m_likelihood; }
    void SetVoiceDetectionFrameSizeMs(int ms);
    void EnableNoiseSuppression(bool enabled);
    bool IsNoiseSuppressionEnabled() const { return m_config.noise_suppression.enabled; }
    void SetNoiseSuppressionLevel(Config::NoiseSuppression::Level level);
    Config::NoiseSuppression::Level NoiseSuppressionLevel() const { return m_config.noise_suppression.level; }
    void EnableLevelEstimator(bool enabled);
    // RMS level of the processed capture stream in -dBFS (0 loud .. 127 silent) since the last call.
    int LevelEstimatorRms();

    void set_stream_key_pressed(bool pressed);

    // One 10 ms chunk of float planes in -1..1. The input may have any rate and 1 or 2 channels;
    // the output has the output configuration's rate and channel count. src and dest may be the
    // same planes when the configurations have the same frame count. 0 or a library error code.
    int ProcessStream(const float* const* src, const StreamConfig& input, const StreamConfig& output,
                      float* const* dest);
    // The echo reference; same rules, in place when src == dest.
    int ProcessReverseStream(const float* const* src, const StreamConfig& input, const StreamConfig& output,
                             float* const* dest);

    // Whether the system library instance exists (it is made when a facility of it is on).
    bool HasLibraryInstance() const { return m_lib.load() != nullptr; }

private:
    bool needsLibrary() const;
    webrtc::AudioProcessing* library();
    void applyToLibrary(webrtc::AudioProcessing& lib);
    void prepareInput(const float* const* src, const StreamConfig& input, const StreamConfig& output);

    Config m_config;
    bool m_experimental_ns = false;
    Likelihood m_likelihood = kLowLikelihood;
    int m_vad_frame_ms = 10;
    bool m_key_pressed = false;
    std::mutex m_lib_mutex;  // creation of the instance against a level read from another thread
    std::atomic<webrtc::AudioProcessing*> m_lib{nullptr};
    std::unique_ptr<webrtc::AudioProcessing> m_lib_owner;
    std::vector<std::unique_ptr<BlockResampler>> m_resamplers;
    std::vector<std::vector<float>> m_planes;
    std::vector<float*> m_plane_pointers;
    std::vector<AdaptiveDigitalGain> m_gain;
};

}  // namespace apm

class I_Corve_Apm {
public:
    virtual ~I_Corve_Apm() = default;
    // Owned by the wrapper; valid until it is destroyed.
    virtual apm::Processor* get() = 0;
};

class Corve_Apm_Impl final : public I_Corve_Apm {
public:
    apm::Processor* get() override { return &m_processor; }

private:
    apm::Processor m_processor;
};

std::unique_ptr<I_Corve_Apm> createCorveApm();

}  // namespace com::corvelant::audio
