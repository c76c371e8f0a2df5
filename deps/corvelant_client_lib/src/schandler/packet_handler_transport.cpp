/*
 * Implements the VoiceTransport interface on top of one PacketHandler and the sockets bound for
 * it. The factory builds the transport, binds it and hands it out only if at least one socket was
 * bound. createConnection then picks the socket that matches the server's family, and later calls
 * go to the packet handler or to its current connection. Calls that need the server's address read
 * it from that connection each time instead of keeping a copy.
 */
#include "schandler/packet_handler_transport.h"

#include "net/udp_client.h"
#include "packet/outgoing_packet.h"

namespace {
class PacketHandlerTransport final : public VoiceTransport {
public:
    PacketHandlerTransport(UDPClient& client, std::weak_ptr<SCBody> body, const TransportTiming& timing)
        : m_owned(std::make_shared<PacketHandler>(&client, std::move(body), timing)), m_handler(*m_owned) {}

    // Never waits for a delivery: one in progress holds its own reference to the packet handler
    // and to the body, and this may run inside it.
    ~PacketHandlerTransport() override {
        // Both steps act on objects that may outlive this one: m_owned is released only after this
        // body, and a delivery holding its own reference keeps the packet handler alive beyond
        // that.
        m_handler.detach();
        for (auto& socket : m_sockets) socket->close();
    }

    bool bind(UDPClient& client, int port) {
        // The sockets get the packet handler as a weak reference, so they do not prolong its life.
        // The port must already lie in 0..65535, because the cast keeps only the low 16 bits.
        m_sockets = bindHandlerSockets(client, std::weak_ptr<DatagramReceiver>(m_owned), static_cast<uint16_t>(port));
        return !m_sockets.empty();
    }

