// Connecting from a real page: the page's CVClient.connect through the real binding object and the
// real voice library to the loopback voice peer over UDP, by address and by a name that the
// loopback DNS peer answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "binding_page_host.h"
#include "dns/dns_test_server.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
// See the suppressions file: only the vptr check of the shared pointer's release, which the
// script engine reaches through this executable's copy.
// GLib and WebKit keep no frame pointers: full allocation stacks, so that their lasting state
// meets its suppressions.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" CV_UBSAN_WEBKIT_SUPP; }

namespace {

namespace ui = com::corvelant::client::ui;
using binding_page::ReadFile;

// Every connection event in arrival order; at status 4 and 0 the sequence so far is reported.
const char kIndex[] = R"(<!DOCTYPE html><title>connect</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
var seq = [];
CVClient.on('connectStatusChangeEvent', function (e) {
  var info = e.info || {};
  seq.push('status ' + e.new_status + '/' + e.error + (info.own_client_id ? ' own' : '') +
           (info.server_uid ? ' uid' : ''));
  if (e.new_status === 4 || e.new_status === 0) res('at' + e.new_status, seq.join(','));
});
CVClient.on('channelsEvent', function (e) {
  seq.push('channels ' + e.channel_infos.root_channels.length);
});
CVClient.on('clientMoveEvent', function (e) {
  seq.push('move ' + e.client_id + ' ' + e.new_channel_id + ' ' + (e.properties ? e.properties['1'] : '-'));
});
function connect(key, address, options) {
  CVClient.connect(address, options).then(function (id) { res(key, 'connected ' + id); },
                                          function (e) { res(key, 'failed ' + e.code); });
}
function stop(key, id) {
  CVClient.stopConnection(id, 'bye').then(function (r) { res(key, r[0]); });
}
</script><script>res('loaded', 1);</script>)";

class ConnectPageTest : public binding_page::BindingPageHost {
protected:
    void Configure(ui::BindingSetup& setup) override {
        dns.set_srv("_cv3._udp.voice.test", {{0, 0, server.port(), "host.voice.test"}});
        dns.set_a("host.voice.test", {"127.0.0.1"});
        setup.lookup_settings.resolver.servers =
            std::vector<com::corvelant::cvdns::Dns_Server>{{"127.0.0.1", dns.port(), dns.port()}};
        setup.lookup_settings.resolver.fallback_servers.clear();
        setup.lookup_settings.resolver.try_timeout_ms = 500;
        setup.lookup_settings.cvdns_timeout_ms = 500;
        setup.lookup_settings.probe = [] { return com::corvelant::cvdns::Address_Families{true, false}; };
    }
    void Prepare() override {
        Serve("/index.html", kIndex);
        // The program's own page.
        const std::string page_folder = std::filesystem::path(CV_CVCLIENT_JS).parent_path().string();
        Serve("/app/index.html", ReadFile(page_folder + "/index.html"));
        Serve("/app/cvclient.js", ReadFile(CV_CVCLIENT_JS), "text/javascript");
        // Every script and style of the page folder, so a new view's file is served as well.
        for (const auto& entry : std::filesystem::directory_iterator(page_folder)) {
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            if (name == "cvclient.js" || (ext != ".js" && ext != ".css")) continue;
            Serve("/app/" + name, ReadFile(entry.path().string()), ext == ".js" ? "text/javascript" : "text/css");
        }
    }
    bool StartPageReportsLoaded() const override { return StartPage() == "/index.html"; }

    voice_script::PeerServer server;
    cvtest::Dns_Test_Server dns;
};

TEST_F(ConnectPageTest, ConnectingByAddressReportsEveryStatusWithTreeAndOwnClientBeforeFour) {
    Execute("connect('first', '127.0.0.1', {port: " + std::to_string(server.port()) + ", nickname: 'Page'});");
    ASSERT_EQ(Result("first"), "connected 1");
    const std::string sequence = Result("at4");
    // The library reports the own client's entry into its channel while connecting (a plain move);
    // the established connection then announces the own channel's clients once more.
    EXPECT_EQ(sequence.substr(0, sequence.find(",channels")),
              "status 1/0,status 2/0 own uid,status 3/0 own,move 7 1 Page")
        << sequence;
    EXPECT_NE(sequence.find(",channels "), std::string::npos) << sequence;
    EXPECT_NE(sequence.find(" Page,status 4/0 own"), std::string::npos) << sequence;
    EXPECT_EQ(sequence.find("channels 0"), std::string::npos) << sequence;

    Execute("stop('stopped', 1);");
    EXPECT_EQ(Result("stopped"), "0");
    // The own client leaves the server before the status falls to 0.
    EXPECT_EQ(Result("at0"), sequence + ",move 7 0 -,status 0/0");
}

TEST_F(ConnectPageTest, ANameFromTheDnsPeerConnectsAndAnUnknownNameEndsIn1798) {
    // A server whose certificate names the host the page asked for.
    voice_script::Faults named;
    named.chainName = "voice.test";
    voice_script::PeerServer named_server(named);
    dns.set_srv("_cv3._udp.voice.test", {{0, 0, named_server.port(), "host.voice.test"}});
    Execute("connect('named', 'voice.test', {nickname: 'Named'});");
    EXPECT_EQ(Result("named"), "connected 1");
    EXPECT_NE(dns.questions().size(), 0u);
    Execute("connect('unknown', 'nowhere.test', {});");
    EXPECT_EQ(Result("unknown"), "failed 1798");
}

