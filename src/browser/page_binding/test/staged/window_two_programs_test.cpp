// Two staged programs, each showing the program's own window, on one loopback voice peer in this
// process: what one user does in her window reaches the other's. The test drives each window as a
// person would (the connect dialog, the chat box, a double-click in the tree, the tree's menu, the
// toolbar) through page script that the window loads from files the test adds one by one, and
// reads what the window shows back from its console. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "staged_voice.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"

namespace {

using cv_testing::StagedProgram;
using file_sound::kRateHz;
using file_sound::write_wav;
using staged_voice::kHangBoundS;

// Loads step_<n>.js of the page folder, one after the other, as scripts of the window (the page's
// policy allows scripts of its own origin only). `when(key, condition, value)` reports `value`
// under `key` once `condition` holds.
constexpr const char* kDriver = R"(
(function () {
  var n = 1;
  window.report = function (key, value) { console.log('cv-ui ' + key + ' ' + value); };
  window.when = function (key, condition, value) {
    (function poll() {
      var ok = false;
      try { ok = condition(); } catch (e) {}
      if (ok) report(key, String(value())); else setTimeout(poll, 50);
    })();
  };
  function next() {
    var s = document.createElement('script');
    s.src = 'step_' + n + '.js?t=' + Date.now();
    s.onload = function () { n++; s.remove(); setTimeout(next, 50); };
    s.onerror = function () { s.remove(); setTimeout(next, 100); };
    document.body.appendChild(s);
  }
  setTimeout(next, 100);
})();
)";

// Page script helpers every step can use.
constexpr const char* kHelpers = R"(
window.byText = function (selector, text) {
  return Array.prototype.filter.call(document.querySelectorAll(selector), function (n) { return n.textContent === text; })[0];
};
window.clientNode = function (name) {
  return Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__client'),
    function (c) { return c.querySelector('.tree__name').textContent === name; })[0];
};
window.channelOf = function (name) {
  var n = clientNode(name);
  return n ? n.parentNode.closest('.tree__item').querySelector('.tree__name').textContent : '';
};
window.markOf = function (name, label) {
  var n = clientNode(name);
  return !!(n && n.querySelector('[aria-label="' + label + '"], [title="' + label + '"], [alt="' + label + '"]'));
};
window.talkSeen = {};
setInterval(function () {
  Array.prototype.forEach.call(document.querySelectorAll('#channel-tree .tree__client[data-talking="1"] .tree__name'),
    function (n) { talkSeen[n.textContent] = true; });
}, 20);
report('helpers', 'ready');
)";

class Window {
public:
    Window(const std::string& nickname, const std::string& capture_wav, const std::string& playback_wav)
        : nickname_(nickname), program_(CV_STAGE_DIR) {
        staged_voice::set_up(program_, capture_wav, playback_wav);
        std::ifstream in(program_.page_folder() + "/index.html");
        std::ostringstream page;
        page << in.rdbuf();
        std::string html = page.str();
        const size_t body = html.rfind("</body>");
        html.insert(body == std::string::npos ? html.size() : body, "<script defer src=\"drive.js\"></script>\n");
        program_.AddFile("html/client_ui/drive.html", html);
        program_.AddFile("html/client_ui/drive.js", kDriver);
        program_.Start({.args = {"--initial-url-override=cvui://default/drive.html#/loading"}});
        Run(kHelpers);
    }

    // Runs page script in the window, after every step before it.
    void Run(const std::string& script) {
        program_.AddFile("html/client_ui/step_" + std::to_string(++steps_) + ".js",
                         "try {" + script + "\n} catch (e) { report('error', e.message); }");
    }
    // Waits for `condition`, then gives `value` (page script expressions); "<hang>" when it never holds.
    std::string When(const std::string& condition, const std::string& value) {
        const std::string key = "w" + std::to_string(++keys_);
        Run("when('" + key + "', function () { return " + condition + "; }, function () { return " + value + "; });");
        const std::string mark = "cv-ui " + key + " ";
        if (!program_.WaitForPage(mark, kHangBoundS)) return "<hang>";
        for (const auto& line : staged_voice::page_lines(program_, "cv-ui"))
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        return "<hang>";
    }
    // Fills the connect dialog (open at the first start) and connects, with the file sound
    // plug-in's devices chosen in the settings.
    void Connect(uint16_t port) {
        Run("CVTalk.update({playback: {mode: 'file', device: ''}, capture: {mode: 'file', device: ''}});"
            "CVConnectDialog.open({});"
            "document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(port) + "';"
            "document.getElementById('connect-nickname').value = '" + nickname_ + "';"
            "document.getElementById('connect-button').click();");
    }
    std::string Output() const { return program_.Output(); }
    int Terminate() { return program_.Terminate(); }

private:
    std::string nickname_;
    StagedProgram program_;
    int steps_ = 0;
    int keys_ = 0;
};

constexpr const char* kConnected = "document.getElementById('status-text').textContent === 'Connected to Loopback Server'";
constexpr const char* kChat = "document.getElementById('chat-log').textContent";

