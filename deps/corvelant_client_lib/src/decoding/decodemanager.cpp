/*
 * Routes each voice packet to its talker's decoder and tears talkers down again. A packet passes
 * the gate, then finds its decoder by signed key, or creates and registers one; a new one stays
 * registered only if accept_talker and startTalker both agree. Closing and removing are separate
 * steps: update_client and clear_clients close decoders and release them at the playback engine
 * but leave the map entries, which remove_client erases. The engine is called only after m_mutex
 * has been released.
 */
#include "decoding/decodemanager.h"

#include <string>

#include "corvelog/log.h"
#include "packet/incoming_packet.h"
#include "soundlinks/playback_base.h"

namespace {
const char* const kChannel = "DecodeMgr";
}

DecodeManager::DecodeManager(PlaybackBase* playback, MonotonicMsClock clock)
    : m_pPlaybackBase(playback), m_clock(std::move(clock)) {
    CVLOG_ASSERT_CH(m_pPlaybackBase, {}, kChannel, 0);
}

DecodeManager::~DecodeManager() = default;

void DecodeManager::countDrop(VoiceDropReason reason, uint64_t schid) {
    m_drops.count(reason);
    const uint64_t now = m_clock();
    auto& last = m_drop_logged_ms[static_cast<size_t>(reason)];
    uint64_t previous = last.load();
    // Each reason has its own 10 s window, shared by all connections: after a line at 5000 ms, a
    // drop at 14999 is only counted and one at 15000 is logged with the running total.
    if (previous != 0 && now < previous + kDropLogIntervalMs) return;
    // Zero means never logged, so a clock reading of 0 is stored as 1. When threads race past the
    // check above, the exchange succeeds for one and the others return without a line.
    if (!last.compare_exchange_strong(previous, now == 0 ? 1 : now)) return;
    writeLogEntry(std::string("dropped voice packet: ") + voiceDropReasonText(reason) + " (" +
                      std::to_string(m_drops.get(reason)) + " so far)",
                  LogLevel_WARNING, kChannel, schid);
}

void DecodeManager::on_voice_packet(uint64_t schid, SoundConnection* connection,
                                    std::unique_ptr<IncomingPacket> packet, const VoiceTalkerSettings& talker) {
    if (!packet) return;
    // The destructor counts the packet on every return path below, after add_packet or the
    // rollback has run, so whoever waits on packetsHandled sees the finished result. A null packet
    // is not counted.
    struct CountOnReturn {
        std::atomic<uint64_t>& count;
        ~CountOnReturn() { ++count; }
    } counted{m_packets_handled};
    // The gate comes first because the codec it checks is handed to the Decode constructor below.
    if (auto reason = checkVoicePacket(*packet)) {
        countDrop(*reason, schid);
        return;
    }
    int key = packet->getVoiceClientId();
    if (packet->getPacketType() != 0) key = -key;

    std::shared_ptr<Decode> decoder;
    bool created = false;
    bool tooMany = false;
    {
        std::lock_guard lock(m_mutex);
        m_connections[schid] = connection;
        TalkerMap& talkers = m_decoders[schid];
        auto it = talkers.find(key);
        if (it != talkers.end()) {
            decoder = it->second;
        } else if (talkers.size() >= kMaxTalkersPerConnection) {
            // The cap applies to new keys only: with 256 entries the known talkers keep playing
            // and a 257th is refused.
            tooMany = true;
        } else {
            decoder = std::make_shared<Decode>(packet->getVoiceCodec(), m_clock);
            // Registered before it is accepted, so a second packet of this talker arriving
            // meanwhile finds the decoder and does not introduce the talker twice.
            talkers.emplace(key, decoder);
            created = true;
        }
    }
    if (tooMany) {
        countDrop(VoiceDropReason::TooManyTalkers, schid);
        return;
    }
    if (!created) {
        (void)decoder->add_packet(std::move(packet));
        return;
    }
    float volumeDb = 0.0f;
    int bufferingMs = 0;
    bool priority = false;
    // The order matters: an empty packet never introduces a talker, accept_talker sets the values
    // startTalker takes, and the packet is queued only once the engine has accepted the decoder.
    if (packet->getVoiceDataSize() > 0 &&
        accept_talker(key, *packet, talker, volumeDb, bufferingMs, priority) &&
        m_pPlaybackBase->startTalker(connection, schid, key, volumeDb, priority, decoder, bufferingMs)) {
        (void)decoder->add_packet(std::move(packet));
        return;
    }
    std::lock_guard lock(m_mutex);
    TalkerMap& talkers = m_decoders[schid];
    auto it = talkers.find(key);
    // Since the lock was dropped, another thread may have removed this entry and registered a new
    // decoder under the same key, so only our own is erased. The talker's next packet then starts
    // afresh.
    if (it != talkers.end() && it->second == decoder) talkers.erase(it);
}

