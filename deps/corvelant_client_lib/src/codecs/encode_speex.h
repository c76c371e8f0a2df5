// Speex encoder for codecs 0 (8 kHz), 1 (16 kHz) and 2 (32 kHz): constant bitrate, complexity 2.
#pragma once

#include <array>

#include "codecs/codec_handles.h"
#include "codecs/encode_base.h"

class EncodeSpeex final : public EncodeBase {
public:
    // codec 0, 1 or 2; anything else is an error of the caller (CRITICAL).
    EncodeSpeex(SoundConnection* connection, int codec, unsigned quality);

    void encode(const short* frame) override;
    void setQuality(unsigned quality) override;
    bool isVoiceCodec() const override { return true; }
    bool isConstantBitrate() const override { return true; }
    int bitsPerSample() const override { return 16; }
    int channelCount() const override { return 1; }
    int sampleRate() const override { return m_sample_rate; }
    int frameSize() const override { return m_period_frames; }
    uint16_t getConfigValue(const std::string& name, std::string& value) override;

private:
    static constexpr int kMaxFrameSize = 640;
    static constexpr int m_Channels = 1;

    void applyQuality(unsigned quality);

    SpeexEncoderHandle m_state;
    SpeexBitsHandle m_bits;
    int m_period_frames = 0;
    int m_sample_rate = 0;
    int m_codec;
    // Encoded frame; an encoded frame never exceeds the frame's own size in bytes.
    std::array<char, kMaxFrameSize * sizeof(short)> m_encoded{};
};
