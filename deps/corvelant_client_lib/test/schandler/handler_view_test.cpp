// The server's view notifications as the user interface sees them: each row sends commands to a
// connected handler holding channels 1 and 2 with clients 5, 6 and the own client 7 in channel 1,
// and compares the callbacks in order and how the connection stands afterwards.
#include <gtest/gtest.h>

#include <cstddef>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "view_fixture.h"

// Slots are called by number: a member's place in its table is its slot number.
static_assert(sizeof(ClientUIFunctions) == 51 * sizeof(cv3_ui_slot));
// A size check notices a slot added or removed, but not two that changed places; the offsets below
// pin single members for that.
static_assert(sizeof(ClientUIFunctionsRare) == 66 * sizeof(cv3_ui_slot));
// Offset 9 means that nine slots come before this one. A member inserted anywhere ahead of it
// shifts it and stops the build, instead of letting a call by number reach the wrong callback.
static_assert(offsetof(ClientUIFunctions, onClientMoveEvent) == 9 * sizeof(cv3_ui_slot));
static_assert(offsetof(ClientUIFunctions, onChannelPasswordChangedEvent) == 31 * sizeof(cv3_ui_slot));
static_assert(offsetof(ClientUIFunctionsRare, onClientChannelGroupChangedEvent) == 21 * sizeof(cv3_ui_slot));
static_assert(offsetof(ClientUIFunctionsRare, onRawServerCommandEvent) == 53 * sizeof(cv3_ui_slot));
static_assert(offsetof(ClientUIFunctionsRare, onServerTempPasswordListEvent) == 55 * sizeof(cv3_ui_slot));
// Slot 65 of a table of 66 is the last one, so new members can only be appended after it, and the
// size above then has to change as well.
static_assert(offsetof(ClientUIFunctionsRare, onChannelPermissionHintsEvent) == 65 * sizeof(cv3_ui_slot));

namespace {
using Case = ViewCase;
// Marks a row whose connection must survive. It cannot be 0, because 0 is a real end code: the own
// client's normal leave ends the connection without an error.
constexpr unsigned kStays = ViewCase::kStaysConnected;

// Runs tables of rows. A row gives its name, the commands, the exact callbacks, then how the
// connection ends and a text the log must contain; rows that leave out the last two expect the
// connection to stay and check no log.
class HandlerViewTables : public HandlerView {
protected:
    // Returns void because ASSERT_TRUE needs that. When that check fails, it leaves the whole
    // method, and the table's remaining rows are not run.
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Rows move clients, delete channels and end connections, so each starts from its own
            // handler and none depends on the rows before it.
            auto handler = populated();
            // Starts after the handler is set up, so a match comes from the row's commands and not
            // from the connect.
            LogCapture logs;
            // All commands are sent, even when an earlier one has ended the connection; rows with
            // several commands therefore put the one expected to fail last.
            for (const auto& text : c.commands) send(*handler, text);
            // Compares the whole list: a callback too many, one missing or a changed order all
            // fail the row.
            EXPECT_EQ(calls(), c.calls);
            if (c.endCode == kStays) {
                EXPECT_EQ(handler->getConnectStatus(), 4);
            } else {
                // Status 0 alone does not say why the connection ended, so the code of the last
                // status report is compared too.
                EXPECT_EQ(handler->getConnectStatus(), 0);
                auto last = UiRecorder::instance().last();
                // Has to be an ASSERT, as the next line reads through the value.
                ASSERT_TRUE(last);
                EXPECT_EQ(last->error, c.endCode);
            }
            // Without an expected text the pointer is null and must not be passed on.
            if (c.logLine) {
                EXPECT_TRUE(logs.contains(c.logLine)) << c.logLine;
            }
        }
    }
};

