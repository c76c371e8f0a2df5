// The connection handler as the sound side sees it: received voice reaches the decode manager
// (or is silenced or dropped), encoded voice reaches the transport, and the queries and notices of
// SoundConnection answer from and change the handler's state.
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <utility>

#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "decoding/decodemanagerclient.h"
#include "fake_playback_base.h"
#include "handler_fixture.h"
#include "packet/incoming_packet.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "corvelant_common_lib/src/time/time_text.h"

// Places clients in a connected handler's tree, as the client-view notifications will.
class ServerConnectionHandlerTestPeer {
public:
    // The helpers return void because the ASSERT macros leave the function with a plain return. A
    // failed one ends the helper but not the calling test, which runs on with the failure
    // recorded.
    static void addClient(ServerConnectionHandler& h, uint16_t id, uint64_t channel,
                          std::initializer_list<std::pair<size_t, const char*>> properties) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        // The handler needs a tree to put the client in, so this is called on a connected one.
        ASSERT_TRUE(h.m_pChanClients);
        Variables variables(clientVariableTable());
        for (const auto& [index, text] : properties) ASSERT_EQ(variables.setVariableAsString(index, text), 0u);
        uint16_t error = 0;
        // The properties are set before this call because the variables are moved into the tree
        // here. Failure comes back through the last argument.
        h.m_pChanClients->addClient(id, channel, std::move(variables), error);
        ASSERT_EQ(error, 0u);
    }
    // The client must already be in the tree, since the result of findClient is used directly;
    // setChannelProperty asks the same of its channel.
    static void setClientProperty(ServerConnectionHandler& h, uint16_t id, size_t index, const char* text) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        ASSERT_EQ(h.m_pChanClients->findClient(id)->variables().setVariableAsString(index, text), 0u);
    }
    static void setChannelProperty(ServerConnectionHandler& h, uint64_t id, size_t index, const char* text) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        ASSERT_EQ(h.m_pChanClients->findChannel(id)->variables().setVariableAsString(index, text), 0u);
    }
    // Sets the handler's own field alone and moves no client in the tree. Voice is heard from
    // talkers in this channel, so the tests set it before they send packets.
    static void setOwnChannel(ServerConnectionHandler& h, uint64_t channel) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        h.m_ownChannelID = channel;
    }
};

namespace {
using Peer = ServerConnectionHandlerTestPeer;

// A received datagram as the transport delivers it: server header, voice header, data, trailer.
std::unique_ptr<IncomingPacket> voicePacket(uint16_t talker, bool whisper, std::vector<uint8_t> data, uint8_t codec = 4,
                                            int trailer = -1) {
    // Sixteen bytes stand before the voice data: 8 zero bytes, 2 for the packet id, 1 for the
    // flags, 2 for the voice packet id, 2 for the talker and 1 for the codec. Three bytes of data
    // and a trailer make 20.
    std::vector<uint8_t> bytes(8, 0);
    bytes.push_back(0);
    bytes.push_back(1);
    // The lowest bit tells a whisper from plain voice, and 0x40 is set exactly when a trailer byte
    // follows the data. A whisper with a trailer thus gets 0x41.
    bytes.push_back(static_cast<uint8_t>((whisper ? 1 : 0) | (trailer >= 0 ? 0x40 : 0)));
    bytes.push_back(0);
    bytes.push_back(7);  // voice packet id
    // The talker goes high byte first, as the two-byte ids before it do: 5 becomes 0, 5.
    bytes.push_back(static_cast<uint8_t>(talker >> 8));
    bytes.push_back(static_cast<uint8_t>(talker));
    bytes.push_back(codec);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // A trailer of 0 is a real byte and is sent; a negative value means none.
    if (trailer >= 0) bytes.push_back(static_cast<uint8_t>(trailer));
    return std::make_unique<IncomingPacket>(std::move(bytes), SourceEndpoint{}, 0);
}

// Collects what the sound callbacks report. The callbacks capture nothing, so they reach it
// through instance(), and tests take the lock before they look at the lists.
struct SoundEvents {
    std::mutex lock;
    std::vector<std::tuple<int, int, uint16_t>> talk;  // status, whisper, client
    std::vector<uint16_t> ignoredWhispers;
    int shutdownsFinished = 0;

