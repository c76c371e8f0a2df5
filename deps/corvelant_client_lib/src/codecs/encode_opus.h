// Opus encoder for codec 4 (voice, mono, VoIP mode) and codec 5 (music, stereo, audio mode), 48 kHz,
// 960-sample frames. The bitrate follows the quality: (q + 1) x 512 bytes/s for voice,
// (q + 1) x 900 for music.
#pragma once

#include "codecs/codec_handles.h"
#include "codecs/encode_base.h"

class EncodeOPUS final : public EncodeBase {
public:
    static constexpr int kMaxEncodedBytes = 3840;
    static constexpr int kVoiceLowestQualityBytes = 11;

    // error: 0 on success, 2 when the library refuses the encoder.
    EncodeOPUS(SoundConnection* connection, int codec, unsigned quality, int& error);

    void encode(const short* frame) override;
    void setQuality(unsigned quality) override;
    bool isVoiceCodec() const override { return m_codec == CODEC_OPUS_VOICE; }
    bool isConstantBitrate() const override { return false; }
    int bitsPerSample() const override { return 16; }
    int channelCount() const override { return m_codec == CODEC_OPUS_VOICE ? 1 : 2; }
    int sampleRate() const override { return 48000; }
    int frameSize() const override { return 960; }
    uint16_t getConfigValue(const std::string& name, std::string& value) override;

    int bytesPerSecond() const { return m_bytes_per_second; }
    // The bitrate the library was asked for, in bits per second.
    int libraryBitrate();

private:
    void applyQuality(unsigned quality);

    OpusEncoderHandle m_encoder;
    int m_codec;
    int m_bytes_per_second = 0;
};
