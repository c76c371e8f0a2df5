// The account glue over the real facade, account manager and sync library against the loopback
// account service over TLS: a login that moves the local bookmarks to the service, a refused
// password change, an avatar upload that arrives shrunk to PNG, a new backup key that a rebuilt
// glue still hands out after the resumed login, and a logout.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/avatar_service.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "app_logger/test_support/captured_app_log.h"
#include "avatar/avatar_image.h"
#include "chain_issuer/chain_issuer.h"
#include "corvehttp/native_http.h"
#include "cv/mycv/account.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/sync/facade/sync.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "http/http_peers.h"
#include "image_fixtures.h"
#include "push_peer/push_peer.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"
#include "eventually/eventually.h"

namespace com::corvelant::client::ui {
namespace {

namespace us = ::com::corvelant::client::ui::sync;
namespace acc = ::com::corvelant::account;
using namespace std::chrono_literals;

using cvtest::eventually;

// What the page would have seen: account status numbers.
struct Page {
    std::mutex m;
    std::vector<std::uint32_t> statuses;
    void emit_event(const std::string& name, std::uint32_t value) {
        std::lock_guard<std::mutex> g(m);
        if (name == "onAccountStatusChanged") statuses.push_back(value);
    }
    void emit_event(const std::string&) {}
    void emit_event(const std::string&, const PropertyMap&) {}
    void emit_event(const std::string&, const std::vector<PropertyMap>&) {}
    void emit_event(const std::string&, const std::vector<std::string>&) {}
    void emit_event(const std::string&, const std::string&) {}
    bool saw(std::uint32_t status) {
        std::lock_guard<std::mutex> g(m);
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
};

// One answer, waited for.
template <class... T>
struct Answer {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::tuple<T...>> got;
    std::function<void(T...)> take() {
        return [this](T... values) {
            std::lock_guard<std::mutex> g(m);
            got.emplace_back(values...);
            cv.notify_all();
        };
    }
    std::tuple<T...> wait() {
        std::unique_lock<std::mutex> g(m);
        EXPECT_TRUE(cv.wait_for(g, 60s, [&] { return !got.empty(); }));
        return got.empty() ? std::tuple<T...>{} : got.front();
    }
};

class Account_End_To_End : public ::testing::Test {
protected:
    Account_End_To_End() {
        service.install(peer);
        cvtest::account::join_account_cloud(peer, service, sync_service, push);
        avatars.install(peer, [this](const std::string& s) { return service.session_live(s); });
        EXPECT_TRUE(db.open(folder.path()));
        set_settings_database(&db);
    }
    ~Account_End_To_End() override {
        tear_down();
        set_settings_database(nullptr);
    }

    // The container, the facade over the real libraries and the account glue, on the data folder.
    void build() {
        auto key = us::Local_Key::obtain(folder.path(), nullptr);
        ASSERT_TRUE(key);
        auto http = std::make_shared<native_http::Client_Settings>();
        http->ca_file = certificates.ca_file();
        http->timeout_ms_for_tests = 10000;
        us::Sync_Impl_Options options;
        options.http = http;
        auto facade = std::make_unique<us::Sync>(us::Api_Section{peer.base_url(), peer.url("/"), push.target()},
                                                 us::Web_Section{},
                                                 std::make_unique<us::PersistentItemStorage_Desktop>(db, key), key,
                                                 options);
        facade->init_sync("", nullptr);
        ASSERT_TRUE(facade->is_sync_ready());
        sync = facade.get();
        container = std::make_unique<MyCorvelant>(nullptr, Mycv_Host{});
        container->init(std::move(facade), MyCorvelant::init_mycv_ui_callbacks(page));
        account = std::make_unique<MyCorvelant::Account>(sync, container->ui_callbacks(), container->io(),
                                                         container.get(), folder.path());
        sync->try_login();
    }
    void tear_down() {
        if (!container) return;
        container->shutdown();
        account.reset();
        container.reset();
    }

