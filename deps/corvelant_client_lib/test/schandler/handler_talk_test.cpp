// Talking on a connection: how encoded frames are packed into voice packets under the own
// channel's latency factor, the bytes of voice and whisper packets, the quality byte of a talk
// burst, the talk decision and when changed whisper targets take effect, the local test modes,
// the whisper allow list and the own talk flag.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "chanclients/property_tables.h"
#include "decoding/decodemanager.h"
#include "fake_playback_base.h"
#include "handler_fixture.h"
#include "log_capture/log_capture.h"
#include "packet/incoming_packet.h"
#include "playback/genericplayback.h"
#include "key_recording_preprocess.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "corvelant_common_lib/src/time/time_text.h"

class ServerConnectionHandlerTalkPeer {
public:
    static void setStatus(ServerConnectionHandler& h, int32_t status) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        h.m_connectStatus = status;
    }
    static void setOwnChannel(ServerConnectionHandler& h, uint64_t channel) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        h.m_ownChannelID = channel;
    }
    static std::pair<bool, std::set<uint16_t>> allowed(ServerConnectionHandler& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        return {h.m_allowAllWhispers, h.m_allowedWhisperers};
    }
};

namespace {
using Peer = ServerConnectionHandlerTalkPeer;
using voice_script::SentVoice;

// Records the own voice the handler plays back in local test mode; takes on no talker, so that
// every packet is offered anew.
class RecordingDecodeManager final : public DecodeManager {
public:
    RecordingDecodeManager() : DecodeManager(&m_playback) {}
    struct Played {
        int talkerKey;
        uint8_t codec;
        std::vector<uint8_t> data;
    };
    bool accept_talker(int talkerKey, const IncomingPacket& packet, const VoiceTalkerSettings&, float&, int&,
                       bool&) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_played.push_back({talkerKey, packet.getVoiceCodec(),
                            std::vector<uint8_t>(packet.getVoiceData(),
                                                 packet.getVoiceData() + packet.getVoiceDataSize())});
        return false;
    }
    std::vector<Played> played() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_played;
    }

private:
    sound_fakes::FakePlaybackBase m_playback;  // never reached: no talker is taken on
    std::mutex m_lock;
    std::vector<Played> m_played;
};

using capture_fakes::KeyRecordingPreProcess;

std::atomic<uint64_t> g_talkNowMs{0};

struct TalkEvents {
    std::mutex lock;
    std::vector<std::tuple<int, int, uint16_t>> talk;  // status, whisper, client
    static TalkEvents& instance() {
        static TalkEvents events;
        return events;
    }
};

class HandlerTalk : public HandlerConnect {
protected:
    void SetUp() override {
        HandlerConnect::SetUp();
        {
            std::lock_guard<std::mutex> guard(TalkEvents::instance().lock);
            TalkEvents::instance().talk.clear();
        }
        m_ui.onTalkStatusChangeEvent = [](uint64_t, int status, int whisper, uint16_t client) {
            auto& e = TalkEvents::instance();
            std::lock_guard<std::mutex> guard(e.lock);
            e.talk.emplace_back(status, whisper, client);
        };
        g_talkNowMs = 100000;
        setMonotonicClockForTesting([] { return g_talkNowMs.load(); });
    }
    void TearDown() override {
        HandlerConnect::TearDown();
        setMonotonicClockForTesting({});
    }

    // Connected at status 4 in channel 1 (talk power 75 against none needed), with input
    // hardware, the talk settings in force.
    std::shared_ptr<ServerConnectionHandler> talking() {
        auto handler = connected();
        EXPECT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_INPUT_HARDWARE, "1"), 0u);
        return handler;
    }
    // The server edits the own channel, as any server may.
    static void editOwnChannel(ServerConnectionHandler& handler, const std::string& properties) {
        handler.dispatchCommandText("notifychanneledited cid=1 reasonid=10 invokerid=0 invokername=Server " + properties,
                                    nullptr, 0, 0);
    }
    static void setFactor(ServerConnectionHandler& handler, uint32_t factor) {
        editOwnChannel(handler, "channel_codec_latency_factor=" + std::to_string(factor));
    }
    static uint16_t send(ServerConnectionHandler& handler, const std::vector<uint8_t>& frame, int codec = 4) {
        return static_cast<SoundConnection&>(handler).sendVoicePacket(frame.empty() ? nullptr : frame.data(),
                                                                     static_cast<uint32_t>(frame.size()), codec);
    }
    static SoundCaptureState decide(ServerConnectionHandler& handler, bool transmitting = false) {
        return static_cast<SoundConnection&>(handler).getCaptureState(transmitting);
    }
    std::vector<SentVoice> sent() { return transport().sentVoice(); }
    // More than 5 ping answers with this deviation.
    void setPingDeviation(float ms) {
        ConnectionStatistics statistics;
        statistics.havePing = true;
        statistics.pingDeviationMs = ms;
        transport().setStatistics(statistics, 0);
    }
};

