// Two engines on their own data folders against the loopback account service over TLS and the
// push peer, with the real account manager and sync library: an account set up on one device,
// its local items moved to the remote store and listed on the other, an edit carried by the push
// notice, and a restart over the same settings.db that resumes with the kept session.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <thread>

#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "chain_issuer/chain_issuer.h"
#include "corvehttp/native_http.h"
#include "cv/sync/engine/sync_impl.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption_impl.h"
#include "http/http_peers.h"
#include "log_capture.h"
#include "presence_fake/presence_fake.h"
#include "push_peer/push_peer.h"
#include "settings_db/settings_database.h"
#include "synchronization_common.pb.h"
#include "tempdir/full_disk.h"
#include "tempdir/temp_dir.h"
#include "clock/fake_clock.h"
#include "eventually/eventually.h"
#include "faulty_vfs.h"

namespace com::corvelant::common {
class Payload {};
}  // namespace com::corvelant::common

namespace com::corvelant::client::ui::sync {
namespace {

using namespace std::chrono_literals;

using cvtest::eventually;

// One device: its data folder, settings.db, local key and engine, and what its listeners saw.
struct Device {
    cvtest::TempDir folder;
    SettingsDatabase db;
    std::unique_ptr<Sync_Impl> engine;
    std::mutex mutex;
    std::vector<int> statuses;
    int bookmark_events = 0;
    int management = -1;
    int waiting_collisions = 0;
    std::unique_ptr<SyncEventOwner> owner;

    // `presence`: the messenger's presence service the account side signs in to; null: none.
    void build(const Api_Section& api, const std::string& ca_file,
               mycorvelant::global_presence::Global_Presence_Service* presence = nullptr) {
        if (!db.is_open()) {
            ASSERT_TRUE(db.open(folder.path()));
        }
        auto key = Local_Key::obtain(folder.path(), nullptr);
        ASSERT_TRUE(key);
        auto http = std::make_shared<native_http::Client_Settings>();
        http->ca_file = ca_file;
        http->timeout_ms_for_tests = 10000;
        Sync_Impl_Options options;
        options.http = http;
        // An hour passes between two pushes: every notice is acted on (their limits have tests
        // of their own).
        options.push_clock = [t = std::chrono::steady_clock::time_point()]() mutable {
            return t += std::chrono::hours(1);
        };
        engine = std::make_unique<Sync_Impl>(api, Web_Section{}, std::make_unique<PersistentItemStorage_Desktop>(db, key),
                                             key, options);
        owner = std::make_unique<SyncEventOwner>(engine.get());
        owner->add(std::make_unique<Listener<Event_Account_Status>>([this](acc::Account_Status s) {
            std::lock_guard<std::mutex> g(mutex);
            statuses.push_back(static_cast<int>(s));
        }));
        owner->add(std::make_unique<Listener<Event_Bookmarks_Changed>>([this] {
            std::lock_guard<std::mutex> g(mutex);
            ++bookmark_events;
        }));
        owner->add(std::make_unique<Listener<Event_Collision_Waiting>>([this] {
            std::lock_guard<std::mutex> g(mutex);
            ++waiting_collisions;
        }));
        owner->add(std::make_unique<Listener<Event_Management_Result>>([this](acc::Management_Error e, acc::Payload_Ptr) {
            std::lock_guard<std::mutex> g(mutex);
            management = static_cast<int>(e);
        }));
        engine->init_sync_lib("", presence);
        ASSERT_TRUE(engine->sync_lib_ready());
        engine->try_login();
    }
    bool connected() {
        return eventually([&] {
            std::lock_guard<std::mutex> g(mutex);
            return !statuses.empty() && statuses.back() == static_cast<int>(acc::Account_Status::connected);
        });
    }
    std::vector<std::string> bookmark_names() {
        std::vector<std::string> names;
        for (const auto& b : engine->get_bookmarks()) names.push_back(b.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    int waiting() {
        std::lock_guard<std::mutex> g(mutex);
        return waiting_collisions;
    }
    int bookmark_event_count() {
        std::lock_guard<std::mutex> g(mutex);
        return bookmark_events;
    }
    void shut_down() {
        engine->persist_account_data();
        engine->persist_items();
        engine->stop_engine();
        owner.reset();
        engine.reset();
    }
};

class Engine_End_To_End : public ::testing::Test {
protected:
    Engine_End_To_End() {
        service.install(peer);
        cvtest::account::join_account_cloud(peer, service, sync_service, push);
    }
    Api_Section api() { return Api_Section{peer.base_url(), peer.url("/"), push.target()}; }

    cvtest::http::TestCertificates certificates;
    cvtest::account::LoginService service{chain_issuer::process_test_root()};
    cvtest::account::AccountServicePeer peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    cvtest::account::SyncService sync_service{"no fixed session"};
};

TEST_F(Engine_End_To_End, TwoDevicesOneAccount) {
    LogCapture log;
    const std::string email = "engine@example.com", password = "the engine's password";

    Device a;
    a.build(api(), certificates.ca_file());
    ASSERT_EQ(a.engine->create_account(email, password, "engine user"), acc::Account_Error::no_error);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(a.mutex);
        return a.management >= 0;
    }));
    // Items made before the login live in the local store.
    Bookmark home;
    home.name = "home";
    home.address = "home.example";
    Bookmark work = home;
    work.name = "work";
    ASSERT_TRUE(a.engine->add_bookmark(home));
    ASSERT_TRUE(a.engine->add_bookmark(work));

