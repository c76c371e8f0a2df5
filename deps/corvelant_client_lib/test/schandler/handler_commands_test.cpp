// Command sending with caller and internal return codes, the "error" answer, and the dispatch of
// commands the handler does not (yet) act on.
#include <gtest/gtest.h>

#include "chanclients/command_builder.h"
#include "chanclients/property_tables.h"
#include "handler_fixture.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace {
using HandlerCommands = HandlerConnect;

// The caller's code "a b" travels with its blank escaped as "\s", and the scripted server echoes
// it that way. The reported event must carry the unescaped text again, because that is the string
// a caller compares with the one it passed in.
TEST_F(HandlerCommands, ReturnCodesAreEscapedAndEchoedUnescaped) {
    auto handler = connected();
    CommandBuilder poke("clientpoke");
    poke.addParamU16("clid", 3);
    ASSERT_EQ(handler->sendCommand(poke, "a b", nullptr, false, false), 0u);
    EXPECT_EQ(lastSent(), "clientpoke clid=3 return_code=a\\sb");
    // The answer is recorded asynchronously, so the test waits for it first and then holds the
    // recorder's lock while it reads the entry by reference.
    ASSERT_TRUE(UiRecorder::instance().waitFor([] { return !UiRecorder::instance().errors.empty(); }));
    std::lock_guard<std::mutex> guard(UiRecorder::instance().lock);
    const auto& answer = UiRecorder::instance().errors.back();
    EXPECT_EQ(answer.error, 0u);
    EXPECT_EQ(answer.returnCode, "a b");
}

// Codes that begin with "__" are reserved for the handler's own bookkeeping. A caller's code of
// that form is refused before anything reaches the transport, with or without an internal code
// beside it.
TEST_F(HandlerCommands, SendRules) {
    auto handler = connected();
    transport().close();  // the server stays silent: an echo of "__7_abc" would name no pending update
    LogCapture logs;
    CommandBuilder command("clientupdate client_away=1");
    const size_t before = transport().sent().size();
    EXPECT_EQ(handler->sendCommand(command, "__x", nullptr, false, false), cverr::invalid_parameter);
    EXPECT_EQ(handler->sendCommand(command, "__x", "7", false, false), cverr::invalid_parameter);
    EXPECT_TRUE(logs.contains("Invalid return code \"__x\", return codes may not begin with the sequence \"__\""));
    EXPECT_EQ(transport().sent().size(), before);

    // With both codes given, the command carries two return_code parameters: the caller's "abc",
    // then "__" + internal "7" + "_" + "abc". The caller's part is repeated inside the internal
    // one so that an answer naming only that code can still be traced back to the caller.
    ASSERT_EQ(handler->sendCommand(command, "abc", "7", false, false), 0u);
    EXPECT_EQ(lastSent(), "clientupdate client_away=1 return_code=abc return_code=__7_abc");
    // One leading underscore is allowed; only the double one is reserved.
    ASSERT_EQ(handler->sendCommand(command, "_x", nullptr, false, false), 0u);
    // This call takes the same kind of command and code but queues it on the transport as low
    // priority.
    ASSERT_EQ(handler->sendClientCommandWithTarget(command, "r"), 0u);
    EXPECT_TRUE(transport().sent().back().lowPriority);
}

// The fourth argument lets a command out while the connect is still running. It does not help a
// handler that was never started: there even true gives not_connected. During the connect, false
// is refused and true is sent.
TEST_F(HandlerCommands, NotConnectedRefusesOrdinaryCommands) {
    auto handler = make();
    CommandBuilder command("clientpoke");
    EXPECT_EQ(handler->sendCommand(command, nullptr, nullptr, true, false), cverr::not_connected);
    Faults silent;
    silent.silentAfterInit = true;
    auto connecting = make(silent);
    ASSERT_EQ(start(*connecting), 0u);
    EXPECT_EQ(connecting->sendCommand(command, nullptr, nullptr, false, false), cverr::not_connected);
    EXPECT_EQ(connecting->sendClientCommandWithTarget(command, nullptr), cverr::not_connected);
    EXPECT_EQ(connecting->sendCommand(command, nullptr, nullptr, true, false), 0u);
}

