// Two devices of one account, each the container with its sync glue over the real facade, account
// manager and sync library against the loopback account service over TLS: the configuration item
// changed on both while the service's notices are held back ends, on both devices, as the newer
// change left it, with nothing waiting for the user, and it goes on synchronising afterwards.
// (The sync library decides a configuration item changed on both sides itself; should it report
// the collision instead, the glue settles it by the same rule.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "chain_issuer/chain_issuer.h"
#include "corvehttp/native_http.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/sync/facade/sync.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "http/http_peers.h"
#include "push_peer/push_peer.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"
#include "values/values.h"
#include "eventually/eventually.h"

namespace com::corvelant::client::ui {
namespace {

namespace us = ::com::corvelant::client::ui::sync;
namespace acc = ::com::corvelant::account;
namespace cs = ::com::corvelant::sync;
using namespace std::chrono_literals;

using cvtest::eventually;

// Starts a run on each device and waits for a condition, again until it holds: a run asked for
// while one is under way is not started. The deadline only bounds a hang.
bool synced(const std::vector<us::Sync*>& devices, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (us::Sync* d : devices) (void)d->sync_now();
        const auto next = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < next) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
    }
    return done();
}

// The page events go nowhere: the configuration is read from the facade.
struct Page {
    void emit_event(const std::string&, std::uint32_t) {}
    void emit_event(const std::string&) {}
    void emit_event(const std::string&, const PropertyMap&) {}
    void emit_event(const std::string&, const std::vector<PropertyMap>&) {}
    void emit_event(const std::string&, const std::vector<std::string>&) {}
    void emit_event(const std::string&, const std::string&) {}
};

// One device: its data folder and settings.db, the facade and the container with its sync glue.
struct Device {
    cvtest::TempDir folder;
    SettingsDatabase db;
    Page page;
    us::Sync* sync = nullptr;
    std::unique_ptr<MyCorvelant> container;

    void build(const us::Api_Section& api, const std::string& ca_file) {
        ASSERT_TRUE(db.open(folder.path()));
        auto key = us::Local_Key::obtain(folder.path(), nullptr);
        ASSERT_TRUE(key);
        auto http = std::make_shared<native_http::Client_Settings>();
        http->ca_file = ca_file;
        http->timeout_ms_for_tests = 10000;
        us::Sync_Impl_Options options;
        options.http = http;
        // An hour passes between two pushes: every notice is acted on at once (the limits on
        // what pushes start have tests of their own).
        options.push_clock = [t = std::chrono::steady_clock::time_point()]() mutable {
            return t += std::chrono::hours(1);
        };
        auto facade = std::make_unique<us::Sync>(api, us::Web_Section{},
                                                 std::make_unique<us::PersistentItemStorage_Desktop>(db, key), key,
                                                 options);
        facade->init_sync("", nullptr);
        ASSERT_TRUE(facade->is_sync_ready());
        sync = facade.get();
        container = std::make_unique<MyCorvelant>(nullptr, Mycv_Host{});
        container->init(std::move(facade), MyCorvelant::init_mycv_ui_callbacks(page));
        sync->try_login();  // as the program's start does: no kept session yet
    }
    // What the account glue does at a first login: the session is kept, the local items go to
    // the service.
    void log_in(const std::string& email, const std::string& password) {
        // The device has used its configuration before: the item is in the local store.
        ASSERT_EQ(sync->get_config().location, us::Sync_Location_Local);
        ASSERT_EQ(sync->login(email, password, nullptr), acc::Account_Error::no_error);
        ASSERT_TRUE(eventually([&] { return sync->account_status() == acc::Account_Status::connected; }));
        sync->set_keep_account_session(true);
        sync->set_synchronization_user_mode(0);
        (void)sync->sync_now();
        sync->move_local_items_to_remote();
    }
    // The configuration as the user sees it: the chosen badges.
    std::vector<std::string> badges() { return sync->get_config().user_badges; }
    bool change(const std::vector<std::string>& badges) {
        us::Config config = sync->get_config();
        if (config.uuid.empty()) return false;
        config.user_badges = badges;
        config.show_user_badges = !badges.empty();
        return sync->update_config(config);
    }
    void shut_down() {
        if (!container) return;
        container->shutdown();
        container.reset();
    }
};

