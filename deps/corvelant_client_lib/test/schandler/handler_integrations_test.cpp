// Integrations on a connected handler with a fake account side: what asks the account side, what
// its answers send and store, the retry chain, answers that come late or after the handler ended,
// and the server's integration notifications as the user interface sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <future>
#include <thread>
#include <optional>

#include "chanclients/property_tables.h"
#include "fake_integration_account.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/sc_integration_text.h"
#include "view_fixture.h"

// Slots are called by number: a member's place in its table is its slot number.
static_assert(offsetof(ClientUIFunctionsRare, onIntegrationAddEvent) == 57 * sizeof(cv3_ui_slot));
static_assert(offsetof(ClientUIFunctionsRare, onIntegrationActionListFinishedEvent) == 63 * sizeof(cv3_ui_slot));

namespace {
using Mode = FakeIntegrationAccount::Mode;
using Answer = FakeIntegrationAccount::Answer;

const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::AtOnce: return "at once";
        case Mode::Later: return "later, from another thread";
        case Mode::Never: return "never";
    }
    return "?";
}

class HandlerIntegrations : public HandlerView {
protected:
    void SetUp() override {
        HandlerView::SetUp();
        CV_RECORD(m_rare, onIntegrationAddEvent, "intadd");
        CV_RECORD(m_rare, onIntegrationDelEvent, "intdel");
        CV_RECORD(m_rare, onIntegrationListEvent, "intlist");
        CV_RECORD(m_rare, onIntegrationListFinishedEvent, "intlistend");
        CV_RECORD(m_rare, onIntegrationActionAddEvent, "intactionadd");
        CV_RECORD(m_rare, onIntegrationActionListEvent, "intaction");
        CV_RECORD(m_rare, onIntegrationActionListFinishedEvent, "intactionend");
        m_io = &m_ioContext;
        // Retries wait milliseconds; the I/O context has no work guard, so running it returns
        // once no reply and no retry is left.
        m_retryUnit = std::chrono::milliseconds(1);
    }

    void runIo() {
        m_ioContext.restart();
        m_ioContext.run();
    }
    // Runs the posted replies and the retries; held answers are given from another thread until
    // the chain has ended.
    void settle(FakeIntegrationAccount& account, Mode mode) {
        runIo();
        while (mode == Mode::Later && account.heldAnswers() > 0) {
            account.answerFromAnotherThread();
            runIo();
        }
    }
    // Waits (bounded) until every handler made is gone.
    void waitGone() {
        std::unique_lock<std::mutex> guard(m_live->lock);
        ASSERT_TRUE(m_live->none.wait_for(guard, std::chrono::seconds(20), [&] { return m_live->count == 0; }));
    }
    // What the handler sent from the `from`-th command on whose name is `name`.
    std::vector<std::string> sentNamed(const std::string& name, size_t from = 0) {
        std::vector<std::string> out;
        auto sent = transport().sent();
        for (size_t i = from; i < sent.size(); ++i)
            if (sent[i].text.rfind(name + " ", 0) == 0 || sent[i].text == name) out.push_back(sent[i].text);
        return out;
    }
    static std::string activeInfo(ServerConnectionHandler& handler) {
        return handler.getClientSelfVariableAsString(prop::CLIENT_ACTIVE_INTEGRATIONS_INFO);
    }

    // Declared before the fake so that it outlives it: a held answer posts into it.
    boost::asio::io_context m_ioContext;
    FakeIntegrationAccount m_account;
};

