// The flat API's command senders: the exact text each call puts on the wire, what bad input it
// refuses before anything is sent, and the frame (library, handler, connection) around them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connected_library.h"
#include "log_capture.h"

namespace {

struct WireCase {
    const char* name;
    std::function<unsigned(uint64_t)> call;
    unsigned result;
    const char* text;  // null: nothing sent
    bool lowPriority = false;
};

const int kPermIds[] = {12, 13};
const int kPermValues[] = {75, -1};
const int kFlagsA[] = {7, 0};
const int kFlagsB[] = {0, -3};
const uint64_t kGroups[] = {1, 4};
const uint64_t kChannels[] = {2, 5};
const uint64_t kDatabaseIds[] = {3, 6};
const uint16_t kOwnAndFive[] = {7, 5, 0};
const uint16_t kEightNine[] = {8, 9, 0};
const uint16_t kNone[] = {0};
const uint64_t kSubscribe[] = {1, 2, 0};
const uint64_t kNoChannel[] = {0};
// base64 of the SHA-1 digest of "secret", as the command escape writes it.
constexpr const char* kSecretHashed = "5en6G6MezRroT3XKqkdPOmY\\/BfQ=";

class ApiCommands : public ConnectedLibrary {};

TEST_F(ApiCommands, EachCallPutsItsTextOnTheWire) {
    const std::vector<WireCase> cases = {
        // Permission and group commands: no items; items of one to four keys; three arrays.
        {"no items", [](uint64_t h) { return cv3client_requestChannelGroupList(h, nullptr); }, 0, "channelgrouplist"},
        {"one key", [](uint64_t h) { return cv3client_requestChannelDelPerm(h, 5, kPermIds, 2, nullptr); }, 0,
         "channeldelperm cid=5 permid=12|permid=13"},
        {"two keys, return code",
         [](uint64_t h) { return cv3client_requestChannelAddPerm(h, 5, kPermIds, kPermValues, 2, "x"); }, 0,
         "channeladdperm cid=5 permid=12 permvalue=75|permid=13 permvalue=-1 return_code=x"},
        {"count 0", [](uint64_t h) { return cv3client_requestChannelAddPerm(h, 5, kPermIds, kPermValues, 0, nullptr); },
         0, "channeladdperm cid=5"},
        {"negative count, no arrays",
         [](uint64_t h) { return cv3client_requestChannelAddPerm(h, 5, nullptr, nullptr, -4, nullptr); }, 0,
         "channeladdperm cid=5"},
        {"two leading, two keys",
         [](uint64_t h) { return cv3client_requestChannelClientAddPerm(h, 5, 9, kPermIds, kPermValues, 1, nullptr); },
         0, "channelclientaddperm cid=5 cldbid=9 permid=12 permvalue=75"},
        {"three keys, skip flag",
         [](uint64_t h) { return cv3client_requestClientAddPerm(h, 9, kPermIds, kPermValues, kFlagsA, 2, nullptr); },
         0, "clientaddperm cldbid=9 permid=12 permvalue=75 permskip=1|permid=13 permvalue=-1 permskip=0"},
        {"four keys, continueonerror",
         [](uint64_t h) {
             return cv3client_requestServerGroupAddPerm(h, 6, 1, kPermIds, kPermValues, kFlagsA, kFlagsB, 2, nullptr);
         },
         0,
         "servergroupaddperm sgid=6 continueonerror permid=12 permvalue=75 permnegated=1 permskip=0|permid=13 "
         "permvalue=-1 permnegated=0 permskip=1"},
        {"continueonerror off", [](uint64_t h) { return cv3client_requestChannelGroupDelPerm(h, 3, 0, kPermIds, 1, nullptr); },
         0, "channelgroupdelperm cgid=3 permid=12"},
        {"three arrays",
         [](uint64_t h) {
             return cv3client_requestSetClientChannelGroup(h, kGroups, kChannels, kDatabaseIds, 2, nullptr);
         },
         0, "setclientchannelgroup cgid=1 cid=2 cldbid=3|cgid=4 cid=5 cldbid=6"},
        {"-names", [](uint64_t h) { return cv3client_requestServerGroupClientList(h, 6, 1, nullptr); }, 0,
         "servergroupclientlist sgid=6 -names"},
        {"without -names", [](uint64_t h) { return cv3client_requestServerGroupClientList(h, 6, 0, nullptr); }, 0,
         "servergroupclientlist sgid=6"},
        {"group force always written", [](uint64_t h) { return cv3client_requestChannelGroupDel(h, 2, 0, nullptr); }, 0,
         "channelgroupdel cgid=2 force=0"},
        {"group force set", [](uint64_t h) { return cv3client_requestServerGroupDel(h, 2, 1, nullptr); }, 0,
         "servergroupdel sgid=2 force=1"},
        {"channel not forced", [](uint64_t h) { return cv3client_requestChannelDelete(h, 4, 0, nullptr); }, 0,
         "channeldelete cid=4"},
        {"channel forced", [](uint64_t h) { return cv3client_requestChannelDelete(h, 4, 2, nullptr); }, 0,
         "channeldelete cid=4 force=1"},
        {"written order differs", [](uint64_t h) { return cv3client_requestChannelGroupClientList(h, 1, 3, 8, nullptr); },
         0, "channelgroupclientlist cid=1 cgid=8 cldbid=3"},
        {"copy: name, ids, type", [](uint64_t h) { return cv3client_requestServerGroupCopy(h, "Mods", 1, 2, 3, nullptr); },
         0, "servergroupcopy name=Mods ssgid=2 tsgid=3 type=1"},
        {"overview's fixed permid", [](uint64_t h) { return cv3client_requestPermOverview(h, 3, 4, nullptr); }, 0,
         "permoverview cldbid=3 cid=4 permid=0"},
        {"empty name", [](uint64_t h) { return cv3client_requestServerGroupAdd(h, "", 1, nullptr); }, 0,
         "servergroupadd name type=1"},
        {"name with blank, bar and control bytes",
         [](uint64_t h) { return cv3client_requestChannelGroupRename(h, 2, "a b|c\td\n", nullptr); }, 0,
         "channelgrouprename cgid=2 name=a\\sb\\pc\\td\\n"},
        {"group type: low 16 bits", [](uint64_t h) { return cv3client_requestChannelGroupAdd(h, "G", 65537, nullptr); },
         0, "channelgroupadd name=G type=1"},
        // Channel, client, message and token commands.
        {"ban, no time, no reason", [](uint64_t h) { return cv3client_banClient(h, 7, 0, nullptr, nullptr); }, 0,
         "banclient clid=7"},
        {"ban with time and reason", [](uint64_t h) { return cv3client_banClient(h, 7, 600, "spam", nullptr); }, 0,
         "banclient clid=7 time=600 banreason=spam"},
        {"ban, empty reason", [](uint64_t h) { return cv3client_banClient(h, 7, 0, "", nullptr); }, 0,
         "banclient clid=7 banreason"},
        {"channel message: its channel id is not written",
         [](uint64_t h) { return cv3client_requestSendChannelTextMsg(h, "hi there", 99, nullptr); }, 0,
         "sendtextmessage targetmode=2 msg=hi\\sthere"},
        {"private message", [](uint64_t h) { return cv3client_requestSendPrivateTextMsg(h, "hey|you", 8, "m1"); }, 0,
         "sendtextmessage targetmode=1 msg=hey\\pyou target=8 return_code=m1"},
        {"server message", [](uint64_t h) { return cv3client_requestSendServerTextMsg(h, "x", nullptr); }, 0,
         "sendtextmessage targetmode=3 msg=x"},
        {"move: own id 0, empty password",
         [](uint64_t h) { return cv3client_requestClientMove(h, kOwnAndFive, 2, "", nullptr); }, 0,
         "clientmove cid=2 cpw clid=0|clid=5"},
        {"move: hashed password",
         [](uint64_t h) { return cv3client_requestClientMove(h, kEightNine, 2, "secret", nullptr); }, 0,
         nullptr},  // text checked below, with the hash
        {"whisper list of another client",
         [](uint64_t h) {
             const uint64_t channels[] = {1, 2, 0};
             const uint16_t clients[] = {7, 0};
             return cv3client_requestClientSetWhisperList(h, 5, channels, clients, nullptr);
         },
         0, "setwhisperlist clid=5 cidc=2 clidc=1 id=1|id=2|id=7", /*lowPriority=*/true},
        {"whisper list, two null lists",
         [](uint64_t h) { return cv3client_requestClientSetWhisperList(h, 5, nullptr, nullptr, "w"); }, 0,
         "setwhisperlist clid=5 cidc=0 clidc=0 return_code=w", true},
        {"poke", [](uint64_t h) { return cv3client_requestClientPoke(h, 8, "wake up", nullptr); }, 0,
         "clientpoke clid=8 msg=wake\\sup", true},
        {"client variables", [](uint64_t h) { return cv3client_requestClientVariables(h, 7, nullptr); }, 0,
         "clientgetvariables clid=7"},
        {"kick from channel", [](uint64_t h) { return cv3client_requestClientKickFromChannel(h, kEightNine, "go", nullptr); },
         0, "clientkick reasonid=4 reasonmsg=go clid=8|clid=9"},
        {"kick from server", [](uint64_t h) { return cv3client_requestClientKickFromServer(h, kEightNine, "", nullptr); },
         0, "clientkick reasonid=5 reasonmsg clid=8|clid=9"},
        {"connection info", [](uint64_t h) { return cv3client_requestConnectionInfo(h, 8, "c"); }, 0,
         "getconnectioninfo clid=8 return_code=c"},
        {"token use", [](uint64_t h) { return cv3client_requestTokenUse(h, "ab cd", nullptr); }, 0,
         "tokenuse token=ab\\scd"},
        {"token list", [](uint64_t h) { return cv3client_requestTokenList(h, nullptr); }, 0, "tokenlist"},
        {"subscribe", [](uint64_t h) { return cv3client_requestChannelSubscribe(h, kSubscribe, nullptr); }, 0,
         "channelsubscribe cid=1|cid=2"},
        {"subscribe, empty list", [](uint64_t h) { return cv3client_requestChannelSubscribe(h, kNoChannel, nullptr); },
         0, "channelsubscribe"},
        {"subscribe all", [](uint64_t h) { return cv3client_requestChannelSubscribeAll(h, nullptr); }, 0,
         "channelsubscribeall"},
        {"description", [](uint64_t h) { return cv3client_requestClientSetDescription(h, 8, "d e", nullptr); }, 0,
         "clientedit clid=8 client_description=d\\se"},
        {"talker", [](uint64_t h) { return cv3client_requestClientSetIsTalker(h, 8, 1, nullptr); }, 0,
         "clientedit clid=8 client_is_talker=1"},
        {"talk request", [](uint64_t h) { return cv3client_requestIsTalker(h, 1, "please", nullptr); }, 0,
         "clientupdate client_talk_request=1 client_talk_request_msg=please"},
        {"channel move", [](uint64_t h) { return cv3client_requestChannelMove(h, 3, 1, 2, nullptr); }, 0,
         "channelmove cid=3 cpid=1 order=2"},
        {"channel description", [](uint64_t h) { return cv3client_requestChannelDescription(h, 3, nullptr); }, 0,
         "channelgetdescription cid=3"},
        {"server connection info", [](uint64_t h) { return cv3client_requestServerConnectionInfo(h, nullptr); }, 0,
         "serverrequestconnectioninfo"},
        {"server variables", [](uint64_t h) { return cv3client_requestServerVariables(h); }, 0, "servergetvariables"},
        {"return code with a blank", [](uint64_t h) { return cv3client_requestPermissionList(h, "a b"); }, 0,
         "permissionlist return_code=a\\sb"},
        {"recording", [](uint64_t h) { return cv3client_startVoiceRecording(h); }, 0,
         "clientupdate client_is_recording=1"},
        {"account data",
         [](uint64_t h) { return cv3client_updateMyCorvelantData(h, nullptr, 5, "b", 1, nullptr, 0, 2); }, 0,
         "updatemycvdata mycv_certificate mycv_signed_badge=b mycv_avatar"},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        const size_t before = sent().size();
        EXPECT_EQ(c.call(m_id), c.result);
        if (!c.text) continue;
        const auto now = sentSince(before);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].text, c.text);
        EXPECT_EQ(now[0].lowPriority, c.lowPriority);
    }
    const auto all = sent();
    bool hashedMove = false;
    for (const auto& s : all)
        hashedMove = hashedMove || s.text == std::string("clientmove cid=2 cpw=") + kSecretHashed + " clid=8|clid=9";
    EXPECT_TRUE(hashedMove);
}

