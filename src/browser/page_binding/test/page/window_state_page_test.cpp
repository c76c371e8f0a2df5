// The program's window where what the page shows meets what the client said: push-to-talk
// released on another tab, a channel list answered after a newer channel edit, an error sentence
// answered after a newer status, a connect-at-start bookmark answered after the start's dialog
// would open, the info pane's statistics of a selected client, a reload's connections, a server
// that stops answering, and the page's own failures. The real page on the real binding and voice
// library, the loopback voice peer as the server (a second client of the same library as another
// user), the loopback DNS peer for names; keys on the X test extension. Where a test needs an
// answer to come late, the page's interface holds that one answer back until the test lets it go,
// as a busy machine would. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../file_sound_setup.h"
#include "cef/cef_views.h"
#include "client_ui_page_host.h"
#include "desktop_session.h"
#include "dns/dns_test_server.h"
#include "other_user_page_host.h"
#include "x_key_injector.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

using binding_page::DesktopSession;
using binding_page::Injector;
using binding_page::kControlL;
using binding_page::ScreenBox;
constexpr std::size_t kTalking = 4, kInputDeactivated = 10;

// The page's interface as the test serves it: before it is frozen, the answers of a few of its
// functions can be held back (window.cvHold[name] = {matches(arguments), all, held: []}), as a busy
// machine holds them; a page session flag holds every bookmarks' answer of a page load from its
// first script on. The account state's answer is stamped (window.accountAnswered).
std::string HookedInterface() {
    std::string text = binding_page::ReadFile(CV_CVCLIENT_JS);
    const std::string freeze = "  Object.freeze(api);";
    const std::size_t at = text.find(freeze);
    if (at == std::string::npos) return text;
    text.insert(at,
                "  global.cvHold = {};"
                "  if (global.sessionStorage.getItem('cv-test-hold-bookmarks') === '1')"
                "    global.cvHold.getBookmarks = {all: true, held: [], matches: function () { return true; }};"
                "  ['getChannels', 'getErrorMessage', 'getBookmarks', 'getAccountState'].forEach(function (name) {"
                "    var original = api[name];"
                "    api[name] = function () {"
                "      var answer = original.apply(api, arguments);"
                "      if (name === 'getAccountState') return answer.then(function (r) { global.accountAnswered = Date.now(); return r; });"
                "      var hold = global.cvHold[name];"
                "      if (!hold || !hold.matches(arguments)) return answer;"
                "      if (!hold.all) delete global.cvHold[name];"
                "      return answer.then(function (reply) {"
                "        return new Promise(function (resolve) { hold.held.push(function () { resolve(reply); }); });"
                "      });"
                "    };"
                "  });\n");
    return text;
}

// Page script: the next answer of `name` (of a call whose first argument is `first_argument`,
// when given) is held until window.release.<name>() lets every held one go; window.held.<name>
// tells that one came, window.released.<name> that the page's own handlers ran after the release.
std::string HoldNextAnswer(const std::string& name, const std::string& first_argument = "") {
    const std::string matches = first_argument.empty() ? "true" : "String(args[0]) === '" + first_argument + "'";
    return "(function () {"
           "  window.release = window.release || {}; window.released = window.released || {};"
           "  window.held = window.held || {};"
           "  var hold = window.cvHold['" + name + "'] = {held: [], matches: function (args) { return " + matches + "; }};"
           "  (function watch() { if (hold.held.length) window.held['" + name + "'] = true; else setTimeout(watch, 10); })();"
           "  window.release['" + name + "'] = function () {"
           "    hold.held.forEach(function (go) { go(); });"
           "    setTimeout(function () { requestAnimationFrame(function () {"
           "      setTimeout(function () { window.released['" + name + "'] = true; }, 50); }); }, 0);"
           "  };"
           "})();";
}