TEST_F(HandlerIntegrations, OnlyTheOwnClientsAccountIdAsksForTheTypes) {
    struct Row {
        const char* what;
        const char* update;
        int asks;
    };
    const Row rows[] = {
        {"own client, account id", "notifyclientupdated clid=7 client_mycorvelant_id=acc1", 1},
        {"own client, empty account id", "notifyclientupdated clid=7 client_mycorvelant_id=", 0},
        {"own client, no account id", "notifyclientupdated clid=7 client_nickname=Alicia", 0},
        {"another client, account id", "notifyclientupdated clid=5 client_mycorvelant_id=acc1", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto handler = populated();
        const int before = m_account.typeRequests();
        send(*handler, row.update);
        EXPECT_EQ(m_account.typeRequests() - before, row.asks);
        EXPECT_EQ(handler->getConnectStatus(), 4);
    }
}

TEST_F(HandlerIntegrations, TypesAnswerSendsTheRequestDataCommand) {
    struct Row {
        std::string types;
        Mode mode;
        std::vector<std::string> sent;
        size_t pending;  // requests still waiting for their answer
    };
    const std::string command = "newintegrationrequestdata client_integration=a\\sb";
    const std::vector<Row> rows = {
        {"", Mode::AtOnce, {}, 0},
        {"a b", Mode::AtOnce, {command}, 0},
        {"", Mode::Later, {}, 0},
        {"a b", Mode::Later, {command}, 0},
        {"a b", Mode::Never, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("'" + row.types + "' " + modeName(row.mode));
        m_account.setTypes(row.types);
        m_account.setMode(row.mode);
        auto handler = populated();
        const size_t from = transport().sent().size();
        send(*handler, "notifyclientupdated clid=7 client_mycorvelant_id=acc1");
        settle(m_account, row.mode);
        EXPECT_EQ(sentNamed("newintegrationrequestdata", from), row.sent);
        EXPECT_EQ(handler->pending_entries(), row.pending);
    }
}

TEST_F(HandlerIntegrations, SubscriptionAnswersStoreSendAndRetry) {
    struct Row {
        const char* what;
        std::vector<Answer> answers;
        bool connected;  // status 4, else 1 (the handshake not done)
        std::string stored;
        std::vector<std::string> clientUpdates;
        size_t requests;
        const char* logLine;
    };
    const std::vector<Row> rows = {
        {"text, no delay", {{"info-1", 0}}, true, "info-1", {"clientupdate client_active_integrations_info=info-1"}, 1,
         nullptr},
        {"no text, delay 30", {{"", 30}, {"", 0}}, true, "", {}, 2,
         "subscription info not present yet - next request in 30 seconds"},
        {"text and delay, then a newer text",
         {{"info-2", 5}, {"info-3", 0}},
         true,
         "info-3",
         {"clientupdate client_active_integrations_info=info-2", "clientupdate client_active_integrations_info=info-3"},
         2,
         "subscription info not present yet - next request in 5 seconds"},
        {"below status 2", {{"info-1", 30}}, false, "", {}, 1,
         "wrong connection status for integration subscription reply"},
    };
    for (Mode mode : {Mode::AtOnce, Mode::Later}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", " + modeName(mode));
            const size_t before = m_account.requests().size();
            m_account.setAnswers(row.answers);
            m_account.setMode(mode);
            std::shared_ptr<ServerConnectionHandler> handler;
            if (row.connected) {
                handler = populated();
            } else {
                handler = makeWith(nullptr);  // the server never answers: the handler stays at 1
                ASSERT_EQ(start(*handler), 0u);
            }
            // Scripted answers count from the first request of the row.
            m_account.setAnswersFrom(before);
            const size_t from = transport().sent().size();
            LogCapture logs;
            if (row.connected)
                send(*handler, "notifynewintegrationrequestdata integrationrequestdata=req\\s1");
            else
                ASSERT_TRUE(handler->request_user_subscription_info("req 1"));
            settle(m_account, mode);

            EXPECT_EQ(activeInfo(*handler), row.stored);
            std::vector<std::string> updates;
            for (std::string text : sentNamed("clientupdate", from)) {
                if (size_t code = text.find(" return_code="); code != std::string::npos) text.erase(code);
                updates.push_back(text);
            }
            EXPECT_EQ(updates, row.clientUpdates);
            const auto requests = m_account.requests();
            EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
                      std::vector<std::string>(row.requests, "req 1"));
            if (row.logLine) {
                EXPECT_TRUE(logs.contains(row.logLine)) << row.logLine;
            }
            EXPECT_EQ(handler->pending_entries(), 0u);
        }
    }
}

// "initserver" may carry request data of its own; the answer arrives once the handler is at status 2.
TEST_F(HandlerIntegrations, InitServerRequestDataIsAskedFor) {
    m_account.setAnswers({{"info-5", 0}});
    Faults faults;
    faults.integrationRequestData = "init data";
    auto handler = make(faults);
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    runIo();
    EXPECT_EQ(m_account.requests(), (std::vector<std::string>{"init data"}));
    EXPECT_EQ(activeInfo(*handler), "info-5");
}

