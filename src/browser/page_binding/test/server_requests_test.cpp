// The page functions of the Channel, Client and Server families that wait for the server: the
// library call each makes, that its wait is filed before the call (an answer during the call
// completes it), that a refusal answers at once, and that the server's answer completes it once.
#include <gtest/gtest.h>

#include "server_requests_test_support.h"

namespace binding_test {
namespace {

// One table row drives three tests: the page call to make and the library call it must lead to.
// The same rows are answered by the server, answered during the call, and refused, so a new row
// has to hold for all of these.
struct Request {
    const char* page;
    // Appends the arguments after the connection id; left empty for a page function that takes
    // none, which call() then skips.
    std::function<void(CefListValue&)> fill;
    const char* function;  // the library function the server answers
    // Stops before the return code because that is made anew for each request. The leading 1 is
    // the connection call() uses by default.
    const char* sent;      // its recorded call, up to the return code
};

// The page and library names differ in several rows, and so can the argument order: banClient
// takes client, reason, time from the page but passes 3,0,why to the library. A move whose parent
// is " 0" expects flushChannelUpdates, not requestChannelMove.
std::vector<Request> requests() {
    // Client ids 3, 0, 9 are expected as [3]: neither the 0 nor the 9 after it is sent. The self
    // variable setters end in true, and it is the flush that carries their return code.
    return {
        {"flushChannelUpdates", args({s("5")}), "flushChannelUpdates", "flushChannelUpdates(1,5,"},
        {"requestChannelMove", args({s("6"), s("5"), s("0")}), "requestChannelMove", "requestChannelMove(1,6,5,0,"},
        {"requestChannelMove", args({s("6"), s(" 0"), s("9")}), "flushChannelUpdates", "flushChannelUpdates(1,6,"},
        {"requestChannelDescription", args({s("6")}), "requestChannelDescription", "requestChannelDescription(1,6,"},
        {"kickFromServer", args({ids({}), s("bye")}), "requestClientKickFromServer",
         "requestClientKickFromServer(1,[],bye,"},
        {"kickFromChannel", args({ids({3}), s("out")}), "requestClientKickFromChannel",
         "requestClientKickFromChannel(1,[3],out,"},
        {"kickFromChannel", args({ids({3, 0, 9}), s("")}), "requestClientKickFromChannel",
         "requestClientKickFromChannel(1,[3],,"},
        {"banClient", args({n(3), s("why"), n(0)}), "banClient", "banClient(1,3,0,why,"},
        {"requestClientProperties", args({n(3)}), "requestClientVariables", "requestClientVariables(1,3,"},
        {"requestConnectionInfo", args({n(3)}), "requestConnectionInfo", "requestConnectionInfo(1,3,"},
        {"setClientSelfDescription", args({n(3), s("<b>hi</b>")}), "requestClientSetDescription",
         "requestClientSetDescription(1,3,<b>hi</b>,"},
        {"flushClientSelfUpdates", {}, "flushClientSelfUpdates", "flushClientSelfUpdates(1,"},
        {"setClientSelfVariableAsInt", args({n(30), i(1), b(true)}), "flushClientSelfUpdates",
         "flushClientSelfUpdates(1,"},
        {"setClientSelfVariableAsString", args({n(1), s("Nick"), b(true)}), "flushClientSelfUpdates",
         "flushClientSelfUpdates(1,"},
        {"requestClientSetIsTalker", args({n(3), b(true)}), "requestClientSetIsTalker",
         "requestClientSetIsTalker(1,3,1,"},
        {"requestIsTalker", args({b(false), s("please")}), "requestIsTalker", "requestIsTalker(1,0,please,"},
        {"flushServerUpdates", args({s("4")}), "flushServerUpdates", "flushServerUpdates(1,4,"},
        {"requestServerConnectionInfo", {}, "requestServerConnectionInfo", "requestServerConnectionInfo(1,"},
        {"createChannel", args({s("5"), map([](CefDictionaryValue& d) { d.SetString("name", "New"); })}),
         "flushChannelCreation", "flushChannelCreation(1,5,"},
        {"deleteChannel", args({s("6"), b(false)}), "requestChannelDelete", "requestChannelDelete(1,6,0,"},
        {"deleteChannel", args({s("6"), b(true)}), "requestChannelDelete", "requestChannelDelete(1,6,1,"},
        {"requestClientMove", args({ids({3}), s("5"), s("pw"), b(false)}), "requestClientMove",
         "requestClientMove(1,[3],5,pw,"},
        {"requestClientMove", args({ids({}), s("5"), s(""), b(false)}), "requestClientMove",
         "requestClientMove(1,[],5,,"},
    };
}

class ServerRequests : public ServerRequestsFixture {};

TEST_F(ServerRequests, EachWaitsForTheServersAnswerToItsOwnCode) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(std::string(r.page) + " -> " + r.sent);
        // Several rows share a library function and the fake keeps the calls of earlier rows, so
        // the test compares counts instead of expecting exactly one call.
        const std::size_t before = calls_of(r.function).size();
        EXPECT_FALSE(call(r.page, r.fill)) << "answered before the server";
        const auto sent = calls_of(r.function);
        // Stops the test here if no call was recorded, since back() on an empty list is undefined.
        ASSERT_EQ(sent.size(), before + 1);
        const std::string rc = fakes.voice.last_return_code();
        EXPECT_EQ(rc.size(), 5u);
        EXPECT_EQ(sent.back(), r.sent + rc + ")");
        // The wait has to be filed still, or the answer below would find nothing to complete.
        EXPECT_TRUE(binding->returnCodes.contains(rc));
        fakes.voice.answer(2, 0, rc.c_str());  // another connection's answer completes nothing
        EXPECT_FALSE(last_reply());
        // The same code now comes from connection 1. As 771 is neither 0 nor the -1 that code()
        // gives for no reply, it must have come from this answer.
        server_answers(771);
        EXPECT_EQ(code(last_reply()), 771);
        EXPECT_EQ(binding->returnCodes.size(), 0u);
    }
}