    // Gives one entry per socket, in the order they were bound; a family other than IPv6 is
    // reported as IPv4.
    std::vector<ScFamily> boundFamilies() const override {
        std::vector<ScFamily> out;
        for (const auto& socket : m_sockets)
            out.push_back(socket->family() == SourceEndpoint::Family::IPv6 ? ScFamily::IPv6 : ScFamily::IPv4);
        return out;
    }
    bool createConnection(const ScSocketAddress& server) override {
        const SourceEndpoint endpoint = toSourceEndpoint(server);
        // The first socket of the server's family is used. With only an IPv4 socket bound, an IPv6
        // server gives false and no connection is made.
        for (const auto& socket : m_sockets) {
            if (socket->family() == endpoint.family) {
                m_handler.createConnection(endpoint, socket);
                return true;
            }
        }
        return false;
    }
    bool hasConnection() const override { return m_handler.getConnection() != nullptr; }
    bool copySharedIv(const uint8_t* bytes, size_t offset, size_t length) override {
        return m_handler.copyToSharedIv(server(), bytes, offset, length);
    }
    bool setSharedSecretType(int type) override {
        return m_handler.setSharedSecretType(server(), static_cast<uint8_t>(type));
    }
    void startInit1(const std::string& text, uint32_t random) override { m_handler.startInit1(text, random); }
    void endInit1() override { m_handler.endInit1(); }
    // The interface has no result here, so the packet handler's answer is not passed on.
    void startCrypto(const uint8_t secret[64], const std::string& serverKeyText,
                     const uint8_t transcript[32]) override {
        (void)m_handler.startCrypto(server(), secret, serverKeyText, transcript);
    }
    std::string serverKeyText() const override {
        auto connection = m_handler.getConnection();
        return connection ? connection->getServerPublicKey() : std::string();
    }
    bool packetKeyNonce(int selector, uint16_t packetId, uint8_t type, uint32_t generation, uint8_t key[16],
                        uint8_t nonce[16]) const override {
        // Without a connection the test stops at the first operand: the result is false and key
        // and nonce stay unwritten.
        auto connection = m_handler.getConnection();
        return connection &&
               connection->getPacketKeyNonce(static_cast<uint8_t>(selector), packetId, type, generation, key, nonce);
    }
    uint32_t connectionEstablished(uint16_t ownClientId, bool option1, bool option2) override {
        return m_handler.connectionEstablished(server(), ownClientId, option1, option2);
    }
    void setCommandFloor(uint16_t packetId, uint32_t generation) override {
        // The floor is kept by the connection, not by this class, so a call made before there is
        // one has no effect.
        if (auto connection = m_handler.getConnection()) connection->setCommandFloor(packetId, generation);
    }
    void sendCommand(std::string text, uint16_t ownClientId, bool lowPriority, bool handshake, bool final) override {
        // This branch returns before the flags are set: handshake and final apply only to normal
        // command packets.
        if (lowPriority) {
            m_handler.send(std::make_unique<OutgoingCommandLowPacket>(text, ownClientId));
            return;
        }
        auto packet = std::make_unique<OutgoingCommandPacket>(text, ownClientId);
        packet->setHandshake(handshake);
        packet->setFinal(final);
        m_handler.send(std::move(packet));
    }
    void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId, uint8_t codec,
                   int frames, bool unencrypted, uint8_t quality) override {
        m_handler.send(std::make_unique<OutgoingVoicePacket>(data, size, ownClientId, voicePacketId, codec, frames,
                                                             unencrypted, quality));
    }
    void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId, uint8_t codec,
                   int frames, bool unencrypted, uint8_t quality, const VoiceWhisperLists& targets) override {
        // The two counts are taken from the same lists that are passed beside them, so they agree
        // with the lists.
        m_handler.send(std::make_unique<OutgoingVoiceWhisperPacket>(
            data, size, ownClientId, voicePacketId, codec, frames, unencrypted, quality,
            static_cast<int>(targets.channelIds.size()), static_cast<int>(targets.clientIds.size()),
            targets.channelIds, targets.clientIds));
    }
    void sendVoice(const uint8_t* data, size_t size, uint16_t ownClientId, uint16_t voicePacketId, uint8_t codec,
                   int frames, bool unencrypted, uint8_t quality, const VoiceGroupWhisper& target) override {
        // Uses the packet's other constructor, which takes a group type, a target mode and one
        // target id in place of the lists.
        m_handler.send(std::make_unique<OutgoingVoiceWhisperPacket>(data, size, ownClientId, voicePacketId, codec,
                                                                    frames, unencrypted, quality, target.type,
                                                                    target.targetMode, target.targetId));
    }
    void close() override { m_handler.close(1); }
    std::string peerAddressText() const override { return m_handler.getPeerAddressText(); }
    bool applyConnectionInfo(ParameterView& command, uint32_t& error) override {
        auto connection = m_handler.getConnection();
        // False means there was no connection, and `error` is untouched. True only means that the
        // command reached the connection; `error` then holds its result, which can still be a
        // failure.
        if (!connection) return false;
        error = connection->applyConnectionInfo(command);
        return true;
    }
    bool connectionInfoText(std::string& out) const override {
        auto connection = m_handler.getConnection();
        return connection && connection->getConnectionInfoText(out);
    }
    bool connectionStatistics(ConnectionStatistics& out) const override {
        auto connection = m_handler.getConnection();
        // `out` is written only when there is a connection, so a caller must not read it after
        // false.
        if (!connection) return false;
        out = connection->statistics();
        return true;
    }

private:
    // Where the connection this transport made is now: it follows a server that moved under the
    // agreed keys.
    SourceEndpoint server() const {
        // With no connection the callers get a default-built endpoint instead of a failure, and
        // pass it on to the packet handler as the address.
        auto connection = m_handler.getConnection();
        return connection ? connection->getAddress() : SourceEndpoint{};
    }

    // Must stay declared before m_handler: members are initialised in declaration order, and the
    // reference is bound by dereferencing this pointer.
    std::shared_ptr<PacketHandler> m_owned;
    PacketHandler& m_handler;
    std::vector<std::shared_ptr<UdpSocket>> m_sockets;
};
}  // namespace

std::unique_ptr<VoiceTransport> makePacketHandlerTransport(UDPClient& client, std::weak_ptr<SCBody> body, int port,
                                                           const TransportTiming* timing) {
    auto transport =
        std::make_unique<PacketHandlerTransport>(client, std::move(body), timing ? *timing : TransportTiming{});
    // Returning null destroys the transport just built; its destructor detaches the packet handler
    // and finds no sockets to close.
    if (!transport->bind(client, port)) return nullptr;
    return transport;
}
