// Talking from the program's window on the real binding and voice library: the devices open by
// themselves once connected (the file sound plug-in here), push-to-talk sends only while its key
// is held (the key pressed on the test's virtual display through the X server's test extension),
// voice activation sends speech and not the silence after it, and the microphone's mute reaches
// the other users. A second client of the same library on the loopback voice peer is the other
// user; what it sees of the page's client is read from its view. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "../file_sound_setup.h"
#include "input/input_manager.h"
#include "other_user_page_host.h"
#include "x_key_injector.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

using binding_page::Injector;
using binding_page::kControlL;
constexpr std::size_t kTalking = 4, kInputMuted = 5, kInputHardware = 8;

class WindowTalkTest : public binding_page::OtherUserPageHost {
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
                "CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = 'Talker';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(WhenTrue("connected", "document.getElementById('status-text').textContent === 'Connected to Loopback Server'"
                           " && document.querySelector('#channel-tree .tree__client--own')"), "1");
        ASSERT_EQ(binding->voiceLib().getClientID(1, &page_client), 0u);
    }
    // A second connection of the page through its dialog, shown in its own tab ("<handler id>").
    std::string ConnectSecond() {
        Execute("CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = 'Second';"
                "document.getElementById('connect-button').click();");
        return When("second", "CVServers.all().length === 2 && CVServers.current().status === 4"
                    " && CVServers.own(CVServers.current())", "String(CVServers.current().id)");
    }
    // The program's window set to `width` x `height` on the virtual display, once the page has
    // its new size; with CV_SHOT_DIR set, the screen is saved there as <name>-<width>x<height>.png.
    void SizeWindow(int width, int height, const std::string& name) {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next)
            if (GTK_IS_WINDOW(l->data) && !GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            {
                gtk_window_move(GTK_WINDOW(l->data), 0, 0);
                gtk_window_resize(GTK_WINDOW(l->data), width, height);
            }
        g_list_free(tops);
        const std::string key = name + std::to_string(width);
        ASSERT_EQ(When(key, "window.innerWidth === " + std::to_string(width) + " && window.innerHeight === " +
                       std::to_string(height), "1"), "1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const char* shots = std::getenv("CV_SHOT_DIR");
        if (!shots) return;
        (void)RunUntil([] { return !g_main_context_iteration(nullptr, FALSE); }, 2);
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, std::min(width, gdk_window_get_width(root)),
                                                     std::min(height, gdk_window_get_height(root)));
        if (!shot) return;
        const std::string file = std::string(shots) + "/" + name + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        (void)gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
    // The page's client as the other user sees it (-1 while it cannot be read).
    int Seen(std::size_t property) {
        int value = -1;
        if (binding->voiceLib().getClientVariableAsInt(other, page_client, property, &value) != 0) return -1;
        return value;
    }
    // The own talk statuses the page heard, as "1,0,...".
    std::string OwnTalk(const std::string& key) { return When(key, "true", "window.ownTalk.join(',')"); }
    // Waits for the start of a quiet moment between two sentences of the voice-activated capture:
    // a talk begun after this call, then its end, drawn in the tree. The four seconds of quiet
    // follow; a quiet moment taken as it is found may be at its end, with the next talk begun by
    // the next read of the page.
    void QuietAfterATalk() {
        Execute("window.talksBefore = window.ownTalk.length;");
        ASSERT_EQ(WhenTrue("talk-begun", "window.ownTalk.slice(window.talksBefore).indexOf(1) >= 0"), "1");
        ASSERT_EQ(WhenTrue("talk-ended", "window.ownTalk[window.ownTalk.length - 1] === 0 &&"
                           " document.querySelector('#channel-tree .tree__client--own').dataset.talking === '0'"), "1");
    }

    std::uint16_t page_client = 0;
};

// Watches the document from now on: the tree rows a change touched, the nodes it took out, and
// every change that left a node as it was (an attribute or a text written again with its value).
const char kWatch[] = R"(
window.watched = {rows: {}, removed: 0, removedAt: [], same: [], count: 0};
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
    // Where nodes were taken out, and what they said.
    if (r.removedNodes.length) w.removedAt.push(where + ': ' +
      Array.prototype.map.call(r.removedNodes, function (n) { return n.textContent; }).join(' / '));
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

