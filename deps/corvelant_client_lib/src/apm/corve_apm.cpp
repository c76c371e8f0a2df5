/*
 * Runs 10 ms chunks of float audio through a chain of resampling and channel matching,
 * pre-amplifier, WebRTC library and second gain controller, then copies the result to the caller's
 * planes. Settings are stored in the object, and the library instance is made from them by the
 * first stream call that finds one of its facilities switched on. Later changes are stored and
 * also passed to the live instance. Capture and reverse calls share the scratch planes, so they
 * must not overlap. Creating the instance and reading the level take the same mutex, because the
 * level may be read from another thread.
 */
#include "apm/corve_apm.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstring>

namespace com::corvelant::audio {

std::unique_ptr<I_Corve_Apm> createCorveApm() { return std::make_unique<Corve_Apm_Impl>(); }

namespace apm {

namespace {
// The rates at which the library is called here; callers must resample or skip it for others, such
// as 44100.
bool nativeRate(int hz) { return hz == 8000 || hz == 16000 || hz == 32000 || hz == 48000; }
}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// webrtc::AudioProcessing, and the unique_ptr that owns it needs the complete type to delete it.
Processor::Processor() = default;
Processor::~Processor() = default;

// Lists the facilities that the library provides. The pre-amplifier and the second gain controller
// are missing on purpose: they run in our own code, and adding them would create an instance for
// nothing.
bool Processor::needsLibrary() const {
    return m_config.high_pass_filter.enabled || m_config.echo_canceller.enabled || m_config.noise_suppression.enabled ||
           m_config.voice_detection.enabled || m_config.gain_controller1.enabled || m_config.level_estimation.enabled;
}

// Returns the instance, creating it if the configuration now needs one, or null if none exists and
// none is needed. Once made it is kept, even if all its facilities are switched off again. The
// first check needs no lock because only the driving thread creates.
webrtc::AudioProcessing* Processor::library() {
    webrtc::AudioProcessing* lib = m_lib.load();
    if (lib || !needsLibrary()) return lib;
    std::lock_guard guard(m_lib_mutex);
    webrtc::Config extra;
    // The webrtc::Config takes ownership of the object passed to Set, so it is not deleted here.
    extra.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(m_experimental_ns));
    m_lib_owner.reset(webrtc::AudioProcessing::Create(extra));
    lib = m_lib_owner.get();
    applyToLibrary(*lib);
    // Published last, so that another thread sees either null or an instance that already has its
    // settings.
    m_lib.store(lib);
    return lib;
}

// Pushes the stored settings into an instance, both at creation and after ApplyConfig. The enum
// casts go by number, so our enumerators must keep the library's values.
void Processor::applyToLibrary(webrtc::AudioProcessing& lib) {
    lib.high_pass_filter()->Enable(m_config.high_pass_filter.enabled);
    lib.echo_cancellation()->Enable(m_config.echo_canceller.enabled);
    lib.noise_suppression()->set_level(
        static_cast<webrtc::NoiseSuppression::Level>(static_cast<int>(m_config.noise_suppression.level)));
    lib.noise_suppression()->Enable(m_config.noise_suppression.enabled);
    lib.voice_detection()->set_likelihood(static_cast<webrtc::VoiceDetection::Likelihood>(static_cast<int>(m_likelihood)));
    lib.voice_detection()->set_frame_size_ms(m_vad_frame_ms);
    lib.voice_detection()->Enable(m_config.voice_detection.enabled);
    const auto& agc = m_config.gain_controller1;
    lib.gain_control()->set_mode(static_cast<webrtc::GainControl::Mode>(static_cast<int>(agc.mode)));
    lib.gain_control()->set_target_level_dbfs(agc.target_level_dbfs);
    lib.gain_control()->set_compression_gain_db(agc.compression_gain_db);
    lib.gain_control()->enable_limiter(agc.enable_limiter);
    lib.gain_control()->set_analog_level_limits(agc.analog_level_minimum, agc.analog_level_maximum);
    lib.gain_control()->Enable(agc.enabled);
    lib.level_estimator()->Enable(m_config.level_estimation.enabled);
}

// Replaces the whole stored configuration, which also overwrites switches set earlier through
// calls such as EnableNoiseSuppression. The detector's likelihood and frame size live outside
// Config and survive. No instance is created here; that waits for the next stream call.
void Processor::ApplyConfig(const Config& config) {
    m_config = config;
    const auto& g2 = config.gain_controller2;
    // Filled by position, so the order must follow the fields of AdaptiveDigitalGain::Settings.
    AdaptiveDigitalGain::Settings settings{g2.fixed_digital.gain_db, g2.adaptive_digital.enabled,
                                           g2.adaptive_digital.use_saturation_protector,
                                           g2.adaptive_digital.extra_saturation_margin_db};
    // Existing gain objects keep their learned speech level and noise floor. The list is empty
    // until ProcessStream first needs it, and that call configures the new objects itself.
    for (auto& gain : m_gain) gain.configure(settings);
    if (webrtc::AudioProcessing* lib = m_lib.load()) applyToLibrary(*lib);
}

// Before the instance exists the flag is just stored, and library() passes it at creation.
void Processor::SetExperimentalNs(bool enabled) {
    m_experimental_ns = enabled;
    if (webrtc::AudioProcessing* lib = m_lib.load()) {
        webrtc::Config extra;
        extra.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(enabled));
        lib->SetExtraOptions(extra);
    }
}