// Setting an own property only stores it; the flush sends it under a fresh internal number and
// keeps a pending entry until the answer comes. Without a caller's code the part after the last
// underscore stays empty, as in "__1_".
TEST_F(HandlerCommands, OwnClientUpdateCompletesThroughItsInternalCode) {
    auto handler = connected();
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_AWAY_MESSAGE, "lunch"), 0u);
    ASSERT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
    EXPECT_EQ(lastSent(), "clientupdate client_away_message=lunch return_code=__1_");
    // The server's answer has to be processed before the pending count means anything.
    transport().drain();
    // Accepted without a caller's code: the entry is applied and removed, nothing is reported.
    EXPECT_EQ(handler->pendingReturnCodeCount(), 0u);
    EXPECT_TRUE(UiRecorder::instance().errors.empty());

    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_AWAY_MESSAGE, "back"), 0u);
    ASSERT_EQ(handler->flushClientSelfUpdates("mine"), 0u);
    // The number moves on to 2 although entry 1 is already gone, so a late answer to an earlier
    // flush cannot be taken for this one. The event reports only the caller's "mine", without the
    // internal prefix.
    EXPECT_EQ(lastSent(), "clientupdate client_away_message=back return_code=mine return_code=__2_mine");
    ASSERT_TRUE(UiRecorder::instance().waitFor([] { return !UiRecorder::instance().errors.empty(); }));
    EXPECT_EQ(UiRecorder::instance().errors.back().returnCode, "mine");
    EXPECT_EQ(handler->pendingReturnCodeCount(), 0u);
}

// A refused update must leave the connection up, clear its pending entry and stay eligible for
// sending again.
TEST_F(HandlerCommands, RefusedUpdateReportsPermissionError) {
    auto handler = connected();
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_AWAY_MESSAGE, "x"), 0u);
    // Keep the server from answering: the test answers itself.
    transport().close();
    ASSERT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
    EXPECT_EQ(handler->pendingReturnCodeCount(), 1u);
    // The number 1 selects the pending entry, while the reported code comes from the tail of the
    // answer's own text: "abc" is reported although the flush was given no caller's code.
    handler->dispatchCommandText("error id=2568 msg=x return_code=__1_abc failed_permid=12", nullptr, 0, 0);
    EXPECT_EQ(handler->pendingReturnCodeCount(), 0u);
    ASSERT_EQ(UiRecorder::instance().errors.size(), 1u);
    EXPECT_EQ(UiRecorder::instance().errors[0].failedPermission, 12u);
    EXPECT_EQ(UiRecorder::instance().errors[0].returnCode, "abc");
    EXPECT_EQ(handler->getConnectStatus(), 4);
    // The refused value went back out of the requested set: the next flush asks for it again.
    const size_t before = transport().sent().size();
    ASSERT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
    ASSERT_EQ(transport().sent().size(), before + 1);
    EXPECT_EQ(lastSent(), "clientupdate client_away_message=x return_code=__2_");
}

TEST_F(HandlerCommands, ErrorAnswers) {
    // The first three rows keep the connection, and the row with id=256 does so without a report.
    // The others end it. The bad return codes cover a missing number ("__"), a missing closing
    // underscore ("__7"), an empty number ("___"), a non-number ("__x_") and numbers that match no
    // pending entry.
    struct Case {
        const char* text;
        size_t reports;        // onServerErrorEvent / permission reports
        int statusAfter;
        unsigned endCode;      // when the connection ends
    } cases[] = {
        {"error id=0 msg=ok", 1, 4, 0},
        {"error id=256 msg=x return_code=abc", 0, 4, 0},
        {"error id=5 msg=x extra_msg=more", 1, 4, 0},
        {"error msg=x", 0, 0, cverr::parameter_not_found},
        {"error id=x msg=x", 0, 0, cverr::convert_error},
        {"error id=0 msg=ok return_code=__", 0, 0, cverr::invalid_parameter},
        {"error id=0 msg=ok return_code=__7", 0, 0, cverr::invalid_parameter},
        {"error id=0 msg=ok return_code=___", 0, 0, cverr::invalid_parameter},
        {"error id=0 msg=ok return_code=__x_", 0, 0, cverr::invalid_parameter},
        {"error id=0 msg=ok return_code=__70000_", 0, 0, cverr::invalid_parameter},
        {"error id=0 msg=ok return_code=__9_", 0, 0, cverr::invalid_parameter},  // no pending entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every row needs a connection of its own, since a failing row ends it. The counts below
        // are exact, so reports of an earlier row must not be left in the recorder.
        auto handler = connected();
        handler->dispatchCommandText(c.text, nullptr, 0, 0);
        EXPECT_EQ(UiRecorder::instance().errors.size(), c.reports);
        EXPECT_EQ(handler->getConnectStatus(), c.statusAfter);
        // endCode is compared only for rows that disconnect; in the others it is a filler.
        if (c.statusAfter == 0) {
            EXPECT_EQ(UiRecorder::instance().last()->error, c.endCode);
        }
    }
}

