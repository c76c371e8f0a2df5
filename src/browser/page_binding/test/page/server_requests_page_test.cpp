// Channels, clients and server requests from a real page: the page's CVClient through the real
// binding object and the real voice library to the loopback voice peer over UDP, with a second
// client of the same library on the server.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "binding_page_host.h"
#include "settings_values/settings_values.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

// Each step reports its key with what it saw; `seq` keeps the events in arrival order.
const char kIndex[] = R"(<!DOCTYPE html><title>requests</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
var seq = [];
// Only the page's connection counts: the second client is a connection of the same library.
CVClient.on('channelCreatedEvent', function (e) {
  if (e.sc_handler_id !== 1) return;
  seq.push('created ' + e.channel_id + ' by ' + (e.invoker ? e.invoker.nickname : '-'));
});
CVClient.on('serverEditedEvent', function (e) { if (e.sc_handler_id === 1) seq.push('edited'); });
function connect(key, address, options) {
  CVClient.connect(address, options).then(function (id) { res(key, 'connected ' + id); },
                                          function (e) { res(key, 'failed ' + e.code); });
}
function tree(node, out) { out.push(node.id + ':' + node.variables['0']); }
function channels(key) {
  CVClient.getChannels(1).then(function (r) {
    var out = [];
    r[0].root_channels.forEach(function (c) { tree(c, out); });
    res(key, out.join(','));
  });
}
function clients(key) {
  CVClient.getClients(1).then(function (r) {
    res(key, r[0].map(function (c) { return c.id + ':' + c.properties['1']; }).sort().join(','));
  });
}
function create(key, name) {
  CVClient.createChannel(1, '0', {name: name}).then(function (r) {
    seq.push('answer ' + r[0] + ' ' + r[1]);
    res(key, seq.join(','));
  });
}
function move(key, channel, password, remember) {
  CVClient.requestClientMove(1, [7], channel, password, remember).then(function (r) { res(key, r[0]); });
}
function moveOn(key, id, client, channel, password, remember) {
  CVClient.requestClientMove(id, [client], channel, password, remember).then(function (r) { res(key, r[0]); });
}
function stop(key, id) {
  CVClient.stopConnection(id, 'bye').then(function (r) { res(key, r[0]); });
}
function rename(key, name) {
  CVClient.setServerVariableAsString(1, '1', 1, name).then(function (r) {
    seq = [];
    seq.push('set ' + r[0]);
    return CVClient.flushServerUpdates(1, '1');
  }).then(function (r) {
    seq.push('flushed ' + r[0]);
    res(key, seq.join(','));
  });
}
</script><script>res('loaded', 1);</script>)";

class ServerRequestsPageTest : public binding_page::BindingPageHost {
protected:
    void Configure(ui::BindingSetup&) override {
        // Channel 2 asks for a password.
        server.script().setChannelView(
            {"channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 "
             "channel_flag_default=1|cid=2 cpid=0 channel_name=Locked channel_order=1 channel_flag_permanent=1 "
             "channel_flag_password=1"});
        server.script().setChannelPassword(2, "sesame");
    }
    void Prepare() override { Serve("/index.html", kIndex); }
    void TearDown() override {
        if (HasFailure()) std::cerr << log.text();
        BindingPageHost::TearDown();
    }

    // The "cache_servers" row of the server the page is on.
    std::optional<std::string> CacheRow() { return CacheRow(server.script().serverUniqueId()); }
    std::optional<std::string> CacheRow(const std::string& server_uid) {
        return read_settings_json_blob(settings, "cache_servers", server_uid);
    }

    voice_script::PeerServer server;
};