    ASSERT_EQ(a.engine->request_account_setup(email, password, nullptr), acc::Account_Error::no_error);
    ASSERT_TRUE(a.connected());
    EXPECT_TRUE(a.engine->persist_account_data());
    EXPECT_TRUE(a.engine->move_local_items_to_remote());
    for (const auto& b : a.engine->get_bookmarks()) EXPECT_EQ(b.location, Sync_Location_Remote) << b.name;
    EXPECT_TRUE(a.engine->persist_items());

    Device b;
    b.build(api(), certificates.ca_file());
    ASSERT_EQ(b.engine->request_account_setup(email, password, nullptr), acc::Account_Error::no_error);
    ASSERT_TRUE(b.connected());
    ASSERT_TRUE(push.wait_for_open_streams(2));
    ASSERT_TRUE(eventually([&] { return b.bookmark_names() == std::vector<std::string>{"home", "work"}; }));

    // An edit on a reaches b through the push notice and raises b's bookmark event.
    const int seen = b.bookmark_event_count();
    Bookmark edited;
    for (auto& bm : a.engine->get_bookmarks())
        if (bm.name == "home") edited = bm;
    edited.name = "home, edited";
    ASSERT_TRUE(a.engine->update_bookmark(edited));
    (void)a.engine->sync_lib()->sync_now();
    ASSERT_TRUE(eventually([&] { return b.bookmark_event_count() > seen; }));
    ASSERT_TRUE(eventually([&] { return b.bookmark_names() == std::vector<std::string>{"home, edited", "work"}; }));

    // Both devices make the same change to one bookmark while the notices are held back: the
    // collision of two identical bookmarks is settled without the user (no event 6, nothing
    // waiting) and without a deadlock, and both devices keep the change.
    service.set_push_sender(nullptr);
    auto same_change = [](Device& d, const std::string& server_uid) {
        for (auto& bm : d.engine->get_bookmarks()) {
            if (bm.name != "work") continue;
            bm.name = "work, renamed";
            bm.server_uid = server_uid;  // not one of the fields the user compares
            return d.engine->update_bookmark(bm);
        }
        return false;
    };
    ASSERT_TRUE(same_change(a, "uid on a"));
    ASSERT_TRUE(same_change(b, "uid on b"));
    const int uploads = sync_service.accepted_uploads();
    (void)a.engine->sync_lib()->sync_now();
    ASSERT_TRUE(eventually([&] { return sync_service.accepted_uploads() > uploads; }));
    (void)b.engine->sync_lib()->sync_now();
    service.set_push_sender(push.sender());
    ASSERT_TRUE(eventually([&] { return b.bookmark_names() == std::vector<std::string>{"home, edited", "work, renamed"}; }));
    (void)a.engine->sync_lib()->sync_now();
    ASSERT_TRUE(eventually([&] { return a.bookmark_names() == std::vector<std::string>{"home, edited", "work, renamed"}; }));
    EXPECT_EQ(b.engine->collision_handler().size(), 0u);
    EXPECT_EQ(a.engine->collision_handler().size(), 0u);
    EXPECT_EQ(a.waiting() + b.waiting(), 0);

    // a starts again over its settings.db and resumes with the kept session.
    a.shut_down();
    a.build(api(), certificates.ca_file());
    ASSERT_TRUE(a.connected());
    EXPECT_EQ(a.bookmark_names(), (std::vector<std::string>{"home, edited", "work, renamed"}));