std::vector<uint8_t> frameOf(size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

TEST_F(HandlerTalk, FramesArePackedByTheLatencyFactor) {
    struct Frame {
        size_t size;
        int codec;
    };
    struct Case {
        const char* what;
        uint32_t factor;
        std::vector<Frame> frames;
        std::vector<std::vector<size_t>> packets;  // frame indices each packet carries, in order
        bool oversizeLogged;
    } cases[] = {
        {"factor 1: every frame alone", 1, {{60, 4}, {60, 4}, {0, 4}}, {{0}, {1}, {2}}, false},
        {"factor 3, 60-byte frames: three per packet", 3, {{60, 4}, {60, 4}, {60, 4}, {60, 4}, {60, 4}, {60, 4}},
         {{0, 1, 2}, {3, 4, 5}}, false},
        {"factor 5, 100-byte frames: four leave, the fifth starts the next", 5,
         {{100, 4}, {100, 4}, {100, 4}, {100, 4}, {100, 4}, {0, 4}}, {{0, 1, 2, 3}, {4}, {5}}, true},
        {"a frame of another size flushes", 3, {{60, 4}, {60, 4}, {50, 4}, {0, 4}}, {{0, 1}, {2}, {3}}, false},
        {"a frame of another codec flushes", 3, {{60, 4}, {60, 4}, {60, 5}, {0, 5}}, {{0, 1}, {2}, {3}}, false},
        {"the end of the talk period leaves at once, after what is buffered", 3, {{60, 4}, {60, 4}, {0, 4}},
         {{0, 1}, {2}}, false},
        {"factor 0 from the server counts as 1", 0, {{60, 4}, {60, 4}}, {{0}, {1}}, false},
        {"a factor beyond what fits: full packets", 1000,
         {{120, 4}, {120, 4}, {120, 4}, {120, 4}, {120, 4}, {0, 4}}, {{0, 1, 2, 3}, {4}, {5}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        auto handler = talking();
        setFactor(*handler, c.factor);
        for (size_t i = 0; i < c.frames.size(); ++i)
            ASSERT_EQ(send(*handler, frameOf(c.frames[i].size, static_cast<uint8_t>(i + 1)), c.frames[i].codec), 0u);

        const auto packets = sent();
        ASSERT_EQ(packets.size(), c.packets.size());
        uint16_t id = packets[0].voicePacketId;
        for (size_t p = 0; p < packets.size(); ++p) {
            std::vector<uint8_t> data;
            for (size_t i : c.packets[p]) {
                const auto frame = frameOf(c.frames[i].size, static_cast<uint8_t>(i + 1));
                data.insert(data.end(), frame.begin(), frame.end());
            }
            EXPECT_EQ(packets[p].data, data) << "packet " << p;
            EXPECT_EQ(packets[p].frames, static_cast<int>(c.packets[p].size())) << "packet " << p;
            EXPECT_EQ(packets[p].codec, c.frames[c.packets[p][0]].codec) << "packet " << p;
            // The voice packet id counts frames.
            EXPECT_EQ(packets[p].voicePacketId, id) << "packet " << p;
            id = static_cast<uint16_t>(id + c.packets[p].size());
        }
        EXPECT_EQ(logs.has(LogLevel_ERROR, "SCHandler", "Tried to send oversized voice packet"), c.oversizeLogged);
        handler.reset();
    }
}

TEST_F(HandlerTalk, RefusedFramesAndRepeatedOverflowsNeitherOverrunNorFloodTheLog) {
    LogCapture logs;
    auto handler = talking();
    setFactor(*handler, 5);
    std::vector<uint8_t> big(600, 9);
    EXPECT_EQ(static_cast<SoundConnection&>(*handler).sendVoicePacket(big.data(), 484, 4), cverr::invalid_parameter);
    EXPECT_EQ(static_cast<SoundConnection&>(*handler).sendVoicePacket(nullptr, 10, 4), cverr::invalid_parameter);
    EXPECT_TRUE(sent().empty());

    auto overflowCount = [&] {
        size_t n = 0;
        for (const auto& e : logs.entries())
            if (e.message.rfind("Tried to send oversized voice packet", 0) == 0) ++n;
        return n;
    };
    // 100-byte frames overflow at every fifth frame; within ten seconds it is said once.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(send(*handler, frameOf(100, 1)), 0u);
    EXPECT_EQ(overflowCount(), 1u);
    g_talkNowMs += 10000;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(send(*handler, frameOf(100, 1)), 0u);
    EXPECT_EQ(overflowCount(), 2u);
    EXPECT_TRUE(logs.contains("more since the last report"));
    for (const auto& v : sent()) EXPECT_LE(v.data.size(), 483u);

    // The own client moves to a channel of another codec while frames wait: they leave as they
    // were, the next ones start anew.
    setFactor(*handler, 3);
    const size_t before = sent().size();
    ASSERT_EQ(send(*handler, frameOf(60, 1), 4), 0u);
    editOwnChannel(*handler, "channel_codec=5 channel_codec_latency_factor=2");
    ASSERT_EQ(send(*handler, frameOf(40, 2), 5), 0u);
    ASSERT_EQ(send(*handler, frameOf(40, 3), 5), 0u);
    const auto packets = sent();
    ASSERT_GE(packets.size(), before + 2);
    EXPECT_EQ(packets.back().codec, 5);
    EXPECT_EQ(packets.back().frames, 2);
}

TEST_F(HandlerTalk, PayloadsAreBuiltForTheTalkTarget) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        void (*target)(ServerConnectionHandler&);
        uint32_t factor;
        bool unencrypted;
        uint8_t packetType;
        uint8_t flags;
        Bytes payload;  // the voice packet id is 1: the first packet of the connection
    } cases[] = {
        {"voice, one frame", [](ServerConnectionHandler&) {}, 1, false, 0, 0x00, {0, 1, 4, 0xA1, 0xA2}},
        {"voice, two frames, unencrypted", [](ServerConnectionHandler&) {}, 2, true, 0, 0x90,
         {0, 1, 4, 2, 0xA1, 0xA2, 0xA1, 0xA2}},
        {"whisper to a channel and two clients",
         [](ServerConnectionHandler& h) {
             const uint64_t channels[] = {0x0102030405060708ull};
             const uint16_t clients[] = {5, 0x1234};
             ASSERT_EQ(h.setWhisperList(channels, 1, clients, 2, true), 0u);
         },
         1, false, 1, 0x00, {0, 1, 4, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0, 5, 0x12, 0x34, 0xA1, 0xA2}},
        {"group whisper",
         [](ServerConnectionHandler& h) { ASSERT_EQ(h.setGroupWhisperTarget(3, 1, 0x2A), 0u); }, 1, false, 1, 0x20,
         {0, 1, 4, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0x2A, 0xA1, 0xA2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handler = talking();
        editOwnChannel(*handler, "channel_codec_latency_factor=" + std::to_string(c.factor) +
                                     " channel_codec_is_unencrypted=" + (c.unencrypted ? "1" : "0"));
        c.target(*handler);
        (void)decide(*handler);
        for (uint32_t i = 0; i < c.factor; ++i) ASSERT_EQ(send(*handler, {0xA1, 0xA2}), 0u);
        const auto packets = sent();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].packetType, c.packetType);
        EXPECT_EQ(packets[0].flags, c.flags);
        EXPECT_EQ(packets[0].payload, c.payload);
        EXPECT_EQ(packets[0].ownClientId, handler->getClientID());
        handler.reset();
    }
}

TEST_F(HandlerTalk, QualityByteRidesOnTheFirstFivePacketsOfABurstOnceThePingIsKnown) {
    auto handler = talking();
    SoundConnection& side = *handler;
    auto qualities = [&](int packets) {
        const size_t from = sent().size();
        for (int i = 0; i < packets; ++i) EXPECT_EQ(send(*handler, {1}), 0u);
        std::vector<int> out;
        const auto all = sent();
        for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].quality);
        return out;
    };
    side.setCaptureTalkState(1);
    // Five or fewer ping answers: no byte, though the burst's first packets are counted.
    EXPECT_EQ(qualities(2), (std::vector<int>{255, 255}));
    setPingDeviation(10.5f);
    EXPECT_EQ(qualities(4), (std::vector<int>{31, 31, 31, 255}));
    side.setCaptureTalkState(2);  // held back by the mute: not the end of the burst
    EXPECT_EQ(qualities(1), (std::vector<int>{255}));
    side.setCaptureTalkState(0);
    side.setCaptureTalkState(1);
    setPingDeviation(100.0f);  // 300 is beyond one byte
    EXPECT_EQ(qualities(6), (std::vector<int>{254, 254, 254, 254, 254, 255}));
    const auto first = sent().front();
    EXPECT_EQ(first.flags & 0x40, 0);
    EXPECT_EQ(first.payload, (std::vector<uint8_t>{first.payload[0], first.payload[1], 4, 1}));
    const auto withByte = sent()[2];
    EXPECT_EQ(withByte.flags & 0x40, 0x40);
    EXPECT_EQ(withByte.payload.back(), 31);
}

