// Talking from the program's window on the real binding and voice library: the devices open by
// themselves once connected (the file sound plug-in here), push-to-talk sends only while its key
// is held (the key pressed on the test's virtual display through the X server's test extension),
// voice activation sends speech and not the silence after it, and the microphone's mute reaches
// the other users. A second client of the same library on the loopback voice peer is the other
// user; what it sees of the page's client is read from its view. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../file_sound_setup.h"
#include "client_ui_page_host.h"
#include "x_key_injector.h"
#include "file_backend_harness.h"
#include "input/input_manager.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

using binding_page::Injector;
using binding_page::kControlL;
constexpr std::size_t kTalking = 4, kInputMuted = 5;

class WindowTalkTest : public binding_page::ClientUiPageHost {
protected:
    void Configure(ui::BindingSetup& setup) override {
        // Speech; for voice activation two seconds of it, then four of silence, in a loop.
        const bool pauses = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("Voice") == 0;
        std::vector<int16_t> samples = speech_fixture::clickThenSyllables(file_sound::kRateHz, pauses ? 2.0 : 6.0);
        if (pauses) samples.resize(samples.size() + 4 * file_sound::kRateHz, 0);
        file_sound::write_wav(folder.file("capture.wav"), samples);
        ASSERT_EQ(sound.configure(file_sound::settings(folder.file("capture.wav"), folder.file("page_out.wav"))), 0);
        setup.folders.program = cvtest::FileBackendHarness::resources();
    }
    void Prepare() override {
        ClientUiPageHost::Prepare();
        binding->identitySync().ensure_default_items("Page", [] {});
    }
    void Release() override {
        if (other != 0) {
            (void)binding->voiceLib().stopConnection(other, "");
            (void)binding->voiceLib().destroyServerConnectionHandler(other);
        }
    }
    std::string WhenTrue(const std::string& key, const std::string& condition) { return When(key, condition, "1"); }

    // The page's connection through its dialog, with the capture mode `mode` of the file
    // plug-in; the own client's talk statuses are collected in window.ownTalk.
    void ConnectPage(const std::string& mode) {
        Execute("CVTalk.update({capture_mode: '" + mode + "', playback: {mode: 'file', device: ''},"
                "  capture: {mode: 'file', device: ''}});"
                "window.ownTalk = []; window.talks = [];"
                "CVClient.on('talkStatusChangeEvent', function (e) {"
                "  window.talks.push(e.sc_handler_id + ':' + e.client_id + ':' + e.status);"
                "  var m = CVServers.current();"
                "  if (m && String(e.sc_handler_id) === String(m.id) && String(e.client_id) === String(m.ownId)) window.ownTalk.push(e.status); });"
                "CVServers.openConnect({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = 'Talker';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(WhenTrue("connected", "document.getElementById('status-text').textContent === 'Connected to Loopback Server'"
                           " && document.querySelector('#channel-tree .tree__client--own')"), "1");
        ASSERT_EQ(binding->voiceLib().getClientID(1, &page_client), 0u);
    }
    // The other user: a second client of the same library, in the page's channel.
    void ConnectOther() {
        const ui::VoiceLibApi& api = binding->voiceLib();
        char* identity = nullptr;
        ASSERT_EQ(api.createIdentity(&identity), 0u);
        const std::string other_identity = identity;
        api.freeMemory(identity);
        ASSERT_EQ(api.spawnNewServerConnectionHandler(0, &other), 0u);
        const char* path[] = {""};
        ASSERT_EQ(api.startConnection(other, other_identity.c_str(), "127.0.0.1", server.port(), "127.0.0.1", "Listener",
                                      path, 0, "", "", ""),
                  0u);
        ASSERT_TRUE(RunUntil([&] {
            int status = 0;
            return api.getConnectionStatus(other, &status) == 0 && status == 4;
        }));
        // It hears through the same plug-in: talkers are known to a connection that plays.
        ASSERT_EQ(api.openPlaybackDevice(other, "file", "spk"), 0u);
    }
    // The page's client as the other user sees it (-1 while it cannot be read).
    int Seen(std::size_t property) {
        int value = -1;
        if (binding->voiceLib().getClientVariableAsInt(other, page_client, property, &value) != 0) return -1;
        return value;
    }
    // The own talk statuses the page heard, as "1,0,...".
    std::string OwnTalk(const std::string& key) { return When(key, "true", "window.ownTalk.join(',')"); }

    cvtest::FileBackendHarness sound;
    voice_script::PeerServer server;
    std::uint64_t other = 0;
    std::uint16_t page_client = 0;
};

