// A bookmark's identity across the first login with synchronisation, behind a real page: the real
// binding object, engine and cloud libraries against the loopback account service over TLS, and
// the real voice library against the loopback voice peer over UDP. The page makes an identity of
// its own and a bookmark that names it, creates the account and logs in (the local items move to
// the service and the identities get new uuids), then connects from the bookmark as it reads it
// back: the voice peer sees the bookmark's identity, not the default one.
#include <gtest/gtest.h>

#include <string>

#include "account_service/account_cloud.h"
#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "binding_page_host.h"
#include "cloud_sync_backend.h"
#include "chain_issuer/chain_issuer.h"
#include "cv/sync/facade/sync.h"
#include "http/http_peers.h"
#include "push_peer/push_peer.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;
namespace us = com::corvelant::client::ui::sync;

const char kIndex[] = R"(<!DOCTYPE html><title>bookmark identity</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function reply(key, call) {
  call.then(function (r) { res(key, JSON.stringify(r)); }, function (e) { res(key, 'rejected ' + e); });
}
function add(type, object) {
  object.parent_id = ''; object.sort_order = '';
  return { action: 1, object_type: type, object: object };
}
function addIdentity(key, name, nickname) {
  reply(key, CVClient.applySyncableItemActions([add(1, { name: name, nickname: nickname })]));
}
function addBookmark(key, name, port, identity) {
  reply(key, CVClient.applySyncableItemActions(
      [add(0, { name: name, address: '127.0.0.1', port: port, identity: identity })]));
}
function login(key, email, password) {
  CVClient.loginAccount(email, password).then(function (r) { res(key, r[0]); });
}
// Connects with what the stored bookmark named `name` holds, as a bookmark list does.
function connectFromBookmark(key, name) {
  CVClient.getBookmarks().then(function (reply) {
    var found = ((reply[1] || {}).bookmarks || []).filter(function (b) { return b.name === name; });
    if (found.length !== 1) return res(key, 'bookmarks named ' + name + ': ' + found.length);
    var b = found[0], options = { port: b.port };
    if (b.identity) options.identity = b.identity;
    if (b.nickname) options.nickname = b.nickname;
    res(key + ' identity', b.identity);
    CVClient.connect(b.address, options).then(function (id) { res(key, 'connected ' + id); },
                                              function (e) { res(key, 'failed ' + e.code); });
  });
}
</script><script>res('loaded', 1);</script>)";

class BookmarkIdentityPageTest : public binding_page::BindingPageHost {
protected:
    BookmarkIdentityPageTest() {
        service.install(peer);
        cvtest::account::join_account_cloud(peer, service, sync_service, push);
    }
    void Configure(ui::BindingSetup& setup) override {
        const std::string ca_file = certificates.ca_file();
        // The badge list is asked of the test's own peer, never of the built-in address.
        const us::Api_Section api{peer.base_url(), peer.url("/"), push.target(), peer.url("/badges/list")};
        setup.backends.create_sync = cvtest::page::cloud_sync_backend(ca_file, api);
    }
    void Prepare() override {
        Serve("/index.html", kIndex);
        // The default identity, as the first connect would make it.
        binding->identitySync().ensure_default_items("Page", [] {});
    }

    // The stored identity named `name`, or an empty record.
    ui::IdentityRecord Identity(const std::string& name) {
        for (const ui::IdentityRecord& record : binding->identitySync().get_identities())
            if (record.name == name) return record;
        return {};
    }

    cvtest::http::TestCertificates certificates;
    cvtest::account::LoginService service{chain_issuer::process_test_root()};
    cvtest::account::AccountServicePeer peer{certificates.issue({"localhost"})};
    cvtest::push::Push_Peer push;
    cvtest::account::SyncService sync_service{"no fixed session"};
};

// Bounds a hang only: a login makes keys, slow under sanitizers on a loaded machine.
constexpr int kHangBound = 240;

TEST_F(BookmarkIdentityPageTest, AfterTheFirstLoginWithSyncTheBookmarkConnectsWithItsIdentity) {
    const std::string email = "bookmark@example.com", password = "the bookmark's password";
    Execute("addIdentity('identity', 'Chosen', 'chosen one');");
    ASSERT_EQ(Result("identity"), "[0]");
    const ui::IdentityRecord before = Identity("Chosen");
    const ui::IdentityRecord fallback = binding->identitySync().get_identities().at(0).is_default
                                            ? binding->identitySync().get_identities().at(0)
                                            : binding->identitySync().get_identities().at(1);
    ASSERT_FALSE(before.uuid.empty());
    ASSERT_FALSE(before.is_default);
    ASSERT_TRUE(fallback.is_default);
    const std::string chosen_id = UniqueId(before.identity), default_id = UniqueId(fallback.identity);
    ASSERT_FALSE(chosen_id.empty());
    ASSERT_NE(chosen_id, default_id);

    voice_script::PeerServer server;
    Execute("addBookmark('bookmark', 'voice', " + std::to_string(server.port()) + ", '" + before.uuid + "');");
    ASSERT_EQ(Result("bookmark"), "[0]");

    // The first login with synchronisation: the bookmark and the identities move to the service.
    Execute("reply('create', CVClient.createAccount('" + email + "', 'bookmark user', \"" + password + "\"));");
    ASSERT_EQ(Result("create"), "[0]");
    ASSERT_TRUE(RunUntil([&] { return !service.account(email).uuid.empty(); }, kHangBound));
    Execute("login('login', '" + email + "', \"" + password + "\");");
    ASSERT_TRUE(RunUntil([&] { return results.has("login"); }, kHangBound));
    ASSERT_EQ(Result("login"), "1");
    ASSERT_TRUE(RunUntil([&] {
        return sync_service.class_state(static_cast<int>(com::corvelant::sync::Item_Type::bookmark)).items.size() == 1;
    }, kHangBound));
    const ui::IdentityRecord after = Identity("Chosen");
    ASSERT_EQ(after.identity, before.identity);
    ASSERT_NE(after.uuid, before.uuid) << "the identity kept its uuid: the move was not exercised";

    Execute("connectFromBookmark('connect', 'voice');");
    ASSERT_EQ(Result("connect"), "connected 1");
    EXPECT_EQ(Result("connect identity"), after.uuid);
    EXPECT_EQ(server.script().lastClientUniqueId(), chosen_id)
        << (server.script().lastClientUniqueId() == default_id ? "the peer saw the default identity" : "");
    EXPECT_NE(server.script().lastClientInit().find("client_nickname=chosen\\sone"), std::string::npos)
        << server.script().lastClientInit();
}

}  // namespace