TEST_F(ApiCommands, BadInputIsRefusedAndNothingIsSent) {
    LogCapture log;
    const std::vector<WireCase> cases = {
        {"null name", [](uint64_t h) { return cv3client_requestServerGroupAdd(h, nullptr, 1, nullptr); }, 1538, nullptr},
        {"null array with a count",
         [](uint64_t h) { return cv3client_requestChannelAddPerm(h, 5, kPermIds, nullptr, 2, nullptr); }, 1538, nullptr},
        {"null id array with a count",
         [](uint64_t h) { return cv3client_requestSetClientChannelGroup(h, kGroups, nullptr, kDatabaseIds, 1, nullptr); },
         1538, nullptr},
        {"internal return code", [](uint64_t h) { return cv3client_requestChannelGroupList(h, "__x"); }, 1538, nullptr},
        // A low-priority command's answer would otherwise complete a pending own-client update.
        {"internal return code, poke", [](uint64_t h) { return cv3client_requestClientPoke(h, 8, "x", "__1_"); }, 1538,
         nullptr},
        {"internal return code, whisper list",
         [](uint64_t h) { return cv3client_requestClientSetWhisperList(h, 5, nullptr, nullptr, "__1"); }, 1538,
         nullptr},
        {"null message", [](uint64_t h) { return cv3client_requestSendServerTextMsg(h, nullptr, nullptr); }, 1538,
         nullptr},
        {"empty message", [](uint64_t h) { return cv3client_requestSendPrivateTextMsg(h, "", 8, nullptr); }, 1541,
         nullptr},
        {"null poke message", [](uint64_t h) { return cv3client_requestClientPoke(h, 8, nullptr, nullptr); }, 1538,
         nullptr},
        {"null move list", [](uint64_t h) { return cv3client_requestClientMove(h, nullptr, 1, "", nullptr); }, 1538,
         nullptr},
        {"null move password", [](uint64_t h) { return cv3client_requestClientMove(h, kEightNine, 1, nullptr, nullptr); },
         1538, nullptr},
        {"null kick list", [](uint64_t h) { return cv3client_requestClientKickFromServer(h, nullptr, "", nullptr); },
         1538, nullptr},
        {"null kick reason",
         [](uint64_t h) { return cv3client_requestClientKickFromChannel(h, kEightNine, nullptr, nullptr); }, 1538,
         nullptr},
        {"null token", [](uint64_t h) { return cv3client_requestTokenUse(h, nullptr, nullptr); }, 1538, nullptr},
        {"null description",
         [](uint64_t h) { return cv3client_requestClientSetDescription(h, 8, nullptr, nullptr); }, 1538, nullptr},
        {"null talk request message", [](uint64_t h) { return cv3client_requestIsTalker(h, 1, nullptr, nullptr); },
         1538, nullptr},
        {"null mute list", [](uint64_t h) { return cv3client_requestMuteClients(h, nullptr, nullptr); }, 1538, nullptr},
        {"null unmute list", [](uint64_t h) { return cv3client_requestUnmuteClients(h, nullptr, nullptr); }, 1538,
         nullptr},
        {"null subscribe list", [](uint64_t h) { return cv3client_requestChannelSubscribe(h, nullptr, nullptr); }, 1538,
         nullptr},
        {"unknown client's variables", [](uint64_t h) { return cv3client_requestClientVariables(h, 99, nullptr); }, 512,
         nullptr},
    };
    const size_t before = sent().size();
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(m_id), c.result);
    }
    EXPECT_TRUE(sentSince(before).empty());
    bool subscribeLogged = false;
    for (const auto& e : log.entries())
        subscribeLogged = subscribeLogged || (e.level == LogLevel_ERROR && e.channel == "ClientLib" && e.id == m_id &&
                                              e.message.find("\"channelIDArray != 0\"") != std::string::npos);
    EXPECT_TRUE(subscribeLogged);
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SCHandler",
                        "Invalid return code \"__x\", return codes may not begin with the sequence \"__\""));
}

