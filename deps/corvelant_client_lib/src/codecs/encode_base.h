// An encoder turns one 20 ms frame of 16-bit capture samples of one server connection into one
// encoded voice frame and hands it to that connection. Created by the capture manager from the
// channel's codec and quality; encode() runs on the capture thread, setQuality and getConfigValue on
// the connection's or the API's threads. The encoder's lock serialises codec library calls;
// sendVoicePacket is always called with it released.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "codecs/codec_numbers.h"

class SoundConnection;

class EncodeBase {
public:
    static constexpr uint32_t QUALITY_UNSET = 255;

    explicit EncodeBase(SoundConnection* connection) : m_connection(connection) {}
    virtual ~EncodeBase() = default;

    EncodeBase(const EncodeBase&) = delete;
    EncodeBase& operator=(const EncodeBase&) = delete;

    // Encodes frameSize() x channelCount() samples and sends the result; null ends the talk period.
    virtual void encode(const short* frame) = 0;
    // Applies a quality (clamped to 0..10) unless it equals the stored one.
    virtual void setQuality(unsigned quality) = 0;
    virtual bool isVoiceCodec() const = 0;
    virtual bool isConstantBitrate() const = 0;
    virtual int bitsPerSample() const = 0;
    virtual int channelCount() const = 0;
    virtual int sampleRate() const = 0;
    virtual int frameSize() const = 0;
    // "name", "bitrate" or "quality" as text; 2306 for any other key.
    [[nodiscard]] virtual uint16_t getConfigValue(const std::string& name, std::string& value) = 0;

    uint32_t quality() const { return m_quality; }

protected:
    static uint32_t clampQuality(unsigned quality) { return quality > 10 ? 10 : quality; }
    void log(const std::string& message, int level, const char* channel) const;
    void sendEndOfTalk(int codec);
    // The three settings every encoder answers: "name", "bitrate" (in the encoder's own unit) and
    // "quality"; 2306 for any other key, leaving the value untouched.
    uint16_t answerConfig(const std::string& key, const char* name, long bitrate, std::string& value) const;

    SoundConnection* m_connection;
    uint32_t m_quality = QUALITY_UNSET;
    std::recursive_mutex m_mutex;
};