// Watches the document from now on: the tree rows a change touched, the nodes it took out, and
// every change that left a node as it was (an attribute or a text written again with its value).
const char kWatch[] = R"(
window.watched = {rows: {}, removed: 0, same: [], count: 0};
window.watchOld = new WeakMap();
new MutationObserver(function (records) {
  // A node's children taken out and put back with the same text in one batch: drawn again as it was.
  var redrawn = new Map();
  records.forEach(function (r) {
    var w = window.watched;
    w.count++;
    var node = r.target.nodeType === 1 ? r.target : r.target.parentNode;
    var item = node && node.closest && node.closest('#channel-tree .tree__item');
    if (node && node.closest && node.closest('#channel-tree')) w.rows[item ? item.getAttribute('data-key') : 'root'] = 1;
    w.removed += r.removedNodes.length;
    var where = (node && (node.id || node.className || node.tagName)) + '';
    if (r.type === 'attributes' && r.oldValue === r.target.getAttribute(r.attributeName)) w.same.push(where + '@' + r.attributeName);
    if (r.type === 'characterData' && r.oldValue === r.target.data) w.same.push(where + ' text');
    var text = function (nodes) { return Array.prototype.map.call(nodes, function (n) { return n.textContent; }).join(''); };
    if (r.type === 'childList') {
      var seen = redrawn.get(r.target) || {where: where, out: '', in: ''};
      seen.out += text(r.removedNodes);
      seen.in += text(r.addedNodes);
      redrawn.set(r.target, seen);
    }
  });
  redrawn.forEach(function (seen) { if (seen.out !== '' && seen.out === seen.in) window.watched.same.push(seen.where + ' content'); });
}).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true,
                           attributeOldValue: true, characterDataOldValue: true});
)";

// A talk start lights one row: its mark changes in place, no node of the tree is replaced.
TEST_F(WindowTalkTest, VoiceStartChangesOneRowOfTheTree) {
    ConnectPage("vad");
    ConnectOther();
    // From a quiet moment between two sentences.
    ASSERT_EQ(WhenTrue("spoke", "window.ownTalk.indexOf(1) >= 0"), "1");
    ASSERT_EQ(WhenTrue("quiet", "window.ownTalk[window.ownTalk.length - 1] === 0 &&"
                       " document.querySelector('#channel-tree .tree__client--own').dataset.talking === '0'"), "1");
    Execute(std::string(kWatch) + "window.talksBefore = window.ownTalk.length;");
    const std::string touched = When("lit", "window.ownTalk.length > window.talksBefore &&"
                                     " document.querySelector('#channel-tree .tree__client--own').dataset.talking === '1'",
                                     "Object.keys(window.watched.rows).join(',') + '|' + window.watched.removed");
    ASSERT_EQ(binding->voiceLib().getClientID(1, &page_client), 0u);
    EXPECT_EQ(touched, "client:" + std::to_string(page_client) + "|0");
}