    static SoundEvents& instance() {
        static SoundEvents events;
        return events;
    }
    void reset() {
        std::lock_guard<std::mutex> guard(lock);
        talk.clear();
        ignoredWhispers.clear();
        shutdownsFinished = 0;
    }
};

// The time the handler sees during these tests. It is a global because the clock function captures
// nothing, and atomic so that a test can move it while other threads read it.
std::atomic<uint64_t> g_nowMs{0};

class HandlerSound : public HandlerConnect {
protected:
    void SetUp() override {
        // The base sets up first; the sound callbacks are then added to m_ui, and events left by
        // an earlier test are cleared.
        HandlerConnect::SetUp();
        SoundEvents::instance().reset();
        m_ui.onTalkStatusChangeEvent = [](uint64_t, int status, int whisper, uint16_t client) {
            auto& e = SoundEvents::instance();
            std::lock_guard<std::mutex> guard(e.lock);
            e.talk.emplace_back(status, whisper, client);
        };
        m_ui.onIgnoredWhisperEvent = [](uint64_t, uint16_t client) {
            auto& e = SoundEvents::instance();
            std::lock_guard<std::mutex> guard(e.lock);
            e.ignoredWhispers.push_back(client);
        };
        m_ui.onPlaybackShutdownFinishedEvent = [](uint64_t) {
            auto& e = SoundEvents::instance();
            std::lock_guard<std::mutex> guard(e.lock);
            ++e.shutdownsFinished;
        };
        g_nowMs = 100000;
        setMonotonicClockForTesting([] { return g_nowMs.load(); });
    }
    void TearDown() override {
        // The base tears down while the test clock is still in place. The empty function then
        // takes that clock out, so that it does not stay set for tests that follow.
        HandlerConnect::TearDown();
        setMonotonicClockForTesting({});
    }

    // A connected handler whose playback goes to the fake engine, in channel 1 with an audible
    // talker 5 and a talker 6 in channel 2 (the scripted server's own client is 7).
    std::shared_ptr<ServerConnectionHandler> listening(DecodeManager* decoder = nullptr) {
        auto handler = connected();
        // No device manager is given, just the decode manager. Tests that need a talker to be new
        // in every round pass a decoder of their own.
        handler->attachPlayback(nullptr, decoder ? decoder : &m_decoder);
        Peer::setOwnChannel(*handler, 1);
        // Client 5 meets the conditions for being heard: same channel, input hardware present and
        // not away. Its talk power of 5 is what the channel's needed power is measured against
        // later.
        Peer::addClient(*handler, 5, 1, {{prop::CLIENT_INPUT_HARDWARE, "1"}, {prop::CLIENT_TALK_POWER, "5"}});
        Peer::addClient(*handler, 6, 2, {{prop::CLIENT_INPUT_HARDWARE, "1"}});
        return handler;
    }
    // Gives the talker of each playback start, in order. Further packets of a talker already
    // playing would add nothing, so this counts talkers and not packets.
    std::vector<int> offeredTalkers() {
        std::vector<int> keys;
        for (const auto& t : m_playback.started()) keys.push_back(t.talkerKey);
        return keys;
    }