class WindowStateTest : public binding_page::OtherUserPageHost {
protected:
    void Configure(ui::BindingSetup& setup) override {
        file_sound::write_wav(folder.file("capture.wav"), speech_fixture::clickThenSyllables(file_sound::kRateHz, 6.0));
        ASSERT_EQ(sound.configure(file_sound::settings(folder.file("capture.wav"), folder.file("page_out.wav"))), 0);
        setup.folders.program = cvtest::FileBackendHarness::resources();
        setup.lookup_settings.resolver.servers =
            std::vector<com::corvelant::cvdns::Dns_Server>{{"127.0.0.1", dns.port(), dns.port()}};
        setup.lookup_settings.resolver.fallback_servers.clear();
        setup.lookup_settings.resolver.try_timeout_ms = 500;
        setup.lookup_settings.cvdns_timeout_ms = 500;
        setup.lookup_settings.probe = [] { return com::corvelant::cvdns::Address_Families{true, false}; };
    }
    void Prepare() override {
        ClientUiPageHost::Prepare();
        Serve("/app/cvclient.js", HookedInterface(), "text/javascript");
        binding->identitySync().ensure_default_items("Page", [] {});
    }
    // Reports `key` with the text of `expression` once `condition` holds; a condition that throws
    // (an element not there yet) is false.
    std::string When(const std::string& key, const std::string& condition, const std::string& expression) {
        return ClientUiPageHost::When(key, "(function () { try { return (" + condition + "); } catch (e) { return false; } })()",
                                      expression);
    }
    std::string WhenTrue(const std::string& key, const std::string& condition) { return When(key, condition, "1"); }
    static std::string Is(const std::string& id, const std::string& text) { return Text(id) + " === '" + text + "'"; }
    std::string Port() const { return std::to_string(server.port()); }

    // A connection through the connect dialog as `nickname` to `address` (the loopback peer when
    // empty), in a new tab; returns once the dialog was sent.
    void Connect(const std::string& nickname, const std::string& address = "") {
        Execute("CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '" + (address.empty() ? "127.0.0.1" : address) + "';"
                "document.getElementById('connect-port').value = '" + (address.empty() ? Port() : "") + "';"
                "document.getElementById('connect-nickname').value = '" + nickname + "';"
                "document.getElementById('connect-button').click();");
    }
    // The page's tab at `index` is connected with its own client in the tree; its handler id.
    std::uint64_t Connected(int index) {
        const std::string at = "CVServers.all()[" + std::to_string(index) + "]";
        results.take("connected " + std::to_string(index));  // asked again, it is read again
        const std::string id = When("connected " + std::to_string(index),
                                    at + ".status === 4 && " + at + ".ownId !== null && " + at + ".clients[" + at + ".ownId]",
                                    at + ".id");
        return id == "<none>" ? 0 : std::stoull(id);
    }
    // Page script: clicks the tab of the page's connection at `index`, as a person does.
    static std::string ClickTab(int index) {
        return "document.getElementById('server-tab-' + CVServers.all()[" + std::to_string(index) + "].id).click();";
    }
    // The own client's value of the page's connection `handler` as the library holds it (-1 while
    // it cannot be read).
    int Own(std::uint64_t handler, std::size_t property) {
        int value = -1;
        if (binding->voiceLib().getClientSelfVariableAsInt(handler, property, &value) != 0) return -1;
        return value;
    }
    // A client of the page's connection `handler` as the other user sees it (-1 while unknown).
    int Seen(std::uint64_t handler, std::size_t property) {
        std::uint16_t id = 0;
        int value = -1;
        if (binding->voiceLib().getClientID(handler, &id) != 0) return -1;
        if (binding->voiceLib().getClientVariableAsInt(other, id, property, &value) != 0) return -1;
        return value;
    }

    cvtest::Dns_Test_Server dns;
};