TEST_F(HandlerTalk, TalkDecisionFollowsMutesTalkPowerAndStatus) {
    using H = ServerConnectionHandler;
    auto set = [](H& h, size_t index, const char* value) { ASSERT_EQ(h.setClientSelfVariableAsString(index, value), 0u); };
    struct Case {
        const char* what;
        std::function<void(H&)> prepare;
        int32_t testMode;
        bool blockedByMute;
        bool allowed;
    } cases[] = {
        {"free to talk", [](H&) {}, 0, false, true},
        {"away", [&](H& h) { set(h, prop::CLIENT_AWAY, "1"); }, 0, false, false},
        {"input muted", [&](H& h) { set(h, prop::CLIENT_INPUT_MUTED, "1"); }, 0, true, false},
        {"input and output muted", [&](H& h) {
             set(h, prop::CLIENT_INPUT_MUTED, "1");
             set(h, prop::CLIENT_OUTPUT_MUTED, "1");
         }, 0, true, false},
        {"input muted and away", [&](H& h) {
             set(h, prop::CLIENT_INPUT_MUTED, "1");
             set(h, prop::CLIENT_AWAY, "1");
         }, 0, false, false},
        {"no input hardware", [&](H& h) { set(h, prop::CLIENT_INPUT_HARDWARE, "0"); }, 0, false, false},
        {"input deactivated", [&](H& h) { set(h, prop::CLIENT_INPUT_DEACTIVATED, "1"); }, 0, false, false},
        {"output muted", [&](H& h) { set(h, prop::CLIENT_OUTPUT_MUTED, "1"); }, 0, false, false},
        {"talk power equal to the needed", [](H& h) { editOwnChannel(h, "channel_needed_talk_power=75"); }, 0, false,
         true},
        {"talk power below the needed", [](H& h) { editOwnChannel(h, "channel_needed_talk_power=76"); }, 0, false,
         false},
        {"talker in a channel that needs more", [&](H& h) {
             editOwnChannel(h, "channel_needed_talk_power=76");
             set(h, prop::CLIENT_IS_TALKER, "1");
         }, 0, false, true},
        {"own channel not in the tree", [](H& h) { Peer::setOwnChannel(h, 99); }, 0, false, false},
        {"status 3: the channel list still arriving", [](H& h) { Peer::setStatus(h, 3); }, 0, false, false},
        {"status 3 in test mode 1", [](H& h) {
             Peer::setStatus(h, 3);
             h.setLocalTestMode(1);
         }, 1, false, true},
        {"test mode 2, input muted", [&](H& h) {
             h.setLocalTestMode(2);
             set(h, prop::CLIENT_INPUT_MUTED, "1");
         }, 2, true, false},
        {"test mode 3 after the connection ended", [](H& h) {
             h.closeConnection();
             h.setLocalTestMode(3);
             ASSERT_EQ(h.setClientSelfVariableAsString(prop::CLIENT_INPUT_HARDWARE, "1"), 0u);
         }, 3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handler = talking();
        c.prepare(*handler);
        const SoundCaptureState state = decide(*handler);
        EXPECT_EQ(state.testMode, c.testMode);
        EXPECT_EQ(state.blockedByMute, c.blockedByMute);
        EXPECT_EQ(state.allowed, c.allowed);
        EXPECT_FALSE(state.restart);
        handler.reset();
    }
}

TEST_F(HandlerTalk, WhisperTargetsChangeOnlyBetweenPacketsWhileTransmitting) {
    auto handler = talking();
    setFactor(*handler, 3);
    const uint16_t bob[] = {5};
    ASSERT_EQ(handler->setWhisperList(nullptr, 0, bob, 1, true), 0u);
    // Not transmitting: in force at once, reported once.
    EXPECT_TRUE(decide(*handler).restart);
    EXPECT_FALSE(decide(*handler).restart);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(send(*handler, {1}), 0u);

    // Back to normal voice while transmitting, with two frames of a whisper packet buffered.
    ASSERT_EQ(handler->setWhisperList(nullptr, 0, nullptr, 0, false), 0u);
    EXPECT_TRUE(decide(*handler, /*transmitting=*/true).restart);
    ASSERT_EQ(send(*handler, {1}), 0u);                      // completes the whisper packet
    for (int i = 0; i < 3; ++i) ASSERT_EQ(send(*handler, {1}), 0u);  // normal voice
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].whisper, 1);
    EXPECT_EQ(packets[0].lists.clientIds, std::vector<uint16_t>{5});
    EXPECT_EQ(packets[0].frames, 3);
    EXPECT_EQ(packets[1].whisper, 0);

    // Whisper lists that name no one send nothing, yet the voice packet id counts the frames.
    ASSERT_EQ(handler->setWhisperList(nullptr, 0, nullptr, 0, true), 0u);
    (void)decide(*handler);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(send(*handler, {1}), 0u);
    ASSERT_EQ(handler->setWhisperList(nullptr, 0, nullptr, 0, false), 0u);
    (void)decide(*handler);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(send(*handler, {1}), 0u);
    const auto after = sent();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].voicePacketId, static_cast<uint16_t>(after[1].voicePacketId + 6));
}

