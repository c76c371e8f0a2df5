// Badges and integrations behind a real page: the real binding object, engine and cloud libraries
// against the loopback account service over TLS (badge list, signed owned badges, static and user
// integrations) with the images on a plain HTTP peer, and the real voice library against two
// loopback voice peers over UDP. The engine is given the badge list's address of the test's peer.
// The page hears of the badges after its login, loads their images and the integration icons
// through "cvic", chooses the badges it shows (the voice server receives them signed, in that
// order), reads another client's badges and its own integration text, and a connection started
// without "send_mycvid" never hears the account id while one started with it does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "account_service/account_service_peer.h"
#include "account_service/cloud_services.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "binding_page_host.h"
#include "cloud_sync_backend.h"
#include "chain_issuer/chain_issuer.h"
#include "chanclients/command_builder.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "cv/sync/facade/sync.h"
#include "global_badge_list.pb.h"
#include "http/http_peers.h"
#include "image_fixtures.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_user.pb.h"
#include "push_peer/push_peer.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;
namespace us = com::corvelant::client::ui::sync;
namespace cloud_pb = com::corvelant::mycorvelant::proto::cloud;
namespace user_pb = com::corvelant::mycorvelant::proto::user;
namespace integration_pb = com::corvelant::mycorvelant::proto::integration;

const char kIndex[] = R"(<!DOCTYPE html><title>badges</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function reply(key, call) {
  call.then(function (r) { res(key, JSON.stringify(r)); }, function (e) { res(key, 'rejected ' + e); });
}
window.badgeEvents = 0;
CVClient.on('onNewBadgeInfoAvailable', function () { res('badge events', ++window.badgeEvents); });
function connect(key, port, send) {
  CVClient.connect('127.0.0.1', {port: port, nickname: key, send_mycvid: send}).then(
      function (id) { res(key, id); }, function (e) { res(key, 'failed ' + e.code); });
}
// Loads every non-empty `field` of the maps a call answers as an image: "uuid-or-name=WxH" each.
function load(key, call, field, name) {
  call.then(function (r) {
    var maps = r[0];
    var out = [], left = maps.length;
    if (!left) res(key, '');
    maps.forEach(function (m, i) {
      var im = new Image();
      var done = function (what) { out[i] = m[name] + '=' + what; if (--left === 0) res(key, out.sort().join(' ')); };
      if (!m[field]) { done('none'); return; }
      im.onload = function () { done(im.naturalWidth + 'x' + im.naturalHeight); };
      im.onerror = function () { done('error'); };
      im.src = m[field];
    });
  });
}
// The uuids of the owned badges, oldest first.
function owned(key) {
  CVClient.getUserBadges().then(function (r) { res(key, r[0].map(function (m) { return m.uuid; }).join(' ')); });
}
// "name=text" of every integration.
function texts(key) {
  CVClient.getIntegrationInfo().then(function (r) {
    res(key, r[0].map(function (m) { return m.integration_name + '=' + m.integration_text; }).sort().join(' '));
  });
}
</script><script>res('loaded', 1);</script>)";

std::string badge_list(const std::string& image_base) {
    cloud_pb::BadgeList list;
    list.set_version(2);
    list.set_updated(1700000000);
    for (int i = 1; i <= 5; ++i) {
        auto* badge = list.add_badges();
        badge->set_uuid("u-" + std::to_string(i));
        badge->set_name("Badge " + std::to_string(i));
        badge->set_url(image_base + "badge" + std::to_string(i));
        badge->set_description("the badge " + std::to_string(i));
    }
    return list.SerializeAsString();
}

std::string owned_badges() {
    user_pb::UserBadgesSignedList list;
    for (int i = 1; i <= 3; ++i) {
        auto* badge = list.add_badges();
        badge->mutable_badge()->set_uuid("u-" + std::to_string(i));
        badge->mutable_badge()->set_received(1700000000 + i);
        badge->set_sign("signature " + std::to_string(i));
    }
    return list.SerializeAsString();
}

std::string static_integrations(const std::string& image_base) {
    integration_pb::StaticIntegrationInformationList list;
    const std::pair<const char*, int> entries[] = {{"Streams", 1}, {"Test", 100}};
    for (const auto& [name, type] : entries) {
        auto* entry = list.add_static_integrations();
        entry->set_integration_name(name);
        entry->set_integration_icon(image_base + "icons/" + name);
        entry->set_type(static_cast<integration_pb::IntegrationType>(type));
        entry->set_version(4);
    }
    return list.SerializeAsString();
}

