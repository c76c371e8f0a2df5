// The capture of one server connection from one capture device: cuts each job's samples into 10 ms
// chunks at the device rate, offers each chunk at 48 kHz to the application's captured-voice hook,
// and hands it with the connection's capture state to the preprocessor; the echo reference of a job
// goes to the preprocessor's echo path first. Capture thread only (inside the capture manager's
// processing lock and read lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/capture_job.h"
#include "preprocess/preprocess_base.h"
#include "resample/sample_rate_converter.h"
#include "soundprims/capture_chunk_buffer.h"
#include "soundprims/log_throttle.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

class SoundConnection;

namespace com::corvelant::audio {
class PreProcessSpeex;
}

// Slot 37 of the UI table: (connection id, samples, frames, channels, flags; bit 0: do not send).
using CapturedVoiceHook = void (*)(uint64_t connectionId, short* samples, int frames, int channels, int* flags);

class CaptureBase {
public:
    virtual ~CaptureBase() = default;
    virtual void process_job(const CaptureJob& job) = 0;
    virtual uint32_t get_sample_rate() const = 0;
};

class GenericCapture final : public CaptureBase {
public:

    // error: 0, or 2318 when the channel count is not 1 or 2 (logged).
    GenericCapture(CapturedVoiceHook hook, com::corvelant::audio::Sample_Rate_Converter<short>* resampler,
                   com::corvelant::audio::PreProcessBase* preprocessor, SoundConnection* connection,
                   uint32_t sampleRate, uint32_t channels, int& error);
    ~GenericCapture() override;

    void process_job(const CaptureJob& job) override;
    uint32_t get_sample_rate() const override { return m_sample_rate; }

private:
    void captureChunk(std::span<const int16_t> chunk);
    void echoChunk(std::span<const int16_t> chunk);

    SoundConnection* m_connection;
    CapturedVoiceHook m_hook;
    uint32_t m_sample_rate;
    uint32_t m_channels;
    std::recursive_mutex m_job_lock;
    std::unique_ptr<Capture_Chunk_Buffer> m_capture_chunker;
    std::unique_ptr<Capture_Chunk_Buffer> m_echo_chunker;
    com::corvelant::audio::Audio_Buffer m_capture_buffer{false};
    com::corvelant::audio::Audio_Buffer m_echo_buffer{true};
    com::corvelant::audio::Sample_Rate_Converter<short>* m_resampler;
    com::corvelant::audio::PreProcessBase* m_preprocessor;
    uint16_t m_echo_channels = 0;
    int32_t m_echo_rate = 0;
    Log_Throttle m_throttle{1000};
    std::vector<int16_t> m_hook_samples;
};