    a.shut_down();
    b.shut_down();
    for (const auto& e : log.entries()) EXPECT_EQ(e.message.find(password), std::string::npos) << e.message;
}

// Two accounts take turns on one data folder: A signs in and adds a bookmark, an identity and a
// hotkey profile to the account's (remote) store, signs out; B signs in on the same folder. Catches
// a device that keeps one set of synchronised items for whoever signs in: B would see A's items
// (a bookmark with its server password, an identity with its key) and would upload them into B's
// account. B sees only B's; A's come back when A signs in again, also after a restart over the
// same settings.db; an item made before any sign-in stays the device's own, seen by both.
TEST_F(Engine_End_To_End, TwoAccountsOnOneDataFolderSeeOnlyTheirOwnItems) {
    const std::string password = "a shared device's password";
    const std::string email_a = "a@example.com", email_b = "b@example.com";
    // The service keeps each account's items apart: a store per account, chosen by the session.
    cvtest::account::SyncService store_a{"no fixed session"}, store_b{"no fixed session"};
    for (auto* store : {&store_a, &store_b}) {
        store->set_session_check([this](const std::string& session) { return service.session_live(session); });
        store->set_change_notifier([this](const std::string& session) { service.notify_other_devices(session); });
    }
    const auto store_of = [&, this](const std::string& bytes) -> cvtest::account::SyncService& {
        com::corvelant::mycorvelant::proto::synchronization::Sync_Request_ItemClasses request;
        (void)request.ParseFromString(bytes);
        const auto account = service.account_by_session(request.session());
        return account && account->email == email_b ? store_b : store_a;
    };
    peer.on("/synchronization", "requestServerItems", [&](const cvtest::account::RpcCall& call) -> std::optional<std::string> {
        return store_of(call.message).request_server_items(call.message);
    });
    peer.on("/synchronization", "synchronizeItems", [&](const cvtest::account::RpcCall& call) -> std::optional<std::string> {
        return store_of(call.message).synchronize_items(call.message);
    });
    // The peer's handlers use the stores: it serves the fixture's again before they go.
    struct Restore {
        cvtest::account::SyncService& fixture_store;
        cvtest::account::AccountServicePeer& peer;
        ~Restore() { fixture_store.install(peer); }
    } restore{sync_service, peer};
    const auto uploads = [&] { return store_a.accepted_uploads() + store_b.accepted_uploads(); };
    // The messenger's presence sign-in: its token lives in the account's configuration item.
    cvtest::presence::Presence_Fake presence;
    Device d;
    d.build(api(), certificates.ca_file(), &presence);
    for (const auto& email : {email_a, email_b}) {
        {
            std::lock_guard<std::mutex> g(d.mutex);
            d.management = -1;
        }
        ASSERT_EQ(d.engine->create_account(email, password, email), acc::Account_Error::no_error);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(d.mutex);
            return d.management >= 0;
        }));
    }
    // The device's own configuration, made at its first start before any sign-in.
    ASSERT_EQ(d.engine->get_config().location, Sync_Location_Local);
    Bookmark device_own;
    device_own.name = "the device's own";
    device_own.address = "local.example";
    ASSERT_TRUE(d.engine->add_bookmark(device_own));

    const auto sign_in = [&](const std::string& email) {
        const size_t seen = [&] {
            std::lock_guard<std::mutex> g(d.mutex);
            return d.statuses.size();
        }();
        ASSERT_EQ(d.engine->request_account_setup(email, password, nullptr), acc::Account_Error::no_error);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(d.mutex);
            return d.statuses.size() > seen && d.statuses.back() == static_cast<int>(acc::Account_Status::connected);
        }));
        ASSERT_EQ(d.engine->sync_lib()->sync_now(), cs::Item_Error::no_error);
    };
    const auto sign_out = [&] {
        ASSERT_TRUE(eventually([&] {
            d.engine->logout();
            return d.engine->account_status() == acc::Account_Status::disconnected;
        }));
    };
    const auto add_own = [&](const std::string& who) {
        Bookmark b;
        b.name = who + "'s server";
        b.address = who + ".example";
        b.server_password = who + "'s server password";
        b.location = Sync_Location_Remote;
        ASSERT_TRUE(d.engine->add_bookmark(b));
        Identity identity;
        identity.id_name = who + "'s identity";
        identity.nickname = who;
        identity.location = Sync_Location_Remote;
        ASSERT_TRUE(d.engine->add_identity(identity));
        HotKeyProfile profile;
        profile.name = who + "'s hotkeys";
        profile.uuid = d.engine->new_uuid();
        profile.location = Sync_Location_Remote;
        ASSERT_TRUE(d.engine->add_hotkey_profile(profile));
        const int before = uploads();
        ASSERT_EQ(d.engine->sync_lib()->sync_now(), cs::Item_Error::no_error);
        ASSERT_TRUE(eventually([&] { return uploads() > before; }));
        EXPECT_TRUE(d.engine->persist_items());
    };
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& b : d.engine->get_bookmarks()) out.push_back(b.name);
        for (const auto& i : d.engine->get_identities()) out.push_back(i.id_name);
        for (const auto& h : d.engine->get_hotkey_profiles()) out.push_back(h.name);
        std::sort(out.begin(), out.end());
        out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
        return out;
    };
    const auto sees_only = [&](std::vector<std::string> expected) {
        expected.push_back("the device's own");
        std::sort(expected.begin(), expected.end());
        // The account's items arrive with its first run; nothing of the other account's may be among them.
        const bool arrived = eventually([&] { return names() == expected; });
        EXPECT_TRUE(arrived) << testing::PrintToString(names());
    };
    const std::vector<std::string> own_a = {"A's hotkeys", "A's identity", "A's server"};
    const std::vector<std::string> own_b = {"B's hotkeys", "B's identity", "B's server"};
    const auto keeps_only = [&](const std::vector<std::string>& own, const std::vector<std::string>& other) {
        for (const auto& name : names())
            EXPECT_EQ(std::find(other.begin(), other.end(), name), other.end()) << name << " of the other account";
        sees_only(own);
    };

    sign_in(email_a);
    add_own("A");
    keeps_only(own_a, own_b);
    sign_out();
    sign_in(email_b);
    keeps_only({}, own_a);
    add_own("B");
    keeps_only(own_b, own_a);
    sign_out();
    sign_in(email_a);
    keeps_only(own_a, own_b);

    // The same over a restart: the stored set is A's and the device's, then B's after B signs in.
    d.shut_down();
    d.build(api(), certificates.ca_file(), &presence);
    ASSERT_TRUE(d.connected());
    keeps_only(own_a, own_b);
    // B signs in over A's session, without a sign-out first.
    sign_in(email_b);
    keeps_only(own_b, own_a);
    d.shut_down();
    d.build(api(), certificates.ca_file(), &presence);
    ASSERT_TRUE(d.connected());
    keeps_only(own_b, own_a);
    d.shut_down();
    // Each account signed in to the messenger's presence with a token of its own: A's token is
    // A's secret, and B's configuration never took it.
    std::map<std::string, std::set<std::string>> tokens;  // by account uuid
    for (const auto& login : presence.logins()) tokens[login.user_id].insert(login.token);
    const std::string uuid_a = service.account(email_a).uuid, uuid_b = service.account(email_b).uuid;
    ASSERT_FALSE(tokens[uuid_a].empty());
    ASSERT_FALSE(tokens[uuid_b].empty());
    for (const auto& token : tokens[uuid_a]) EXPECT_EQ(tokens[uuid_b].count(token), 0u) << "B signed in with A's token";
    // Neither account's store took the other's items (blobs are sealed: counted per class).
    for (auto* store : {&store_a, &store_b}) {
        EXPECT_EQ(store->class_state(static_cast<int>(cs::Item_Type::bookmark)).items.size(), 1u);
        EXPECT_EQ(store->class_state(static_cast<int>(cs::Item_Type::identity)).items.size(), 1u);
        EXPECT_EQ(store->class_state(static_cast<int>(cs::Item_Type::hotkey_profile)).items.size(), 1u);
    }
}

