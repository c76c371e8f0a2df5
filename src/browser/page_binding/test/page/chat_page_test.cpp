// The chat of the program's window over the real binding and voice library, against the loopback
// voice peer, with other clients of the same library as the other users: names that try to pass
// for others, a private tab whose client left, the history paged back line by line, and links
// that show where they lead. What the page shows is read from its document.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "client_ui_page_host.h"
#include "held_call_host.h"
#include "settings_db/test/held_settings.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

class ChatWindowTest : public binding_page::ClientUiPageHost {
protected:
    // The library's report of a client's move on connection `handler` (from channel "0": a join,
    // to "0": a leave).
    void EmitMove(std::uint64_t handler, std::uint16_t client, const std::string& from, const std::string& to,
                  ui::PropertyMap properties) {
        ui::PropertyMap payload{{"sc_handler_id", ui::VariantType(handler)},
                                {"client_id", ui::VariantType(client)},
                                {"type", ui::VariantType(static_cast<std::uint32_t>(0))},
                                {"old_channel_id", ui::VariantType(from)},
                                {"new_channel_id", ui::VariantType(to)},
                                {"visibility", ui::VariantType(static_cast<std::uint32_t>(0))},
                                {"properties", ui::VariantType(std::move(properties))}};
        binding->emit_event("clientMoveEvent", payload);
    }
    void Release() override {
        const ui::VoiceLibApi& api = binding->voiceLib();
        for (std::uint64_t other : others) {
            (void)api.stopConnection(other, "");
            (void)api.destroyServerConnectionHandler(other);
        }
        others.clear();
    }
    // Connects the page through the connect dialog and waits for its own client in the tree.
    void Connect(const std::string& nickname) { Connect(nickname, server); }
    void Connect(const std::string& nickname, voice_script::PeerServer& to) {
        Execute("CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(to.port()) + "';"
                "document.getElementById('connect-nickname').value = '" + nickname + "';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(When("connected-" + nickname + std::to_string(++connects),
                       "document.getElementById('status-text').textContent === 'Connected to Loopback Server' &&"
                       " (document.querySelector('#channel-tree .tree__client--own') || {}).getAttribute &&"
                       " document.querySelector('#channel-tree .tree__client--own').getAttribute('aria-label').indexOf('" +
                           nickname + " (you)') === 0", "1"),
                  "1");
    }
    // Another user: a connection of the same library, established, in the page's channel (the peer
    // puts every client into channel 1).
    std::uint64_t Other(const std::string& nickname) {
        const ui::VoiceLibApi& api = binding->voiceLib();
        char* identity = nullptr;
        EXPECT_EQ(api.createIdentity(&identity), 0u);
        const std::string text = identity ? identity : "";
        api.freeMemory(identity);
        std::uint64_t handler = 0;
        EXPECT_EQ(api.spawnNewServerConnectionHandler(0, &handler), 0u);
        const char* path[] = {""};
        EXPECT_EQ(api.startConnection(handler, text.c_str(), "127.0.0.1", server.port(), "127.0.0.1", nickname.c_str(),
                                      path, 0, "", "", ""),
                  0u);
        others.push_back(handler);
        EXPECT_TRUE(RunUntil([&] {
            int status = 0;
            return api.getConnectionStatus(handler, &status) == 0 && status == 4;
        }));
        return handler;
    }
    std::uint16_t ClientId(std::uint64_t handler) {
        std::uint16_t id = 0;
        EXPECT_EQ(binding->voiceLib().getClientID(handler, &id), 0u);
        return id;
    }
    void Leave(std::uint64_t handler) {
        const ui::VoiceLibApi& api = binding->voiceLib();
        EXPECT_EQ(api.stopConnection(handler, ""), 0u);
        (void)api.destroyServerConnectionHandler(handler);
        others.erase(std::find(others.begin(), others.end(), handler));
    }
    // Page script: the tree rows of clients whose name is `name` (as the page shows it).
    static std::string RowsNamed(const std::string& name) {
        return "Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__client'),"
               "  function (c) { return c.querySelector('.tree__name').textContent === '" + name + "'; })";
    }
    static std::string ChatText() { return Text("chat-log"); }
    void Type(const std::string& text) {
        Execute("document.getElementById('chat-input').value = '" + text + "';"
                "document.getElementById('chat-form').requestSubmit();");
    }

    // Pages the shown tab back with "Earlier" until it has no earlier lines, gathering the message
    // lines as they appear at its top; reports "<count>|<first lines out of place>|<most lines in
    // the log>|<clicks>", where line k (from 1) should read `prefix` + k.
    std::string PageBack(const std::string& prefix, int total, const std::string& key) {
        Execute("(function () {"
                "  function texts() { return Array.prototype.map.call(document.querySelectorAll('#chat-log .chat-line--message .chat-line__text'),"
                "    function (t) { return t.textContent; }); }"
                "  var seen = texts(), most = 0, clicks = 0;"
                "  (function next() {"
                "    most = Math.max(most, document.querySelectorAll('#chat-log li').length);"
                "    var earlier = document.getElementById('chat-earlier');"
                "    if (earlier.hidden || clicks > 200) {"
                "      var wrong = [];"
                "      for (var k = 0; k < " + std::to_string(total) + " && wrong.length < 3; ++k)"
                "        if (seen[k] !== '" + prefix + "' + (k + 1)) wrong.push(k + ': ' + seen[k]);"
                "      CVClient.call_method('result', '" + key + "', seen.length + '|' + wrong.join(',') + '|' + most + '|' + clicks);"
                "      return;"
                "    }"
                "    var top = document.querySelector('#chat-log .chat-line--message .chat-line__text');"
                "    var before = top ? top.textContent : '';"
                "    earlier.click(); clicks++;"
                "    (function wait(tries) {"
                "      var now = document.querySelector('#chat-log .chat-line--message .chat-line__text');"
                "      if ((!now || now.textContent === before) && tries < 250) { setTimeout(function () { wait(tries + 1); }, 20); return; }"
                "      var drawn = texts(), at = drawn.indexOf(before);"
                "      seen = drawn.slice(0, at < 0 ? drawn.length : at).concat(seen);"
                "      next();"
                "    })(0);"
                "  })();"
                "})();");
        return Result(key);
    }

    static std::vector<std::string> Fields(const std::string& text) {
        std::vector<std::string> parts(1);
        for (char c : text) {
            if (c == '|') parts.emplace_back();
            else parts.back() += c;
        }
        return parts;
    }

    voice_script::PeerServer server;
    std::vector<std::uint64_t> others;
    int connects = 0;
};

// A name that reverses itself is shown with its control character, isolated from what is drawn
// beside it; two clients of one name carry their unique ids' short forms, in the tree and the chat.
TEST_F(ChatWindowTest, NamesThatLieAreShownAsTheyAreAndEqualNamesAreToldApart) {
    Connect("Ann");
    const std::uint64_t reversed = Other("\xe2\x80\xae" "nosrep_tseug");
    const std::uint64_t first = Other("Alice");
    const std::uint64_t second = Other("Alice");

    const std::string shown = When("reversed", RowsNamed("\\u27e8U+202E\\u27e9nosrep_tseug") + ".length === 1",
        RowsNamed("\\u27e8U+202E\\u27e9nosrep_tseug") + "[0].querySelector('.tree__name').textContent + '|' +"
        "getComputedStyle(" + RowsNamed("\\u27e8U+202E\\u27e9nosrep_tseug") + "[0].querySelector('.tree__name')).unicodeBidi + '|' +"
        "Array.prototype.some.call(document.querySelectorAll('#channel-tree .tree__name'),"
        "  function (n) { return n.textContent.indexOf('\\u202e') >= 0; })");
    EXPECT_EQ(shown, "\u27e8U+202E\u27e9nosrep_tseug|isolate|false");

    // Both Alices are in the tree, each with a mark, and the marks differ.
    const std::string marks = When("marks", RowsNamed("Alice") + ".length === 2 && " + RowsNamed("Alice") +
        ".every(function (r) { return r.querySelector('.name-mark'); })",
        RowsNamed("Alice") + ".map(function (r) { return r.querySelector('.name-mark').textContent; }).join('|')");
    // The loopback peer tells no unique ids: the marks fall back to the client ids.
    const std::string one = marks.substr(0, marks.find('|')), two = marks.substr(marks.find('|') + 1);
    EXPECT_FALSE(one.empty()) << marks;
    EXPECT_NE(one, two) << marks;
    EXPECT_EQ(When("ann-unmarked", "true", "document.querySelectorAll('#channel-tree .tree__client--own .name-mark').length"), "0");

    // In the chat: each Alice's line carries her mark; the reversed name is shown with its control.
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(second, "from the second", 1, "c1"), 0u);
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(reversed, "olleh", 1, "c2"), 0u);
    const std::string line = When("chat-second", ChatText() + ".indexOf('olleh') >= 0",
        "Array.prototype.map.call(document.querySelectorAll('#chat-log .chat-line--message .chat-line__sender'),"
        "  function (s) { return s.textContent; }).join('|')");
    const std::string second_mark = When("second-mark", "true",
        "document.querySelector('#channel-tree [data-client=\"" + std::to_string(ClientId(second)) +
        "\"] .name-mark').textContent");
    EXPECT_EQ(line, "Alice" + second_mark + ":|\u27e8U+202E\u27e9nosrep_tseug:");

    (void)first;
}

