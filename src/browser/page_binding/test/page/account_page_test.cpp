// The account glue behind a real page: the real binding object builds the sync facade over the
// real engine and cloud libraries against the loopback account service over TLS, and a small page
// of the test's own logs in, changes the password, uploads an avatar and shows it from the own
// avatar's answer, asks for a backup key and logs out through the renderer page API. Then the
// program's own page does what a person does in Settings > General: create the account, sign in,
// try a wrong password, sign out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/avatar_service.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "avatar/avatar_image.h"
#include "binding_page_host.h"
#include "client_ui_page_host.h"
#include "x_key_injector.h"
#include "cloud_sync_backend.h"
#include "chain_issuer/chain_issuer.h"
#include "cv/sync/facade/sync.h"
#include "full_unwind.h"
#include "http/http_peers.h"
#include "image_fixtures.h"
#include "push_peer/push_peer.h"
#include "mycorvelant_user.pb.h"
#include "resource_handlers/scheme_handler_factory.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace {

namespace ui = com::corvelant::client::ui;
namespace us = com::corvelant::client::ui::sync;

const char kIndex[] = R"(<!DOCTYPE html><title>account</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function reply(key, call) {
  call.then(function (r) { res(key, JSON.stringify(r)); }, function (e) { res(key, 'rejected ' + e); });
}
window.statuses = [];
CVClient.on('onAccountStatusChanged', function (s) { window.statuses.push(s); res('statuses', window.statuses.join(',')); });
function add(name) { return { action: 1, object_type: 0, object: { name: name, address: name + '.example', parent_id: '', sort_order: '' } }; }
function twoBookmarks(key) { reply(key, CVClient.applySyncableItemActions([add('home'), add('work')])); }
// The first entry of the own avatar, shown in an <img>: "state natural-size" once loaded.
function showOwnAvatar(key) {
  CVClient.requestOwnMycvAvatar().then(function (r) {
    var list = r[0];
    if (!list.length) return res(key, 'none');
    var img = document.createElement('img');
    img.onload = function () { res(key, list[0].state + ' ' + img.naturalWidth + 'x' + img.naturalHeight); };
    img.onerror = function () { res(key, 'not loaded: ' + JSON.stringify(list)); };
    document.body.appendChild(img);
    img.src = list[0].url;
    res(key + ' url', list[0].url);
  });
}
function timedLogin(key, email, password) {
  var started = performance.now();
  CVClient.loginAccount(email, password).then(function (r) {
    res(key + ' ms', Math.round(performance.now() - started));
    res(key, JSON.stringify([r[0], r[1] ? 'key' : '']));
  });
}
</script><script>res('loaded', 1);</script>)";

// The loopback account service over TLS, with its cloud, avatar and push peers, which the
// binding's sync facade of a test on `Host` uses.
template <class Host>
class AccountServiceHost : public Host {
protected:
    AccountServiceHost() {
        service.install(peer);
        cvtest::account::join_account_cloud(peer, service, sync_service, push);
        avatars.install(peer, [this](const std::string& s) { return service.session_live(s); });
        avatars.set_own_avatar_publisher([this](const std::string& session, const auto& images) {
            (void)service.set_own_avatar(session, images);
        });
    }
    void Configure(ui::BindingSetup& setup) override {
        const std::string ca_file = certificates.ca_file();
        // The badge list is asked of the test's own peer, never of the built-in address.
        const us::Api_Section api{peer.base_url(), peer.url("/"), push.target(), peer.url("/badges/list")};
        setup.backends.create_sync = cvtest::page::cloud_sync_backend(ca_file, api);
    }

    cvtest::http::TestCertificates certificates;
    chain_issuer::Chain_Issuer foreign{"another root"};
    cvtest::account::LoginService service{chain_issuer::process_test_root()};
    cvtest::account::AvatarService avatars{chain_issuer::process_test_root(), foreign};
    cvtest::account::AccountServicePeer peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    cvtest::account::SyncService sync_service{"no fixed session"};
};

class AccountPageTest : public AccountServiceHost<binding_page::BindingPageHost> {
protected:
    void Prepare() override {
        Serve("/index.html", kIndex);
        // Avatar answers name files of the data folder's cache, as in the program.
        ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
            "cvic", "", new ui::CVClientUISchemeHandlerFactory(folder.path(), {}, std::filesystem::path(folder.path()) / "cache")));
    }
    void TearDown() override {
        CefRegisterSchemeHandlerFactory("cvic", "", nullptr);
        BindingPageHost::TearDown();
    }

    void CreateAndLogIn(const std::string& email, const std::string& password);
};

