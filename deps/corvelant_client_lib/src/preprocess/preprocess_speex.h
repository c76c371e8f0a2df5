// The capture preprocessor of one server connection. For every 10 ms chunk it measures the speech
// level, runs echo cancellation, noise suppression and the high-pass filter at 48 kHz, decides on
// voice (activation modes with pre-roll and a hangover: 64 chunks when the level alone decides,
// kSpeechHangoverChunks when the speech probability does), lets the application edit the
// samples, keeps the talk state (0 idle, 1 transmitting, 2 voice while blocked by the own mute) and
// sends transmitted chunks through a sample-rate converter and a chunk buffer to the encoder.
//
// Talk state machine (decisions of a chunk use the state read at its start):
//   1 -> 0  not allowed or restart (end of talk to the encoder), or no more voice (hangover over)
//   2 -> 0  allowed, or not blocked by mute, or no more voice
//   0/2 -> 1  voice and allowed, after X held chunks with voice activation (history sent)
//   0 -> 2  voice, not allowed, blocked by mute
// The history holds at most X + E chunks (X <= 255), each reused once allocated.
//
// Threads: process() and processLoopback() on the capture thread under the recursive processing
// lock (released around the edit callback); settings, getTalkState and requestKeyPressed on others.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "apm/corve_apm.h"
#include "apm/voice_activity.h"
#include "levelmeter/speech_level_meter.h"
#include "preprocess/preprocess_base.h"
#include "preprocess/preprocess_settings.h"
#include "resample/sample_rate_converter.h"
#include "soundprims/capture_chunk_buffer.h"

class GenericChannelConverter;

namespace com::corvelant::audio {

class PreProcessSpeex final : public PreProcessBase {
public:
    static constexpr int32_t kHangoverChunks = 64;
    // Modes 0 and 2: the probability already bridges the short pauses within words; a longer hold
    // would send the room after every sentence.
    static constexpr int32_t kSpeechHangoverChunks = 25;

    PreProcessSpeex(EncodeBase* encoder, SoundConnection* connection, CapturedVoiceEditCallback editCallback,
                    int32_t outputSampleRate, int32_t channels);
    ~PreProcessSpeex() override;

    uint16_t getInfoValue(std::string_view key, float& value) override;
    uint16_t getConfigValue(std::string_view key, std::string& value) override;
    uint16_t setConfigValue(std::string_view key, std::string_view value) override;
    void setEncoder(int32_t outputSampleRate, EncodeBase* encoder) override;
    bool isEchoCanceling() const override { return m_settings.aec.load(); }
    int32_t encoderChannelCount() const override;
    void process(Audio_Buffer* chunk, int32_t sampleRate, bool allowed, bool restart, bool blockedByMute,
                 int32_t testMode) override;

    int32_t processLoopback(Audio_Buffer* chunk, int32_t sampleRate);

    // For tests.
    size_t historySize() const { return m_history.size(); }
    int32_t voiceRunCounter() const { return m_voice_run.load(); }
    float lastLevel() const { return m_last_level.load(); }
    apm::Processor& processor() { return *m_apm->get(); }

private:
    struct HeldChunk {
        std::vector<int16_t> samples;
        int32_t channels = 0;
    };

    void configureLibrary();
    void applySettings();
    void audioProcessing(Audio_Buffer& chunk, int32_t sampleRate, bool vad);
    bool passes(float probability, float level) const;
    void prepareMonoToStereo(int64_t channels);
    void makeChunkBuffer();
    void sendChunk(Audio_Buffer& chunk, int32_t testMode);
    void sendEndOfTalk(int32_t testMode);
    void setTalkState(int32_t state);
    void appendHistory(const std::vector<int16_t>& samples, int32_t channels, size_t limit);

    PreProcessSettings m_settings;
    std::deque<HeldChunk> m_history;
    std::vector<HeldChunk> m_spare;  // history entries kept for reuse
    EncodeBase* m_encoder;
    Sample_Rate_Converter<short> m_converter;
    std::unique_ptr<Capture_Chunk_Buffer> m_chunk_buffer;
    CapturedVoiceEditCallback m_edit_callback;
    int64_t m_channels;
    std::unique_ptr<GenericChannelConverter> m_mono_to_stereo;
    std::vector<int16_t> m_stereo_scratch;
    std::atomic<int32_t> m_voice_run{0};
    int32_t m_start_counter = 0;
    int32_t m_hold_counter = kHangoverChunks;
    std::unique_ptr<I_Corve_Apm> m_apm;
    VoiceActivityEstimator m_rnn;
    Speech_Level_Meter m_level_meter;
    std::atomic<float> m_last_level{0.0f};

    // Per-chunk scratch, kept so that the steady state allocates nothing.
    std::vector<float> m_planes;
    std::vector<float> m_output;
    std::vector<int16_t> m_samples;
    std::vector<int16_t> m_frame;
    Audio_Buffer m_temp{false};
};

}  // namespace com::corvelant::audio
