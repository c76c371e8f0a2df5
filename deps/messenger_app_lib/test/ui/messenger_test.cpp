// The UI side's messenger over a Program double: answers before `init`, the Program's
// construction record, the worker's delivery and its end, the credentials, and the presence
// service's login, logout, secrets and reset.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tempdir/temp_dir.h"
#include "ui/messenger.h"

namespace {

namespace app = messenger::app;
namespace web = messenger::web;
namespace gp = com::corvelant::mycorvelant::global_presence;
using messenger::ui::Account_Credentials;
using messenger::ui::Messenger;

struct Record {
    std::string error, name, return_id, payload;
    bool operator==(const Record&) const = default;
};

// What the Program double saw; shared with the test, outliving the double.
struct Program_Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<web::Callback_Data> queue;
    bool interrupted = false;
    bool waiting = false;
    std::optional<web::Program_Config> config;
    std::vector<Record> calls;
    std::vector<web::Login_Credentials> logins;
    std::function<void(app::Login_Result)> login_done;
    std::function<web::Login_Credentials()> credentials;
    std::string account_service_id;
    int logouts = 0;
    int setup_failures = 0;
    bool hook_stopped = false;
    bool destroyed = false;

    void push(const std::string& name, const std::string& payload) {
        std::lock_guard lock(mutex);
        web::Callback_Data record;
        record.name = name;
        record.payload = payload;
        queue.push_back(record);
        changed.notify_all();
    }
    // Bounds a hang only.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
};

class Program_Double final : public app::Program_Interface {
public:
    explicit Program_Double(std::shared_ptr<Program_Log> log) : log_(std::move(log)) {}
    ~Program_Double() override {
        std::lock_guard lock(log_->mutex);
        log_->destroyed = true;
    }
    void hook_stopped() override { log_->hook_stopped = true; }
    void call_method(const std::string& name, const std::string& params, const std::string& return_id) override {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back({"", name, return_id, params});
    }
    void poll_callback(web::Callback_Data& out, const std::atomic<bool>* stop) override {
        std::unique_lock lock(log_->mutex);
        log_->interrupted = false;
        log_->waiting = true;
        log_->changed.notify_all();
        for (;;) {
            if (log_->interrupted || (stop && stop->load())) {
                out.valid = false;
                break;
            }
            if (!log_->queue.empty()) {
                out = log_->queue.front();
                out.valid = true;
                log_->queue.pop_front();
                break;
            }
            log_->changed.wait(lock);
        }
        log_->waiting = false;
    }
    void interrupt_poll() override {
        std::lock_guard lock(log_->mutex);
        log_->interrupted = true;
        log_->changed.notify_all();
    }
    void login(const web::Login_Credentials& credentials, std::function<void(app::Login_Result)> done) override {
        log_->logins.push_back(credentials);
        log_->login_done = std::move(done);
    }
    void logout(std::function<void()> done) override {
        ++log_->logouts;
        done();
    }
    std::string make_random_secret() override { return std::string(64, '\0'); }
    void set_credentials_callback(std::function<web::Login_Credentials()> callback) override {
        log_->credentials = std::move(callback);
    }
    void set_account_service_id(const std::string& id) override { log_->account_service_id = id; }
    void account_setup_failed() override { ++log_->setup_failures; }

private:
    std::shared_ptr<Program_Log> log_;
};

class MessengerTest : public ::testing::Test {
protected:
    std::unique_ptr<Messenger> Make() {
        return std::make_unique<Messenger>(
            [this](const std::string& e, const std::string& n, const std::string& r, const std::string& p) {
                std::lock_guard lock(records_mutex);
                records.push_back({e, n, r, p});
                records_changed.notify_all();
            },
            "/data", "/program", "/data/logs", [this](const web::Program_Config& config) {
                program->config = config;
                return std::unique_ptr<app::Program_Interface>(new Program_Double(program));
            });
    }
    void Init(Messenger& messenger, std::optional<Account_Credentials> account = Account_Credentials{"acc", "hash", "tok"}) {
        Messenger_Config config;
        config.domain = "messenger.test";
        config.system_identity_id = "id-1";
        config.resolve = {{"dc1:9000", "127.0.0.1:1"}};
        messenger.init(config, [account](Account_Credentials& out) {
            if (!account) return false;
            out = *account;
            return true;
        });
    }
    std::vector<Record> Records() {
        std::lock_guard lock(records_mutex);
        return records;
    }
    bool WaitRecords(size_t n) {
        std::unique_lock lock(records_mutex);
        return records_changed.wait_for(lock, std::chrono::seconds(20), [&] { return records.size() >= n; });
    }
    // The account side's callbacks, recording what they get.
    std::shared_ptr<gp::Global_Presence_Callbacks> Callbacks() {
        auto callbacks = std::make_shared<gp::Global_Presence_Callbacks>();
        callbacks->set_login_result([this](gp::Global_Presence_Error e) { login_results.push_back(static_cast<int>(e)); });
        callbacks->set_logged_out([this] { ++logged_out; });
        callbacks->set_account_reset_result([this](gp::Account_Reset_Error, std::string token) { reset_tokens.push_back(token); });
        return callbacks;
    }

