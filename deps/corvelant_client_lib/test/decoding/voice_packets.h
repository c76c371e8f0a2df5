// Builders of received voice datagrams and encoded test voice for the decoding tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <opus/opus.h>

#include "packet/incoming_packet.h"

namespace test_voice {

struct Datagram {
    uint16_t packetId = 0;
    uint16_t clientId = 7;
    uint8_t codec = 4;
    uint8_t type = 0;                  // 0 voice, 1 whisper
    // An int, because -1 has to differ from 0, a count that is really written and that a test
    // sends as a malformed packet.
    int frameCount = -1;               // -1: no frame-count byte
    int trailer = -1;                  // -1: no jitter trailer
    std::vector<uint8_t> voice;
};

// Lays out the bytes as a fixed 16-byte header, the optional frame count, the voice, and the
// optional jitter byte last. Ids go high byte first: client 300 becomes 1 and 44. Bytes 0 to 9
// stay zero.
inline std::unique_ptr<IncomingPacket> build(const Datagram& d) {
    std::vector<uint8_t> bytes(16, 0);
    uint8_t flags = d.type;
    if (d.frameCount >= 0) flags |= 0x10;
    if (d.trailer >= 0) flags |= 0x40;
    bytes[10] = flags;
    bytes[11] = static_cast<uint8_t>(d.packetId >> 8);
    bytes[12] = static_cast<uint8_t>(d.packetId);
    bytes[13] = static_cast<uint8_t>(d.clientId >> 8);
    bytes[14] = static_cast<uint8_t>(d.clientId);
    bytes[15] = d.codec;
    if (d.frameCount >= 0) bytes.push_back(static_cast<uint8_t>(d.frameCount));
    bytes.insert(bytes.end(), d.voice.begin(), d.voice.end());
    if (d.trailer >= 0) bytes.push_back(static_cast<uint8_t>(d.trailer));
    return std::make_unique<IncomingPacket>(bytes.data(), bytes.size());
}

// A tone frame of 960 samples per channel; the right channel (if any) at another pitch.
inline std::vector<opus_int16> toneFrame(int index, int channels, double amplitude = 8000.0) {
    std::vector<opus_int16> pcm(static_cast<size_t>(960 * channels));
    for (int f = 0; f < 960; ++f) {
        // Time runs on over the frames, so the wave has no jump between them: frame 1 starts at
        // 960 / 48000 = 0.02 s.
        double t = (index * 960 + f) / 48000.0;
        for (int c = 0; c < channels; ++c) {
            double pitch = c == 0 ? 300.0 : 1100.0;
            // Samples are interleaved: in stereo the right sample of f = 2 is at index 5. An
            // amplitude above 32767 would not fit the sample type.
            pcm[static_cast<size_t>(f * channels + c)] = static_cast<opus_int16>(amplitude * std::sin(2 * M_PI * pitch * t));
        }
    }
    return pcm;
}

// Opus frames encoded from consecutive tone frames, as a talker's client would send them.
class OpusTalker {
public:
    explicit OpusTalker(int channels) : m_channels(channels) {
        int error = 0;
        m_encoder = opus_encoder_create(48000, channels, channels == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                                        &error);
        opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(channels == 1 ? 32000 : 64000));
    }
    ~OpusTalker() { opus_encoder_destroy(m_encoder); }
    // The destructor destroys the raw encoder pointer, so a copy would destroy it twice.
    OpusTalker(const OpusTalker&) = delete;
    OpusTalker& operator=(const OpusTalker&) = delete;

    std::vector<uint8_t> next() {
        auto pcm = toneFrame(m_index++, m_channels);
        std::vector<uint8_t> out(1500);
        int n = opus_encode(m_encoder, pcm.data(), 960, out.data(), static_cast<opus_int32>(out.size()));
        // opus_encode gives the byte count or a negative error; a failure ends as an empty vector,
        // which as a packet's voice reads as end of talk.
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }

private:
    int m_channels;
    int m_index = 0;
    OpusEncoder* m_encoder = nullptr;
};

}  // namespace test_voice
