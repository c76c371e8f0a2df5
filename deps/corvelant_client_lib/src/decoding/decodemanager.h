// Registry of talker streams of all server connections: finds or creates the decoder of each voice
// packet's talker (key: client id, negated for whisper), lets the subclass decide whether a new
// talker is taken on, introduces it to the playback engine and feeds the packet to its decoder.
//
// Threads: on_voice_packet on the connections' receiving threads; remove_client on the playback
// device's audio thread; update_client, clear_clients and has_both_streams on connection threads.
// The manager lock covers only map lookups and changes and the close calls; decoders are used
// through a copied shared pointer outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "decoding/decode.h"
#include "decoding/sound_clock.h"
#include "decoding/voice_packet_gate.h"

class IncomingPacket;
class PlaybackBase;
class SoundConnection;

// What the connection knows of a voice packet's talker as it hands the packet in, read from its
// own state: the talker's volume modifier and priority, and the ping deviations its buffering is
// sized from. A new talker is taken on with these; later packets of a talker leave them unused.
struct VoiceTalkerSettings {
    // The connection knows the talker's client: a voice stream of a client it does not know is
    // not taken on (a whisper stream is, without settings).
    bool known = false;
    // The connection's own voice played back (its own client, or talker 0 of the local test):
    // taken on without the settings of a client.
    bool own = false;
    std::optional<float> volumeModifierDb;  // the client's modifier; none when it cannot be read
    bool priority = false;                  // the client is a priority speaker
    std::optional<double> ownPingDeviationMs;     // this connection's; none when not known
    std::optional<double> talkerPingDeviationMs;  // the talker's connection's; none when not known
};

class DecodeManager {
public:
    // Talker volume modifiers are limited to what the playback side accepts.
    static constexpr float kMinVolumeDb = -30.0f;
    static constexpr float kMaxVolumeDb = 30.0f;
    static constexpr uint64_t kDropLogIntervalMs = 10000;
    // Talkers (voice and whisper streams) with a decoder at once per connection: more than can be
    // mixed. A packet of a new talker past it is dropped and counted (TooManyTalkers).
    static constexpr size_t kMaxTalkersPerConnection = 256;

    explicit DecodeManager(PlaybackBase* playback, MonotonicMsClock clock = monotonicMilliseconds);
    virtual ~DecodeManager();

    DecodeManager(const DecodeManager&) = delete;
    DecodeManager& operator=(const DecodeManager&) = delete;

    // Consumes the packet in every case; `talker` is what the connection knows of its talker.
    void on_voice_packet(uint64_t schid, SoundConnection* connection, std::unique_ptr<IncomingPacket> packet,
                         const VoiceTalkerSettings& talker);

    // Whether a new talker is taken on, with its volume modifier (dB), buffering time (ms) and
    // priority, from what the connection handed in with its first packet.
    virtual bool accept_talker(int talkerKey, const IncomingPacket& packet, const VoiceTalkerSettings& talker,
                               float& volumeModifierDb, int& bufferingMs, bool& priority) = 0;

    // False only when, without force, the decoder still holds packets.
    bool remove_client(uint64_t schid, int talkerKey, bool force);
    void update_client(uint64_t schid, uint16_t clientId, bool alsoWhisper);
    void clear_clients(uint64_t schid);
    bool has_both_streams(uint64_t schid, uint16_t clientId);
    std::shared_ptr<Decode> get_decoder(uint64_t schid, int talkerKey);

    uint64_t dropped(VoiceDropReason reason) const { return m_drops.get(reason); }
    // Voice packets handed in so far (of every connection), counted once each is handled: tests
    // wait for it before they step a playback device.
    uint64_t packetsHandled() const { return m_packets_handled.load(); }

private:
    using TalkerMap = std::map<int, std::shared_ptr<Decode>>;

    void countDrop(VoiceDropReason reason, uint64_t schid);

    std::recursive_mutex m_mutex;
    std::atomic<uint64_t> m_packets_handled{0};
    std::map<uint64_t, TalkerMap> m_decoders;
    std::map<uint64_t, SoundConnection*> m_connections;  // the connection of each id, from its voice
    PlaybackBase* m_pPlaybackBase;
    MonotonicMsClock m_clock;
    VoiceDropCounter m_drops;
    std::array<std::atomic<uint64_t>, kVoiceDropReasonCount> m_drop_logged_ms{};
};