// Held down with one tab shown, the key's talk follows the tab shown next; let go there, it stops
// everything it started: both microphones are off again, for the library and for the other
// user, and the status bar's "Push to talk" is true.
TEST_F(WindowStateTest, PushToTalkLetGoOnAnotherTabEndsTheSendingItStarted) {
    Injector inject;
    ASSERT_TRUE(inject.ok());
    Execute(PushToTalkOnLeftControl());
    ASSERT_EQ(Result("applied"), "0");
    Execute("CVTalk.update({capture_mode: 'ptt', playback: {mode: 'file', device: ''}, capture: {mode: 'file', device: ''}});");
    Connect("Ann");
    const std::uint64_t ann = Connected(0);
    Connect("Ben");
    const std::uint64_t ben = Connected(1);
    ASSERT_NE(ann, 0u);
    ASSERT_NE(ben, 0u);
    ConnectOther();
    ASSERT_TRUE(RunUntil([&] { return Own(ann, kInputDeactivated) == 1 && Own(ben, kInputDeactivated) == 1; }));

    // Ben's tab is shown (the last connection opened takes the microphone): the key held there
    // sends.
    Execute(ClickTab(1));
    ASSERT_EQ(When("ptt-ready", Is("status-capture", "Push to talk") + " && CVServers.current().id == " + std::to_string(ben),
                   "1"),
              "1");
    inject.key(kControlL, true);
    ASSERT_EQ(When("held", Is("status-capture", "Push to talk: sending"), "1"), "1");
    ASSERT_TRUE(RunUntil([&] { return Own(ben, kInputDeactivated) == 0; }, 30));
    EXPECT_TRUE(RunUntil([&] { return Seen(ben, kTalking) == 1; }, 30)) << "the other user never heard Ben";

    // Ann's tab is clicked while the key is held: the talk goes with it, Ben's ends and Ann's
    // microphone sends; then the key is let go there.
    Execute(ClickTab(0));
    ASSERT_EQ(WhenTrue("on ann", "CVServers.current().id == " + std::to_string(ann)), "1");
    EXPECT_TRUE(RunUntil([&] { return Own(ann, kInputDeactivated) == 0 && Own(ben, kInputDeactivated) == 1; }, 30))
        << "the held key stayed with Ben's tab: Ann " << Own(ann, kInputDeactivated) << ", Ben " << Own(ben, kInputDeactivated);
    EXPECT_TRUE(RunUntil([&] { return Seen(ann, kTalking) == 1 && Seen(ben, kTalking) == 0; }, 30))
        << "the other user hears Ann " << Seen(ann, kTalking) << ", Ben " << Seen(ben, kTalking);
    inject.key(kControlL, false);
    EXPECT_EQ(When("let go", Is("status-capture", "Push to talk"), Text("status-capture")), "Push to talk");
    EXPECT_TRUE(RunUntil([&] { return Own(ben, kInputDeactivated) == 1; }, 15))
        << "Ben's microphone stayed on after the key was let go: deactivated " << Own(ben, kInputDeactivated);
    EXPECT_TRUE(RunUntil([&] { return Own(ann, kInputDeactivated) == 1; }, 15))
        << "Ann's microphone stayed on after the key was let go";
    EXPECT_TRUE(RunUntil([&] { return Seen(ben, kTalking) == 0 && Seen(ann, kTalking) == 0; }, 15))
        << "the other user still hears Ben " << Seen(ben, kTalking) << " or Ann " << Seen(ann, kTalking);
}