// Logout clears the account record, but this device remembers in its settings.db that it opened
// the account's key at the current version, and under which e-mail: after a restart, a sign-in
// whose reply offers a version-1 key (wrapped from the login hash and the uuid, which the service
// holds) refuses it, and one whose reply names a fresh account under the same e-mail is refused.
// Nothing is uploaded, neither a key nor items (also a bookmark added afterwards), and the
// service keeps the device's key.
TEST_F(Engine_End_To_End, AnOlderKeyIsRefusedAfterLogoutAndRestart) {
    namespace enc = com::corvelant::sync::encryption;
    for (const bool new_uuid : {false, true}) {
        SCOPED_TRACE(new_uuid ? "a fresh account uuid" : "the account's uuid");
        LogCapture log;
        const std::string email = new_uuid ? "new-uuid@example.com" : "older-key@example.com";
        const std::string password = "the device's password";
        Device a;
        a.build(api(), certificates.ca_file());
        ASSERT_EQ(a.engine->create_account(email, password, "older key"), acc::Account_Error::no_error);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(a.mutex);
            return a.management >= 0;
        }));
        ASSERT_EQ(a.engine->request_account_setup(email, password, nullptr), acc::Account_Error::no_error);
        ASSERT_TRUE(a.connected());
        auto account = service.account(email);
        // The key made at the first sign-in was opened after its upload, and that is remembered.
        EXPECT_TRUE(eventually([&] { return a.db.select_row("AccountKeys", account.uuid); }));
        const std::string device_key = service.account(email).key;
        ASSERT_EQ(static_cast<unsigned char>(device_key.at(0)), 2u);

        // The sign-in after the key upload may still be running: logout is taken once connected.
        ASSERT_TRUE(eventually([&] {
            a.engine->logout();
            return a.engine->account_status() == acc::Account_Status::disconnected;
        }));
        a.shut_down();

        if (new_uuid) {
            com::corvelant::sync::UUID fresh;
            fresh.generate();
            account.uuid = fresh.to_string();
        }
        enc::Encryption service_side;
        auto v1 = enc::create_encryption(1);
        const std::string service_v1 =
            "\x01" + v1->wrap(v1->random_bytes(32),
                              service_side.derive_wrapping_key(account.login_hash, "", account.uuid, *v1, 1));
        ASSERT_EQ(service_side.check_encryption_version(service_v1, account.login_hash, "any", account.uuid), 2);
        if (new_uuid) {
            account.key = service_v1;
            account.id_data.clear();
            service.seed(account);
        }
        cvtest::account::LoginService::Switches sw;
        sw.key = service_v1;
        service.set_switches(sw);
        const int uploads = service.calls("updateUser");
        const int items_uploaded = sync_service.accepted_uploads();

        a.build(api(), certificates.ca_file());
        ASSERT_EQ(a.engine->request_account_setup(email, password, nullptr), acc::Account_Error::no_error);
        if (new_uuid) {
            EXPECT_TRUE(eventually([&] {
                return log.contains("login reply names another account than this device opened under the e-mail");
            }));
            EXPECT_NE(a.engine->account_status(), acc::Account_Status::connected);
        } else {
            ASSERT_TRUE(a.connected());
            EXPECT_TRUE(eventually([&] { return log.contains("login reply offers an older account key than this device opened"); }));
        }
        Bookmark added;
        added.name = "added after the sign-in";
        added.address = "voice.example";
        added.server_password = "the server's password";
        (void)a.engine->add_bookmark(added);
        (void)a.engine->sync_lib()->sync_now();
        a.shut_down();
        service.set_switches({});
        EXPECT_EQ(service.calls("updateUser"), uploads);
        EXPECT_EQ(service.account(email).key, new_uuid ? service_v1 : device_key);
        EXPECT_EQ(sync_service.accepted_uploads(), items_uploaded);
    }
}

