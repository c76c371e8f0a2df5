/*
 * Turns capture frames into Speex packets at a fixed rate per quality and passes them to the
 * connection. The library decides the frame size, which the constructor reads back for
 * frameSize(). The encoder state and the bit buffer are used together under m_mutex, while sending
 * happens after it is released.
 */
#include "codecs/encode_speex.h"

#include "corvelog/log.h"
#include "soundlinks/sound_connection.h"

namespace {
const char* const kChannel = "EncodeSpeex";
}

EncodeSpeex::EncodeSpeex(SoundConnection* connection, int codec, unsigned quality)
    : EncodeBase(connection), m_codec(codec) {
    if (codec < CODEC_SPEEX_NARROWBAND || codec > CODEC_SPEEX_ULTRAWIDEBAND) {
        writeLogEntry("Tried to initialised SpeexEncoder with invalid Speex Codec: " + std::to_string(codec),
                      LogLevel_CRITICAL, kChannel, connection ? connection->getServerConnectionHandlerID() : 0);
    }
    static const int kRates[] = {8000, 16000, 32000};
    // Codec numbers 0, 1 and 2 equal the library's mode ids for narrowband, wideband and
    // ultra-wideband, so the number is passed on unchanged.
    m_state.reset(speex_encoder_init(speex_lib_get_mode(codec)));
    m_sample_rate = kRates[codec];
    int off = 0;
    speex_encoder_ctl(m_state.get(), SPEEX_SET_VBR, &off);
    // m_quality is still QUALITY_UNSET (255) here, so a requested 255 leaves the library's default
    // quality in place.
    if (quality != m_quality) applyQuality(quality);
    int complexity = 2;
    speex_encoder_ctl(m_state.get(), SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(m_state.get(), SPEEX_GET_FRAME_SIZE, &m_period_frames);
    CVLOG_ASSERT_CH(m_period_frames <= kMaxFrameSize, {}, kChannel, 0);
}

void EncodeSpeex::applyQuality(unsigned quality) {
    std::lock_guard lock(m_mutex);
    // The control call reads an int through a pointer, and the clamped value is what gets stored:
    // 12 becomes 10.
    int q = static_cast<int>(clampQuality(quality));
    speex_encoder_ctl(m_state.get(), SPEEX_SET_QUALITY, &q);
    m_quality = static_cast<uint32_t>(q);
}

void EncodeSpeex::setQuality(unsigned quality) {
    if (quality == m_quality) return;
    applyQuality(quality);
}

void EncodeSpeex::encode(const short* frame) {
    if (!frame) {
        sendEndOfTalk(m_codec);
        std::lock_guard lock(m_mutex);
        speex_encoder_ctl(m_state.get(), SPEEX_RESET_STATE, nullptr);
        return;
    }
    int sizeOfEncodedData;
    {
        std::lock_guard lock(m_mutex);
        // Without the reset this frame's bits would be appended to those of the previous frame.
        speex_bits_reset(m_bits.get());
        // The library's signature is not const-correct; it only reads the frame.
        speex_encode_int(m_state.get(), const_cast<short*>(frame), m_bits.get());
        sizeOfEncodedData = speex_bits_nbytes(m_bits.get());
        // A narrowband frame of 160 samples may take at most 320 bytes encoded.
        CVLOG_ASSERT_CH(m_period_frames * m_Channels * sizeof(short) >= static_cast<size_t>(sizeOfEncodedData), {}, kChannel, 0);
        // m_encoded is read again after the lock is released, so only one thread may call
        // encode().
        speex_bits_write(m_bits.get(), m_encoded.data(), static_cast<int>(m_encoded.size()));
    }
    (void)m_connection->sendVoicePacket(reinterpret_cast<const uint8_t*>(m_encoded.data()),
                                        static_cast<uint32_t>(sizeOfEncodedData), m_codec);
}

uint16_t EncodeSpeex::getConfigValue(const std::string& name, std::string& value) {
    // The bitrate is the library's, in bits per second.
    int bitrate = 0;
    {
        std::lock_guard lock(m_mutex);
        // Locked because the capture thread may be using the same state.
        speex_encoder_ctl(m_state.get(), SPEEX_GET_BITRATE, &bitrate);
    }
    const std::string text = "Speex " + std::to_string(m_sample_rate / 1000) + "kHz Encoder";
    return answerConfig(name, text.c_str(), bitrate, value);
}