TEST_F(HandlerTalk, WhisperSettersRefuseBadInputAndTheResetEmptiesTheAllowList) {
    auto handler = talking();
    std::vector<uint64_t> channels(65, 2);
    std::vector<uint16_t> clients(65, 5);
    struct Case {
        const char* what;
        int channelCount;
        int clientCount;
        uint32_t code;
    } cases[] = {
        {"65 channels", 65, 0, cverr::invalid_parameter_size},
        {"65 clients", 0, 65, cverr::invalid_parameter_size},
        {"a negative count", -1, 0, cverr::invalid_parameter_size},
        {"64 of each", 64, 64, cverr::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(handler->setWhisperList(channels.data(), c.channelCount, clients.data(), c.clientCount, true), c.code);
    }
    EXPECT_EQ(handler->setWhisperList(nullptr, 1, nullptr, 0, true), cverr::invalid_parameter);
    // The refused calls left the last good list pending.
    (void)decide(*handler);
    ASSERT_EQ(send(*handler, {1}), 0u);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].lists.channelIds.size(), 64u);
    EXPECT_EQ(sent()[0].lists.clientIds.size(), 64u);

    EXPECT_EQ(handler->allowWhispersFrom(5), 0u);
    EXPECT_EQ(handler->allowWhispersFrom(0), 0u);
    EXPECT_EQ(handler->removeFromAllowedWhispersFrom(6), cverr::invalid_client_id);
    EXPECT_EQ(Peer::allowed(*handler), std::make_pair(true, std::set<uint16_t>{5}));
    EXPECT_EQ(handler->removeFromAllowedWhispersFrom(0), 0u);
    EXPECT_EQ(handler->removeFromAllowedWhispersFrom(0), 0u);
    EXPECT_EQ(Peer::allowed(*handler), std::make_pair(false, std::set<uint16_t>{5}));
    EXPECT_EQ(handler->allowWhispersFrom(0), 0u);

    // Frames waiting in the buffer do not survive the connection, the allow list neither; the
    // talk target does.
    setFactor(*handler, 3);
    ASSERT_EQ(send(*handler, {7}), 0u);
    handler->closeConnection();
    EXPECT_EQ(Peer::allowed(*handler), std::make_pair(false, std::set<uint16_t>{}));
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    transport().drain();
    ASSERT_EQ(send(*handler, {8}), 0u);
    ASSERT_EQ(sent().size(), 2u);  // the transport stays the handler's
    EXPECT_EQ(sent()[1].data, std::vector<uint8_t>{8});
    EXPECT_EQ(sent()[1].whisper, 1);
}

