// Connecting from a real page: the page's CVClient.connect through the real binding object and the
// real voice library to the loopback voice peer over UDP, by address and by a name that the
// loopback DNS peer answers.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "binding_page_host.h"
#include "cv/sync/engine/sync_impl.h"
#include "held_call_host.h"
#include "dns/dns_test_server.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
// See the suppressions file: only the vptr check of the shared pointer's release, which the
// script engine reaches through this executable's copy.
// GLib and WebKit keep no frame pointers: full allocation stacks, so that their lasting state
// meets its suppressions.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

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
        ServeOurPage();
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

// The program's own window over the real binding and voice library: the connect dialog, the
// server tabs, the status bar in words, the channel tree with the own client, the chat, the tree's
// joins and menus, and the own client's dialog. What the page shows is read from its document.
class WindowTest : public ConnectPageTest {
protected:
    std::string StartPage() const override { return "/app/index.html"; }
    void SetUp() override {
        ConnectPageTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(RunUntil([&] { return title().rfind("Corvelant #/main", 0) == 0; })) << title();
    }
    // Reports `key` with the text of `expression` once `condition` holds (both page script).
    std::string When(const std::string& key, const std::string& condition, const std::string& expression) {
        Execute("(function poll() {"
                "  var ok = false; try { ok = (" + condition + "); } catch (e) {}"
                "  if (ok) { CVClient.call_method('result', '" + key + "', String(" + expression + ")); }"
                "  else { setTimeout(poll, 20); }"
                "})();");
        return Result(key);
    }
    static std::string Text(const std::string& id) { return "document.getElementById('" + id + "').textContent"; }
    static std::string Is(const std::string& id, const std::string& text) { return Text(id) + " === '" + text + "'"; }
    // Fills the connect dialog and submits it.
    void Connect(const std::string& address, const std::string& port, const std::string& nickname) {
        Execute("CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '" + address + "';"
                "document.getElementById('connect-port').value = '" + port + "';"
                "document.getElementById('connect-nickname').value = '" + nickname + "';"
                "document.getElementById('connect-button').click();");
    }
    std::string Port() const { return std::to_string(server.port()); }
    // Page script: shows the connection of the tab at `index` (0 the first).
    static std::string Show(int index) { return "CVServers.select(CVServers.all()[" + std::to_string(index) + "].id);"; }
    // Page script: the own client's node in the shown tree.
    static std::string OwnNode() { return "document.querySelector('#channel-tree .tree__client--own')"; }
    // Page script: the name of the channel a client named `name` is shown in.
    static std::string ChannelOf(const std::string& name) {
        return "(function () { var n = Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__client'),"
               "  function (c) { return c.querySelector('.tree__name').textContent === '" + name + "'; })[0];"
               "  return n ? n.parentNode.closest('.tree__item').querySelector('.tree__name').textContent : ''; })()";
    }
    // Page script: clicks the open menu's item `text`.
    static std::string MenuItem(const std::string& text) {
        return "Array.prototype.filter.call(document.querySelectorAll('.menu__item'),"
               "  function (i) { return i.textContent === '" + text + "'; })[0].click();";
    }
    static std::string ChatText() { return Text("chat-log"); }
    // Opens the own client's nickname and away dialog from its menu in the tree.
    void OpenOwnDialog() {
        Execute(OwnNode() + ".querySelector('.tree__row').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 60}));" +
                MenuItem("Change my nickname or away message\u2026"));
    }
    // From the own client's menu: the dialog shows the nickname, and closes once the change is in
    // with the question to keep the new nickname; the tree shows it. Then back, from the toolbar.
    void ChangeOwnNicknameAndAway() {
        Connect("127.0.0.1", Port(), "Ann");
        ASSERT_EQ(When("ann", Is("status-text", "Connected to Loopback Server") + " && " + OwnNode(), "1"), "1");
        OpenOwnDialog();
        EXPECT_EQ(When("own-dialog", "!document.getElementById('own-dialog').hidden", "document.getElementById('own-nickname').value"), "Ann");
        Execute("document.getElementById('own-nickname').value = 'Anna';"
                "document.getElementById('own-away').value = 'at lunch';"
                "document.getElementById('own-update').click();");
        EXPECT_EQ(When("updated",
                       "document.getElementById('own-dialog').hidden || " + Text("own-form-error") + " !== ''",
                       Text("own-form-error") + " + '|' + !document.getElementById('ask-dialog').hidden"),
                  "|true");
        EXPECT_EQ(When("renamed", OwnNode() + ".querySelector('.tree__name').textContent === 'Anna' && " + OwnNode() +
                       ".querySelector('.tree__away')", OwnNode() + ".querySelector('.tree__away').textContent"),
                  "[at lunch]");
        // Back, from the toolbar's away menu: the mark goes.
        Execute("document.getElementById('toolbar-away').click();" + MenuItem("Back"));
        EXPECT_EQ(When("back", OwnNode() + " && !" + OwnNode() + ".querySelector('.tree__away')",
                       "document.getElementById('toolbar-away').getAttribute('aria-pressed')"),
                  "false");
    }
};