// A keyring that holds at most one key; while "locked" it answers that it holds none and keeps
// nothing, as a locked keyring whose unlock prompt was dismissed does.
class Lockable_Keyring final : public Local_Key_Source {
public:
    Key_Lookup lookup(const std::filesystem::path&) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (locked_ || !held_) return {Key_Lookup::Missing, "", ""};
        return {Key_Lookup::Found, *held_, ""};
    }
    bool store(const std::filesystem::path&, const std::string& key, std::string& error) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (locked_) {
            error = "locked";
            return false;
        }
        held_ = key;
        return true;
    }
    void lock(bool locked) {
        std::lock_guard<std::mutex> g(mutex_);
        locked_ = locked;
    }

private:
    std::mutex mutex_;
    bool locked_ = false;
    std::optional<std::string> held_;
};

// A start on a keyring that did not give the key makes a new one; the set sealed under the old
// key is kept aside. When the old key comes back, that set's items return beside the newer ones,
// the newer ones are not replaced, and an item deleted afterwards stays deleted.
TEST_F(Engine_End_To_End, ASetKeptAsideUnderAnotherKeyIsTakenBackWithoutReplacingTheLiveOne) {
    cvtest::TempDir folder;
    SettingsDatabase db;
    ASSERT_TRUE(db.open(folder.path()));
    auto keyring = std::make_shared<Lockable_Keyring>();
    const std::string kShared = "0b000000-0000-4000-8000-00000000000b";
    // One start without a login: the engine loads the stored set, `change` runs, the quit saves.
    const auto start = [&](const std::function<void(Sync_Impl&)>& change) {
        auto storage = std::make_unique<PersistentItemStorage_Desktop>(db, [&](bool sealed) {
            return Local_Key::obtain_keys(folder.path(), keyring, std::chrono::seconds(10), sealed);
        });
        auto http = std::make_shared<native_http::Client_Settings>();
        http->ca_file = certificates.ca_file();
        Sync_Impl_Options options;
        options.http = http;
        Sync_Impl engine(api(), Web_Section{}, std::move(storage), std::nullopt, options);
        engine.init_sync_lib("", nullptr);
        EXPECT_TRUE(engine.sync_lib_ready());
        change(engine);
        std::vector<std::string> names;
        for (const auto& b : engine.get_bookmarks()) names.push_back(b.name);
        std::sort(names.begin(), names.end());
        EXPECT_TRUE(engine.persist_items());
        engine.stop_engine();
        return names;
    };
    const auto add = [](Sync_Impl& engine, const std::string& uuid, const std::string& name) {
        Bookmark b;
        b.uuid = uuid;
        b.name = name;
        b.address = name + ".example";
        EXPECT_TRUE(engine.add_bookmark(b));
    };
    using Names = std::vector<std::string>;

    EXPECT_EQ(start([&](Sync_Impl& e) {
                  add(e, "", "first");
                  add(e, kShared, "shared, older");
              }),
              (Names{"first", "shared, older"}));
    keyring->lock(true);
    EXPECT_EQ(start([&](Sync_Impl& e) { add(e, kShared, "shared, newer"); }), (Names{"shared, newer"}));
    keyring->lock(false);
    EXPECT_EQ(start([](Sync_Impl&) {}), (Names{"first", "shared, newer"}));
    EXPECT_EQ(start([](Sync_Impl& e) {
                  for (const auto& b : e.get_bookmarks()) {
                      if (b.name == "first") {
                          EXPECT_TRUE(e.delete_item(b.uuid));
                      }
                  }
              }),
              (Names{"shared, newer"}));
    EXPECT_EQ(start([](Sync_Impl&) {}), (Names{"shared, newer"}));
}

