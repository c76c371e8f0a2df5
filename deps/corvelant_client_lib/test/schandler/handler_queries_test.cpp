// The data-model queries behind the function API: status gates, unknown ids, list shapes, the
// client flags answered from the handler's own sets, and the whisper allow list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "view_fixture.h"

namespace {
using H = ServerConnectionHandler;
using HandlerQueries = HandlerView;

// Takes one handler from status 0 to status 3 and asks similar questions at both ends. A refused
// read must return its code and also leave the caller's variable as it was.
TEST_F(HandlerQueries, StatusGates) {
    Faults silent;
    // With the scripted server silent after the init step, the test feeds the server's commands
    // itself and so decides at which status the handler stops.
    silent.silentAfterInit = true;
    auto handler = make(silent);
    std::vector<uint64_t> channels;
    // The start values differ from the answers expected later: number goes from -1 to 32, and
    // whole goes from 7 to 0, so a getter that returned 0 without writing would be noticed.
    int32_t number = -1;
    uint64_t whole = 7;
    float ratio = -1;
    std::string text = "untouched";
    // Status 0: nothing but the own client's set and the whisper list.
    EXPECT_EQ(handler->getChannelList(channels), cverr::not_connected);
    EXPECT_EQ(handler->getServerVariableAsInt(prop::VIRTUALSERVER_MAXCLIENTS, number), cverr::not_connected);
    EXPECT_EQ(handler->getServerConnectionVariableAsFloat(0, ratio), cverr::not_connected);
    EXPECT_EQ(handler->getClientSelfVariableAsString(prop::CLIENT_NICKNAME, text), 0u);
    // Id 0 is refused as an id even without a connection, where the other reads here answer
    // not_connected, so the text form judges the id before the status.
    EXPECT_EQ(handler->getClientVariableAsString(0, prop::CLIENT_NICKNAME, text), cverr::invalid_client_id);
    EXPECT_EQ(number, -1);

    ASSERT_EQ(start(*handler), 0u);
    transport().drain();
    send(*handler, "initserver virtualserver_name=L virtualserver_maxclients=32 acn=Alice aclid=7 pv=6 "
                   "client_talk_power=75");
    // This command takes the handler to status 3, and the tree queries below answer from there on;
    // they do not wait for status 4.
    send(*handler, "channellist cid=1 cpid=0 channel_name=Lobby");
    ASSERT_EQ(handler->getConnectStatus(), 3);
    EXPECT_EQ(handler->getServerVariableAsInt(prop::VIRTUALSERVER_MAXCLIENTS, number), 0u);
    EXPECT_EQ(number, 32);
    EXPECT_EQ(handler->getServerConnectionVariableAsUInt64(0, whole), 0u);
    EXPECT_EQ(whole, 0u);  // defaults until the server reports
    // An index the connection variables do not hold gives invalid_parameter, no longer
    // not_connected, because the status gate has been passed by now.
    EXPECT_EQ(handler->getServerConnectionVariableAsUInt64(66, whole), cverr::invalid_parameter);
    EXPECT_EQ(handler->getServerConnectionVariableAsFloat(500, ratio), cverr::invalid_parameter);
    EXPECT_EQ(handler->getChannelList(channels), 0u);
    EXPECT_EQ(channels, std::vector<uint64_t>{1});
    EXPECT_EQ(handler->getChannelVariableAsString(1, prop::CHANNEL_NAME, text), 0u);
    EXPECT_EQ(text, "Lobby");
}

// With "initserver" handled but no channel list, the server's own properties can be read while
// channels and clients cannot.
TEST_F(HandlerQueries, StatusTwoRefusesTreeProperties) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    transport().drain();
    send(*handler, "initserver virtualserver_name=L acn=Alice aclid=7 pv=6 client_talk_power=75");
    ASSERT_EQ(handler->getConnectStatus(), 2);
    int32_t number = -1;
    // Channel 1 is not known yet either, but the answer is not_connected and not
    // invalid_channel_id: the status is checked before the id.
    EXPECT_EQ(handler->getChannelVariableAsInt(1, prop::CHANNEL_MAXCLIENTS, number), cverr::not_connected);
    EXPECT_EQ(handler->getClientVariableAsInt(7, prop::CLIENT_FLAG_TALKING, number), cverr::not_connected);
    // The "initserver" above carried no virtualserver_maxclients, and the read still succeeds; a
    // property the server did not send is not an error.
    EXPECT_EQ(handler->getServerVariableAsInt(prop::VIRTUALSERVER_MAXCLIENTS, number), 0u);
}

// Works on the fixture's ready tree: channels 1 and 2, with clients 5, 6 and 7 all in channel 1.
// The lists are compared as vectors, so their ascending order is part of what is checked.
TEST_F(HandlerQueries, TreeAnswers) {
    auto handler = populated();
    std::vector<uint64_t> channels;
    std::vector<uint16_t> clients, inLobby, inOther;
    ASSERT_EQ(handler->getChannelList(channels), 0u);
    EXPECT_EQ(channels, (std::vector<uint64_t>{1, 2}));
    ASSERT_EQ(handler->getClientList(clients), 0u);
    EXPECT_EQ(clients, (std::vector<uint16_t>{5, 6, 7}));
    ASSERT_EQ(handler->getChannelClientList(1, inLobby), 0u);
    EXPECT_EQ(inLobby, (std::vector<uint16_t>{5, 6, 7}));
    ASSERT_EQ(handler->getChannelClientList(2, inOther), 0u);
    // An existing channel without clients is a success with an empty list, unlike the unknown
    // channel 9 below, which is an error.
    EXPECT_TRUE(inOther.empty());
    uint64_t id = 99;
    EXPECT_EQ(handler->getChannelOfClient(6, id), 0u);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(handler->getParentChannelOfChannel(2, id), 0u);
    EXPECT_EQ(id, 0u);  // top level

    // Unknown ids.
    std::vector<uint16_t> none;
    int32_t number = -1;
    std::string text = "untouched";
    EXPECT_EQ(handler->getChannelClientList(9, none), cverr::invalid_channel_id);
    EXPECT_EQ(handler->getParentChannelOfChannel(9, id), cverr::invalid_channel_id);
    EXPECT_EQ(handler->getChannelVariableAsInt(9, prop::CHANNEL_MAXCLIENTS, number), cverr::invalid_channel_id);
    EXPECT_EQ(handler->getChannelOfClient(9, id), cverr::invalid_client_id);
    EXPECT_EQ(handler->getClientVariableAsString(9, prop::CLIENT_NICKNAME, text), cverr::invalid_client_id);
    // Both the text read and the id lookup failed for client 9, and the string still holds its
    // start value.
    EXPECT_EQ(text, "untouched");
    // Indexes beyond a table are refused.
    EXPECT_EQ(handler->getClientVariableAsInt(5, 5000, number), cverr::invalid_parameter);
    EXPECT_EQ(handler->getChannelVariableAsString(1, 5000, text), cverr::invalid_parameter);
    EXPECT_EQ(handler->getClientSelfVariableAsInt(5000, number), cverr::invalid_parameter);
    // A typed read of a text that is no number.
    EXPECT_EQ(handler->getClientVariableAsInt(5, prop::CLIENT_NICKNAME, number), cverr::convert_error);
    // The same property reads well as text, so the conversion failed above, not the lookup of the
    // client or the index.
    EXPECT_EQ(handler->getClientVariableAsString(5, prop::CLIENT_NICKNAME, text), 0u);
    EXPECT_EQ(text, "Bob");

    // Once the tree is gone, client 5, found a moment ago, gives not_connected and not
    // invalid_client_id, because there is nothing left to search.
    Peer::dropTree(*handler);
    EXPECT_EQ(handler->getClientList(clients), cverr::not_connected);
    EXPECT_EQ(handler->getChannelOfClient(5, id), cverr::not_connected);
}

TEST_F(HandlerQueries, MutedAndTalkingComeFromTheHandlersSets) {
    auto handler = populated();
    // No count goes with the array, so the closing 0 marks its end.
    const uint16_t muted[] = {9, 0};  // client 9 is not in the tree
    ASSERT_EQ(handler->muteClients(muted, nullptr), 0u);
    // Calls the sound side's notice directly; it puts client 5 among the talkers, which the
    // CLIENT_FLAG_TALKING rows read back.
    handler->onTalkStarted(5, false);
    // One code is expected from all three getters. The value is compared on success alone, while
    // the text is compared in every row, so the refused row must leave "untouched" in place.
    struct Row {
        uint16_t client;
        size_t index;
        uint32_t code;
        int32_t value;
        const char* text;
    } rows[] = {
        {9, prop::CLIENT_IS_MUTED, 0, 1, "1"},
        {5, prop::CLIENT_IS_MUTED, 0, 0, "0"},
        {5, prop::CLIENT_FLAG_TALKING, 0, 1, "1"},
        {6, prop::CLIENT_FLAG_TALKING, 0, 0, "0"},
        {9, prop::CLIENT_AWAY, cverr::invalid_client_id, -1, "untouched"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.client << "/" << r.index);
        int32_t number = -1;
        uint64_t whole = 99;
        std::string text = "untouched";
        EXPECT_EQ(handler->getClientVariableAsInt(r.client, r.index, number), r.code);
        EXPECT_EQ(handler->getClientVariableAsUInt64(r.client, r.index, whole), r.code);
        EXPECT_EQ(handler->getClientVariableAsString(r.client, r.index, text), r.code);
        if (r.code == 0) {
            EXPECT_EQ(number, r.value);
            EXPECT_EQ(whole, static_cast<uint64_t>(r.value));
        }
        EXPECT_EQ(text, r.text);
    }
    // Client id 0: the numeric forms answer the flags, the text form refuses the id.
    int32_t number = -1;
    std::string text = "untouched";
    EXPECT_EQ(handler->getClientVariableAsInt(0, prop::CLIENT_FLAG_TALKING, number), 0u);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(handler->getClientVariableAsString(0, prop::CLIENT_FLAG_TALKING, text), cverr::invalid_client_id);
}

// Client 6 is allowed before client 5, yet the list comes back as 5, 6: it is ordered by id, not
// by the time of entry.
TEST_F(HandlerQueries, WhisperAllowList) {
    auto handler = populated();
    Peer::allowWhisper(*handler, 6);
    Peer::allowWhisper(*handler, 5);
    std::vector<uint16_t> list;
    handler->getWhisperAllowList(list);
    EXPECT_EQ(list, (std::vector<uint16_t>{5, 6}));
    EXPECT_TRUE(handler->isInWhisperAllowList(6));
    EXPECT_FALSE(handler->isInWhisperAllowList(7));
}

// The list changes on the receiving thread (a client leaving takes its entry) while the API reads
// it; the ThreadSanitizer run shows a read that does not take the handler lock.
TEST_F(HandlerQueries, WhisperAllowListReadsWhileTheViewChangesIt) {
    auto handler = populated();
    // Written by this thread and read by the reader, so it has to be atomic; a plain bool would
    // itself be a data race and blur what the sanitizer reports.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            std::vector<uint16_t> list;
            handler->getWhisperAllowList(list);
            (void)handler->isInWhisperAllowList(9);
        }
    });
    // Each round lets client 9 enter, allows its whispers and lets it leave. The entry has to be
    // added anew every time, since leaving removes it.
    for (int i = 0; i < 200; ++i) {
        send(*handler, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 client_nickname=Dan");
        Peer::allowWhisper(*handler, 9);
        send(*handler, "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=x clid=9");
    }
    // Must come before join(), which would otherwise wait for a loop that never ends.
    done = true;
    reader.join();
    // The last round ended with client 9 leaving, so its entry must be gone as well.
    EXPECT_FALSE(handler->isInWhisperAllowList(9));
}
}  // namespace
