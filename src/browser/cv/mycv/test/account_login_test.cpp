// Login, its results in every account status, the status fan-out and the client update requests.
#include "account_fixture.h"
#include "cv/mycv/account_part.h"
#include "recovery_key/recovery_key_store.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

using Answers = std::vector<std::pair<std::uint32_t, std::string>>;

class Account_Login : public Account_Test {
public:
    // Starts a login whose answers are collected in `answers`; the payload the manager got.
    acc::Payload_Ptr start_login(Answers& answers) {
        am->last_payload.reset();
        account->login("user@example.org", "secret-password",
                       [&answers](std::uint32_t code, const std::string& text) { answers.emplace_back(code, text); });
        return am->last_payload;
    }
};

TEST_F(Account_Login, ResultsByStatusAnswerOnceAndRepeatsChangeNothing) {
    struct Row {
        int status;
        int result;
        std::optional<std::pair<std::uint32_t, std::string>> answer;
        bool set_up;  // the session is kept and the items are moved
    };
    const Row rows[] = {
        {2, 5, std::make_pair(1u, std::string()), true},  {2, 2, std::make_pair(1u, std::string()), true},
        {1, 5, std::nullopt, false},                      {3, 2, std::nullopt, false},
        {0, 5, std::make_pair(6u, std::string()), false}, {4, 2, std::make_pair(6u, std::string()), false},
        {2, 7, std::make_pair(3u, std::string()), false}, {2, 8, std::make_pair(4u, std::string()), false},
        {2, 0, std::make_pair(6u, std::string()), false}, {2, 12, std::make_pair(6u, std::string()), false},
        {1, 7, std::make_pair(3u, std::string()), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("status " + std::to_string(row.status) + " result " + std::to_string(row.result));
        make_account();
        raise_status(row.status);
        page.clear();
        Answers answers;
        const auto payload = start_login(answers);
        ASSERT_TRUE(payload);
        EXPECT_TRUE(answers.empty());
        raise_result(row.result, payload);
        raise_result(row.result, payload);  // the service repeats itself
        if (row.answer) {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0], *row.answer);
        } else {
            EXPECT_TRUE(answers.empty());
        }
        EXPECT_EQ(count("onAccountStatusChanged") > 0, row.set_up);
    }
}

TEST_F(Account_Login, AnAcceptedLoginBeforeTheConnectionIsAnsweredByTheNextOne) {
    raise_status(1);
    Answers first;
    const auto payload = start_login(first);
    raise_result(5, payload);
    EXPECT_TRUE(first.empty());
    raise_status(2);
    raise_result(2, nullptr);  // the session the manager resumed on its own
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], std::make_pair(1u, std::string()));
    // The deferred payload is spent: a later session answers nobody.
    raise_result(2, nullptr);
    EXPECT_EQ(first.size(), 1u);
}

// Two logins accepted while connecting (one result repeated) all wait; the next settled status
// answers each once, also when no further login result comes.
TEST_F(Account_Login, EveryLoginAcceptedWhileConnectingIsAnsweredAtTheNextSettledStatus) {
    struct Row {
        int waiting_status;
        int settled_status;
        std::uint32_t code;  // 1: set up and logged in; 6: not set up
    };
    const Row rows[] = {{1, 2, 1u}, {3, 2, 1u}, {1, 0, 6u}, {1, 4, 6u}};
    for (const Row& row : rows) {
        SCOPED_TRACE("waiting in " + std::to_string(row.waiting_status) + ", settled in " +
                     std::to_string(row.settled_status));
        make_account();
        raise_status(row.waiting_status);
        Answers first, second;
        const auto first_payload = start_login(first);
        raise_result(5, first_payload);
        const auto second_payload = start_login(second);
        raise_result(2, second_payload);
        raise_result(2, second_payload);  // the service repeats itself
        EXPECT_TRUE(first.empty());
        EXPECT_TRUE(second.empty());
        raise_status(row.settled_status);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(first[0], std::make_pair(row.code, std::string()));
        EXPECT_EQ(second[0], std::make_pair(row.code, std::string()));
        // Nothing waits any more: later results and statuses answer nobody again.
        raise_result(2, nullptr);
        raise_status(row.settled_status);
        EXPECT_EQ(first.size(), 1u);
        EXPECT_EQ(second.size(), 1u);
    }
}