// During the connect an error answer is final, whereas an established connection survives one such
// as id=5 above. The server's code arrives through the error event; the status event that follows
// carries 0.
TEST_F(HandlerCommands, ErrorWhileConnectingEndsTheAttempt) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    transport().drain();
    handler->dispatchCommandText("error id=3329 msg=banned", nullptr, 0, 0);
    EXPECT_EQ(UiRecorder::instance().errors.size(), 1u);
    EXPECT_EQ(UiRecorder::instance().last()->status, 0);
    EXPECT_EQ(UiRecorder::instance().last()->error, 0u);
    EXPECT_TRUE(transport().closed());
}

TEST_F(HandlerCommands, DispatchKeepsTheConnectionForUnknownAndPendingCommands) {
    auto handler = connected();
    LogCapture logs;
    // Of these three commands only this one reaches the raw hook, and none of them costs the
    // connection.
    handler->dispatchCommandText("notifyfiletransferlist a=1", nullptr, 0, 0);  // hook, no handler
    handler->dispatchCommandText("setwhisperlist", nullptr, 0, 0);
    handler->dispatchCommandText("notifyconnectioninfo clid=1", nullptr, 0, 0);
    EXPECT_TRUE(logs.contains("Received unknown packet"));
    EXPECT_EQ(handler->getConnectStatus(), 4);
    EXPECT_EQ(UiRecorder::instance().rawCommands, std::vector<std::string>{"notifyfiletransferlist a=1"});

    // A packet of nothing but white space has no command name. Unlike an unknown command it counts
    // as malformed and ends the connection with invalid_parameter.
    handler->dispatchCommandText(" \r\n", nullptr, 0, 0);
    EXPECT_TRUE(logs.contains("Invalid command packet structure"));
    EXPECT_EQ(handler->getConnectStatus(), 0);
    EXPECT_EQ(UiRecorder::instance().last()->error, cverr::invalid_parameter);

    // The handler is disconnected by now, so even a well-formed answer is logged and dropped.
    handler->dispatchCommandText("error id=0 msg=ok", nullptr, 0, 0);
    EXPECT_TRUE(logs.contains("Got command data while disconnected, dropping"));
}

// While connecting, a command that comes with a sender address must match the server in both host
// and port. The test above passes a null address during the connect and its answer is still acted
// on.
TEST_F(HandlerCommands, CommandFromAnotherEndpointWhileConnectingIsDropped) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    transport().drain();
    LogCapture logs;
    for (const char* address : {"127.0.0.2", "127.0.0.1"}) {  // another host; the same host, another port
        ScSocketAddress other = *parseAddressLiteral(address, address[8] == '2' ? 9987 : 9988);
        handler->dispatchCommandText("error id=3329 msg=banned", &other, 5, 0);
    }
    EXPECT_TRUE(logs.contains("Dropped command data from an unexpected IP/Port while connecting"));
    EXPECT_TRUE(logs.contains("Expected answer from: 127.0.0.1 9987, but received answer from: 127.0.0.2 9987"));
    EXPECT_TRUE(UiRecorder::instance().errors.empty());
    EXPECT_EQ(handler->getConnectStatus(), 1);
    EXPECT_FALSE(transport().closed());
    // From the server's own address the same answer ends the attempt.
    const ScSocketAddress server = *parseAddressLiteral("127.0.0.1", 9987);
    handler->dispatchCommandText("error id=3329 msg=banned", &server, 6, 0);
    EXPECT_EQ(handler->getConnectStatus(), 0);
}