// Bounds a hang only: a login makes keys, slow under sanitizers on a loaded machine.
constexpr int kHangBound = 240;

// Creates the account and logs in through the page; a new account gets its key at this first
// login, and the answer carries its backup key. Its two bookmarks reach the sync service.
void AccountPageTest::CreateAndLogIn(const std::string& email, const std::string& password) {
    Execute("twoBookmarks('bookmarks');");
    ASSERT_EQ(Result("bookmarks"), "[0]");
    Execute("reply('create', CVClient.createAccount('" + email + "', 'page user', \"" + password + "\"));");
    ASSERT_EQ(Result("create"), "[0]");
    ASSERT_TRUE(RunUntil([&] { return !service.account(email).uuid.empty(); }, kHangBound));
    EXPECT_EQ(binding->connectPorts().username(), "");  // the connect path's default nickname
    Execute("timedLogin('login', '" + email + "', \"" + password + "\");");
    ASSERT_TRUE(RunUntil([&] { return results.has("login"); }, kHangBound));
    EXPECT_EQ(Result("login"), R"([1,"key"])");
    std::cout << "loginAccount answered after " << Result("login ms") << " ms\n";
    EXPECT_TRUE(RunUntil([&] { return results.get("statuses").find('2') != std::string::npos; }, kHangBound));
    EXPECT_EQ(binding->connectPorts().username(), "page user");
    EXPECT_TRUE(RunUntil([&] {
        return sync_service.class_state(static_cast<int>(com::corvelant::sync::Item_Type::bookmark)).items.size() == 2;
    }, kHangBound));
}

// Two tests, each logging in once, so that neither carries the other's key making.
TEST_F(AccountPageTest, LoginPasswordAndLogout) {
    const std::string email = "page@example.com", password = "the page's password";
    CreateAndLogIn(email, password);
    if (HasFatalFailure()) return;
    Execute("reply('password', CVClient.changePassword('not the password', 'another password of length'));");
    EXPECT_EQ(Result("password"), "[0,16]");
    Execute("window.statuses = []; reply('logout', CVClient.logoutAccount());");
    EXPECT_EQ(Result("logout"), "[0]");
    EXPECT_TRUE(RunUntil([&] { return results.get("statuses").find('0') != std::string::npos; }, kHangBound));
}

TEST_F(AccountPageTest, AvatarAndABackupKeyKeptAcrossARestart) {
    const std::string email = "avatar@example.com", password = "the page's password";
    CreateAndLogIn(email, password);
    if (HasFatalFailure()) return;
    const std::string picture = folder.file("picture.jpg");
    std::ofstream(picture, std::ios::binary) << cvtest::images::jpeg(500, 500);
    // The user picks it in the file dialog: the upload takes nothing else.
    static_cast<ui::CVBindingBrowserUi&>(*binding).appendChosenPaths({picture});
    Execute("reply('upload', CVClient.uploadAvatar('" + picture + "'));");
    EXPECT_EQ(Result("upload"), "[20]");
    const auto puts = avatars.puts();
    ASSERT_FALSE(puts.empty());
    const auto header = ui::read_image_header(puts.back().second);
    ASSERT_TRUE(header);
    EXPECT_EQ(puts.back().second.substr(1, 3), "PNG");
    EXPECT_LE(header->width, ui::kAvatarMaxSide);
    // The service signs the new avatar and has the account's devices log in again; the login
    // brings the description, whose image the page then loads from the avatar cache.
    ASSERT_TRUE(RunUntil([&] {
        results.take("own");
        Execute("showOwnAvatar('own');");
        return RunUntil([&] { return results.has("own"); }) && results.get("own") != "none";
    }, kHangBound)) << results.get("own");
    EXPECT_EQ(results.get("own"), "1 " + std::to_string(header->width) + "x" + std::to_string(header->height));
    EXPECT_EQ(results.get("own url").rfind("cvic://avatar/", 0), 0u) << results.get("own url");

    Execute("reply('new key', CVClient.requestNewBackupKey(\"" + password + "\"));");
    const std::string made = Result("new key");
    ASSERT_EQ(made.rfind("[4,\"", 0), 0u) << made;  // the account manager's code for a made key
    const std::string key = made.substr(4, made.size() - 6);
    EXPECT_FALSE(log.contains(key));
    Rebuild();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunUntil([&] {
        results.take("stored");
        Execute("reply('stored', CVClient.requestStoredBackupKey());");
        return RunUntil([&] { return results.has("stored"); }) && results.get("stored") == "[\"" + key + "\"]";
    }, kHangBound)) << results.get("stored");
}