TEST_F(Account_Login, ARequestThatWasNotSentIsAnsweredAtOnceAndNeverAgain) {
    am->scripted = acc::Account_Error::offline;
    Answers answers;
    const auto payload = start_login(answers);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(static_cast<std::uint32_t>(acc::Account_Error::offline), std::string()));
    raise_status(2);
    raise_result(5, payload);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(Account_Login, AKeyMadeDuringTheLoginComesWithTheAnswerAndIsStored) {
    raise_key(20, "BACKUP-KEY", nullptr);  // no page asked for it: it waits for the login
    raise_status(2);
    Answers answers;
    raise_result(5, start_login(answers));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(1u, std::string("BACKUP-KEY")));
    std::vector<std::string> stored;
    account->request_stored_backup_key([&](const std::string& key) { stored.push_back(key); });
    EXPECT_EQ(stored, std::vector<std::string>{"BACKUP-KEY"});
    // The file is named after the account's stored-key name and holds no plain key.
    RecoveryKeyStore file(folder.path());
    file.load("stored_key_derived");
    EXPECT_EQ(file.get_key(), "derived:BACKUP-KEY sealed:BACKUP-KEY");
    // A second login hands out nothing more.
    Answers again;
    raise_result(5, start_login(again));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].second, "");
    // Logged out, an accepted result forgets the file's key.
    raise_status(0);
    raise_result(5, nullptr);
    stored.clear();
    account->request_stored_backup_key([&](const std::string& key) { stored.push_back(key); });
    EXPECT_EQ(stored, std::vector<std::string>{""});
}

TEST_F(Account_Login, AResultWithAPayloadOfAnotherKindIsLoggedAndAnswersNobody) {
    raise_status(2);
    raise_result(5, Payload::make<4>(Payload::Text_Answer([](const std::string&) { FAIL(); })));
    raise_result(7, std::make_shared<Payload>());
    EXPECT_TRUE(app_log.contains("[error] failed to call login callback"));
}

TEST_F(Account_Login, StatusFanOut) {
    struct Row {
        int status;
        int status_calls;
        bool lists;
        int reloads;
    };
    const Row rows[] = {{0, 2, true, 1}, {1, 1, false, 0}, {2, 2, true, 0}, {3, 1, false, 0}, {4, 2, true, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE("status " + std::to_string(row.status));
        page.clear();
        hotkey_reloads = 0;
        raise_status(row.status);
        EXPECT_EQ(count("onAccountStatusChanged"), row.status_calls);
        EXPECT_EQ(count("identitiesChangedEvent"), row.lists ? 1 : 0);
        EXPECT_EQ(count("bookmarksChangedEvent"), row.lists ? 1 : 0);
        EXPECT_EQ(count("hotkeyProfilesChangedEvent"), row.lists ? 1 : 0);
        EXPECT_EQ(hotkey_reloads, row.reloads);
        std::lock_guard<std::mutex> g(page.m);
        for (auto n : page.numbers) EXPECT_EQ(n, static_cast<std::uint32_t>(row.status));
    }
}

TEST_F(Account_Login, ClientUpdateRequests) {
    const struct {
        int value;
        const char* line;
    } rows[] = {{0, "Sync request to update the client"}, {1, "Sync requires to update the client"}, {2, nullptr}};
    for (const auto& row : rows) {
        page.clear();
        sync->event_handler()->raise<us::Event_Client_Update>(static_cast<acc::Client_Update_Request>(row.value));
        EXPECT_EQ(page.seen(), std::vector<std::string>{"mycvUpdateEvent"});
        EXPECT_EQ(page.numbers, std::vector<std::uint32_t>{static_cast<std::uint32_t>(row.value)});
        if (row.line) {
            EXPECT_TRUE(app_log.contains(std::string("[debug] ") + row.line));
        }
    }
    int lines = 0;  // value 2 writes none
    for (const auto& line : app_log.lines()) lines += line.find("update the client") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 2);
}