// Three kinds of trouble are told apart. A channel unknown to the tree ends the connection with
// 768 when it is created under or moved, but is merely skipped in edits, subscriptions and hints.
// A missing parameter gives 1539, a malformed one 1540. Whatever was reported before the failing
// item stays reported: "cid=2|es=3" yields "sub 2", then 1539, and no closing "subend".
TEST_F(HandlerViewTables, ChannelNotifications) {
    // Puts channel 3 below channel 2, so the delete rows can tell the orders apart. With 3 before
    // 2 both deletions are reported; with 2 before 3 only "deleted 2" comes through and the
    // connection ends with 772.
    const std::string sub = "notifychannelcreated cid=3 cpid=2 channel_name=Sub channel_order=0 invokerid=0 invokername=S";
    // In the row on forgotten clients, 5 and 6 first move to channel 2. Unsubscribing it passes a
    // leave with reason 2 to the raw callback, listing both, ahead of "unsub 2". The later move of
    // 5 then ends with 512, which shows that the tree no longer knows the client. An
    // unsubscription of the own channel 1 is skipped instead, so its clients can still move.
    // Reason 10 reports an edit with its invoker and needs the invoker's name, while reason 9 or 4
    // gives a plain update.
    run({
        {"create", {"notifychannelcreated cid=3 cpid=2 channel_name=Sub channel_order=0 invokerid=5 invokername=Bob invokeruid=u5"},
         {"created 3 2 5 'Bob' 'u5'"}},
        {"create under an unknown parent", {"notifychannelcreated cid=3 cpid=9 channel_name=Sub channel_order=0 invokerid=0 invokername=S"},
         {}, 768},
        {"create without the invoker's name", {"notifychannelcreated cid=3 cpid=2 channel_name=Sub channel_order=0 invokerid=0"}, {}, 1539},
        {"create with a malformed id", {"notifychannelcreated cid=x cpid=2 invokerid=0 invokername=S"}, {}, 1540},
        {"delete children first", {sub, "notifychanneldeleted invokerid=0 invokername=S cid=3|cid=2"},
         {"created 3 2 0 'S' ''", "deleted 3 0 'S' ''", "deleted 2 0 'S' ''"}},
        {"delete a parent first", {sub, "notifychanneldeleted invokerid=0 invokername=S cid=2|cid=3"},
         {"created 3 2 0 'S' ''", "deleted 2 0 'S' ''"}, 772},
        {"edit by an invoker",
         {"notifychanneledited cid=2 reasonid=10 channel_name=Renamed invokerid=5 invokername=Bob invokeruid=u5"},
         {"chedited 2 5 'Bob' 'u5'"}},
        {"edit by the server", {"notifychanneledited cid=2 reasonid=9 channel_topic=t"}, {"chupdated 2"}},
        {"edit with another reason", {"notifychanneledited cid=2 reasonid=4 channel_topic=t"}, {"chupdated 2"}, kStays,
         "Channel edit with reason 4, reported as a channel update"},
        {"edit of an unknown channel", {"notifychanneledited cid=9 reasonid=9 channel_topic=t"}, {}},
        {"edit by an invoker without a name", {"notifychanneledited cid=2 reasonid=10 channel_topic=t invokerid=5"}, {},
         1539},
        {"move", {"notifychannelmoved cid=2 cpid=1 order=0 invokerid=0 invokername=S"}, {"chmoved 2 1 0 'S' ''"}},
        {"move of an unknown channel", {"notifychannelmoved cid=9 cpid=1 order=0 invokerid=0 invokername=S"}, {}, 768,
         "Error moving channel: "},
        {"move without an order", {"notifychannelmoved cid=2 cpid=1 invokerid=0 invokername=S"}, {}, 1539},
        {"description and password", {"notifychanneldescriptionchanged cid=1", "notifychannelpasswordchanged cid=1"},
         {"desc 1", "pw 1"}},
        {"subscribe, skipping an unknown channel", {"notifychannelsubscribed cid=2 es=10|cid=9|cid=1"},
         {"sub 2", "sub 1", "subend"}, kStays, "Subscription of unknown channel 9 skipped"},
        {"subscribe cut short", {"notifychannelsubscribed cid=2|es=3"}, {"sub 2"}, 1539},
        {"unsubscribe forgets the channel's clients",
         {"notifyclientmoved ctid=2 reasonid=0 clid=5|clid=6", "notifychannelunsubscribed cid=2|cid=9",
          "notifyclientmoved ctid=1 reasonid=0 clid=5"},
         {"move 5 1 2 1 ''", "move 6 1 2 1 ''", "raw 'notifyclientleftview cfid=2 ctid=0 reasonid=2 clid=5|clid=6'",
          "unsub 2", "unsubend"},
         512, "Unsubscription of unknown channel 9 skipped"},
        {"unsubscribe an empty channel", {"notifychannelunsubscribed cid=2"}, {"unsub 2", "unsubend"}},
        {"unsubscribing the own channel keeps it and its clients",
         {"notifychannelunsubscribed cid=1", "notifyclientmoved ctid=2 reasonid=0 clid=5",
          "notifyclientmoved ctid=2 reasonid=0 clid=7"},
         {"unsubend", "move 5 1 2 1 ''", "move 7 1 2 1 ''"}, kStays, "Unsubscription of the own channel 1 skipped"},
        {"private channel", {"notifychannelprivatecreated cid=2 spw=pw invokerid=0 invokername=S"},
         {"private 2 'pw' 0 'S' ''"}},
        {"server edited", {"notifyserveredited invokerid=5 invokername=Bob invokeruid=u5 virtualserver_name=New"},
         {"serveredited 5 'Bob' 'u5'"}},
        {"server edited without an invoker", {"notifyserveredited virtualserver_name=New"}, {}, 1539},
        {"server updated", {"notifyserverupdated virtualserver_name=New"}, {"serverupdated"}},
        {"server connection info", {"notifyserverconnectioninfo"}, {"serverconninfo"}},
        {"channel list after the connection is up", {"channellist cid=3 cpid=0 channel_name=Late channel_order=2"},
         {"raw 'channellist cid=3 cpid=0 channel_name=Late channel_order=2'"}, kStays,
         "Received a channel list outside the connect sequence, ignored"},
    });
}