TEST_F(HandlerTalk, LocalTestModesPlayTheOwnVoiceAsTalkerZero) {
    struct Case {
        const char* what;
        int32_t mode;
        bool connect;
        uint32_t factor;
        uint16_t code;
        size_t packetsSent;
        size_t framesPlayed;
    } cases[] = {
        {"mode 0 disconnected", 0, false, 1, cverr::not_connected, 0, 0},
        {"mode 1 disconnected", 1, false, 1, 0, 0, 3},
        {"mode 2 disconnected", 2, false, 1, 0, 0, 3},
        {"mode 3 disconnected", 3, false, 1, 0, 0, 0},
        {"mode 1 connected: played only", 1, true, 1, 0, 0, 3},
        {"mode 2 connected, factor 3: sent once, each frame played once", 2, true, 3, 0, 1, 3},
        {"mode 3 connected", 3, true, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handler = c.connect ? talking() : make();
        RecordingDecodeManager decoder;
        handler->attachPlayback(nullptr, &decoder);
        setFactor(*handler, c.factor);
        handler->setLocalTestMode(c.mode);
        for (uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(send(*handler, {i, i}, 4), c.code);
        EXPECT_EQ(c.connect ? sent().size() : 0u, c.packetsSent);
        const auto played = decoder.played();
        ASSERT_EQ(played.size(), c.framesPlayed);
        for (size_t i = 0; i < played.size(); ++i) {
            EXPECT_EQ(played[i].talkerKey, 0);
            EXPECT_EQ(played[i].codec, 4);
            EXPECT_EQ(played[i].data, (std::vector<uint8_t>{uint8_t(i + 1), uint8_t(i + 1)}));
        }
        handler->attachPlayback(nullptr, nullptr);
        handler.reset();
    }
}

TEST_F(HandlerTalk, OwnTalkFlagReportsTheWhisperTargetAndHotkeysReachThePreprocessor) {
    auto handler = talking();
    SoundConnection& side = *handler;
    side.setCaptureTalkState(1);
    const uint16_t bob[] = {5};
    ASSERT_EQ(handler->setWhisperList(nullptr, 0, bob, 1, true), 0u);
    side.setCaptureTalkState(1);  // still pending: normal talk
    (void)decide(*handler);
    side.setCaptureTalkState(1);
    ASSERT_EQ(handler->setGroupWhisperTarget(0, 0, 0), 0u);
    (void)decide(*handler);
    side.setCaptureTalkState(0);
    {
        std::lock_guard<std::mutex> guard(TalkEvents::instance().lock);
        const uint16_t own = handler->getClientID();
        using T = std::tuple<int, int, uint16_t>;
        EXPECT_EQ(TalkEvents::instance().talk, (std::vector<T>{{1, 0, own}, {1, 0, own}, {1, 1, own}, {0, 1, own}}));
    }

    EXPECT_EQ(handler->onHotkeyStateChanged(), 2308u);
    KeyRecordingPreProcess preprocessor;
    handler->attachCapture(&preprocessor, nullptr);
    EXPECT_EQ(handler->onHotkeyStateChanged(), 0u);
    EXPECT_TRUE(preprocessor.keyRecheckRequested());
    handler->attachCapture(nullptr, nullptr);
}

TEST_F(HandlerTalk, ListenerAndSettingsOf3DReachThePlaybackEngine) {
    using com::corvelant::audio::playback::GenericPlayback;
    GenericPlayback playback{{}, {}, GenericPlayback::Options{monotonicMilliseconds, 10, /*startThread=*/false}};
    RecordingDecodeManager decoder;
    auto handler = talking();
    const Vector3D at{1, 2, 3}, forward{0, 0, 1}, up{0, 1, 0};
    EXPECT_EQ(handler->set3DListenerAttributes(&at, &forward, &up), 2309u);
    EXPECT_EQ(handler->set3DSettings(1.0f, 1.0f), 2309u);

    handler->attachPlayback(&playback, &decoder);
    // Attached, but the engine does not know the connection yet: its own refusal comes back.
    EXPECT_NE(handler->set3DSettings(1.0f, 1.0f), 0u);
    ASSERT_EQ(playback.registerDevice(handler.get()), 0u);
    EXPECT_EQ(handler->set3DListenerAttributes(&at, &forward, &up), 0u);
    EXPECT_EQ(handler->set3DListenerAttributes(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(handler->set3DSettings(2.0f, 0.5f), 0u);
    (void)playback.unregisterDevice(handler.get());
    handler->attachPlayback(nullptr, nullptr);
}
}  // namespace