TEST_F(HandlerCommands, BeforeTheKeyAgreementOnlyHandshakeCommandsAndErrorsAreTaken) {
    auto handler = makeWith(nullptr);  // the server never answers: no key agreement
    ASSERT_EQ(start(*handler), 0u);
    LogCapture logs;
    const ScSocketAddress server = *parseAddressLiteral("127.0.0.1", 9987);
    // The sender is the right one here, so the missing key agreement is the only reason for the
    // drop. The attempt itself goes on.
    handler->dispatchCommandText("notifyfiletransferlist a=1", &server, 1, 0);
    EXPECT_TRUE(logs.contains("Dropped \"notifyfiletransferlist\" received before the key agreement"));
    EXPECT_TRUE(UiRecorder::instance().rawCommands.empty());  // not even the raw hook saw it
    // A premature "initserver" is not merely dropped like the notification before it: it ends the
    // attempt and closes the transport.
    handler->dispatchCommandText("initserver acn=x aclid=7 pv=6 client_talk_power=1", &server, 2, 0);
    EXPECT_EQ(handler->getConnectStatus(), 0);
    EXPECT_EQ(UiRecorder::instance().last()->error, cverr::failed_connection_initialization);
    EXPECT_TRUE(transport().closed());
}

// A server sets its error and stop texts up to the command size; they reach the page as its
// property texts do, cut to the long-text limit on a character boundary.
TEST_F(HandlerCommands, ServerErrorAndStopTextsAreCutToTheLongTextLimit) {
    const std::string long_text = "\xC3\xA9" + std::string(256 * 1024, 'm');  // "é" and 256 KiB
    const size_t limit = 8 * 1024;
    {
        auto handler = connected();
        handler->dispatchCommandText("error id=5 msg=" + long_text + " extra_msg=" + long_text, nullptr, 0, 0);
        ASSERT_EQ(UiRecorder::instance().errors.size(), 1u);
        const ServerErrorEvent& error = UiRecorder::instance().errors[0];
        // The limit counts bytes, not characters: the 8192 bytes kept are the two of the "é" and
        // 8190 times "m". Message and extra text are cut separately, each to the full limit.
        EXPECT_EQ(error.message, long_text.substr(0, limit));
        EXPECT_EQ(error.extra, long_text.substr(0, limit));
    }
    // The own client's leave tells of the stop. A character the limit would split is left out whole.
    auto handler = connected();
    // 8191 bytes of "s" leave room for one byte, but "é" takes two. Keeping half of it would give
    // invalid UTF-8, so the expected text stops at 8191 bytes.
    const std::string stop = std::string(limit - 1, 's') + "\xC3\xA9" + "tail";
    handler->dispatchCommandText("notifyclientleftview cfid=1 ctid=0 reasonid=11 reasonmsg=" + stop + " clid=7", nullptr,
                                 0, 0);
    ASSERT_EQ(UiRecorder::instance().stopMessages.size(), 1u);
    EXPECT_EQ(UiRecorder::instance().stopMessages[0], std::string(limit - 1, 's'));
}

TEST_F(HandlerCommands, OwnClientLeavingEndsTheConnectionByReason) {
    struct Case {
        uint32_t reason;
        unsigned code;
    } cases[] = {{8, 0}, {3, cverr::connection_lost}, {11, cverr::server_shutting_down}};
    for (const auto& c : cases) {
        auto handler = connected();
        // Client 9 has to be in view first, so that its leave below concerns a client the handler
        // knows.
        handler->dispatchCommandText("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 client_nickname=Bob", nullptr,
                                     0, 0);
        // "|" separates the entries of one command. The own client, 7, stands in the second entry
        // while reasonid is given only in the first, so the handler must go through all entries
        // and apply the shared reason to each.
        handler->dispatchCommandText("notifyclientleftview cfid=1 ctid=0 reasonid=" + std::to_string(c.reason) +
                                         " reasonmsg=bye clid=9|clid=7",
                                     nullptr, 0, 0);
        EXPECT_EQ(handler->getConnectStatus(), 0) << c.reason;
        EXPECT_EQ(UiRecorder::instance().last()->error, c.code) << c.reason;
    }
}
}  // namespace

namespace {
// Own changes that nobody flushes are sent by the timer. Nine ticks send nothing, and the tenth
// sends exactly one update, without a caller's code.
TEST_F(HandlerCommands, EveryTenthTimerTickFlushesOwnChanges) {
    auto handler = connected();
    transport().close();  // answers are not needed here
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_AWAY_MESSAGE, "brb"), 0u);
    const size_t before = transport().sent().size();
    using Origin = ServerConnectionHandler::CommandOrigin;
    // The origin must be Transport: the same text received from the server is dropped and would
    // not count as a tick.
    for (int i = 0; i < 9; ++i) handler->dispatchCommandText("dummy_timerevent", nullptr, 0, 0, Origin::Transport);
    EXPECT_EQ(transport().sent().size(), before);
    handler->dispatchCommandText("dummy_timerevent", nullptr, 0, 0, Origin::Transport);
    ASSERT_EQ(transport().sent().size(), before + 1);
    EXPECT_EQ(lastSent(), "clientupdate client_away_message=brb return_code=__1_");
}

