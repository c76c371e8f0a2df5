// The staged program's messenger as a user meets it: our page with its messenger view, the account
// logged in against the loopback account service, the messenger logged in with the account's own
// credentials against the loopback messenger back end over TLS (its addresses and pinned
// certificate from the "Messenger" section of "sync_redirect.json"), and a second library client
// ("bob") sharing a chat with it. The page is ours with one extra script of the test's, which
// creates and logs in the account, starts the chat, clicks and types where a user would, and
// writes what the view shows to the console; it moves on by files the test writes into the page
// folder. A file attached in the chat is uploaded to the back end's file store and reaches bob as
// a file message; the program's own file dialog is answered with keys pressed on the program's
// virtual display, as a person types a path there, once the dialog is mapped and focused, with what
// was typed read back. Waits are bounded only against a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "messenger_program_support.h"
#include "x_file_dialog.h"
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

#include "Chat_Pair.h"
#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "chain_issuer/chain_issuer.h"
#include "http/http_peers.h"
#include "messenger_peer/messenger_peer.h"
#include "push_peer/push_peer.h"
#include "staged_program.h"
#include "tempdir/temp_dir.h"
#include "test_hex.h"

namespace {

namespace fs = std::filesystem;
using cv_testing::StagedProgram;

using namespace messenger_program;
const std::string kEmail = "page@example.com";
const std::string kPassword = "the page's password";
const std::string kBobSays = "hello <b>page</b> & \"you\"";
const std::string kPageSays = "hi bob, from the send box";
const std::string kFileName = "holiday notes.txt";

// The test's script beside our page. Every line it logs starts with "cv-msgr ".
const char kDriver[] = R"JS((function () {
  'use strict';
  var W = window.ProtoWire;
  function log(text) { console.log('cv-msgr ' + text); }
  function byId(id) { return document.getElementById(id); }
  function when(step, run) {
    var retry = function () { setTimeout(function () { when(step, run); }, 100); };
    fetch('step_' + step + '.txt', {cache: 'no-store'}).then(function (r) { if (r.ok) run(); else retry(); }, retry);
  }

  // The account side: a new account, logged in once the test has readied the messenger back end.
  CVClient.createAccount(@EMAIL@, 'page user', @PASSWORD@).then(function (r) { log('created ' + r[0]); });
  when('login', function () {
    CVClient.loginAccount(@EMAIL@, @PASSWORD@).then(function (r) { log('account login ' + r[0]); });
  });

  // The view has no way to start a chat: the test's own web call makes one with bob invited.
  var CreateNewChatParams = {
    1: ['creating_identity', 'message', W.types.IdentityId], 2: ['name', 'string'],
    4: ['invitees', 'message', W.types.Identity, true]
  };
  var CreateNewChatReturn = { 1: ['error', 'int32'], 2: ['chat_id', 'message', W.types.ChatId] };
  CVClient.on('handle_callback', function (error, name, returnId, payload) {
    if (returnId !== 'js_e2e_create') return;
    var answer = W.decode(CreateNewChatReturn, payload ? W.fromBase64(payload) : new Uint8Array(0));
    log('chat ' + (error || answer.error) + ' ' + (answer.chat_id ? answer.chat_id.id + ' ' + answer.chat_id.datacenter : '-'));
  });
  when('chat', function () {
    var params = {
      creating_identity: @OWN@, name: 'Team',
      invitees: [{ identity_id: { identity: 'bob-id', datacenter: 'dc1.test' }, display_name: 'bob' }]
    };
    CVClient.call_method('create_new_chat', W.toBase64(W.encode(CreateNewChatParams, params)), 'js_e2e_create');
  });

  // Where a user clicks and types.
  var clicked = false;
  function clickTheChat() {
    if (clicked) return;
    var buttons = document.querySelectorAll('#messenger-chats button');
    for (var i = 0; i < buttons.length; ++i) {
      if (buttons[i].textContent === 'Team') { clicked = true; buttons[i].click(); log('clicked Team'); }
    }
  }
  when('send', function () {
    byId('messenger-input').value = @PAGE_SAYS@;
    byId('messenger-send').click();
    log('typed and sent');
  });
  when('attach', function () {
    byId('messenger-attach').click();
    log('attached');
    // The upload's line from its start (an upload of a small file is over soon).
    new MutationObserver(function () {
      var line = byId('messenger-uploads').textContent;
      if (line) log('upload ' + line);
    }).observe(byId('messenger-uploads'), {childList: true, subtree: true, characterData: true});
  });