// A channel list asked for before a channel's edit and answered after it is older than the edit:
// the channel keeps its password mark, and a double-click on it asks for the password.
TEST_F(WindowStateTest, AnOlderChannelListDoesNotUndoANewerChannelEdit) {
    Connect("Ann");
    ASSERT_NE(Connected(0), 0u);
    const std::string other_channel = "document.querySelector('#channel-tree [data-channel=\"2\"]')";
    const std::string locked = other_channel + ".querySelector('.tree__row [aria-label=\"password\"]') !== null";
    ASSERT_EQ(When("unlocked", other_channel + " !== null", locked), "false");
    server.script().setChannelPassword(2, "door key");

    // A channel is created (the page asks for the whole list, held on its way), then the other
    // channel gets a password (an edit in place); the list comes after.
    Execute(HoldNextAnswer("getChannels"));
    server.peer().sendCommand("notifychannelcreated cid=100 cpid=0 channel_name=Added channel_order=2 invokerid=0"
                              " invokername=Server invokeruid=serveradmin");
    ASSERT_EQ(WhenTrue("list asked", "window.held.getChannels"), "1");
    server.peer().sendCommand("notifychanneledited cid=2 reasonid=10 channel_flag_password=1 invokerid=0"
                              " invokername=Server invokeruid=serveradmin");
    ASSERT_EQ(WhenTrue("edit drawn", locked), "1");
    Execute("window.release.getChannels();");
    EXPECT_EQ(When("after the list", "window.released.getChannels", locked), "true")
        << "the older list took the password mark away";

    // The double-click asks for the password; the channel created before the edit is shown too.
    Execute(other_channel + ".querySelector('.tree__row').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
    EXPECT_EQ(When("asked", "!document.getElementById('ask-dialog').hidden || CVServers.own(CVServers.current()).channel === '2'",
                   "document.getElementById('ask-dialog').hidden ? 'joined without asking' : " + Text("ask-text")),
              "This channel has a password.");
    EXPECT_EQ(When("added", "document.querySelector('#channel-tree [data-channel=\"100\"]') !== null", "1"), "1");
}

// An error sentence answered after the user showed another tab does not overwrite that tab's
// status; the failed tab, shown again, says it.
TEST_F(WindowStateTest, AnErrorSentenceAnsweredLateDoesNotOverwriteANewerStatus) {
    Connect("Ann");
    ASSERT_NE(Connected(0), 0u);
    Execute(HoldNextAnswer("getErrorMessage", "1798"));
    Connect("Ben", "nowhere.test");
    ASSERT_EQ(When("failed", "window.held.getErrorMessage", "CVServers.all()[1].status + ' ' + CVServers.all()[1].error"),
              "0 1798");
    Execute(ClickTab(0));
    ASSERT_EQ(When("ann shown", Is("status-text", "Connected to Loopback Server"), "1"), "1");
    Execute("window.release.getErrorMessage();");
    EXPECT_EQ(When("after the sentence", "window.released.getErrorMessage", Text("status-text")),
              "Connected to Loopback Server");
    Execute(ClickTab(1));
    EXPECT_EQ(When("ben shown", Text("status-text") + ".indexOf('(1798)') > 0", Text("status-text") + ".indexOf('Disconnected: ')"),
              "0");
}

// A bookmark that connects at start, read late at the start (a busy store): the start waits for
// the bookmarks' answer, connects the bookmark, and opens no connect dialog over it.
TEST_F(WindowStateTest, AConnectAtStartBookmarkReadLateOpensNoConnectDialog) {
    Execute("CVUI.closeDialog('connect-dialog');"
            "CVBookmarks.add({name: 'Voice', address: '127.0.0.1', port: " + Port() + ", nickname: 'Starter', autoconnect: true});");
    ASSERT_EQ(WhenTrue("stored", "document.getElementById('bookmark-status').textContent.indexOf('added') > 0"), "1");
    // The next start: its bookmarks' answers wait.
    Execute("sessionStorage.removeItem('cv-started'); sessionStorage.setItem('cv-test-hold-bookmarks', '1');");
    ASSERT_TRUE(ReloadUntilTitle("Corvelant #/main")) << title();
    Execute("sessionStorage.removeItem('cv-test-hold-bookmarks');");
    // A second after the account's answer nothing opened over the start still on its way.
    EXPECT_EQ(When("waiting", "window.accountAnswered && Date.now() - window.accountAnswered > 1000 && "
                              "window.cvHold.getBookmarks.held.length > 0",
                   "document.getElementById('connect-dialog').hidden"),
              "true");
    Execute("window.cvHold.getBookmarks.held.forEach(function (go) { go(); }); delete window.cvHold.getBookmarks;");
    ASSERT_NE(Connected(0), 0u);
    EXPECT_EQ(When("dialog", "true", "document.getElementById('connect-dialog').hidden + ' ' + CVServers.all().length"),
              "true 1");
}

// A selected client's statistics are asked for when it is chosen and then every few seconds while
// it is shown, not again from each answer or each change the pane draws; the pane shows them, and
// is not redrawn while nothing changes.
TEST_F(WindowStateTest, TheInfoPaneAsksASelectedClientsStatisticsOnSelectionAndThenSlowly) {
    // The server's clock stands still: the figures stay what they were.
    server.script().setClock([] { return std::uint64_t{1000000}; });
    Connect("Ann");
    ASSERT_NE(Connected(0), 0u);
    ConnectOther();
    const std::string listener = "Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__client'),"
                                 "  function (c) { return c.querySelector('.tree__name').textContent === 'Listener'; })[0]";
    ASSERT_EQ(WhenTrue("listener", listener + " !== undefined"), "1");
    std::uint16_t listener_id = 0;
    ASSERT_EQ(binding->voiceLib().getClientID(other, &listener_id), 0u);
    const auto asks = [&] { return server.script().connectionInfoAsks(listener_id); };
    Execute("window.paneChanges = 0;"
            "new MutationObserver(function () { window.paneChanges++; })"
            "  .observe(document.getElementById('info-pane'), {childList: true, subtree: true, characterData: true});" +
            listener + ".querySelector('.tree__row').click();");
    const auto chosen = std::chrono::steady_clock::now();
    EXPECT_EQ(When("shown", "document.getElementById('info-pane').textContent.indexOf('Ping23 ms') >= 0",
                   "document.getElementById('info-pane').textContent.indexOf('Packet loss1.0 %') >= 0"),
              "true");
    EXPECT_GE(asks(), 1u);
    // The shown client mutes and unmutes its microphone: the pane says so each time, and asks
    // nothing for it.
    const ui::VoiceLibApi& api = binding->voiceLib();
    for (int round = 0; round < 4; ++round) {
        const bool muted = round % 2 == 0;
        ASSERT_EQ(api.setClientSelfVariableAsInt(other, 5, muted ? 1 : 0), 0u);
        ASSERT_EQ(api.flushClientSelfUpdates(other, nullptr), 0u);
        const std::string key = "mute " + std::to_string(round);
        EXPECT_EQ(When(key, std::string(muted ? "" : "!") + "(document.getElementById('info-pane').textContent.indexOf('microphone muted') >= 0)", "1"),
                  "1");
    }
    // Two seconds more of the client shown, nothing changing: no redraw.
    Execute("window.paneChanges = 0;");
    (void)RunUntil([] { return false; }, 2);
    EXPECT_EQ(When("redraws", "true", "window.paneChanges"), "0");
    // One ask on the choice, and one more for every five seconds since.
    const std::size_t asked = asks();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - chosen).count();
    EXPECT_LE(asked, 1u + static_cast<std::size_t>(seconds / 5)) << "the pane asked " << asked << " times in " << seconds << " s";
    // Later asks come on the slow timer while the client stays shown.
    EXPECT_TRUE(RunUntil([&] { return asks() > asked; }, 30));
}