// A start reports the own properties it changes, and a null meta data pointer means "leave as is"
// rather than "clear".
TEST_F(HandlerCommands, StartReportsChangedOwnPropertiesAndKeepsMetaDataWhenNull) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    const std::string meta = "m1";
    auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    ASSERT_EQ(handler->startConnection(std::move(key), 1, "127.0.0.1", 9987, "", "Eve", "Lobby", "", "", "hw", &meta),
              0u);
    // A start is refused while another is under way, so the first attempt is stopped before the
    // second one below.
    ASSERT_EQ(handler->stopConnection(""), 0u);
    std::vector<int> indexes;
    {
        std::lock_guard<std::mutex> guard(UiRecorder::instance().lock);
        for (const auto& [index, value] : UiRecorder::instance().selfUpdates) indexes.push_back(index);
    }
    // Comparing the whole list fixes the order as well as the content; a further reported property
    // would fail the test too.
    EXPECT_EQ(indexes, (std::vector<int>{prop::CLIENT_NICKNAME, prop::CLIENT_DEFAULT_CHANNEL,
                                         prop::CLIENT_UNIQUE_IDENTIFIER, prop::CLIENT_META_DATA}));
    key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    ASSERT_EQ(handler->startConnection(std::move(key), 1, "127.0.0.1", 9987, "", "Eve", "Lobby", "", "", "hw", nullptr),
              0u);
    EXPECT_EQ(handler->getClientSelfVariableAsString(prop::CLIENT_META_DATA), "m1");
}
}  // namespace

namespace {
// Timer ticks and loss events can still arrive when there is no connection. They must cause
// neither the log line that ordinary commands get in that state nor a status change.
TEST_F(HandlerCommands, TransportEventsWhileDisconnectedAreHandledQuietly) {
    auto handler = make();
    LogCapture logs;
    using Origin = ServerConnectionHandler::CommandOrigin;
    handler->dispatchCommandText("dummy_timerevent", nullptr, 0, 0, Origin::Transport);
    handler->dispatchCommandText("dummy_connectionlost", nullptr, 0, 0, Origin::Transport);
    EXPECT_FALSE(logs.contains("Got command data while disconnected"));
    EXPECT_TRUE(UiRecorder::instance().statusList().empty());
}
}  // namespace

namespace {
TEST_F(HandlerCommands, AccountIdDataIsNeverReportedAndDoesNotOutliveAFailedStart) {
    const std::string secret = "c2EyebX2EYVqT097bfKaj2O8XUWnyPU=";
    m_resolver = [](const std::string&, uint16_t, ScSocketAddress&, std::string& text) {
        text = "no such host";
        return ResolveOutcome::failed;
    };
    auto handler = make();
    // The capture begins before the data is set, so the last check covers the setter, the failed
    // start and the successful one.
    LogCapture logs;
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_MYCORVELANT_ID, secret), 0u);
    // The getter does not give the data back, not even to the caller that set it.
    EXPECT_NE(handler->getClientSelfVariableAsString(prop::CLIENT_MYCORVELANT_ID), secret);
    auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    EXPECT_EQ(handler->startConnection(std::move(key), 1, "no.such.host", 9987, "", "Eve", "", "", "", "hw", nullptr),
              cverr::failed_connection_initialization);
    // The failed start took the data: the next start has none to parse (it would refuse this
    // text with 4608) and reaches the server without account credentials.
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    EXPECT_EQ(m_factory.script->lastClientInit().find("myCorvelantId"), std::string::npos);
    {
        std::lock_guard<std::mutex> guard(UiRecorder::instance().lock);
        // Neither the property's index nor its text under some other index may appear among the
        // reported updates.
        for (const auto& [index, value] : UiRecorder::instance().selfUpdates) {
            EXPECT_NE(index, prop::CLIENT_MYCORVELANT_ID);
            EXPECT_EQ(value.find(secret), std::string::npos);
        }
    }
    EXPECT_FALSE(logs.contains(secret));
}
}  // namespace