  // What the view shows, each change once.
  var last = {};
  function report(key, text) {
    if (last[key] === text) return;
    last[key] = text;
    log(key + ' ' + text);
  }
  (function watch() {
    report('state', byId('messenger-state').textContent + ' ' + byId('messenger-domain').textContent);
    var chats = [];
    document.querySelectorAll('#messenger-chats li').forEach(function (item) { chats.push(item.textContent); });
    report('chats', chats.join('|'));
    document.querySelectorAll('#messenger-events li').forEach(function (item, index) {
      var time = item.querySelector('time');
      report('shown ' + index, item.querySelector('.messenger-event__line').textContent);
      report('time ' + index, /^[0-9]{2}:[0-9]{2}$/.test(time ? time.textContent.slice(-5) : '') ? 'yes' : 'no');
      var link = item.querySelector('a');
      if (link) report('link ' + index, link.href);
    });
    report('markup', String(byId('messenger-events').querySelectorAll('b').length));
    report('error', byId('messenger-error').textContent);
    clickTheChat();
    setTimeout(watch, 100);
  })();
})();
)JS";

// Answers the program's open file dialog (see x_file_dialog.h).
std::string type_into_file_dialog(const std::string& display_name, const std::string& title, const std::string& path) {
    return x_dialog::type_into_file_dialog(display_name, title, path, kHangBoundS);
}

class MessengerProgram : public ::testing::Test {
protected:
    MessengerProgram() {
        login.install(account_peer);
        cvtest::account::join_account_cloud(account_peer, login, sync_service, push);

        peer.add_account({"bob", e2e::kHash, "dc1.test", {{"bob-id", "bob"}}});
        peer.set_lookup("bob", 1, "dc1.test");
    }

    // The program trusts the test CA for the account service (through OpenSSL's own
    // SSL_CERT_FILE) and pins it for the messenger back end; the back-end addresses are redirected
    // to the loopback peers; the account data is checked against the test root.
    void deploy() {
        point_at_loopback_services(program, certificates.ca_file(), account_peer.base_url(), push.target(), ca_pem,
                                   peer.address(), peer.push_address());

        // Our page as staged, with the test's script after its own.
        std::string driver = kDriver;
        driver = replace_all(driver, "@EMAIL@", nlohmann::json(kEmail).dump());
        driver = replace_all(driver, "@PASSWORD@", nlohmann::json(kPassword).dump());
        driver = replace_all(driver, "@PAGE_SAYS@", nlohmann::json(kPageSays).dump());
        driver = replace_all(driver, "@OWN@", R"({ identity: 'page-id', datacenter: 'dc1.test' })");
        add_page_script(program, "messenger_e2e.js", driver);
    }

    // The back end's calls so far ("method outcome" each), for failure messages.
    std::string peer_calls() const {
        std::string out;
        for (const auto& call : peer.calls()) out += call.method + " " + call.outcome + "\n";
        return out;
    }

    void step(const std::string& name) { program.AddFile("html/client_ui/step_" + name + ".txt", "go"); }
    bool page_shows(const std::string& line) { return program.WaitForPage("cv-msgr " + line, kHangBoundS); }

    // The last page line starting with `prefix`, without it ("" when none).
    std::string page_line(const std::string& prefix) {
        std::istringstream output(program.Output());
        const std::string mark = "CONSOLE LOG cv-msgr " + prefix;
        std::string found;
        for (std::string line; std::getline(output, line);) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) found = line.substr(at + mark.size());
        }
        return found;
    }

    cvtest::http::TestCertificates certificates;
    const std::string ca_pem = read_file(certificates.ca_file());
    cvtest::account::LoginService login{chain_issuer::process_test_root()};
    cvtest::account::SyncService sync_service{"no fixed session"};
    cvtest::account::AccountServicePeer account_peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    const cvtest::http::TlsIdentity messenger_identity = certificates.issue({"messenger-lookup.test", "dc1.test"});
    messenger_peer::Peer peer{messenger_peer::Tls{messenger_identity.cert_pem, messenger_identity.key_pem}};
    cvtest::TempDir bob_folder;
    cvtest::TempDir files;
    StagedProgram program{CV_STAGE_DIR};
};