TEST(WindowTwoPrograms, ChatMoveAPrivateTabTalkingAndMuteReachTheOtherWindow) {
    cvtest::TempDir folder;
    file_sound::write_speech_wav(folder.file("speech.wav"));
    write_wav(folder.file("silence.wav"), std::vector<int16_t>(kRateHz, 0));
    voice_script::PeerServer peer;

    // Ann speaks (voice activation, the default capture mode); Ben's microphone hears silence.
    Window ann("Ann", folder.file("speech.wav"), folder.file("ann_out.wav"));
    Window ben("Ben", folder.file("silence.wav"), folder.file("ben_out.wav"));
    ASSERT_EQ(ann.When("!document.getElementById('connect-dialog').hidden", "1"), "1") << ann.Output();
    ASSERT_EQ(ben.When("!document.getElementById('connect-dialog').hidden", "1"), "1") << ben.Output();
    ann.Connect(peer.port());
    ASSERT_EQ(ann.When(kConnected, "1"), "1") << ann.Output();
    ben.Connect(peer.port());
    ASSERT_EQ(ben.When(std::string(kConnected) + " && clientNode('Ann') && clientNode('Ben')", "channelOf('Ann')"),
              "Lobby") << ben.Output();
    ASSERT_EQ(ann.When("clientNode('Ben')", "channelOf('Ben')"), "Lobby") << ann.Output();

    // Ann's speech lights her in Ben's tree; Ben's silence never lights him in Ann's.
    EXPECT_EQ(ben.When("talkSeen['Ann']", "1"), "1") << ben.Output();

    // Ann writes to the channel: the line is in her own log and in Ben's, with its time and sender.
    ann.Run("document.getElementById('chat-input').value = 'hello [b]there[/b]';"
            "document.getElementById('chat-form').requestSubmit();");
    EXPECT_EQ(ann.When(std::string(kChat) + ".indexOf('Ann:hello there') >= 0",
                       "document.querySelector('#chat-log .chat-line--own') !== null"), "true") << ann.Output();
    const std::string line = ben.When(std::string(kChat) + ".indexOf('Ann:hello there') >= 0",
                                      "Array.prototype.slice.call(document.querySelectorAll('#chat-log .chat-line')).pop().textContent");
    EXPECT_NE(line.find("Ann:hello there"), std::string::npos) << line;
    EXPECT_TRUE(line.size() >= 5 && std::isdigit(static_cast<unsigned char>(line[0])) && line.find(':') < 3) << line;

    // Ben double-clicks the other channel: Ann's tree shows him there, with a notice in her chat.
    ben.Run("document.querySelector('#channel-tree [data-channel=\"2\"] .tree__row')"
            ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
    EXPECT_EQ(ben.When("channelOf('Ben') === 'Other'", "channelOf('Ben')"), "Other") << ben.Output();
    // The notice is drawn with the next batch of the tree's changes, which may come after the move.
    EXPECT_EQ(ann.When(std::string("channelOf('Ben') === 'Other' && ") + kChat +
                           ".indexOf('Ben left your channel for Other') >= 0",
                       "channelOf('Ben')"),
              "Other") << ann.Output();

    // Ann writes to Ben privately from the tree's menu: a private tab with an unread mark opens in
    // Ben's window, and holds the line.
    ann.Run("clientNode('Ben').querySelector('.tree__row').dispatchEvent("
            "  new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 60}));"
            "byText('.menu__item', 'Private chat').click();"
            "document.getElementById('chat-input').value = 'just for you';"
            "document.getElementById('chat-form').requestSubmit();");
    EXPECT_EQ(ann.When(std::string(kChat) + ".indexOf('Ann:just for you') >= 0",
                       "document.querySelector('.chat-tab--current').textContent"), "Ben\u2715") << ann.Output();
    EXPECT_EQ(ben.When("document.querySelector('#chat-tabs [data-chat^=\"private:\"]') !== null",
                       "document.querySelector('#chat-tabs [data-chat^=\"private:\"]').textContent"),
              "Ann1\u2715") << ben.Output();
    ben.Run("document.querySelector('#chat-tabs [data-chat^=\"private:\"]').click();");
    EXPECT_EQ(ben.When(std::string(kChat) + ".indexOf('Ann:just for you') >= 0", "1"), "1") << ben.Output();

    // Ann mutes her microphone in the toolbar: Ben's tree shows the mark.
    ann.Run("document.getElementById('toolbar-mic').click();");
    EXPECT_EQ(ann.When("document.getElementById('toolbar-mic').getAttribute('aria-pressed') === 'true'", "1"), "1");
    EXPECT_EQ(ben.When("markOf('Ann', 'microphone muted')", "1"), "1") << ben.Output();
    EXPECT_EQ(ann.When("true", "talkSeen['Ben'] === true"), "false") << ann.Output();

    EXPECT_EQ(ann.Terminate(), 0) << ann.Output();
    EXPECT_EQ(ben.Terminate(), 0) << ben.Output();
}

}  // namespace