TEST_F(WindowTest, TheFirstStartAsksWhereToConnectAndTheWindowShowsTheServerTheTreeAndTheOwnClient) {
    // Nothing connects by itself: the dialog is open, and asks for a nickname on a fresh start.
    EXPECT_EQ(When("dialog", "!document.getElementById('connect-dialog').hidden",
                   "document.getElementById('connect-first').hidden"),
              "false");
    // An address no host can have is refused in the dialog, before anything is sent.
    Execute("document.getElementById('connect-address').value = 'no such host!!';"
            "document.getElementById('connect-button').click();");
    EXPECT_EQ(When("refused", Text("connect-error") + " !== ''", Text("connect-error") + " + '|' + CVServers.all().length"),
              "An address has no blanks.|0");

    Execute("document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + Port() + "';"
            "document.getElementById('connect-nickname').value = '<b>Former</b>';"
            "document.getElementById('connect-button').click();");
    EXPECT_EQ(When("connected", Is("status-text", "Connected to Loopback Server"),
                   "document.querySelector('.server-tab--current').textContent"),
              "Loopback Server\u2715");
    // The tree: the server at the root, its channels, the own client marked in its channel; a
    // name is text, not markup.
    EXPECT_EQ(When("own", OwnNode() + " !== null",
                   OwnNode() + ".textContent + '|' + " + ChannelOf("<b>Former</b>") + " + '|' + "
                   "document.querySelector('#channel-tree .tree__name').textContent"),
              "<b>Former</b>|Lobby|Loopback Server");
    EXPECT_EQ(When("info", "document.getElementById('server-name') && " + Text("server-name") + " !== ''", Text("server-name")),
              "Loopback Server");
    EXPECT_EQ(When("no-markup", "true", "document.querySelectorAll('#channel-tree b').length"), "0");
    // Each level is indented one step further, a client (which has no twisty) by the twisty's
    // width more: the server, a channel, the own client in it.
    EXPECT_EQ(When("indents", "true",
                   "['.tree__item[data-key=\"server\"]', '[data-channel]', '.tree__client--own'].map(function (s) {"
                   "  var row = document.querySelector('#channel-tree ' + s + ' > .tree__row');"
                   "  return getComputedStyle(row).paddingLeft + ' ' + row.style.paddingLeft; }).join('|')"),
              "4px |20px |53px ");

    Execute("document.getElementById('toolbar-disconnect').click();");
    EXPECT_EQ(When("disconnected", Is("status-text", "Disconnected from Loopback Server") + " && " +
                                       Is("channel-tree-empty", "Not connected."),
                   Text("channel-tree-empty") + " + '|' + document.getElementById('channel-tree').children.length"),
              "Not connected.|0");
}

TEST_F(WindowTest, AnotherClientsArrivalMessageAndLeaveReachTheWindowAsText) {
    Connect("127.0.0.1", Port(), "Page");
    ASSERT_EQ(When("established", Is("status-text", "Connected to Loopback Server"), "1"), "1");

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
    EXPECT_EQ(When("arrived", ChannelOf("<i>Other</i>") + " !== ''", ChannelOf("<i>Other</i>")), "Lobby");
    EXPECT_NE(When("notice", ChatText() + ".indexOf('<i>Other</i> connected') >= 0", ChatText()), "<none>");

    // The other client's own channel is the page's: the peer puts every client into channel 1.
    ASSERT_TRUE(RunUntil([&] {
        int status = 0;
        return api.getConnectionStatus(other, &status) == 0 && status == 4;
    }));
    ASSERT_EQ(api.requestSendChannelTextMsg(other, "<script>window.hit = 1</script> [b]bold[/b]", 1, "chat1"), 0u);
    const std::string line = When("chat", ChatText() + ".indexOf('script') >= 0",
                                  "Array.prototype.slice.call(document.querySelectorAll('#chat-log .chat-line')).pop().textContent"
                                  " + '|' + typeof window.hit + '|' + document.querySelectorAll('#chat-log strong').length");
    // Time, sender, and the text through the chat markup: a tag of the markup is drawn, HTML is text.
    EXPECT_NE(line.find("<i>Other</i>:<script>window.hit = 1</script> bold|undefined|1"), std::string::npos) << line;
    EXPECT_EQ(line.find(':'), 2u) << line;  // the line starts with its time, hh:mm

    // Its stop takes it off the tree.
    ASSERT_EQ(api.stopConnection(other, ""), 0u);
    EXPECT_EQ(When("left", Text("channel-tree") + ".indexOf('<i>Other</i>') < 0", ChannelOf("Page")), "Lobby");
    (void)api.destroyServerConnectionHandler(other);
}

