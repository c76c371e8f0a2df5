#include "capture/genericcapture.h"

#include <algorithm>

#include "corvelog/log.h"
#include "preprocess/preprocess_speex.h"
#include "soundlinks/sound_connection.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

using com::corvelant::audio::Audio_Buffer;

GenericCapture::GenericCapture(CapturedVoiceHook hook, com::corvelant::audio::Sample_Rate_Converter<short>* resampler,
                               com::corvelant::audio::PreProcessBase* preprocessor, SoundConnection* connection,
                               uint32_t sampleRate, uint32_t channels, int& error)
    : m_connection(connection),
      m_hook(hook),
      m_sample_rate(sampleRate),
      m_channels(channels),
      m_resampler(resampler),
      m_preprocessor(preprocessor) {
    error = 0;
    if (channels != 1 && channels != 2) {
        writeLogEntry("Invalid channel count for capture " + std::to_string(channels), LogLevel_ERROR, "GenericCap",
                      connection->getServerConnectionHandlerID());
        error = cverr::sound_internal_capture;
        return;
    }
    const int32_t chunk = static_cast<int32_t>(sampleRate * channels / 100);
    if (chunk > 0) {
        m_capture_chunker = std::make_unique<Capture_Chunk_Buffer>(
            std::max<size_t>(channels * 1920, static_cast<size_t>(chunk)), chunk,
            [this](std::span<const int16_t> samples) { captureChunk(samples); });
    }
}

GenericCapture::~GenericCapture() {
    // Ends a talk period in progress.
    if (m_preprocessor) m_preprocessor->process(nullptr, static_cast<int32_t>(m_sample_rate), false, false, false, 0);
}

void GenericCapture::process_job(const CaptureJob& job) {
    std::lock_guard guard(m_job_lock);
    bool changed = false;
    if (job.echoSampleRate != 0 && job.echoSampleRate != m_echo_rate) {
        m_echo_rate = job.echoSampleRate;
        changed = true;
    }
    if (job.echoChannelCount != 0 && job.echoChannelCount != m_echo_channels) {
        m_echo_channels = static_cast<uint16_t>(job.echoChannelCount);
        changed = true;
    }
    if (changed && m_echo_rate > 0 && m_echo_channels > 0) {
        const int32_t chunk = m_echo_rate * m_echo_channels / 100;
        m_echo_chunker.reset();
        if (chunk > 0) {
            m_echo_chunker = std::make_unique<Capture_Chunk_Buffer>(
                std::max<size_t>(size_t(m_echo_channels) * 1920, size_t(chunk)), chunk,
                [this](std::span<const int16_t> samples) { echoChunk(samples); });
        }
    }
    m_throttle.tick();
    if (m_preprocessor->isEchoCanceling() && job.echoFrameCount > 0 && job.echoSamples && m_echo_chunker) {
        m_echo_chunker->push(*job.echoSamples);
    }
    if (m_channels != 0 && m_sample_rate != 0 && m_capture_chunker && job.captureFrameCount > 0) {
        const size_t wanted = size_t(job.captureFrameCount) * m_channels;
        const size_t count = std::min(wanted, job.captureSamples.size());
        m_capture_chunker->push(std::span<const int16_t>(job.captureSamples.data(), count));
    }
}

void GenericCapture::captureChunk(std::span<const int16_t> chunk) {
    SoundCaptureState state = m_connection->getCaptureState(m_preprocessor->getTalkState() == 1);
    m_capture_buffer.importSamples16(chunk, static_cast<uint16_t>(m_channels), /*interleaved=*/true,
                                     m_channels == 1 ? 1 : 3);
    int32_t rate = static_cast<int32_t>(m_sample_rate);
    if (m_hook) {
        if (chunk.empty()) {
            rate = 48000;
        } else if (m_resampler->configure(chunk.size() / m_channels, 480, m_channels) != 0) {
            m_throttle.log("194", "Capture Resampler: Could not initialize", LogLevel_ERROR);
        } else if (m_resampler->convert(m_capture_buffer) != size_t(m_channels) * 480) {
            m_throttle.log("227", "Capture Resampler: Invalid buffer size result", LogLevel_ERROR);
        } else {
            m_hook_samples.resize(size_t(m_channels) * 480);
            m_capture_buffer.exportSamples16(m_hook_samples, /*interleaved=*/true, /*restoreLayout=*/true);
            int flags = 0;
            m_hook(m_connection->getServerConnectionHandlerID(), m_hook_samples.data(), 480, static_cast<int>(m_channels),
                   &flags);
            if (flags & 1) state.allowed = false;
            m_capture_buffer.importSamples16(m_hook_samples, static_cast<uint16_t>(m_channels), /*interleaved=*/true,
                                             Audio_Buffer::ALL_CHANNELS);
            rate = 48000;
        }
    }
    m_preprocessor->process(&m_capture_buffer, rate, state.allowed, state.restart, state.blockedByMute, state.testMode);
}

void GenericCapture::echoChunk(std::span<const int16_t> chunk) {
    m_echo_buffer.importSamples16(chunk, m_echo_channels, /*interleaved=*/true, Audio_Buffer::ALL_CHANNELS);
    auto* pps = dynamic_cast<com::corvelant::audio::PreProcessSpeex*>(m_preprocessor);
    CVLOG_ASSERT_CH(pps, {}, "GenericCap", m_connection->getServerConnectionHandlerID());
    const int32_t result = pps->processLoopback(&m_echo_buffer, m_echo_rate);
    if (result != 0) m_throttle.log("169", "Error in loopback processing: " + std::to_string(result), LogLevel_ERROR);
}