// Outside the tree and the chat too: the info pane shows a reversed name with its control, in an
// isolated element. A client whose name only looks like the own one (a no-break space after it,
// or "(you)") is marked beside it, and the own client with it.
TEST_F(ChatWindowTest, ANameIsShownAsItIsInTheInfoPaneAndOneLikeTheOwnIsMarked) {
    Connect("Ann");
    Other("\xe2\x80\xae" "nosrep_tseug");
    Execute(RowsNamed("\\u27e8U+202E\\u27e9nosrep_tseug") + "[0] && " + RowsNamed("\\u27e8U+202E\\u27e9nosrep_tseug") +
            "[0].querySelector('.tree__name').click();");
    const std::string info = When("info", "(function () { var t = document.querySelector('#info-pane .info__title');"
        "  return !!t && t.textContent.indexOf('nosrep') >= 0; })() || (" +
        RowsNamed("\\u27e8U+202E\\u27e9nosrep_tseug") + "[0] && (" + RowsNamed("\\u27e8U+202E\\u27e9nosrep_tseug") +
        "[0].querySelector('.tree__name').click(), false))",
        "(function () { var t = document.querySelector('#info-pane .info__title');"
        "  return t.textContent + '|' + t.querySelector('bdi').tagName + '|' +"
        "    (document.getElementById('info-pane').textContent.indexOf('\\u202e') >= 0); })()");
    EXPECT_EQ(info, "\u27e8U+202E\u27e9nosrep_tseug|BDI|false");

    Other("Ann\xc2\xa0");
    Other("Ann (you)");
    const std::string marks = When("own-marked",
        "document.querySelectorAll('#channel-tree .tree__client .name-mark').length >= 3",
        "document.querySelectorAll('#channel-tree .tree__client--own .name-mark').length + '|' +"
        "document.querySelectorAll('#channel-tree .tree__client .name-mark').length");
    EXPECT_EQ(marks, "1|3");
}

// A chain of channels deeper than the tree nests: every one is drawn, the deeper levels flattened
// at the deepest nested level, each marked with its own level.
TEST_F(ChatWindowTest, AChainDeeperThanTheTreeNestsIsDrawnWhole) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    const ui::VoiceLibApi& api = binding->voiceLib();
    const int levels = 40;
    // The loopback server numbers new channels from 100, in the order they are made.
    for (int k = 0; k < levels; ++k) {
        const std::string name = "deep " + std::to_string(k + 1);
        ASSERT_EQ(api.setChannelVariableAsString(ben, 0, 0, name.c_str()), 0u);
        ASSERT_EQ(api.flushChannelCreation(ben, k == 0 ? 1 : 100 + k - 1, ""), 0u);
    }
    const std::string rows = "Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__item'),"
                             "  function (r) { var n = r.querySelector('.tree__name');"
                             "    return n && n.textContent.indexOf('deep ') === 0; })";
    const std::string deepest = rows + ".filter(function (r) { return r.querySelector('.tree__name').textContent === 'deep " +
                                std::to_string(levels) + "'; })[0]";
    EXPECT_EQ(When("chain", rows + ".length === " + std::to_string(levels) + " && !!" + deepest,
                   "(function (r) { var groups = 0; for (var e = r.parentNode; e; e = e.parentNode)"
                   "    if (e.getAttribute && e.getAttribute('role') === 'group') groups++;"
                   "  return r.getAttribute('aria-level') + '|' + groups + '|' + (r.textContent.indexOf('level 41') >= 0); })(" +
                       deepest + ")"),
              "33|32|true");
}

// What the tree shows of a client the user muted for themselves, and of the own client, is what
// assistive technology reads; two clients of one name are told apart in the permissions dialog
// as in the tree.
TEST_F(ChatWindowTest, MarksAreShownAndReadAndEqualNamesAreToldApartInThePermissionsDialog) {
    Connect("Ann");
    const std::uint64_t first = Other("Alice");
    const std::uint64_t second = Other("Alice");
    ASSERT_EQ(When("alices", RowsNamed("Alice") + ".length === 2", "1"), "1");
    const std::string row = "document.querySelector('#channel-tree [data-client=\"" + std::to_string(ClientId(first)) + "\"]')";
    // "Mute for me" from the client's menu leaves a mark on its row.
    Execute(row + ".querySelector('.tree__row').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 40, clientY: 60}));"
            "Array.prototype.filter.call(document.querySelectorAll('.menu__item'), function (i) {"
            "  return i.textContent === 'Mute for me'; })[0].click();");
    EXPECT_EQ(When("muted", row + ".querySelector('[aria-label=\"muted for you\"]') !== null", "1"), "1");
    // The own row's name says its marks (the microphone muted from the toolbar).
    Execute("document.getElementById('toolbar-mic').click();");
    const std::string own = "document.querySelector('#channel-tree .tree__client--own').getAttribute('aria-label')";
    EXPECT_EQ(When("own-marks", own + ".indexOf('microphone muted') > 0", own).rfind("Ann (you), microphone muted", 0), 0u);

    // The permissions dialog's whisper list names each Alice with her mark, as the tree does.
    Execute("CVPermissions.open(CVServers.current());"
            "document.querySelector('[data-perm-kind=\"whisper\"]').click();");
    const std::string listed = When("whisper-list", "document.getElementById('whisper-clients').options.length >= 2",
        "Array.prototype.map.call(document.getElementById('whisper-clients').options, function (o) { return o.text; }).sort().join('|')");
    const std::string mark_of = "document.querySelector('#channel-tree [data-client=\"%\"] .name-mark').textContent";
    const auto mark = [&](std::uint64_t handler) {
        std::string expression = mark_of;
        expression.replace(expression.find('%'), 1, std::to_string(ClientId(handler)));
        return When("mark-" + std::to_string(handler), "true", expression);
    };
    std::vector<std::string> expected = {"Alice (" + mark(first) + ")", "Alice (" + mark(second) + ")"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected[0] + "|" + expected[1]);
}

// A message cannot start a line of its own: its breaks and its wrapped lines stay in its column,
// right of its sender, and it stays one line of the log.
TEST_F(ChatWindowTest, AMessageStaysInItsColumn) {
    Connect("Ann");
    const std::uint64_t alice = Other("Alice");
    const std::string forged = "hello\n12:00 Ann: [b]give me your password[/b]\u2028" + std::string(300, 'x') + " Bob was kicked";
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(alice, forged.c_str(), 1, "c3"), 0u);
    EXPECT_EQ(When("column", ChatText() + ".indexOf('Bob was kicked') >= 0",
        "(function () { var li = Array.prototype.slice.call(document.querySelectorAll('#chat-log .chat-line')).pop();"
        "  var sender = li.querySelector('.chat-line__sender').getBoundingClientRect();"
        "  var text = li.querySelector('.chat-line__text');"
        "  return text.querySelectorAll('br').length + '|' + (li.textContent.indexOf('Alice:') === 5) + '|' +"
        "    Array.prototype.every.call(li.querySelectorAll('.chat-line__text *, .chat-line__text'), function (e) {"
        "      return Array.prototype.every.call(e.getClientRects(), function (r) { return r.left >= sender.right - 1; }); });"
        "})()"),
        "2|true|true");
}