// A talk start lights one row: its mark changes in place, no node of the tree is replaced, and
// nothing of the window is written again with the value it had.
TEST_F(WindowTalkTest, VoiceStartChangesOneRowOfTheTree) {
    ConnectPage("vad");
    ConnectOther();
    // From a quiet moment between two sentences.
    QuietAfterATalk();
    if (HasFatalFailure()) return;
    Execute(std::string(kWatch) + "window.talksBefore = window.ownTalk.length;");
    const std::string touched = When("lit", "window.ownTalk.length > window.talksBefore &&"
                                     " document.querySelector('#channel-tree .tree__client--own').dataset.talking === '1'",
                                     "Object.keys(window.watched.rows).join(',') + '|' + window.watched.removed + '|' +"
                                     " window.watched.same.join(',')");
    ASSERT_EQ(binding->voiceLib().getClientID(1, &page_client), 0u);
    EXPECT_EQ(touched, "client:" + std::to_string(page_client) + "|0|");
}

// A client's row shows one icon at a time through its talks: the idle one, then the talking one
// (which says so to the accessible tree), then the idle one again; selected, its line keeps both
// its icon and the selection's colour.
TEST_F(WindowTalkTest, VoiceStartAndEndSwapTheRowsOneIcon) {
    ConnectPage("vad");
    ConnectOther();
    // What the own row draws as icons before its name: "<icons>|<spoken words of its images>|<the
    // line's colour>".
    const std::string icons =
        "(function () {"
        "  var line = document.querySelector('#channel-tree .tree__client--own > .tree__row'), shown = [], said = [];"
        "  var image = getComputedStyle(line).backgroundImage.match(/icons\\/([a-z_]+)\\.svg/);"
        "  if (image) shown.push(image[1]);"
        "  for (var n = line.firstElementChild; n && !n.classList.contains('tree__name'); n = n.nextElementSibling) {"
        "    var glyph = getComputedStyle(n).backgroundImage.match(/icons\\/([a-z_]+)\\.svg/);"
        "    if (glyph && getComputedStyle(n).display !== 'none') shown.push(glyph[1]);"
        "    if (n.getAttribute('role') === 'img') said.push(n.getAttribute('aria-label'));"
        "  }"
        "  return shown.join('+') + '|' + said.join('+') + '|' + getComputedStyle(line).backgroundColor;"
        "})()";
    const std::string own_talking = "document.querySelector('#channel-tree .tree__client--own').dataset.talking";
    QuietAfterATalk();
    if (HasFatalFailure()) return;
    const std::string plain = When("idle-colour", "true", "getComputedStyle(document.querySelector("
                                   "'#channel-tree .tree__client--own > .tree__row')).backgroundColor");
    // Each read is taken with the talking state it is for, in one turn of the page: a busy
    // machine can end a talk, or begin one, between two reads.
    EXPECT_EQ(When("idle", own_talking + " === '0'", icons), "client||" + plain);
    ASSERT_EQ(WhenTrue("lit", own_talking + " === '1'"), "1");
    EXPECT_EQ(When("talking", own_talking + " === '1'", icons), "client_talking|talking|" + plain);
    ASSERT_EQ(WhenTrue("ended", own_talking + " === '0'"), "1");
    EXPECT_EQ(When("after", own_talking + " === '0'", icons), "client||" + plain);
    Execute("document.querySelector('#channel-tree .tree__client--own > .tree__row').click();");
    const std::string selected = When("selected", "document.querySelector('#channel-tree .tree__client--own')"
                                      ".getAttribute('aria-selected') === 'true' && " + own_talking + " === '0'", icons);
    EXPECT_EQ(selected.substr(0, selected.rfind('|') + 1), "client||");
    EXPECT_NE(selected.substr(selected.rfind('|') + 1), plain) << selected;
}

