// The staged program's own page across a reload: its Connections panel lists the open
// connections, and a page reloaded while its input recording ran leaves the hotkeys working, so
// the push-to-talk key (pressed on the program's virtual display through the X server's test
// extension) turns the own talk flag on and off. The page connects to the loopback voice peer of
// this process and captures a looping speech-like WAV file through the file plug-in. Deadlines
// only bound a hang.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "staged_voice.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"

namespace {

using cv_testing::StagedProgram;
using staged_voice::kHangBoundS;
using staged_voice::wait_until;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Our page with a script of test steps, deferred: it runs after the page's own modules.
std::string page_with_steps(const StagedProgram& program, const std::string& steps_file) {
    std::string page = read_file(program.page_folder() + "/index.html");
    const std::size_t end = page.rfind("</body>");
    if (end == std::string::npos) return "";
    return page.insert(end, "<script defer src=\"" + steps_file + "\"></script>\n");
}

// The page's log lines ("cv-steps ..."), in order.
std::vector<std::string> page_lines(const StagedProgram& program) { return staged_voice::page_lines(program, "cv-steps"); }

// Whether the page logged a line starting with `start` after its first line starting with
// `after` (or at all, when `after` is empty).
bool logged_after(const StagedProgram& program, const std::string& after, const std::string& start) {
    bool seen = after.empty();
    for (const auto& line : page_lines(program)) {
        if (!seen) {
            seen = line.rfind(after, 0) == 0;
            continue;
        }
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

const char kStepHelpers[] = R"(
function log(text) { console.log('cv-steps ' + text); }
function byId(id) { return document.getElementById(id); }
function when(test, then) { (function poll() { if (test()) then(); else setTimeout(poll, 50); })(); }
// What the window shows of its connections: the tabs, the status bar, the own client in the
// tree, the microphone button (muted, and which connection it sends on) and whether Disconnect
// can be used.
function panel() {
  var own = document.querySelector('#channel-tree .tree__client--own');
  return 'tabs [' + Array.prototype.map.call(document.querySelectorAll('.server-tab__name'), function (t) {
    return t.textContent; }).join(',') + '] status ' + byId('status-text').textContent + ' own ' +
    (own ? own.textContent : '-') + ' mic muted ' + byId('toolbar-mic').getAttribute('aria-pressed') +
    ' (' + byId('toolbar-mic').title.split(' \u2014 ')[1] + ') disconnect ' + (byId('toolbar-disconnect').disabled ? 'off' : 'on');
}
function clickItem(text) {
  Array.prototype.filter.call(document.querySelectorAll('.menu__item, #ask-buttons button'), function (i) {
    return i.textContent === text; })[0].click();
}
var reloaded = sessionStorage.getItem('cv-steps-reloaded') === '1';
function reloadThePage() {
  sessionStorage.setItem('cv-steps-reloaded', '1');
  location.reload();
}
)";

// Connects through the dialog; once the own client is shown it writes to the channel, opens the
// file plug-in's devices, mutes the microphone, changes the own nickname for this connection (its menu in the tree), logs what
// the window shows and reloads the page (the button), then logs it again with what the chat
// shows; then the connection stops from the toolbar and the window is logged once more.
const char kPanelSteps[] = R"(
function connected() {
  var own = document.querySelector('#channel-tree .tree__client--own');
  return byId('status-text').textContent === 'Connected to Loopback Server' && own !== null;
}
function ready() { return document.title === 'Corvelant #/main'; }
if (!reloaded) when(ready, function () {
  log('panel before ' + panel());
  byId('connect-address').value = '127.0.0.1';
  byId('connect-port').value = String(PORT);
  byId('connect-nickname').value = 'Panel';
  byId('connect-button').click();
  when(connected, function () {
    byId('chat-input').value = 'written before the reload';
    byId('chat-form').requestSubmit();
    // The file plug-in's devices (the window's own choice finds no default device of that mode).
    var id = CVServers.current().id;
    Promise.all([CVClient.openAudioDevice(id, 0, 'file', 'spk'), CVClient.openAudioDevice(id, 1, 'file', 'mic')])
      .then(function (opened) { log('opened ' + opened[0][0] + ' ' + opened[1][0]); });
    when(function () { return byId('toolbar-mic').title.indexOf('sends on this connection') > 0; }, mute);
  });
});
// Mutes the microphone, then changes the own nickname for this connection.
function mute() {
  byId('toolbar-mic').click();
  when(function () { return byId('toolbar-mic').getAttribute('aria-pressed') === 'true' &&
                            document.querySelector('#channel-tree .tree__client--own [aria-label="microphone muted"]'); },
    function () {
      document.querySelector('#channel-tree .tree__client--own .tree__row').dispatchEvent(
        new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 60}));
      clickItem('Change my nickname or away message\u2026');
      byId('own-nickname').value = 'Panel Q';
      byId('own-update').click();
      when(function () { return !byId('ask-dialog').hidden; }, function () {
        clickItem('Only now');
        when(function () { return document.querySelector('#channel-tree .tree__client--own').textContent.indexOf('Panel Q') === 0; },
          function () {
            // The line is kept in the history before the page goes.
            setTimeout(function () { log('panel connected ' + panel()); reloadThePage(); }, 500);
          });
      });
    });
}
if (reloaded) {
  // The replay brings the connection back with its tree, its chat and the microphone's state; the
  // own name and where the microphone sends are logged once they are told (or, wrong, after a
  // while that only bounds the wait).
  var since = Date.now();
  when(function () { return connected() && byId('chat-log').textContent.indexOf('written before the reload') >= 0 &&
                            byId('toolbar-mic').getAttribute('aria-pressed') === 'true' &&
                            (panel().indexOf('own Panel Q mic muted true (The microphone sends on this') >= 0 ||
                             Date.now() - since > 30000); }, function () {
    log('panel reloaded ' + panel());
    byId('toolbar-disconnect').click();
    // The microphone is let go of a moment after the status says so (or, wrong, after a while
    // that only bounds the wait).
    var stopped = Date.now();
    when(function () { return byId('status-text').textContent === 'Disconnected from Loopback Server' &&
                              (byId('toolbar-mic').title.indexOf('No connection has the microphone') > 0 ||
                               Date.now() - stopped > 30000); },
         function () { log('panel stopped ' + panel()); });
  });
}
)";