    CapturedAppLog app_log;
    cvtest::http::TestCertificates certificates;
    chain_issuer::Chain_Issuer foreign{"another root"};
    cvtest::account::LoginService service{chain_issuer::process_test_root()};
    cvtest::account::AvatarService avatars{chain_issuer::process_test_root(), foreign};
    cvtest::account::AccountServicePeer peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    cvtest::account::SyncService sync_service{"no fixed session"};
    cvtest::TempDir folder;
    SettingsDatabase db;
    Page page;
    us::Sync* sync = nullptr;
    std::unique_ptr<MyCorvelant> container;
    std::unique_ptr<MyCorvelant::Account> account;
};

TEST_F(Account_End_To_End, LoginPasswordAvatarBackupKeyAndLogout) {
    const std::string email = "glue@example.com", password = "the glue's password";
    build();
    ASSERT_EQ(sync->create_account(email, password, "glue user"), acc::Account_Error::no_error);
    ASSERT_TRUE(eventually([&] { return !service.account(email).uuid.empty(); }));
    us::Bookmark home;
    home.name = "home";
    home.address = "home.example";
    us::Bookmark work = home;
    work.name = "work";
    ASSERT_TRUE(sync->add_bookmark(home));
    ASSERT_TRUE(sync->add_bookmark(work));

    // The login: answered with 1, the status reaches 2, the bookmarks move to the service.
    const auto started = std::chrono::steady_clock::now();
    Answer<std::uint32_t, std::string> login;
    account->login(email, password, login.take());
    const auto [code, first_key] = login.wait();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "login answered after " << took.count() << " ms, key of " << first_key.size() << " bytes\n";
    EXPECT_EQ(code, 1u);
    // A new account gets its key at the first login: the backup key comes with the answer and is
    // kept in the recovery-key file.
    ASSERT_FALSE(first_key.empty());
    std::string kept;
    account->request_stored_backup_key([&](const std::string& k) { kept = k; });
    EXPECT_EQ(kept, first_key);
    EXPECT_TRUE(eventually([&] { return page.saw(2); }));
    EXPECT_TRUE(eventually([&] {
        return sync_service.class_state(static_cast<int>(::com::corvelant::sync::Item_Type::bookmark)).items.size() == 2;
    }));

    // A wrong current password is refused at once.
    Answer<std::uint32_t, std::uint32_t> change;
    account->change_password("not the password", "a new password of some length", change.take());
    EXPECT_EQ(change.wait(), std::make_tuple(0u, 16u));

    // A 500-pixel JPEG arrives as a PNG of at most 320 pixels.
    const auto picture = std::filesystem::path(folder.path()) / "picture.jpg";
    std::ofstream(picture, std::ios::binary) << cvtest::images::jpeg(500, 400);
    Answer<std::uint32_t> upload;
    account->upload_own_mycv_avatar(picture.string(), upload.take());
    EXPECT_EQ(upload.wait(), std::make_tuple(20u));
    const auto puts = avatars.puts();
    ASSERT_FALSE(puts.empty());
    const auto header = read_image_header(puts.back().second);
    ASSERT_TRUE(header);
    EXPECT_EQ(puts.back().second.substr(1, 3), "PNG");
    EXPECT_LE(header->width, kAvatarMaxSide);
    EXPECT_LE(header->height, kAvatarMaxSide);

    // A new backup key, kept by the time it is answered (the program may end right after), and
    // across a rebuilt glue and the resumed login.
    Answer<std::uint32_t, std::string> made;
    std::string kept_when_answered;
    account->request_new_backup_key(password, [&, take = made.take()](std::uint32_t c, const std::string& k) {
        account->request_stored_backup_key([&](const std::string& stored) { kept_when_answered = stored; });
        take(c, k);
    });
    const auto [made_code, key] = made.wait();
    EXPECT_EQ(made_code, 4u);  // the account manager's code for a key it made, passed on unchanged
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(kept_when_answered, key);
    EXPECT_FALSE(app_log.contains(key));
    tear_down();
    build();
    ASSERT_TRUE(eventually([&] { return page.saw(2) && account->is_logged_in(); }));
    ASSERT_TRUE(eventually([&, &key = key] {
        std::string stored;
        account->request_stored_backup_key([&](const std::string& k) { stored = k; });
        return stored == key;
    }));

    // Logout.
    Answer<std::uint32_t> logout;
    {
        std::lock_guard<std::mutex> g(page.m);
        page.statuses.clear();
    }
    account->logout(logout.take());
    EXPECT_EQ(logout.wait(), std::make_tuple(0u));
    EXPECT_TRUE(eventually([&] { return page.saw(0); }));
    EXPECT_FALSE(account->is_logged_in());
}

}  // namespace
}  // namespace com::corvelant::client::ui