std::string user_integrations() {
    integration_pb::IntegrationUserData data;
    auto* entry = data.add_integrations();
    entry->set_type(integration_pb::TEST_INTEGRATION);
    entry->set_binding_status(integration_pb::IntegrationBindingStatus(2));
    entry->set_integration_text("page tester");
    return data.SerializeAsString();
}

size_t count_named(const std::vector<std::string>& commands, const std::string& name) {
    size_t n = 0;
    for (const auto& command : commands) n += command.rfind(name + " ", 0) == 0 || command == name ? 1 : 0;
    return n;
}

// The uuids of the signed badges the last "updatemycvdata" that carried any held, in order (an
// update without the parameter leaves the server's badges as they are); "none" without one.
std::string last_shown_badges(const std::vector<std::string>& commands) {
    const std::string key = "mycv_signed_badge";
    for (auto command = commands.rbegin(); command != commands.rend(); ++command) {
        if (command->rfind("updatemycvdata ", 0) != 0) continue;
        std::string_view rest(*command);
        while (!rest.empty()) {
            const size_t end = std::min(rest.find(' '), rest.size());
            const std::string_view word = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (word == key) return "";  // an empty list
            if (word.rfind(key + "=", 0) != 0) continue;
            user_pb::UserBadgesSignedList list;
            if (!list.ParseFromString(CommandBuilder::unescape(word.substr(key.size() + 1)))) return "unparsable";
            std::string uuids;
            for (const auto& badge : list.badges()) uuids += (uuids.empty() ? "" : " ") + badge.badge().uuid();
            return uuids;
        }
    }
    return "none";
}

