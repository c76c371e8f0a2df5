// What the view notifications leave behind: the tree built from a split channel list, the own
// channel, subscriptions and hints, the voice streams the decode manager ends, local muting and
// the variable-request guard.
#include <gtest/gtest.h>

#include "chanclients/chanclients.h"
#include "decoding/decodemanagerclient.h"
#include "fake_playback_base.h"
#include "packet/incoming_packet.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "view_fixture.h"

namespace {
// The tests send text commands to a connection handler and read back what it stored, through Peer
// for the tree and client properties and through the public calls for the rest. The handler comes
// from atStatus2(), which lets a test play the channel list itself, or from populated(), which is
// already connected and holds channels and clients. Callbacks and status changes collect in shared
// recorders, and the clocks g_viewNowMs and g_clientNow are globals, so a test sets a clock before
// the command whose result depends on it. The voice tests attach a real decode manager and detach
// it before it is destroyed.
constexpr const char* kInitServer =
    "initserver virtualserver_name=Loopback virtualserver_version=3.0.0\\s[Build:\\s1600000000 acn=Alice aclid=7 pv=6 "
    "client_talk_power=75";

class HandlerViewState : public HandlerView {
protected:
    // A handler at status 2: the scripted server stops after the key agreement and the test sends
    // "initserver" itself.
    std::shared_ptr<ServerConnectionHandler> atStatus2() {
        Faults silent;
        silent.silentAfterInit = true;
        auto handler = make(silent);
        EXPECT_EQ(start(*handler), 0u);
        // Works off what the start queued, so that initserver meets a handler whose key agreement
        // is done.
        transport().drain();
        send(*handler, kInitServer);
        EXPECT_EQ(handler->getConnectStatus(), 2);
        // Drops the statuses and callbacks of the start, so a test's statusList() begins with the
        // change to 3 and its calls() holds nothing but its own commands' callbacks.
        UiRecorder::instance().reset();
        ViewRecorder::instance().reset();
        return handler;
    }
};

TEST_F(HandlerViewState, ChannelListSplitOverTwoCommands) {
    m_names.clear();  // no raw copies of the lists
    auto handler = atStatus2();
    // An empty-since time is this clock less es, which counts seconds: channel 1 with es=30 gets
    // 100000 - 30 * 1000 = 70000, channel 3 with es=0 gets 100000, and channel 2, which has no es,
    // keeps 0.
    g_viewNowMs = 100000;
    // The first command's channels come first among their siblings as they arrive; the second's
    // follow the sibling their order names.
    send(*handler, "channellist cid=1 cpid=0 channel_name=A channel_order=0 es=30|cid=2 cpid=0 channel_name=B "
                   "channel_order=1|cid=4 cpid=1 channel_name=A1 channel_order=0");
    EXPECT_EQ(UiRecorder::instance().statusList(), std::vector<int>{3});
    send(*handler, "channellist cid=3 cpid=0 channel_name=C channel_order=1 es=0");
    // The first list brings status 3; a further list adds its channels without reporting the
    // status again.
    EXPECT_EQ(UiRecorder::instance().statusList(), std::vector<int>{3});
    // Channels are reported in the order they arrive, parent second, and not in their sorted
    // order.
    EXPECT_EQ(calls(), (std::vector<std::string>{"new 1 0", "new 2 0", "new 4 1", "new 3 0"}));
    // Channel 1 goes in first, 2 is put in front of it although its order names 1, and then 3 from
    // the second command follows 1, as its order says: 2, 1, 3.
    EXPECT_EQ(Peer::children(*handler, 0), (std::vector<uint64_t>{2, 1, 3}));
    EXPECT_EQ(Peer::emptySince(*handler, 1), 70000u);
    EXPECT_EQ(Peer::emptySince(*handler, 2), 0u);
    EXPECT_EQ(Peer::emptySince(*handler, 3), 100000u);

    // Clients may enter from status 3 on, before the list is finished. Id 7 matches the aclid of
    // initserver, so this is the own client, and its channel becomes the own one and counts as
    // subscribed without a subscribe notification.
    send(*handler, "notifycliententerview cfid=0 ctid=3 reasonid=0 clid=7 client_nickname=Alice");
    EXPECT_EQ(Peer::ownChannel(*handler), 3u);
    EXPECT_EQ(Peer::channelProperty(*handler, 3, prop::CHANNEL_FLAG_ARE_SUBSCRIBED), "1");
    // The enter command carries no talk power; the 75 is the client_talk_power of initserver.
    EXPECT_EQ(Peer::clientProperty(*handler, 7, prop::CLIENT_TALK_POWER), "75");
    // The end of the list is what moves the handler to status 4 and makes it ask for the server's
    // variables.
    send(*handler, "channellistfinished");
    EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{3, 4}));
    EXPECT_EQ(lastSent(), "servergetvariables");

    // A second list naming a sibling that is not there ends the connection.
    auto other = atStatus2();
    // This list has to come first: the first command's channels are placed without following their
    // order, so a missing sibling is noticed only in a later command.
    send(*other, "channellist cid=1 cpid=0 channel_name=A channel_order=0");
    send(*other, "channellist cid=2 cpid=0 channel_name=B channel_order=9");
    EXPECT_EQ(other->getConnectStatus(), 0);
    EXPECT_EQ(UiRecorder::instance().last()->error, 779u);
}

