#include "codecs/encode_base.h"

#include "corvelog/log.h"
#include "soundlinks/sound_connection.h"

void EncodeBase::log(const std::string& message, int level, const char* channel) const {
    writeLogEntry(message, level, channel, m_connection ? m_connection->getServerConnectionHandlerID() : 0);
}

void EncodeBase::sendEndOfTalk(int codec) { (void)m_connection->sendVoicePacket(nullptr, 0, codec); }