void Processor::EnableVoiceDetection(bool enabled) {
    // Storing the flag is what lets needsLibrary() ask for an instance at the next stream call.
    m_config.voice_detection.enabled = enabled;
    if (webrtc::AudioProcessing* lib = m_lib.load()) lib->voice_detection()->Enable(enabled);
}

void Processor::SetVoiceDetectionLikelihood(Likelihood likelihood) {
    m_likelihood = likelihood;
    if (webrtc::AudioProcessing* lib = m_lib.load()) {
        lib->voice_detection()->set_likelihood(static_cast<webrtc::VoiceDetection::Likelihood>(static_cast<int>(likelihood)));
    }
}

void Processor::SetVoiceDetectionFrameSizeMs(int ms) {
    m_vad_frame_ms = ms;
    if (webrtc::AudioProcessing* lib = m_lib.load()) lib->voice_detection()->set_frame_size_ms(ms);
}

void Processor::EnableNoiseSuppression(bool enabled) {
    m_config.noise_suppression.enabled = enabled;
    if (webrtc::AudioProcessing* lib = m_lib.load()) lib->noise_suppression()->Enable(enabled);
}

void Processor::SetNoiseSuppressionLevel(Config::NoiseSuppression::Level level) {
    m_config.noise_suppression.level = level;
    if (webrtc::AudioProcessing* lib = m_lib.load()) {
        lib->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(static_cast<int>(level)));
    }
}

void Processor::EnableLevelEstimator(bool enabled) {
    m_config.level_estimation.enabled = enabled;
    if (webrtc::AudioProcessing* lib = m_lib.load()) lib->level_estimator()->Enable(enabled);
}

int Processor::LevelEstimatorRms() {
    // Held so that the reading cannot run while library() is creating and configuring the
    // instance.
    std::lock_guard guard(m_lib_mutex);
    webrtc::AudioProcessing* lib = m_lib.load();
    // 127 is the silent end of the scale, so a missing or disabled estimator reads as silence.
    if (!lib || !lib->level_estimator()->is_enabled()) return 127;
    return lib->level_estimator()->RMS();
}

void Processor::set_stream_key_pressed(bool pressed) {
    m_key_pressed = pressed;
    if (webrtc::AudioProcessing* lib = m_lib.load()) lib->set_stream_key_pressed(pressed);
}

// Fills m_planes with the input at the output's frame count and channel count, and points
// m_plane_pointers at them. Working on our own copy is what allows the caller to pass the same
// planes as src and dest.
void Processor::prepareInput(const float* const* src, const StreamConfig& input, const StreamConfig& output) {
    const size_t inChannels = input.num_channels;
    const size_t outChannels = output.num_channels;
    const size_t inFrames = input.num_frames();
    const size_t outFrames = output.num_frames();
    const size_t planes = std::max(inChannels, outChannels);
    // The buffers grow but never shrink, so a steady stream allocates nothing here after its first
    // chunk.
    if (m_planes.size() < planes) m_planes.resize(planes);
    for (auto& plane : m_planes) {
        if (plane.size() < std::max(inFrames, outFrames)) plane.resize(std::max(inFrames, outFrames));
    }
    // Any input rate: our band-limited resampler brings each channel to the output rate.
    if (inFrames != outFrames) {
        // The resamplers are kept from chunk to chunk and rebuilt when the channel count or either
        // frame count changes. The inChannels test guards the access to element 0.
        if (m_resamplers.size() != inChannels || (inChannels && (m_resamplers[0]->inFrames() != inFrames ||
                                                                 m_resamplers[0]->outFrames() != outFrames))) {
            m_resamplers.clear();
            for (size_t c = 0; c < inChannels; ++c) m_resamplers.push_back(std::make_unique<BlockResampler>(inFrames, outFrames));
        }
        for (size_t c = 0; c < inChannels; ++c) {
            m_resamplers[c]->process({src[c], inFrames}, {m_planes[c].data(), outFrames});
        }
    } else {
        for (size_t c = 0; c < inChannels; ++c) std::memcpy(m_planes[c].data(), src[c], inFrames * sizeof(float));
    }
    // Fewer outputs than inputs: the average of all inputs goes to plane 0. Stereo samples 0.5 and
    // 0.1 become 0.3 in mono, and dividing by the count keeps the sum within -1..1.
    if (outChannels < inChannels) {
        for (size_t f = 0; f < outFrames; ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < inChannels; ++c) sum += m_planes[c][f];
            m_planes[0][f] = sum / static_cast<float>(inChannels);
        }
    } else {
        // Extra output channels repeat the first one, so mono becomes two equal channels. With
        // equal counts the loop does nothing.
        for (size_t c = inChannels; c < outChannels; ++c) std::memcpy(m_planes[c].data(), m_planes[0].data(), outFrames * sizeof(float));
    }
    // Refreshed for each chunk, since resizing a plane may have moved its samples.
    m_plane_pointers.resize(outChannels);
    for (size_t c = 0; c < outChannels; ++c) m_plane_pointers[c] = m_planes[c].data();
}