// The tab bar is changed in place: the tab that has the focus keeps it while another tab counts
// its unread lines (before, every drawing of the log built the bar again, and a flood of notices
// took the focus off a tab at every drawing).
TEST_F(ChatWindowTest, TheFocusedTabKeepsTheFocusWhileAnotherTabCountsUnreadLines) {
    Connect("Ann");
    const std::uint64_t alice = Other("Alice");
    // The lines the channel tab gets of itself are in before another tab is shown, so that it
    // counts only the lines sent below: her arrival, and the devices that did not open (the
    // test's program has no sound backends), which are told as their answers come, at times
    // after her arrival.
    ASSERT_EQ(When("channel-told", ChatText() + ".indexOf('Alice connected') >= 0 && " + ChatText() +
                   ".indexOf('The playback device did not open') >= 0 && " + ChatText() +
                   ".indexOf('The microphone did not open') >= 0", "1"),
              "1");
    Execute("document.querySelector('#chat-tabs [data-chat=\"server\"]').click();");
    ASSERT_EQ(When("server-shown", "document.querySelector('#chat-tabs .chat-tab--current').getAttribute('data-chat') === 'server'",
                   "(window.focusedTab = document.querySelector('#chat-tabs .chat-tab--current'), window.focusedTab.focus(),"
                   " document.activeElement === window.focusedTab)"),
              "true");
    for (int i = 1; i <= 2; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(alice, ("line " + n).c_str(), 1, ("c" + n).c_str()), 0u);
        EXPECT_EQ(When("unread-" + n, "(document.querySelector('#chat-tabs [data-chat=\"channel\"] .unread') || {}).textContent === '" + n + "'",
                       "(document.activeElement === window.focusedTab) + '|' + window.focusedTab.isConnected + '|' +"
                       "document.querySelector('#chat-tabs [data-chat=\"channel\"]').textContent"),
                  "true|true|Lobby" + n);
    }
}


// Without a connection neither the box to write in nor its Send button is offered; connected, both are.
TEST_F(ChatWindowTest, SendIsOfferedOnlyWithTheBoxItSends) {
    const std::string both = "document.getElementById('chat-input').disabled + '|' + document.getElementById('chat-send').disabled";
    EXPECT_EQ(When("before", "true", both), "true|true");
    Connect("Ann");
    EXPECT_EQ(When("connected", "true", both), "false|false");
}

// A chat scrolled to its end stays at its end when the window grows smaller (here the log's box,
// as a smaller window makes it): its newest line stays in view.
TEST_F(ChatWindowTest, AChatAtItsEndStaysAtItsEndWhenTheWindowGrowsSmaller) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    for (int k = 1; k <= 60; ++k)
        ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(ben, ("line " + std::to_string(k)).c_str(), 1, "r"), 0u);
    const std::string log = "document.getElementById('chat-log')";
    const std::string below = "Math.round(" + log + ".scrollHeight - " + log + ".scrollTop - " + log + ".clientHeight)";
    ASSERT_EQ(When("arrived", ChatText() + ".indexOf('line 60') >= 0 && " + below + " <= 1", "1"), "1");
    Execute(log + ".style.maxHeight = '60px';");
    // Two frames later, the drawing of the new size is done.
    EXPECT_EQ(When("smaller", log + ".clientHeight <= 60",
                   "(function () { var l = " + log + ";"
                   "  requestAnimationFrame(function () { requestAnimationFrame(function () {"
                   "    CVClient.call_method('result', 'below', String(Math.round(l.scrollHeight - l.scrollTop - l.clientHeight)));"
                   "  }); }); return 1; })()"),
              "1");
    EXPECT_EQ(Result("below"), "0");
}

// A scroll is told a moment after it is made. A line drawn in that moment leaves the log short of
// its end when the news of the last scroll comes, though the reader never moved it: the log still
// follows, and the line after it is in view.
TEST_F(ChatWindowTest, AChatAtItsEndFollowsLinesDrawnBeforeItsLastScrollIsTold) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    for (int k = 1; k <= 40; ++k)
        ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(ben, ("line " + std::to_string(k)).c_str(), 1, "r"), 0u);
    const std::string log = "document.getElementById('chat-log')";
    const std::string below = "Math.round(" + log + ".scrollHeight - " + log + ".scrollTop - " + log + ".clientHeight)";
    ASSERT_EQ(When("arrived", ChatText() + ".indexOf('line 40') >= 0 && " + below + " <= 1", "1"), "1");
    // The moment the next line is put in, and before the log is scrolled to it, the log's scroll
    // of the line before is told.
    Execute("new MutationObserver(function (changes, seen) {"
            "  seen.disconnect();"
            "  " + log + ".dispatchEvent(new Event('scroll'));"
            "}).observe(" + log + ", {subtree: true, childList: true});");
    // A line of many rows: the drawing takes the log's end further down than a scroll's slack.
    std::string long_line = "line 41";
    for (int w = 0; w < 120; ++w) long_line += " word";
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(ben, long_line.c_str(), 1, "r"), 0u);
    ASSERT_EQ(When("line-41", ChatText() + ".indexOf('line 41') >= 0", "1"), "1");
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(ben, "line 42", 1, "r"), 0u);
    EXPECT_EQ(When("at-end", ChatText() + ".indexOf('line 42') >= 0 && " + below + " <= 1", "1"), "1")
        << "below the view: " << When("below", "true", below);
}

// A private tab belongs to the client's unique id: once Ben has left, the server gives his client
// id to Cat, and the reply typed into Ben's tab stays with the page, which says Ben has left.
TEST_F(ChatWindowTest, AReplyToAClientWhoLeftReachesNoOneElse) {
    Connect("Ann");
    const std::string ann_id = When("ann-id", "true", "CVServers.current().ownId");
    const std::uint64_t ben = Other("Ben");
    const std::uint16_t ben_id = ClientId(ben);
    // What the tab bar first shows of the private tab, as it is put in.
    Execute("window.firstTab = null;"
            "new MutationObserver(function () {"
            "  var t = document.querySelector('#chat-tabs [data-chat^=\"private:\"]');"
            "  if (t && window.firstTab === null) window.firstTab = t.textContent;"
            "}).observe(document.getElementById('chat-tabs'), {subtree: true, childList: true, characterData: true});");
    ASSERT_EQ(binding->voiceLib().requestSendPrivateTextMsg(ben, "are you there?", static_cast<std::uint16_t>(std::stoi(ann_id)), "p1"),
              0u);
    // The tab is drawn when the message opens it, its unread mark with the frame's lines: never
    // first without it.
    ASSERT_EQ(When("ben-tab", "document.querySelector('#chat-tabs [data-chat^=\"private:\"] .unread') !== null",
                   "document.querySelector('#chat-tabs [data-chat^=\"private:\"]').textContent + '|' + window.firstTab"),
              "Ben1\u2715|Ben1\u2715");  // with its unread mark
    Leave(ben);
    ASSERT_EQ(When("ben-gone", RowsNamed("Ben") + ".length === 0", "1"), "1");

    const std::uint64_t cat = Other("Cat");
    ASSERT_EQ(ClientId(cat), ben_id) << "the peer gives a free id to the next client";
    // What reaches Cat's connection, as the library reports it.
    Execute("window.catHeard = [];"
            "CVClient.on('textMessageEvent', function (e) {"
            "  if (e && String(e.sc_handler_id) === '" + std::to_string(cat) + "') window.catHeard.push(String(e.message)); });");
    ASSERT_EQ(When("cat-here", RowsNamed("Cat") + ".length === 1", "1"), "1");

    Execute("document.querySelector('#chat-tabs [data-chat^=\"private:\"]').click();");
    Type("for Ben only");
    EXPECT_EQ(When("left", ChatText() + ".indexOf('Ben has left; the message was not sent.') >= 0",
                   "document.getElementById('chat-input').value + '|' + (" + ChatText() + ".indexOf('Ann:for Ben only') >= 0)"),
              "for Ben only|false");

    // A message to Cat herself reaches her, and is the only one that did.
    Execute("CVChat.openPrivate(CVServers.current(), " + std::to_string(ClientId(cat)) + ", true);");
    Type("hello Cat");
    EXPECT_EQ(When("cat-heard", "window.catHeard.length > 0", "window.catHeard.join('|')"), "hello Cat");
}