// The fake answers inside the library call, so the reply is there when call() returns. Were the
// wait filed after the call, the answer would find no entry and code() would give -1.
TEST_F(ServerRequests, AnAnswerDuringTheCallStillCompletesIt) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(std::string(r.page) + " -> " + r.sent);
        fakes.voice.answer_during(r.function, 2568);
        EXPECT_EQ(code(call(r.page, r.fill)), 2568);
        // Put back before the next row, which may use the same library function.
        fakes.voice.answer_during(r.function, 0);
        EXPECT_EQ(binding->returnCodes.size(), 0u);
    }
}

TEST_F(ServerRequests, ARefusalAnswersAtOnceAndLeavesNothingWaiting) {
    // An unknown connection is the library's to refuse.
    EXPECT_EQ(code(call("flushChannelUpdates", args({s("5")}), 9)), 1799);
    for (const Request& r : requests()) {
        SCOPED_TRACE(std::string(r.page) + " -> " + r.sent);
        fakes.voice.set_result(r.function, 1794);
        EXPECT_EQ(code(call(r.page, r.fill)), 1794);
        // The wait was filed before the call, so a refusal has to take it out again: no answer
        // from the server will follow.
        EXPECT_EQ(binding->returnCodes.size(), 0u);
        fakes.voice.set_result(r.function, 0);
    }
}

TEST_F(ServerRequests, AnswersCarryTheirValues) {
    // Values are read back from slot 3 of the reply, a dictionary keyed by the variable's number
    // as text: number 0 here becomes "0", number 2 below becomes "2".
    fakes.voice.set_value(1, 'n', 3, 0, 12.5);       // client 3's ping
    fakes.voice.set_value(1, 'v', 0, 2, std::uint64_t{77});  // the connection's connected time
    call("requestConnectionInfo", args({n(3)}));
    server_answers(0);
    auto r = last_reply();
    // code() gives -1 for a missing reply, so this also keeps the next line from using a null one.
    ASSERT_EQ(code(r), 0);
    EXPECT_EQ(r->GetDictionary(3)->GetDouble("0"), 12.5);
    call("requestConnectionInfo", args({n(3)}));
    server_answers(768);
    // On an error the dictionary is still present but empty, so the page can read slot 3 without
    // checking the code first.
    EXPECT_EQ(last_reply()->GetDictionary(3)->GetSize(), 0u);

    // The server's statistics are read whatever the answer.
    call("requestServerConnectionInfo");
    server_answers(1794);
    r = last_reply();
    EXPECT_EQ(code(r), 1794);
    EXPECT_EQ(r->GetDictionary(3)->GetDouble("2"), 77);
}

