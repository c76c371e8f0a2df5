// The loopback peer's voice relay: who receives a client's voice, whisper list or group whisper,
// and that the relayed bytes read back as the handler reads received voice.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "packet/incoming_packet.h"
#include "voice_server_script/voice_relay.h"

namespace {
using voice_script::ClientVoice;
using voice_script::RelayClient;
using Bytes = std::vector<uint8_t>;

// Sender 7 in channel 1; 8 in channel 1, 9 in channel 2, 10 in channel 3 (connections 1..4).
const std::vector<RelayClient> kClients{{1, 7, 1}, {2, 8, 1}, {3, 9, 2}, {4, 10, 3}};

Bytes whisperLists(const std::vector<uint64_t>& channels, const std::vector<uint16_t>& clients) {
    Bytes p{0, 1, 4, static_cast<uint8_t>(channels.size()), static_cast<uint8_t>(clients.size())};
    for (uint64_t c : channels)
        for (int i = 7; i >= 0; --i) p.push_back(static_cast<uint8_t>(c >> (8 * i)));
    for (uint16_t c : clients) {
        p.push_back(static_cast<uint8_t>(c >> 8));
        p.push_back(static_cast<uint8_t>(c));
    }
    p.push_back(0xEE);
    return p;
}
Bytes group(uint8_t type, uint8_t mode, uint64_t target) {
    Bytes p{0, 1, 4, type, mode};
    for (int i = 7; i >= 0; --i) p.push_back(static_cast<uint8_t>(target >> (8 * i)));
    p.push_back(0xEE);
    return p;
}

TEST(VoiceRelay, ReachesWhomTheRulesName) {
    struct Case {
        const char* what;
        ClientVoice voice;
        std::set<uint32_t> receivers;
    };
    // Added one by one: an aggregate table of vectors and sets draws a false "may be used
    // uninitialized" from GCC's optimiser on its clean-up path.
    std::vector<Case> cases;
    const auto add = [&cases](const char* what, ClientVoice voice, std::set<uint32_t> receivers) {
        cases.push_back({what, std::move(voice), std::move(receivers)});
    };
    add("voice: the others of the sender's channel", {0, 0, {0, 1, 4, 0xEE}}, {2});
    add("whisper to a channel", {1, 0, whisperLists({2}, {})}, {3});
    add("whisper to a client", {1, 0, whisperLists({}, {10})}, {4});
    add("whisper to the own channel and a client, the sender named too", {1, 0, whisperLists({1}, {9, 7})}, {2, 3});
    add("group whisper to a channel", {1, 0x20, group(1, 0, 3)}, {4});
    add("group whisper to every client", {1, 0x20, group(3, 0, 0)}, {2, 3, 4});
    add("group whisper of a case the peer does not serve", {1, 0x20, group(0, 0, 1)}, {});
    add("whisper list longer than the packet", {1, 0, Bytes{0, 1, 4, 0, 2, 0, 8}}, {});
    add("packet shorter than its header", {0, 0x10, Bytes{0, 1, 4}}, {});
    add("another packet type", {2, 0, {0, 1, 4, 0xEE}}, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<uint32_t> receivers;
        for (const auto& r : voice_script::relayVoice(c.voice, kClients[0], kClients)) {
            receivers.insert(r.connection);
            EXPECT_EQ(r.type, c.voice.type);
            EXPECT_EQ(r.payload, (Bytes{0, 1, 0, 7, 4, 0xEE}));  // targets gone, the talker's id in
        }
        EXPECT_EQ(receivers, c.receivers);
    }
}

TEST(VoiceRelay, RelayedBytesReadBackAsReceivedVoice) {
    // Three frames with the frame byte and the quality byte, unencrypted.
    const ClientVoice voice{0, 0x10 | 0x40 | 0x80, {0x01, 0x02, 4, 3, 0xA1, 0xA2, 0xA3, 33}};
    const auto relayed = voice_script::relayVoice(voice, kClients[0], kClients);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].flags, 0x50);
    Bytes datagram(8, 0);  // tag
    datagram.push_back(0);
    datagram.push_back(9);  // packet id
    datagram.push_back(static_cast<uint8_t>(relayed[0].type | relayed[0].flags));
    datagram.insert(datagram.end(), relayed[0].payload.begin(), relayed[0].payload.end());
    IncomingPacket packet(datagram.data(), datagram.size());
    EXPECT_EQ(packet.getVoicePacketId(), 0x0102);
    EXPECT_EQ(packet.getVoiceClientId(), 7);
    EXPECT_EQ(packet.getVoiceCodec(), 4);
    EXPECT_EQ(packet.getVoiceFrameCount(), 3);
    ASSERT_EQ(packet.getVoiceDataSize(), 3);
    EXPECT_EQ(Bytes(packet.getVoiceData(), packet.getVoiceData() + 3), (Bytes{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(packet.getVoiceTrailerByte(), 33);
}
}  // namespace