// The reason selects the callback, and the number after the two channels tells how the client's
// visibility changed: 0 when it enters, as in "move 8 0 2 0", 1 when it stays in view, as in "move
// 5 1 2 1", and 2 when it leaves, as in "move 5 1 0 2". The channel a client comes from is read
// from the tree, so a leave that names channel 2 for client 5 is still reported from channel 1.
TEST_F(HandlerViewTables, ClientMovesByReason) {
    // With reason 1 the invoker decides: client 6 moved by 5 gives "moved", but moved by 6 itself
    // a plain "move". Reason 11 stops the connection only if the own client 7 is in the list; for
    // client 5 alone it is an ordinary leave. After the own leave the rest of the list is not
    // handled, so "clid=7|clid=5" reports 7 only. Lists are worked item by item: client 8 has
    // entered before the item without a clid ends the connection with 1539.
    run({
        {"0: enters", {"notifycliententerview cfid=0 ctid=2 reasonid=0 clid=8 client_nickname=Dan"}, {"move 8 0 2 0 ''"}},
        {"0: enters with id 0", {"notifycliententerview cfid=0 ctid=2 reasonid=0 clid=0 client_nickname=Zero"}, {},
         cverr::invalid_client_id, "Client entering with id 0"},
        {"0: switches channel", {"notifyclientmoved ctid=2 clid=5"}, {"move 5 1 2 1 ''"}},
        {"1: moved by another",
         {"notifyclientmoved ctid=2 reasonid=1 invokerid=5 invokername=Bob invokeruid=u5 clid=6"},
         {"moved 6 1 2 1 5 'Bob' 'u5' ''"}},
        {"1: moved by itself", {"notifyclientmoved ctid=2 reasonid=1 invokerid=6 invokername=Carol invokeruid=u6 clid=6"},
         {"move 6 1 2 1 ''"}},
        {"2: visible through a subscription",
         {"notifycliententerview cfid=2 ctid=2 reasonid=2 clid=8 client_nickname=Dan|clid=9 client_nickname=Eve"},
         {"movesub 8 2 2 0", "movesub 9 2 2 0"}},
        {"3: connection lost", {"notifyclientleftview cfid=1 ctid=0 reasonid=3 reasonmsg=gone clid=5"},
         {"timeout 5 1 0 2 'gone'"}},
        {"4: kicked from the channel",
         {"notifyclientmoved ctid=2 reasonid=4 invokerid=6 invokername=Carol invokeruid=u6 reasonmsg=out clid=5"},
         {"kickchannel 5 1 2 1 6 'Carol' 'u6' 'out'"}},
        {"5: kicked from the server",
         {"notifyclientleftview cfid=1 ctid=0 reasonid=5 invokerid=6 invokername=Carol invokeruid=u6 reasonmsg=bye "
          "clid=5"},
         {"kickserver 5 1 0 2 6 'Carol' 'u6' 'bye'"}},
        {"6: banned",
         {"notifyclientleftview cfid=1 ctid=0 reasonid=6 invokerid=0 invokername=S reasonmsg=ban bantime=60 clid=5"},
         {"ban 5 1 0 2 0 'S' '' 60 'ban'"}},
        {"8: leaves with a message", {"notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=later clid=5"},
         {"move 5 1 0 2 'later'"}},
        {"11: the server stops", {"notifyclientleftview cfid=1 ctid=0 reasonid=11 reasonmsg=stop clid=6|clid=7"},
         {"move 6 1 0 2 'stop'", "move 7 1 0 2 'stop'", "stop 'stop'"}, cverr::server_shutting_down},
        {"3: the own connection is lost", {"notifyclientleftview cfid=1 ctid=0 reasonid=3 reasonmsg=x clid=7"},
         {"timeout 7 1 0 2 'x'"}, cverr::connection_lost},
        {"the own client moves", {"notifyclientmoved ctid=2 reasonid=0 clid=7"}, {"move 7 1 2 1 ''"}},
        {"invalid reasons", {"notifyclientmoved ctid=2 reasonid=9 clid=5"}, {}, 1538, "Invalid client move"},
        // Mends of input the client view has no sound answer for.
        {"the own leave ends the command", {"notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=x clid=7|clid=5"},
         {"move 7 1 0 2 'x'"}, 0, "Clients listed after the own client's leave are not handled"},
        {"a leave names another channel than the tree",
         {"notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=x clid=5"}, {"move 5 1 0 2 'x'"}, kStays,
         "Client 5 leaving from channel 2 is in channel 1, which is taken"},
        {"a leave of the server names a channel", {"notifyclientleftview cfid=1 ctid=2 reasonid=8 reasonmsg=x clid=5"},
         {"move 5 1 0 2 'x'"}, kStays, "Client leaving the server with a target channel 2, taken as 0"},
        {"the server stops for another client", {"notifyclientleftview cfid=1 ctid=0 reasonid=11 reasonmsg=x clid=5"},
         {"move 5 1 0 2 'x'"}},
        {"a subscription reason while in view", {"notifyclientmoved ctid=2 reasonid=2 clid=5"}, {}, 1538,
         "Invalid client move"},
        // Refused moves end the connection before the client is touched.
        {"an unknown client moves", {"notifyclientmoved ctid=2 reasonid=0 clid=9"}, {}, 512,
         "Unknown Client moving clientID: 9, from channelID: 4294967295, to channelID: 2"},
        {"an unknown client leaves", {"notifyclientleftview cfid=1 ctid=0 reasonid=0 clid=9"}, {}, 512},
        {"a known client enters", {"notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=Bo"}, {}, 512,
         "Already known Client entering"},
        {"entering an unknown channel", {"notifycliententerview cfid=0 ctid=9 reasonid=0 clid=8"}, {}, 768,
         "Unknown \"to\"-channel in Client move"},
        {"entering from an unknown channel", {"notifycliententerview cfid=9 ctid=1 reasonid=0 clid=8"}, {}, 768,
         "Unknown \"from\"-channel in client move"},
        {"two clients of one nickname",
         {"notifycliententerview cfid=0 ctid=2 reasonid=0 clid=8 client_nickname=Bob",
          "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=Bob"},
         {"move 8 0 2 0 ''", "move 9 0 2 0 ''"}, kStays, "Client 8 enters with the nickname of another client"},
        {"a move into the same channel", {"notifyclientmoved ctid=1 reasonid=0 clid=5"}, {}, 770,
         "Invalid Client moving: "},
        {"a kick without its message",
         {"notifyclientleftview cfid=1 ctid=0 reasonid=4 invokerid=6 invokername=Carol invokeruid=u6 clid=5"}, {},
         1539},
        {"a list cut short", {"notifycliententerview cfid=0 ctid=2 reasonid=0 clid=8 client_nickname=Dan|client_away=1"},
         {"move 8 0 2 0 ''"}, 1539},
        {"a malformed reason", {"notifyclientmoved ctid=2 reasonid=x clid=5"}, {}, 1540},
    });
}

