/*
 * Turns 960-sample frames into Opus packets and passes them to the connection. The constructor
 * makes the library state, and applyQuality() derives the byte rate that the library's bitrate and
 * encode()'s size check both rest on. Calls on the library state after construction take m_mutex,
 * because quality changes and encoding can run on different threads.
 */
#include "codecs/encode_opus.h"

#include "corvelog/log.h"
#include "soundlinks/sound_connection.h"

namespace {
const char* const kChannel = "EncodeOpus";
}

EncodeOPUS::EncodeOPUS(SoundConnection* connection, int codecSelection, unsigned quality, int& error)
    : EncodeBase(connection), m_codec(codecSelection) {
    CVLOG_ASSERT_CH(codecSelection == CODEC_OPUS_VOICE || codecSelection == CODEC_OPUS_MUSIC, {}, kChannel, 0);
    const bool voice = codecSelection == CODEC_OPUS_VOICE;
    int result = OPUS_OK;
    m_encoder.reset(opus_encoder_create(48000, voice ? 1 : 2, voice ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO,
                                        &result));
    // On failure the quality stays unset and error tells the creator that there is no state to
    // encode with.
    if (!m_encoder || result != OPUS_OK) {
        m_encoder.reset();
        log("Failed to initialise opus encoder", LogLevel_ERROR, kChannel);
        error = 2;
        return;
    }
    opus_encoder_ctl(m_encoder.get(), OPUS_SET_SIGNAL(voice ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC));
    applyQuality(quality);
    error = 0;
}

void EncodeOPUS::applyQuality(unsigned quality) {
    std::lock_guard lock(m_mutex);
    m_quality = clampQuality(quality);
    // Quality 5 gives 6 x 512 = 3072 bytes/s for voice and 6 x 900 = 5400 for music; the library
    // takes bits, so 24576 and 43200.
    m_bytes_per_second = static_cast<int>(m_quality + 1) * (m_codec == CODEC_OPUS_VOICE ? 512 : 900);
    opus_encoder_ctl(m_encoder.get(), OPUS_SET_BITRATE(m_bytes_per_second * 8));
}

void EncodeOPUS::setQuality(unsigned quality) {
    if (quality == m_quality) return;
    applyQuality(quality);
    // Under the lock: the capture thread may be encoding with the same state.
    std::lock_guard lock(m_mutex);
    opus_encoder_ctl(m_encoder.get(), OPUS_RESET_STATE);
}

void EncodeOPUS::encode(const short* frame) {
    if (!frame) {
        // Sent before the lock is taken; the reset then lets the next talk start without
        // prediction from this one.
        sendEndOfTalk(m_codec);
        std::lock_guard lock(m_mutex);
        opus_encoder_ctl(m_encoder.get(), OPUS_RESET_STATE);
        return;
    }
    unsigned char out[kMaxEncodedBytes];
    opus_int32 length;
    {
        std::lock_guard lock(m_mutex);
        // The budget is the most bytes the library may write for this frame; voice at quality 0 is
        // held to 11.
        const opus_int32 budget =
            (m_quality == 0 && m_codec == CODEC_OPUS_VOICE) ? kVoiceLowestQualityBytes : kMaxEncodedBytes;
        length = opus_encode(m_encoder.get(), frame, frameSize(), out, budget);
        // A negative length is a library error code. The upper limit follows the quality: music at
        // quality 0 allows 1.2 x 900 = 1080 bytes. A frame that fails either test is logged and
        // not sent.
        if (length < 0 || length > static_cast<opus_int32>(1.2 * m_bytes_per_second)) {
            log("Failed to encode", LogLevel_ERROR, kChannel);
            return;
        }
    }
    (void)m_connection->sendVoicePacket(out, static_cast<uint32_t>(length), m_codec);
}

uint16_t EncodeOPUS::getConfigValue(const std::string& name, std::string& value) {
    // The bitrate is answered as the target bytes per second times 50.
    return answerConfig(name, m_codec == CODEC_OPUS_VOICE ? "OPUS Voice" : "OPUS Music", m_bytes_per_second * 50L, value);
}

int EncodeOPUS::libraryBitrate() {
    std::lock_guard lock(m_mutex);
    opus_int32 bitrate = 0;
    opus_encoder_ctl(m_encoder.get(), OPUS_GET_BITRATE(&bitrate));
    return bitrate;
}