TEST_F(Account_Login, AccountFacts) {
    am->email = "user@example.org";
    am->user_name = "someone";
    am->account_id = std::string("\x01\x02\xff", 3);
    am->permissions = {"b", "a"};
    std::vector<std::string> texts;
    const auto keep = [&](const std::string& t) { texts.push_back(t); };
    account->get_account_email(keep);
    account->get_account_username(keep);
    account->get_account_mycv_id(keep);
    EXPECT_EQ(texts, (std::vector<std::string>{"user@example.org", "someone", "AQL/"}));
    std::vector<std::string> permissions;
    account->get_account_permissions([&](const std::vector<std::string>& p) { permissions = p; });
    EXPECT_EQ(permissions, (std::vector<std::string>{"b", "a"}));
    std::vector<std::uint32_t> codes;
    const auto code = [&](std::uint32_t c) { codes.push_back(c); };
    am->status = acc::Account_Status::pseudo_connected;
    account->get_mycv_account_state(code);
    EXPECT_TRUE(account->is_logged_in());
    account->logout(code);
    EXPECT_FALSE(account->is_logged_in());
    account->create_account("a@b.cd", "name", "short", code);
    account->create_account("a@b.cd", "name", "long enough", code);
    EXPECT_EQ(am->calls.back(), "create:a@b.cd");
    // The new account is answered with the service's verdict: made.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{4, 0, 7}));
    raise_management(2, nullptr);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{4, 0, 7, 0}));
}

// A new account the service refused or never heard of is answered with the service's verdict, so
// that the page can say why (the user name or the e-mail address taken, the service not reached).
// A second request answers the first as under way and takes the verdict; a verdict nobody waits for
// (a change's second answer) answers nothing; a logout answers a waiting request as not made.
TEST_F(Account_Test, ANewAccountIsAnsweredWithTheServicesVerdict) {
    struct Case {
        int verdict;
        std::uint32_t answered;
    };
    const Case cases[] = {{2, 0}, {14, 114}, {3, 103}, {0, 100}, {13, 113}, {1, 101}};
    for (const Case& c : cases) {
        std::vector<std::uint32_t> codes;
        account->create_account("a@b.cd", "name", "long enough", [&](std::uint32_t v) { codes.push_back(v); });
        account->create_account("e@f.gh", "other", "long enough", [&](std::uint32_t v) { codes.push_back(v); });
        EXPECT_EQ(codes, std::vector<std::uint32_t>{8}) << c.verdict;
        raise_management(c.verdict, nullptr);
        raise_management(5, nullptr);
        EXPECT_EQ(codes, (std::vector<std::uint32_t>{8, c.answered})) << c.verdict;
    }
    std::vector<std::uint32_t> codes;
    account->create_account("a@b.cd", "name", "long enough", [&](std::uint32_t v) { codes.push_back(v); });
    account->logout([&](std::uint32_t v) { codes.push_back(v); });
    raise_management(2, nullptr);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{1, 0}));
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test

namespace com::corvelant::client::ui::mycv_test {
namespace {

TEST_F(Account_Test, TheAccountPartReachesTheGlue) {
    auto part = make_mycv_account_part(*account);
    am->user_name = "someone";
    am->permissions = {"p"};
    am->status = acc::Account_Status::connected;
    std::vector<std::string> texts;
    part->username([&](const std::string& t) { texts.push_back(t); });
    part->stored_backup_key([&](const std::string& t) { texts.push_back("key:" + t); });
    EXPECT_EQ(texts, (std::vector<std::string>{"someone", "key:"}));
    EXPECT_EQ(part->permissions(), std::vector<std::string>{"p"});
    std::vector<std::uint32_t> codes;
    part->account_manager_state([&](std::uint32_t c) { codes.push_back(c); });
    // The third text is the password.
    part->create_account("a@b.cd", "name", "short", [&](std::uint32_t c) { codes.push_back(c); });
    part->password_quality("abc", [&](std::uint32_t c) { codes.push_back(c); });
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{2, 7, 4}));
    am->last_payload.reset();
    std::vector<std::pair<std::uint32_t, std::string>> logins;
    part->login("user@example.org", "pw", [&](std::uint32_t c, const std::string& t) { logins.emplace_back(c, t); });
    raise_result(7, am->last_payload);
    EXPECT_EQ(logins, (std::vector<std::pair<std::uint32_t, std::string>>{{3, ""}}));
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test

namespace com::corvelant::client::ui::mycv_test {
namespace {

TEST_F(Account_Test, DestroyedWhileTheManagerKeepsReporting) {
    for (int round = 0; round < 20; ++round) {
        make_account();
        std::atomic<bool> stop{false};
        std::thread reporter([&] {
            while (!stop.load()) {
                sync->event_handler()->raise<us::Event_Account_Status>(acc::Account_Status::connected);
                sync->event_handler()->raise<us::Event_Management_Text>(static_cast<acc::Management_Error>(4),
                                                                         std::string("KEY"), acc::Payload_Ptr());
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        account.reset();
        stop = true;
        reporter.join();
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
