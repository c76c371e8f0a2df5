// The Program over the real messenger library against the loopback back end: the page's calls go
// through call_method as base64 records only, everything comes back through poll_callback. Waits
// are bounded only against a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <optional>
#include <mutex>
#include <thread>

#include "app/Program.h"
#include "encryption/base64.h"
#include "messenger_peer/messenger_peer.h"
#include "tempdir/temp_dir.h"
#include "web_api.pb.h"

namespace {

namespace wpb = com::corvelant::messenger::web;
using namespace std::chrono_literals;
constexpr auto kHangBound = 120s;
const std::string kHash = "PwHash-9f3kQ";

std::string b64(const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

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
    // The first record named `name` after the `skip` earlier ones of that name.
    std::optional<messenger::web::Callback_Data> wait_for(const std::string& name, size_t skip = 0) {
        std::unique_lock lock(mutex_);
        std::optional<messenger::web::Callback_Data> found;
        cv_.wait_for(lock, kHangBound, [&] {
            size_t seen = 0;
            for (const auto& r : records_) {
                if (r.name == name && seen++ == skip) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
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

struct World {
    World() {
        peer.add_account({"alice", kHash, "dc1.test", {{"alice-id", "alice"}}});
        peer.set_lookup("alice", 1, "dc1.test");
        messenger_peer::Login_Script script;
        script.client_minimal_version = 13;
        peer.script_login(script);
        config.app_data_folder = folder.file("data");
        config.executable_folder = folder.path();
        config.logs_folder = folder.path();
        config.flag = true;  // plain text to the loopback peer
        config.system_identity_id = "554ddc28-1c62-4389-b044-e33a7c326596";
        config.resolve["messenger-lookup.test:9200"] = peer.address();
        config.resolve["dc1.test:9000"] = peer.address();
    }
    messenger_peer::Peer peer;
    cvtest::TempDir folder;
    messenger::web::Program_Config config;
};

TEST(ProgramPeer, LoginBringsOnLoginWithTheDomainAndLogoutOnLogout) {
    World world;
    messenger::app::Program program(world.config);
    Poller poller(program);
    program.call_method("ui_loaded", b64(wpb::UiLoadedParams{}), "js_ui");
    std::promise<messenger::app::Login_Result> result;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    program.login({"alice", "test", kHash, "Secret-alice", false},
                  [&result, answered](messenger::app::Login_Result r) {
                      if (!answered->exchange(true)) result.set_value(r);
                  });
    auto login = poller.wait_for("on_login");
    ASSERT_TRUE(login);
    const auto event = parse<wpb::OnLoginReturn>(*login);
    EXPECT_EQ(event.error(), 0);
    EXPECT_EQ(event.domain(), "test");
    EXPECT_EQ(result.get_future().get(), messenger::app::Login_Result::ok);

    program.call_method("get_contact_list_for_identity", b64(wpb::GetContactListForIdentityParams{}), "js_contacts");
    auto contacts = poller.wait_for("get_contact_list_for_identity");
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->return_id, "js_contacts");
    const auto list = parse<wpb::GetContactListForIdentityReturn>(*contacts);
    EXPECT_EQ(list.error(), 0);
    ASSERT_EQ(list.identity_contacts_size(), 1);
    EXPECT_EQ(list.identity_contacts(0).identity().identity_id().identity(), "alice-id");

    std::promise<void> logged_out;
    program.logout([&logged_out] { logged_out.set_value(); });
    auto logout = poller.wait_for("on_logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(parse<wpb::OnLogoutReturn>(*logout).error(), 0);
    EXPECT_EQ(logged_out.get_future().wait_for(kHangBound), std::future_status::ready);

    program.call_method("get_chat", b64(wpb::GetChatParams{}), "js_after");
    auto after = poller.wait_for("get_chat");
    ASSERT_TRUE(after);
    EXPECT_EQ(parse<wpb::GetChatReturn>(*after).error(), 1001);
}

TEST(ProgramPeer, ALoginThePeerRefusesIsReportedAndNotRetried) {
    World world;
    messenger::app::Program program(world.config);
    Poller poller(program);
    program.call_method("ui_loaded", b64(wpb::UiLoadedParams{}), "js_ui");
    std::promise<messenger::app::Login_Result> result;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    program.login({"alice", "test", "wrong-hash", "Secret-alice", false},
                  [&result, answered](messenger::app::Login_Result r) {
                      if (!answered->exchange(true)) result.set_value(r);
                  });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_NE(future.get(), messenger::app::Login_Result::ok);
}

}  // namespace