class BadgesPageTest : public binding_page::BindingPageHost {
protected:
    BadgesPageTest() {
        service.install(peer);
        sync_service.install(peer);
        cloud.install(peer);
        sync_service.set_session_check([this](const std::string& s) { return service.session_live(s); });
        // The user's integrations are asked for as soon as the login holds, before the test could
        // learn the new session: the peer takes every live one.
        cloud.set_session_check(
            [this](const std::string& s) { return !s.empty() && s == service.account(kEmail).session; });
        service.set_push_sender(push.sender());
        cloud.set_list_reply({200, "Cache-Control: max-age=3600\r\n", badge_list(images.url("/"))});
        cloud.set_signed_badges(owned_badges());
        cloud.set_static_info_reply({200, "Cache-Control: max-age=3600\r\n", static_integrations(images.url("/"))});
        cloud.set_user_status(1, user_integrations());
    }
    // A loopback voice server and the page's connection to it. Each server makes its own root
    // the one the process trusts, so a server is made just before the page connects to it.
    std::unique_ptr<voice_script::PeerServer> ConnectTo(const std::string& key, bool send_mycvid,
                                                        const std::vector<std::string>& view = {}) {
        auto server = std::make_unique<voice_script::PeerServer>();
        if (!view.empty()) server->script().setChannelView(view);
        Execute("connect('" + key + "', " + std::to_string(server->port()) + ", " + (send_mycvid ? "true" : "false") +
                ");");
        EXPECT_TRUE(RunUntil([&] { return results.has(key); }));
        return server;
    }
    void Configure(ui::BindingSetup& setup) override {
        const std::string ca_file = certificates.ca_file();
        std::string bucket = cloud.static_info_url();
        bucket.erase(bucket.size() - std::string("static_integration_info").size());
        // The badge list comes from the test's own peer through the engine's "API" setting.
        const us::Api_Section api{peer.base_url(), bucket, push.target(), cloud.list_url()};
        setup.backends.create_sync = cvtest::page::cloud_sync_backend(ca_file, api);
    }
    void Prepare() override {
        Serve("/index.html", kIndex);
        ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
            "cvic", "", new ui::CVClientUISchemeHandlerFactory(folder.path(), {}, std::filesystem::path(folder.path()) / "cache")));
    }
    void Release() override { CefRegisterSchemeHandlerFactory("cvic", "", nullptr); }

    // Asks again until the answer is `wanted` (images are fetched in the background).
    bool AnswersEventually(const std::string& key, const std::string& script, const std::string& wanted) {
        return RunUntil([&] {
            results.take(key);
            Execute(script);
            return RunUntil([&] { return results.has(key); }) && results.get(key) == wanted;
        });
    }

    static constexpr char kEmail[] = "badges@example.com";
    cvtest::http::TestCertificates certificates;
    cvtest::account::LoginService service{chain_issuer::process_test_root()};
    cvtest::account::AccountServicePeer peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    cvtest::account::SyncService sync_service{"no fixed session"};
    cvtest::account::CloudServicesPeer cloud;
    // Icons are kept under their ".svg" name (served as SVG); badge images have no extension.
    cvtest::http::HttpServer images{[](const cvtest::http::ReceivedRequest& r) {
        if (r.target.rfind("/icons/", 0) == 0)
            return cvtest::http::Reply::send(cvtest::http::response(
                200, R"(<svg xmlns="http://www.w3.org/2000/svg" width="6" height="4"></svg>)"));
        return cvtest::http::Reply::send(cvtest::http::response(200, cvtest::images::png(6, 4)));
    }};
};

TEST_F(BadgesPageTest, BadgesAndIntegrationsReachThePageAndTheVoiceServers) {
    // Two servers before the login: A is told the account id, B (without "send_mycvid") is not.
    // Another client on A shows five known badges.
    const auto a = ConnectTo("A", true,
                             {"channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 "
                              "channel_flag_default=1",
                              "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 client_nickname=Other "
                              "client_signed_badges=u-5,u-4,,nobody,u-3,u-2,u-1"});
    ASSERT_EQ(results.get("A"), "1");
    const auto b = ConnectTo("B", false);
    ASSERT_EQ(results.get("B"), "2");
    // The account-id data is signed under the test root.
    com::corvelant3::cv3cert::setRootKeyRecord(chain_issuer::process_test_root().root());

    const std::string email = kEmail, password = "the badge page's password";
    Execute("reply('create', CVClient.createAccount('" + email + "', 'badge user', \"" + password + "\"));");
    ASSERT_EQ(Result("create"), "[0]");
    Execute("reply('login', CVClient.loginAccount('" + email + "', \"" + password + "\"));");
    // Creating the account and logging in each derive keys from the password on the page's own
    // thread: on a machine busy with other work that alone took minutes in the sanitizer build.
    ASSERT_EQ(Result("login", 300).rfind("[1,", 0), 0u) << results.get("login");
    // The owned badges arrive after the login.
    // (each list of owned badges the service sends is one event)
    EXPECT_GE(std::stoi(Result("badge events")), 1);
    EXPECT_TRUE(RunUntil([&] { return count_named(a->peer().commands(), "updatemycvid") == 1; }));

    // The global list came from the address the engine was given.
    EXPECT_GE(cloud.gets("/list"), 1u);

    // A choice of shown badges is stored and reaches the servers in its order, each with its
    // signature (once the owned badges are known: a new list of them is not sent by itself).
    EXPECT_TRUE(AnswersEventually("owned", "owned('owned');", "u-1 u-2 u-3")) << results.get("owned");
    Execute("reply('choose', CVClient.setActiveBadges(['u-3', 'u-1']));");
    EXPECT_EQ(Result("choose"), "[0]");
    Execute("reply('active', CVClient.getActiveBadges());");
    EXPECT_EQ(Result("active"), R"([["u-3","u-1"]])");
    EXPECT_TRUE(RunUntil([&] { return last_shown_badges(a->peer().commands()) == "u-3 u-1"; }))
        << last_shown_badges(a->peer().commands());

    // Every badge's image loads through "cvic".
    EXPECT_TRUE(AnswersEventually("images", "load('images', CVClient.getBadgeInfo(), 'url', 'uuid');",
                                  "u-1=6x4 u-2=6x4 u-3=6x4 u-4=6x4 u-5=6x4"))
        << results.get("images");
    EXPECT_TRUE(AnswersEventually("details", "load('details', CVClient.getBadgeInfo(), 'detailed_url', 'uuid');",
                                  "u-1=6x4 u-2=6x4 u-3=6x4 u-4=6x4 u-5=6x4"))
        << results.get("details");

    // Another client's five known badges: the first three.
    Execute("reply('other', CVClient.getBadgesOfUser(1, 9));");
    EXPECT_EQ(Result("other"), R"([["u-5","u-4","u-3"]])");

    // The integrations with their icons.
    EXPECT_TRUE(AnswersEventually("icons",
                                  "load('icons', CVClient.getIntegrationInfo(), 'integration_image', "
                                  "'integration_name');",
                                  "Streams=6x4 Test=6x4"))
        << results.get("icons");
    // The user's own integration text comes with its static integration.
    EXPECT_TRUE(AnswersEventually("texts", "texts('texts');", "Streams= Test=page tester")) << results.get("texts");
    // Server B never heard of the account id.
    EXPECT_EQ(count_named(b->peer().commands(), "updatemycvid"), 0u);
}

}  // namespace