// An idle connected window, its own client shown in the info pane, changes nothing it does not
// change for real: no row, no pane, no status written again with the value it had.
TEST_F(WindowTalkTest, AnIdleConnectedWindowRedrawsNothing) {
    ConnectPage("ptt");
    ConnectOther();
    ASSERT_EQ(WhenTrue("ptt-ready", "document.getElementById('status-capture').textContent === 'Push to talk'"), "1");
    Execute("document.querySelector('#channel-tree .tree__client--own > .tree__row').click();");
    ASSERT_EQ(WhenTrue("shown", "document.getElementById('info-pane').textContent.indexOf('Talker') >= 0"), "1");
    // The other user's connection (of the same library) is a tab of the window too, once its
    // statuses reached the page.
    ASSERT_EQ(WhenTrue("both", "CVServers.all().length === 2 && CVServers.all().every(function (m) { return m.status === 4; })"), "1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Execute(kWatch);
    // Longer than the status bar's poll of the connection's measures.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(When("idle", "true", "Object.keys(window.watched.rows).join(',') + '|' + window.watched.same.join(',')"), "|")
        << When("count", "true", "window.watched.count");
}

// A person's double-click on a channel of the tree joins it: the first click of the two selects
// the row and leaves it where it is, so the second lands on the same row.
TEST_F(WindowTalkTest, ARealDoubleClickOnAChannelJoinsIt) {
    Injector inject;
    ASSERT_TRUE(inject.ok());
    ConnectPage("ptt");
    ASSERT_EQ(WhenTrue("other-channel", "document.querySelector('#channel-tree [data-channel=\"2\"] > .tree__row') !== null"), "1");
    Execute("document.querySelector('#channel-tree [data-channel=\"2\"] > .tree__row .tree__name').id = 'other-channel-name';");
    ASSERT_TRUE(inject.doubleClickPage(PagePoint("other-channel-name")));
    EXPECT_EQ(When("joined", "(document.querySelector('#channel-tree .tree__client--own') || {}).parentNode &&"
                   " document.querySelector('#channel-tree .tree__client--own').parentNode.closest('.tree__item')"
                   "   .getAttribute('data-key') === 'channel:2'", "1"), "1");
}

// Keyboard focus stays inside an open dialog: nothing of the window behind it (nor of a dialog
// below it) can take the focus or be clicked while it is open, and all of it can again once it
// closes.
TEST_F(WindowTalkTest, FocusStaysInsideAnOpenDialog) {
    // Every control of the window that is shown: "<shown>|<how many take the focus>".
    const std::string takers =
        "(function () { var shown = Array.prototype.filter.call(document.querySelectorAll("
        "    '#route-main button:not([disabled]), #route-main input:not([disabled]), #route-main [tabindex]'),"
        "  function (n) { return n.getClientRects().length > 0; });"
        "  var took = shown.filter(function (n) { n.focus(); return document.activeElement === n; });"
        "  return shown.length + '|' + took.length; })()";
    Execute("CVServers.openConnect({});");
    ASSERT_EQ(WhenTrue("open", "!document.getElementById('connect-dialog').hidden &&"
                       " document.getElementById('connect-dialog').contains(document.activeElement)"), "1");
    const std::string behind = When("behind", "true", takers);
    EXPECT_GT(std::stoi(behind.substr(0, behind.find('|'))), 5) << behind;
    EXPECT_EQ(behind.substr(behind.find('|') + 1), "0") << behind;
    EXPECT_EQ(When("still", "true", "document.getElementById('connect-dialog').contains(document.activeElement)"), "true");
    // Escape closes it, and the window takes the focus again.
    Execute("document.getElementById('connect-dialog').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
    ASSERT_EQ(WhenTrue("closed", "document.getElementById('connect-dialog').hidden"), "1");
    const std::string after = When("after", "true", takers);
    EXPECT_EQ(after.substr(0, after.find('|')), after.substr(after.find('|') + 1)) << after;
}

TEST_F(WindowTalkTest, PushToTalkSendsOnlyWhileTheKeyIsHeld) {
    Injector inject;
    ASSERT_TRUE(inject.ok());
    Execute("CVClient.getHotkeyProfiles().then(function (r) {"
            "  var profile = (r[0] || []).filter(function (p) { return p.is_default; })[0];"
            "  return CVClient.applyHotkeyProfile(2, {uuid: profile.uuid, is_default: true, hotkeys: [{"
            "    keys: [{identifier: 'Keyboard:162'}],"
            "    down: {uuid: '0f6d2a1e-6d1b-4c1e-9a55-6a0d6a4f0a01', mode: 'PushToTalk', type: 0},"
            "    up: {uuid: '0f6d2a1e-6d1b-4c1e-9a55-6a0d6a4f0a02', mode: 'PushToTalk', type: 0}}]});"
            "}).then(function (r) { CVClient.call_method('result', 'applied', String(r[0])); });");
    ASSERT_EQ(Result("applied"), "0");
    ConnectPage("ptt");
    ConnectOther();
    // The devices are open and nothing is sent while the key is up.
    ASSERT_EQ(WhenTrue("ptt-ready", "document.getElementById('status-capture').textContent === 'Push to talk'"), "1");
    ASSERT_TRUE(RunUntil([&] { return Seen(kInputMuted) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(OwnTalk("before"), "");
    EXPECT_EQ(Seen(kTalking), 0);

    inject.key(kControlL, true);
    EXPECT_EQ(WhenTrue("held", "window.ownTalk.indexOf(1) >= 0"), "1");
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 1; }))
        << "the other user never saw the page's client talk: " << When("talks", "true", "window.talks.join(' ')");
    EXPECT_EQ(When("lit", "true", "document.getElementById('status-capture').textContent"), "Push to talk: sending");
    inject.key(kControlL, false);
    EXPECT_EQ(WhenTrue("released", "window.ownTalk[window.ownTalk.length - 1] === 0"), "1");
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 0; }));
    EXPECT_EQ(OwnTalk("after"), "1,0");
}

TEST_F(WindowTalkTest, VoiceActivationSendsSpeechAndNotTheSilenceAfterIt) {
    ConnectPage("vad");
    ConnectOther();
    // Speech turns the own talk flag on; the silence that follows turns it off again while the
    // capture goes on, and the other user sees the page's client quiet then.
    EXPECT_EQ(WhenTrue("spoke", "window.ownTalk.indexOf(1) >= 0"), "1");
    EXPECT_EQ(WhenTrue("quiet", "window.ownTalk.lastIndexOf(0) > window.ownTalk.indexOf(1)"), "1");
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 1; })) << "the other user never saw the page's client talk";
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 0; })) << "the other user saw the silence as talk";
    EXPECT_EQ(When("mode", "true", "document.getElementById('status-capture').textContent"), "Voice activation");

    // The microphone muted from the toolbar: the other user sees the mark.
    Execute("document.getElementById('toolbar-mic').click();");
    EXPECT_TRUE(RunUntil([&] { return Seen(kInputMuted) == 1; })) << "the mute did not reach the other user";
    EXPECT_EQ(When("pressed", "document.getElementById('toolbar-mic').getAttribute('aria-pressed') === 'true'",
                   "document.querySelectorAll('#channel-tree .tree__client--own img[alt=\"microphone muted\"]').length"),
              "1");
}

}  // namespace