TEST_F(MessengerProgram, ShowsAMessageFromAnotherClientAndItsSendBoxAndAttachDeliverAMessageAndAFile) {
    // The file store's server, "localhost" with a certificate of the CA the program pins.
    const cvtest::http::TlsIdentity storage = certificates.issue({"localhost"});
    peer.start_file_store({storage.cert_pem, storage.key_pem});
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    files.write(kFileName, bytes);
    suppress_file_chooser_leaks(files);
    deploy();
    if (HasFatalFailure()) return;
    // Bob over TLS with the library's own timers and call deadline.
    e2e::Chat_Client bob(peer, "bob", ca_pem, bob_folder.path(), /*short_timers=*/false,
                         /*call_deadline=*/std::chrono::seconds(10));
    bob.open();
    ASSERT_EQ(bob.login(), 0);
    e2e::Push_Forwarder forwarder(peer, {&bob});

    program.Start({});
    ASSERT_TRUE(page_shows("created 0")) << program.Output();
    // The account service made the account: the messenger back end learns it under the account's
    // uuid and login hash, as the messenger's own account.
    ASSERT_TRUE(eventually([&] { return !login.account(kEmail).uuid.empty(); }));
    const auto account = login.account(kEmail);
    ASSERT_FALSE(account.login_hash.empty());
    peer.add_account({account.uuid, account.login_hash, "dc1.test", {{"page-id", "page"}}});
    peer.set_lookup(account.uuid, 1, "dc1.test");
    step("login");
    ASSERT_TRUE(page_shows("account login ")) << program.Output();
    // The account side logs the messenger in with the account's credentials; the view says so.
    ASSERT_TRUE(page_shows("state Signed in as page user")) << program.Output() << program.LogText() << peer_calls();
    ASSERT_TRUE(peer.wait_for_push_streams(1, std::chrono::seconds(kHangBoundS)));

    step("chat");
    ASSERT_TRUE(page_shows("chat 0 ")) << program.Output();
    std::istringstream made(page_line("chat 0 "));
    e2e::lib::chat::Id chat;
    made >> chat.id >> chat.datacenter;
    ASSERT_FALSE(chat.id.empty());
    ASSERT_TRUE(peer.wait_for_calls("inviteToChat", 1, std::chrono::seconds(kHangBoundS)));
    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().on_chat_invites_changed(done); }));
    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().accept_chat_invite(bob.id, chat, done); }));
    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().on_chats_changed(done); }));
    ASSERT_FALSE(bob.run([&](auto done) { bob.chats().on_chat_contacts_changed(done); }));
    ASSERT_TRUE(page_shows("clicked Team")) << program.Output();

    // Bob's message shows in the chat the user opened, as text.
    ASSERT_EQ(bob.send(chat, kBobSays), 0);
    ASSERT_TRUE(page_shows("shown 0 bob: " + kBobSays)) << program.Output();
    EXPECT_EQ(page_line("markup "), "0");

    // The send box delivers the user's text to bob.
    step("send");
    ASSERT_TRUE(page_shows("typed and sent")) << program.Output();
    EXPECT_TRUE(eventually([&] {
        const auto shown = bob.shown();
        return std::any_of(shown.begin(), shown.end(), [](const e2e::Shown& s) { return s.text == kPageSays; });
    })) << program.Output() << program.LogText() << peer_calls();
    EXPECT_TRUE(page_shows("shown 1 page: " + kPageSays)) << program.Output();
    // Each line has its time; senders are shown by their names, not their ids.
    EXPECT_TRUE(page_shows("time 0 yes")) << program.Output();
    EXPECT_TRUE(page_shows("time 1 yes")) << program.Output();
    EXPECT_EQ(page_line("error "), "") << program.Output();

    // "Attach file": the file is stored with the back end, its line shows while it is sent, and
    // it arrives in the chat, for bob and for the page, as a file with its name, size and link.
    step("attach");
    ASSERT_TRUE(page_shows("attached")) << program.Output();
    ASSERT_TRUE(program.WaitForLog("file dialog asked for", kHangBoundS)) << program.Output();
    const std::string authority = program.ProgramEnvironment("XAUTHORITY");
    if (!authority.empty()) setenv("XAUTHORITY", authority.c_str(), 1);
    ASSERT_EQ(type_into_file_dialog(program.ProgramEnvironment("DISPLAY"), "Attach a file", files.file(kFileName)), "")
        << program.Output();
    ASSERT_TRUE(page_shows("upload " + kFileName)) << program.Output();
    ASSERT_TRUE(page_shows("shown 2 page: " + kFileName + " 293 KB Download"))
        << program.Output() << program.LogText() << peer_calls();
    // The line's link may come with a later drawing than its text.
    ASSERT_TRUE(page_shows("link 2 ")) << program.Output();
    const std::string link = page_line("link 2 ");
    ASSERT_EQ(link.rfind(peer.file_store_url() + "/download/", 0), 0u) << link;
    const size_t id_from = link.find("/download/") + 10;
    EXPECT_EQ(peer.file_content(link.substr(id_from, link.find('?') - id_from)), bytes);
    EXPECT_TRUE(eventually([&] {
        bool got = false;
        bob.run([&](auto done) {
            bob.chats().get_events(chat, 0, 0, [&, done](std::error_code e, std::vector<e2e::lib::chats::Chat_Event> events, int64_t) {
                if (!e)
                    for (const auto& event : events)
                        if (const auto* file = std::get_if<e2e::lib::chats::File_Message_Content>(&event.content))
                            got = got || (file->text == kFileName && file->content_size == 300000);
                done(std::error_code{});
            });
        });
        return got;
    })) << program.Output() << peer_calls();
    EXPECT_EQ(page_line("error "), "") << program.Output();
    // One login each, bob's and the program's: the account side's second presence login (after it
    // stored the new token) did not replace the program's session.
    EXPECT_EQ(peer.count("login", "ok"), 2u) << peer_calls();

    EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

}  // namespace