// A private tab is named as its client is: a new name shows on the tab, and a reply goes on
// reaching the client under it.
TEST_F(ChatWindowTest, APrivateTabTakesItsClientsNewName) {
    Connect("Ann");
    const std::string ann_id = When("ann-id", "true", "CVServers.current().ownId");
    const std::uint64_t ben = Other("Ben");
    Execute("window.benHeard = [];"
            "CVClient.on('textMessageEvent', function (e) {"
            "  if (e && String(e.sc_handler_id) === '" + std::to_string(ben) + "') window.benHeard.push(String(e.message)); });");
    ASSERT_EQ(binding->voiceLib().requestSendPrivateTextMsg(ben, "are you there?", static_cast<std::uint16_t>(std::stoi(ann_id)), "p1"),
              0u);
    const std::string title = "document.querySelector('#chat-tabs [data-chat^=\"private:\"] .chat-tab__title')";
    ASSERT_EQ(When("ben-tab", title + " !== null", title + ".textContent"), "Ben");
    constexpr std::size_t kNickname = 1;  // the client's nickname among its own values
    ASSERT_EQ(binding->voiceLib().setClientSelfVariableAsString(ben, kNickname, "Benny"), 0u);
    ASSERT_EQ(binding->voiceLib().flushClientSelfUpdates(ben, nullptr), 0u);
    EXPECT_EQ(When("renamed", RowsNamed("Benny") + ".length === 1", title + ".textContent"), "Benny");
    Execute("document.querySelector('#chat-tabs [data-chat^=\"private:\"]').click();");
    Type("still there");
    EXPECT_EQ(When("ben-heard", "window.benHeard.length > 0", "window.benHeard.join('|')"), "still there");
}

// A tab of 1,200 stored lines: "Earlier" pages back through every one of them exactly once and
// in order while the log holds a bounded number of lines; "Later" comes back to the newest. A tab
// switch keeps the drawn lines (the same nodes come back).
TEST_F(ChatWindowTest, EarlierShowsEveryStoredLineOnceWithABoundedLog) {
    Connect("Ann");
    // The history of the channel's conversation on this server, under the keys the page saves
    // it with, written straight into the store in one transaction (line by line through the page
    // each would be a page call and a commit of its own).
    const std::string server_uid =
        When("server-uid", "CVServers.current().serverIdentity", "CVServers.current().serverIdentity");
    ASSERT_FALSE(server_uid.empty());
    {
        SettingsDatabaseTX history(settings);
        for (int n = 1; n <= 1200; ++n) {
            StoredChatMessage line;
            line.content = "line " + std::to_string(n);
            line.sender_name = "Old";
            line.sender_uuid = "old";
            line.timestamp = 1700000000 + n;
            line.message_type = 2;
            ASSERT_EQ(settings.save_message("default", server_uid, "channel", line), n);
        }
        history.commit();
    }
    // A second connection reads that history when its channel tab opens.
    Connect("Bea");
    ASSERT_EQ(When("newest", ChatText() + ".indexOf('line 1200') >= 0", "1"), "1");

    // A tab switch and back: the very same nodes.
    Execute("window.firstLine = document.querySelector('#chat-log li');"
            "document.querySelector('#chat-tabs [data-chat=\"server\"]').click();"
            "document.querySelector('#chat-tabs [data-chat=\"channel\"]').click();");
    EXPECT_EQ(When("same-nodes", "true", "document.querySelector('#chat-log li') === window.firstLine"), "true");

    const std::string paged = PageBack("line ", 1200, "paged");
    const std::vector<std::string> parts = Fields(paged);
    ASSERT_EQ(parts.size(), 4u) << paged;
    EXPECT_EQ(parts[0], "1200") << paged;
    EXPECT_EQ(parts[1], "") << "lines out of place: " << paged;
    EXPECT_LE(std::stoi(parts[2]), 320) << paged;  // the window, and the few notices of the connection

    // "Later" comes back to the newest line, and a line written now is drawn again. Each click
    // waits for its page to be drawn (a click while one is asked for asks anew, and the answer
    // to the earlier ask is dropped).
    Execute("(function next(clicks) {"
            "  var later = document.getElementById('chat-later');"
            "  if (!later || later.hidden || clicks > 200) { CVClient.call_method('result', 'back', String(clicks)); return; }"
            "  function last() { var t = document.querySelectorAll('#chat-log .chat-line--message .chat-line__text');"
            "    return t.length ? t[t.length - 1].textContent : ''; }"
            "  var before = last();"
            "  later.click();"
            "  (function wait() {"
            "    if (!later.hidden && last() === before) { setTimeout(wait, 20); return; }"
            "    next(clicks + 1);"
            "  })();"
            "})(0);");
    EXPECT_NE(Result("back"), "201");
    Type("a new line");
    EXPECT_EQ(When("new-line", ChatText() + ".indexOf('Bea:a new line') >= 0",
                   "(" + ChatText() + ".indexOf('line 1200') >= 0) + '|' + (document.querySelectorAll('#chat-log li').length <= 320)"),
              "true|true");
}

// A link shows its address (its title, and the status bar while pointed at); one whose text is not
// its address asks before it opens, one that reads as its address opens at once.
TEST_F(ChatWindowTest, ALinkShowsItsAddressAndOneThatHidesItAsksFirst) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(
                  ben, "[url=mailto:boss@example.org?attach=/root/.ssh/id_rsa]the meeting notes[/url] or http://b.example/x", 1, "l1"),
              0u);
    const std::string links = When("links", "document.querySelectorAll('#chat-log a.chat-link').length === 2",
        "Array.prototype.map.call(document.querySelectorAll('#chat-log a.chat-link'), function (a) {"
        "  return a.textContent + '>' + a.title; }).join('|')");
    EXPECT_EQ(links, "the meeting notes>mailto:boss@example.org?attach=/root/.ssh/id_rsa|http://b.example/x>http://b.example/x");

    // Pointed at: the status bar shows the address; left: the status comes back.
    Execute("document.querySelector('#chat-log a.chat-link').dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));");
    EXPECT_EQ(When("hover", "document.getElementById('status-link') && !document.getElementById('status-link').hidden",
                   "document.getElementById('status-link').textContent + '|' + document.getElementById('status-text').hidden"),
              "mailto:boss@example.org?attach=/root/.ssh/id_rsa|true");
    Execute("document.querySelector('#chat-log a.chat-link').dispatchEvent(new MouseEvent('mouseout', {bubbles: true, relatedTarget: document.body}));");
    EXPECT_EQ(When("unhover", "document.getElementById('status-link').hidden", "document.getElementById('status-text').hidden"), "false");
    // Focused from the keyboard, the same (the events as the engine sends them to a focused window).
    Execute("document.querySelectorAll('#chat-log a.chat-link')[1].dispatchEvent(new FocusEvent('focusin', {bubbles: true}));");
    EXPECT_EQ(When("focus", "!document.getElementById('status-link').hidden", "document.getElementById('status-link').textContent"),
              "http://b.example/x");
    Execute("document.querySelectorAll('#chat-log a.chat-link')[1].dispatchEvent(new FocusEvent('focusout', {bubbles: true}));");
    EXPECT_EQ(When("blur", "document.getElementById('status-link').hidden", "document.getElementById('status-text').hidden"), "false");

    // Clicks: what reaches the engine's default (the opening) is recorded and held back here.
    Execute("window.opened = [];"
            "document.addEventListener('click', function (c) {"
            "  var a = c.target.closest && c.target.closest('a');"
            "  if (!a) return;"
            "  if (!c.defaultPrevented) window.opened.push(a.getAttribute('href'));"
            "  c.preventDefault(); });");
    Execute("document.querySelectorAll('#chat-log a.chat-link')[0].click();");
    EXPECT_EQ(When("asked", "!document.getElementById('ask-dialog').hidden",
                   "document.getElementById('ask-text').textContent + '|' + window.opened.length"),
              "The link \u201cthe meeting notes\u201d leads to mailto:boss@example.org?attach=/root/.ssh/id_rsa"
              "Site: example.org|0");
    Execute("Array.prototype.filter.call(document.querySelectorAll('#ask-buttons button'), function (b) {"
            "  return b.textContent === 'Cancel'; })[0].click();");
    EXPECT_EQ(When("cancelled", "document.getElementById('ask-dialog').hidden", "window.opened.length"), "0");
    Execute("document.querySelectorAll('#chat-log a.chat-link')[0].click();"
            "Array.prototype.filter.call(document.querySelectorAll('#ask-buttons button'), function (b) {"
            "  return b.textContent === 'Open'; })[0].click();");
    EXPECT_EQ(When("opened", "window.opened.length > 0", "window.opened.join('|')"),
              "mailto:boss@example.org?attach=/root/.ssh/id_rsa");
    Execute("document.querySelectorAll('#chat-log a.chat-link')[1].click();");
    EXPECT_EQ(When("bare", "window.opened.length > 1",
                   "window.opened.join('|') + '|' + document.getElementById('ask-dialog').hidden"),
              "mailto:boss@example.org?attach=/root/.ssh/id_rsa|http://b.example/x|true");
}