TEST_F(ServerRequestsPageTest, TreeClientsCreationMovesWithTheCacheAndServerEdits) {
    Execute("connect('connected', '127.0.0.1', {port: " + std::to_string(server.port()) + ", nickname: 'Page'});");
    ASSERT_EQ(Result("connected"), "connected 1");

    // A second client of the same library joins.
    const ui::VoiceLibApi& api = binding->voiceLib();
    char* identity = nullptr;
    ASSERT_EQ(api.createIdentity(&identity), 0u);
    const std::string other_identity = identity;
    api.freeMemory(identity);
    std::uint64_t other = 0;
    ASSERT_EQ(api.spawnNewServerConnectionHandler(0, &other), 0u);
    const char* path[] = {""};
    ASSERT_EQ(api.startConnection(other, other_identity.c_str(), "127.0.0.1", server.port(), "127.0.0.1", "Other",
                                  path, 0, "", "", ""),
              0u);
    std::string listed;
    for (int attempt = 0; attempt < 200 && listed != "7:Page,8:Other"; ++attempt) {
        const std::string key = "clients" + std::to_string(attempt);
        Execute("clients('" + key + "');");
        listed = Result(key);
    }
    EXPECT_EQ(listed, "7:Page,8:Other");

    Execute("channels('tree');");
    EXPECT_EQ(Result("tree"), "1:Lobby,2:Locked");

    Execute("CVClient.getConnectionStatus(1).then(function (r) { res('status', r[0]); });");
    EXPECT_EQ(Result("status"), "4");
    // The creation report comes before the answer, which names the new channel.
    Execute("create('create', 'Made <b>here</b>');");
    EXPECT_EQ(Result("create"), "created 100 by Page,answer 0 100");

    // Remembered on success; later moves without it go through the cache.
    Execute("move('remember', '2', 'sesame', true);");
    EXPECT_EQ(Result("remember"), "0");
    ASSERT_TRUE(CacheRow());
    EXPECT_NE(CacheRow()->find("\"password\":\"sesame\""), std::string::npos) << *CacheRow();
    Execute("move('back1', '1', '', false);");
    EXPECT_EQ(Result("back1"), "0");
    Execute("move('cached', '2', 'wrong', false);");
    EXPECT_EQ(Result("cached"), "0");
    Execute("move('back2', '1', '', false);");
    EXPECT_EQ(Result("back2"), "0");

    // Once the channel's password changed, the cached one is refused and forgotten.
    server.script().setChannelPassword(2, "changed");
    Execute("move('refused', '2', 'wrong', false);");
    EXPECT_EQ(Result("refused"), "781");
    EXPECT_EQ(CacheRow(), std::optional<std::string>(R"({"channels":{"2":{}}})"));
    EXPECT_FALSE(log.contains("sesame"));

    // The edit's answer comes after the server told every client of it.
    Execute("rename('renamed', 'Renamed');");
    EXPECT_EQ(Result("renamed"), "set 0,edited,flushed 0");

    ASSERT_EQ(api.stopConnection(other, ""), 0u);
}

