/*
 * Shared plumbing of the encoders: logging under the connection's id, the empty packet that ends a
 * talk, and the text answers to the common settings.
 */
#include "codecs/encode_base.h"

#include "corvelog/log.h"
#include "soundlinks/sound_connection.h"

void EncodeBase::log(const std::string& message, int level, const char* channel) const {
    // An encoder made without a connection logs under handler id 0.
    writeLogEntry(message, level, channel, m_connection ? m_connection->getServerConnectionHandlerID() : 0);
}

// A null pointer with length 0 marks the end of talk; m_connection must be set.
void EncodeBase::sendEndOfTalk(int codec) { (void)m_connection->sendVoicePacket(nullptr, 0, codec); }

uint16_t EncodeBase::answerConfig(const std::string& key, const char* name, long bitrate, std::string& value) const {
    if (key == "name") {
        value = name;
    } else if (key == "bitrate") {
        value = std::to_string(bitrate);
    } else if (key == "quality") {
        value = std::to_string(m_quality);
    } else {
        return cverr::sound_internal_encoder;
    }
    return 0;
}