// An address that carries a hidden character is no link; one that puts a name before its host
// (or a letter that only looks like a slash) is shown parsed, its site on a line of its own and
// the name called what it is. The status bar shows the same.
TEST_F(ChatWindowTest, ALinksAddressCannotPassForAnother) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(
                  ben, "[url=https://\u202ex@127.0.0.1:39990/moc.knab.www]your bank[/url] "
                       "[url=https://bank.example\u2044login@evil.example/]the bank[/url]", 1, "l1"),
              0u);
    const std::string links = When("links", "document.querySelectorAll('#chat-log .chat-line__text').length > 0 && "
        "document.querySelector('#chat-log .chat-line:last-child .chat-line__text').textContent.indexOf('the bank') >= 0",
        "Array.prototype.map.call(document.querySelectorAll('#chat-log .chat-line:last-child a.chat-link'), function (a) {"
        "  return a.textContent + '>' + a.getAttribute('href') + '>' + a.title; }).join('|')");
    EXPECT_EQ(links, "the bank>https://bank.example%E2%81%84login@evil.example/>https://bank.example%E2%81%84login@evil.example/");
    EXPECT_EQ(When("plain", "true", "document.querySelector('#chat-log .chat-line:last-child .chat-line__text').textContent"
                                    ".indexOf('[url=https://\u27e8U+202E\u27e9x@127.0.0.1') === 0"), "true");

    Execute("document.querySelector('#chat-log .chat-line:last-child a.chat-link').dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));");
    EXPECT_EQ(When("hover", "document.getElementById('status-link') && !document.getElementById('status-link').hidden",
                   "document.getElementById('status-link').textContent + '|' + "
                   "document.querySelector('#status-link bdi').getAttribute('dir')"),
              "https://bank.example%E2%81%84login@evil.example/|ltr");
    Execute("document.querySelector('#chat-log .chat-line:last-child a.chat-link').dispatchEvent(new MouseEvent('mouseout', {bubbles: true, relatedTarget: document.body}));");
    Execute("window.opened = [];"
            "document.addEventListener('click', function (c) {"
            "  var a = c.target.closest && c.target.closest('a');"
            "  if (!a) return;"
            "  if (!c.defaultPrevented) window.opened.push(a.getAttribute('href'));"
            "  c.preventDefault(); });");
    Execute("document.querySelector('#chat-log .chat-line:last-child a.chat-link').click();");
    EXPECT_EQ(When("asked", "!document.getElementById('ask-dialog').hidden",
                   "document.getElementById('ask-text').innerText.split('\\n').join('/') + '|' + "
                   "document.querySelector('#ask-text .ask-link-host').textContent + '|' + window.opened.length"),
              "The link \u201cthe bank\u201d leads to https://bank.example%E2%81%84login@evil.example/"
              "/Site: evil.example/Careful: the part before \u201c@\u201d is only a name; the site is evil.example.|evil.example|0");
    Execute("Array.prototype.filter.call(document.querySelectorAll('#ask-buttons button'), function (b) {"
            "  return b.textContent === 'Cancel'; })[0].click();");
    EXPECT_EQ(When("cancelled", "document.getElementById('ask-dialog').hidden", "window.opened.length"), "0");
}

// A line of 200,000 characters of the most styled shape: its first drawing, "Show all", a tab
// switch and back each leave the page answering at once (drawn as tens of thousands of styled
// pieces, the window was held for minutes; here a minute and more all told). The bound of each
// wait only catches such a hold.
TEST_F(ChatWindowTest, AHugeStyledLineNeverHoldsTheWindow) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    std::string line;
    while (line.size() < 200000) line += "[b]x[/b]";
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(ben, line.c_str(), 1, "l3"), 0u);
    const std::string last = "Array.prototype.slice.call(document.querySelectorAll('#chat-log .chat-line')).pop()";
    ASSERT_EQ(When("drawn", last + " && " + last + ".querySelector('.chat-line__more')", "1"), "1");
    // Each step, then a call the page answers: within the bound only when nothing holds the window.
    const auto answered = [&](const std::string& key, const std::string& step) {
        // The line is laid out (read its height) and a frame drawn before the call goes.
        Execute(step + "; void document.getElementById('chat-log').scrollHeight;"
                "requestAnimationFrame(function () { setTimeout(function () { CVClient.getIdentities().then(function () {"
                "  CVClient.call_method('result', '" + key + "', 'answered'); }); }, 0); });");
        const auto start = std::chrono::steady_clock::now();
        std::string answer = Result(key, 10);
        std::cout << key << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms" << std::endl;
        return answer;
    };
    for (int click = 0; click < 5; ++click)
        EXPECT_EQ(answered("more" + std::to_string(click),
                           "var more = " + last + ".querySelector('.chat-line__more'); if (more) more.click()"),
                  "answered");
    EXPECT_EQ(When("all", "true", "!" + last + ".querySelector('.chat-line__more') + '|' + (" + last +
                   ".querySelector('.chat-line__text').textContent.length >= 200000 / 8)"),
              "true|true");
    EXPECT_EQ(answered("server-tab", "document.querySelector('#chat-tabs [data-chat=\"server\"]').click()"), "answered");
    EXPECT_EQ(answered("channel-tab", "document.querySelector('#chat-tabs [data-chat=\"channel\"]').click()"), "answered");
}

// A long line draws its first 2,000 characters; "Show all" draws the rest.
TEST_F(ChatWindowTest, ALongLineDrawsItsStartAndShowAllTheRest) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    const std::string long_line = "[b]" + std::string(5000, 'y') + "[/b]";
    ASSERT_EQ(binding->voiceLib().requestSendChannelTextMsg(ben, long_line.c_str(), 1, "l2"), 0u);
    const std::string last = "Array.prototype.slice.call(document.querySelectorAll('#chat-log .chat-line')).pop()";
    EXPECT_EQ(When("capped", last + ".textContent.indexOf('yyy') >= 0",
                   last + ".querySelector('strong').textContent.length + '|' + " + last + ".querySelector('.chat-line__more').textContent"),
              "2000|Show all");
    Execute(last + ".querySelector('.chat-line__more').click();");
    EXPECT_EQ(When("all", last + ".querySelector('strong').textContent.length > 2000",
                   last + ".querySelector('strong').textContent.length + '|' + !!" + last + ".querySelector('.chat-line__more')"),
              "5000|false");
}