TEST_F(ApiCommands, ServerAnswersComeBackWithTheCallersReturnCode) {
    ASSERT_EQ(cv3client_requestServerGroupList(m_id, "list 1"), 0u);
    ASSERT_EQ(cv3client_requestClientPoke(m_id, 8, "x", "poke|2"), 0u);
    settle();
    const auto seen = lines();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "error 0 list 1"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "error 0 poke|2"), seen.end());
}

TEST_F(ApiCommands, MuteAndUnmuteChangeOnlyWhatTheyMust) {
    const size_t before = sent().size();
    const uint16_t ownAndEight[] = {7, 8, 0};
    EXPECT_EQ(cv3client_requestMuteClients(m_id, ownAndEight, nullptr), 0u);  // the own client is skipped
    EXPECT_EQ(cv3client_requestMuteClients(m_id, ownAndEight, nullptr), 0u);  // 8 muted already: nothing
    EXPECT_EQ(cv3client_requestUnmuteClients(m_id, kEightNine, "u"), 0u);     // 9 was never muted
    EXPECT_EQ(cv3client_requestUnmuteClients(m_id, kEightNine, nullptr), 0u); // nothing muted any more
    EXPECT_EQ(cv3client_requestUnmuteClients(m_id, kNone, nullptr), 0u);
    const auto now = sentSince(before);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].text, "clientmute clid=8");
    EXPECT_EQ(now[1].text, "clientunmute clid=8 return_code=u");
    const auto seen = lines();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "update 8"), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "update 7"), 0);
}

