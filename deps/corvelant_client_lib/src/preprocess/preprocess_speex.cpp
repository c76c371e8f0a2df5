/*
 * Takes captured chunks through level metering, voice detection and audio processing, and decides
 * which of them reach the encoder. process() drives this with a talk state: 0 is idle, 1 is
 * sending, and 2 is voice heard while blocked by mute. With voice detection on, chunks heard
 * before a talk starts are held in m_history and sent first when it does. Outgoing chunks are
 * converted to the encoder's rate and collected into whole encoder frames. setEncoder() and the
 * main part of process() share the m_processing lock.
 */
#include "preprocess/preprocess_speex.h"

#include <algorithm>

#include "codecs/encode_base.h"
#include "soundconvert/genericchannelconverter.h"
#include "soundlinks/sound_connection.h"

namespace com::corvelant::audio {

namespace {
constexpr uint64_t kMonoMask = 0x40000000;
constexpr uint64_t kStereoMask = 0x3;
}  // namespace

PreProcessSpeex::PreProcessSpeex(EncodeBase* encoder, SoundConnection* connection,
                                 CapturedVoiceEditCallback editCallback, int32_t outputSampleRate, int32_t channels)
    : PreProcessBase(connection, outputSampleRate),
      m_encoder(encoder),
      m_edit_callback(editCallback),
      m_channels(channels),
      m_apm(createCorveApm()) {
    makeChunkBuffer();
    prepareMonoToStereo(m_channels);
    configureLibrary();
}

PreProcessSpeex::~PreProcessSpeex() = default;

// Without an encoder the answer is 1, so an answer of 2 implies that m_encoder is set.
// prepareMonoToStereo() relies on this when it reads the sample rate.
int32_t PreProcessSpeex::encoderChannelCount() const { return m_encoder ? m_encoder->channelCount() : 1; }

// Sets the full configuration once, at construction. Later changes go through applySettings(),
// which touches only the parts that follow m_settings or the encoder.
void PreProcessSpeex::configureLibrary() {
    apm::Processor& p = *m_apm->get();
    p.SetExperimentalNs(true);
    apm::Config config;
    config.pre_amplifier.enabled = false;
    config.pre_amplifier.fixed_gain_factor = 1.0f;
    config.high_pass_filter.enabled = encoderChannelCount() == 1;
    config.echo_canceller.enabled = m_settings.aec.load();
    config.noise_suppression.enabled = m_settings.denoise.load();
    config.noise_suppression.level = static_cast<apm::Config::NoiseSuppression::Level>(m_settings.denoiserLevel.load());
    config.voice_detection.enabled = m_settings.vad.load();
    config.gain_controller1.enabled = m_settings.agc.load();
    config.gain_controller1.mode = apm::Config::GainController1::kAdaptiveDigital;
    config.gain_controller1.target_level_dbfs = 9;
    config.gain_controller1.compression_gain_db = 20;
    config.gain_controller1.enable_limiter = true;
    config.gain_controller2.enabled = false;
    config.gain_controller2.fixed_digital.gain_db = 0.0f;
    config.gain_controller2.adaptive_digital.enabled = false;
    config.gain_controller2.adaptive_digital.extra_saturation_margin_db = 2.0f;
    // The "rms" key of getInfoValue() is read from this estimator.
    config.level_estimation.enabled = true;
    p.ApplyConfig(config);
    p.EnableVoiceDetection(m_settings.vad.load());
    p.SetVoiceDetectionLikelihood(apm::Processor::kLowLikelihood);
    p.SetVoiceDetectionFrameSizeMs(20);
    p.EnableLevelEstimator(true);
    applySettings();
}

// Runs at the start of audioProcessing(), so a value written by setConfigValue() takes effect with
// the next chunk. Values are compared with the library's current ones first, and the configuration
// is applied again only when something differs.
void PreProcessSpeex::applySettings() {
    apm::Processor& p = *m_apm->get();
    const bool aec = m_settings.aec.load();
    const bool vad = m_settings.vad.load();
    const bool denoise = m_settings.denoise.load();
    const auto level = static_cast<apm::Config::NoiseSuppression::Level>(m_settings.denoiserLevel.load());
    if (p.IsNoiseSuppressionEnabled() != denoise) p.EnableNoiseSuppression(denoise);
    if (p.NoiseSuppressionLevel() != level) p.SetNoiseSuppressionLevel(level);
    if (p.IsVoiceDetectionEnabled() != vad) {
        p.EnableVoiceDetection(vad);
        // Voiced chunks counted before the switch must not count as voice after it.
        m_voice_run.store(0);
    }
    if (p.VoiceDetectionLikelihood() != apm::Processor::kLowLikelihood) {
        p.SetVoiceDetectionLikelihood(apm::Processor::kLowLikelihood);
    }
    apm::Config config = p.GetConfig();
    // Compared again here because setEncoder() may have brought in an encoder with another channel
    // count.
    const bool highPass = encoderChannelCount() == 1;
    const bool agc = m_settings.agc.load();
    if (config.echo_canceller.enabled != aec || config.noise_suppression.enabled != denoise ||
        config.noise_suppression.level != level || config.voice_detection.enabled != vad ||
        config.gain_controller1.enabled != agc || config.high_pass_filter.enabled != highPass) {
        config.echo_canceller.enabled = aec;
        config.noise_suppression.enabled = denoise;
        config.noise_suppression.level = level;
        config.voice_detection.enabled = vad;
        config.gain_controller1.enabled = agc;
        config.high_pass_filter.enabled = highPass;
        p.ApplyConfig(config);
    }
}

uint16_t PreProcessSpeex::getInfoValue(std::string_view key, float& value) {
    if (key == "decibel_last_period") {
        value = PreProcessSettings::powerToDb(m_last_level.load());
        return 0;
    }
    if (key == "rms") {
        // The sign is turned: an estimator reading of 20 is reported as -20.
        value = -static_cast<float>(m_apm->get()->LevelEstimatorRms());
        return 0;
    }
    return cverr::sound_internal_preprocessor;
}

uint16_t PreProcessSpeex::getConfigValue(std::string_view key, std::string& value) { return m_settings.get(key, value); }

uint16_t PreProcessSpeex::setConfigValue(std::string_view key, std::string_view value) {
    return m_settings.set(key, value);
}

// Rebuilds the collector that cuts outgoing samples into encoder frames; samples still waiting in
// the old one are dropped. A frame of 960 samples in stereo gives a chunk of 1920 interleaved
// samples, and a first argument of max(3840, 1920) = 3840.
void PreProcessSpeex::makeChunkBuffer() {
    if (!m_encoder) {
        m_chunk_buffer.reset();
        return;
    }
    const int32_t frameSize = m_encoder->frameSize();
    const int32_t chunk = frameSize * m_encoder->channelCount();
    m_frame.assign(static_cast<size_t>(chunk), 0);
    m_chunk_buffer = std::make_unique<Capture_Chunk_Buffer>(
        static_cast<size_t>(std::max(4 * frameSize, chunk)), chunk, [this](std::span<const int16_t> frame) {
            std::copy(frame.begin(), frame.end(), m_frame.begin());
            m_encoder->encode(m_frame.data());
        });
}

// Swaps the encoder under the lock, so the locked part of process() never sees a new encoder with
// the old chunk buffer. Held chunks are dropped, but their vectors go to m_spare for reuse. A null
// encoder is allowed: sendChunk() and sendEndOfTalk() then do nothing.
void PreProcessSpeex::setEncoder(int32_t outputSampleRate, EncodeBase* encoder) {
    std::lock_guard guard(m_processing);
    m_output_sample_rate = outputSampleRate;
    m_encoder = encoder;
    makeChunkBuffer();
    while (!m_history.empty()) {
        m_spare.push_back(std::move(m_history.front()));
        m_history.pop_front();
    }
    prepareMonoToStereo(m_channels);
}

// Keeps a converter only for mono capture with a stereo encoder and frees it otherwise. The
// scratch size is 10 ms of stereo samples: at 48000 Hz, 48000 * 0.02 = 960, which is 480 frames of
// two channels.
void PreProcessSpeex::prepareMonoToStereo(int64_t channels) {
    if (channels == 1 && encoderChannelCount() == 2) {
        if (!m_mono_to_stereo) m_mono_to_stereo = GenericChannelConverter::create(kMonoMask, kStereoMask, 2);
        const size_t size = m_edit_callback ? 960 : static_cast<size_t>(m_encoder->sampleRate() * 0.02);
        if (m_stereo_scratch.size() != size) m_stereo_scratch.assign(size, 0);
    } else {
        m_mono_to_stereo.reset();
        m_stereo_scratch.clear();
    }
}

void PreProcessSpeex::setTalkState(int32_t state) {
    // Stored first, so getTalkState() already gives the new value when the connection is told.
    m_talk_state.store(state);
    m_connection->setCaptureTalkState(state);
}

void PreProcessSpeex::sendEndOfTalk(int32_t testMode) {
    if (testMode == 3 || !m_encoder) return;
    // A null frame is how the encoder is told that the talk has ended.
    m_encoder->encode(nullptr);
}

void PreProcessSpeex::sendChunk(Audio_Buffer& chunk, int32_t testMode) {
    if (testMode == 3 || !m_encoder || !m_chunk_buffer) return;
    const int32_t encoderChannels = m_encoder->channelCount();
    // Converts 480 frames to the encoder's count for the same 10 ms, for example 16000 / 100 = 160
    // at 16000 Hz.
    m_converter.configure(480, static_cast<uint64_t>(m_encoder->sampleRate() / 100), static_cast<uint64_t>(encoderChannels));
    m_converter.convert(chunk);
    // An input channel count of 0 is treated as mono.
    const size_t channels = chunk.inputChannelCount() == 0 ? 1 : chunk.inputChannelCount();
    m_samples.resize(chunk.frameCount() * channels);
    chunk.exportSamples16(m_samples, /*interleaved=*/true, /*restoreLayout=*/true);
    if (channels == 1 && encoderChannels == 2) {
        prepareMonoToStereo(1);
        m_stereo_scratch.resize(m_samples.size() * 2);
        uint32_t written = 0;
        if (m_mono_to_stereo && m_mono_to_stereo->convert(m_samples, m_stereo_scratch, written)) {
            m_chunk_buffer->push(m_stereo_scratch);
            return;
        }
    }
    m_chunk_buffer->push(m_samples);
}

// Mode 0 asks only for speech probability, mode 1 only for level, and mode 2 for both. With a
// likelihood of 0.5, a probability of 0.7 and a level below the activation level, mode 0 passes
// the chunk and mode 2 does not.
bool PreProcessSpeex::passes(float probability, float level) const {
    const float likelihood = m_settings.vadLikelihood.load();
    const float activation = m_settings.vadLevel.load();
    switch (m_settings.vadMode.load()) {
        case 0:
            return probability >= likelihood;
        case 1:
            return level >= activation;
        case 2:
            return probability >= likelihood && level >= activation;
        default:
            return 0.0f >= likelihood && level >= activation;
    }
}

// Replaces the chunk's samples with the processed ones and, if vad is set, updates the run of
// voiced chunks that process() reads. Voice detection works on the samples as they were before
// noise suppression and echo canceling.
void PreProcessSpeex::audioProcessing(Audio_Buffer& chunk, int32_t sampleRate, bool vad) {
    applySettings();
    size_t channels = chunk.channelCount();
    const size_t frames = chunk.frameCount();
    if (channels == 0 || frames == 0) return;
    const bool restore = channels > 1;
    if (restore) channels = chunk.inputChannelCount();
    m_planes.resize(channels * frames);
    // The channels are exported one after the other, so with 480 frames the second channel starts
    // at index 480.
    chunk.exportSamplesFloat(m_planes, /*interleaved=*/false, restore);

    if (vad) {
        const int32_t mode = m_settings.vadMode.load();
        float probability = 0.0f;
        // Only these modes use the probability, so the others skip the analysis.
        if (mode == 0 || mode == 2) {
            m_output.resize(frames);
            for (size_t f = 0; f < frames; ++f) {
                const float x = m_planes[f];
                // Scales the first channel to the 16-bit range: 0.5 becomes 16383.5 and -0.5
                // becomes -16384.
                m_output[f] = x > 0.0f ? x * 32767.0f : x * 32768.0f;
            }
            probability = m_rnn.analyze(m_output.data(), frames, sampleRate);
        }
        if (passes(probability, m_last_level.load())) {
            m_voice_run.fetch_add(1);
        } else {
            m_voice_run.store(0);
        }
    }
    if (channels == 2 && m_settings.aec.load()) {
        // With echo canceling on, stereo is averaged into the first plane: 0.2 and 0.6 give 0.4.
        // This has to come after the voice detection, which reads that plane unmixed.
        for (size_t f = 0; f < frames; ++f) m_planes[f] = (m_planes[f] + m_planes[frames + f]) * 0.5f;
        channels = 1;
    }
    apm::Processor& p = *m_apm->get();
    // The exchange clears the request, so one requestKeyPressed() marks a single chunk.
    p.set_stream_key_pressed(m_key_pressed.exchange(0) != 0);
    const size_t outChannels = encoderChannelCount() == 1 ? 1 : channels;
    const float* src[2] = {m_planes.data(), m_planes.data() + (channels > 1 ? frames : 0)};
    // 480 samples per channel are 10 ms at the 48000 Hz asked for in the output config, whatever
    // the input rate is.
    m_output.resize(outChannels * 480);
    float* dest[2] = {m_output.data(), m_output.data() + (outChannels > 1 ? 480 : 0)};
    const apm::StreamConfig input{sampleRate, channels, false};
    const apm::StreamConfig output{48000, outChannels, false};
    (void)p.ProcessStream(src, input, output, dest);
    chunk.importSamplesFloat(std::span<const float>(m_output.data(), outChannels * 480), static_cast<uint16_t>(outChannels),
                             /*interleaved=*/false, Audio_Buffer::ALL_CHANNELS);
}

// Adds a copy of the samples at the back and drops the oldest entries above the limit. Dropped
// entries go to m_spare, and their vectors are taken again for later chunks instead of allocating
// new ones.
void PreProcessSpeex::appendHistory(const std::vector<int16_t>& samples, int32_t channels, size_t limit) {
    HeldChunk entry;
    if (!m_spare.empty()) {
        entry = std::move(m_spare.back());
        m_spare.pop_back();
    }
    entry.samples.assign(samples.begin(), samples.end());
    entry.channels = channels;
    m_history.push_back(std::move(entry));
    while (m_history.size() > limit) {
        m_spare.push_back(std::move(m_history.front()));
        m_history.pop_front();
    }
}

void PreProcessSpeex::process(Audio_Buffer* chunk, int32_t sampleRate, bool allowed, bool restart, bool blockedByMute,
                              int32_t testMode) {
    // S keeps the state in which the chunk arrived, even after setTalkState(0) below; the later
    // branches decide by this old state.
    const int32_t S = m_talk_state.load();
    bool ended = false;  // the talk ended here already: the end below must not be sent again
    // A talk ends when sending is no longer allowed or a restart is asked for. The blocked state
    // ends when sending is allowed again or mute is no longer the reason.
    if ((S == 1 && (!allowed || restart)) || (S == 2 && (allowed || !blockedByMute))) {
        m_hold_counter = kHangoverChunks;
        if (S == 1) sendEndOfTalk(testMode);
        setTalkState(0);
        m_start_counter = 0;
        ended = true;
    }

    std::unique_lock lock(m_processing);
    // These three are copied so that a setting changed by another thread cannot alter the start
    // and history rules below halfway through the chunk.
    const bool V = m_settings.vad.load();
    const uint8_t X = m_settings.extraBufferSize.load();
    const uint8_t E = m_settings.extraBufferEnabled.load();
    // Comes after the block above, so a running talk that lost its permission is still ended when
    // the output rate is 0.
    if (m_output_sample_rate == 0) return;

    bool result = false;
    if (!chunk) {
        // No chunk means no voice: result stays false, which ends a running talk below, and the
        // full hold counter leaves no hangover from before the gap.
        m_hold_counter = kHangoverChunks;
    } else {
        const int64_t channels = chunk->channelCount();
        if (channels != m_channels) {
            m_channels = channels;
            while (!m_history.empty()) {
                m_spare.push_back(std::move(m_history.front()));
                m_history.pop_front();
            }
        }
        // Measured before audioProcessing(), which compares this level with the activation level
        // and then overwrites the samples.
        m_last_level.store(m_level_meter.measure(*chunk, sampleRate));
        audioProcessing(*chunk, sampleRate, V);

        bool voice = true;
        if (V) {
            const int32_t mode = m_settings.vadMode.load();
            const int32_t hangover = mode == 0 || mode == 2 ? kSpeechHangoverChunks : kHangoverChunks;
            voice = m_voice_run.load() != 0;
            if (voice) {
                // Each voiced chunk restarts the hangover. With a hangover of n, the next n silent
                // chunks still count as voice and the one after them does not.
                m_hold_counter = 0;
            } else if (m_hold_counter < hangover) {
                voice = true;
                ++m_hold_counter;
            } else {
                m_start_counter = 0;
            }
        }
        result = voice;
        // The samples are exported only if the callback wants them or voice detection may need to
        // hold them before a talk starts.
        if (m_edit_callback || (V && S != 1)) {
            int32_t exportChannels = chunk->inputChannelCount() == 0 ? 1 : chunk->inputChannelCount();
            m_samples.resize(chunk->frameCount() * static_cast<size_t>(exportChannels));
            chunk->exportSamples16(m_samples, /*interleaved=*/true, /*restoreLayout=*/true);
            bool flag = allowed && voice;
            if (m_edit_callback) {
                if (exportChannels == 1 && encoderChannelCount() == 2) {
                    prepareMonoToStereo(1);
                    m_stereo_scratch.resize(m_samples.size() * 2);
                    uint32_t written = 0;
                    if (m_mono_to_stereo && m_mono_to_stereo->convert(m_samples, m_stereo_scratch, written)) {
                        m_samples.swap(m_stereo_scratch);
                        exportChannels = 2;
                    }
                }
                // Bit 2 tells the callback whether the chunk is about to be sent, and the callback
                // can set or clear it to change that.
                int flags = flag ? 2 : 0;
                const int frames = static_cast<int>(m_samples.size() / static_cast<size_t>(exportChannels));
                // The callback runs without the lock, so setEncoder() can go ahead on another
                // thread meanwhile; the encoder may be a different one after lock() returns.
                lock.unlock();
                m_edit_callback(m_connection->getServerConnectionHandlerID(), m_samples.data(), frames, exportChannels,
                                &flags);
                lock.lock();
                flag = (flags & 2) != 0;
            }
            // The callback's answer counts only when sending is allowed. Otherwise the detected
            // voice stands, so that the blocked state can still be reported.
            result = allowed ? flag : voice;
            // Writes the callback's edits back, so both the chunk sent now and the copy held in
            // the history carry them.
            chunk->importSamples16(m_samples, static_cast<uint16_t>(exportChannels), /*interleaved=*/true,
                                   exportChannels == 2 ? kStereoMask : Audio_Buffer::ALL_CHANNELS);
            if (V && S != 1) appendHistory(m_samples, exportChannels, static_cast<size_t>(X) + E);
        }
    }

    if (!result) {
        if (!ended && S == 1) sendEndOfTalk(testMode);
        if (!ended && (S == 1 || S == 2)) setTalkState(0);
        return;
    }
    if (S == 1) {
        // A chunk that arrives while sending is no longer allowed (muted, no talk power) ended the
        // talk above and is not sent after the end of talk.
        if (allowed) sendChunk(*chunk, testMode);
        return;
    }
    // With size 2 and the extra chunk on, the first two voiced chunks only count up and the third
    // starts the talk. The history limit is then 2 + 1 = 3, so all three are sent. With size 1 and
    // it off, the second chunk starts the talk and is the only one sent.
    if (V && m_start_counter < X) {
        ++m_start_counter;
        m_hold_counter = kHangoverChunks;
        return;
    }
    if (allowed) {
        while (!m_history.empty()) {
            HeldChunk entry = std::move(m_history.front());
            m_history.pop_front();
            // Entries go out oldest first. With voice detection on, the current chunk was appended
            // above and is therefore the last one sent here.
            if (V || m_history.empty()) {
                m_temp.importSamples16(entry.samples, static_cast<uint16_t>(entry.channels), /*interleaved=*/true,
                                       Audio_Buffer::ALL_CHANNELS);
                sendChunk(m_temp, testMode);
            }
            m_spare.push_back(std::move(entry));
        }
        m_start_counter = 0;
        setTalkState(1);
        return;
    }
    // Reached with voice present but sending not allowed. The state is set only from 0, so the
    // connection hears of it once and not for each chunk.
    if (S == 0 && blockedByMute) setTalkState(2);
}

int32_t PreProcessSpeex::processLoopback(Audio_Buffer* chunk, int32_t sampleRate) {
    const size_t channels = chunk->channelCount() > 1 ? chunk->inputChannelCount() : chunk->channelCount();
    const size_t frames = chunk->frameCount();
    // The pointer array below has room for two channels, so more are refused together with empty
    // chunks.
    if (channels == 0 || frames == 0 || channels > 2) return apm::Processor::kBadSampleRateError;
    m_planes.resize(channels * frames);
    chunk->exportSamplesFloat(m_planes, /*interleaved=*/false, channels > 1);
    float* planes[2] = {m_planes.data(), m_planes.data() + (channels > 1 ? frames : 0)};
    const apm::StreamConfig config{sampleRate, channels, false};
    // Source and destination are the same planes, so the result overwrites the exported copy. The
    // chunk itself changes only on success.
    const int result = m_apm->get()->ProcessReverseStream(planes, config, config, planes);
    if (result == 0) {
        chunk->importSamplesFloat(std::span<const float>(m_planes.data(), channels * frames),
                                  static_cast<uint16_t>(channels), /*interleaved=*/false, Audio_Buffer::ALL_CHANNELS);
    }
    return result;
}

}  // namespace com::corvelant::audio