// A start whose load of the stored set meets one failing file operation (at each operation in
// turn) neither loads nor saves the set: its change is refused and reported, nothing is written
// over the set, and the next start finds every stored bookmark.
TEST_F(Engine_End_To_End, ALoadThatFailsAtAnyFileOperationCostsNoStoredItem) {
    faulty_vfs::install();
    cvtest::TempDir folder;
    const auto key = Local_Key::from_text("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    using Names = std::vector<std::string>;
    // One start on `db`: the load (with the fault armed), a change, the save at the quit.
    const auto start = [&](SettingsDatabase& db, int64_t fail_at, const std::string& added, bool* fired) {
        auto http = std::make_shared<native_http::Client_Settings>();
        http->ca_file = certificates.ca_file();
        Sync_Impl_Options options;
        options.http = http;
        Sync_Impl engine(api(), Web_Section{}, std::make_unique<PersistentItemStorage_Desktop>(db, key), key, options);
        faulty_vfs::fail_nth(fail_at);
        engine.init_sync_lib("", nullptr);
        if (fired) *fired = faulty_vfs::fired();
        faulty_vfs::fail_nth(0);
        Bookmark b;
        b.name = added;
        b.address = added + ".example";
        (void)engine.add_bookmark(b);
        const bool saved = engine.persist_items();
        EXPECT_EQ(saved, engine.unsaved_reason().empty()) << engine.unsaved_reason();
        Names names;
        for (const auto& bookmark : engine.get_bookmarks()) names.push_back(bookmark.name);
        std::sort(names.begin(), names.end());
        engine.stop_engine();
        return std::make_pair(names, saved);
    };
    {
        SettingsDatabase db;
        ASSERT_TRUE(db.open(folder.path()));
        ASSERT_TRUE(start(db, 0, "first", nullptr).second);
        ASSERT_TRUE(start(db, 0, "second", nullptr).second);
    }
    const std::string seed = folder.file("seed.db");
    std::filesystem::copy_file(folder.file("settings.db"), seed);
    int failures = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "failing operation " << n);
        // Each turn starts from the seed: no set kept and no mark left by the turn before.
        std::filesystem::copy_file(seed, folder.file("settings.db"), std::filesystem::copy_options::overwrite_existing);
        const std::string lost = folder.file(PersistentItemStorage_Desktop::kLostFile);
        std::filesystem::remove(folder.file(PersistentItemStorage_Desktop::kUnsavedFile));
        std::filesystem::remove(lost);
        bool fired = false;
        {
            SettingsDatabase faulty(system_shell_clock(), faulty_vfs::kName);
            ASSERT_TRUE(faulty.open(folder.path()));
            const auto [names, saved] = start(faulty, n, "third", &fired);
            if (!fired) break;
            ++failures;
            // Loaded whole and saved, or neither.
            EXPECT_EQ(saved, names == (Names{"first", "second", "third"})) << testing::PrintToString(names);
            // A change neither saved nor kept is told at the next start.
            if (!saved) EXPECT_TRUE(std::filesystem::exists(lost));
        }
        std::filesystem::remove(lost);
        SettingsDatabase clean;
        ASSERT_TRUE(clean.open(folder.path()));
        const Names after = start(clean, 0, "fourth", nullptr).first;
        EXPECT_TRUE(after == (Names{"first", "fourth", "second"}) || after == (Names{"first", "fourth", "second", "third"}))
            << testing::PrintToString(after);
    }
    EXPECT_GE(failures, 3);
}

