// The staged program's first messenger sign-in of a new account, as a person meets it: our page
// creates an account and signs in against the loopback account service; the messenger back end
// knows no account for it, so the program has the account service's messenger connector make one
// and signs in again. Nothing is seeded by hand: the connector's creator is what makes the
// messenger account (under the account's uuid and login hash, with one identity whose alias is
// the user name, found by lookup), as the account service would. The page is ours with one extra
// script of the test's, which creates and signs in the account and writes to the console every
// "on_login" the view hears and what its header shows. Waits are bounded only against a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/messenger_service.h"
#include "account_service/sync_service.h"
#include "chain_issuer/chain_issuer.h"
#include "http/http_peers.h"
#include "messenger_peer/messenger_peer.h"
#include "messenger_program_support.h"
#include "push_peer/push_peer.h"
#include "staged_program.h"
#include "test_hex.h"

namespace {

namespace fs = std::filesystem;
using cv_testing::StagedProgram;

using namespace messenger_program;
const std::string kEmail = "first@example.com";
const std::string kPassword = "the first user's password";
const std::string kUserName = "first user";
// The account service's answers of the connector.
constexpr int kCreated = 1;
constexpr int kCreationFailed = 100;
// The program's back-off: six answered creations, then the set-up ends.
constexpr size_t kCreations = 6;

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The test's script beside our page. Every line it logs starts with "cv-first ".
const char kDriver[] = R"JS((function () {
  'use strict';
  var W = window.ProtoWire;
  function log(text) { console.log('cv-first ' + text); }
  function byId(id) { return document.getElementById(id); }
  CVClient.on('handle_callback', function (error, name, returnId, payload) {
    if (name !== 'on_login' || returnId) return;
    var answer = W.decode(W.types.OnLoginReturn, payload ? W.fromBase64(payload) : new Uint8Array(0));
    log('on_login ' + (answer.error || 0) + ';');
  });
  CVClient.createAccount(@EMAIL@, @USER@, @PASSWORD@).then(function (r) {
    log('created ' + r[0]);
    CVClient.loginAccount(@EMAIL@, @PASSWORD@).then(function (r) { log('account login ' + r[0]); });
  });
  var last = {};
  function report(key, text) {
    if (last[key] === text) return;
    last[key] = text;
    log(key + ' ' + text);
  }
  (function watch() {
    report('state', byId('messenger-state').textContent);
    report('header', byId('messenger-domain').textContent);
    setTimeout(watch, 100);
  })();
})();
)JS";

class FirstLogin : public ::testing::Test {
protected:
    FirstLogin() {
        login.install(account_peer);
        cvtest::account::join_account_cloud(account_peer, login, sync_service, push);
        connector.install(account_peer);
    }

    // As the account service makes a messenger account: under the account's uuid and login hash,
    // one identity whose alias is the user name, the account and the name found by lookup.
    int make_messenger_account(const std::string& session) {
        const auto account = login.account_by_session(session);
        if (!account) return kCreationFailed;
        peer.add_account({account->uuid, account->login_hash, "dc1.test", {{"first-id", account->user_name}}});
        peer.set_lookup(account->uuid, 1, "dc1.test");
        peer.set_lookup(account->user_name, 1, "dc1.test");
        ++made;
        return kCreated;
    }

    // The data folder pointed at the loopback services, and our page with the test's script.
    void deploy() {
        point_at_loopback_services(program, certificates.ca_file(), account_peer.base_url(), push.target(), ca_pem,
                                   peer.address(), peer.push_address());

        std::string driver = kDriver;
        driver = replace_all(driver, "@EMAIL@", nlohmann::json(kEmail).dump());
        driver = replace_all(driver, "@USER@", nlohmann::json(kUserName).dump());
        driver = replace_all(driver, "@PASSWORD@", nlohmann::json(kPassword).dump());
        add_page_script(program, "first_login.js", driver);
    }

