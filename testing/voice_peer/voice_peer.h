// A loopback voice server for tests: it speaks the server side of the voice transport on
// 127.0.0.1 or [::1] (never another host), accepts clients through INIT1 with the client puzzle,
// exchanges reliable commands, sends and receives voice, and can drop, duplicate, reorder and
// delay datagrams in either direction (seeded, so runs repeat).
//
// Several clients: each accepted client (by its address) gets a connection number (1, 2, ... in
// order of acceptance, never reused) and a session of its own: keys, packet ids, acknowledgements,
// resends. A client whose session times out (silence or an unacknowledged command, as the
// transport's timing says) is dropped and reported to the gone handler; a new step 2 from the
// address of a client replaces it (the old one is reported gone). The calls without a connection
// number act on the latest accepted client still connected, so a test with one client never
// names it.
//
// Scripting: a test installs a command handler (called on the peer's own I/O thread for every
// command a client sends, in order) and acts through sendCommand, sendVoice, startCrypto and
// moveTo; later server behaviour is added by installing richer handlers. All public members are
// safe to call from any thread, also from inside a handler.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "net/source_endpoint.h"
#include "packet/connection.h"

class UDPClient;
class UdpSocket;

namespace voicepeer {

struct Faults {
    double loss = 0;       // share of datagrams dropped
    double duplicate = 0;  // share sent twice
    double reorder = 0;    // share held back by reorder_delay_ms
    uint32_t delay_ms = 0;
    uint32_t reorder_delay_ms = 5;
    uint32_t seed = 1;
};

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    uint8_t puzzle_difficulty = 4;
    // Solutions older than this (by the time in their challenge) are refused.
    uint32_t puzzle_lifetime_s = cvtransport::init1::kDefaultSolutionLifetimeSeconds;
    // Unix seconds; the system clock when empty.
    std::function<uint32_t()> unix_clock;
    TransportTiming timing;
    // Compress the peer's commands longer than a packet, as a server of a recent build does.
    bool compressCommands = false;
    // The socket's receive queue: acknowledgements of a whole window arrive while a handler runs.
    size_t receive_buffer_bytes = 1 << 20;
};

class VoicePeer {
public:
    using CommandHandler = std::function<void(VoicePeer& peer, const std::string& command)>;
    using VoiceHandler = std::function<void(VoicePeer& peer, const std::vector<uint8_t>& datagram)>;
    // With the connection number of the client that sent the command.
    using ClientCommandHandler =
        std::function<void(VoicePeer& peer, uint32_t connection, const std::string& command)>;
    using GoneHandler = std::function<void(VoicePeer& peer, uint32_t connection)>;

    explicit VoicePeer(Options options = {});
    ~VoicePeer();
    VoicePeer(const VoicePeer&) = delete;
    VoicePeer& operator=(const VoicePeer&) = delete;

    // Where clients reach the peer now.
    SourceEndpoint endpoint() const;

    void onCommand(CommandHandler handler);
    void onClientCommand(ClientCommandHandler handler);
    void onVoice(VoiceHandler handler);
    // With the connection number of the client that sent the voice (the datagram as for onVoice).
    using ClientVoiceHandler =
        std::function<void(VoicePeer& peer, uint32_t connection, const std::vector<uint8_t>& datagram)>;
    void onClientVoice(ClientVoiceHandler handler);
    // Called (on the peer's thread, no lock held) when a client's session timed out or was replaced.
    void onClientGone(GoneHandler handler);

    void sendCommand(const std::string& text, bool low = false);
    // To one client; nothing when it is not connected.
    void sendCommandTo(uint32_t connection, const std::string& text, bool low = false);
    // A server-to-client voice (type 0) or whisper (type 1) packet from `talker`.
    // A voice (type 0) or whisper (type 1) packet to one client: header flags and the payload
    // behind the server header (voice packet id, talker, codec, ...); nothing when it is not
    // connected.
    void sendVoiceTo(uint32_t connection, uint8_t type, uint8_t flags, const std::vector<uint8_t>& payload);
    void sendVoice(uint16_t talker, uint16_t voicePacketId, uint8_t codec, const std::vector<uint8_t>& data,
                   bool whisper = false);
    // Switches the client's session to the agreed keys, as the client does with the same inputs.
    void startCrypto(const uint8_t sharedIv[64], const uint8_t secret[64], const uint8_t transcript[32],
                     uint8_t secretType = 2);
    void startCryptoFor(uint32_t connection, const uint8_t sharedIv[64], const uint8_t secret[64],
                        const uint8_t transcript[32], uint8_t secretType = 2);
    void setFaultsToClient(const Faults& faults);
    void setFaultsFromClient(const Faults& faults);
    // Binds a new socket (another loopback address or port) and sends from it from now on.
    bool moveTo(const std::string& address, uint16_t port = 0);

    // Observations.
    // The connected clients' numbers, in order of acceptance.
    std::vector<uint32_t> connections() const;
    // Every command of every client, in the order the peer took them.
    std::vector<std::string> commands() const;
    size_t commandCount() const;
    std::vector<std::vector<uint8_t>> voicePackets() const;
    bool clientAccepted() const;       // any client, ever
    std::string init1Command() const;  // the "clientinitiv" text carried by the latest INIT1
    uint64_t init1Rejected() const;
    // Step 1 answers (puzzles) sent.
    uint64_t init1Answers() const;
    // Step 2 answers refused because their challenge's time had expired.
    uint64_t staleSolutions() const;
    uint64_t drops(cvtransport::DropReason reason) const;
    // Waits (on a condition, no polling sleep) until `done` holds or the time-out passes.
    bool waitFor(const std::function<bool()>& done, uint32_t timeout_ms = 5000) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace voicepeer