// Events shed while the page fell behind (a leave among them, so a ghost stays in its tree): the
// page reads the lists again, and its clients are the server's.
TEST_F(WindowTest, AfterShedEventsTheTreeIsReadAgainAndAClientWhoseLeaveWasShedGoes) {
    Connect("127.0.0.1", Port(), "Page");
    ASSERT_EQ(When("established", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    ASSERT_NE(When("own", OwnNode() + " !== null", "1"), "<none>");
    Execute("var m = CVServers.current();"
            "m.clients['4242'] = {id: '4242', channel: m.clients[m.ownId].channel, props: {'1': 'Ghost'},"
            "                     talking: false, arrival: 1e9};"
            "CVServers.select(m.id);");
    ASSERT_EQ(When("ghost", Text("channel-tree") + ".indexOf('Ghost') >= 0", "1"), "1");

    binding->emit_event("eventsShedEvent");
    const std::string page_clients =
        When("read-again", Text("channel-tree") + ".indexOf('Ghost') < 0 && " + OwnNode() + " !== null",
             "Object.keys(CVServers.current().clients).sort().join(',') + '|' + CVServers.current().id");
    const auto bar = page_clients.find('|');
    ASSERT_NE(bar, std::string::npos) << page_clients;
    const ui::VoiceLibApi& api = binding->voiceLib();
    std::uint16_t* ids = nullptr;
    ASSERT_EQ(api.getClientList(std::stoull(page_clients.substr(bar + 1)), &ids), 0u);
    std::vector<std::string> server;
    for (std::uint16_t* id = ids; id && *id; ++id) server.push_back(std::to_string(*id));
    api.freeMemory(ids);
    std::sort(server.begin(), server.end());
    std::string joined;
    for (const auto& id : server) joined += (joined.empty() ? "" : ",") + id;
    EXPECT_EQ(page_clients.substr(0, bar), joined);
}

// Two connections in one window, one tab each, as two users of the same server.
TEST_F(WindowTest, TwoUsersChatMoveAndWritePrivately) {
    Connect("127.0.0.1", Port(), "Ann");
    ASSERT_EQ(When("ann", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    Connect("127.0.0.1", Port(), "Ben");
    ASSERT_EQ(When("ben", Is("status-text", "Connected to Loopback Server") + " && CVServers.all().length === 2 && " +
                   OwnNode() + " && " + OwnNode() + ".textContent === 'Ben'", "1"), "1");

    // Ann writes to the channel: her own line shows at once in her log, and in Ben's.
    Execute(Show(0) + "document.getElementById('chat-input').value = 'hello [u]there[/u]';"
            "document.getElementById('chat-form').requestSubmit();");
    EXPECT_NE(When("own-line", ChatText() + ".indexOf('Ann:hello there') >= 0",
                   "document.querySelector('#chat-log .chat-line--own').textContent"), "<none>");
    Execute(Show(1));
    EXPECT_NE(When("ben-line", ChatText() + ".indexOf('Ann:hello there') >= 0", ChatText()), "<none>");

    // Ben double-clicks the other channel and moves; Ann's tree shows him there.
    Execute(Show(1) + "document.querySelector('#channel-tree [data-channel=\"2\"] .tree__row')"
            ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
    EXPECT_EQ(When("moved", ChannelOf("Ben") + " === 'Other'", ChannelOf("Ben")), "Other");
    Execute(Show(0));
    // The tree and the chat draw a flood's moves apart (each at most ten times a second): both are waited for.
    EXPECT_EQ(When("ann-sees", ChannelOf("Ben") + " === 'Other' && " + ChatText() + ".indexOf('Ben left your channel for Other') >= 0",
                   ChannelOf("Ben") + " + '|' + (" + ChatText() + ".indexOf('Ben left your channel for Other') >= 0)"),
              "Other|true");

    // Ann writes to Ben privately from the tree's menu: a private tab opens on Ben's side.
    Execute(Show(0) +
            "var ben = Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__client'),"
            "  function (c) { return c.querySelector('.tree__name').textContent === 'Ben'; })[0];"
            "ben.querySelector('.tree__row').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 60}));" +
            MenuItem("Private chat") +
            "document.getElementById('chat-input').value = 'just for you';"
            "document.getElementById('chat-form').requestSubmit();");
    EXPECT_EQ(When("private-own", ChatText() + ".indexOf('Ann:just for you') >= 0",
                   "document.querySelector('.chat-tab--current').textContent"), "Ben\u2715");
    Execute(Show(1));
    // The tab is drawn when the message opens it, its unread mark with the frame's lines.
    EXPECT_EQ(When("private-tab", "document.querySelector('#chat-tabs [data-chat^=\"private:\"] .unread') !== null",
                   "document.querySelector('#chat-tabs [data-chat^=\"private:\"]').textContent"),
              "Ann1\u2715");  // the tab with its unread mark
    Execute("document.querySelector('#chat-tabs [data-chat^=\"private:\"]').click();");
    EXPECT_NE(When("private-line", ChatText() + ".indexOf('Ann:just for you') >= 0", ChatText()), "<none>");
}

TEST_F(WindowTest, ConnectErrorsAreTheLibrarysMessagesInASentence) {
    Execute("CVClient.getErrorMessage(1798).then(function (r) { CVClient.call_method('result', 'message', r[0]); });");
    const std::string message = Result("message");
    ASSERT_GT(message.size(), 1u);
    Connect("nowhere.test", "", "Page");
    const std::string unknown = When("unknown", Text("status-text") + ".indexOf('(1798)') >= 0", Text("status-text"));
    EXPECT_EQ(unknown.rfind("Disconnected: ", 0), 0u) << unknown;
    EXPECT_NE(unknown.find(message.substr(1)), std::string::npos) << unknown << " / " << message;
    EXPECT_NE(When("reconnect", "!document.getElementById('status-reconnect').hidden", "1"), "<none>");

    // "localhost" for a server whose certificate names its address: the sentence says why. (Before
    // the closed server below: a server made sets the root key its chains are checked against.)
    Connect("localhost", Port(), "Page");
    const std::string other = When("other-name",
                                   "CVServers.current().address === 'localhost' && CVServers.current().status === 0 && "
                                   "/\\(\\d+\\)$/.test(" + Text("status-text") + ")",
                                   Text("status-text"));
    EXPECT_EQ(other, "Disconnected: the server at localhost:" + Port() + " showed a certificate for another name or "
                     "address, so the connection was not made. Connect with the address or name its certificate is "
                     "for (a local voice server's certificate names its address, 127.0.0.1, not \"localhost\"). (4877)");

    // A port where nothing listens: the connect shows its progress, says that nothing answers
    // while it still tries (here after a shortened wait), then gives up saying the same; the info
    // pane's status is the status bar's sentence.
    std::uint16_t port = 0;
    {
        voice_script::PeerServer closed;
        port = closed.port();
    }
    Execute("CVServers.timing.nothingAnswersMs = 1500;");
    Connect("127.0.0.1", std::to_string(port), "Page");
    EXPECT_EQ(When("progress", Text("status-text") + ".indexOf('Connecting to 127.0.0.1') === 0",
                   "!document.getElementById('status-cancel').hidden"), "true");
    const std::string nothing = "othing answers at 127.0.0.1:" + std::to_string(port) + ". Is the server running on that port?";
    EXPECT_EQ(When("trying", Text("status-text") + ".indexOf('N" + nothing + "') === 0",
                   Text("status-text") + " + '|' + !document.getElementById('status-cancel').hidden"),
              "N" + nothing + "|true");
    const std::string silent = When("silent", Text("status-text") + ".indexOf('(1797)') >= 0", Text("status-text"));
    EXPECT_EQ(silent, "Disconnected: n" + nothing + " (1797)");
    const std::string pane =
        "Array.prototype.filter.call(document.querySelectorAll('#info-pane dt'), function (t) {"
        "  return t.textContent === 'Status'; }).map(function (t) { return t.nextSibling.textContent; })[0]";
    EXPECT_EQ(When("pane", pane + " === " + Text("status-text"), pane), silent);
}

// A connection this program ends to protect itself says why in the status bar, in the page's own
// sentence for the library's end code: a server's view past what is kept for one server (1541),
// and requests piling up faster than the server takes them (516).
TEST_F(WindowTest, AConnectionThisProgramEndedSaysWhyInASentence) {
    // Lobby, 256 channels beside it and 256 below each: more than the 65536 channels kept, one
    // list command per parent (a command stays below the transport's limit). Each channel follows
    // the one listed before it.
    const auto big_view = [] {
        std::vector<std::string> view;
        std::string top = "channellist cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 "
                          "channel_flag_default=1";
        for (int parent = 2; parent <= 257; ++parent) {
            const std::string id = std::to_string(parent);
            top.append("|cid=").append(id).append(" cpid=0 channel_name=P").append(id);
            top.append(" channel_order=").append(std::to_string(parent - 1));
        }
        view.push_back(std::move(top));
        for (int parent = 2; parent <= 257; ++parent) {
            const std::string parent_id = std::to_string(parent);
            std::string below = "channellist";
            below.reserve(256 * 48);
            for (int k = 0; k < 256; ++k) {
                const int cid = 1000 + (parent - 2) * 256 + k;
                const std::string id = std::to_string(cid);
                below.append(k == 0 ? " cid=" : "|cid=").append(id).append(" cpid=").append(parent_id);
                below.append(" channel_name=C").append(id);
                below.append(" channel_order=").append(k == 0 ? "0" : std::to_string(cid - 1));
            }
            view.push_back(std::move(below));
        }
        return view;
    };
    // Text messages of half a mebibyte, sent at once until the library ends the connection (the
    // send queue holds 16 MiB); letters the transport cannot make smaller.
    const auto flood = [&](std::uint64_t id) {
        std::string text(512 * 1024, 'a');
        std::uint32_t seed = 12345;
        for (char& c : text) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>('a' + (seed >> 16) % 26);
        }
        const ui::VoiceLibApi& api = binding->voiceLib();
        for (int i = 0; i < 200 && api.requestSendChannelTextMsg(id, text.c_str(), 1, nullptr) == 0; ++i) {
        }
    };
    struct Case {
        int code;
        std::function<void()> before;  // before the connect
        std::function<void(std::uint64_t)> once_connected;
        std::string sentence;
        std::string cause;  // in the log
    };
    const Case cases[] = {
        {1541, [&] { server.script().setChannelView(big_view()); }, nullptr,
         "the server sent more channels, clients or text than this program keeps for one server, so the connection "
         "was ended. Connect again; if it keeps happening, tell the server's administrator.",
         "The server's view exceeds the limit of 65536 channels"},
        {516, [&] { server.script().setChannelView({}); }, flood,
         "the server did not take this program's requests as fast as they were sent, so the connection was ended "
         "before too many were waiting. Connect again; if it keeps happening, the server or the network is "
         "overloaded.",
         "The commands waiting to be sent exceed 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string code = "(" + std::to_string(c.code) + ")";
        c.before();
        Connect("127.0.0.1", Port(), "Page");
        if (c.once_connected) {
            ASSERT_EQ(When("up" + code, Is("status-text", "Connected to Loopback Server"), "1"), "1");
            c.once_connected(std::stoull(When("id" + code, "true", "CVServers.current().id")));
        }
        EXPECT_EQ(When("ended" + code, Text("status-text") + ".indexOf('" + code + "') >= 0", Text("status-text")),
                  "Disconnected: " + c.sentence + " " + code);
        // Ended for the cause the sentence names, as the library's log says.
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(c.cause) != std::string::npos; }))
            << c.cause;
    }
}

// Items the last run could neither save nor keep are that run's news: the notice says so, not
// that this run's changes are not saved (as a save failing now does).
TEST_F(WindowTest, ItemsTheLastRunLostAreToldAsThatRunsNotThisOnes) {
    const std::string notices =
        "Array.prototype.map.call(document.querySelectorAll('#start-notice p[data-notice=\"items\"]'),"
        "  function (p) { return p.textContent; }).join('|')";
    binding->emit_event("items_not_saved", std::string(ui::sync::Sync_Impl::kLastRunLost));
    binding->emit_event("items_not_saved", std::string("the last change could not be saved: disk full"));
    EXPECT_EQ(When("notices", notices + ".indexOf('disk full') >= 0", notices),
              "The last run's changes to bookmarks, identities and hotkeys are lost: they could not be saved when it "
              "ended (the disk was full or could not be written).|Changes to bookmarks, identities and hotkeys are "
              "not saved this run: the last change could not be saved: disk full.");
}

// The toolbar's "Add the current server" saves nothing by itself: the bookmark's editor opens
// with the shown server's values (its nickname among them) for the user to look at and save.
TEST_F(WindowTest, AddingTheCurrentServerShowsTheBookmarkBeforeItIsSaved) {
    Connect("127.0.0.1", Port(), "Ann");
    ASSERT_EQ(When("ann", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    Execute("document.getElementById('toolbar-bookmarks').click();" + MenuItem("Add the current server\u2026"));
    const std::string field = "document.getElementById('bookmark-";
    EXPECT_EQ(When("editor", "!document.getElementById('bookmarks-dialog').hidden && " + field + "address').value !== ''",
                   field + "address').value + ':' + " + field + "port').value + '|' + " + field + "nickname').value + '|' + "
                   "(CVBookmarks.levels()[''] || []).length"),
              "127.0.0.1:" + Port() + "|Ann|0");
    Execute("document.getElementById('bookmark-save').click();");
    EXPECT_EQ(When("saved", "(CVBookmarks.levels()[''] || []).length === 1", "CVBookmarks.levels()[''][0].name"), "Loopback Server");
}

TEST_F(WindowTest, TheOwnNicknameAndAwayMessageChange) { ChangeOwnNicknameAndAway(); }

// A fresh profile (no identity yet) with a bookmark that connects at start: the start makes the
// default identity and the bookmark's connection comes up with it.
TEST_F(WindowTest, AFreshProfilesConnectAtStartBookmarkConnects) {
    ASSERT_EQ(When("dialog", "!document.getElementById('connect-dialog').hidden", "1"), "1");
    Execute("CVBookmarks.add({name: 'Voice', address: '127.0.0.1', port: " + Port() + ", autoconnect: true});");
    ASSERT_EQ(When("stored", "document.getElementById('bookmark-status').textContent.indexOf('added') > 0", "1"), "1");
    ASSERT_TRUE(binding->identitySync().get_identities().empty());
    // The program's next start (the page loaded again with nothing connected yet).
    Execute("sessionStorage.removeItem('cv-started');");
    ASSERT_TRUE(ReloadUntilTitle("Corvelant #/main")) << title();
    const std::string tab = "CVServers.all()[0]";
    EXPECT_EQ(When("up", tab + " && (" + tab + ".status === 4 || " + tab + ".status === 0 && " + tab + ".error !== 0)",
                   tab + ".status + ' ' + " + tab + ".error + ' ' + " + Text("status-text")),
              "4 0 Connected to Loopback Server");
    const auto identities = binding->identitySync().get_identities();
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_TRUE(identities[0].is_default);
    EXPECT_EQ(When("one", "true", "CVServers.all().length + ' ' + document.getElementById('connect-dialog').hidden"), "1 true");
}

// The library sends the own client's pending changes now and then by itself (on its clock, when a
// sound device opens). Here it does so right after each value the page sets, so the page's send of
// its change finds nothing left to send.
class OwnChangesSentByTheClientTest : public WindowTest {
protected:
    void Configure(ui::BindingSetup& setup) override {
        WindowTest::Configure(setup);
        real_ = setup.voice_lib;
        setup.voice_lib.setClientSelfVariableAsInt = &set_int;
        setup.voice_lib.setClientSelfVariableAsString = &set_text;
    }

private:
    static unsigned int set_int(std::uint64_t connection, std::size_t flag, int value) {
        return sent(connection, real_.setClientSelfVariableAsInt(connection, flag, value));
    }
    static unsigned int set_text(std::uint64_t connection, std::size_t flag, const char* value) {
        return sent(connection, real_.setClientSelfVariableAsString(connection, flag, value));
    }
    static unsigned int sent(std::uint64_t connection, unsigned int error) {
        if (error == 0) (void)real_.flushClientSelfUpdates(connection, nullptr);
        return error;
    }
    static inline ui::VoiceLibApi real_{};
};

// The change went out all the same: the page tells it as a change it sent itself.
TEST_F(OwnChangesSentByTheClientTest, TheOwnNicknameAndAwayMessageChange) { ChangeOwnNicknameAndAway(); }

// A first start in a data folder where the start script left the local voice server as a bookmark
// to offer (as the loopback server's own tool writes it).
class LocalServerFirstStartTest : public WindowTest {
protected:
    void Configure(ui::BindingSetup& setup) override {
        WindowTest::Configure(setup);
        settings.set_value("json_blobs", "local_voice_server",
                           SettingsValue::text("{\"name\":\"Local voice server\",\"address\":\"127.0.0.1\",\"port\":" +
                                               Port() + "}"));
    }
    // The stored identities as "nickname (default)" lines.
    std::string Identities() {
        std::string out;
        for (const auto& identity : binding->identitySync().get_identities())
            out += identity.nickname + (identity.is_default ? " (default)" : "") + ";";
        return out;
    }
    // Connects through the toolbar's bookmark menu, from a window with no connection open.
    void ConnectBookmark(const std::string& name) {
        Execute("document.getElementById('toolbar-bookmarks').click();" + MenuItem(name));
    }
};

// What a new user does: the first start's dialog has the local server filled in; they type their
// name and press Connect. They appear under that name, it is the default identity's nickname, and
// the "Local voice server" bookmark connects with it later too.
TEST_F(LocalServerFirstStartTest, TheFirstStartOffersTheLocalServerAndItsNameBecomesTheDefaultIdentitysNickname) {
    EXPECT_EQ(When("dialog", "!document.getElementById('connect-dialog').hidden && "
                             "document.getElementById('connect-address').value !== ''",
                   "document.getElementById('connect-address').value + ':' + document.getElementById('connect-port').value"),
              "127.0.0.1:" + Port());
    Execute("document.getElementById('connect-nickname').value = 'Ann';"
            "document.getElementById('connect-button').click();");
    ASSERT_EQ(When("connected", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    EXPECT_NE(server.script().lastClientInit().find("client_nickname=Ann"), std::string::npos) << server.script().lastClientInit();
    EXPECT_TRUE(RunUntil([&] { return Identities() == "Ann (default);"; }, 20)) << Identities();

    Execute("CVServers.closeTab(CVServers.current().id);");
    ASSERT_EQ(When("closed", "CVServers.all().length === 0 && document.querySelectorAll('.menu__item').length === 0", "1"), "1");
    ConnectBookmark("Local voice server");
    ASSERT_EQ(When("again", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    EXPECT_NE(server.script().lastClientInit().find("client_nickname=Ann"), std::string::npos) << server.script().lastClientInit();
}

// A rename while connected: the window asks whether to keep the name for next time. Kept, the
// identity the connection uses holds it and a Reconnect uses it; declined, nothing is stored.
TEST_F(LocalServerFirstStartTest, ARenameWhileConnectedIsKeptForNextTimeWhenTheUserSaysSo) {
    ASSERT_EQ(When("dialog", "!document.getElementById('connect-dialog').hidden", "1"), "1");
    Execute("document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + Port() + "';"
            "document.getElementById('connect-nickname').value = 'Ann';"
            "document.getElementById('connect-button').click();");
    ASSERT_EQ(When("connected", Is("status-text", "Connected to Loopback Server") + " && " + OwnNode(), "1"), "1");
    ASSERT_TRUE(RunUntil([&] { return Identities() == "Ann (default);"; }, 20)) << Identities();

    const auto rename = [&](const std::string& key, const std::string& name, const std::string& answer) {
        OpenOwnDialog();
        ASSERT_EQ(When(key + "-own", "!document.getElementById('own-dialog').hidden", "1"), "1");
        Execute("document.getElementById('own-nickname').value = '" + name + "';"
                "document.getElementById('own-update').click();");
        EXPECT_EQ(When(key + "-asked", "!document.getElementById('ask-dialog').hidden",
                       "document.getElementById('ask-dialog').textContent.indexOf('" + name + "') >= 0"), "true");
        Execute("Array.prototype.filter.call(document.querySelectorAll('#ask-buttons button'), function (b) {"
                "  return b.textContent === '" + answer + "'; })[0].click();");
        ASSERT_EQ(When(key + "-answered", "document.getElementById('ask-dialog').hidden", "1"), "1");
    };
    rename("once", "Ann for now", "Only now");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Identities(), "Ann (default);");
    rename("kept", "Annie", "Keep it");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(RunUntil([&] { return Identities() == "Annie (default);"; }, 20)) << Identities();

    Execute("document.getElementById('toolbar-disconnect').click();");
    ASSERT_EQ(When("down", "!document.getElementById('status-reconnect').hidden", "1"), "1");
    Execute("document.getElementById('status-reconnect').click();");
    ASSERT_EQ(When("back", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    EXPECT_NE(server.script().lastClientInit().find("client_nickname=Annie"), std::string::npos) << server.script().lastClientInit();
}

// A second tab under another name: the next start's dialog offers the identity's nickname, not
// the name the last tab connected under (one Enter would connect as that other name).
TEST_F(LocalServerFirstStartTest, TheDialogOffersTheIdentitysNicknameNotTheLastTabs) {
    const std::string offered = "document.getElementById('connect-nickname').value";
    const std::string open = "!document.getElementById('connect-dialog').hidden";
    ASSERT_EQ(When("dialog", open, "1"), "1");
    Execute("document.getElementById('connect-nickname').value = 'Ann';"
            "document.getElementById('connect-button').click();");
    ASSERT_EQ(When("connected", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    ASSERT_TRUE(RunUntil([&] { return Identities() == "Ann (default);"; }, 20)) << Identities();

    // The "+" tab offers the identity's name too; this tab is connected under another.
    Execute("document.querySelector('.server-tabs__add').click();");
    EXPECT_EQ(When("plus", open + " && " + offered + " !== ''", offered), "Ann");
    Execute("document.getElementById('connect-nickname').value = 'Ann2';"
            "document.getElementById('connect-button').click();");
    ASSERT_EQ(When("second", "CVServers.all().length === 2 && CVServers.all()[1].status === 4", "1"), "1");
    EXPECT_NE(server.script().lastClientInit().find("client_nickname=Ann2"), std::string::npos) << server.script().lastClientInit();

    // The next start: both tabs closed, the window loaded again.
    Execute("CVServers.all().slice().forEach(function (m) { CVServers.closeTab(m.id); });");
    ASSERT_EQ(When("closed", "CVServers.all().length === 0", "1"), "1");
    ASSERT_TRUE(ReloadUntilTitle("Corvelant #/main")) << title();
    EXPECT_EQ(When("offered", open + " && " + offered + " !== ''", offered), "Ann");
    Execute("document.getElementById('connect-button').click();");
    ASSERT_EQ(When("again", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    EXPECT_NE(server.script().lastClientInit().find("client_nickname=Ann "), std::string::npos) << server.script().lastClientInit();
}

// The program's window with one voice-library call held on the message-handler thread.
using HeldCallTest = binding_page::HeldCallHost<WindowTest>;

// A replay that read a connection's status just before the library reported its end must not
// outlive that report. The replay's status read is held (it keeps what it read) while the library
// ends the connection; the page hears the end first and the replay of "connected" after it.
class HeldReplayTest : public HeldCallTest {
protected:
    // The next replay's status read (on the message-handler thread, the second status read after
    // a handler list: the first is the list's own check for ended connections) is held.
    void Configure(ui::BindingSetup& setup) override {
        HeldCallTest::Configure(setup);
        setup.voice_lib.getServerConnectionHandlerList = &list;
        setup.voice_lib.getConnectionStatus = &status;
    }

private:
    static unsigned int list(std::uint64_t** result) {
        if (on_handler_thread()) reads_since_list_ = 0;
        return real_.getServerConnectionHandlerList(result);
    }
    static unsigned int status(std::uint64_t id, int* result) {
        const unsigned int error = real_.getConnectionStatus(id, result);
        if (!on_handler_thread() || ++reads_since_list_ != 2) return error;
        std::unique_lock<std::mutex> lock(mutex_);
        hold(lock);
        return error;
    }

    static inline int reads_since_list_ = 0;  // the handler thread's alone
};

TEST_F(HeldReplayTest, AReplayedConnectedReadBeforeALiveDisconnectedDoesNotOutliveIt) {
    Connect("127.0.0.1", Port(), "Ann");
    ASSERT_EQ(When("on", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    const std::uint64_t id = std::stoull(When("id", "true", "CVServers.all()[0].id"));
    Arm();
    Execute("CVClient.hotReload().then(function (r) { CVClient.call_method('result', 'replayed', String(r[0])); });");
    ASSERT_TRUE(RunUntil([&] { return Held(); }));
    // The library ends the connection while the replay holds the "connected" it read.
    EXPECT_EQ(real().stopConnection(id, "bye"), 0u);
    // Read through the title: a page call would wait behind the held replay.
    Execute("(function poll() {"
            "  if (CVServers.all()[0].status === 0) document.title = 'down: ' + " + Text("status-text") + ";"
            "  else setTimeout(poll, 20);"
            "})();");
    ASSERT_TRUE(RunUntil([&] { return title().rfind("down: ", 0) == 0; })) << title();
    EXPECT_EQ(title(), "down: Connection to Loopback Server lost");
    release();
    ASSERT_EQ(Result("replayed"), "0");
    EXPECT_EQ(When("after", "true", Text("status-text") + " + '|' + CVServers.all()[0].status"),
              "Connection to Loopback Server lost|0");
}

// A client list read on the message-handler thread is held after it read every client's values,
// before it answers. Meanwhile the own client's microphone is muted through the library (as a
// hotkey or another page would): the page hears that first and the older list after it; the list
// must not draw the microphone back on.
class HeldClientListTest : public HeldCallTest {
protected:
    void Configure(ui::BindingSetup& setup) override {
        HeldCallTest::Configure(setup);
        setup.voice_lib.getClientList = &list;
        setup.voice_lib.freeMemory = &release_memory;
    }

private:
    static unsigned int list(std::uint64_t connection, std::uint16_t** result) {
        const unsigned int error = real_.getClientList(connection, result);
        if (error == 0 && on_handler_thread()) {
            std::lock_guard<std::mutex> lock(mutex_);
            list_ = *result;
        }
        return error;
    }
    // The list is released once the reader has read every client's values from it.
    static unsigned int release_memory(void* pointer) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (armed_ && pointer != nullptr && pointer == list_) hold(lock);
        }
        return real_.freeMemory(pointer);
    }

    static inline void* list_ = nullptr;
};

TEST_F(HeldClientListTest, AnOlderClientListDoesNotUndoANewerMute) {
    // The list the page asks for once connected is the one held.
    Arm();
    Connect("127.0.0.1", Port(), "Ann");
    ASSERT_TRUE(RunUntil([&] { return Held(); }));
    // The own client is known from its arrival already; the library mutes its microphone.
    const std::uint64_t id = 1;
    EXPECT_EQ(real().setClientSelfVariableAsInt(id, 5, 1), 0u);
    EXPECT_EQ(real().flushClientSelfUpdates(id, nullptr), 0u);
    // Read through the title: a page call would wait behind the held list.
    const std::string muted = "document.getElementById('toolbar-mic').getAttribute('aria-pressed') === 'true'";
    Execute("(function poll() {"
            "  if (" + muted + ") document.title = 'muted'; else setTimeout(poll, 20);"
            "})();");
    ASSERT_TRUE(RunUntil([&] { return title() == "muted"; })) << title();
    release();
    // A page call answered after the list was: the list has been drawn by then.
    Execute("CVClient.getClientId(1).then(function () {"
            "  CVClient.call_method('result', 'after', String(" + muted + ") + '|' + String(" + OwnNode() +
            "    .querySelector('[aria-label=\\\"microphone muted\\\"]') !== null));"
            "});");
    EXPECT_EQ(Result("after"), "true|true");
}

}  // namespace
