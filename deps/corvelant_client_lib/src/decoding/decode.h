// One decoder per talker stream (a client's voice, or its whisper voice). Received voice packets are
// ordered in a jitter buffer (60 timestamp units per 20 ms period, 3000 per second); each pull hands
// out one period of 16-bit PCM at the codec's own rate with flags for speech, an empty buffer, a
// stream not yet set up, and the end of the talk. Losses are concealed by the codec, talk starts fade
// in and talk ends fade out. A decoder not pulled from for 5 s refuses further packets.
//
// Threads: add_packet on the network threads, decode and the span queries on the playback device's
// audio thread, close on the connection's threads. The jitter lock guards only the jitter buffer and
// the end markers and is held around single buffer calls, never while decoding; codec state, the
// talking flag and the format belong to the audio thread.
//
// Stream states: idle (talking false) -> first decoded packet: fade in, talking -> packet before an
// end marker: fade out, or the end-of-talk packet itself -> idle. A closed decoder reports an ended,
// empty stream for ever.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "codecs/codec_handles.h"
#include "decoding/sound_clock.h"
#include "decoding/voice_packet_gate.h"
#include "decoding/voice_timestamps.h"

class IncomingPacket;
struct JitterBuffer_;

class DecodeBase {
public:
    virtual ~DecodeBase() = default;

    // Takes one received packet. False when the decoder is stale (the packet is dropped).
    virtual bool add_packet(std::unique_ptr<IncomingPacket> packet) = 0;
    // One pull. `channels` is in-out: in, the most channels the caller takes (1 or 2); out, the
    // channel count of the result. The result holds number_periods x m_PeriodSizeInSamples x channels
    // interleaved samples and stays valid until the next decode() of this decoder.
    virtual const int16_t* decode(bool& noVoice, bool& bufferEmpty, bool& waiting, bool& talkEnded, int& number_periods,
                                  int& channels) = 0;
    virtual void set_remaining_span(int units) = 0;
    virtual int get_buffered_span() = 0;
    virtual int get_max_span() const = 0;
    virtual int get_frame_span() const = 0;
    virtual int get_second_span() const = 0;
    virtual void close() = 0;

    int m_BytesPerPeriod = 0;
    int m_PeriodSizeInSamples = 0;
    int m_SampleRate = 0;
    int m_BitsPerSample = 16;
    int m_Channels = 1;
};

class Decode final : public DecodeBase {
public:
    static constexpr int kFrameSpan = 60;
    static constexpr int kSecondSpan = 3000;
    static constexpr int kMaxSpan = 300;
    static constexpr uint64_t kStaleAfterMs = 5000;

    explicit Decode(int codec, MonotonicMsClock clock = monotonicMilliseconds);
    ~Decode() override;

    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;

    bool add_packet(std::unique_ptr<IncomingPacket> packet) override;
    const int16_t* decode(bool& noVoice, bool& bufferEmpty, bool& waiting, bool& talkEnded, int& number_periods,
                          int& channels) override;
    void set_remaining_span(int units) override;
    int get_buffered_span() override;
    int get_max_span() const override { return kMaxSpan; }
    int get_frame_span() const override { return kFrameSpan; }
    int get_second_span() const override { return kSecondSpan; }
    void close() override;

    int codec() const { return m_codec; }
    uint64_t decodeCount() const { return m_decode_count; }
    // Packets refused at the gate, by reason.
    const VoiceDropCounter& drops() const { return m_drops; }

private:
    struct JitterDeleter {
        void operator()(JitterBuffer_* jitter) const;
    };

    void setFormat(int codec, int channels);
    void initCodec(int codec, int channels);
    bool decodeFrame(const uint8_t* data, int size, int16_t* out);
    void conceal(int16_t* out);
    int16_t* prepareOutput(int periods, int channels, bool zeroed);
    void tick();
    int16_t* silence(int& channels, int requested);

    int m_codec = -1;
    std::unique_ptr<JitterBuffer_, JitterDeleter> m_jitter;
    std::recursive_mutex m_jitter_mutex;
    SpeexDecoderHandle m_speex;
    SpeexBitsHandle m_speex_bits;
    OpusDecoderHandle m_opus;
    std::atomic<bool> m_closed{false};
    std::vector<uint32_t> m_end_markers;  // guarded by the jitter lock
    std::atomic<bool> m_talking{false};  // also read by add_packet for the stale message
    VoiceTimestamps m_timestamps;  // guarded by the jitter lock
    std::atomic<uint64_t> m_last_activity;
    uint64_t m_decode_count = 0;
    bool m_speex_enhancement = true;
    bool m_celt_warned = false;
    bool m_got_once = false;  // the jitter buffer has handed out a period (its start is fixed)
    MonotonicMsClock m_clock;
    VoiceDropCounter m_drops;
    std::vector<int16_t> m_output;  // the array handed out by decode(); sized once for the largest period
};
