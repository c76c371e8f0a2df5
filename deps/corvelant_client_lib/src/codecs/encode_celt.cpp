#include "codecs/encode_celt.h"

#include "corvelog/log.h"
#include "soundlinks/sound_connection.h"

namespace {
const char* const kChannel = "EncodeCelt";
constexpr int kBytesPerFrame[11] = {80, 80, 100, 100, 100, 120, 120, 120, 120, 160, 240};
}  // namespace

EncodeCELT::EncodeCELT(SoundConnection* connection, int codec, unsigned quality, int& error)
    : EncodeBase(connection), m_codec(codec) {
    CVLOG_ASSERT_CH(codec == CODEC_CELT_MONO, {}, kChannel, 0);
    if (quality != m_quality) applyQuality(quality);
    // No CELT library is available: the mode cannot be made.
    log("Failed to initialise Mode", LogLevel_ERROR, kChannel);
    error = 2;
}

void EncodeCELT::applyQuality(unsigned quality) {
    std::lock_guard lock(m_mutex);
    m_quality = clampQuality(quality);
    m_bytes_per_frame = kBytesPerFrame[m_quality];
}

void EncodeCELT::setQuality(unsigned quality) {
    if (quality == m_quality) return;
    applyQuality(quality);
}

void EncodeCELT::encode(const short* frame) {
    // Without an encoder state there is nothing to encode; the end of a talk is still reported.
    if (!frame) sendEndOfTalk(m_codec);
}

uint16_t EncodeCELT::getConfigValue(const std::string& name, std::string& value) {
    // The bitrate is answered in bytes per second.
    return answerConfig(name, m_codec == CODEC_CELT_MONO ? "CELT Mono 48kHz" : "Unknown", m_bytes_per_frame * 50L, value);
}