// The pane follows a selected client's connected and idle times as the server measures them; an
// ask the server never answers does not stop the asks after it (here with shortened waits).
TEST_F(WindowStateTest, TheInfoPaneFollowsTheServersTimesAlsoAfterAnAskThatIsNeverAnswered) {
    // The server outlives the test's body (its thread reads the clock until the fixture ends).
    const auto clock = std::make_shared<std::atomic<std::uint64_t>>(10'000'000);
    std::atomic<std::uint64_t>& now_ms = *clock;
    server.script().setClock([clock] { return clock->load(); });
    Connect("Ann");
    ASSERT_NE(Connected(0), 0u);
    ConnectOther();
    const std::string listener = "Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__client'),"
                                 "  function (c) { return c.querySelector('.tree__name').textContent === 'Listener'; })[0]";
    ASSERT_EQ(WhenTrue("listener", listener + " !== undefined"), "1");
    std::uint16_t listener_id = 0;
    ASSERT_EQ(binding->voiceLib().getClientID(other, &listener_id), 0u);
    const std::string times = "(function () { var t = document.getElementById('info-pane').textContent;"
                              "  var c = /Connected for(.*?)Idle for(.*?)Ping/.exec(t); return c ? c[1] + '|' + c[2] : ''; })()";
    const auto shows = [&](const std::string& key, const std::string& figures) {
        return When(key, times + " === '" + figures + "'", times);
    };

    // The first ask goes unanswered.
    server.script().setConnectionInfoSilent(true);
    Execute("CVInfo.timing.periodMs = 300; CVInfo.timing.inFlightMs = 1000;");
    Execute(listener + ".querySelector('.tree__row').click();");
    ASSERT_TRUE(RunUntil([&] { return server.script().connectionInfoAsks(listener_id) >= 1; }, 30));
    server.script().setConnectionInfoSilent(false);
    now_ms += 42'000;
    EXPECT_EQ(shows("first", "42 s|42 s"), "42 s|42 s");
    // Minutes later, the listener having written a line a minute ago.
    now_ms += 60'000;
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(other, "still here", 1, nullptr), 0u);
    ASSERT_EQ(WhenTrue("line", "document.getElementById('chat-log').textContent.indexOf('still here') >= 0"), "1");
    now_ms += 63'000;
    EXPECT_EQ(shows("later", "2 min|1 min"), "2 min|1 min");
}