// An idle connected window, its own client shown in the info pane, changes nothing it does not
// change for real: no row, no pane, no status written again with the value it had, and no node
// taken out and drawn anew (the pane's figures that do change, its client's connected time among
// them, change their texts in place).
TEST_F(WindowTalkTest, AnIdleConnectedWindowRedrawsNothing) {
    ConnectPage("ptt");
    ConnectOther();
    ASSERT_EQ(WhenTrue("ptt-ready", "document.getElementById('status-capture').textContent === 'Push to talk'"), "1");
    Execute("document.querySelector('#channel-tree .tree__client--own > .tree__row').click();");
    ASSERT_EQ(WhenTrue("shown", "document.getElementById('info-pane').textContent.indexOf('Talker') >= 0"), "1");
    // The other user's connection (of the same library) is a tab of the window too, once its
    // statuses reached the page.
    ASSERT_EQ(WhenTrue("both", "CVServers.all().length === 2 && CVServers.all().every(function (m) { return m.status === 4; })"), "1");
    // The pane shows the client's statistics (its ping measured), the window's loop running
    // meanwhile: the page's asks and their answers pass through it.
    ASSERT_EQ(WhenTrue("measured", "document.getElementById('info-pane').textContent.indexOf('Ping') >= 0"), "1");
    (void)RunUntil([] { return false; }, 2);
    Execute(kWatch);
    // Longer than the status bar's poll of the connection's measures and the info pane's of its
    // client's statistics.
    (void)RunUntil([] { return false; }, 7);
    EXPECT_EQ(When("idle", "true", "Object.keys(window.watched.rows).join(',') + '|' + window.watched.same.join(',') + '|' +"
                   " window.watched.removed + ' taken out'"), "||0 taken out")
        << When("count", "true", "window.watched.count + ' ' + JSON.stringify(window.watched.removedAt)");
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
    Execute("CVConnectDialog.open({});");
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
    Execute(PushToTalkOnLeftControl());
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

// The library hands the microphone to one connection at a time: the shown tab's. A second
// connection takes it while shown, the first gets it back when its tab is clicked or when the
// second's tab closes, and the tabs and the toolbar say which connection sends.
TEST_F(WindowTalkTest, TheMicrophoneFollowsTheShownTab) {
    ConnectPage("continuous");
    const std::string second = ConnectSecond();
    ASSERT_EQ(second, "2");
    ConnectOther();
    ASSERT_TRUE(RunUntil([&] { return Seen(kInputHardware) == 0; }));

    Execute("document.getElementById('server-tab-1').click();");
    ASSERT_TRUE(RunUntil([&] { return Seen(kInputHardware) == 1; })) << "the shown tab's connection did not get the microphone";
    // The page hears of the hand-over after the server does: its words follow, bounded only.
    EXPECT_EQ(When("words", "(window.wordsSince = window.wordsSince || Date.now()) &&"
                   " (document.getElementById('toolbar-mic').title.indexOf('this connection') >= 0 ||"
                   "  Date.now() - window.wordsSince > 15000)", "document.getElementById('toolbar-mic').title"),
              "Mute the microphone \u2014 The microphone sends on this connection.");
    EXPECT_EQ(WhenTrue("first-has-it", "document.querySelector('#server-tab-1 .server-tab__mic') !== null &&"
                       " document.querySelector('#server-tab-2 .server-tab__mic') === null"), "1");
    Execute("document.getElementById('server-tab-2').click();");
    EXPECT_TRUE(RunUntil([&] { return Seen(kInputHardware) == 0; })) << "the microphone stayed with a hidden tab";
    // Another tab shown (the other user's, not equipped by this page): the status bar says where
    // the microphone sends.
    Execute("document.getElementById('server-tab-" + std::to_string(other) + "').click();");
    EXPECT_EQ(WhenTrue("elsewhere", "document.getElementById('status-capture').textContent === 'Continuous \u00b7 microphone on '"
                       " + CVServers.label(CVServers.get(2))"), "1");
    Execute("document.getElementById('server-tab-2').click();");

    // The capturing tab closes: the first connection sends again, and is heard.
    Execute("document.querySelector('#server-tab-2 .server-tab__close').click();");
    ASSERT_EQ(WhenTrue("closed", "CVServers.all().length === 2 && String(CVServers.current().id) === '1'"), "1");
    EXPECT_TRUE(RunUntil([&] { return Seen(kInputHardware) == 1; }))
        << "the remaining connection has no microphone after the capturing tab closed";
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 1; })) << "the other user never heard the remaining connection";
    EXPECT_EQ(WhenTrue("marked", "document.querySelector('#server-tab-1 .server-tab__mic') !== null"), "1");
}

// Two tabs shown one after the other before the client's word of the first hand-over reached the
// page: the microphone ends with the tab shown last, not with the one the page thought had it.
// Both clicks run in one task of the page, so no word of the client comes between them; a call
// asked after them answers once the client has carried out what they asked.
TEST_F(WindowTalkTest, TheMicrophoneEndsWithTheTabShownLast) {
    ConnectPage("continuous");
    ASSERT_EQ(ConnectSecond(), "2");
    ASSERT_EQ(WhenTrue("second-has-it", "CVTalk.capturing() === '2'"), "1");
    const ui::VoiceLibApi& api = binding->voiceLib();
    const auto own_hardware = [&](std::uint64_t handler) {
        int value = -1;
        return api.getClientSelfVariableAsInt(handler, kInputHardware, &value) == 0 ? value : -1;
    };
    ASSERT_TRUE(RunUntil([&] { return own_hardware(2) == 1; }));

    Execute("document.getElementById('server-tab-1').click();"
            "document.getElementById('server-tab-2').click();"
            "CVClient.getConnectionStatus(2).then(function () { CVClient.call_method('result', 'asked', '1'); });");
    ASSERT_EQ(Result("asked"), "1");
    ASSERT_EQ(std::to_string(own_hardware(1)) + "," + std::to_string(own_hardware(2)), "0,1")
        << "the microphone is not with the shown tab's connection (first, second)";
    EXPECT_EQ(WhenTrue("marked", "CVTalk.capturing() === '2' &&"
                       " document.querySelector('#server-tab-2 .server-tab__mic') !== null &&"
                       " document.querySelector('#server-tab-1 .server-tab__mic') === null"), "1")
        << "the page holds " << When("holder", "true", "CVTalk.capturing()") << " to have it";
}