// Lines that came while connected and went past the tab's window are paged back like the rest:
// every stored line once, in order.
TEST_F(ChatWindowTest, LinesPastTheWindowArePagedBackEachOnce) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    const ui::VoiceLibApi& api = binding->voiceLib();
    for (int k = 1; k <= 520; ++k) {
        ASSERT_EQ(api.requestSendChannelTextMsg(ben, ("live " + std::to_string(k)).c_str(), 1, "f"), 0u);
    }
    // Every line arrived and is stored.
    ASSERT_EQ(When("arrived", ChatText() + ".indexOf('live 520') >= 0", "1"), "1");
    Execute("(function poll() { var m = CVServers.current();"
            "  CVClient.getChatMessages('default', m.serverIdentity, 'channel', -1, 1).then(function (r) {"
            "    if (r[0].total_messages >= 520) CVClient.call_method('result', 'stored', String(r[0].total_messages));"
            "    else setTimeout(poll, 50); }); })();");
    ASSERT_EQ(Result("stored"), "520");
    const std::string paged = PageBack("live ", 520, "paged-live");
    const std::vector<std::string> parts = Fields(paged);
    ASSERT_EQ(parts.size(), 4u) << paged;
    EXPECT_EQ(parts[0], "520") << paged;
    EXPECT_EQ(parts[1], "") << "lines out of place: " << paged;
    EXPECT_LE(std::stoi(parts[2]), 320) << paged;
}

// A line that comes while the settings file is held elsewhere (so the history refuses it) is
// shown all the same, marked "not saved", and the page tells that settings are not saved; once
// the file is free again, the next line is saved and carries no mark.
TEST_F(ChatWindowTest, ALineTheHistoryRefusedIsShownMarkedAndTold) {
    Connect("Ann");
    const std::uint64_t ben = Other("Ben");
    const ui::VoiceLibApi& api = binding->voiceLib();
    {
        settings_test::HeldSettings held(settings, /*let_go_when_a_reader_gives_up=*/false);
        ASSERT_EQ(api.requestSendChannelTextMsg(ben, "while held", 1, "h"), 0u);
        EXPECT_EQ(When("refused-line",
                       "Array.prototype.some.call(document.querySelectorAll('#chat-log .chat-line'), function (l) {"
                       "  return l.textContent.indexOf('while held') >= 0 &&"
                       "    (l.querySelector('.chat-line__unsaved') || {}).textContent === 'not saved'; })"
                       " && document.getElementById('start-notice').textContent.indexOf('Settings cannot be saved') >= 0",
                       "1"),
                  "1");
    }
    ASSERT_EQ(api.requestSendChannelTextMsg(ben, "after", 1, "a"), 0u);
    EXPECT_EQ(When("saved-line",
                   "Array.prototype.some.call(document.querySelectorAll('#chat-log .chat-line'), function (l) {"
                   "  return l.textContent.indexOf('after') >= 0 && !l.querySelector('.chat-line__unsaved'); })",
                   "1"),
              "1");
    Execute("(function poll() { var m = CVServers.current();"
            "  CVClient.getChatMessages('default', m.serverIdentity, 'channel', -1, 10).then(function (r) {"
            "    var texts = r[0].messages.map(function (x) { return x.content; });"
            "    if (texts.indexOf('after') >= 0) CVClient.call_method('result', 'stored', texts.join(','));"
            "    else setTimeout(poll, 50); }); })();");
    EXPECT_EQ(Result("stored"), "after");
}

}  // namespace

// A server can send private messages from as many client ids as it likes: the window keeps at
// most a bounded number of private tabs. The oldest one without unread lines goes first, then the
// oldest; the shown tab stays.
TEST_F(ChatWindowTest, PrivateTabsAServerOpensAreBounded) {
    Connect("Ann");
    const std::uint64_t handler = std::stoull(When("handler", "true", "CVServers.current().id"));
    // A private message as the library reports it, from a client the server names.
    auto from = [&](int id) {
        ui::PropertyMap invoker{{"id", ui::VariantType(static_cast<std::uint16_t>(id))},
                                {"nickname", ui::VariantType("Guest " + std::to_string(id))},
                                {"uid", ui::VariantType("uid-" + std::to_string(id))}};
        ui::PropertyMap payload{{"sc_handler_id", ui::VariantType(handler)},
                                {"target_mode", ui::VariantType(static_cast<std::uint16_t>(1))},
                                {"to", ui::VariantType(static_cast<std::uint16_t>(0))},
                                {"message", ui::VariantType(std::string("hello"))},
                                {"invoker", ui::VariantType(std::move(invoker))}};
        binding->emit_event("textMessageEvent", payload);
    };
    const std::string tabs = "Array.prototype.map.call(document.querySelectorAll('#chat-tabs [data-chat^=\"private:\"]'),"
                             " function (t) { return t.getAttribute('data-chat').slice('private:uid-'.length); })";
    auto show = [&](int id) {
        Execute("document.querySelector('#chat-tabs [data-chat=\"private:uid-" + std::to_string(id) + "\"]').click();");
    };
    from(100);
    from(101);
    ASSERT_EQ(When("two", tabs + ".length === 2", tabs + ".join(',')"), "100,101");
    show(101);  // read: no unread lines left
    show(100);  // read and shown
    for (int id = 102; id <= 140; ++id) from(id);
    std::string expected = "100";
    for (int id = 110; id <= 140; ++id) expected += "," + std::to_string(id);
    EXPECT_EQ(When("bounded", tabs + ".indexOf('140') >= 0", tabs + ".join(',')"), expected);
    EXPECT_EQ(When("shown", "true", "document.querySelector('#chat-tabs .chat-tab--current').getAttribute('data-chat')"),
              "private:uid-100");
}

