// The datacenter client's engine against the loopback back end: queueing, implicit login and
// token, refused and unusable logins, re-login, anti-flood, network state, shutdown, and the
// completion-event and expiry mends.
#include "messenger_client_lib/src/lib/rpc/Rpc_Grpc.h"

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/Log_Capture.h"
#include "Rpc_Fixture.h"
#include "user.pb.h"

#include <boost/asio/post.hpp>

namespace rpc_test {
namespace {

using messenger_peer::Fault;
using messenger_peer::Login_Script;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

Fault reject(int times, int code, std::string message = {}) {
    Fault fault;
    fault.times = times;
    fault.reject_code = code;
    fault.reject_message = std::move(message);
    return fault;
}

Fault delay(int times, std::chrono::milliseconds by) {
    Fault fault;
    fault.times = times;
    fault.delay = by;
    return fault;
}

Login_Script token_reply(std::string token) {
    Login_Script script;
    script.token = std::move(token);
    return script;
}

Login_Script expiry_reply(int64_t seconds) {
    Login_Script script;
    script.expire_seconds = seconds;
    return script;
}

// One client of the peer's account "alice" with its five hooks recorded.
struct Engine {
    Io_Thread io;
    messenger_peer::Peer peer;
    std::unique_ptr<lib::Rpc_Grpc> client;
    std::mutex lock;
    std::vector<bool> network;
    int server_information = 0;
    int invalid_credentials = 0;
    std::vector<int> antiflood_state;
    std::vector<int> antiflood_wait;

    Engine() {
        peer.add_account(alice());
        lib::Backend_Endpoints endpoints;
        endpoints.resolve["dc1.test:9000"] = peer.address();
        client = std::make_unique<lib::Rpc_Grpc>(io.io, "dc1.test:9000", true, "", endpoints);
        client->set_network_state_callback([this](bool online) {
            std::lock_guard<std::mutex> guard(lock);
            network.push_back(online);
        });
        client->set_server_information_callback([this] {
            std::lock_guard<std::mutex> guard(lock);
            ++server_information;
        });
        client->set_invalid_credentials_callback([this] {
            std::lock_guard<std::mutex> guard(lock);
            ++invalid_credentials;
        });
        client->set_antiflood_state_callback([this](int n) {
            std::lock_guard<std::mutex> guard(lock);
            antiflood_state.push_back(n);
        });
        client->set_antiflood_wait_callback([this](int n) {
            std::lock_guard<std::mutex> guard(lock);
            antiflood_wait.push_back(n);
        });
    }
    ~Engine() { client.reset(); }