    // Declared before m_decoder, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the engine outlives the decoder.
    sound_fakes::FakePlaybackBase m_playback;
    DecodeManagerClient m_decoder{&m_playback};
};

TEST_F(HandlerSound, ReceivedVoiceReachesTheDecodeManager) {
    auto handler = listening();
    handler->onVoicePacket(voicePacket(5, false, {1, 2, 3}, 4, /*trailer=*/30));
    ASSERT_EQ(offeredTalkers(), std::vector<int>{5});
    EXPECT_EQ(m_playback.started()[0].connection, static_cast<SoundConnection*>(handler.get()));
    EXPECT_EQ(m_playback.started()[0].connectionId, 1u);
    // The trailer byte was kept on the talker: it is the talker's jitter estimate now.
    double jitter = 0;
    EXPECT_EQ(handler->getConnectionVariableAsDouble(5, "connection_ping_deviation", jitter), 0u);
    EXPECT_DOUBLE_EQ(jitter, 10.0);

    // A whisper arrives through its own slot; refused, it is emptied and plays nothing.
    handler->onWhisperPacket(voicePacket(6, true, {4, 5}));
    EXPECT_EQ(offeredTalkers(), std::vector<int>{5});
}

// A new talker is taken on with the volume modifier and priority its client's variables hold as
// its first packet comes, and a whisper of a client with them.
TEST_F(HandlerSound, ANewTalkerComesWithItsClientsVolumeAndPriority) {
    // The expected volume is the modifier held within -30 to 30 dB: -6.5 passes unchanged, 45
    // becomes 30 and -45.5 becomes -30. A null entry leaves the property alone and expects 0 dB
    // without priority.
    struct Case {
        const char* what;
        const char* modifier;  // null: left as the client entered
        const char* priority;
        bool whisper;
        float volumeDb;
        bool priorityOut;
    } cases[] = {
        {"modifier and priority", "-6.5", "1", false, -6.5f, true},
        {"as entered", nullptr, nullptr, false, 0.0f, false},
        {"beyond what playback takes", "45", "0", false, 30.0f, false},
        {"below what playback takes", "-45.5", "0", false, -30.0f, false},
        {"a whisper of such a client", "-6.5", "1", true, -6.5f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_playback.clear();
        // A fresh decoder makes client 5 a new talker in every round. With a shared one, the
        // second round would find it already known and record no start.
        DecodeManagerClient decoder(&m_playback);
        auto handler = listening(&decoder);
        // Whispers are refused unless the sender is allowed first; without this the round would
        // start no playback at all.
        if (c.whisper) ASSERT_EQ(handler->allowWhispersFrom(5), 0u);
        // Both properties are set before the packet is sent, because it is the talker's first
        // packet that picks them up.
        if (c.modifier) Peer::setClientProperty(*handler, 5, prop::CLIENT_VOLUME_MODIFICATOR, c.modifier);
        if (c.priority) Peer::setClientProperty(*handler, 5, prop::CLIENT_IS_PRIORITY_SPEAKER, c.priority);
        if (c.whisper) handler->onWhisperPacket(voicePacket(5, true, {1, 2, 3}));
        else handler->onVoicePacket(voicePacket(5, false, {1, 2, 3}));
        ASSERT_EQ(m_playback.started().size(), 1u);
        EXPECT_FLOAT_EQ(m_playback.started()[0].volumeDb, c.volumeDb);
        EXPECT_EQ(m_playback.started()[0].priority, c.priorityOut);
    }
}

TEST_F(HandlerSound, VoiceThatIsNotHeardPlaysNothing) {
    using H = ServerConnectionHandler;
    // prepare changes the handler after listening() has set it up and before the packet arrives;
    // offered is the number of playback starts expected. Talker 5 has talk power 5, so a channel
    // that needs 5 lets it through and one that needs 6 does not.
    struct Case {
        const char* what;
        uint16_t talker;
        bool whisper;
        void (*prepare)(H&);
        size_t offered;
    } cases[] = {
        {"heard (the table's own check)", 5, false, [](H&) {}, 1},
        {"talk power equal to the channel's", 5, false,
         [](H& h) { Peer::setChannelProperty(h, 1, prop::CHANNEL_NEEDED_TALK_POWER, "5"); }, 1},
        {"own voice", 7, false, [](H&) {}, 0},
        {"talker in another channel", 6, false, [](H&) {}, 0},
        {"talker not in the tree", 9, false, [](H&) {}, 0},
        {"refused whisper", 5, true, [](H&) {}, 0},
        {"talker away", 5, false, [](H& h) { Peer::setClientProperty(h, 5, prop::CLIENT_AWAY, "1"); }, 0},
        {"talker without hardware", 5, false,
         [](H& h) { Peer::setClientProperty(h, 5, prop::CLIENT_INPUT_HARDWARE, "0"); }, 0},
        {"talk power below the channel's", 5, false,
         [](H& h) { Peer::setChannelProperty(h, 1, prop::CHANNEL_NEEDED_TALK_POWER, "6"); }, 0},
        {"own output muted", 5, false,
         [](H& h) { ASSERT_EQ(h.setClientSelfVariableAsString(prop::CLIENT_OUTPUT_MUTED, "1"), 0u); }, 0},
        {"after the connection ended", 5, false, [](H& h) { h.closeConnection(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_playback.clear();
        DecodeManagerClient decoder(&m_playback);  // no talker left over from an earlier case
        auto handler = listening(&decoder);
        c.prepare(*handler);
        // The refused whisper goes in here as well, marked by the whisper bit in its flags byte
        // and not by the method that is called.
        handler->onVoicePacket(voicePacket(c.talker, c.whisper, {1, 2, 3}));
        EXPECT_EQ(offeredTalkers().size(), c.offered);
        // The handler is released while the decoder attached to it still exists.
        handler.reset();
    }
}

TEST_F(HandlerSound, VoiceWithoutPlaybackIsDropped) {
    auto handler = connected();
    Peer::setOwnChannel(*handler, 1);
    Peer::addClient(*handler, 5, 1, {{prop::CLIENT_INPUT_HARDWARE, "1"}});
    // Nothing has been attached yet, so this otherwise audible packet has nowhere to go. The null
    // packet after it must simply be ignored.
    handler->onVoicePacket(voicePacket(5, false, {1, 2, 3}));
    handler->onVoicePacket(nullptr);
    handler->attachPlayback(nullptr, &m_decoder);
    // m_decoder itself lives on; what ends is the handler's use of it, and that is why the next
    // packet starts nothing.
    handler->closePlaybackDevice();  // no device manager: only the connection lets go
    handler->onVoicePacket(voicePacket(5, false, {1, 2, 3}));
    EXPECT_TRUE(offeredTalkers().empty());
}

TEST_F(HandlerSound, RefusedWhispersAreReportedAtMostOncePerSecond) {
    auto handler = listening();
    // Moves the clock, then sends a whisper from client 6, which is not on the allow list, so
    // every call is a refused whisper.
    auto whisperAt = [&](uint64_t ms) {
        g_nowMs = ms;
        handler->onWhisperPacket(voicePacket(6, true, {1}));
    };
    whisperAt(100000);  // first one: remembered, not reported
    // 999 ms after the remembered time is still too early; the next call, at 1000 ms, is the first
    // that counts as a full second.
    whisperAt(100999);
    whisperAt(101000);  // reported, remembered anew
    // Measured from the report at 101000, just 500 ms have passed, so nothing is reported.
    whisperAt(101500);
    whisperAt(100500);  // the clock lies before the last report: reported
    std::lock_guard<std::mutex> guard(SoundEvents::instance().lock);
    // Five refused whispers lead to two reports, those at 101000 and at 100500.
    EXPECT_EQ(SoundEvents::instance().ignoredWhispers, (std::vector<uint16_t>{6, 6}));
}

TEST_F(HandlerSound, VoiceIsSentOnlyWhenConnected) {
    auto idle = make();
    // The calls go through SoundConnection, the interface by which the sound side knows the
    // handler.
    SoundConnection& idleSide = *idle;
    const uint8_t frame[] = {9, 8, 7};
    EXPECT_EQ(idleSide.sendVoicePacket(frame, 3, 4), cverr::not_connected);

    Faults silent;
    silent.silentAfterInit = true;
    // Started, but held short of the established state by the silent server: a running connection
    // attempt is not enough to send voice.
    auto connecting = make(silent);
    ASSERT_EQ(start(*connecting), 0u);
    EXPECT_EQ(static_cast<SoundConnection&>(*connecting).sendVoicePacket(frame, 3, 4), cverr::not_connected);
    // The two refusals stopped the voice before the transport and did not merely return an error.
    EXPECT_TRUE(transport().sentVoice().empty());

    auto handler = connected();
    SoundConnection& side = *handler;
    ASSERT_EQ(side.sendVoicePacket(frame, 3, 4), 0u);
    ASSERT_EQ(side.sendVoicePacket(nullptr, 0, 4), 0u);  // end of the talk period
    // frame holds 3 bytes, so the length of 484 has to be refused before any data is read. The
    // packet also must not reach the transport, which is why two are counted below.
    EXPECT_EQ(side.sendVoicePacket(frame, 484, 4), cverr::invalid_parameter);
    auto sent = transport().sentVoice();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(sent[0].ownClientId, handler->getClientID());
    EXPECT_EQ(sent[0].codec, 4);
    EXPECT_EQ(sent[0].frames, 1);
    EXPECT_TRUE(sent[1].data.empty());
    // The empty packet takes a voice packet id of its own. The cast is needed because the sum is
    // an int, while the id wraps from 65535 to 0.
    EXPECT_EQ(sent[1].voicePacketId, static_cast<uint16_t>(sent[0].voicePacketId + 1));
}

TEST_F(HandlerSound, QueriesAnswerFromTheHandlersState) {
    auto before = make();
    int value = -1;
    std::string text;
    EXPECT_EQ(before->getClientVariableAsInt(5, "client_talk_power", value), cverr::not_connected);
    int status = -1;
    // The cast selects the interface's form, which fills an argument and returns a code; the
    // handler's own getConnectStatus() returns the status itself. Unlike the client read above,
    // this answers without a connection.
    EXPECT_EQ(static_cast<SoundConnection&>(*before).getConnectStatus(status), 0u);
    EXPECT_EQ(status, 0);

    auto handler = listening();
    SoundConnection& side = *handler;

    // A value of -1 stands for a variable left untouched, which goes with every row that expects
    // an error code.
    struct IntCase {
        uint16_t client;
        const char* property;
        uint16_t code;
        int value;
    } ints[] = {
        {5, "client_talk_power", 0, 5},
        {5, "client_input_hardware", 0, 1},
        {5, "client_is_muted", 0, 0},
        {9, "client_is_muted", 0, 0},  // needs no tree entry
        {9, "client_talk_power", 512, -1},
        {5, "no_such_property", cverr::invalid_parameter, -1},
    };
    for (const auto& c : ints) {
        value = -1;
        EXPECT_EQ(side.getClientVariableAsInt(c.client, c.property, value), c.code) << c.client << c.property;
        EXPECT_EQ(value, c.value) << c.client << c.property;
    }
    EXPECT_EQ(side.getClientVariableAsString(5, "client_talk_power", text), 0u);
    EXPECT_EQ(text, "5");
    // Id 0 gets the same 512 as the unknown client 9 in the table above.
    EXPECT_EQ(side.getClientVariableAsString(0, "client_talk_power", text), 512u);

    double jitter = -1;
    // Client 5 is in the tree but has sent nothing, so there is no estimate to give. That has its
    // own code, distinct from the one for the unknown client 9.
    EXPECT_EQ(side.getConnectionVariableAsDouble(5, "connection_ping_deviation", jitter), 1796u);  // no trailer yet
    EXPECT_EQ(side.getConnectionVariableAsDouble(9, "connection_ping_deviation", jitter), 1795u);
    EXPECT_EQ(side.getConnectionVariableAsDouble(5, "no_such_property", jitter), cverr::invalid_parameter);

    EXPECT_EQ(side.getServerConnectionHandlerID(), 1u);
    EXPECT_EQ(side.getClientID(), handler->getClientID());
    EXPECT_EQ(side.getClientID(), 7);
    EXPECT_EQ(side.getConnectStatus(status), 0u);
    EXPECT_EQ(status, 4);
    EXPECT_FALSE(side.isLocalTestOnly());
    EXPECT_EQ(side.getConnectionInfoValue(), 0u);
    // Starts away from zero so that the check below proves getInfos3D wrote to it.
    SoundPosition3D position{1, 2, 3};
    side.getInfos3D(position, 5);
    EXPECT_EQ(position.x + position.y + position.z, 0.0f);
}

TEST_F(HandlerSound, TalkStatusIsReportedOnFirstStartAndLastEnd) {
    auto handler = listening();
    SoundConnection& side = *handler;
    // Plain voice and whispers are counted apart. The first plain start reports, the second just
    // raises the count to 2, and the first whisper start reports again.
    side.onTalkStarted(5, false);
    side.onTalkStarted(5, false);
    side.onTalkStarted(5, true);
    int talking = 0;
    EXPECT_EQ(side.getClientVariableAsInt(5, "client_flag_talking", talking), 0u);
    EXPECT_EQ(talking, 1);
    // Despite its name this call reports an end of talking, and its second argument is the whisper
    // flag. The first plain end lowers the count from 2 to 1 in silence, and the second brings it
    // to 0 and reports.
    side.onTalkStatusChanged(5, false);
    side.onTalkStatusChanged(5, false);
    side.onTalkStatusChanged(5, true);
    side.onTalkStatusChanged(5, true);  // never started: ignored
    side.onTalkStarted(0, false);       // the server's id: ignored
    EXPECT_EQ(side.getClientVariableAsInt(5, "client_flag_talking", talking), 0u);
    EXPECT_EQ(talking, 0);
    std::lock_guard<std::mutex> guard(SoundEvents::instance().lock);
    using T = std::tuple<int, int, uint16_t>;
    // The fields are status, whisper and client, so {1, 1, 5} is client 5 starting to whisper.
    EXPECT_EQ(SoundEvents::instance().talk, (std::vector<T>{{1, 0, 5}, {1, 1, 5}, {0, 0, 5}, {0, 1, 5}}));
}

TEST_F(HandlerSound, OwnTalkStateAndHardwareFlagsReachTheServer) {
    auto handler = connected();
    SoundConnection& side = *handler;
    // The same state is given twice on purpose: the own variable changes once, but the talk status
    // event is raised for both calls.
    side.setCaptureTalkState(1);
    side.setCaptureTalkState(1);
    EXPECT_EQ(handler->getClientSelfVariableAsString(prop::CLIENT_FLAG_TALKING), "1");
    {
        // The lock is held in a small block of its own, because the callbacks take it too and a
        // std::mutex cannot be locked twice by one thread; the calls below could otherwise hang.
        std::lock_guard<std::mutex> guard(UiRecorder::instance().lock);
        EXPECT_EQ(UiRecorder::instance().selfUpdates.size(), 1u);  // reported once, as changed
    }
    {
        std::lock_guard<std::mutex> guard(SoundEvents::instance().lock);
        EXPECT_EQ(SoundEvents::instance().talk.size(), 2u);  // every report
    }

    transport().close();  // the test reads what is sent, no answers needed
    side.setClientSelfVariableAsInt("client_input_hardware", 1);
    // Setting the property only notes the change; the flush sends it as one "clientupdate".
    side.flushClientSelfUpdates();
    EXPECT_EQ(lastSent(), "clientupdate client_input_hardware=1 return_code=__1_");
    // Losing the device sends the cleared flag at once, with no flush by the caller. The return
    // code counts up from 1 to 2 with the second command.
    side.captureDeviceLost();
    EXPECT_EQ(lastSent(), "clientupdate client_input_hardware=0 return_code=__2_");
    // This call returns nothing, so an unknown name cannot be reported to the caller.
    side.setClientSelfVariableAsInt("no_such_property", 1);  // logged, nothing else
    EXPECT_EQ(side.activateCaptureDevice(), cverr::invalid_handler_id);  // no capture side joined
}

TEST_F(HandlerSound, GracefulStopFinishesOnceAndReleasesThePlayback) {
    auto handler = listening();
    SoundConnection& side = *handler;
    side.finishGracefulStop();
    // The second call must not raise the finished event again; the count below stays at 1.
    side.finishGracefulStop();
    {
        std::lock_guard<std::mutex> guard(SoundEvents::instance().lock);
        EXPECT_EQ(SoundEvents::instance().shutdownsFinished, 1);
    }
    // Client 5 would be heard here if the playback were still attached, so an empty list shows
    // that the stop let go of it.
    handler->onVoicePacket(voicePacket(5, false, {1, 2, 3}));
    EXPECT_TRUE(offeredTalkers().empty());
    EXPECT_EQ(side.playbackDeviceLost(), 0u);  // no device: nothing to do
    EXPECT_EQ(side.playbackDeviceRestored(), 0u);
}
}  // namespace