    bool page_shows(const std::string& line) { return program.WaitForPage("cv-first " + line, kHangBoundS); }
    size_t page_lines(const std::string& prefix) { return count_of(program.Output(), "cv-first " + prefix); }
    // The last page line starting with `prefix`, without it ("" when none).
    std::string page_line(const std::string& prefix) {
        std::istringstream output(program.Output());
        const std::string mark = "CONSOLE LOG cv-first " + prefix;
        std::string found;
        for (std::string line; std::getline(output, line);) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) found = line.substr(at + mark.size());
        }
        return found;
    }
    // The messenger back end's look-ups of the own account: one per messenger login the program
    // makes (a login that finds no account ends there).
    size_t messenger_logins() const { return peer.count("lookupUser"); }

    std::string calls() const {
        std::string out;
        for (const auto& call : peer.calls()) out += call.method + " " + call.outcome + "\n";
        return out + "connector requests " + std::to_string(connector.sessions().size()) + "\n";
    }

    cvtest::http::TestCertificates certificates;
    const std::string ca_pem = read_file(certificates.ca_file());
    cvtest::account::LoginService login{chain_issuer::process_test_root()};
    cvtest::account::SyncService sync_service{"no fixed session"};
    cvtest::account::MessengerService connector{"no fixed session"};
    cvtest::account::AccountServicePeer account_peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    const cvtest::http::TlsIdentity messenger_identity = certificates.issue({"messenger-lookup.test", "dc1.test"});
    messenger_peer::Peer peer{messenger_peer::Tls{messenger_identity.cert_pem, messenger_identity.key_pem}};
    std::atomic<int> made{0};
    StagedProgram program{CV_STAGE_DIR};
};

// Catches a first sign-in that never asks the account service for the messenger account, or does
// not sign in again once it is made (the view would stay "Not signed in"), and a view told "not
// found" by every login of the set-up. The view hears "being set up" (1003) once, then the
// sign-in; the account is made once, from the account's own session.
TEST_F(FirstLogin, ANewAccountsMessengerAccountIsMadeThroughTheAccountServiceAndSignedInTo) {
    connector.set_creator([this](const std::string& session) { return make_messenger_account(session); });
    deploy();
    if (HasFatalFailure()) return;
    program.Start({});
    ASSERT_TRUE(page_shows("created 0")) << program.Output();
    ASSERT_TRUE(page_shows("state Signed in")) << program.Output() << program.LogText() << calls();
    EXPECT_TRUE(page_shows("on_login 0;")) << program.Output();
    EXPECT_EQ(made.load(), 1) << calls();
    ASSERT_EQ(connector.sessions().size(), 1u) << calls();
    EXPECT_EQ(login.account_by_session(connector.sessions()[0]).value_or(cvtest::account::Seeded_Account{}).email,
              kEmail);
    EXPECT_EQ(page_lines("on_login 1003;"), 1u) << program.Output();
    EXPECT_EQ(peer.count("login", "ok"), 1u) << calls();
    EXPECT_EQ(page_line("state "), "Signed in") << program.Output();
    EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

// The account service answers "made" but no messenger account appears. Catches a program that
// signs in again and asks again at once, for ever (several times a second, each login reaching
// the view as "not found" and redrawing its header), and one that never tells the view the set-up
// ended. The program waits longer each time and stops after six answered creations: exactly one
// login more than creations, whatever the machine's speed; the view hears "being set up" once and
// the end once (100), its header changing once for each.
TEST_F(FirstLogin, AnAccountThatNeverAppearsIsAskedForSixTimesWithGrowingWaitsThenTheViewSaysSo) {
    connector.set_creator([](const std::string&) { return kCreated; });
    deploy();
    if (HasFatalFailure()) return;
    program.Start({});
    ASSERT_TRUE(page_shows("created 0")) << program.Output();
    ASSERT_TRUE(page_shows("on_login 1003;")) << program.Output() << calls();
    // The first creation and the login after it follow at once; the next waits a second.
    ASSERT_TRUE(page_shows("on_login " + std::to_string(kCreationFailed) + ";"))
        << program.Output() << program.LogText() << calls();
    EXPECT_EQ(connector.sessions().size(), kCreations) << calls() << program.LogText();
    EXPECT_EQ(messenger_logins(), kCreations + 1) << calls();
    EXPECT_EQ(page_lines("on_login 1003;"), 1u) << program.Output();
    EXPECT_EQ(page_lines("on_login "), 2u) << program.Output();
    // The header: empty, then "being set up", then the end (its code in small print), each once.
    EXPECT_TRUE(eventually([&] { return page_line("header ").find("(" + std::to_string(kCreationFailed) + ")") != std::string::npos; }))
        << program.Output();
    EXPECT_LE(page_lines("header "), 3u) << program.Output();
    EXPECT_NE(page_line("state "), "Signed in") << program.Output();
    const std::string log = program.LogText();
    EXPECT_EQ(program.Terminate(), 0) << program.Output();
    // Nothing more after the end.
    EXPECT_EQ(page_lines("on_login "), 2u) << program.Output() << log;
    EXPECT_EQ(connector.sessions().size(), kCreations) << calls();
    EXPECT_EQ(messenger_logins(), kCreations + 1) << calls();
}

}  // namespace