TEST(ReloadProgram, TheWindowShowsTheOpenConnectionBeforeAndAfterAReload) {
    cvtest::TempDir folder;
    file_sound::write_speech_wav(folder.file("speech.wav"));
    voice_script::PeerServer peer;

    StagedProgram program(CV_STAGE_DIR);
    staged_voice::set_up(program, folder.file("speech.wav"), folder.file("out.wav"));
    program.AddFile("html/client_ui/panel_steps.js",
                    std::string(kStepHelpers) + "var PORT = " + std::to_string(peer.port()) + ";\n" + kPanelSteps);
    program.AddFile("html/client_ui/panel.html", page_with_steps(program, "panel_steps.js"));
    program.Start({.args = {"--initial-url-override=cvui://default/panel.html"}});

    ASSERT_TRUE(program.WaitForPage("cv-steps panel stopped ", kHangBoundS)) << program.Output();
    const std::vector<std::string> lines = page_lines(program);
    const auto line = [&](const std::string& start) {
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0) return l.substr(start.size());
        return std::string("(none)");
    };
    EXPECT_EQ(line("panel before "),
              "tabs [] status Not connected own - mic muted false (No connection has the microphone.) disconnect off");
    const std::string connected = "tabs [Loopback Server] status Connected to Loopback Server own Panel Q mic muted true "
                                  "(The microphone sends on this connection.) disconnect on";
    EXPECT_EQ(line("panel connected "), connected);
    EXPECT_EQ(line("panel reloaded "), connected);
    EXPECT_EQ(line("panel stopped "), "tabs [Loopback Server] status Disconnected from Loopback Server own - mic muted true "
                                      "(No connection has the microphone.) disconnect off");
    EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