// An invalid reason costs the connection and not just the command. The leave itself is well formed
// and names a client in view, so the reason is the one thing left to refuse.
TEST_F(HandlerViewTables, InvalidReasonsEndTheConnection) {
    // Reasons 9 and 10 are accepted for a channel edit but not for a leaving client; 12 lies just
    // above the server stop, 11, and 65535 is the largest 16-bit value.
    for (const char* reason : {"7", "9", "10", "12", "65535"}) {
        SCOPED_TRACE(reason);
        auto handler = populated();
        send(*handler, std::string("notifyclientleftview cfid=1 ctid=0 reasonmsg=x reasonid=") + reason + " clid=5");
        // The reason is checked before anything is reported, so the user interface sees no leave
        // for client 5.
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(handler->getConnectStatus(), 0);
        EXPECT_EQ(UiRecorder::instance().last()->error, cverr::invalid_parameter);
    }
}

// Optional texts differ in how their absence is shown. An update without an invoker reports id 0
// and empty strings, while chat notifications without a unique id pass null, and the interface can
// tell that from an empty one.
TEST_F(HandlerViewTables, OtherClientNotifications) {
    // Whether a value carries over to later items depends on the command. In the client ids list
    // u5 is given once and holds for client 8 as well, but in the chat closed list it belongs to
    // client 5 only and client 6 gets null. For a changed channel group the client is looked up
    // first in effect: unknown client 9 gives 512, while client 5, known but in channel 1 and not
    // in 2, gives 768.
    run({
        {"update by the server", {"notifyclientupdated clid=5 client_away=1"}, {"update 5 0 '' ''"}},
        {"update by an invoker", {"notifyclientupdated clid=5 client_is_talker=1 invokerid=6 invokername=C invokeruid=u6"},
         {"update 5 6 'C' 'u6'"}},
        {"update of an unknown client", {"notifyclientupdated clid=9 client_away=1"}, {}, 512,
         "Error during processClientUpdate"},
        {"update without a client", {"notifyclientupdated client_away=1"}, {}, 1539},
        {"client ids", {"notifyclientids cluid=u5 clid=5 name=Bob|clid=8 name=Bob2"},
         {"ids 'u5' 5 'Bob'", "ids 'u5' 8 'Bob2'", "idsend"}},
        {"client ids without a name", {"notifyclientids cluid=u5 clid=5"}, {}, 1539},
        {"composing", {"notifyclientchatcomposing clid=5", "notifyclientchatcomposing clid=5 cluid=u5"},
         {"composing 5 null", "composing 5 'u5'"}},
        {"chat closed", {"notifyclientchatclosed clid=5 cluid=u5|clid=6"}, {"chatclosed 5 'u5'", "chatclosed 6 null"}},
        {"poke", {"notifyclientpoke invokerid=5 invokername=Bob invokeruid=u5 msg=hey"}, {"poke 5 'Bob' 'u5' 'hey'"}},
        {"poke without a message", {"notifyclientpoke invokerid=5 invokername=Bob invokeruid=u5"}, {}, 1539},
        {"channel group changed", {"notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=8 cid=1 clid=5 cgi=2"},
         {"cgchanged 8 1 5 0 'S' ''"}},
        {"channel group of a client elsewhere", {"notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=8 cid=2 clid=5"},
         {}, 768},
        {"channel group of an unknown client", {"notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=8 cid=1 clid=9"},
         {}, 512},
    });
}

