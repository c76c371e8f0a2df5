// Encoder for codec 3 (CELT mono, 48 kHz). This build has no CELT library: construction reports the
// initialisation error and the creator discards the encoder. The settings it would use (bytes per
// frame by quality) are kept so that its values read as they would for the codec.
#pragma once

#include "codecs/encode_base.h"

class EncodeCELT final : public EncodeBase {
public:
    // error: always 2 (codec unavailable).
    EncodeCELT(SoundConnection* connection, int codec, unsigned quality, int& error);

    void encode(const short* frame) override;
    void setQuality(unsigned quality) override;
    bool isVoiceCodec() const override { return true; }
    bool isConstantBitrate() const override { return true; }
    int bitsPerSample() const override { return 16; }
    int channelCount() const override { return 1; }
    int sampleRate() const override { return 48000; }
    int frameSize() const override { return 960; }
    uint16_t getConfigValue(const std::string& name, std::string& value) override;

    int bytesPerFrame() const { return m_bytes_per_frame; }

private:
    void applyQuality(unsigned quality);

    int m_codec;
    int m_bytes_per_frame = 0;
};