// A server repeating its request data: the newer answer's retry replaces the pending one, so the
// first data is never asked for again (its retry would come a second after the second chain ends).
TEST_F(HandlerIntegrations, NewerRetryReplacesThePendingOne) {
    m_account.setAnswers({{"", 1000}, {"", 1}, {"", 0}});
    auto handler = populated();
    send(*handler, "notifynewintegrationrequestdata integrationrequestdata=A");
    send(*handler, "notifynewintegrationrequestdata integrationrequestdata=B");
    runIo();
    EXPECT_EQ(m_account.requests(), (std::vector<std::string>{"A", "B", "B"}));
    EXPECT_EQ(handler->getConnectStatus(), 4);
}

// An answer given inside the account side's call (under the registry's lock) only posts its body.
TEST_F(HandlerIntegrations, AnswerGivenAtOnceTakesEffectAfterTheRegistryCallReturned) {
    m_account.setTypes("a b");
    m_account.setAnswers({{"info-1", 0}});
    auto handler = populated();
    std::string infoInsideTheCall = "unset";
    size_t sentInsideTheCall = 0;
    m_account.setAfterAnswer([&] {
        infoInsideTheCall = activeInfo(*handler);
        sentInsideTheCall = sentNamed("newintegrationrequestdata").size() + sentNamed("clientupdate").size();
    });

    send(*handler, "notifyclientupdated clid=7 client_mycorvelant_id=acc1");
    EXPECT_TRUE(handler->request_user_subscription_info("req"));
    EXPECT_EQ(infoInsideTheCall, "");
    EXPECT_EQ(sentInsideTheCall, 0u);
    EXPECT_EQ(activeInfo(*handler), "");
    EXPECT_TRUE(sentNamed("newintegrationrequestdata").empty());

    runIo();
    EXPECT_EQ(sentNamed("newintegrationrequestdata").size(), 1u);
    EXPECT_EQ(activeInfo(*handler), "info-1");
    m_account.setAfterAnswer({});
}

// The cycle the posting breaks: the retry (I/O thread) asks inside the registry's shared lock and
// is answered at once, while the dispatching thread holds the handler locks and asks for the
// registry's lock, and a writer waits for it (so new readers wait too). The deadline only bounds a
// hang.
TEST_F(HandlerIntegrations, AnswersAtOnceWithAWaitingRegistryWriterDoNotDeadlock) {
    m_account.setTypes("a b");
    m_account.setAnswers({{"info", 1}});  // every answer asks again a millisecond later
    auto handler = populated();
    auto work = boost::asio::make_work_guard(m_ioContext);
    m_ioContext.restart();
    std::thread io([&] { m_ioContext.run(); });
    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto& registry = com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance();
        while (!done) registry.set_account_management_callbacks(nullptr);
    });
    auto dispatching = std::async(std::launch::async, [&] {
        ASSERT_TRUE(handler->request_user_subscription_info("req"));
        for (int i = 0; i < 300; ++i)
            send(*handler, "notifyclientupdated clid=7 client_mycorvelant_id=acc" + std::to_string(i));
    });
    const bool finished = dispatching.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished) {
        ADD_FAILURE() << "the dispatching thread and the registry deadlocked";
        std::abort();  // the threads cannot be joined
    }
    done = true;
    writer.join();
    handler.reset();  // ends the retry chain
    ASSERT_NO_FATAL_FAILURE(waitGone());
    work.reset();
    m_ioContext.stop();
    io.join();
    EXPECT_GE(m_account.typeRequests(), 300);
}

TEST_F(HandlerIntegrations, AnswersAndRetriesAfterTheHandlerEndedDoNothing) {
    enum class When { HeldAnswerGivenAfterTheEnd, PostedAnswerRunAfterTheEnd, RetryPendingAtTheEnd };
    struct Row {
        const char* what;
        When when;
    };
    const Row rows[] = {
        {"held answer given after the end", When::HeldAnswerGivenAfterTheEnd},
        {"answer posted before the end, run after it", When::PostedAnswerRunAfterTheEnd},
        {"retry pending at the end", When::RetryPendingAtTheEnd},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        m_account.setMode(row.when == When::HeldAnswerGivenAfterTheEnd ? Mode::Never : Mode::AtOnce);
        m_account.setTypes("a b");
        m_account.setAnswers({{"info-1", 1}});
        const size_t before = m_account.requests().size();
        m_account.setAnswersFrom(before);
        auto handler = populated();
        send(*handler, "notifyclientupdated clid=7 client_mycorvelant_id=acc1");
        ASSERT_TRUE(handler->request_user_subscription_info("req"));
        if (row.when == When::RetryPendingAtTheEnd) {
            // Runs the two posted answers (one handler each), which store, send and schedule.
            m_ioContext.restart();
            EXPECT_EQ(m_ioContext.poll_one() + m_ioContext.poll_one(), 2u);
            EXPECT_EQ(activeInfo(*handler), "info-1");
        }
        handler.reset();
        ASSERT_NO_FATAL_FAILURE(waitGone());
        if (row.when == When::HeldAnswerGivenAfterTheEnd) m_account.answerFromAnotherThread();
        runIo();
        EXPECT_EQ(m_account.requests().size() - before, 1u);  // no retry asked again
    }
}