// An empty list is not treated alike everywhere: channel groups, channel group clients and channel
// permissions answer with just their end callback, whereas server groups and hints end the
// connection with 1539. Items are reported as they are read, so a bad second item leaves the first
// one reported and the end callback out.
TEST_F(HandlerViewTables, GroupAndPermissionLists) {
    // Both variables grow together: the command text that lists the ends of 26 groups, and the
    // callbacks expected for it. The permission rows append their own items to this text.
    std::string groupEnds = "notifypermissionlist group_id_end=1";
    std::vector<std::string> groupEndCalls{"groupend 1"};
    // Starts at 2 because group 1 is already in the initial values, where it carries the command's
    // name instead of a separating bar.
    for (int i = 2; i <= 26; ++i) {
        groupEnds += "|group_id_end=" + std::to_string(i);
        groupEndCalls.push_back("groupend " + std::to_string(i));
    }
    // Gives the 26 group ends followed by a row's own callbacks, since the group ends are reported
    // before the first permission.
    auto with = [&](std::vector<std::string> more) {
        // Works on a copy, as groupEndCalls is needed unchanged by the other permission rows.
        std::vector<std::string> out = groupEndCalls;
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    // Permissions are numbered from 1 in the order they are listed, and each is followed by a
    // derived one whose id is 32768 higher and whose name replaces the part up to the first
    // underscore: "b_a" is 1, and "i_needed_modify_power_a" is 32769. The name "ab" is too short
    // for this, so it is reported itself and then 1541 ends the connection. Booleans may be 0, 1,
    // "true" or "FALSE", but "yes" gives 1540. A permission given by its permsid is reported with
    // id 0.
    run({
        {"server groups", {"notifyservergrouplist sgid=6 name=Guest type=1 iconid=0 savedb=1|sgid=7 name=Admin type=1 "
                           "iconid=3 savedb=1 sortid=5 namemode=1 n_modifyp=75 n_member_addp=50 n_member_removep=40"},
         {"sgroup 6 'Guest' 1 0 1 0 0 0 0 0", "sgroup 7 'Admin' 1 3 1 5 1 75 50 40", "sgroupend"}},
        {"a sort id without its name mode", {"notifyservergrouplist sgid=6 name=G type=1 iconid=0 savedb=1 sortid=5"}, {},
         1539},
        {"an empty server group list", {"notifyservergrouplist"}, {}, 1539},
        {"an empty channel group list", {"notifychannelgrouplist"}, {"cgroupend"}},
        {"channel groups", {"notifychannelgrouplist cgid=2 name=Op type=1 iconid=0 savedb=0"},
         {"cgroup 2 'Op' 1 0 0 0 0 0 0 0", "cgroupend"}},
        {"channel group clients", {"notifychannelgroupclientlist cid=1 cldbid=9 cgid=2", "notifychannelgroupclientlist"},
         {"cgclient 1 9 2", "cgclientend", "cgclientend"}},
        {"server groups of a client", {"notifyservergroupsbyclientid name=Guest sgid=6 cldbid=9"},
         {"sgbyclient 'Guest' 6 9"}},
        {"needed permissions", {"notifyclientneededpermissions permid=4 permvalue=75|permid=5 permvalue=-1"},
         {"needed 4 75", "needed 5 -1", "neededend"}},
        {"server group client added", {"notifyservergroupclientadded invokerid=0 invokername=S sgid=6 clid=5 name=Bob cluid=u5"},
         {"sgadded 5 'Bob' 'u5' 6 0 'S' ''"}},
        {"server group client deleted",
         {"notifyservergroupclientdeleted invokerid=6 invokername=C invokeruid=u6 sgid=6 clid=5 name=Bob cluid=u5"},
         {"sgdeleted 5 'Bob' 'u5' 6 6 'C' 'u6'"}},
        {"an empty channel permission list", {"notifychannelpermlist cid=5"}, {"cpermend 5"}},
        {"channel permissions", {"notifychannelpermlist cid=5 permid=3 permvalue=75 permnegated=0 permskip=1|permid=4 "
                                 "permvalue=-1 permnegated=true permskip=FALSE"},
         {"cperm 5 3 75 0 1", "cperm 5 4 -1 1 0", "cpermend 5"}},
        {"a negation that is no boolean", {"notifychannelpermlist cid=5 permid=3 permvalue=75 permnegated=0 permskip=1|"
                                           "permid=4 permvalue=1 permnegated=yes permskip=0"},
         {"cperm 5 3 75 0 1"}, 1540},
        {"channel group permissions by name", {"notifychannelgrouppermlist cgid=2 permsid=b_x permvalue=1 permnegated=0 permskip=0"},
         {"cgperm 2 0 1 0 0", "cgpermend 2"}},
        {"server group permissions", {"notifyservergrouppermlist sgid=6 permid=3 permvalue=1 permnegated=1 permskip=0"},
         {"sgperm 6 3 1 1 0", "sgpermend 6"}},
        {"client permissions", {"notifyclientpermlist cldbid=9 permid=3 permvalue=1 permnegated=0 permskip=0|permsid=x "
                                "permvalue=2 permnegated=0 permskip=0"},
         {"clperm 9 3 1 0 0", "clperm 9 0 2 0 0", "clpermend 9"}},
        {"channel client permissions", {"notifychannelclientpermlist cid=1 cldbid=9 permid=3 permvalue=1 permnegated=0 "
                                        "permskip=0"},
         {"ccperm 1 9 3 1 0 0", "ccpermend 1 9"}},
        {"a permission list without its common key", {"notifychannelclientpermlist cid=1 permid=3"}, {}, 1539},
        {"server group clients", {"notifyservergroupclientlist sgid=6 cldbid=9|cldbid=10 client_nickname=Bob "
                                  "client_unique_identifier=u5"},
         {"sgclient 6 9 '' ''", "sgclient 6 10 'Bob' 'u5'"}},
        {"permission overview", {"notifypermoverview cldbid=1 cid=2 t=0 id1=3 id2=0 p=12 v=75 n=0 s=0 return_code=r1"},
         {"overview 1 2 0 3 0 12 75 0 0 'r1'", "overviewend"}},
        {"permission list", {groupEnds + "|permname=b_a permdesc=A|permname=b_b permdesc=B|permname=b_example_power "
                                         "permdesc=Example"},
         with({"perm 1 'b_a' 'A'", "perm 32769 'i_needed_modify_power_a' ''", "perm 2 'b_b' 'B'",
               "perm 32770 'i_needed_modify_power_b' ''", "perm 3 'b_example_power' 'Example'",
               "perm 32771 'i_needed_modify_power_example_power' ''", "permend"})},
        {"a permission name too short", {groupEnds + "|permname=ab permdesc=d"}, with({"perm 1 'ab' 'd'"}), 1541},
        {"a permission list without permissions", {groupEnds}, groupEndCalls, 1539},
        {"channel permission hints, skipping an unknown channel", {"notifychannelpermhints cid=2 flags=3|cid=9 flags=1"},
         {"chhints 2 3"}, kStays, "Permission hints for unknown channel 9 skipped"},
        {"client permission hints, skipping an unknown client", {"notifyclientpermhints clid=9 flags=1|clid=5 flags=4"},
         {"clhints 5 4"}, kStays, "Permission hints for unknown client 9 skipped"},
        {"hints without items", {"notifyclientpermhints"}, {}, 1539},
    });
}

// Answers with a single item have one callback, whereas most lists add an end callback that tells
// the interface it has everything. Optional fields that are absent become 0, an empty string or
// null depending on the field: the second ban has no ip, duration or last nickname and reports
// null, 0 and ''.
TEST_F(HandlerViewTables, DatabaseModerationMessageAndTokenAnswers) {
    // Token creation times are read leniently: "0012" gives 12, while an empty text, "12x" and
    // 18446744073709551616, which is 2^64 and one more than 64 bits hold, each give 0 and the list
    // goes on. A missing creation time in a ban, by contrast, ends the connection with 1539 before
    // that ban is reported. A text message needs its target only in mode 1; in mode 2 the target 7
    // is not passed on and 0 is reported.
    run({
        {"database id from unique id", {"notifyclientdbidfromuid cluid=u5 cldbid=9"}, {"dbidfromuid 'u5' 9"}},
        {"name from unique id", {"notifyclientnamefromuid cluid=u5 cldbid=9 name=Bob"}, {"namefromuid 'u5' 9 'Bob'"}},
        {"name from database id", {"notifyclientnamefromdbid cluid=u5 cldbid=9 name=Bob"}, {"namefromdbid 'u5' 9 'Bob'"}},
        {"unique id from client id", {"notifyclientuidfromclid clid=5 cluid=abc"}, {"uidfromclid 5 'abc' ''"}},
        {"query login password", {"notifyclientserverqueryloginpassword client_login_password=pw"}, {"querypw 'pw'"}},
        {"token added", {"notifytokenadd token=t1"}, {"tokenadd 't1'"}},
        {"offline message", {"notifymessage msgid=3 cluid=u5 subject=s message=m timestamp=99"},
         {"msg 3 'u5' 's' 'm' 99"}},
        {"plugin command from the server", {"notifyplugincmd name=p data=d"}, {"plugin 'p' 'd' 0 '' ''"}},
        {"plugin command from a client", {"notifyplugincmd name=p data=d invokerid=5 invokername=Bob invokeruid=u5"},
         {"plugin 'p' 'd' 5 'Bob' 'u5'"}},
        {"rd", {"rd msg=x"}, {"rd 2 'x'"}},
        {"text to the server", {"notifytextmessage targetmode=2 msg=hi target=7 invokerid=3 invokername=A invokeruid=u1"},
         {"text 2 0 3 'A' 'u1' 'hi'"}},
        {"text to a client", {"notifytextmessage targetmode=1 msg=hi target=7 invokerid=0 invokername=S"},
         {"text 1 7 0 'S' '' 'hi'"}},
        {"text to a client without a target", {"notifytextmessage targetmode=1 msg=hi invokerid=3 invokername=A invokeruid=u1"},
         {}, 1539},
        {"muted client gone twice", {"notifymutedclientdisconnected clid=4", "notifymutedclientdisconnected clid=4"}, {}},
        {"client database", {"notifyclientdblist cldbid=9 client_unique_identifier=u client_nickname=n client_created=1 "
                             "client_lastconnected=2 client_totalconnections=3 client_description=d client_lastip=1.2.3.4"
                             "|cldbid=10 client_unique_identifier=v client_nickname=m client_created=4 "
                             "client_lastconnected=5 client_totalconnections=6 client_description="},
         {"dblist 9 'u' 'n' 1 2 3 'd' '1.2.3.4'", "dblist 10 'v' 'm' 4 5 6 '' ''", "dblistend"}},
        {"client database search", {"notifyclientdbfind cldbid=9 client_unique_identifier=u client_nickname=n "
                                    "client_lastconnected=2 client_totalconnections=3"},
         {"dbfind 9 'u' 'n' 2 3 ''", "dbfindend"}},
        {"ban list", {"notifybanlist banid=1 ip=1.2.3.4 lastnickname=Bob created=5 duration=60 invokername=S "
                      "invokercldbid=1 invokeruid=u reason=r enforcements=2|banid=2 name=x created=6 invokername=S "
                      "invokercldbid=1 invokeruid=u reason=r enforcements=0"},
         {"banlist 1 '1.2.3.4' null null null 5 60 'S' 1 'u' 'r' 2 'Bob'",
          "banlist 2 null 'x' null null 6 0 'S' 1 'u' 'r' 0 ''"}},
        {"a ban without its creation time", {"notifybanlist banid=1 invokername=S invokercldbid=1 invokeruid=u reason=r "
                                             "enforcements=2"},
         {}, 1539},
        {"complaints", {"notifycomplainlist tcldbid=1 tname=a fcldbid=2 fname=b message=m timestamp=3"},
         {"complain 1 'a' 2 'b' 'm' 3"}},
        {"temporary passwords", {"notifyservertemppasswordlist nickname=n uid=u desc=d pw_clear=p start=1 end=2 tcid=3 "
                                 "tcpw=q"},
         {"temppw 'n' 'u' 'd' 'p' 1 2 3 'q'"}},
        {"tokens", {"notifytokenlist token=t token_type=0 token_id1=6 token_id2=0 token_created=0012 token_description=d"
                    "|token=u token_type=1 token_id1=7 token_id2=1 token_created= token_description=e"
                    "|token=v token_type=1 token_id1=7 token_id2=1 token_created=12x token_description=f"
                    "|token=w token_type=1 token_id1=7 token_id2=1 token_created=18446744073709551616 "
                    "token_description=g"},
         {"token 't' 0 6 0 12 'd'", "token 'u' 1 7 1 0 'e'", "token 'v' 1 7 1 0 'f'", "token 'w' 1 7 1 0 'g'",
          "tokenend"}},
        {"message list", {"notifymessagelist msgid=1 cluid=u subject=s timestamp=2 flag_read=0|msgid=2 cluid=v "
                          "subject=t timestamp=3 flag_read=1"},
         {"msglist 1 'u' 's' 2 0", "msglist 2 'v' 't' 3 1"}},
        {"server log", {"notifyserverlog last_pos=10 file_size=99 l=a|l=b"}, {"log 'a'", "log 'b'", "logend 10 99"}},
        {"server log without its position", {"notifyserverlog file_size=99 l=a"}, {}, 1539},
        {"an empty list", {"notifybanlist"}, {}, 1539},
    });
}
}  // namespace
