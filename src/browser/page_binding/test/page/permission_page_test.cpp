// Groups, permissions, the cached catalogue and privilege keys from a real page: the page's calls
// through the real binding object and the real voice library to the loopback voice peer over UDP,
// whose script serves the lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "binding_page_host.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using binding_page::ReadFile;

const char kIndex[] = R"(<!DOCTYPE html><title>permissions</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
var catalogues = {};
CVClient.on('groupInfoEvent', function (e) {
  var groups = e.data.map(function (g) { return g.id + ':' + g.name; }).sort();
  res('groups' + e.group_type, groups.join(','));
});
CVClient.on('permissionListEvent', function (e) {
  catalogues[e.sc_handler_id] = (catalogues[e.sc_handler_id] || 0) + 1;
  var first = e.data[0] || {};
  res('catalogue' + e.sc_handler_id + '.' + catalogues[e.sc_handler_id],
      e.data.length + ' ' + e.permissionListGroupEndIDs.length + ' ' + first.description);
});
function connect(key, port) {
  CVClient.connect('127.0.0.1', {port: port, nickname: 'Page ' + key}).then(
      function (id) { res(key, 'connected ' + id); }, function (e) { res(key, 'failed ' + e.code); });
}
function perms(key, id, group) {
  CVClient.requestPermissions(0, id, group, 0).then(function (r) {
    var map = r[1];
    res(key, r[0] + ' ' + Object.keys(map).sort().map(function (k) { return k + '=' + map[k].value; }).join(','));
  });
}
function add(key, id, group, permission, value) {
  var map = {};
  map[permission] = {value: value, negated: false, skip: false};
  CVClient.requestPermissionsAdd(0, id, group, 0, false, map).then(function (r) { res(key, r[0]); });
}
function del(key, id, group, permission) {
  CVClient.requestPermissionsDel(0, id, group, 0, false, [permission]).then(function (r) { res(key, r[0]); });
}
function keys(key, id) {
  CVClient.requestPrivilegeKeys(id).then(function (r) {
    res(key, r[0] + ' ' + r[1].map(function (k) { return k.key + '/' + k.description; }).join(','));
  });
}
</script><script>res('loaded', 1);</script>)";

class PermissionPageTest : public binding_page::BindingPageHost {
protected:
    void Prepare() override {
        Serve("/index.html", kIndex);
        ServeOurPage();
    }
    bool StartPageReportsLoaded() const override { return StartPage() == "/index.html"; }

    void Connect(const std::string& key, const voice_script::PeerServer& peer) {
        Execute("connect('" + key + "', " + std::to_string(peer.port()) + ");");
    }

    voice_script::PeerServer server;
};

TEST_F(PermissionPageTest, GroupsAndTheirPermissionsFollowAddAndDelete) {
    Connect("first", server);
    ASSERT_EQ(Result("first"), "connected 1");
    Execute("CVClient.requestServerGroupList(1); CVClient.requestChannelGroupList(1);");
    EXPECT_EQ(Result("groups0"), "6:Server Admin,8:Guest");
    EXPECT_EQ(Result("groups1"), "5:Channel Admin,8:Guest");

    Execute("perms('before', 1, 6);");
    EXPECT_EQ(Result("before"), "0 1=75,2=1");
    Execute("add('added', 1, 6, 3, -5);");
    EXPECT_EQ(Result("added"), "0");
    Execute("perms('after add', 1, 6);");
    EXPECT_EQ(Result("after add"), "0 1=75,2=1,3=-5");
    Execute("del('deleted', 1, 6, 1);");
    EXPECT_EQ(Result("deleted"), "0");
    Execute("perms('after delete', 1, 6);");
    EXPECT_EQ(Result("after delete"), "0 2=1,3=-5");
}

TEST_F(PermissionPageTest, TheCatalogueOfAKnownServerComesFromTheCache) {
    Connect("first", server);
    ASSERT_EQ(Result("first"), "connected 1");
    // Asked once; every definition has a derived one, and ":" and "\" come through unharmed.
    EXPECT_EQ(Result("catalogue1.1"), "60 26 Permission 1: a:b\\c");
    EXPECT_EQ(server.script().commandCount("permissionlist"), 1u);

    Connect("second", server);
    ASSERT_EQ(Result("second"), "connected 2");
    EXPECT_EQ(Result("catalogue2.1"), "60 26 Permission 1: a:b\\c");
    EXPECT_EQ(server.script().commandCount("permissionlist"), 1u);

    // Another server of the same build (its own key, so its own unique identifier) is asked
    // itself. A peer installs its own test root: it is made once the first server's handshakes
    // are done.
    voice_script::PeerServer other;
    Connect("third", other);
    ASSERT_EQ(Result("third"), "connected 3");
    EXPECT_EQ(Result("catalogue3.1"), "60 26 Permission 1: a:b\\c");
    EXPECT_EQ(other.script().commandCount("permissionlist"), 1u);
}

TEST_F(PermissionPageTest, OverlappingPrivilegeKeyRequestsSendOneTokenList) {
    Connect("first", server);
    ASSERT_EQ(Result("first"), "connected 1");
    server.script().holdTokenLists(true);
    // Page calls are handled in order: once "queued" is in, both requests are with the binding.
    Execute("keys('k1', 1); keys('k2', 1); res('queued', 1);");
    ASSERT_EQ(Result("queued"), "1");
    ASSERT_TRUE(RunUntil([&] { return server.script().commandCount("tokenlist") == 1; }));
    server.releaseTokenLists();
    EXPECT_EQ(Result("k1"), "0 key-one/for the admins");
    EXPECT_EQ(Result("k2"), "0 ");
    EXPECT_EQ(server.script().commandCount("tokenlist"), 1u);
}

}  // namespace