bool DecodeManager::remove_client(uint64_t schid, int talkerKey, bool force) {
    std::lock_guard lock(m_mutex);
    auto connection = m_decoders.find(schid);
    if (connection == m_decoders.end()) {
        writeLogEntry("removing an invalid client", LogLevel_CRITICAL, kChannel, schid);
        // An unknown connection or talker counts as removed, so repeating a removal still returns
        // true.
        return true;
    }
    auto it = connection->second.find(talkerKey);
    if (it == connection->second.end()) {
        writeLogEntry("clID = '" + std::to_string(talkerKey) + "'", LogLevel_DEBUG, kChannel, schid);
        writeLogEntry("removing an invalid client.", LogLevel_ERROR, kChannel, schid);
        return true;
    }
    if (!force && it->second->get_buffered_span() != 0) return false;
    // Only the map's reference goes; a thread holding a copy of the shared pointer keeps the
    // decoder alive.
    connection->second.erase(it);
    return true;
}

void DecodeManager::update_client(uint64_t schid, uint16_t clientId, bool alsoWhisper) {
    SoundConnection* connection = nullptr;
    {
        std::lock_guard lock(m_mutex);
        TalkerMap& talkers = m_decoders[schid];
        if (auto it = talkers.find(clientId); it != talkers.end()) it->second->close();
        if (alsoWhisper) {
            if (auto it = talkers.find(-static_cast<int>(clientId)); it != talkers.end()) it->second->close();
        }
        if (auto it = m_connections.find(schid); it != m_connections.end()) connection = it->second;
    }
    if (!connection) return;  // never heard: the engine keeps nothing for it
    m_pPlaybackBase->releaseTalker(connection, clientId);
    if (alsoWhisper) m_pPlaybackBase->releaseTalker(connection, -static_cast<int>(clientId));
}

void DecodeManager::clear_clients(uint64_t schid) {
    SoundConnection* connection = nullptr;
    // Keys are copied because the map may change once the lock is dropped. They keep their sign,
    // so whisper streams are released too.
    std::vector<int> keys;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, decoder] : m_decoders[schid]) {
            decoder->close();
            keys.push_back(key);
        }
        if (auto it = m_connections.find(schid); it != m_connections.end()) connection = it->second;
    }
    if (!connection) return;
    for (int key : keys) m_pPlaybackBase->releaseTalker(connection, key);
}

bool DecodeManager::has_both_streams(uint64_t schid, uint16_t clientId) {
    std::lock_guard lock(m_mutex);
    auto connection = m_decoders.find(schid);
    if (connection == m_decoders.end()) return false;
    // A closed decoder still counts here until its entry is erased.
    return connection->second.count(clientId) && connection->second.count(-static_cast<int>(clientId));
}

std::shared_ptr<Decode> DecodeManager::get_decoder(uint64_t schid, int talkerKey) {
    std::lock_guard lock(m_mutex);
    auto connection = m_decoders.find(schid);
    if (connection == m_decoders.end()) return {};
    auto it = connection->second.find(talkerKey);
    return it == connection->second.end() ? nullptr : it->second;
}