    std::error_code setup(lib::account::Auth_Data auth = {}, std::string password = "hash-a") {
        return client->setup_channel({"alice", password}, auth, 13);
    }
    lib::account::Auth_Data valid_token() {
        return token_valid_for(peer.issue_token("alice"), std::chrono::hours(1));
    }
    Outcome<api::GetIdentitiesReply> identities() {
        Waiter<api::GetIdentitiesReply> waiter;
        client->get_identities(std::make_unique<google::protobuf::Empty>(), waiter.callback());
        return waiter.get();
    }
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (const auto& call : peer.calls()) out.push_back(call.method);
        return out;
    }
    // Bounded wait (only against a hang) for a condition on the recorded hooks.
    template <typename Predicate>
    bool wait_until(Predicate done) {
        const auto limit = std::chrono::steady_clock::now() + kHangLimit;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (done()) return true;
            }
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Joins the channel thread, so that every hook it was going to call has run.
    void stop() { EXPECT_FALSE(client->shutdown_channel({})); }
};

int value(const std::error_code& error) { return error.value(); }

struct Scenario {
    const char* name;
    std::function<void(Engine&)> run;
};

std::vector<Scenario> scenarios() {
    return {
        {"queue_order", [](Engine& e) {
             ASSERT_FALSE(e.setup(e.valid_token()));
             e.peer.set_fault("getIdentities", delay(1, std::chrono::milliseconds(200)));
             Waiter<api::GetIdentitiesReply> first;
             Waiter<api::SuccessReply> second;
             e.client->get_identities(std::make_unique<google::protobuf::Empty>(), first.callback());
             e.client->validate_current_token(std::make_unique<google::protobuf::Empty>(), second.callback());
             EXPECT_EQ(value(second.get().error), 0);
             EXPECT_EQ(value(first.get().error), 0);
             EXPECT_EQ(e.methods(), (std::vector<std::string>{"getIdentities", "validateCurrentToken"}));
         }},
        {"implicit_login_then_bearer", [](Engine& e) {
             messenger_test::Log_Capture log;
             ASSERT_FALSE(e.setup());
             auto got = e.identities();
             ASSERT_EQ(value(got.error), 0);
             ASSERT_EQ(got.reply->identity_and_alias_list_size(), 1);
             EXPECT_EQ(got.reply->identity_and_alias_list(0).alias(), "Alice");
             auto calls = e.peer.calls();
             ASSERT_EQ(calls.size(), 2u);
             EXPECT_EQ(calls[0].method, "login");
             EXPECT_EQ(calls[0].authorization, "");
             EXPECT_EQ(calls[0].client_version, 13);
             EXPECT_EQ(calls[1].authorization, "Bearer " + e.client->get_auth_data().token);
             const std::string token = e.client->get_auth_data().token;
             EXPECT_FALSE(token.empty());
             e.stop();
             EXPECT_FALSE(log.records().empty());
             for (const auto& record : log.records()) {
                 EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
                 EXPECT_EQ(record.message.find("hash-a"), std::string::npos) << record.message;
             }
         }},
        {"expired_token_logs_in_first", [](Engine& e) {
             auto stale = token_valid_for(e.peer.issue_token("alice"), -std::chrono::seconds(5));
             ASSERT_FALSE(e.setup(stale));
             EXPECT_EQ(value(e.identities().error), 0);
             auto calls = e.peer.calls();
             ASSERT_EQ(calls.size(), 2u);
             EXPECT_EQ(calls[0].method, "login");
             EXPECT_NE(calls[1].authorization, "Bearer " + stale.token);
         }},
        {"login_and_create_account_add_no_login", [](Engine& e) {
             ASSERT_FALSE(e.setup());
             Done_Waiter login;
             e.client->login(login.callback());
             EXPECT_EQ(value(login.get()), 0);
             Waiter<api::CreateAccountReply> created;
             e.client->create_account(std::make_unique<api::CreateAccountRequest>(), created.callback());
             EXPECT_EQ(value(created.get().error), 0);
             EXPECT_EQ(e.methods(), (std::vector<std::string>{"login", "createAccount"}));
         }},
        {"login_refused_invalid_credentials", [](Engine& e) {
             ASSERT_FALSE(e.setup({}, "wrong"));
             Waiter<api::GetIdentitiesReply> first;
             Waiter<api::SuccessReply> queued;
             e.client->get_identities(std::make_unique<google::protobuf::Empty>(), first.callback());
             e.client->validate_current_token(std::make_unique<google::protobuf::Empty>(), queued.callback());
             auto got = first.get();
             EXPECT_EQ(value(got.error), 2001);
             ASSERT_NE(got.reply, nullptr);
             EXPECT_EQ(value(queued.get().error), 2001);
             EXPECT_TRUE(e.client->get_auth_data().token.empty());
             e.stop();
             EXPECT_EQ(e.invalid_credentials, 1);
             EXPECT_EQ(e.server_information, 0);
         }},
        {"login_refused_client_too_old", [](Engine& e) {
             Login_Script too_old;
             too_old.client_minimal_version = 14;
             e.peer.script_login(too_old);
             ASSERT_FALSE(e.setup());
             EXPECT_EQ(value(e.identities().error), 2009);
             // The numbers are set, then the hook runs, after the callbacks were handed over.
             ASSERT_TRUE(e.wait_until([&] { return e.server_information == 1; }));
             EXPECT_EQ(e.client->get_server_information(), std::make_pair(kMax, kMax));
             e.stop();
             EXPECT_EQ(e.server_information, 1);
             EXPECT_EQ(e.invalid_credentials, 0);
         }},
        {"unusable_login_replies", [](Engine& e) {
             ASSERT_FALSE(e.setup());
             const std::vector<Login_Script> unusable = {
                 token_reply(""),
                 [] {
                     Login_Script script;
                     script.omit_expiry = true;
                     return script;
                 }(),
                 expiry_reply(0),
                 expiry_reply(-5),
                 expiry_reply(std::numeric_limits<int64_t>::min()),
             };
             for (const auto& script : unusable) {
                 e.peer.script_login(script);
                 auto got = e.identities();
                 EXPECT_EQ(value(got.error), 2003);
                 EXPECT_NE(got.reply, nullptr);
                 EXPECT_EQ(e.client->get_auth_data(), lib::account::Auth_Data{});
             }
         }},
        {"expiry_in_the_past_is_kept_and_logged_in_again", [](Engine& e) {
             e.peer.script_login(expiry_reply(1000));
             ASSERT_FALSE(e.setup());
             EXPECT_EQ(value(e.identities().error), 0);
             EXPECT_EQ(value(e.identities().error), 0);
             EXPECT_EQ(e.peer.count("login"), 2u);
         }},
        {"expiry_near_the_largest_int64_is_clamped", [](Engine& e) {
             e.peer.script_login(expiry_reply(kMax - 1));
             ASSERT_FALSE(e.setup());
             EXPECT_EQ(value(e.identities().error), 0);
             EXPECT_EQ(e.client->get_auth_data().expire_time.time_since_epoch().count(), kMax);
             EXPECT_EQ(value(e.identities().error), 0);
             EXPECT_EQ(e.peer.count("login"), 1u);
         }},
        {"unauthenticated_four_times_with_valid_token", [](Engine& e) {
             ASSERT_FALSE(e.setup(e.valid_token()));
             e.peer.set_fault("getIdentities", reject(4, 16, "stale"));
             Waiter<api::GetIdentitiesReply> first;
             Waiter<api::SuccessReply> queued;
             e.client->get_identities(std::make_unique<google::protobuf::Empty>(), first.callback());
             e.client->validate_current_token(std::make_unique<google::protobuf::Empty>(), queued.callback());
             EXPECT_EQ(value(first.get().error), 2003);
             EXPECT_EQ(value(queued.get().error), 2003);
             EXPECT_EQ(e.peer.count("login"), 3u);
             EXPECT_EQ(e.peer.count("getIdentities"), 4u);
         }},
        {"unauthenticated_after_implicit_login_fails_at_third", [](Engine& e) {
             ASSERT_FALSE(e.setup());
             e.peer.set_fault("getIdentities", reject(4, 16));
             EXPECT_EQ(value(e.identities().error), 2003);
             EXPECT_EQ(e.peer.count("login"), 3u);
             EXPECT_EQ(e.peer.count("getIdentities"), 3u);
         }},
        {"hostile_statuses_and_empty_texts", [](Engine& e) {
             ASSERT_FALSE(e.setup(e.valid_token()));
             for (int code : {20, 17, 2, 15}) {
                 e.peer.set_fault("getIdentities", reject(1, code));
                 auto got = e.identities();
                 EXPECT_EQ(value(got.error), 2010) << code;
                 ASSERT_NE(got.reply, nullptr);
                 EXPECT_EQ(got.reply->identity_and_alias_list_size(), 0);
             }
             EXPECT_EQ(value(e.identities().error), 0);
         }},
        {"antiflood_replies", [](Engine& e) {
             ASSERT_FALSE(e.setup(e.valid_token()));
             struct Row {
                 std::string message;
                 std::vector<int> state;
                 std::vector<int> wait;
             };
             const std::vector<Row> rows = {
                 {"Spamming:RETRY=30", {30}, {30}},
                 {"Spamming:RETRY=0", {0}, {}},
                 {"Spamming:RETRY=abc", {}, {10}},
                 {"spamming:RETRY=5", {}, {10}},
                 {"xSpamming:RETRY=5", {}, {10}},
                 {"Spamming:RETRY= 7a", {7}, {7}},
                 {"Spamming:RETRY=", {}, {10}},
                 {"", {}, {10}},
                 {"Spamming:RETRY=99999999999", {}, {10}},
                 {"Spamming:RETRY=-3", {-3}, {}},
             };
             for (const Row& row : rows) {
                 {
                     std::lock_guard<std::mutex> guard(e.lock);
                     e.antiflood_state.clear();
                     e.antiflood_wait.clear();
                 }
                 e.peer.set_fault("getIdentities", reject(1, 8, row.message));
                 Waiter<api::GetIdentitiesReply> refused;
                 Waiter<api::SuccessReply> next;
                 e.client->get_identities(std::make_unique<google::protobuf::Empty>(), refused.callback());
                 e.client->validate_current_token(std::make_unique<google::protobuf::Empty>(), next.callback());
                 EXPECT_EQ(value(refused.get().error), 2012) << row.message;
                 EXPECT_EQ(value(next.get().error), 0) << row.message;
                 std::lock_guard<std::mutex> guard(e.lock);
                 EXPECT_EQ(e.antiflood_state, row.state) << row.message;
                 EXPECT_EQ(e.antiflood_wait, row.wait) << row.message;
             }
         }},
        {"network_state_sequence", [](Engine& e) {
             ASSERT_FALSE(e.setup(e.valid_token()));
             const std::vector<std::pair<int, int>> results = {{0, 0}, {14, 2006}, {14, 2006}, {4, 2005}, {0, 0}};
             for (auto [code, expected] : results) {
                 if (code) e.peer.set_fault("getIdentities", reject(1, code));
                 EXPECT_EQ(value(e.identities().error), expected);
             }
             e.client->reset_network_state();
             EXPECT_EQ(value(e.identities().error), 0);
             e.stop();
             EXPECT_EQ(e.network, (std::vector<bool>{true, false, true, true}));
         }},
        {"network_reset_from_another_thread_while_calls_complete", [](Engine& e) {
             // The channel thread writes the same member: a race detector sees any unguarded write.
             ASSERT_FALSE(e.setup(e.valid_token()));
             std::atomic<bool> running{true};
             std::thread resetter([&] {
                 while (running) e.client->reset_network_state();
             });
             for (int i = 0; i < 20; ++i) EXPECT_EQ(value(e.identities().error), 0);
             running = false;
             resetter.join();
         }},
        {"shutdown_with_three_queued_calls_then_set_up_again", [](Engine& e) {
             ASSERT_FALSE(e.setup(e.valid_token()));
             e.peer.set_fault("getIdentities", delay(1, std::chrono::seconds(60)));
             std::vector<Waiter<api::GetIdentitiesReply>> waiters(3);
             for (auto& w : waiters)
                 e.client->get_identities(std::make_unique<google::protobuf::Empty>(), w.callback());
             ASSERT_TRUE(e.peer.wait_for_calls("getIdentities", 1));
             bool completed = false;
             EXPECT_EQ(value(e.client->shutdown_channel([&](const std::error_code& error) {
                 completed = !error;
             })), 0);
             EXPECT_TRUE(completed);
             for (auto& w : waiters) {
                 auto got = w.get();
                 EXPECT_EQ(value(got.error), 1100);
                 EXPECT_NE(got.reply, nullptr);
             }
             EXPECT_EQ(value(e.client->shutdown_channel({})), 1001);
             ASSERT_FALSE(e.setup());
             EXPECT_EQ(value(e.identities().error), 0);
             EXPECT_EQ(value(e.setup()), 1001);
         }},
        {"failed_completion_event_ends_only_its_call", [](Engine& e) {
             std::atomic<int> events{0};
             e.client->set_completion_filter([&](bool ok) { return events++ == 0 ? false : ok; });
             ASSERT_FALSE(e.setup(e.valid_token()));
             Waiter<api::GetIdentitiesReply> first;
             Waiter<api::SuccessReply> next;
             e.client->get_identities(std::make_unique<google::protobuf::Empty>(), first.callback());
             e.client->validate_current_token(std::make_unique<google::protobuf::Empty>(), next.callback());
             auto got = first.get();
             EXPECT_EQ(value(got.error), 2010);
             EXPECT_EQ(got.reply->identity_and_alias_list_size(), 0);
             EXPECT_EQ(value(next.get().error), 0);
         }},
        {"ten_thousand_queued_calls_and_shutdown", [](Engine& e) {
             ASSERT_FALSE(e.setup(e.valid_token()));
             e.peer.set_fault("getIdentities", delay(1, std::chrono::seconds(60)));
             constexpr int kCalls = 10000;
             auto answered = std::make_shared<std::atomic<int>>(0);
             auto faults = std::make_shared<std::atomic<int>>(0);
             for (int i = 0; i < kCalls; ++i) {
                 e.client->get_identities(
                     std::make_unique<google::protobuf::Empty>(),
                     [answered, faults](const std::error_code& error, std::shared_ptr<api::GetIdentitiesReply> reply) {
                         if (!reply || error.value() != 1100) ++*faults;
                         ++*answered;
                     });
             }
             ASSERT_TRUE(e.peer.wait_for_calls("getIdentities", 1));
             EXPECT_EQ(value(e.client->shutdown_channel({})), 0);
             Done_Waiter drained;
             boost::asio::post(*e.io.io, [cb = drained.callback()] { cb({}); });
             drained.get();
             EXPECT_EQ(answered->load(), kCalls);
             EXPECT_EQ(faults->load(), 0);
         }},
    };
}

class Engine_Scenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(Engine_Scenario, Runs) {
    Engine engine;
    GetParam().run(engine);
}

INSTANTIATE_TEST_SUITE_P(Rpc_Grpc, Engine_Scenario, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rpc_Grpc_Status, MapsEveryCodeIncludingHostileOnes) {
    const std::vector<std::pair<int, int>> table = {
        {0, 0},     {1, 1100},  {2, 2010},  {3, 2010},  {4, 2005},  {5, 1003},  {6, 2011},
        {7, 2004},  {8, 2012},  {9, 2009},  {10, 2010}, {11, 2010}, {12, 2010}, {13, 2010},
        {14, 2006}, {15, 2010}, {16, 2001}, {17, 2010}, {-1, 2010}, {INT_MAX, 2010},
    };
    for (auto [status, error] : table) EXPECT_EQ(lib::map_status_to_client_error(status), error) << status;
}

TEST(Rpc_Grpc_Antiflood, ParsesLikeStoi) {
    struct Row {
        const char* text;
        int32_t value;
        bool ok;
    };
    const std::vector<Row> rows = {
        {"Spamming:RETRY=30", 30, true},      {"Spamming:RETRY=+4", 4, true},
        {"Spamming:RETRY=\t 12s", 12, true},   {"Spamming:RETRY=2147483647", INT32_MAX, true},
        {"Spamming:RETRY=-2147483648", INT32_MIN, true},
        {"Spamming:RETRY=2147483648", 0, false}, {"Spamming:RETRY=-", 0, false},
        {"Spamming:RETRY", 0, false},          {" Spamming:RETRY=1", 0, false},
    };
    for (const Row& row : rows) {
        auto [n, error] = lib::parse_antiflood_retry(row.text);
        EXPECT_EQ(n, row.value) << row.text;
        EXPECT_EQ(!error, row.ok) << row.text;
        if (!row.ok) {
            EXPECT_EQ(error.value(), 1001) << row.text;
        }
    }
}

TEST(Rpc_Grpc_Expiry, ClampsInsteadOfOverflowing) {
    EXPECT_EQ(lib::expiry_ticks_of_seconds(1), 10'000'000);
    EXPECT_EQ(lib::expiry_ticks_of_seconds(kMax), kMax);
    EXPECT_EQ(lib::expiry_ticks_of_seconds(kMax / 10'000'000 + 1), kMax);
    EXPECT_EQ(lib::expiry_ticks_of_seconds(std::numeric_limits<int64_t>::min()),
              std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace rpc_test
