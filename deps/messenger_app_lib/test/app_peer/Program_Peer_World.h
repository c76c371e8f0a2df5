// What the tests of the Program over the real messenger library share: the loopback back end with
// the accounts, a Program_Config redirected to it in plain text, a poller standing for the UI
// side's worker, and the page's base64 records. Waits are bounded only against a hang.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Chat_Client.h"
#include "app/Program.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "messenger_peer/messenger_peer.h"
#include "messenger_app_lib/src/push/push_system.h"
#include "tempdir/temp_dir.h"
#include "web_api.pb.h"

namespace program_peer {

using namespace std::chrono_literals;
inline constexpr auto kHangBound = 120s;
using e2e::kHash;

inline std::string b64(const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The record's payload as a `T`; a payload that does not parse fails the test.
template <typename T>
T parse(const messenger::web::Callback_Data& record) {
    const auto bytes = corvenative_crypto::base64_decode(record.payload);
    T message;
    EXPECT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return message;
}

// The UI side's polling worker, recording every record.
class Poller {
public:
    explicit Poller(messenger::app::Program& program) : program_(program), thread_([this] { run(); }) {}
    ~Poller() {
        stop_ = true;
        program_.interrupt_poll();
        thread_.join();
    }
    // The first record named `name` that `match` accepts (any, without one), waiting for it
    // against a hang only.
    std::optional<messenger::web::Callback_Data> wait_for(
        const std::string& name, const std::function<bool(const messenger::web::Callback_Data&)>& match = {}) {
        std::unique_lock lock(mutex_);
        std::optional<messenger::web::Callback_Data> found;
        cv_.wait_for(lock, kHangBound, [&] {
            for (const auto& r : records_) {
                if (r.name == name && (!match || match(r))) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& r : records_) n += r.name == name ? 1 : 0;
        return n;
    }

private:
    void run() {
        while (!stop_) {
            messenger::web::Callback_Data record;
            program_.poll_callback(record, &stop_);
            if (!record.valid) continue;
            std::lock_guard lock(mutex_);
            records_.push_back(record);
            cv_.notify_all();
        }
    }
    messenger::app::Program& program_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<messenger::web::Callback_Data> records_;
    std::thread thread_;
};

// Starts `Program::login`; the future gets the first result its completion reports.
inline std::future<messenger::app::Login_Result> start_login(messenger::app::Program& program,
                                                             const messenger::web::Login_Credentials& credentials) {
    auto result = std::make_shared<std::promise<messenger::app::Login_Result>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto future = result->get_future();
    program.login(credentials, [result, answered](messenger::app::Login_Result r) {
        if (!answered->exchange(true)) result->set_value(r);
    });
    return future;
}

// The back end with an account per name (user "<name>", identity "<name>-id", datacenter
// "dc1.test"), and the Program's configuration for it in plain text. With `push`, the Program
// also gets the real push system, redirected to the back end's push port.
struct World {
    explicit World(const std::vector<std::string>& names = {"alice"}, bool push = false) {
        e2e::add_accounts(peer, names);
        config.app_data_folder = folder.file("data");
        config.executable_folder = folder.path();
        config.logs_folder = folder.path();
        config.flag = true;  // plain text to the loopback peer
        config.system_identity_id = "554ddc28-1c62-4389-b044-e33a7c326596";
        config.resolve["messenger-lookup.test:9200"] = peer.address();
        config.resolve["dc1.test:9000"] = peer.address();
        if (push) {
            config.resolve["dc1.test:9100"] = peer.push_address();
            config.push_system_factory = messenger::web::corvelant_push_system_factory();
        }
    }
    // The page has loaded, then the account side logs the Program in as alice; the login's result.
    messenger::app::Login_Result log_in(messenger::app::Program& program) {
        program.set_account_service_id("cv-alice");
        program.call_method("ui_loaded", b64(com::corvelant::messenger::web::UiLoadedParams{}), "js_ui");
        auto future = start_login(program, {"alice", "test", kHash, "Secret-alice", false});
        if (future.wait_for(kHangBound) != std::future_status::ready) return messenger::app::Login_Result::failed;
        return future.get();
    }
    messenger_peer::Peer peer;
    cvtest::TempDir folder;
    messenger::web::Program_Config config;
};

}  // namespace program_peer
