// The seam between a connection handler and the voice transport under it: everything the handler
// asks of its packet handler and of the connection to the server. Received packets come up through
// the transport's SCBody. The library's packet handler implements it (PacketHandlerTransport);
// tests put an in-process transport in its place.
//
// Threads: the handler calls the transport under its own locks (except createConnection); the
// transport delivers packets on its receiving thread and must not hold a lock of its own while
// doing so that any of its operations needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packet/connection_statistics.h"
#include "packet/packet_handler.h"
#include "schandler/sc_address.h"

class ParameterView;

// Whisper targets of an outgoing voice packet.
struct VoiceWhisperLists {
    std::vector<uint64_t> channelIds;
    std::vector<uint16_t> clientIds;
};
struct VoiceGroupWhisper {
    uint8_t type = 0;
    uint8_t targetMode = 0;
    uint64_t targetId = 0;
};

class VoiceTransport {
public:
    virtual ~VoiceTransport() = default;

    // Families of the local sockets bound for this handler (IPv4 first when both).
    virtual std::vector<ScFamily> boundFamilies() const = 0;
    // Registers the connection to the server on the local socket of that family.
    [[nodiscard]] virtual bool createConnection(const ScSocketAddress& server) = 0;
    virtual bool hasConnection() const = 0;
    // Copies into the connection's 64-byte shared-IV buffer; false without a connection.
    [[nodiscard]] virtual bool copySharedIv(const uint8_t* bytes, size_t offset, size_t length) = 0;
    [[nodiscard]] virtual bool setSharedSecretType(int type) = 0;
    // Keeps the first command and the random value and starts the INIT1 exchange.
    virtual void startInit1(const std::string& clientInitIvText, uint32_t random) = 0;
    // Drops the pending INIT1 packet.
    virtual void endInit1() = 0;
    // Combines the secret with the shared IV and the handshake's transcript digest and switches the
    // connection to the agreed keys.
    virtual void startCrypto(const uint8_t sharedSecret[64], const std::string& serverKeyText,
                             const uint8_t transcript[32]) = 0;
    // The server key text given to startCrypto; empty before.
    virtual std::string serverKeyText() const = 0;
    // 16-byte key and nonce for (selector, packet id, type, generation); false without crypto.
    virtual bool packetKeyNonce(int selector, uint16_t packetId, uint8_t packetType, uint32_t generation,
                                uint8_t key[16], uint8_t nonce[16]) const = 0;
    // 0, or 1793 without a connection.
    [[nodiscard]] virtual uint32_t connectionEstablished(uint16_t ownClientId, bool keepVoiceExtraByte,
                                                         bool compressLargeCommands) = 0;
    // Command packets below (generation, packet id) are discarded from now on.
    virtual void setCommandFloor(uint16_t packetId, uint32_t generation) = 0;
    // Queues a reliable command packet (type 2), or a low-priority one (type 3).
    virtual void sendCommand(std::string text, uint16_t ownClientId, bool lowPriority, bool handshake,
                             bool final) = 0;
    // Queues a voice packet (type 0) of `frames` encoded frames of one codec; `quality` 255 sends
    // no quality byte. Dropped without a connection.
    virtual void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId,
                           uint8_t codec, int frames, bool unencrypted, uint8_t quality) = 0;
    // The same as a whisper (type 1) to the clients of the listed channels and the listed clients
    // (at most 255 of each), or to a group target (header flag 0x20).
    virtual void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId,
                           uint8_t codec, int frames, bool unencrypted, uint8_t quality,
                           const VoiceWhisperLists& targets) = 0;
    virtual void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId,
                           uint8_t codec, int frames, bool unencrypted, uint8_t quality,
                           const VoiceGroupWhisper& target) = 0;
    // Closes the connection; sending and receiving for the server stop.
    virtual void close() = 0;
    // The connection's current peer address as text without port; empty without a connection.
    virtual std::string peerAddressText() const = 0;

    // Connection statistics. Each is false, and does nothing, without a connection.
    // The server's view of this client ("notifyconnectioninfo"): `error` 0, or 1539 / 1540 for the
    // first absent or unreadable key (what was read before it stays).
    virtual bool applyConnectionInfo(ParameterView& command, uint32_t& error) = 0;
    // The parameters of "setconnectioninfo".
    virtual bool connectionInfoText(std::string& out) const = 0;
    virtual bool connectionStatistics(ConnectionStatistics& out) const = 0;
};

// Makes the transport of one handler and binds its local sockets on `port` (0: any). Null when no
// socket could be bound. The transport locks the body for each delivery and skips it once the
// body is gone; the body may destroy the transport from inside a delivery.
using VoiceTransportFactory = std::function<std::unique_ptr<VoiceTransport>(std::weak_ptr<SCBody> body, int port)>;