TEST_F(ServerRequests, CreateChannelAnswersTheChannelTheOwnClientCreated) {
    const auto ui = *fakes.voice.ui();
    // The server's answer holds only an error and the return code, so the new channel's id has to
    // come from a creation event sent before it.
    struct Case {
        const char* what;
        std::function<void()> before_answer;
        unsigned int error;
        int code;
        const char* id;
    };
    // The fourth event argument is the creator: 7 is the own client, so channel 41 is reported,
    // while 3 is Bob, so channel 42 is not and the id stays "0".
    const Case cases[] = {
        {"created by us", [&] { ui.onChannelCreatedEvent(1, 41, 5, 7, "Me", "uid"); }, 0, 0, "41"},
        {"created by another", [&] { ui.onChannelCreatedEvent(1, 42, 5, 3, "Bob", "uid"); }, 0, 0, "0"},
        {"nothing created", [] {}, 0, 0, "0"},
        {"refused by the server", [] {}, 771, 771, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(call("createChannel", args({s("0"), map([](CefDictionaryValue& d) { d.SetString("name", "N"); })})));
        const std::string rc = fakes.voice.last_return_code();
        // Must run between the request and its answer, because the answer sends the reply with
        // whatever id is known by then.
        c.before_answer();
        fakes.voice.answer(1, c.error, rc.c_str());
        const auto r = last_reply();
        EXPECT_EQ(code(r), c.code);
        EXPECT_EQ(r->GetString(3).ToString(), c.id);
    }
    // Looked for once after the loop, so it shows that some case logged it, not which one.
    EXPECT_TRUE(log.contains("createChannel: connection 1: the server created no channel of ours"));
}

// The edits go to channel 0, the one not yet created, and the flush then sends them. The parent
// "x" is no number and arrives as 0.
TEST_F(ServerRequests, CreateChannelSetsOnlyKnownKeysOfTheirKind) {
    call("createChannel", args({s("x"), map([](CefDictionaryValue& d) {
                                    d.SetString("order", "6");
                                    d.SetString("name", "<i>N</i>");
                                    d.SetString("password", "pw");
                                    d.SetBool("flag_permanent", true);
                                    d.SetString("flag_semi_permanent", "yes");  // wrong kind: ignored
                                    d.SetInt("name2", 3);
                                })}));
    std::vector<std::string> edits;
    // The prefix matches both the string and the int setter, so an edit made for "name2" or the
    // wrongly typed flag would show up as an extra entry.
    for (const auto& c : fakes.voice.calls())
        if (c.rfind("setChannelVariableAs", 0) == 0) edits.push_back(c);
    // Order counts in this comparison. Text passes unchanged, markup included, and the true flag
    // becomes the int 1.
    EXPECT_EQ(edits, (std::vector<std::string>{"setChannelVariableAsString(1,0,8,6)", "setChannelVariableAsString(1,0,0,<i>N</i>)",
                                               "setChannelVariableAsString(1,0,3,pw)", "setChannelVariableAsInt(1,0,9,1)"}));
    EXPECT_EQ(calls_of("flushChannelCreation").back(), "flushChannelCreation(1,0," + fakes.voice.last_return_code() + ")");
    // An empty map edits nothing; the library refuses the flush.
    fakes.voice.set_result("flushChannelCreation", 768);
    // The reply comes from call() itself, without a server answer, and still carries "0" in the id
    // slot.
    const auto r = call("createChannel", args({s("0"), map({})}));
    EXPECT_EQ(code(r), 768);
    EXPECT_EQ(r->GetString(3).ToString(), "0");
}

}  // namespace
}  // namespace binding_test