// At status 2 there is no channel list yet, so a notification that builds on one ends the
// connection with not_connected and reaches no callback.
TEST_F(HandlerViewState, NotificationsBeforeTheChannelListNeedStatusThree) {
    for (const char* text : {"notifychannelpermhints cid=1 flags=3", "notifycliententerview cfid=0 ctid=1 clid=5",
                             "notifychannelcreated cid=3 cpid=0 channel_order=0 invokerid=0 invokername=S"}) {
        SCOPED_TRACE(text);
        // Each text ends its connection, so every round needs a new handler.
        auto handler = atStatus2();
        send(*handler, text);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(handler->getConnectStatus(), 0);
        EXPECT_EQ(UiRecorder::instance().last()->error, cverr::not_connected);
    }
    // These work in any status.
    auto handler = atStatus2();
    send(*handler, "notifychanneldescriptionchanged cid=1");
    send(*handler, "notifychannelpasswordchanged cid=1");
    // These two only pass the channel id on: channel 1 is reported although no list has named it.
    EXPECT_EQ(calls(), (std::vector<std::string>{"desc 1", "pw 1"}));
    EXPECT_EQ(handler->getConnectStatus(), 2);
}

// The handler keeps status 4 but has lost its tree. Unlike a command that comes at too low a
// status, these are dropped and the connection goes on, so one handler can serve the whole list.
TEST_F(HandlerViewState, NotificationsNeedingTheTreeAreIgnoredWithoutOne) {
    auto handler = populated();
    Peer::dropTree(*handler);
    LogCapture logs;
    for (const char* text : {
             "notifychannelcreated cid=3 cpid=0 channel_order=0 invokerid=0 invokername=S",
             "notifychanneldeleted invokerid=0 invokername=S cid=2",
             "notifychanneledited cid=2 reasonid=9",
             "notifychannelmoved cid=2 cpid=1 order=0 invokerid=0 invokername=S",
             "notifychannelsubscribed cid=2",
             "notifychannelunsubscribed cid=2",
             "notifycliententerview cfid=0 ctid=1 clid=8",
             "notifyclientmoved ctid=2 clid=5",
             "notifyclientleftview cfid=1 ctid=0 clid=7",
             "notifyclientupdated clid=5 client_away=1",
             "notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=8 cid=1 clid=5",
             "notifychannelpermhints cid=1 flags=3",
             "notifyclientpermhints clid=5 flags=3",
         }) {
        SCOPED_TRACE(text);
        send(*handler, text);
        EXPECT_EQ(handler->getConnectStatus(), 4);
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logs.contains("without a channel tree, ignored"));
    // A missing tree counts as not connected here, even though the status is still 4.
    EXPECT_EQ(handler->markClientVariablesRequest(5), cverr::not_connected);
}

// The steps share one handler and build on each other: channel 2 ends up below channel 1 and then
// becomes the own channel, which is what allows channel 1 to be unsubscribed at the end. Keep
// their order when adding to them.
TEST_F(HandlerViewState, TreeChangesStay) {
    auto handler = populated();
    // A channel subscription stores the empty-since time.
    g_viewNowMs = 500000;
    // With es=100 the stored time is 500000 - 100 * 1000 = 400000.
    send(*handler, "notifychannelsubscribed cid=2 es=100");
    EXPECT_EQ(Peer::emptySince(*handler, 2), 400000u);
    EXPECT_EQ(Peer::channelProperty(*handler, 2, prop::CHANNEL_FLAG_ARE_SUBSCRIBED), "1");

    send(*handler, "notifychannelpermhints cid=2 flags=3");
    send(*handler, "notifyclientpermhints clid=5 flags=12");
    EXPECT_EQ(Peer::channelProperty(*handler, 2, prop::CHANNEL_PERMISSION_HINTS), "3");
    EXPECT_EQ(Peer::clientProperty(*handler, 5, prop::CLIENT_PERMISSION_HINTS), "12");

    // The cid has to be the channel the client is in, here 1; cgi is stored separately as the
    // channel the group is inherited from.
    send(*handler, "notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=8 cid=1 clid=5 cgi=2");
    EXPECT_EQ(Peer::clientProperty(*handler, 5, prop::CLIENT_CHANNEL_GROUP_ID), "8");
    EXPECT_EQ(Peer::clientProperty(*handler, 5, prop::CLIENT_CHANNEL_GROUP_INHERITED_CHANNEL_ID), "2");

    send(*handler, "notifychannelmoved cid=2 cpid=1 order=0 invokerid=0 invokername=S");
    EXPECT_EQ(Peer::children(*handler, 1), std::vector<uint64_t>{2});
    send(*handler, "notifychanneledited cid=2 reasonid=9 channel_name=Renamed");
    EXPECT_EQ(Peer::channelProperty(*handler, 2, prop::CHANNEL_NAME), "Renamed");

    // The own client's move makes the new channel its own and subscribed.
    send(*handler, "notifychannelunsubscribed cid=2");
    // The flag of channel 2 was cleared just before; otherwise the "1" could still stem from the
    // earlier subscription and would prove nothing about the move.
    send(*handler, "notifyclientmoved ctid=2 reasonid=0 clid=7");
    EXPECT_EQ(Peer::ownChannel(*handler), 2u);
    EXPECT_EQ(Peer::channelProperty(*handler, 2, prop::CHANNEL_FLAG_ARE_SUBSCRIBED), "1");

    // Unsubscribing forgets the channel's clients.
    send(*handler, "notifychannelunsubscribed cid=1");
    // Clients 5 and 6 stayed in channel 1 when the own client left it. Had channel 1 still been
    // the own channel, the unsubscription would have been skipped and both would be kept.
    EXPECT_FALSE(Peer::clientChannel(*handler, 5));
    EXPECT_FALSE(Peer::clientChannel(*handler, 6));
    EXPECT_EQ(Peer::channelProperty(*handler, 1, prop::CHANNEL_FLAG_ARE_SUBSCRIBED), "0");

    // A server edit asks for the server's variables (once the request of the connect is answered).
    send(*handler, "notifyserverupdated virtualserver_name=Old");
    send(*handler, "notifyserveredited invokerid=0 invokername=S virtualserver_name=New");
    // The edit's values are stored at once, without waiting for the answer to the request it
    // causes.
    EXPECT_EQ(handler->getServerVariableAsString(prop::VIRTUALSERVER_NAME), "New");
    EXPECT_EQ(lastSent(), "servergetvariables");
    EXPECT_EQ(handler->getConnectStatus(), 4);
}

