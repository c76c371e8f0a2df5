// Voice of a handler over UDP, as the loopback voice peer receives it: normal voice, whisper lists
// and group whispers byte for byte, and the quality byte once the connection's pings are known.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "udp_handler_fixture.h"
#include "voice_server_script/peer_server.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr size_t kClientHeader = 13;  // tag, packet id, client id, type and flags

class HandlerTalkOnPeer : public OverUdp<HandlerConnect> {
protected:
    std::shared_ptr<ServerConnectionHandler> connectOnUdp(voice_script::PeerServer& server) {
        auto handler = makeOnUdp();
        EXPECT_EQ(startAt(*handler, server.port()), 0u);
        EXPECT_TRUE(UiRecorder::instance().waitForStatus(4));
        return handler;
    }
    // The type and flags byte and the payload of the n-th voice datagram the peer took.
    static std::pair<uint8_t, Bytes> received(voice_script::PeerServer& server, size_t n) {
        EXPECT_TRUE(server.peer().waitFor([&] { return server.peer().voicePackets().size() > n; }, 20000));
        const auto all = server.peer().voicePackets();
        if (all.size() <= n || all[n].size() < kClientHeader) return {};
        return {all[n][12], Bytes(all[n].begin() + kClientHeader, all[n].end())};
    }
    static void send(ServerConnectionHandler& handler, const Bytes& frame) {
        ASSERT_EQ(static_cast<SoundConnection&>(handler).sendVoicePacket(frame.data(), uint32_t(frame.size()), 4), 0u);
    }
};

TEST_F(HandlerTalkOnPeer, VoiceAndWhispersArriveAsBuilt) {
    voice_script::PeerServer server;
    auto handler = connectOnUdp(server);
    SoundConnection& side = *handler;

    send(*handler, {0xA1, 0xA2});
    const uint64_t channels[] = {0x0102030405060708ull};
    const uint16_t clients[] = {0x1234};
    ASSERT_EQ(handler->setWhisperList(channels, 1, clients, 1, true), 0u);
    (void)side.getCaptureState(false);
    send(*handler, {0xB1});
    ASSERT_EQ(handler->setGroupWhisperTarget(3, 0, 0x2A), 0u);
    (void)side.getCaptureState(false);
    send(*handler, {0xC1});

    struct Expected {
        uint8_t typeAndFlags;
        Bytes payload;
    } expected[] = {
        {0x00, {0, 1, 4, 0xA1, 0xA2}},
        {0x01, {0, 2, 4, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34, 0xB1}},
        {0x21, {0, 3, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A, 0xC1}},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto [typeAndFlags, payload] = received(server, i);
        EXPECT_EQ(typeAndFlags, expected[i].typeAndFlags);
        EXPECT_EQ(payload, expected[i].payload);
    }
}

TEST_F(HandlerTalkOnPeer, QualityByteFollowsOnceTheConnectionKnowsItsPing) {
    m_timing.endpoint.ping_interval_ms = 20;  // more than 5 answers arrive soon
    voice_script::PeerServer server;
    auto handler = connectOnUdp(server);
    SoundConnection& side = *handler;
    // Each burst's first packet asks the transport; the loop ends once it knows the deviation
    // (the deadline only bounds a hang).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t n = 0;
    for (;; ++n) {
        side.setCaptureTalkState(0);
        side.setCaptureTalkState(1);
        send(*handler, {0x55});
        const auto [typeAndFlags, payload] = received(server, n);
        ASSERT_FALSE(payload.empty());
        if (typeAndFlags & 0x40) {
            // Three times the deviation in milliseconds, behind the frame.
            ASSERT_EQ(payload.size(), 5u);
            EXPECT_EQ(payload[3], 0x55);
            break;
        }
        EXPECT_EQ(payload.size(), 4u);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no ping deviation known";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The rest of the burst's first five packets carry it as well, the sixth does not.
    for (int i = 0; i < 5; ++i) send(*handler, {0x66});
    for (int i = 1; i <= 5; ++i) {
        const auto [typeAndFlags, payload] = received(server, n + size_t(i));
        EXPECT_EQ((typeAndFlags & 0x40) != 0, i < 5) << i;
    }
}
}  // namespace