// Settings > General of the program's page against the same loopback account service.
class AccountSectionTest : public AccountServiceHost<binding_page::ClientUiPageHost> {
protected:
    static std::string State() { return Text("account-state"); }
    void Submit() { Execute("document.getElementById('account-form').requestSubmit();"); }
};

TEST_F(AccountSectionTest, ACreatedAccountSignsInAndOutThroughTheSection) {
    const std::string email = "section@example.com", password = "the section's password";
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-general]').click();"
            "document.getElementById('account-mode').click();"
            "document.getElementById('account-email').value = '" + email + "';"
            "document.getElementById('account-name').value = 'section user';"
            "document.getElementById('account-password').value = \"" + password + "\";");
    EXPECT_EQ(When("signed out", State() + " === 'Not signed in.'", Text("account-submit")), "Create account");
    Submit();
    ASSERT_TRUE(RunUntil([&] { return !service.account(email).uuid.empty(); }, kHangBound));
    EXPECT_EQ(When("created", "document.getElementById('account-submit').textContent === 'Sign in'", State()),
              "The account was made: sign in with it. If the account service sent you a mail, confirm your address "
              "first.");

    // The fields still hold what was typed: "Sign in" takes them. A new account's first sign-in
    // brings its backup key, shown to be written down.
    Submit();
    Execute("(function poll() {"
            "  if (!document.getElementById('ask-dialog').hidden) CVClient.call_method('result', 'key shown', '1');"
            "  else setTimeout(poll, 50);"
            "})();");
    ASSERT_TRUE(RunUntil([&] { return results.has("key shown"); }, kHangBound)) << PageText();
    // The key is in a line of its own, selected and read-only, the one the account keeps.
    Execute("CVClient.requestStoredBackupKey().then(function (r) { CVClient.call_method('result', 'kept', String(r[0])); });");
    const std::string stored = Result("kept");
    ASSERT_FALSE(stored.empty());
    const std::string field = "document.getElementById('ask-input')";
    EXPECT_EQ(When("key", "document.activeElement === " + field,
                   field + ".value + '|' + " + field + ".readOnly + '|' + " + field + ".selectionStart + '-' + " + field +
                       ".selectionEnd + '|' + " + Text("ask-text") + ".indexOf('Keep this key in a safe place') "),
              stored + "|true|0-" + std::to_string(stored.size()) + "|0");
    // "Copy", clicked as a person clicks it, puts it on the clipboard: pasted with Ctrl+V into the
    // field that takes a key, it reads the same.
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    ASSERT_TRUE(inject.focusPage());
    ASSERT_TRUE(inject.clickPage(PagePoint("ask-copy")));
    EXPECT_EQ(When("copied", Text("ask-status") + " !== ''", Text("ask-status")), "Copied.");
    EXPECT_EQ(When("still open", "true", "document.getElementById('ask-dialog').hidden"), "false");
    Execute("document.querySelector('#ask-buttons button').click();");
    EXPECT_EQ(When("signed in", State() + ".indexOf('Signed in as') === 0", State()),
              "Signed in as section user (" + email + ").");
    EXPECT_EQ(When("form", "true", "document.getElementById('account-form').hidden"), "true");
    Execute("document.getElementById('account-backup-key').click();");
    ASSERT_EQ(When("stored key", "!document.getElementById('ask-dialog').hidden && " + field + ".value !== ''",
                   field + ".value"), stored);
    Execute("Array.prototype.filter.call(document.querySelectorAll('#ask-buttons button'), function (b) {"
            "  return b.textContent.indexOf('Enter a key') === 0; })[0].click();");
    ASSERT_EQ(When("enter a key", "document.activeElement === " + field + " && !" + field + ".readOnly && " + field +
                   ".value === ''", "1"), "1");
    inject.key(binding_page::kControlL, true);
    inject.key(binding_page::kV, true);
    inject.key(binding_page::kV, false);
    inject.key(binding_page::kControlL, false);
    EXPECT_EQ(When("pasted", field + ".value !== ''", field + ".value"), stored);
    inject.key(binding_page::kEscape, true);
    inject.key(binding_page::kEscape, false);
    ASSERT_EQ(When("closed", "document.getElementById('ask-dialog').hidden", "1"), "1");
    // The messenger signed in with the account (an answer without error, from its worker thread):
    // its view names the account's user name, the one contacts find, not the messenger's domain.
    // (Once the account has its account id, it signs in again: read while it is signed in.)
    std::thread messenger([&] { binding->handle_callback("", "on_login", "", ""); });
    messenger.join();
    EXPECT_EQ(When("messenger", Text("messenger-state") + " === 'Signed in' && " + State() + ".indexOf('Signed in as') === 0",
                   Text("messenger-domain")),
              "as section user") << PageText();

    // A wrong current password is told in words, and nothing changes.
    Execute("document.getElementById('account-change-password').click();"
            "document.getElementById('account-password-current').value = 'not the password';"
            "document.getElementById('account-password-new').value = 'another password of length';"
            "document.getElementById('account-password-form').requestSubmit();");
    EXPECT_EQ(When("wrong", Text("account-message") + ".indexOf('(') > 0", Text("account-message")),
              "The current password is wrong. (16)");

    Execute("document.getElementById('account-sign-out').click();");
    EXPECT_EQ(When("out", State() + " === 'Not signed in.'", "!document.getElementById('account-form').hidden"),
              "true");
}