// The X server of the program's virtual display, to press keys on.
class KeyPresser {
public:
    explicit KeyPresser(StagedProgram& program) {
        const std::string display = program.ProgramEnvironment("DISPLAY");
        const std::string authority = program.ProgramEnvironment("XAUTHORITY");
        if (display.empty()) return;
        // The display's cookie is in the file xvfb-run made for it.
        if (!authority.empty()) ::setenv("XAUTHORITY", authority.c_str(), 1);
        display_ = XOpenDisplay(display.c_str());
    }
    ~KeyPresser() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void key(unsigned code, bool down) {
        XTestFakeKeyEvent(display_, code, down, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_ = nullptr;
};

// X11 key code of "A" in the virtual display's keyboard map; the hotkeys know it as Keyboard:65.
constexpr unsigned kKeyA = 38;

// First load: the active profile gets a push-to-talk key (A: pressed it activates, released it
// deactivates), the page connects with its input deactivated and opens the file plug-in's
// devices, starts a recording in the hotkey dialog's keys field and reloads with the page's
// button while it runs. After the reload: the hotkey actions switch the own input, and the page
// logs the talk flag.
const char kPushToTalkSteps[] = R"(
var connection = null;
CVClient.on('talkStatusChangeEvent', function (e) { log('talk ' + e.status); });
CVClient.on('onHotkey', function (action) {
  log('hotkey ' + action.mode);
  if (connection === null) return;
  var deactivated = action.mode === 'Activate' ? 0 : 1;
  CVClient.setClientSelfVariableAsInt(connection, 10, deactivated, true).then(function (r) {
    log('input ' + (deactivated ? 'off ' : 'on ') + r[0]);
  });
});
if (!reloaded) {
  when(function () { return byId('hotkey-profile').options.length > 0; }, function () {
    CVClient.applyHotkeyProfile(2, { uuid: byId('hotkey-profile').value, is_default: true,
      hotkeys: [{ keys: [{ identifier: 'Keyboard:65' }],
                  down: { uuid: '6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7', mode: 'Activate', type: 0 },
                  up: { uuid: '7a2d3b4c-5e6f-4a71-9b82-a3c4d5e6f708', mode: 'Deactivate', type: 0 } }] })
    .then(function (r) {
      log('applied ' + r[0]);
      return CVClient.connect('127.0.0.1', { port: PORT, nickname: 'Talker' });
    })
    .then(function (id) {
      return CVClient.setClientSelfVariableAsInt(id, 10, 1, true).then(function (r) {
        log('input off ' + r[0]);
        return Promise.all([CVClient.openAudioDevice(id, 0, 'file', 'spk'), CVClient.openAudioDevice(id, 1, 'file', 'mic')]);
      });
    })
    .then(function (opened) {
      log('opened ' + opened[0][0] + ' ' + opened[1][0]);
      CVUI.openDialog('settings-dialog');
      document.querySelector('[data-section=settings-hotkeys]').click();
      // After the dialog has focused its first field.
      setTimeout(function () { byId('hotkey-keys').focus(); }, 100);
      when(function () { return byId('hotkey-keys').getAttribute('data-started') === 'true'; }, function () {
        log('recording');
        reloadThePage();
      });
    }, function (e) { log('failed ' + (e.code !== undefined ? e.code : e.message)); });
  });
} else {
  CVClient.getServerConnectionHandlerList().then(function (reply) {
    connection = (reply[1] || [])[0];
    log('ready ' + connection);
  });
}
)";

TEST(ReloadProgram, AfterAReloadDuringAnInputRecordingThePushToTalkKeyTurnsTheTalkFlagOnAndOff) {
    cvtest::TempDir folder;
    file_sound::write_speech_wav(folder.file("speech.wav"));
    voice_script::PeerServer peer;

    StagedProgram program(CV_STAGE_DIR);
    staged_voice::set_up(program, folder.file("speech.wav"), folder.file("out.wav"));
    program.AddFile("html/client_ui/ptt_steps.js",
                    std::string(kStepHelpers) + "var PORT = " + std::to_string(peer.port()) + ";\n" + kPushToTalkSteps);
    program.AddFile("html/client_ui/ptt.html", page_with_steps(program, "ptt_steps.js"));
    program.Start({.args = {"--initial-url-override=cvui://default/ptt.html"}});

    ASSERT_TRUE(program.WaitForPage("cv-steps recording", kHangBoundS)) << program.Output();
    ASSERT_TRUE(program.WaitForPage("cv-steps ready ", kHangBoundS)) << program.Output();
    EXPECT_TRUE(logged_after(program, "", "applied 0")) << program.Output();
    EXPECT_TRUE(logged_after(program, "", "input off ")) << program.Output();
    EXPECT_TRUE(logged_after(program, "", "opened 0 0")) << program.Output();
    // With its input off the own client has not talked.
    EXPECT_FALSE(logged_after(program, "", "talk 1")) << program.Output();

    {
        // Closed before the program (and with it the display) ends.
        KeyPresser keys(program);
        ASSERT_TRUE(keys.ok()) << "no display " << program.ProgramEnvironment("DISPLAY");
        keys.key(kKeyA, true);
        ASSERT_TRUE(wait_until([&] { return logged_after(program, "hotkey Activate", "talk 1"); })) << program.Output();
        keys.key(kKeyA, false);
        EXPECT_TRUE(wait_until([&] { return logged_after(program, "talk 1", "talk 0"); })) << program.Output();
        // The talk event and the switch's answer may come in either order; the hotkeys came first.
        EXPECT_TRUE(logged_after(program, "hotkey Activate", "hotkey Deactivate")) << program.Output();
    }
    // The quit leaves the open connection with its disconnect.
    EXPECT_EQ(peer.script().commandCount("clientdisconnect"), 0u);
    EXPECT_EQ(program.Terminate(), 0) << program.Output();
    EXPECT_TRUE(wait_until([&] { return peer.script().commandCount("clientdisconnect") == 1; }));
}

}  // namespace