// Answers and retries asked for on one connection reach nothing after a reconnect: the server
// now connected neither receives the types nor the stored subscription info, and nothing is
// asked again.
TEST_F(HandlerIntegrations, AnswersAndRetriesFromBeforeAReconnectAreDropped) {
    struct Row {
        const char* what;
        bool held;  // the answers are given after the reconnect; else a retry is pending at it
    };
    const Row rows[] = {{"answers given after the reconnect", true}, {"retry pending at the reconnect", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        m_account.setMode(row.held ? Mode::Never : Mode::AtOnce);
        m_account.setTypes("a b");
        // A retry that were still made would be answered without a further retry.
        m_account.setAnswers({{"info-1", 1}, {"", 0}});
        const size_t before = m_account.requests().size();
        m_account.setAnswersFrom(before);
        auto handler = populated();
        send(*handler, "notifyclientupdated clid=7 client_mycorvelant_id=acc1");
        ASSERT_TRUE(handler->request_user_subscription_info("req"));
        if (!row.held) {
            // The two answers store, send and schedule the retry on the first connection.
            m_ioContext.restart();
            EXPECT_EQ(m_ioContext.poll_one() + m_ioContext.poll_one(), 2u);
            EXPECT_EQ(activeInfo(*handler), "info-1");
        }
        transport().drain();  // the script's answers to the first connection are in

        handler->closeConnection();
        UiRecorder::instance().reset();
        ASSERT_EQ(start(*handler), 0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
        transport().drain();
        const size_t from = transport().sent().size();

        if (row.held) m_account.answerFromAnotherThread();
        runIo();
        transport().drain();
        EXPECT_TRUE(sentNamed("newintegrationrequestdata", from).empty());
        for (const std::string& text : sentNamed("clientupdate", from))
            EXPECT_EQ(text.find("client_active_integrations_info"), std::string::npos) << text;
        EXPECT_EQ(activeInfo(*handler), "");
        EXPECT_EQ(m_account.requests().size() - before, 1u);  // no retry asked again
        EXPECT_EQ(handler->pending_entries(), 0u);
        EXPECT_EQ(handler->getConnectStatus(), 4);
    }
}

// The server's integration notifications: callbacks in order, and how the connection stands.
TEST_F(HandlerIntegrations, IntegrationNotifications) {
    const std::string action1 = "action=1 integrationid=i1 integrationactionid=11 responsetype=3 responsevalue=v1 ";
    const std::string action3 = "action=1 integrationid=i3 integrationactionid=13 responsetype=4 responsevalue=v3 ";
    const std::string action2 = "action=2 integrationid=i2 integrationactionid=12 responsetype=3 responsevalue=v2 ";
    const std::string actionList = "notifyintegrationactionlist ";
    const std::vector<ViewCase> cases = {
        {"list holding only a return code", {"notifyintegrationlist return_code=x"}, {"intlistend 'x'"}},
        {"list of two",
         {"notifyintegrationlist type=1 integrationid=i1 userinfo=u\\sv return_code=r|type=2 integrationid=id2 "
          "userinfo=w"},
         {"intlist 1 'i1' 2 'u v' 3 'r'", "intlist 2 'id2' 3 'w' 1 'r'", "intlistend 'r'"}},
        {"list without an item", {"notifyintegrationlist"}, {}, cverr::parameter_not_found},
        {"list item without user info", {"notifyintegrationlist type=1 integrationid=i1 x=1"}, {},
         cverr::parameter_not_found},
        {"list item of a bad type", {"notifyintegrationlist type=abc integrationid=i1 userinfo=u"}, {},
         cverr::convert_error},
        {"actions of kinds 1, 2, 1",
         {actionList + action1 + "actionparam=12abc|" + action2 + "actionparam=7|" + action3 + "actionparam=\\s+8"},
         {"intaction 'i1' 2 3 'v1' 12 11 ''", "intaction 'i3' 2 4 'v3' 8 13 ''", "intactionend ''"}},
        {"actions of kind 2 only", {actionList + action2 + "actionparam=7|" + action2 + "actionparam=8"}, {}},
        {"action without a digit among good ones",
         {actionList + action1 + "actionparam=abc return_code=rc|" + action3 + "actionparam=8"},
         {"intaction 'i3' 2 4 'v3' 8 13 'rc'", "intactionend 'rc'"},
         cverr::convert_error,
         "invalid data in integration action list: sgid."},
        {"action beyond 64 bits", {actionList + action1 + "actionparam=18446744073709551616"}, {}, cverr::convert_error,
         "invalid data in integration action list: sgid."},
        {"action item missing its response value",
         {actionList + "action=1 integrationid=i1 integrationactionid=11 responsetype=3 actionparam=1|" + action3 +
          "actionparam=8"},
         {"intaction 'i3' 2 4 'v3' 8 13 ''", "intactionend ''"},
         cverr::convert_error},
        {"action added",
         {"notifyintegrationactionadd " + action1 + "actionparam=9 return_code=rc"},
         {"intactionadd 'i1' 2 3 'v1' 9 11 'rc'"}},
        {"action added with too few parameters", {"notifyintegrationactionadd action=1 x=1"}, {}},
        {"integration added",
         {"notifyintegrationadd integrationid=i1 type=2 vsedpubkey=pk signature=sig timestamp=99 virtualserver_id=vs"},
         {"intadd 2 'i1' 2 'pk' 2 'sig' 3 99 'vs' ''"}},
        {"integration added without a signature",
         {"notifyintegrationadd integrationid=i1 type=2 vsedpubkey=pk timestamp=99 virtualserver_id=vs"}, {},
         cverr::parameter_not_found},
        {"integration added with a bad time stamp",
         {"notifyintegrationadd integrationid=i1 type=2 vsedpubkey=pk signature=s timestamp=-1 virtualserver_id=vs"},
         {}, cverr::convert_error},
        {"integration deleted without a return code",
         {"notifyintegrationdel integrationid=i1 signature=sig timestamp=99 virtualserver_id=vs"},
         {"intdel 'i1' 2 'sig' 3 99 'vs' ''"}},
        {"request data missing", {"notifynewintegrationrequestdata"}, {}, cverr::parameter_not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handler = populated();
        LogCapture logs;
        for (const auto& text : c.commands) send(*handler, text);
        EXPECT_EQ(calls(), c.calls);
        if (c.endCode == ViewCase::kStaysConnected) {
            EXPECT_EQ(handler->getConnectStatus(), 4);
        } else {
            EXPECT_EQ(handler->getConnectStatus(), 0);
            auto last = UiRecorder::instance().last();
            ASSERT_TRUE(last);
            EXPECT_EQ(last->error, c.endCode);
        }
        if (c.logLine) {
            EXPECT_TRUE(logs.has(LogLevel_ERROR, "SCHandler", c.logLine)) << c.logLine;
        }
    }
    EXPECT_TRUE(m_account.requests().empty());
}
}  // namespace

TEST(ServerGroupFromActionParam, ReadsLikeBaseTenStrtoull) {
    struct Row {
        const char* text;
        std::optional<uint64_t> value;
    };
    const Row rows[] = {
        {"12", 12},
        {"12abc", 12},
        {" \t+8", 8},
        {"-1", UINT64_MAX},
        {"18446744073709551615", UINT64_MAX},
        {"0", 0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" - 1", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999x", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(serverGroupFromActionParam(row.text), row.value) << "'" << row.text << "'";
}

namespace {
class AliveCheck : public Internal_Alive_Check {};
}  // namespace

TEST(InternalAliveCheck, RemovesByIdAndCancelsWhatIsLeftAtTheEnd) {
    std::shared_ptr<Internal_Alive_Check::Entry> first, second, third;
    {
        AliveCheck check;
        first = check.add_entry();
        second = check.add_entry();
        third = check.add_entry();
        EXPECT_EQ(first->id, 0);
        EXPECT_EQ(third->id, 2);
        check.remove_entry(second);
        check.remove_entry(second);  // no longer listed: ignored
        EXPECT_EQ(check.pending_entries(), 2u);
        EXPECT_FALSE(first->cancelled.load());
    }
    EXPECT_TRUE(first->cancelled.load());
    EXPECT_FALSE(second->cancelled.load());  // its reply ran before the end
    EXPECT_TRUE(third->cancelled.load());
}