// The quit's save fails (the settings file refuses one write: a full disk): the set is kept for
// the next start, which has both bookmarks and saves them. A kept set that is older than what
// the store holds by then (a later run saved over it) is not loaded.
TEST_F(Engine_End_To_End, AChangeTheQuitCouldNotSaveIsThereAtTheNextStart) {
    faulty_vfs::install();
    cvtest::TempDir folder;
    const auto key = Local_Key::from_text("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    using Names = std::vector<std::string>;
    const std::string kept = folder.file(PersistentItemStorage_Desktop::kUnsavedFile);
    // One start on `db`: the load, a bookmark added, the quit's save with the n-th file operation
    // failing (0: none), the stop. The names the start loaded, and whether the quit saved.
    const auto start = [&](SettingsDatabase& db, const std::string& added, int64_t fail_at) {
        auto http = std::make_shared<native_http::Client_Settings>();
        http->ca_file = certificates.ca_file();
        Sync_Impl_Options options;
        options.http = http;
        Sync_Impl engine(api(), Web_Section{}, std::make_unique<PersistentItemStorage_Desktop>(db, key), key, options);
        engine.init_sync_lib("", nullptr);
        Names names;
        for (const auto& bookmark : engine.get_bookmarks()) names.push_back(bookmark.name);
        std::sort(names.begin(), names.end());
        if (!added.empty()) {
            Bookmark b;
            b.name = added;
            b.address = added + ".example";
            EXPECT_TRUE(engine.add_bookmark(b));
        }
        faulty_vfs::fail_nth(fail_at);
        const bool saved = engine.persist_items();
        EXPECT_EQ(faulty_vfs::fired(), fail_at != 0);
        faulty_vfs::fail_nth(0);
        engine.stop_engine();
        return std::make_pair(names, saved);
    };
    {
        SettingsDatabase faulty(system_shell_clock(), faulty_vfs::kName);
        ASSERT_TRUE(faulty.open(folder.path()));
        EXPECT_TRUE(start(faulty, "first", 0).second);
        EXPECT_FALSE(start(faulty, "second", 1).second);
    }
    SettingsDatabase clean;
    ASSERT_TRUE(clean.open(folder.path()));
    const std::string older = folder.file("older-unsaved");
    if (std::filesystem::exists(kept)) std::filesystem::copy_file(kept, older);
    // A clean start with room: both, saved at once (the file goes), and again at the start after.
    EXPECT_EQ(start(clean, "", 0).first, (Names{"first", "second"}));
    EXPECT_FALSE(std::filesystem::exists(kept));
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_EQ(start(clean, "third", 0).first, (Names{"first", "second"}));
    // The kept set of before "third" was saved is stale now: kept aside, not loaded.
    std::filesystem::copy_file(older, kept);
    EXPECT_EQ(start(clean, "", 0).first, (Names{"first", "second", "third"}));
    EXPECT_FALSE(std::filesystem::exists(kept));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        aside += entry.path().filename().string().rfind(std::string(PersistentItemStorage_Desktop::kUnsavedFile) + ".stale-", 0) == 0;
    EXPECT_EQ(aside, 1);
}

// The disk is full at the quit: the quit's save fails, and so does the keeping of the set for the
// next start. The next start has the set as stored and tells the user that the last run's changes
// are lost, for its whole run (a save of its own does not take that back); the start after it
// tells nothing.
TEST_F(Engine_End_To_End, AChangeTheQuitCouldNeitherSaveNorKeepIsToldAtTheNextStart) {
    cvtest::TempDir folder;
    const auto key = Local_Key::from_text("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    SettingsDatabase db;
    ASSERT_TRUE(db.open(folder.path()));
    using Names = std::vector<std::string>;
    struct Run {
        Names names;                 // loaded at the start
        std::vector<std::string> told;  // what the listener heard, in order
        std::string reason_at_quit;  // unsaved_reason() before the stop
    };
    // One start: the load, a bookmark added, the quit's save and the stop, the disk full from the
    // addition on when `full`.
    const auto start = [&](const std::string& added, bool full) {
        auto http = std::make_shared<native_http::Client_Settings>();
        http->ca_file = certificates.ca_file();
        Sync_Impl_Options options;
        options.http = http;
        Sync_Impl engine(api(), Web_Section{}, std::make_unique<PersistentItemStorage_Desktop>(db, key), key, options);
        std::mutex m;
        Run run;
        engine.set_unsaved_listener([&](const std::string& reason) {
            std::lock_guard<std::mutex> g(m);
            run.told.push_back(reason);
        });
        engine.init_sync_lib("", nullptr);
        for (const auto& bookmark : engine.get_bookmarks()) run.names.push_back(bookmark.name);
        std::sort(run.names.begin(), run.names.end());
        {
            std::optional<cvtest::FullDisk> disk;
            if (full) {
                disk.emplace();
                EXPECT_TRUE(disk->active());
            }
            if (!added.empty()) {
                Bookmark b;
                b.name = added;
                b.address = added + ".example";
                (void)engine.add_bookmark(b);
            }
            (void)engine.persist_items();
            run.reason_at_quit = engine.unsaved_reason();
            engine.stop_engine();
        }
        engine.set_unsaved_listener(nullptr);
        return run;
    };
    const std::string lost = Sync_Impl::kLastRunLost;
    const Run first = start("first", false);
    EXPECT_EQ(first.told, std::vector<std::string>{});
    const Run full = start("lost", true);
    EXPECT_EQ(full.names, Names{"first"});
    EXPECT_NE(full.reason_at_quit, "");
    EXPECT_FALSE(std::filesystem::exists(folder.file(PersistentItemStorage_Desktop::kUnsavedFile)));

    const Run after = start("third", false);
    EXPECT_EQ(after.names, Names{"first"});
    EXPECT_EQ(after.told, std::vector<std::string>{lost});
    EXPECT_EQ(after.reason_at_quit, lost);
    const Run later = start("", false);
    EXPECT_EQ(later.names, (Names{"first", "third"}));
    EXPECT_EQ(later.told, std::vector<std::string>{});
    EXPECT_EQ(later.reason_at_quit, "");
}

// A save that meets one failing file operation (at each operation of the save in turn) is
// reported as not saved and tried again on the engine's clock: once the fault is gone and the
// wait has passed, the set is in the file and the listener hears that nothing is unsaved.
TEST_F(Engine_End_To_End, ASaveThatFailsIsTriedAgainOnceTheWaitHasPassed) {
    faulty_vfs::install();
    cvtest::TempDir folder;
    const auto key = Local_Key::from_text("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    const auto names_in_file = [&] {
        SettingsDatabase clean;
        EXPECT_TRUE(clean.open(folder.path()));
        Sync_Impl engine(api(), Web_Section{}, std::make_unique<PersistentItemStorage_Desktop>(clean, key), key);
        engine.init_sync_lib("", nullptr);
        std::vector<std::string> names;
        for (const auto& bookmark : engine.get_bookmarks()) names.push_back(bookmark.name);
        std::sort(names.begin(), names.end());
        engine.stop_engine();
        return names;
    };
    // One run: a change, its save with the n-th operation failing, and the retry. Whether the
    // fault fired, and whether the save went through in spite of it.
    const auto run = [&](int64_t n) {
        FakeClock clock;
        SettingsDatabase db(system_shell_clock(), faulty_vfs::kName);
        EXPECT_TRUE(db.open(folder.path()));
        Sync_Impl_Options options;
        options.clock = &clock;
        Sync_Impl engine(api(), Web_Section{}, std::make_unique<PersistentItemStorage_Desktop>(db, key), key, options);
        std::mutex m;
        std::vector<std::string> told;
        engine.set_unsaved_listener([&](const std::string& reason) {
            std::lock_guard<std::mutex> g(m);
            told.push_back(reason);
        });
        engine.init_sync_lib("", nullptr);
        Bookmark b;
        b.name = "kept";
        b.address = "kept.example";
        EXPECT_TRUE(engine.add_bookmark(b));
        const auto t0 = clock.steady_now();
        faulty_vfs::fail_nth(n);
        const bool saved = engine.persist_items();
        const bool fired = faulty_vfs::fired();
        faulty_vfs::fail_nth(0);
        if (fired && !saved) {
            EXPECT_NE(engine.unsaved_reason(), "");
            clock.await_wait_for(t0 + std::chrono::seconds(5));
            clock.advance(std::chrono::seconds(5));
            EXPECT_TRUE(eventually([&] {
                std::lock_guard<std::mutex> g(m);
                return !told.empty() && told.back().empty();
            }));
            std::lock_guard<std::mutex> g(m);
            EXPECT_EQ(told.size(), 2u) << testing::PrintToString(told);
        }
        engine.stop_engine();
        return std::make_pair(fired, saved);
    };
    int retried = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "failing operation " << n);
        std::filesystem::remove(folder.file("settings.db"));
        const auto [fired, saved] = run(n);
        if (!fired) break;
        if (saved) continue;  // a fault SQLite got over (a retried read) needs no retry
        ++retried;
        EXPECT_EQ(names_in_file(), std::vector<std::string>{"kept"});
    }
    RecordProperty("retried_saves", retried);
    EXPECT_GE(retried, 3);
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync
