// The scripted server's table of clients across sessions: client ids, who hears of whose enter,
// move and leave, and the channel lookup that relaying builds on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "voice_server_script/voice_server_script.h"

namespace {
using Notices = std::vector<std::pair<voice_script::ServerScript::SessionId, std::string>>;

std::string enter(int clid, int channel, const char* nickname) {
    return "notifycliententerview cfid=0 ctid=" + std::to_string(channel) + " reasonid=0 clid=" + std::to_string(clid) +
           " client_nickname=" + nickname + " client_talk_power=75";
}
std::string left(int clid, int channel, int reason, const char* message) {
    return "notifyclientleftview cfid=" + std::to_string(channel) + " ctid=0 reasonid=" + std::to_string(reason) +
           " reasonmsg=" + message + " clid=" + std::to_string(clid);
}
// The answers after the channel list: the view's clients, then the own one, then the end.
std::vector<std::string> tail(const std::vector<std::string>& answers) {
    return std::vector<std::string>(answers.begin() + 2, answers.end());
}

TEST(PeerScriptSessions, ClientsHearOfEachOtherAndTheChannelTableFollowsMoves) {
    voice_script::ServerScript script;

    auto alice = script.answerFrom(1, "clientinit client_nickname=Alice");
    EXPECT_EQ(tail(alice.toSender), (std::vector<std::string>{enter(7, 1, "Alice"), "channellistfinished"}));
    EXPECT_TRUE(alice.toOthers.empty());

    auto bob = script.answerFrom(2, "clientinit client_nickname=Bob");
    EXPECT_EQ(tail(bob.toSender),
              (std::vector<std::string>{enter(7, 1, "Alice"), enter(8, 1, "Bob"), "channellistfinished"}));
    EXPECT_EQ(bob.toOthers, (Notices{{1, enter(8, 1, "Bob")}}));

    // Only a client's own move counts; every view, the mover's too, is told before the echo of
    // the return code.
    const std::string moved = "notifyclientmoved ctid=2 reasonid=0 clid=8";
    auto move = script.answerFrom(2, "clientmove cid=2 clid=8 return_code=m");
    EXPECT_EQ(move.toSender, (std::vector<std::string>{moved, "error id=0 msg=ok return_code=m"}));
    EXPECT_EQ(move.toOthers, (Notices{{1, moved}}));
    // The own client's properties reach the others.
    EXPECT_EQ(script.answerFrom(2, "clientupdate client_input_hardware=1 return_code=u").toOthers,
              (Notices{{1, "notifyclientupdated clid=8 client_input_hardware=1"}}));
    (void)script.answerFrom(2, "clientmove cid=3 clid=7");
    (void)script.answerFrom(1, "clientmove cid=0 clid=7");
    EXPECT_EQ(script.channelOf(1), 1u);
    EXPECT_EQ(script.channelOf(2), 2u);
    EXPECT_EQ(script.sessionsInChannel(2, 0), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(script.sessionsInChannel(2, 2).empty());

    auto bye = script.answerFrom(1, "clientdisconnect reasonid=8 reasonmsg=bye");
    EXPECT_EQ(bye.toSender, (std::vector<std::string>{left(7, 1, 8, "bye")}));
    EXPECT_EQ(bye.toOthers, (Notices{{2, left(7, 1, 8, "bye")}}));
    EXPECT_TRUE(script.sessionLost(1).empty()) << "a client that left is not announced again";
    EXPECT_FALSE(script.channelOf(1));

    // The lowest free id goes to the next newcomer, who sees the others where they are, with the
    // properties they updated.
    auto carol = script.answerFrom(3, "clientinit client_nickname=Carol");
    EXPECT_EQ(script.clientIdOf(3), 7u);
    EXPECT_EQ(tail(carol.toSender), (std::vector<std::string>{enter(8, 2, "Bob") + " client_input_hardware=1",
                                                              enter(7, 1, "Carol"), "channellistfinished"}));
    EXPECT_EQ(carol.toOthers, (Notices{{2, enter(7, 1, "Carol")}}));

    EXPECT_EQ(script.sessionLost(2), (Notices{{3, left(8, 2, 3, "connection\\slost")}}));
    EXPECT_TRUE(script.sessionsInChannel(2, 0).empty());
}

// A client's mutes stay with the server until the muted client leaves: then every client that
// still mutes it is told, after its leave, so that the id can come back as someone else unmuted.
TEST(PeerScriptSessions, AMutedClientsLeaveIsToldToTheClientsThatStillMuteIt) {
    voice_script::ServerScript script;
    (void)script.answerFrom(1, "clientinit client_nickname=Alice");  // 7
    (void)script.answerFrom(2, "clientinit client_nickname=Bob");    // 8
    (void)script.answerFrom(3, "clientinit client_nickname=Carol");  // 9
    EXPECT_EQ(script.answerFrom(1, "clientmute clid=8|clid=9 return_code=a").toSender,
              (std::vector<std::string>{"error id=0 msg=ok return_code=a"}));
    (void)script.answerFrom(3, "clientmute clid=8");
    (void)script.answerFrom(3, "clientunmute clid=8");
    (void)script.answerFrom(2, "clientmute clid=7");

    EXPECT_EQ(script.answerFrom(2, "clientdisconnect reasonid=8 reasonmsg=bye").toOthers,
              (Notices{{1, left(8, 1, 8, "bye")}, {1, "notifymutedclientdisconnected clid=8"}, {3, left(8, 1, 8, "bye")}}));
    EXPECT_EQ(script.sessionLost(3),
              (Notices{{1, left(9, 1, 3, "connection\\slost")}, {1, "notifymutedclientdisconnected clid=9"}}));

    // Id 8 comes back as a newcomer whom nobody muted.
    (void)script.answerFrom(4, "clientinit client_nickname=Dave");
    ASSERT_EQ(script.clientIdOf(4), 8u);
    EXPECT_EQ(script.sessionLost(4), (Notices{{1, left(8, 1, 3, "connection\\slost")}}));
}
}  // namespace