class Config_End_To_End : public ::testing::Test {
protected:
    Config_End_To_End() {
        service.install(peer);
        cvtest::account::join_account_cloud(peer, service, sync_service, push);
        // The items' change times come from this clock: the system's plus what a row adds, so
        // which side is newer does not hang on the second the changes fall into.
        previous_clock = cs::set_time_source([this] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   clock_offset.load();
        });
    }
    ~Config_End_To_End() override { cs::set_time_source(previous_clock); }
    us::Api_Section api() { return us::Api_Section{peer.base_url(), peer.url("/"), push.target()}; }
    size_t stored_configs() {
        return sync_service.class_state(static_cast<int>(cs::Item_Type::config)).items.size();
    }

    std::atomic<int64_t> clock_offset{0};
    std::function<int64_t()> previous_clock;
    cvtest::http::TestCertificates certificates;
    cvtest::account::LoginService service{chain_issuer::process_test_root()};
    cvtest::account::AccountServicePeer peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    cvtest::account::SyncService sync_service{"no fixed session"};
};

TEST_F(Config_End_To_End, AConfigurationChangedOnTwoDevicesConvergesAndGoesOnSynchronising) {
    const std::string email = "config@example.com", password = "the config's password";
    Device a, b;
    a.build(api(), certificates.ca_file());
    ASSERT_EQ(a.sync->create_account(email, password, "config user"), acc::Account_Error::no_error);
    ASSERT_TRUE(eventually([&] { return !service.account(email).uuid.empty(); }));
    a.log_in(email, password);
    // The engine copies the configuration item to the remote store after the login's first run;
    // the next run uploads it.
    ASSERT_TRUE(eventually([&] { return a.sync->get_config().location == us::Sync_Location_Remote; }));
    ASSERT_TRUE(synced({a.sync}, [&] { return stored_configs() == 1; }))
        << a.sync->collision_handler().size() << " collision(s) waiting on a";
    b.build(api(), certificates.ca_file());
    b.log_in(email, password);
    ASSERT_TRUE(push.wait_for_open_streams(2));
    ASSERT_TRUE(synced({b.sync}, [&] {
        return b.sync->get_config().location == us::Sync_Location_Remote && b.sync->collision_handler().size() == 0;
    })) << b.sync->collision_handler().size() << " collision(s) waiting on b";
    ASSERT_EQ(stored_configs(), 1u);

    // Each row: both devices change the configuration while the notices are held back, a syncs
    // first, then b; the side whose change is newer wins on both devices.
    const struct {
        const char* what;
        bool a_first;  // which device changes first (the clock moves forward between the changes)
        const char* winner;
    } rows[] = {
        {"b's change is newer: b keeps its own and a takes it", true, "b"},
        {"a's change is newer: b takes a's", false, "a"},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ++round;
        const std::vector<std::string> on_a{"badge of a, round " + std::to_string(round)};
        const std::vector<std::string> on_b{"badge of b, round " + std::to_string(round)};
        const std::vector<std::string>& expected = std::string(row.winner) == "a" ? on_a : on_b;
        service.set_push_sender(nullptr);
        Device& first = row.a_first ? a : b;
        Device& second = row.a_first ? b : a;
        clock_offset += 10;
        ASSERT_TRUE(first.change(row.a_first ? on_a : on_b));
        clock_offset += 10;
        ASSERT_TRUE(second.change(row.a_first ? on_b : on_a));

        const int uploads = sync_service.accepted_uploads();
        ASSERT_TRUE(synced({a.sync}, [&] { return sync_service.accepted_uploads() > uploads; }));
        service.set_push_sender(push.sender());
        EXPECT_TRUE(synced({b.sync}, [&] { return b.badges() == expected && b.sync->collision_handler().size() == 0; }))
            << "b holds " << (b.badges().empty() ? "nothing" : b.badges().front()) << " with "
            << b.sync->collision_handler().size() << " collision(s) waiting";
        EXPECT_TRUE(synced({b.sync, a.sync}, [&] { return a.badges() == expected; }))
            << "a holds " << (a.badges().empty() ? "nothing" : a.badges().front());
        EXPECT_EQ(a.sync->collision_handler().size(), 0u);
        EXPECT_EQ(stored_configs(), 1u);
    }

    // It goes on synchronising: a later change on a reaches b through the notice alone.
    ASSERT_TRUE(a.change({"later badge"}));
    const int uploads = sync_service.accepted_uploads();
    ASSERT_TRUE(synced({a.sync}, [&] { return sync_service.accepted_uploads() > uploads; }));
    EXPECT_TRUE(eventually([&] { return b.badges() == std::vector<std::string>{"later badge"}; }));

    a.shut_down();
    b.shut_down();
}

}  // namespace
}  // namespace com::corvelant::client::ui