// A stream of server edits keeps one "servergetvariables" in flight: the edits while it waits
// earn one more when the answer comes, and an unanswered request holds others back only for
// its wait.
TEST_F(HandlerViewState, ServerEditsShareOneVariablesRequest) {
    auto handler = populated();
    const auto requests = [&] {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise, so the count covers every request
        // since the handler was made.
        for (const auto& c : transport().sent()) n += c.text == "servergetvariables";
        return n;
    };
    ASSERT_EQ(requests(), 1u);  // the connect's own
    for (int i = 0; i < 1000; ++i)
        send(*handler, "notifyserveredited invokerid=0 invokername=S virtualserver_name=N" + std::to_string(i));
    // The connect's request is still unanswered, so a thousand edits send nothing; they only mark
    // that one more request is due.
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(handler->getServerVariableAsString(prop::VIRTUALSERVER_NAME), "N999");
    // The answer frees the slot, and the edits held back meanwhile are covered by a single new
    // request, the second.
    send(*handler, "notifyserverupdated virtualserver_name=N999");
    EXPECT_EQ(requests(), 2u);
    send(*handler, "notifyserverupdated virtualserver_name=N999");
    EXPECT_EQ(requests(), 2u);  // nothing was asked for meanwhile
    send(*handler, "notifyserveredited invokerid=0 invokername=S virtualserver_name=M");
    EXPECT_EQ(requests(), 3u);  // none waiting: at once
    send(*handler, "notifyserveredited invokerid=0 invokername=S virtualserver_name=M");
    EXPECT_EQ(requests(), 3u);
    // The wait runs on timer events and not on real time, so the test passes it without sleeping.
    // The edit held back behind the third request then earns the fourth.
    for (int i = 0; i < 101; ++i) transport().injectTransportEvent("dummy_timerevent");
    transport().drain();
    EXPECT_EQ(requests(), 4u);
    EXPECT_EQ(handler->getConnectStatus(), 4);
}