    std::shared_ptr<Program_Log> program = std::make_shared<Program_Log>();
    std::mutex records_mutex;
    std::condition_variable records_changed;
    std::vector<Record> records;
    std::vector<int> login_results;
    int logged_out = 0;
    std::vector<std::string> reset_tokens;
};

TEST_F(MessengerTest, BeforeInitCallsAreAnsweredAtOnceAndThePresenceServiceFails) {
    auto messenger = Make();
    messenger->call_method("get_chat", "cGFy", "js_1");
    messenger->call_method("send_message", "", "native");
    EXPECT_EQ(Records(), (std::vector<Record>{{"Not initialised", "get_chat", "js_1", ""},
                                              {"Not initialised", "send_message", "native", ""}}));
    messenger->set_callbacks(Callbacks());
    messenger->login("acc", "hash", "tok");
    EXPECT_EQ(login_results, std::vector<int>{3});
    EXPECT_EQ(messenger->create_secret(), "");
    messenger->reset_account();
    EXPECT_EQ(reset_tokens, std::vector<std::string>{""});
    EXPECT_TRUE(messenger->reset_pending());
    messenger->logout();
    EXPECT_EQ(logged_out, 0);
    EXPECT_EQ(messenger->credentials().domain, "");
    EXPECT_FALSE(program->config.has_value());
}

TEST_F(MessengerTest, InitBuildsTheProgramAndTheWorkerDeliversItsRecordsInOrder) {
    auto messenger = Make();
    Init(*messenger);
    ASSERT_TRUE(program->config.has_value());
    EXPECT_EQ(program->config->app_data_folder, "/data");
    EXPECT_EQ(program->config->executable_folder, "/program");
    EXPECT_EQ(program->config->logs_folder, "/data/logs");
    EXPECT_FALSE(program->config->flag);
    EXPECT_EQ(program->config->certificate.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);  // the built-in one
    EXPECT_EQ(program->config->system_identity_id, "id-1");
    EXPECT_EQ(program->config->resolve, (std::map<std::string, std::string>{{"dc1:9000", "127.0.0.1:1"}}));
    EXPECT_TRUE(program->config->push_system_factory);

    messenger->call_method("get_chat", "cGFy", "js_1");
    EXPECT_EQ(program->calls, (std::vector<Record>{{"", "get_chat", "js_1", "cGFy"}}));
    EXPECT_TRUE(Records().empty());

    for (int i = 0; i < 50; ++i) program->push("on_chat_new_event", std::to_string(i));
    ASSERT_TRUE(WaitRecords(50));
    const auto got = Records();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], (Record{"", "on_chat_new_event", "", std::to_string(i)}));

    // A second init is refused: the first Program stays.
    Messenger_Config other;
    messenger->init(other, {});
    EXPECT_FALSE(program->destroyed);
}

TEST_F(MessengerTest, DestructionInterruptsAWaitingPollAndNothingIsDeliveredAfterwards) {
    auto messenger = Make();
    Init(*messenger);
    ASSERT_TRUE(program->wait([&] { return program->waiting; }));
    messenger.reset();
    EXPECT_TRUE(program->hook_stopped);
    EXPECT_TRUE(program->destroyed);
    program->push("late", "");
    EXPECT_TRUE(Records().empty());
}