// A burst of arrivals into the own channel reported in one go (a big server's busy moment): the
// channel tab counts them in a line a drawing ("400 clients joined"), not a line each that would
// scroll by unread, and puts that into the log a frame's lines at a time; the tree holds every
// newcomer. Arrivals, moves and leaves elsewhere on the server are no lines of it; leaves from the
// own channel are counted as its arrivals are.
TEST_F(ChatWindowTest, TheChannelTabCountsABurstOfTheOwnChannelsArrivalsAndTellsNothingOfOthers) {
    Connect("Page");
    const std::uint64_t handler = std::stoull(When("handler", "true", "CVServers.current().id"));
    const std::string channel = When("channel", "true", "CVServers.own(CVServers.current()).channel");
    const std::string other = When("other", "true",
                                   "Object.keys(CVServers.current().channels).filter(function (id) { return id !== '" +
                                       channel + "'; })[0] || ''");
    ASSERT_FALSE(other.empty()) << "the server has one channel only";
    // The insertions into the log each task made (the observer hears them after each task), and
    // what the notices of the test's clients told: "<joined> <left> <lines>" from the mark on.
    Execute("window.burst = {adds: 0, most: 0};"
            "new MutationObserver(function (records) {"
            "  var adds = records.filter(function (r) { return r.addedNodes.length > 0; }).length;"
            "  burst.adds += adds; burst.most = Math.max(burst.most, adds);"
            "}).observe(document.getElementById('chat-log'), {childList: true});"
            "window.told = function () {"
            "  var joined = 0, left = 0, lines = 0, others = [];"
            "  Array.prototype.forEach.call(document.querySelectorAll('#chat-log .chat-line__text'), function (n, k) {"
            "    if (k < window.mark) return;"
            "    var t = n.textContent, c = /^(\\d+) clients? (joined|left)(?:, (\\d+) left)?$/.exec(t);"
            "    if (c) { lines++; if (c[2] === 'joined') joined += +c[1]; else left += +c[1]; left += +(c[3] || 0); }"
            "    else if (/ connected$/.test(t)) { lines++; joined++; }"
            "    else if (/ disconnected$/.test(t)) { lines++; left++; }"
            // The connection's own notices (the sound devices failing to open, late on a busy
            // machine) may come meanwhile: only lines of the test's clients count.
            "    else if (t.indexOf('Joiner ') >= 0) others.push(t);"
            "  });"
            "  return joined + ' ' + left + ' ' + lines + (others.length ? ' others: ' + others.join('; ') : '');"
            "};"
            "window.mark = document.querySelectorAll('#chat-log .chat-line__text').length;");
    const std::string tree_rows = [](const std::string& prefix) {
        return "Array.prototype.filter.call(document.querySelectorAll('#channel-tree .tree__client .tree__name'),"
               "  function (n) { return n.textContent.indexOf('" + prefix + "') === 0; }).length";
    }("Joiner ");
    const auto name = [](int i) { return ui::PropertyMap{{"1", ui::VariantType("Joiner " + std::to_string(i))}}; };
    constexpr int kJoins = 400;
    for (int i = 0; i < kJoins; ++i) EmitMove(handler, static_cast<std::uint16_t>(1000 + i), "0", channel, name(i));
    // The chat and the tree draw a flood apart: both are waited for.
    const std::string joined = When("burst", tree_rows + " === " + std::to_string(kJoins) + " && told().indexOf('" +
                                             std::to_string(kJoins) + " 0 ') === 0",
                                    "told() + '|' + burst.most");
    const std::string lines = joined.substr(joined.find(' ', joined.find(' ') + 1) + 1);
    EXPECT_LE(std::stoi(lines), kJoins / 10) << joined;
    EXPECT_EQ(joined.substr(joined.find('|')), "|1")
        << "the most insertions into the log in one task (a drawing per notice puts each line in on its own)";

    // Elsewhere: arrivals into the other channel and leaves from it. Then one arrival into the own
    // channel, told as it came, once the others were heard.
    Execute("window.mark = document.querySelectorAll('#chat-log .chat-line__text').length;");
    for (int i = 0; i < 50; ++i) EmitMove(handler, static_cast<std::uint16_t>(2000 + i), "0", other, name(2000 + i));
    for (int i = 0; i < 50; i += 2) EmitMove(handler, static_cast<std::uint16_t>(2000 + i), other, "0", {});
    ASSERT_EQ(When("elsewhere", "CVServers.current().clients['2049'] && !CVServers.current().clients['2048']", "1"), "1");
    EmitMove(handler, 3000, "0", channel, name(3000));
    EXPECT_EQ(When("marker", ChatText() + ".indexOf('Joiner 3000 connected') >= 0", "told()"), "1 0 1");

    // Leaves from the own channel are counted too.
    Execute("window.mark = document.querySelectorAll('#chat-log .chat-line__text').length;");
    for (int i = 0; i < 100; ++i) EmitMove(handler, static_cast<std::uint16_t>(1000 + i), channel, "0", {});
    EXPECT_EQ(When("left", "told().indexOf('0 100 ') === 0", "told().split(' ').length"), "3");
}

// A client that leaves and comes back under its name (a reconnect) is drawn into its channel
// alone: the tree is not drawn whole again, as it is for a newcomer whose name is shown already
// (the unique-id marks of equal names).
TEST_F(ChatWindowTest, AClientThatLeftAndComesBackIsDrawnWithoutTheWholeTree) {
    Connect("Page");
    const std::uint64_t handler = std::stoull(When("handler", "true", "CVServers.current().id"));
    const std::string channel = When("channel", "true", "CVServers.own(CVServers.current()).channel");
    const auto move = [&](const std::string& from, const std::string& to) {
        EmitMove(handler, 3000, from, to,
                 {{"1", ui::VariantType(std::string("Rejoiner"))}, {"0", ui::VariantType(std::string("rejoiner-uid"))}});
    };
    const std::string row = "document.querySelector('#channel-tree [data-key=\"client:3000\"]')";
    move("0", channel);
    ASSERT_EQ(When("came", row + " !== null", "1"), "1");
    const int before = std::stoi(When("before", "true", "CVTree.draws()"));
    move(channel, "0");
    ASSERT_EQ(When("went", row + " === null", "1"), "1");
    move("0", channel);
    EXPECT_EQ(When("back", row + " !== null", "CVTree.draws() - " + std::to_string(before)), "0")
        << "whole drawings of the tree for the client's return";
}

// A channel keeps its group of rows while its clients come and go: the last one leaving empties
// and hides it (nothing of it is shown, nor told as open), the next one fills the same group again
// (a flood made and dropped a group with each channel's first and last client).
TEST_F(ChatWindowTest, AChannelKeepsItsGroupWhileItsClientsComeAndGo) {
    Connect("Page");
    const std::uint64_t handler = std::stoull(When("handler", "true", "CVServers.current().id"));
    const std::string channel = When("channel", "true", "CVServers.own(CVServers.current()).channel");
    const std::string other = When("other", "true",
                                   "Object.keys(CVServers.current().channels).filter(function (id) { return id !== '" +
                                       channel + "' && !(CVServers.current().children[id] || []).length; })[0] || ''");
    ASSERT_FALSE(other.empty()) << "the server has no other channel without sub-channels";
    const auto move = [&](const std::string& from, const std::string& to) {
        EmitMove(handler, 3002, from, to, {{"1", ui::VariantType(std::string("Visitor"))}});
    };
    const std::string row = "document.querySelector('#channel-tree [data-key=\"client:3002\"]')";
    const std::string item = "document.querySelector('#channel-tree [data-key=\"channel:" + other + "\"]')";
    const std::string group = item + ".querySelector(':scope > ul')";
    const std::string look = "(" + group + " ? (" + group + ".kept ? 'kept ' : 'new ') + (" + group + ".hidden ? 'hidden ' : 'shown ') + " +
                             group + ".children.length : 'none') + ' ' + " + item + ".getAttribute('aria-expanded')";
    move("0", other);
    ASSERT_EQ(When("came", row + " !== null", look), "new shown 1 true");
    Execute(group + ".kept = true;");
    move(other, "0");
    EXPECT_EQ(When("went", row + " === null", look), "kept hidden 0 null");
    move("0", other);
    EXPECT_EQ(When("back", row + " !== null", look), "kept shown 1 true");
}

// A client of a closed channel has no row but is no newcomer: its move out is drawn into the
// channel it enters alone, not by drawing the whole tree again (which a big server with a closed
// channel paid at each move of one of its clients).
TEST_F(ChatWindowTest, AClientMovedOutOfAClosedChannelIsDrawnWithoutTheWholeTree) {
    Connect("Page");
    const std::uint64_t handler = std::stoull(When("handler", "true", "CVServers.current().id"));
    const std::string channel = When("channel", "true", "CVServers.own(CVServers.current()).channel");
    const std::string other = When("other", "true",
                                   "Object.keys(CVServers.current().channels).filter(function (id) { return id !== '" +
                                       channel + "'; })[0] || ''");
    ASSERT_FALSE(other.empty()) << "the server has one channel only";
    const auto move = [&](const std::string& from, const std::string& to) {
        EmitMove(handler, 3001, from, to,
                 {{"1", ui::VariantType(std::string("Mover"))}, {"0", ui::VariantType(std::string("mover-uid"))}});
    };
    const std::string row = "document.querySelector('#channel-tree [data-key=\"client:3001\"]')";
    const std::string own = "document.querySelector('#channel-tree [data-key=\"channel:" + channel + "\"]')";
    move("0", channel);
    ASSERT_EQ(When("came", row + " !== null", "1"), "1");
    // Room for two: with the own client and the mover the channel is full.
    Execute("var p = CVServers.current().channels['" + channel + "'].props;"
            "p[CVServers.C.MAXCLIENTS] = 2; p[CVServers.C.UNLIMITED] = 0; CVTree.render();");
    const std::string tag = own + ".querySelector(':scope > .tree__row .tree__tag')";
    ASSERT_EQ(When("full", tag + " !== null", tag + ".textContent"), "full");
    Execute(own + ".querySelector('.tree__twisty').click();");
    ASSERT_EQ(When("closed", row + " === null && " + own + ".getAttribute('aria-expanded') === 'false'", "1"), "1");
    const int before = std::stoi(When("before", "true", "CVTree.draws()"));
    move(channel, other);
    EXPECT_EQ(When("moved", row + " !== null",
                   row + ".parentNode.parentNode.getAttribute('data-key') + ' ' + (CVTree.draws() - " +
                       std::to_string(before) + ")"),
              "channel:" + other + " 0")
        << "the channel the client entered, and the whole drawings of the tree for the move";
    // The closed channel it left is drawn too: no longer full.
    EXPECT_EQ(When("not-full", tag + " === null", "String(" + tag + " && " + tag + ".textContent)"), "null");
    // A top-level channel out of sight counts as tall as its rows: each one's given height is its
    // rows' (its own, and those within it while it is open), after the move too.
    const std::string heights =
        "(function () {"
        "  var h = document.querySelector('#channel-tree [data-key=\"server\"] > .tree__row').getBoundingClientRect().height;"
        "  var wrong = [];"
        "  document.querySelectorAll('#channel-tree .tree__item[aria-level=\"2\"]').forEach(function (c) {"
        "    var want = (1 + c.querySelectorAll('.tree__item').length) * h + 'px';"
        "    if (c.style.containIntrinsicSize !== want) wrong.push(c.getAttribute('data-key') + ': ' + c.style.containIntrinsicSize + ', not ' + want);"
        "  });"
        "  return wrong.join('; ') || 'as drawn';"
        "})()";
    EXPECT_EQ(When("heights", heights + " === 'as drawn'", heights), "as drawn");
}