// The program's page: its connect form, the status line, the tree with the own client, and the
// disconnect button. What the page shows is read from its document.
class ConnectFormTest : public ConnectPageTest {
protected:
    std::string StartPage() const override { return "/app/index.html"; }
    // Reports `key` with the status line and the tree's text once the status line reads `status`.
    void ReportWhen(const std::string& key, const std::string& status) {
        Execute("(function poll() {"
                "  var status = document.getElementById('connect-status');"
                "  var line = status ? status.textContent : '';"
                "  if (line === '" + status + "') {"
                "    CVClient.call_method('result', '" + key + "', line + '|' +"
                "                         document.getElementById('channel-tree').textContent);"
                "  } else { setTimeout(poll, 20); }"
                "})();");
    }
};

TEST_F(ConnectFormTest, TheFormConnectsShowsTheTreeWithTheOwnClientAndDisconnects) {
    // The page names its route in its title once it has heard from the client.
    ASSERT_TRUE(RunUntil([&] { return title() == "Corvelant #/main"; })) << title();
    ReportWhen("established", "established");
    Execute("document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
            "document.getElementById('connect-nickname').value = '<b>Former</b>';"
            "document.getElementById('connect-button').click();");
    const std::string shown = Result("established");
    EXPECT_EQ(shown.rfind("established|", 0), 0u) << shown;
    // The server panel reads the server's name from its properties.
    Execute("(function poll() {"
            "  var name = document.getElementById('server-name').textContent;"
            "  if (name) { CVClient.call_method('result', 'server-name', name); } else { setTimeout(poll, 20); }"
            "})();");
    EXPECT_EQ(Result("server-name"), "Loopback Server");
    // A channel made from the panel appears in the tree, which follows the server's report.
    Execute("document.getElementById('channel-name').value = '<i>Fresh</i>';"
            "document.getElementById('channel-create').click();"
            "(function poll() {"
            "  var tree = document.getElementById('channel-tree').textContent;"
            "  var result = document.getElementById('server-panel-result').textContent;"
            "  if (tree.indexOf('<i>Fresh</i>') >= 0 && result) {"
            "    CVClient.call_method('result', 'fresh', result);"
            "  } else { setTimeout(poll, 20); }"
            "})();");
    EXPECT_EQ(Result("fresh"), "created: 0 100");
    EXPECT_NE(shown.find("<b>Former</b>"), std::string::npos) << shown;  // a name is text, not markup

    ReportWhen("disconnected", "disconnected");
    Execute("document.getElementById('disconnect-button').click();");
    EXPECT_EQ(Result("disconnected"), "disconnected|");
}

TEST_F(ConnectFormTest, AnotherClientsArrivalMessageAndLeaveReachTheFormAsText) {
    ASSERT_TRUE(RunUntil([&] { return title() == "Corvelant #/main"; })) << title();
    ReportWhen("established", "established");
    Execute("document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
            "document.getElementById('connect-nickname').value = 'Page';"
            "document.getElementById('connect-button').click();");
    ASSERT_EQ(Result("established").rfind("established|", 0), 0u);

    // A second client of the same library joins the page's channel, writes to it and leaves.
    const ui::VoiceLibApi& api = binding->voiceLib();
    char* identity = nullptr;
    ASSERT_EQ(api.createIdentity(&identity), 0u);
    const std::string other_identity = identity;
    api.freeMemory(identity);
    std::uint64_t other = 0;
    ASSERT_EQ(api.spawnNewServerConnectionHandler(0, &other), 0u);
    const char* path[] = {""};
    ASSERT_EQ(api.startConnection(other, other_identity.c_str(), "127.0.0.1", server.port(), "127.0.0.1",
                                  "<i>Other</i>", path, 0, "", "", ""),
              0u);
    const auto page_text = [&](const std::string& key, const std::string& element, const std::string& wanted) {
        Execute("(function poll() {"
                "  var text = document.getElementById('" + element + "').textContent;"
                "  if (text.indexOf(" + wanted + ") >= 0) { CVClient.call_method('result', '" + key + "', text); }"
                "  else { setTimeout(poll, 20); }"
                "})();");
        return Result(key);
    };
    EXPECT_NE(page_text("arrived", "channel-tree", "'<i>Other</i>'").find("<i>Other</i>"), std::string::npos);

    // The other client's own channel is the page's: the peer puts every client into channel 1.
    ASSERT_TRUE(RunUntil([&] {
        int status = 0;
        return api.getConnectionStatus(other, &status) == 0 && status == 4;
    }));
    ASSERT_EQ(api.requestSendChannelTextMsg(other, "<script>window.hit = 1</script>", 1, "chat1"), 0u);
    const std::string chat = page_text("chat", "chat-log", "'script'");
    EXPECT_NE(chat.find("<i>Other</i>: <script>window.hit = 1</script>"), std::string::npos) << chat;

    // Its stop takes it off the page's tree.
    ASSERT_EQ(api.stopConnection(other, ""), 0u);
    Execute("(function poll() {"
            "  var text = document.getElementById('channel-tree').textContent;"
            "  if (text.indexOf('<i>Other</i>') < 0) { CVClient.call_method('result', 'left', text); }"
            "  else { setTimeout(poll, 20); }"
            "})();");
    EXPECT_NE(Result("left").find("Page"), std::string::npos);
    (void)api.destroyServerConnectionHandler(other);
}

}  // namespace