TEST_F(MessengerTest, AfterShutdownCallsAreAnsweredAsBeforeInit) {
    auto messenger = Make();
    Init(*messenger);
    messenger->shutdown();
    EXPECT_TRUE(program->destroyed);
    messenger->call_method("get_chat", "", "js_2");
    EXPECT_EQ(Records(), (std::vector<Record>{{"Not initialised", "get_chat", "js_2", ""}}));
    EXPECT_EQ(messenger->create_secret(), "");
    messenger->shutdown();  // a second time changes nothing
}

TEST_F(MessengerTest, DestructionBeforeInitEndsTheWaitingWorker) {
    auto messenger = Make();
    messenger.reset();  // a worker that spun or slept would not matter here; one that never woke would hang
    EXPECT_FALSE(program->config.has_value());
}

TEST_F(MessengerTest, TheCredentialsComeFromTheAccountSideWithTheConfiguredDomain) {
    struct Case {
        const char* what;
        std::optional<Account_Credentials> account;
        const char* account_id;
        const char* token;
    };
    const Case cases[] = {
        {"the account has all three", Account_Credentials{"acc", "hash", "tok"}, "acc", "tok"},
        {"the account lacks one", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        program = std::make_shared<Program_Log>();
        auto messenger = Make();
        Init(*messenger, c.account);
        ASSERT_TRUE(program->credentials);
        const web::Login_Credentials got = program->credentials();
        EXPECT_EQ(got.account_id, c.account_id);
        EXPECT_EQ(got.token, c.token);
        EXPECT_EQ(got.domain, "messenger.test");
        EXPECT_FALSE(got.reset_account);
    }
}

TEST_F(MessengerTest, LoginCarriesTheResetFlagAndItsResultsAreMapped) {
    auto messenger = Make();
    Init(*messenger);
    messenger->set_callbacks(Callbacks());

    // Any empty credential fails at once without a login.
    messenger->login("", "hash", "tok");
    messenger->login("acc", "", "tok");
    messenger->login("acc", "hash", "");
    EXPECT_EQ(login_results, (std::vector<int>{3, 3, 3}));
    EXPECT_TRUE(program->logins.empty());

    messenger->reset_account();
    ASSERT_EQ(reset_tokens.size(), 1u);
    EXPECT_EQ(reset_tokens[0].size(), 64u);
    messenger->login("acc", "hash", "tok");
    ASSERT_EQ(program->logins.size(), 1u);
    EXPECT_EQ(program->logins[0].domain, "messenger.test");
    EXPECT_TRUE(program->logins[0].reset_account);

    login_results.clear();
    const std::pair<int, int> mapping[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 3}, {-1, 3}};
    for (const auto& [result, error] : mapping) program->login_done(static_cast<app::Login_Result>(result));
    EXPECT_EQ(login_results, (std::vector<int>{0, 1, 2, 3, 4, 3, 3}));
    EXPECT_FALSE(messenger->reset_pending());
    messenger->login("acc", "hash", "tok");
    EXPECT_FALSE(program->logins.back().reset_account);

    messenger->logout();
    EXPECT_EQ(program->logouts, 1);
    EXPECT_EQ(logged_out, 1);
    messenger->set_account_service_id("mycv-7");
    EXPECT_EQ(program->account_service_id, "mycv-7");
    // The account side's word that the messenger account's set-up ended without one reaches the
    // Program (which tells the page).
    messenger->account_setup_failed();
    EXPECT_EQ(program->setup_failures, 1);
}

// The account side logs in again with the credentials of the login that holds (it does so after
// storing a new token): answered at once, the session stays. Other credentials, or the same ones
// after a failed login or a logout (the library's "on_logout" record, or the account side's), go
// out as a login.
TEST_F(MessengerTest, ALoginWithTheCredentialsThatHoldKeepsTheSession) {
    auto messenger = Make();
    Init(*messenger);
    messenger->set_callbacks(Callbacks());
    messenger->login("acc", "hash", "tok");
    ASSERT_EQ(program->logins.size(), 1u);
    program->login_done(app::Login_Result::ok);
    messenger->login("acc", "hash", "tok");
    EXPECT_EQ(program->logins.size(), 1u);
    EXPECT_EQ(login_results, (std::vector<int>{0, 0}));

    messenger->login("acc", "hash", "tok2");
    ASSERT_EQ(program->logins.size(), 2u);
    program->login_done(app::Login_Result::ok);
    program->push("on_logout", "");
    ASSERT_TRUE(WaitRecords(1));
    messenger->login("acc", "hash", "tok2");
    ASSERT_EQ(program->logins.size(), 3u);
    program->login_done(app::Login_Result::failed);
    messenger->login("acc", "hash", "tok2");
    ASSERT_EQ(program->logins.size(), 4u);
    program->login_done(app::Login_Result::ok);
    messenger->logout();
    messenger->login("acc", "hash", "tok2");
    EXPECT_EQ(program->logins.size(), 5u);
    EXPECT_EQ(login_results, (std::vector<int>{0, 0, 0, 3, 0}));
}