int Processor::ProcessStream(const float* const* src, const StreamConfig& input, const StreamConfig& output,
                             float* const* dest) {
    // Checked before any work: a zero or negative rate would break the frame counts. On this
    // return dest is not written.
    if (input.num_channels == 0 || output.num_channels == 0 || input.sample_rate_hz <= 0 || output.sample_rate_hz <= 0) {
        return kBadSampleRateError;
    }
    prepareInput(src, input, output);
    const size_t frames = output.num_frames();
    const size_t channels = output.num_channels;
    // Applied ahead of the library, so its facilities work on the amplified signal.
    if (m_config.pre_amplifier.enabled && m_config.pre_amplifier.fixed_gain_factor != 1.0f) {
        for (size_t c = 0; c < channels; ++c) {
            for (size_t f = 0; f < frames; ++f) m_planes[c][f] *= m_config.pre_amplifier.fixed_gain_factor;
        }
    }
    int result = 0;
    if (webrtc::AudioProcessing* lib = library()) {
        if (nativeRate(output.sample_rate_hz)) {
            // The library's echo canceller expects a stream delay to be set before each captured
            // chunk.
            lib->set_stream_delay_ms(0);
            webrtc::StreamConfig config(output.sample_rate_hz, static_cast<int>(channels), false);
            result = lib->ProcessStream(m_plane_pointers.data(), config, config, m_plane_pointers.data());
        } else {
            // The library is skipped at such a rate, but the chunk still passes through the gain
            // stage and reaches dest. At 44100 the caller gets -7 together with resampled audio.
            result = kBadSampleRateError;
        }
    }
    if (m_config.gain_controller2.enabled) {
        // One gain object per channel, as each tracks its own level. A new channel count discards
        // what was learned, and the gain starts afresh.
        if (m_gain.size() != channels) {
            const auto& g2 = m_config.gain_controller2;
            m_gain.assign(channels, AdaptiveDigitalGain{});
            for (auto& gain : m_gain) {
                gain.configure({g2.fixed_digital.gain_db, g2.adaptive_digital.enabled,
                                g2.adaptive_digital.use_saturation_protector,
                                g2.adaptive_digital.extra_saturation_margin_db});
            }
        }
        for (size_t c = 0; c < channels; ++c) m_gain[c].process(m_planes[c].data(), frames);
    }
    for (size_t c = 0; c < channels; ++c) {
        // memcpy must not be given overlapping buffers, so a plane that is already the destination
        // is left alone.
        if (dest[c] != m_planes[c].data()) std::memcpy(dest[c], m_planes[c].data(), frames * sizeof(float));
    }
    return result;
}

int Processor::ProcessReverseStream(const float* const* src, const StreamConfig& input, const StreamConfig& output,
                                    float* const* dest) {
    if (input.num_channels == 0 || output.num_channels == 0 || input.sample_rate_hz <= 0 || output.sample_rate_hz <= 0) {
        return kBadSampleRateError;
    }
    webrtc::AudioProcessing* lib = library();
    // Without echo cancellation nobody needs the reference, so it is passed through unprocessed;
    // in place there is nothing to copy.
    if (!lib || !m_config.echo_canceller.enabled) {
        if (src != dest && input.num_frames() == output.num_frames()) {
            for (size_t c = 0; c < std::min(input.num_channels, output.num_channels); ++c) {
                std::memcpy(dest[c], src[c], output.num_frames() * sizeof(float));
            }
        }
        return 0;
    }
    if (!nativeRate(input.sample_rate_hz) || input.sample_rate_hz != output.sample_rate_hz) {
        // The echo canceller takes the reference at its own rates only; other rates go through our
        // resampler to 48 kHz first.
        StreamConfig native{48000, input.num_channels, false};
        // Brings a 441-frame chunk at 44100 to 480 frames, for example. The channel count stays
        // the same, so no mixing takes place.
        prepareInput(src, input, native);
        webrtc::StreamConfig config(48000, static_cast<int>(input.num_channels), false);
        return lib->ProcessReverseStream(m_plane_pointers.data(), config, config, m_plane_pointers.data());
    }
    webrtc::StreamConfig in(input.sample_rate_hz, static_cast<int>(input.num_channels), false);
    webrtc::StreamConfig out(output.sample_rate_hz, static_cast<int>(output.num_channels), false);
    return lib->ProcessReverseStream(src, in, out, dest);
}

}  // namespace apm
}  // namespace com::corvelant::audio