// After a reload the window takes over the open connection; when it ends, the tab offers
// Reconnect, which connects to the same server with the same nickname.
TEST_F(WindowStateTest, AfterAReloadAnEndedConnectionOffersReconnect) {
    Connect("Ann");
    const std::uint64_t ann = Connected(0);
    ASSERT_NE(ann, 0u);
    ASSERT_TRUE(ReloadUntilTitle("Corvelant #/main")) << title();
    Execute("window.cvStatusLog = []; CVClient.on('connectStatusChangeEvent', function (e) {"
            "  window.cvStatusLog.push(e.sc_handler_id + ':' + e.new_status + ':' + e.order); });");
    ASSERT_EQ(Connected(0), ann);
    ASSERT_EQ(binding->voiceLib().stopConnection(ann, ""), 0u);
    ASSERT_TRUE(RunUntil([&] {
        int status = -1;
        return binding->voiceLib().getConnectionStatus(ann, &status) == 0 && status == 0;
    }, 30));
    const std::string ended = When("ended", "CVServers.all()[0].status === 0", "document.getElementById('status-reconnect').hidden");
    if (ended == "<none>") ADD_FAILURE() << "the page: " << When("models", "true",
        "JSON.stringify(CVServers.all().map(function (m) { return [m.id, m.status, m.address]; })) + ' ' + window.cvStatusLog");
    EXPECT_EQ(ended, "false");
    Execute("document.getElementById('status-reconnect').click();");
    EXPECT_EQ(Connected(0), ann);
    EXPECT_NE(server.script().lastClientInit().find("client_nickname=Ann"), std::string::npos)
        << server.script().lastClientInit();
}

// A server that stops answering is told in the status bar as soon as the status bar's own asks
// go unanswered, long before the library gives the connection up.
TEST_F(WindowStateTest, AServerThatStopsAnsweringIsToldBeforeTheConnectionIsGivenUp) {
    Connect("Ann");
    ASSERT_NE(Connected(0), 0u);
    ASSERT_EQ(When("pinged", Text("status-stats") + " !== ''", "1"), "1");
    voicepeer::Faults silent;
    silent.loss = 1;
    server.peer().setFaultsToClient(silent);
    server.peer().setFaultsFromClient(silent);
    const std::string told = When("silent", Text("status-text") + ".indexOf('No answer') === 0 || CVServers.all()[0].status === 0",
                                  Text("status-text") + " + '|' + " + Text("status-stats") + " + '|' + CVServers.all()[0].status");
    EXPECT_EQ(told.rfind("No answer from the server for ", 0), 0u) << told;
    EXPECT_NE(told.find(" s||4"), std::string::npos) << told;
}