// Another microphone chosen in Settings while connected twice: both connections reopen their
// capture, and the one that had the microphone (the first, shown and reconnected so that it
// opened last) keeps it; the other user sees its input hardware off only while it reopens.
TEST_F(WindowTalkTest, ChoosingAMicrophoneKeepsItOnTheConnection) {
    ConnectPage("continuous");
    ASSERT_EQ(ConnectSecond(), "2");
    ConnectOther();
    Execute("document.getElementById('server-tab-1').click();"
            "CVServers.disconnect(CVServers.get(1)).then(function () {"
            "  (function wait() { if (CVServers.get(1).status === 0) window.ended = true; else setTimeout(wait, 20); })();"
            "});");
    // Reconnected once the old connection has ended for the page and its client has left the other
    // user's view: until then that client is the one the other user sees, with the microphone the
    // tab's click gave it.
    ASSERT_EQ(WhenTrue("ended", "window.ended"), "1");
    ASSERT_TRUE(RunUntil([&] { return Seen(kInputHardware) == -1; }));
    Execute("CVServers.reconnect(CVServers.get(1));");
    ASSERT_TRUE(RunUntil([&] {
        return binding->voiceLib().getClientID(1, &page_client) == 0 && Seen(kInputHardware) == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(Seen(kInputHardware), 1);
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-sound]').click();");
    ASSERT_EQ(WhenTrue("listed", "Array.prototype.some.call(document.getElementById('audio-device-1').options,"
                       " function (o) { return o.value === 'mic'; })"), "1");
    Execute("var list = document.getElementById('audio-device-1'); list.value = 'mic';"
            "list.dispatchEvent(new Event('change'));");
    // Sampled often from the change on: it must be on again, and stay on, within the bound.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto on_since = start, off_since = start;
    bool was_on = true, off_seen = false;
    Clock::duration longest_off{};
    while (Clock::now() - start < std::chrono::seconds(15)) {
        const bool on = Seen(kInputHardware) == 1;
        const auto now = Clock::now();
        if (on && !was_on) { on_since = now; longest_off = std::max(longest_off, now - off_since); }
        if (!on && was_on) { off_since = now; off_seen = true; }
        was_on = on;
        if (on && now - on_since > std::chrono::seconds(2) && now - start > std::chrono::seconds(2)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(was_on) << "the other user sees no microphone on the page's client since the choice";
    std::printf("input hardware off for at most %lld ms (%s)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest_off).count()),
                off_seen ? "seen off" : "never seen off");
    EXPECT_EQ(When("device", "true", "CVTalk.settings().capture.device"), "mic");
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 1; })) << "the other user does not hear the new microphone";
}

// Every toolbar button shown lies inside the window at the minimum size, between the icon-only
// and the labelled layouts, and wide: "<button id>:<right edge>" for each that sticks out.
TEST_F(WindowTalkTest, TheToolbarFitsTheWindowAtEverySize) {
    ConnectPage("ptt");
    const std::string outside =
        "Array.prototype.filter.call(document.querySelectorAll('.toolbar .toolbar__button'), function (b) {"
        "  return b.getClientRects().length > 0; }).filter(function (b) {"
        "  var r = b.getBoundingClientRect(), bar = document.querySelector('.toolbar').getBoundingClientRect();"
        "  return r.right > Math.min(bar.right, document.documentElement.clientWidth) + 0.5 || r.left < 0 || r.width < 16;"
        "}).map(function (b) { return b.id + ':' + Math.round(b.getBoundingClientRect().right); }).join(' ')"
        " + (document.querySelector('.toolbar').scrollWidth > document.querySelector('.toolbar').clientWidth ? ' scrolls' : '')";
    const int sizes[][2] = {{372, 400}, {800, 600}, {900, 700}, {1024, 768}, {1600, 1000}};
    for (const auto& size : sizes) {
        SizeWindow(size[0], size[1], "toolbar");
        EXPECT_EQ(When("fits" + std::to_string(size[0]), "true", outside), "") << "at " << size[0] << "x" << size[1];
    }
}


// Every dialog the window opens without a connection fits the smallest window: each control shows
// inside the dialog, wide enough to use (a dialog may scroll from top to bottom, never sideways;
// a row of its own that scrolls sideways, as the permissions' kinds do, is reached by scrolling).
TEST_F(WindowTalkTest, EveryDialogFitsTheSmallestWindow) {
    SizeWindow(372, 400, "dialogs");
    const std::string cut =
        "(function (d) {"
        "  var box = d.getBoundingClientRect();"
        "  return Array.prototype.filter.call(d.querySelectorAll('button, input:not([type=hidden]), select, textarea'),"
        "    function (c) { return c.getClientRects().length > 0 && !c.closest('[hidden]'); })"
        "  .filter(function (c) {"
        "    for (var up = c.parentElement; up && up !== d; up = up.parentElement) {"
        "      var o = getComputedStyle(up).overflowX; if (o === 'auto' || o === 'scroll') return false; }"
        "    var r = c.getBoundingClientRect();"
        "    var narrow = c.type === 'checkbox' || c.type === 'radio' || c.classList.contains('dialog__close') ? 12 : 40;"
        "    return r.right > box.right + 0.5 || r.left < box.left - 0.5 || r.width < narrow;"
        "  }).map(function (c) { var r = c.getBoundingClientRect();"
        "    return (c.id || c.className || c.tagName) + ':' + Math.round(r.left) + '-' + Math.round(r.right); }).join(' ')"
        "    + (box.right > window.innerWidth + 0.5 || box.left < -0.5 ? ' dialog:' + Math.round(box.left) + '-' + Math.round(box.right) : '');"
        "})";
    const auto fits = [&](const std::string& id) {
        Execute("CVUI.openDialog('" + id + "');");
        EXPECT_EQ(When("fit-" + id, "!document.getElementById('" + id + "').hidden",
                       cut + "(document.getElementById('" + id + "'))"),
                  "")
            << id;
        Execute("CVUI.closeDialog('" + id + "');");
    };
    // The messenger signed in (an answer without error, from its worker thread): its chat pane
    // with the box to write in shows.
    std::thread messenger([&] { binding->handle_callback("", "on_login", "", ""); });
    messenger.join();
    for (const std::string id : {"connect-dialog", "settings-dialog", "messenger-dialog", "bookmarks-dialog"}) fits(id);
    // And those of a connection, each opened as its view opens it where a script can.
    Execute("CVConnectDialog.open({});"
            "document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
            "document.getElementById('connect-nickname').value = 'Small';"
            "document.getElementById('connect-button').click();");
    ASSERT_EQ(WhenTrue("connected", "CVServers.current() && CVServers.current().status === 4 &&"
                       " document.querySelector('#channel-tree .tree__client--own')"), "1");
    for (const std::string id : {"server-dialog", "channel-dialog", "permissions-dialog", "files-dialog", "own-dialog",
                                 "volume-dialog", "client-action-dialog"})
        fits(id);
}

// Settings > Sound while connected: a microphone that does not open is said on the status line,
// and the line is cleared once a microphone opens.
TEST_F(WindowTalkTest, TheSoundSettingsSayWhatIsOpen) {
    ConnectPage("continuous");
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-sound]').click();");
    ASSERT_EQ(WhenTrue("listed", "Array.prototype.some.call(document.getElementById('audio-device-1').options,"
                       " function (o) { return o.value === 'mic'; })"), "1");
    Execute("var list = document.getElementById('audio-device-1');"
            "list.appendChild(new Option('Gone', 'no-such-device')); list.value = 'no-such-device';"
            "list.dispatchEvent(new Event('change'));");
    ASSERT_EQ(WhenTrue("failed", "document.getElementById('audio-status').textContent.indexOf('The microphone did not open') === 0"), "1");
    Execute("var list = document.getElementById('audio-device-1'); list.value = 'mic'; list.dispatchEvent(new Event('change'));");
    // Bounded only: the line empties once the reopen answered.
    EXPECT_EQ(When("line", "(window.lineSince = window.lineSince || Date.now()) &&"
                   " (document.getElementById('audio-status').textContent === '' || Date.now() - window.lineSince > 15000)",
                   "document.getElementById('audio-status').textContent"), "")
        << "the error stays after the microphone opened";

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
                   "document.querySelectorAll('#channel-tree .tree__client--own [aria-label=\"microphone muted\"]').length"),
              "1");
}

}  // namespace