// A mebibyte of description per channel or client is kept at the property's limit, with one
// warning for the connection; the connection stays.
TEST_F(HandlerViewState, LongTextsFromTheServerAreCutWithOneWarning) {
    auto handler = populated();
    LogCapture logs;
    // 1 << 20 is 1048576 bytes, sent once for a channel and once for a client, so that two cuts
    // have to share the single warning.
    const std::string huge(1 << 20, 'd');
    send(*handler, "notifychannelcreated cid=3 cpid=2 channel_name=Sub channel_order=0 invokerid=0 invokername=S "
                   "channel_description=" + huge);
    send(*handler, "notifyclientupdated clid=5 client_description=" + huge);
    EXPECT_EQ(handler->getConnectStatus(), 4);
    // The text is cut to exactly the limit; it is neither refused nor emptied.
    EXPECT_EQ(Peer::channelProperty(*handler, 3, prop::CHANNEL_DESCRIPTION)->size(), textlimits::longTextBytes);
    EXPECT_EQ(Peer::clientProperty(*handler, 5, prop::CLIENT_DESCRIPTION)->size(), textlimits::longTextBytes);
    size_t warnings = 0;
    // Counts the messages instead of asking whether there is one, as a second warning must fail
    // the test.
    for (const auto& e : logs.entries())
        warnings += e.message.find("longer than its property's limit") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

// An update for id 7 concerns the own client, so its values must also show in the self variables,
// which are kept apart from the view's client properties.
TEST_F(HandlerViewState, OwnUpdateTakesTheServersValuesIntoTheOwnSets) {
    auto handler = populated();
    send(*handler, "notifyclientupdated clid=7 client_talk_power=30 client_is_talker=1 client_talk_request=1");
    EXPECT_EQ(handler->getClientSelfVariableAsString(prop::CLIENT_TALK_POWER), "30");
    EXPECT_EQ(handler->getClientSelfVariableAsString(prop::CLIENT_IS_TALKER), "1");
    EXPECT_EQ(handler->getClientSelfVariableAsString(prop::CLIENT_TALK_REQUEST), "1");
    // Server-given values never count as local changes: the flush has nothing to send.
    const size_t before = transport().sent().size();
    // The flush must answer unchanged and send nothing. If the values were taken for local
    // changes, they would be sent back to the server that had just set them.
    ASSERT_EQ(handler->flushClientSelfUpdates(nullptr), cverr::unchanged);
    EXPECT_EQ(transport().sent().size(), before);
}

TEST_F(HandlerViewState, LeavingClientsLeaveTheWhisperAllowList) {
    auto handler = populated();
    Peer::allowWhisper(*handler, 5);
    Peer::allowWhisper(*handler, 6);
    // Only the client that leaves loses its permission; client 6 stays in view and stays allowed.
    send(*handler, "notifyclientleftview cfid=1 ctid=0 reasonid=5 invokerid=0 invokername=S reasonmsg=x clid=5");
    EXPECT_FALSE(Peer::whisperAllowed(*handler, 5));
    EXPECT_TRUE(Peer::whisperAllowed(*handler, 6));
    EXPECT_FALSE(Peer::clientChannel(*handler, 5));
}

TEST_F(HandlerViewState, MuteClients) {
    auto handler = populated();
    // The list ends at the 0, so 8 is never read. The own id 7 and the second 5 are dropped, which
    // leaves 5 and 6 for the command.
    const uint16_t ids[] = {5, 7, 5, 6, 0, 8};
    ASSERT_EQ(handler->muteClients(ids, "m1"), 0u);
    EXPECT_EQ(lastSent(), "clientmute clid=5|clid=6 return_code=m1");
    // A local mute is reported as a client update without an invoker: id 0 and null for both
    // names.
    EXPECT_EQ(calls(), (std::vector<std::string>{"update 5 0 null null", "update 6 0 null null"}));
    transport().drain();
    const size_t before = transport().sent().size();
    const uint16_t again[] = {5, 0};
    // Client 5 is muted already, so nothing is left to send, and the call still succeeds.
    EXPECT_EQ(handler->muteClients(again, nullptr), 0u);
    EXPECT_EQ(transport().sent().size(), before);
    // The server says a muted client left: muting that id again goes out.
    send(*handler, "notifymutedclientdisconnected clid=5");
    EXPECT_FALSE(Peer::muted(*handler, 5));
    EXPECT_EQ(handler->muteClients(again, nullptr), 0u);
    EXPECT_EQ(lastSent(), "clientmute clid=5");

    // A handler that was never started refuses the call.
    auto idle = make();
    EXPECT_EQ(idle->muteClients(again, nullptr), cverr::not_connected);
}

TEST_F(HandlerViewState, VariableRequestsAtMostOncePerCalendarSecond) {
    Faults fixed;
    fixed.fixedTime = 1700000000;
    // The client's clock stands still until the test moves it, so two calls are sure to fall into
    // the same second.
    g_clientNow = fixed.fixedTime;
    auto handler = make(fixed, /*fixedTime=*/true);
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    transport().drain();
    send(*handler, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=Bob");
    EXPECT_EQ(handler->markClientVariablesRequest(5), 0u);
    EXPECT_EQ(handler->markClientVariablesRequest(5), cverr::currently_not_possible);
    EXPECT_EQ(handler->markClientVariablesRequest(7), 0u);  // each client has its own second
    // One second more is enough, since the guard compares whole seconds.
    g_clientNow += 1;
    EXPECT_EQ(handler->markClientVariablesRequest(5), 0u);
    EXPECT_EQ(handler->markClientVariablesRequest(9), cverr::invalid_client_id);
    ASSERT_EQ(handler->stopConnection(""), 0u);
    transport().drain();
    EXPECT_EQ(handler->markClientVariablesRequest(5), cverr::not_connected);
}

// The voice streams the view ends, on the real decode manager.
std::unique_ptr<IncomingPacket> voiceFrom(uint16_t talker, bool whisper) {
    // Eight zero bytes come ahead of the eleven added below. The talker's id is written high byte
    // first, so talker 5 becomes 0, 5.
    std::vector<uint8_t> bytes(8, 0);
    for (uint8_t b : {uint8_t{0}, uint8_t{1}, static_cast<uint8_t>(whisper ? 1 : 0), uint8_t{0}, uint8_t{7},
                      static_cast<uint8_t>(talker >> 8), static_cast<uint8_t>(talker), uint8_t{4}, uint8_t{1},
                      uint8_t{2}, uint8_t{3}})
        bytes.push_back(b);
    return std::make_unique<IncomingPacket>(std::move(bytes), SourceEndpoint{}, 0);
}

// A closed decoder answers every request with the end of its talk.
bool streamEnded(DecodeManager& decoder, int talkerKey) {
    auto decode = decoder.get_decoder(1, talkerKey);
    // A talker without a decoder counts as not ended, so callers must first make sure that the
    // stream exists.
    if (!decode) return false;
    bool noVoice = false, bufferEmpty = false, waiting = false, talkEnded = false;
    int periods = 0, channels = 1;
    (void)decode->decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels);
    return noVoice && bufferEmpty && talkEnded;
}

TEST_F(HandlerViewState, ViewChangesEndVoiceStreams) {
    using H = ServerConnectionHandler;
    struct Case {
        const char* what;
        // A plain function pointer: the rows' lambdas cannot capture anything and get all they
        // need through the handler.
        void (*act)(H&);
        bool fiveEnded;
        bool sixEnded;
    } cases[] = {
        {"needed talk power raised above one talker",
         [](H& h) { send(h, "notifychanneledited cid=1 reasonid=9 channel_needed_talk_power=50"); }, true, false},
        {"needed talk power lowered",
         [](H& h) { send(h, "notifychanneledited cid=1 reasonid=9 channel_needed_talk_power=-5"); }, false, false},
        {"another channel's talk power",
         [](H& h) { send(h, "notifychanneledited cid=2 reasonid=9 channel_needed_talk_power=99"); }, false, false},
        {"away", [](H& h) { send(h, "notifyclientupdated clid=6 client_away=1"); }, false, true},
        {"input muted", [](H& h) { send(h, "notifyclientupdated clid=5 client_input_muted=1"); }, true, false},
        {"hardware gone", [](H& h) { send(h, "notifyclientupdated clid=5 client_input_hardware=0"); }, true, false},
        {"description changed", [](H& h) { send(h, "notifyclientupdated clid=5 client_description=x"); }, false, false},
        {"moved", [](H& h) { send(h, "notifyclientmoved ctid=2 reasonid=0 clid=6"); }, false, true},
        {"left", [](H& h) { send(h, "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=x clid=5"); }, true, false},
        {"muted", [](H& h) {
             const uint16_t ids[] = {6, 0};
             // A failed ASSERT leaves just this lambda; the checks after the act still run.
             ASSERT_EQ(h.muteClients(ids, nullptr), 0u);
         }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The playback and the decoder are declared before the handler, so they are destroyed
        // after it, in reverse order.
        sound_fakes::FakePlaybackBase playback;
        DecodeManagerClient decoder(&playback);
        auto handler = populated();
        handler->attachPlayback(nullptr, &decoder);
        handler->onVoicePacket(voiceFrom(5, false));
        handler->onVoicePacket(voiceFrom(6, false));
        // Both streams must be there before the act, as streamEnded() also gives false for a
        // missing one, and rows that expect no end would pass without testing anything.
        ASSERT_TRUE(decoder.get_decoder(1, 5));
        ASSERT_TRUE(decoder.get_decoder(1, 6));
        c.act(*handler);
        // Both talkers are checked in each row, so a change that ends the wrong stream, or both,
        // fails too.
        EXPECT_EQ(streamEnded(decoder, 5), c.fiveEnded);
        EXPECT_EQ(streamEnded(decoder, 6), c.sixEnded);
        EXPECT_EQ(handler->getConnectStatus(), 4);
        // Takes the decoder away from the handler before the decoder goes out of scope at the end
        // of the round.
        handler->attachPlayback(nullptr, nullptr);
    }
}

TEST_F(HandlerViewState, EnteringClientTakesItsTalkingFlagFromTheDecodeManager) {
    sound_fakes::FakePlaybackBase playback;
    DecodeManagerClient decoder(&playback);
    auto handler = populated();
    handler->attachPlayback(nullptr, &decoder);
    // The server claims that client 8 is talking, but no voice of it has arrived, so the decode
    // manager knows no talk and the stored flag is 0.
    send(*handler, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Dan client_flag_talking=1");
    EXPECT_EQ(Peer::clientProperty(*handler, 8, prop::CLIENT_FLAG_TALKING), "0");
    handler->attachPlayback(nullptr, nullptr);
}
}  // namespace