// The window under a window manager, with a person's pointer: tooltips of the toolbar's buttons
// (the engine's, from their titles) as they show on the screen.
class WindowPointerTest : public WindowStateTest {
protected:
    void SetUp() override {
        WindowStateTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(inject.ok());
        ASSERT_EQ(desktop.StartWindowManager([] { Pump(0.02); }), "");
        // The connect dialog of the first start is out of the way; the toolbar takes the pointer.
        Execute("CVUI.closeDialog('connect-dialog');");
        ASSERT_EQ(WhenTrue("settled", "document.getElementById('connect-dialog').hidden"), "1");
    }
    void TearDown() override {
        desktop.StopWindowManager();
        WindowStateTest::TearDown();
    }
    // The pointer comes onto the element `id` as a person's does (from beside it, a few steps
    // inside it), and stays there; true once the toolkit shows a tooltip (within `seconds`).
    bool Hover(const std::string& id, int seconds = 10) {
        const std::string point = PagePoint(id);
        int x = 0, y = 0;
        std::istringstream(point) >> x >> y;
        for (int step = 0; step <= 3; ++step) {
            inject.movePage(std::to_string(x - 12 + 4 * step) + " " + std::to_string(y));
            Pump(0.05);
        }
        return RunUntil([] { return !DesktopSession::Tooltip().empty(); }, seconds);
    }
    // The loop runs `seconds`, whatever happens.
    static void Pump(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A picture of the screen for a person reading a failure, into the folder CV_SHOTS_DIR names
    // (none without it).
    void Shot(const std::string& name) {
        const char* into = std::getenv("CV_SHOTS_DIR");
        const std::string path = into ? std::string(into) + "/" + name + ".png" : "";
        if (into && DesktopSession::Screenshot(path)) std::printf("screen: %s\n", path.c_str());
    }
    // The element `selector`'s box on the screen.
    ScreenBox OnScreen(const std::string& selector, const std::string& key) {
        const std::string box = When(key, "document.querySelector('" + selector + "') !== null",
            "(function (r) { return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)].join(' '); })"
            "(document.querySelector('" + selector + "').getBoundingClientRect())");
        ScreenBox page = DesktopSession::PageBox(), out;
        std::istringstream(box) >> out.x >> out.y >> out.width >> out.height;
        out.x += page.x;
        out.y += page.y;
        return out;
    }

    Injector inject;
    DesktopSession desktop;
};

// A tooltip shown when the window is maximised goes with the pointer's place in the old window:
// none is left over the maximised window, whichever way it was maximised.
TEST_F(WindowPointerTest, NoTooltipStaysAfterTheWindowIsMaximised) {
    struct Way {
        const char* name;
        std::function<void()> maximise;
    };
    const Way ways[] = {
        {"the window manager's title bar", [&] {
             // A double-click on the frame's title, as a person maximises a window.
             const ScreenBox frame = DesktopSession::FrameBox(), page = DesktopSession::PageBox();
             const int x = frame.x + frame.width / 2, y = frame.y + (page.y - frame.y) / 2;
             inject.click(x, y);
             inject.click(x, y);
         }},
        {"the program's request to the window manager, the pointer still", [&] {
             // The program's own request, as the window manager's keyboard shortcut or the
             // program's start (a window maximised when it last closed) makes it.
             CefBrowserView::GetForBrowser(browser())->GetWindow()->Maximize();
         }},
        {"the page's own maximise button", [&] {
             // The program's window asks the window manager, as the title bar's button does.
             Execute("window.maximize = function () { CVClient.call_method('result', 'maximize', '1'); };");
             ASSERT_TRUE(Hover("window-maximize"));
             ASSERT_TRUE(inject.clickPage(PagePoint("window-maximize")));
             ASSERT_EQ(Result("maximize"), "1");
             results.take("maximize");
             CefBrowserView::GetForBrowser(browser())->GetWindow()->Maximize();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (DesktopSession::Maximized()) {
            CefBrowserView::GetForBrowser(browser())->GetWindow()->Restore();
            ASSERT_TRUE(RunUntil([] { return !DesktopSession::Maximized(); }, 30));
        }
        Pump(1);
        ASSERT_TRUE(Hover("toolbar-settings")) << "no tooltip over the Settings button";
        const ScreenBox before = DesktopSession::PageBox();
        way.maximise();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(RunUntil([&] { return DesktopSession::Maximized() && DesktopSession::PageBox().width > before.width; }, 30))
            << "the window was not maximised: " << DesktopSession::PageBox().text();
        // A person looks at the window a moment, the pointer where it was.
        Pump(1.5);
        const ScreenBox tip = DesktopSession::Tooltip();
        Shot(std::string("maximised by ") + way.name);
        EXPECT_TRUE(tip.empty()) << "a tooltip stayed at " << tip.text() << " over the window " << DesktopSession::PageBox().text();
        // Tooltips still show where the pointer goes next.
        EXPECT_TRUE(Hover("toolbar-connect")) << "no tooltip over the Connect button after the maximising";
    }
}

// A toolbar menu opened with the pointer on its button shows no tooltip of its button while it
// is open, however the pointer moves on the button; nor does any tooltip cover the menu while
// the pointer goes on to other buttons of the toolbar.
TEST_F(WindowPointerTest, NoTooltipCoversAToolbarMenu) {
    for (const char* button : {"toolbar-bookmarks", "toolbar-away"}) {
        SCOPED_TRACE(button);
        Execute("CVUI.closeMenu();");
        Pump(0.5);
        ASSERT_TRUE(Hover(button)) << "no tooltip over the button";
        const std::string point = PagePoint(button);
        ASSERT_TRUE(inject.clickPage(point));
        const ScreenBox menu = OnScreen(".menu", std::string("menu ") + button);
        results.take(std::string("menu ") + button);
        ASSERT_FALSE(menu.empty());
        // The pointer rests on the button, trembling a little as a hand does.
        int x = 0, y = 0;
        std::istringstream(point) >> x >> y;
        for (int step = 0; step < 6; ++step) {
            inject.movePage(std::to_string(x + step % 2) + " " + std::to_string(y + 1));
            Pump(0.3);
            const ScreenBox tip = DesktopSession::Tooltip();
            if (!tip.empty()) Shot(std::string("tooltip over the menu of ") + button);
            ASSERT_TRUE(tip.empty()) << "the button's tooltip showed at " << tip.text() << " with its menu open at " << menu.text();
        }
        // On to the other buttons of the toolbar, the menu still open.
        for (const char* other : {"toolbar-mic", "toolbar-speakers", "toolbar-connect"}) {
            if (!Hover(other, 3)) continue;
            const ScreenBox tip = DesktopSession::Tooltip();
            if (tip.overlaps(menu)) Shot(std::string("tooltip of ") + other + " over the menu of " + button);
            EXPECT_FALSE(tip.overlaps(menu)) << other << "'s tooltip at " << tip.text() << " covers the menu at " << menu.text();
        }
        EXPECT_EQ(When(std::string("open ") + button, "true", "document.querySelectorAll('.menu').length"), "1");
    }
}

// A thrown error and a rejection nobody handled in the page are each told in one console line
// ("cv-error ..."), with what failed; a flood of them is told in a bounded number of lines.
TEST_F(WindowStateTest, PageErrorsAreToldOnceEachAndAFloodIsBounded) {
    Execute("window.errorLines = [];"
            "var error = console.error;"
            "console.error = function (line) { if (String(line).indexOf('cv-error') === 0) window.errorLines.push(String(line));"
            "  return error.apply(console, arguments); };"
            "setTimeout(function () { throw new Error('thrown in a timer'); }, 0);"
            "Promise.reject(new Error('rejected and left'));"
            "setTimeout(function () { window.firstDone = true; }, 200);");
    const std::string lines = When("two", "window.firstDone", "window.errorLines.join('|')");
    EXPECT_EQ(When("two-count", "true", "window.errorLines.length"), "2") << lines;
    // One line each, in whichever order the engine reports them.
    EXPECT_NE(lines.find("cv-error error: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("thrown in a timer"), std::string::npos) << lines;
    EXPECT_NE(lines.find("cv-error unhandled rejection: Error: rejected and left"), std::string::npos) << lines;
    Execute("window.errorLines = [];"
            "for (var i = 0; i < 200; i++) { setTimeout(function () { throw new Error('again'); }, 0); Promise.reject(new Error('again')); }"
            "setTimeout(function () { window.floodDone = true; }, 500);");
    const std::string count = When("flood", "window.floodDone", "window.errorLines.length");
    EXPECT_GT(std::stoi(count == "<none>" ? "0" : count), 0);
    EXPECT_LE(std::stoi(count == "<none>" ? "0" : count), 10);
}

}  // namespace