// The account side may log in again with the same credentials before the first login is answered
// (a slow back end): the second joins the first instead of going out, which the library would
// refuse and which would end the session the first opens. Other credentials still go out; after a
// logout the same ones go out again.
TEST_F(MessengerTest, ALoginWithTheCredentialsOfALoginOnItsWayJoinsIt) {
    auto messenger = Make();
    Init(*messenger);
    messenger->set_callbacks(Callbacks());
    messenger->login("acc", "hash", "tok");
    messenger->login("acc", "hash", "tok");
    messenger->login("acc", "hash", "tok");
    ASSERT_EQ(program->logins.size(), 1u);
    EXPECT_TRUE(login_results.empty());
    program->login_done(app::Login_Result::ok);
    EXPECT_EQ(login_results, (std::vector<int>{0, 0, 0}));
    messenger->login("acc", "hash", "tok");
    EXPECT_EQ(program->logins.size(), 1u);

    // A failure is told to every login that joined, and the same credentials then go out again.
    messenger->logout();
    login_results.clear();
    messenger->login("acc", "hash", "tok");
    messenger->login("acc", "hash", "tok");
    messenger->login("acc", "hash", "tok");
    ASSERT_EQ(program->logins.size(), 2u);
    program->login_done(app::Login_Result::failed);
    EXPECT_EQ(login_results, (std::vector<int>{3, 3, 3}));
    messenger->login("acc", "hash", "tok");
    ASSERT_EQ(program->logins.size(), 3u);

    // Other credentials while one is on its way go out; a logout lets the same ones go out.
    messenger->login("acc", "hash", "tok2");
    EXPECT_EQ(program->logins.size(), 4u);
    messenger->logout();
    messenger->login("acc", "hash", "tok2");
    EXPECT_EQ(program->logins.size(), 5u);
}

TEST_F(MessengerTest, WithoutCallbacksALoginCompletionLeavesTheResetFlag) {
    auto messenger = Make();
    Init(*messenger);
    messenger->reset_account();
    messenger->login("acc", "hash", "tok");
    program->login_done(app::Login_Result::ok);
    EXPECT_TRUE(messenger->reset_pending());
}

}  // namespace

namespace {

// With the real Program: every page call that cannot run is answered exactly once, with its own
// name and return id, in call order (a last call's answer shows that none came twice before it).
TEST(MessengerWithProgram, CallsThatCannotRunAreAnsweredOnceEach) {
    cvtest::TempDir folder;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Record> records;
    {
        Messenger messenger(
            [&](const std::string& e, const std::string& n, const std::string& r, const std::string& p) {
                std::lock_guard lock(mutex);
                records.push_back({e, n, r, p});
                changed.notify_all();
            },
            folder.path(), folder.path(), folder.path());
        messenger.init(Messenger_Config{}, {});
        struct Case {
            std::string name, params, return_id;
        };
        const Case cases[] = {
            {"no_such_method", "", "js_1"},
            {"Get_Chat", "", "js_2"},
            {"get_chat", "%%%not base64", "js_3"},
            {"get_chat", "", "native_4"},
            {"get_chat", std::string("a\0\"'", 4), "js_5"},
            {"sentinel", "", "js_6"},
        };
        for (const auto& c : cases) messenger.call_method(c.name, c.params, c.return_id);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return !records.empty() && records.back().return_id == "js_6";
        }));
        ASSERT_EQ(records.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(records[i].name, cases[i].name) << i;
            EXPECT_EQ(records[i].return_id, cases[i].return_id) << i;
        }
        EXPECT_EQ(records[0].error, "Unknown method");
        EXPECT_EQ(records[1].error, "Unknown method");
        EXPECT_FALSE(records[2].error.empty());
    }
}

}  // namespace