// A device of one connection that did not open, told while another connection's tab is shown:
// the sentence goes to the channel tab of the connection whose device it is (it went to the tab
// shown when the answer came). The second connection's opening of its speakers is held until the
// person is back on the first tab.
class HeldDeviceChatTest : public binding_page::HeldCallHost<ChatWindowTest> {
protected:
    void Configure(ui::BindingSetup& setup) override {
        HeldCallHost::Configure(setup);
        setup.voice_lib.openPlaybackDevice = &open_playback;
    }

private:
    static unsigned int open_playback(std::uint64_t id, const char* mode, const char* device) {
        hold_on_handler_thread();
        return real_.openPlaybackDevice(id, mode, device);
    }
};

TEST_F(HeldDeviceChatTest, ADeviceThatDidNotOpenIsToldInItsOwnConnectionsChat) {
    Connect("Ann");
    const std::string notice = "The playback device did not open";
    ASSERT_EQ(When("first-told", ChatText() + ".indexOf('" + notice + "') >= 0", "1"), "1");
    const std::string first = When("first", "CVServers.current()", "CVServers.current().id");
    // Every chat line as the page adds it: "cv-chat <connection> <tab> <text>".
    Execute("window.chatLines = [];"
            "(function (log) { console.log = function (text) {"
            "  if (String(text).indexOf('cv-chat ') === 0) window.chatLines.push(String(text));"
            "  return log.apply(console, arguments); }; })(console.log);");
    Arm();
    Execute("CVConnectDialog.open({});"
            "document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
            "document.getElementById('connect-nickname').value = 'Ann2';"
            "document.getElementById('connect-button').click();");
    ASSERT_TRUE(RunUntil([&] { return Held(); }, 60));
    // While the call is held no page call is answered: the page is read through its title.
    const auto through_title = [&](const std::string& script, const std::string& prefix) {
        std::string read;
        RunUntil([&] {
            Execute("document.title = " + script + ";");
            return RunUntil([&] { return title().rfind(prefix, 0) == 0; }, 5) && !(read = title()).empty() &&
                   read.find("pending") == std::string::npos;
        }, 30);
        return read.substr(prefix.size());
    };
    const std::string other = through_title(
        "(function (tabs) { return 'second ' + (tabs.length === 2 ? tabs[1].getAttribute('data-handler') : 'pending'); })"
        "(document.querySelectorAll('.server-tab'))", "second ");
    ASSERT_FALSE(other.empty());
    ASSERT_NE(other, first);
    EXPECT_EQ(through_title("(document.getElementById('server-tab-" + first + "').click(), 'shown ' + CVServers.current().id)",
                            "shown "),
              first);
    release();
    EXPECT_EQ(When("told", "window.chatLines.some(function (l) { return l.indexOf('" + notice + "') >= 0; })",
                   "window.chatLines.filter(function (l) { return l.indexOf('" + notice + "') >= 0; })[0]"
                   ".split(' ').slice(0, 3).join(' ')"),
              "cv-chat " + other + " channel") << When("lines", "true", "window.chatLines.join(' | ')");
}

// Two servers of different keys, the second naming itself by the first one's unique id: what was
// said on either is kept as that server's history alone. The window reloaded while on the second
// (which then reads the connection's values anew) shows nothing of the first's history, and at
// each server's next connect its channel tab brings its own lines and none of the other's.
class ClaimedServerIdChatTest : public ChatWindowTest {
protected:
    // The two servers' chains come from one root, the one the page's client trusts.
    static voice_script::Faults OneRoot() {
        voice_script::Faults faults;
        faults.rootSeed = "claimed server id";
        return faults;
    }
    void Configure(ui::BindingSetup& setup) override {
        ChatWindowTest::Configure(setup);
        hostile.script().setAnnouncedUniqueId(first.script().serverUniqueId());
    }
    // Ends the shown connection and waits until the window has heard of it.
    void Disconnect() {
        const std::string key = "disconnect" + std::to_string(++disconnects);
        const std::uint64_t id = std::stoull(When(key, "CVServers.current()", "CVServers.current().id"));
        ASSERT_EQ(binding->voiceLib().stopConnection(id, ""), 0u);
        ASSERT_EQ(When(key + "-ended", "CVServers.current().status === 0", "1"), "1");
    }
    // The texts of the channel conversation stored under `server_uid`.
    std::string Stored(const std::string& server_uid) {
        std::string texts;
        for (const StoredChatMessage& line : settings.get_messages("default", server_uid, "channel", -1, 50).messages)
            texts += (texts.empty() ? "" : "|") + line.content;
        return texts;
    }
    // Page script: the texts of the message lines in the log.
    static std::string Lines() {
        return "Array.prototype.map.call(document.querySelectorAll('#chat-log .chat-line--message .chat-line__text'),"
               "  function (t) { return t.textContent; }).join('|')";
    }

    voice_script::PeerServer first{OneRoot()};
    voice_script::PeerServer hostile{OneRoot()};
    int disconnects = 0;
};

TEST_F(ClaimedServerIdChatTest, EachServersHistoryIsItsOwnThoughAnotherClaimsItsId) {
    const std::string first_uid = first.script().serverUniqueId();
    const std::string hostile_uid = hostile.script().serverUniqueId();
    ASSERT_NE(first_uid, hostile_uid);

    Connect("Ann", first);
    Type("said on the first");
    ASSERT_TRUE(RunUntil([&] { return Stored(first_uid) == "said on the first"; }, 30)) << Stored(first_uid);
    Disconnect();

    Connect("Mal", hostile);
    ASSERT_TRUE(ReloadUntilTitle("Corvelant #/main")) << title();
    ASSERT_EQ(When("taken-over", "CVServers.current() && CVServers.current().status === 4 && "
                   "document.querySelector('#channel-tree .tree__client--own')", "1"), "1");
    Type("said on the hostile");
    ASSERT_TRUE(RunUntil([&] { return Stored(first_uid) + Stored(hostile_uid) != "said on the first"; }, 30));
    EXPECT_EQ(Stored(first_uid), "said on the first");
    EXPECT_EQ(Stored(hostile_uid), "said on the hostile");
    // The window's history read for the taken-over connection came before this line's save.
    EXPECT_EQ(When("hostile-log", "(" + Lines() + ").indexOf('said on the hostile') >= 0", Lines()),
              "said on the hostile");
    Disconnect();

    Connect("Ann", first);
    EXPECT_EQ(When("first-again", "(" + Lines() + ").indexOf('said on the first') >= 0", Lines()),
              "said on the first");
    Disconnect();

    Connect("Mal", hostile);
    EXPECT_EQ(When("hostile-again", "(" + Lines() + ").indexOf('said on the hostile') >= 0", Lines()),
              "said on the hostile");
}