// Two servers of different keys, the second naming itself by the first one's unique id (and asking
// the first one's password for its channel 2): each server's remembered channel passwords are its
// own. The first one's never goes to the second, one remembered on the second never reaches the
// first, and each finds its own again at its next connect.
class ClaimedServerIdPageTest : public ServerRequestsPageTest {
protected:
    // The two servers' chains come from one root, the one the page's client trusts.
    static voice_script::Faults OneRoot() {
        voice_script::Faults faults;
        faults.rootSeed = "claimed server id";
        return faults;
    }
    void Configure(ui::BindingSetup& setup) override {
        ServerRequestsPageTest::Configure(setup);
        const std::string view =
            "channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 "
            "channel_flag_default=1|cid=2 cpid=0 channel_name=Locked channel_order=1 channel_flag_permanent=1 "
            "channel_flag_password=1|cid=3 cpid=0 channel_name=Mine channel_order=2 channel_flag_permanent=1 "
            "channel_flag_password=1";
        for (voice_script::PeerServer* peer : {&first, &hostile}) {
            peer->script().setChannelView({view});
            peer->script().setChannelPassword(2, "sesame");
            peer->script().setChannelPassword(3, "mine");
        }
        hostile.script().setAnnouncedUniqueId(first.script().serverUniqueId());
    }
    // Connects the page to `peer` and returns the connection's id.
    std::uint64_t ConnectTo(voice_script::PeerServer& peer, const std::string& key) {
        Execute("connect('" + key + "', '127.0.0.1', {port: " + std::to_string(peer.port()) + ", nickname: 'Page'});");
        const std::string connected = Result(key);
        EXPECT_EQ(connected.rfind("connected ", 0), 0u) << connected;
        return connected.rfind("connected ", 0) == 0 ? std::stoull(connected.substr(10)) : 0;
    }
    // Moves the own client of connection `id`; the answer's code.
    std::string Move(std::uint64_t id, const std::string& key, const std::string& channel, const std::string& password,
                     bool remember) {
        std::uint16_t own = 0;
        EXPECT_EQ(binding->voiceLib().getClientID(id, &own), 0u);
        Execute("moveOn('" + key + "', " + std::to_string(id) + ", " + std::to_string(own) + ", '" + channel + "', '" +
                password + "', " + (remember ? "true" : "false") + ");");
        return Result(key);
    }
    void Stop(std::uint64_t id, const std::string& key) {
        Execute("stop('" + key + "', " + std::to_string(id) + ");");
        EXPECT_EQ(Result(key), "0");
    }

    voice_script::PeerServer first{OneRoot()};
    voice_script::PeerServer hostile{OneRoot()};
};

TEST_F(ClaimedServerIdPageTest, EachServersRememberedPasswordsStayItsOwn) {
    const std::string first_uid = first.script().serverUniqueId();
    const std::string hostile_uid = hostile.script().serverUniqueId();
    ASSERT_NE(first_uid, hostile_uid);

    std::uint64_t id = ConnectTo(first, "first");
    EXPECT_EQ(Move(id, "first-remember", "2", "sesame", true), "0");
    Stop(id, "first-stop");
    const std::optional<std::string> first_row(R"({"channels":{"2":{"password":"sesame"}}})");
    ASSERT_EQ(CacheRow(first_uid), first_row);

    id = ConnectTo(hostile, "hostile");
    {
        // The server now names itself as the first one.
        char* named = nullptr;
        ASSERT_EQ(binding->voiceLib().getServerVariableAsString(id, 0, &named), 0u);
        const std::string claimed = named ? named : "";
        binding->voiceLib().freeMemory(named);
        ASSERT_EQ(claimed, first_uid);
    }
    // The first server's password is not sent here: the empty one the page gave is refused.
    EXPECT_EQ(Move(id, "hostile-locked", "2", "", false), "781");
    EXPECT_EQ(Move(id, "hostile-remember", "3", "mine", true), "0");
    EXPECT_EQ(Move(id, "hostile-lobby", "1", "", false), "0");
    EXPECT_EQ(Move(id, "hostile-cached", "3", "", false), "0");
    Stop(id, "hostile-stop");
    EXPECT_EQ(CacheRow(first_uid), first_row);
    EXPECT_EQ(CacheRow(hostile_uid), std::optional<std::string>(R"({"channels":{"3":{"password":"mine"}}})"));

    // At the first server's next connect: its own password, not the one remembered on the other.
    id = ConnectTo(first, "first-again");
    EXPECT_EQ(Move(id, "first-mine", "3", "", false), "781");
    EXPECT_EQ(Move(id, "first-cached", "2", "", false), "0");
    Stop(id, "first-again-stop");

    id = ConnectTo(hostile, "hostile-again");
    EXPECT_EQ(Move(id, "hostile-again-cached", "3", "", false), "0");
    Stop(id, "hostile-again-stop");
    EXPECT_EQ(CacheRow(first_uid), first_row);
    EXPECT_FALSE(log.contains("sesame"));
}

}  // namespace