TEST_F(ApiCommands, FrameAroundTheCommands) {
    LogCapture log;
    uint64_t idle = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &idle), 0u);
    // Not connected: both the normal and the low-priority send refuse; mute needs status 3.
    EXPECT_EQ(cv3client_requestChannelAddPerm(idle, 1, nullptr, nullptr, 0, nullptr), 1794u);
    EXPECT_EQ(cv3client_requestClientPoke(idle, 8, "x", nullptr), 1794u);
    EXPECT_EQ(cv3client_requestUnmuteClients(idle, kEightNine, nullptr), 1794u);
    EXPECT_EQ(cv3client_requestServerVariables(idle + 1), 1799u);
    EXPECT_EQ(cv3client_requestSendChannelTextMsg(idle + 1, "m", 0, nullptr), 1799u);
    cv3client_destroyClientLib();
    EXPECT_EQ(cv3client_requestChannelGroupList(m_id, nullptr), 1801u);
    EXPECT_EQ(cv3client_requestClientMove(m_id, kEightNine, 1, "", nullptr), 1801u);
    // The empty message is refused before the library is missed.
    EXPECT_EQ(cv3client_requestSendPrivateTextMsg(m_id, "", 8, nullptr), 1541u);
    EXPECT_TRUE(log.has(LogLevel_WARNING, "ClientLib", "calling clientlib functions on uninitialized clientLib"));
    // No library needed to unescape.
    char* plain = nullptr;
    ASSERT_EQ(cv3client_unescapeString("a\\sb\\p\\/", &plain), 0u);
    EXPECT_STREQ(plain, "a b|/");
    cv3client_freeMemory(plain);
    EXPECT_EQ(cv3client_unescapeString(nullptr, &plain), 1538u);
    EXPECT_EQ(cv3client_unescapeString("x", nullptr), 1538u);
}

}  // namespace