// The service refuses a new account whose user name another account has: the section says so at
// once, in words, with the state line back as it was in the same drawing (not "Making the
// account…" until a read of the state answers), and stays ready for another name (a sign-in with
// it would only read as a wrong password).
TEST_F(AccountSectionTest, ANewAccountWhoseUserNameIsTakenIsToldSo) {
    cvtest::account::LoginService::Switches switches;
    switches.add_error = com::corvelant::mycorvelant::proto::user::ERROR_USERNAME_ALREADY_TAKEN;
    service.set_switches(switches);
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-general]').click();"
            "document.getElementById('account-mode').click();"
            "document.getElementById('account-email').value = 'second@example.com';"
            "document.getElementById('account-name').value = 'taken name';"
            "document.getElementById('account-password').value = 'a password of length';");
    EXPECT_EQ(When("signed out", State() + " === 'Not signed in.'", Text("account-submit")), "Create account");
    Submit();
    EXPECT_EQ(When("refused", Text("account-error") + ".indexOf('(') > 0",
                   Text("account-error") + " + '|' + " + Text("account-submit") + " + '|' + " + State()),
              "This user name is taken already. (14)|Create account|Not signed in.");
    EXPECT_EQ(service.calls("addUser"), 1);
}

// A loopback port that nothing listens on: bound once to be given a free one, then closed.
int ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0) ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// The data folder names an account service that is not running (local services that were not
// started): the messenger, signed out, opens the account's sign-in, and signing in says in words
// that the service cannot be reached and what to try, never a bare "did not work".
class UnreachableAccountSectionTest : public binding_page::ClientUiPageHost {
protected:
    static std::string State() { return Text("account-state"); }
    void Configure(ui::BindingSetup& setup) override {
        const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
        const us::Api_Section api{base, base, "127.0.0.1:" + std::to_string(port), base + "badges/list"};
        setup.backends.create_sync = cvtest::page::cloud_sync_backend(certificates.ca_file(), api);
    }
    cvtest::http::TestCertificates certificates;
    const int port = ClosedLoopbackPort();
};

TEST_F(UnreachableAccountSectionTest, TheMessengerOpensTheSignInWhichSaysTheServiceCannotBeReached) {
    ASSERT_NE(port, 0);
    Execute("document.getElementById('toolbar-messenger').click();");
    EXPECT_EQ(When("offered", "!document.getElementById('messenger-dialog').hidden &&"
                              " document.getElementById('messenger-sign-in').getClientRects().length > 0",
                   Text("messenger-sign-in")),
              "Sign in or create an account\u2026");
    Execute("document.getElementById('messenger-sign-in').click();");
    EXPECT_EQ(When("form", "document.activeElement && document.activeElement.id === 'account-email'",
                   "[!document.getElementById('settings-dialog').hidden, !document.getElementById('settings-general').hidden,"
                   " !document.getElementById('account-form').hidden].join()"),
              "true,true,true");
    // Where a person sees it: the messenger, drawn over the dialogs before it, made way for it.
    EXPECT_EQ(When("made way", "true", "document.getElementById('messenger-dialog').hidden"), "true");
    Execute("document.getElementById('account-email').value = 'nobody@example.com';"
            "document.getElementById('account-password').value = 'a password of length';"
            "document.getElementById('account-form').requestSubmit();");
    EXPECT_EQ(When("said", Text("account-error") + ".indexOf('(') > 0", Text("account-error")),
              "The account service cannot be reached. Check the network connection, or that the local services "
              "are running, and try again in a moment. (6)");
    EXPECT_EQ(When("state", State() + " !== 'Signing in\u2026'", State()), "Not signed in.");
}

}  // namespace
