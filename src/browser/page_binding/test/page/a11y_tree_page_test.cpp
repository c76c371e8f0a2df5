// The program's window as assistive technology reads it: the channel tree and the bookmarks tree
// are read over AT-SPI, from the accessibility bus this test starts, by a small script that asks
// as a screen reader asks (a11y_outline.py). Each tree reads as a tree of tree items from the
// first moment it is read, before anything is in it and after it is filled: the web engine fixes
// an element's role when it first builds the element's accessible object, so a tree that once
// held anything but tree items stays a plain section of list items for good.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accessibility_bus.h"
#include "client_ui_page_host.h"
#include "voice_server_script/peer_server.h"
#include "x_key_injector.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

const char kChannels[] = "Channels and clients";
const char kBookmarks[] = "Bookmarks and folders";

// One accessible object of an outline ("role[child,child]", as a11y_outline.py prints it).
struct Node {
    std::string role;
    std::vector<Node> children;
};

bool Parse(const std::string& text, size_t& at, Node& node, int depth = 0) {
    if (depth > 100) return false;
    const size_t open = text.find('[', at);
    if (open == std::string::npos) return false;
    node.role = text.substr(at, open - at);
    at = open + 1;
    if (at < text.size() && text[at] == ']') return ++at, true;
    while (at < text.size()) {
        node.children.emplace_back();
        if (!Parse(text, at, node.children.back(), depth + 1)) return false;
        if (at < text.size() && text[at] == ',') { ++at; continue; }
        if (at < text.size() && text[at] == ']') return ++at, true;
        return false;
    }
    return false;
}

int Count(const Node& node, const std::string& role) {
    int n = node.role == role;
    for (const auto& c : node.children) n += Count(c, role);
    return n;
}

// Where the outline is no valid tree as assistive technology reads one: the root a "tree", its
// children tree items, below a tree item only tree items or groups ("panel") of tree items.
// Empty when it is valid.
std::string Fault(const Node& node, const std::string& path = "") {
    const std::string here = path.empty() ? node.role : path + " > " + node.role;
    if (path.empty() && node.role != "tree") return "the element reads as " + here;
    for (const auto& c : node.children) {
        const bool allowed = node.role == "panel" || path.empty() ? c.role == "tree item"
                                                                   : c.role == "tree item" || c.role == "panel";
        if (!allowed) return "a " + c.role + " in " + here;
        if (std::string f = Fault(c, here); !f.empty()) return f;
    }
    return "";
}

// Whether a tree item lies under another tree item.
bool Nested(const Node& node, bool under_item = false) {
    if (node.role == "tree item" && under_item) return true;
    for (const auto& c : node.children)
        if (Nested(c, under_item || node.role == "tree item")) return true;
    return false;
}

class A11yTreePageTest : public binding_page::ClientUiPageHost {
protected:
    void SetUp() override {
        // Before the toolkit starts: its bridge and the web process look for the bus only then.
        const std::string why = bus.Start();
        ASSERT_EQ(why, "");
        ClientUiPageHost::SetUp();
        if (HasFatalFailure() || !close_first_start) return;
        // The first start opens the connect dialog; while a modal dialog is open, the rest of the
        // window is hidden from assistive technology. It is closed as a person closes it.
        ASSERT_EQ(When("first-start", "!document.getElementById('connect-dialog').hidden", "1"), "1");
        Execute("CVUI.closeDialog('connect-dialog');");
        ASSERT_EQ(When("closed", "document.getElementById('connect-dialog').hidden", "1"), "1");
    }
    void TearDown() override {
        ClientUiPageHost::TearDown();
        bus.Stop();
    }

    // What a11y_outline.py prints for `names`, by name, read while this process's loop runs (its
    // own window's objects are answered from it). Bounded: a script that hangs is ended.
    std::map<std::string, std::string> Outlines(const std::vector<std::string>& names, bool states = false) {
        std::vector<std::string> args;
        if (states) args.push_back("--states");
        args.insert(args.end(), names.begin(), names.end());
        const std::string text = RunScript(args);
        std::map<std::string, std::string> out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            for (const auto& name : names)
                if (line.rfind(name + ": ", 0) == 0) out[name] = line.substr(name.size() + 2);
        }
        if (out.size() != names.size()) ADD_FAILURE() << "the outline script said: " << text;
        return out;
    }

    // The object with the keyboard focus as assistive technology reads it: "role|name|<dialog>",
    // or "none".
    std::string Focused() {
        const std::string text = RunScript({"--focused"});
        const size_t at = text.find("focused: ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "the outline script said: " << text;
            return "";
        }
        return text.substr(at + 9, text.find('\n', at) - at - 9);
    }

    // The focus as assistive technology reads it, once it reads `expected` (its reading of a
    // change may come a moment after the page's); the last one read after the bound.
    std::string FocusedOnceItIs(const std::string& expected) {
        std::string read;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // bounds a hang only
        while ((read = Focused()) != expected && std::chrono::steady_clock::now() < end) {
            bool later = false;
            g_timeout_add(200, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &later);
            RunUntil([&] { return later; }, 5);
        }
        return read;
    }

    // All that a11y_outline.py prints with `extra` arguments.
    std::string RunScript(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"/usr/bin/python3", CV_A11Y_OUTLINE_PY, "--pid", std::to_string(getpid()),
                                         "--timeout", "10"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        GSubprocess* script = g_subprocess_newv(
            argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE),
            &error);
        if (!script) {
            ADD_FAILURE() << "the outline script did not start: " << (error ? error->message : "?");
            if (error) g_error_free(error);
            return "";
        }
        // Owned by the callback as well: it may come after a wait that gave up.
        struct Answer {
            bool done = false;
            std::string text;
        };
        auto answer = std::make_shared<Answer>();
        g_subprocess_communicate_utf8_async(
            script, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
                gchar* out = nullptr;
                if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) && out)
                    (*held)->text = out;
                g_free(out);
                (*held)->done = true;
            },
            new std::shared_ptr<Answer>(answer));
        if (!RunUntil([&] { return answer->done; }, 60)) {
            g_subprocess_force_exit(script);
            RunUntil([&] { return answer->done; }, 10);
            ADD_FAILURE() << "the outline script did not end";
        }
        g_object_unref(script);
        last_answer = answer->text;
        return answer->text;
    }

    // The outline of `name` once it shows `items` items (tree items or list items: a tree read
    // wrongly is seen as such, not waited for), as a tree; the last one read after the bound.
    Node TreeOnceItIs(const std::string& name, int items, std::string& text) {
        Node node;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            text = Outlines({name})[name];
            node = Node{};
            size_t at = 0;
            if (Parse(text, at, node) && Count(node, "tree item") + Count(node, "list item") == items) return node;
            bool later = false;
            g_timeout_add(500, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &later);
            RunUntil([&] { return later; }, 5);
        }
        ADD_FAILURE() << name << " never showed " << items << " items; it reads " << text;
        return node;
    }

    // Presses and lets go of `key` (X key code) as a person does, and returns once the page has
    // seen the release (counted by kCountKeyUps, run in the page before the first press).
    void PressKey(binding_page::Injector& inject, unsigned key) {
        inject.key(key, true);
        inject.key(key, false);
        const std::string ups = std::to_string(++key_ups);
        When("up " + ups, "window.keyUps >= " + ups, "1");
    }
    static constexpr const char* kCountKeyUps =
        "window.keyUps = 0; window.addEventListener('keyup', function () { window.keyUps++; }, true);";
    int key_ups = 0;

    // Connects through the connect dialog as "Reader" and waits for the own row in the tree.
    void ConnectReader() {
        Execute("CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = 'Reader';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(When("own", "document.querySelector('#channel-tree .tree__client--own') !== null", "1"), "1");
    }

    int DomItems(const std::string& key, const std::string& tree) {
        return std::stoi(When(key, "true", "document.querySelectorAll('#" + tree + " [role=treeitem]').length"));
    }

    binding_page::AccessibilityBus bus;
    bool close_first_start = true;
    std::string last_answer;  // all the outline script printed last
    voice_script::PeerServer server;
};

TEST_F(A11yTreePageTest, TheChannelTreeReadsAsATreeBeforeAndAfterAConnect) {
    // Read first while nothing is connected: this is when the engine builds the tree's object.
    std::string text;
    Node tree = TreeOnceItIs(kChannels, 0, text);
    EXPECT_EQ(Fault(tree), "") << text;
    EXPECT_EQ(text, "tree[]");

    ConnectReader();
    if (HasFatalFailure()) return;
    const int items = DomItems("channel-items", "channel-tree");
    ASSERT_GE(items, 3);  // the server, its channel, the own client in it
    tree = TreeOnceItIs(kChannels, items, text);
    EXPECT_EQ(Fault(tree), "") << text;
    EXPECT_EQ(Count(tree, "tree item"), items) << text;
    EXPECT_TRUE(Nested(tree)) << text;
    // The connection's tab reads by its server's name (the close button inside it has its own).
    const std::string server_name =
        When("tab-name", "document.querySelector('.server-tab--current .server-tab__name') !== null",
             "document.querySelector('.server-tab--current .server-tab__name').textContent");
    ASSERT_FALSE(server_name.empty());
    Execute("document.querySelector('.server-tab--current').focus();");
    EXPECT_EQ(Focused(), "page tab|" + server_name + "|");

    Execute("document.getElementById('toolbar-disconnect').click();");
    ASSERT_EQ(When("gone", "document.querySelectorAll('#channel-tree [role=treeitem]').length === 0", "1"), "1");
    tree = TreeOnceItIs(kChannels, 0, text);
    EXPECT_EQ(text, "tree[]");
}

// A channel of many sub-channels, whose rows the page draws in chunks laid out only in sight:
// every row reads as a tree item of the channel's group, in the document's order, also those out
// of sight; the tree stays a valid tree, and the keys walk it as any other.
TEST_F(A11yTreePageTest, AChannelOfManySubChannelsReadsAsOneGroupOfTreeItems) {
    ConnectReader();
    if (HasFatalFailure()) return;
    constexpr int kSubs = 250;
    for (int i = 0; i < kSubs; ++i)
        server.peer().sendCommand("notifychannelcreated cid=" + std::to_string(300 + i) + " cpid=2 channel_name=Sub" +
                                  std::to_string(i) + " channel_order=" + std::to_string(i ? 299 + i : 0) +
                                  " channel_flag_permanent=1 invokerid=1 invokername=Admin invokeruid=admin=");
    const std::string subs = "document.querySelectorAll('#channel-tree [data-channel=\"2\"] .tree__item')";
    ASSERT_EQ(When("subs", subs + ".length === " + std::to_string(kSubs),
                   "Array.prototype.map.call(" + subs + ", function (n, k) {"
                   "  return n.querySelector('.tree__name').textContent === 'Sub' + k ? '' : k + ':' + n.textContent; }).join('')"
                   " + '|' + document.querySelectorAll('#channel-tree .tree__chunk').length"),
              "|3")
        << "the rows out of order, and the chunks they are drawn in (what this test reads)";
    const int items = DomItems("channel-items", "channel-tree");
    std::string text;
    Node tree = TreeOnceItIs(kChannels, items, text);
    EXPECT_EQ(Fault(tree), "") << text;
    EXPECT_EQ(Count(tree, "tree item"), items) << text;

    // The arrow keys walk the rows across a chunk's end, to a row of a chunk out of sight, which
    // comes into view; Left goes up to the channel they are in.
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    constexpr unsigned kDown = 116, kLeft = 113;
    const auto press = [&](unsigned code) { inject.key(code, true); inject.key(code, false); };
    Execute("var r = document.querySelector('#channel-tree [data-channel=\"398\"]'); r.scrollIntoView({block: 'end'});"
            "r.querySelector('.tree__row').click();");
    ASSERT_EQ(When("chosen", "document.activeElement && document.activeElement.getAttribute('data-key') === 'channel:398'", "1"), "1");
    ASSERT_TRUE(inject.focusPage());
    const std::string focused = "(document.activeElement && document.activeElement.getAttribute('data-key'))";
    // In view by the frame after the key (the chunk it comes into is drawn with that frame).
    const std::string in_view = "(function () { var p = document.getElementById('channel-tree').closest('.pane').getBoundingClientRect(),"
                                "  r = document.activeElement.querySelector('.tree__row').getBoundingClientRect();"
                                "  return r.height > 0 && r.top >= p.top - 1 && r.bottom <= p.bottom + 1; })()";
    press(kDown);
    press(kDown);
    press(kDown);
    EXPECT_EQ(When("down", focused + " === 'channel:401' && " + in_view, focused + " + ' ' + " + in_view), "channel:401 true");
    press(kLeft);
    EXPECT_EQ(When("left", focused + " === 'channel:2'", focused), "channel:2");
}

// A big server's tree (2,000 channels, a tenth at the top with nine below each, and 3,000
// clients) is drawn in slices, the top first: from the status on, after each slice the rows in
// the document are the first ones of the tree's order. Then a person's keys
// walk it as a small one, through the drawings that opening and closing a channel bring.
TEST_F(A11yTreePageTest, ABigTreeIsDrawnInSlicesTopFirstAndTheKeysWalkIt) {
    constexpr int kChannels = 2000, kClients = 3000;
    std::vector<std::string> view;
    std::string batch;
    for (int cid = 1; cid <= kChannels; ++cid) {
        const int top = kChannels / 10;
        const int parent = cid <= top ? 0 : (cid - top - 1) / 9 + 1;
        const int order = cid <= top ? cid - 1 : (cid - top - 1) % 9 == 0 ? 0 : cid - 1;
        batch += (batch.empty() ? "channellist " : "|") + std::string("cid=") + std::to_string(cid) + " cpid=" +
                 std::to_string(parent) + " channel_name=Channel\\s" + std::to_string(cid) + " channel_order=" +
                 std::to_string(order) + " channel_flag_permanent=1" + (cid == 1 ? " channel_flag_default=1" : "");
        if (cid % 100 == 0) view.push_back(std::move(batch)), batch.clear();
    }
    for (int i = 0; i < kClients; ++i) {
        const std::string clid = std::to_string(100 + i);
        batch += (batch.empty() ? "notifycliententerview " : "|") + std::string("cfid=0 ctid=") +
                 std::to_string(1 + i % kChannels) + " reasonid=0 clid=" + clid + " client_nickname=User\\s" + clid +
                 " client_unique_identifier=uid" + clid + "=";
        if ((i + 1) % 100 == 0) view.push_back(std::move(batch)), batch.clear();
    }
    server.script().setChannelView(view);
    const int want = 1 + kChannels + kClients + 1;  // the server's row and the own client besides
    // Each drawing's end from the status on, as a change of the tree's items tells it: how many
    // there are and the key of the last one.
    Execute("window.slices = []; window.fromFour = false;"
            "var tree = document.getElementById('channel-tree'), items = tree.getElementsByClassName('tree__item');"
            "new MutationObserver(function () {"
            "  var n = items.length, last = slices[slices.length - 1];"
            "  if (window.fromFour && n && (!last || last[0] < " + std::to_string(want) + ") && (!last || last[0] !== n))"
            "    slices.push([n, items[n - 1].getAttribute('data-key')]);"
            "}).observe(tree, {childList: true, subtree: true});"
            "CVClient.on('connectStatusChangeEvent', function (e) {"
            "  if (!e || e.new_status !== 4 || window.fromFour) return;"
            "  window.fromFour = true;"
            "});"
            "CVConnectDialog.open({});"
            "document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
            "document.getElementById('connect-nickname').value = 'Reader';"
            "document.getElementById('connect-button').click();");
    const std::string all = "document.getElementsByClassName('tree__item').length === " + std::to_string(want);
    ASSERT_EQ(When("drawn", all, "1"), "1");
    // Every slice's rows lead the tree's order; the first shows the top.
    EXPECT_EQ(When("slices", "true",
                   "(function () { var keys = Array.prototype.map.call(document.getElementsByClassName('tree__item'),"
                   "  function (n) { return n.getAttribute('data-key'); });"
                   "  var wrong = slices.filter(function (s) { return keys[s[0] - 1] !== s[1]; });"
                   "  var before = slices.filter(function (s) { return s[0] < keys.length; });"
                   "  return (before.length >= 3 ? 'sliced' : 'drawn in ' + slices.length) + ' ' +"
                   "    (wrong.length ? 'out of order ' + JSON.stringify(wrong[0]) : 'in order'); })()"),
              "sliced in order");

    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    constexpr unsigned kHome = 110, kUp = 111, kPageDown = 117, kLeft = 113, kRight = 114, kEnd = 115, kDown = 116;
    const auto press = [&](unsigned code) { inject.key(code, true); inject.key(code, false); };
    const std::string focused = "(document.activeElement && document.activeElement.getAttribute('data-key'))";
    // The key of the row after (or before) `key` in the document's order.
    const auto next = [&](const std::string& key, int by) {
        return When("next " + key + std::to_string(by), "true",
                    "(function () { var keys = Array.prototype.map.call(document.getElementsByClassName('tree__item'),"
                    "  function (n) { return n.getAttribute('data-key'); }); return keys[keys.indexOf('" + key + "') + (" +
                    std::to_string(by) + ")]; })()");
    };
    const auto at = [&](const std::string& step, const std::string& key) {
        return When(step, focused + " === '" + key + "'", focused);
    };
    Execute("document.querySelector('#channel-tree [data-key=\"server\"] > .tree__row').click();");
    ASSERT_EQ(at("chosen", "server"), "server");
    ASSERT_TRUE(inject.focusPage());
    const std::string last = When("last", "true", "(function (n) { return n[n.length - 1].getAttribute('data-key'); })"
                                  "(document.getElementsByClassName('tree__item'))");
    press(kEnd);
    EXPECT_EQ(at("end", last), last);
    press(kHome);
    EXPECT_EQ(at("home", "server"), "server");
    press(kDown);
    EXPECT_EQ(at("down", "channel:1"), "channel:1");
    const std::string first_inside = next("channel:1", 1);
    press(kDown);
    EXPECT_EQ(at("down inside", first_inside), first_inside);
    press(kUp);
    EXPECT_EQ(at("up", "channel:1"), "channel:1");
    // Left closes channel 1 (a whole drawing), Down goes past it to the next top-level channel.
    press(kLeft);
    EXPECT_EQ(When("channel closed", "document.querySelector('#channel-tree [data-key=\"channel:1\"]').getAttribute('aria-expanded') === 'false'",
                   focused),
              "channel:1");
    press(kDown);
    EXPECT_EQ(at("past", "channel:2"), "channel:2");
    press(kUp);
    EXPECT_EQ(at("back", "channel:1"), "channel:1");
    press(kRight);
    EXPECT_EQ(When("channel opened", "document.querySelector('#channel-tree [data-key=\"channel:1\"]').getAttribute('aria-expanded') === 'true'",
                   focused),
              "channel:1");
    press(kDown);
    EXPECT_EQ(at("inside again", first_inside), first_inside);
    // PageDown scrolls the tree's pane; the focus stays on its row, and Down goes on from it.
    press(kPageDown);
    EXPECT_EQ(When("paged", "document.getElementById('channel-tree').closest('.pane').scrollTop > 0", focused), first_inside);
    press(kDown);
    const std::string after = next(first_inside, 1);
    EXPECT_EQ(at("on", after), after);
    // The rows keep their levels and places in their groups for assistive technology.
    EXPECT_EQ(When("levels", "true",
                   "(function (r) { return r.getAttribute('aria-level') + ' ' + r.parentNode.closest('[role=treeitem]').getAttribute('data-key'); })"
                   "(document.querySelector('#channel-tree [data-key=\"channel:" + std::to_string(kChannels) + "\"]'))"),
              "3 channel:" + std::to_string((kChannels - kChannels / 10 - 1) / 9 + 1));
}

// A closed channel's rows are kept: opening it again puts back the same rows and group (a channel
// of thousands of sub-channels had every row made anew), without one that went meanwhile, and they
// read as tree items of its group again.
TEST_F(A11yTreePageTest, AClosedChannelsRowsComeBackWhenItOpensAgain) {
    Execute("CVConnectDialog.open({});"
            "document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
            "document.getElementById('connect-nickname').value = 'Reader';"
            "document.getElementById('connect-button').click();");
    ASSERT_EQ(When("own", "document.querySelector('#channel-tree .tree__client--own') !== null", "1"), "1");
    constexpr int kSubs = 30;
    for (int i = 0; i < kSubs; ++i)
        server.peer().sendCommand("notifychannelcreated cid=" + std::to_string(300 + i) + " cpid=2 channel_name=Sub" +
                                  std::to_string(i) + " channel_order=" + std::to_string(i ? 299 + i : 0) +
                                  " channel_flag_permanent=1 invokerid=1 invokername=Admin invokeruid=admin=");
    const std::string channel = "document.querySelector('#channel-tree [data-key=\"channel:2\"]')";
    const std::string subs = "Array.prototype.slice.call(document.querySelectorAll('#channel-tree [data-key=\"channel:2\"] .tree__item'))";
    ASSERT_EQ(When("subs", subs + ".length === " + std::to_string(kSubs), subs + ".length"), std::to_string(kSubs));
    Execute("window.keptRows = " + subs + "; window.keptGroup = " + channel + ".querySelector('[role=group]');" +
            channel + ".querySelector('.tree__twisty').click();");
    ASSERT_EQ(When("channel closed", channel + ".getAttribute('aria-expanded') === 'false' && " + subs + ".length === 0",
                   "document.querySelectorAll('#channel-tree .tree__item').length"),
              std::to_string(DomItems("all closed", "channel-tree")));
    // One sub-channel goes while the channel is closed.
    server.peer().sendCommand("notifychanneldeleted invokerid=1 invokername=Admin invokeruid=admin= cid=310");
    ASSERT_EQ(When("gone", "!CVServers.current().channels['310']", "1"), "1");
    Execute(channel + ".querySelector('.tree__twisty').click();");
    EXPECT_EQ(When("channel opened", channel + ".getAttribute('aria-expanded') === 'true' && " + subs + ".length === " +
                   std::to_string(kSubs - 1),
                   "(function (now) { var wanted = keptRows.filter(function (n) { return n.getAttribute('data-key') !== 'channel:310'; });"
                   "  return (now.every(function (n, k) { return n === wanted[k]; }) ? 'the same rows' : 'rows made anew') + ' ' +"
                   "    (" + channel + ".querySelector('[role=group]') === keptGroup ? 'the same group' : 'another group'); })(" + subs + ")"),
              "the same rows the same group");
    const int items = DomItems("all open", "channel-tree");
    std::string text;
    Node tree = TreeOnceItIs(kChannels, items, text);
    EXPECT_EQ(Fault(tree), "") << text;
}

// A channel of 1,500 sub-channels: the rows of its chunks far out of sight stay in the document
// undrawn (they cost nothing), each row tells its place in the group, and the keys reach every
// row, which is drawn and in view once it has the focus, also for assistive technology.
TEST_F(A11yTreePageTest, ABigGroupsRowsFarOutOfSightAreNotDrawnAndTheKeysReachThem) {
    constexpr int kSubs = 1500;
    // Lobby, then Wide with its sub-channels, 100 channels a list command.
    std::vector<std::string> channels = {
        "cid=1 cpid=0 channel_name=Lobby channel_order=0 channel_flag_permanent=1 channel_flag_default=1",
        "cid=2 cpid=0 channel_name=Wide channel_order=1 channel_flag_permanent=1"};
    for (int cid = 3; cid < 3 + kSubs; ++cid)
        channels.push_back("cid=" + std::to_string(cid) + " cpid=2 channel_name=Sub\\s" + std::to_string(cid) +
                           " channel_order=" + std::to_string(cid == 3 ? 0 : cid - 1) + " channel_flag_permanent=1");
    std::vector<std::string> view;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i % 100 == 0) view.push_back("channellist ");
        else view.back() += "|";
        view.back() += channels[i];
    }
    server.script().setChannelView(view);
    Execute("CVConnectDialog.open({});"
            "document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
            "document.getElementById('connect-nickname').value = 'Reader';"
            "document.getElementById('connect-button').click();");
    const auto rowOf = [](int cid) { return "document.querySelector('#channel-tree [data-key=\"channel:" + std::to_string(cid) + "\"]')"; };
    const std::string last = rowOf(2 + kSubs);
    ASSERT_EQ(When("subs", "document.querySelectorAll('#channel-tree [data-key=\"channel:2\"] .tree__item').length === " +
                   std::to_string(kSubs), "1"), "1");
    // A few frames on: the first rows are drawn, the last ones are in the document undrawn.
    Execute("window.settled = false; requestAnimationFrame(function () { requestAnimationFrame(function () {"
            "  requestAnimationFrame(function () { setTimeout(function () { window.settled = true; }, 200); }); }); });");
    EXPECT_EQ(When("far", "window.settled",
                   "(" + rowOf(3) + ".getClientRects().length > 0 ? 'first drawn' : 'first undrawn') + ' ' +"
                   "(" + last + ".getClientRects().length > 0 ? 'last drawn' : 'last undrawn') + ' ' +"
                   "[" + rowOf(3) + ", " + last + "].map(function (r) { return r.getAttribute('aria-posinset') + '/' + r.getAttribute('aria-setsize'); }).join(' ')"),
              "first drawn last undrawn 1/1500 1500/1500");

    // End reaches the last row (drawn, in view, focused); Up the one before it; Home the server.
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    constexpr unsigned kHome = 110, kUp = 111, kEnd = 115;
    const auto press = [&](unsigned code) { inject.key(code, true); inject.key(code, false); };
    const std::string focused = "(document.activeElement && document.activeElement.getAttribute('data-key'))";
    // In view by the frame after the key (the chunk it comes into is drawn with that frame).
    const std::string in_view = "(function () { var p = document.getElementById('channel-tree').closest('.pane').getBoundingClientRect(),"
                                "  r = document.activeElement.querySelector('.tree__row').getBoundingClientRect();"
                                "  return r.height > 0 && r.top >= p.top - 1 && r.bottom <= p.bottom + 1; })()";
    Execute(rowOf(3) + ".querySelector('.tree__row').click();");
    ASSERT_EQ(When("chosen", focused + " === 'channel:3'", "1"), "1");
    ASSERT_TRUE(inject.focusPage());
    const std::string last_key = "channel:" + std::to_string(2 + kSubs);
    press(kEnd);
    EXPECT_EQ(When("end", focused + " === '" + last_key + "' && " + in_view, focused + " + ' ' + " + in_view), last_key + " true");
    const std::string read = Focused();
    EXPECT_EQ(read.rfind("tree item|", 0), 0u) << read;
    EXPECT_NE(read.find(std::to_string(2 + kSubs)), std::string::npos) << read;
    press(kUp);
    const std::string before_last = "channel:" + std::to_string(1 + kSubs);
    EXPECT_EQ(When("up", focused + " === '" + before_last + "' && " + in_view, focused + " + ' ' + " + in_view), before_last + " true");
    press(kHome);
    EXPECT_EQ(When("home", focused + " === 'server' && " + in_view, focused + " + ' ' + " + in_view), "server true");
    // Read by assistive technology: a valid tree of the rows drawn, fewer than the document holds.
    const std::string text = Outlines({kChannels})[kChannels];
    Node tree;
    size_t at = 0;
    ASSERT_TRUE(Parse(text, at, tree)) << text;
    EXPECT_EQ(Fault(tree), "") << text;
    EXPECT_LT(Count(tree, "tree item"), DomItems("all", "channel-tree")) << "every row read";
    EXPECT_GT(Count(tree, "tree item"), 10) << text;
}

TEST_F(A11yTreePageTest, TheBookmarksTreeReadsAsATreeEmptyAndWithAFolder) {
    Execute("CVUI.openDialog('bookmarks-dialog');");
    ASSERT_EQ(When("open", "!document.getElementById('bookmarks-dialog').hidden", "1"), "1");
    std::string text;
    Node tree = TreeOnceItIs(kBookmarks, 0, text);
    EXPECT_EQ(text, "tree[]");

    // A bookmark at the top, a folder with one bookmark inside.
    Execute("function add(type, object) { return {action: 1, object_type: type, object: object}; }"
            "CVClient.applySyncableItemActions([add(0, {name: 'Top', address: 'top.example', parent_id: '', sort_order: ''}),"
            "                                   add(6, {name: 'Group', parent_id: '', sort_order: ''})]);");
    const std::string folder = When("folder", "(CVBookmarks.levels()[''] || []).some(function (i) { return i.folder; })",
                                    "CVBookmarks.levels()[''].filter(function (i) { return i.folder; })[0].uuid");
    Execute("CVClient.applySyncableItemActions([add(0, {name: 'Inner', address: 'inner.example', parent_id: '" + folder +
            "', sort_order: ''})]);");
    ASSERT_EQ(When("filled", "document.querySelectorAll('#bookmark-tree [role=treeitem]').length === 3", "3"), "3");
    tree = TreeOnceItIs(kBookmarks, 3, text);
    EXPECT_EQ(Fault(tree), "") << text;
    EXPECT_EQ(Count(tree, "tree item"), 3) << text;
    EXPECT_TRUE(Nested(tree)) << text;
}

// Tab goes round inside every dialog and menu, pressed as a person presses it: after the last
// control the first one has the focus again (never the window behind, nor nothing at all), and
// Shift+Tab from the first goes to the last. Where the focus is is read as assistive technology
// reads it.
TEST_F(A11yTreePageTest, TabGoesRoundInsideEveryDialogAndMenu) {
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    ASSERT_TRUE(inject.focusPage());
    // Each Tab's release, as the page sees it: the press it ends has been handled by then.
    Execute("window.tabUps = 0; window.tabKeys = new WeakMap(); window.tabKeyCount = 0;"
            "window.addEventListener('keyup', function (k) { if (k.code === 'Tab') window.tabUps++; }, true);"
            "window.focusKey = function (box) {"
            "  var a = document.activeElement;"
            "  if (!document.hasFocus() || !a || a === document.body) return 'none';"
            "  if (!window.tabKeys.has(a)) window.tabKeys.set(a, ++window.tabKeyCount);"
            "  return (box.contains(a) ? '' : 'outside:') + window.tabKeys.get(a);"
            "};");
    int presses = 0;
    const auto press = [&](bool shift, const std::string& box) {
        if (shift) inject.key(binding_page::kShiftL, true);
        inject.key(binding_page::kTab, true);
        inject.key(binding_page::kTab, false);
        if (shift) inject.key(binding_page::kShiftL, false);
        ++presses;
        return When("tab " + std::to_string(presses),
                    "window.tabUps >= " + std::to_string(presses) + " || !document.hasFocus() || "
                    "!" + box + ".contains(document.activeElement)",
                    "window.focusKey(" + box + ")");
    };
    // Round the box from where the focus is, until Tab reaches something a second time (what it
    // opened with may be no stop of Tab): the keys of what it reached before.
    const auto round = [&](const std::string& box, std::vector<std::string>& seen) {
        seen = {When("start " + std::to_string(presses), "true", "window.focusKey(" + box + ")")};
        for (int i = 0; i < 80; ++i) {
            const std::string at = press(false, box);
            if (at == "none" || at.rfind("outside:", 0) == 0) {
                seen.push_back(at);
                return false;
            }
            if (std::find(seen.begin(), seen.end(), at) != seen.end()) return true;
            seen.push_back(at);
        }
        return false;
    };
    const auto joined = [](const std::vector<std::string>& keys) {
        std::string out;
        for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
        return out;
    };

    const struct {
        const char* id;
        const char* open;
    } dialogs[] = {
        {"connect-dialog", "CVConnectDialog.open({});"},
        {"bookmarks-dialog", "CVUI.openDialog('bookmarks-dialog');"},
        {"settings-dialog", "document.getElementById('toolbar-settings').click();"},
        {"ask-dialog", "CVUI.ask('A question', 'Some words.', [{text: 'Yes', value: 'yes'}, {text: 'No', value: null}],"
                       " {label: 'An answer'});"},
        {"volume-dialog", "CVUI.openDialog('volume-dialog');"},
        {"server-dialog", "CVUI.openDialog('server-dialog');"},
        {"channel-dialog", "CVUI.openDialog('channel-dialog');"},
        {"files-dialog", "CVUI.openDialog('files-dialog');"},
        {"permissions-dialog", "CVUI.openDialog('permissions-dialog');"},
        {"messenger-dialog", "CVUI.openDialog('messenger-dialog');"},
        {"client-action-dialog", "CVUI.openDialog('client-action-dialog');"},
        {"own-dialog", "CVUI.openDialog('own-dialog');"},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.id);
        const std::string box = "document.getElementById('" + std::string(d.id) + "')";
        Execute(d.open);
        ASSERT_EQ(When(std::string("open ") + d.id, "!" + box + ".hidden && " + box + ".contains(document.activeElement)",
                       "1"), "1");
        const std::string title = When(std::string("title ") + d.id, "true",
            "(document.getElementById(" + box + ".getAttribute('aria-labelledby')) || {}).textContent || ''");
        std::vector<std::string> seen;
        ASSERT_TRUE(round(box, seen)) << "Tab went " << joined(seen);
        const std::string first = Focused();
        EXPECT_NE(first.find("|<" + title + ">"), std::string::npos) << first;
        if (seen.size() > 1) {
            ASSERT_EQ(press(true, box), seen.back()) << "Shift+Tab from the first went elsewhere";
            const std::string last = Focused();
            EXPECT_NE(last.find("|<" + title + ">"), std::string::npos) << last;
            EXPECT_NE(last, first);
        }
        inject.key(binding_page::kEscape, true);
        inject.key(binding_page::kEscape, false);
        ASSERT_EQ(When(std::string("closed ") + d.id, box + ".hidden", "1"), "1");
    }

    // No dialog open: Tab goes round the window's own controls, past the last to the first and
    // back, never to nothing (the page is all the window has).
    {
        SCOPED_TRACE("the window");
        Execute("document.getElementById('toolbar-away').focus();");
        std::vector<std::string> round_the_window;
        ASSERT_TRUE(round("document.body", round_the_window)) << "Tab went " << joined(round_the_window);
        EXPECT_GE(round_the_window.size(), 5u) << joined(round_the_window);
        EXPECT_EQ(press(true, "document.body"), round_the_window.back()) << "Shift+Tab from the first went elsewhere";
    }

    // A menu: Tab goes round its items as the arrow keys do, and Shift+Tab back.
    Execute("document.getElementById('toolbar-away').focus(); document.getElementById('toolbar-away').click();");
    ASSERT_EQ(When("menu", "document.querySelector('.menu') !== null && "
                           "document.querySelector('.menu').contains(document.activeElement)", "1"), "1");
    const std::string menu = "document.querySelector('.menu')";
    std::vector<std::string> seen;
    ASSERT_TRUE(round(menu, seen)) << "Tab went " << joined(seen);
    EXPECT_GE(seen.size(), 2u);
    // A menu item, or a menu item with a check mark.
    EXPECT_NE(Focused().find("menu item|"), std::string::npos) << last_answer;
    EXPECT_EQ(press(true, menu), seen.back());
    EXPECT_NE(Focused().find("menu item|"), std::string::npos) << last_answer;
}

// The arrow keys, pressed as a person presses them, move the focus round a menu's items (past
// the greyed-out ones) and along the settings' tabs (which stop at their ends), each tab chosen
// as the focus comes to it. Where the focus is is read as assistive technology reads it too.
TEST_F(A11yTreePageTest, TheArrowKeysMoveTheFocusRoundAMenuAndAlongTheSettingsTabs) {
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    ASSERT_TRUE(inject.focusPage());
    Execute("window.keyUps = 0; window.addEventListener('keyup', function () { window.keyUps++; }, true);");
    int presses = 0;
    // Presses `key` and, once the page has had it, answers `what` (script).
    const auto press = [&](unsigned key, const std::string& what) {
        inject.key(key, true);
        inject.key(key, false);
        ++presses;
        return When("key " + std::to_string(presses), "window.keyUps >= " + std::to_string(presses), what);
    };

    // A menu with a greyed-out item (as the bookmarks menu's folders are): the focus passes it by.
    Execute("CVUI.openMenu([{text: 'One', action: function () {}}, {text: 'Folder', disabled: true, action: function () {}}, '-',"
            " {text: 'Two', action: function () {}}, {text: 'Three', action: function () {}}], 40, 40, 'Test');");
    ASSERT_EQ(When("menu", "document.querySelector('.menu') !== null && "
                           "document.querySelector('.menu').contains(document.activeElement)",
                   "document.activeElement.textContent"),
              "One");
    const std::string item = "document.activeElement.textContent";
    EXPECT_EQ(press(binding_page::kDown, item), "Two");
    EXPECT_EQ(press(binding_page::kDown, item), "Three");
    EXPECT_EQ(press(binding_page::kDown, item), "One") << "round from the last to the first";
    EXPECT_EQ(press(binding_page::kUp, item), "Three") << "and back";
    EXPECT_EQ(press(binding_page::kUp, item), "Two");
    EXPECT_NE(Focused().find("menu item|Two"), std::string::npos) << last_answer;
    EXPECT_EQ(press(binding_page::kEscape, "String(document.querySelector('.menu') === null)"), "true");

    // The settings' tabs: the arrow keys of either direction, each tab shown as it is reached.
    Execute("document.getElementById('toolbar-settings').click();");
    const std::string dialog = "document.getElementById('settings-dialog')";
    ASSERT_EQ(When("settings", "!" + dialog + ".hidden && " + dialog + ".contains(document.activeElement)", "1"), "1");
    Execute("document.querySelector('.settings__nav [aria-selected=true]').focus();");
    const std::string tab = "document.activeElement.textContent + '|' +"
                            "document.querySelector('.settings__nav [aria-selected=true]').textContent + '|' +"
                            "document.querySelectorAll('.settings__nav [tabindex=\"0\"]').length";
    ASSERT_EQ(When("first tab", "true", tab), "Sound|Sound|1");
    EXPECT_EQ(press(binding_page::kUp, tab), "Sound|Sound|1") << "the first tab stays";
    EXPECT_EQ(press(binding_page::kDown, tab), "Hotkeys|Hotkeys|1");
    EXPECT_EQ(press(binding_page::kRight, tab), "Identities|Identities|1");
    EXPECT_EQ(press(binding_page::kRight, tab), "General|General|1");
    EXPECT_EQ(press(binding_page::kDown, tab), "General|General|1") << "the last tab stays";
    EXPECT_EQ(press(binding_page::kLeft, tab), "Identities|Identities|1");
    EXPECT_NE(Focused().find("Identities"), std::string::npos) << last_answer;
    EXPECT_EQ(press(binding_page::kEscape, dialog + ".hidden"), "true");
}

class A11yWindowPageTest : public A11yTreePageTest {
protected:
    A11yWindowPageTest() { close_first_start = false; }
};

// The connect dialog of the first start reads as a modal dialog by its title, and hides the window
// behind it; once it is closed, the info pane and the chat are live regions that say what changes.
TEST_F(A11yWindowPageTest, DialogsReadAsModalDialogsByTitleAndThePanesAsLiveRegions) {
    ASSERT_EQ(When("first-start", "!document.getElementById('connect-dialog').hidden",
                   "document.getElementById('connect-dialog-title').textContent"),
              "Connect to a server");
    auto read = Outlines({"Connect to a server"}, /*states=*/true);
    EXPECT_EQ(read["Connect to a server"], "dialog modal") << last_answer;
    EXPECT_EQ(Outlines({kChannels})[kChannels], "not found") << "the window behind a modal dialog is read";

    Execute("CVUI.closeDialog('connect-dialog');");
    ASSERT_EQ(When("closed", "document.getElementById('connect-dialog').hidden", "1"), "1");
    read = Outlines({"Chat messages", kChannels}, /*states=*/true);
    EXPECT_EQ(read["Chat messages"], "log live=polite") << last_answer;
    EXPECT_EQ(read[kChannels], "tree") << last_answer;
    // The test's window is narrow: the info pane shows (in the tree's place) once asked for, as a
    // person asks.
    Execute("document.getElementById('toolbar-info').click();");
    ASSERT_EQ(When("info", "document.getElementById('info-pane').getClientRects().length > 0", "1"), "1");
    read = Outlines({"Information"}, /*states=*/true);
    EXPECT_EQ(read["Information"], "landmark live=polite") << last_answer;
}

// A connection's tab from the keyboard, keys pressed as a person presses them: Tab goes from the
// tab to the next control of the window (its close button is no stop: assistive technology read
// nothing there), and Delete closes the tab, the focus then on what is left of the strip.
TEST_F(A11yTreePageTest, AConnectionsTabIsLeftWithTabAndClosedWithDelete) {
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    ASSERT_TRUE(inject.focusPage());
    ConnectReader();
    if (HasFatalFailure()) return;
    const std::string name = When("tab", "document.querySelector('.server-tab--current .server-tab__name') !== null",
                                  "document.querySelector('.server-tab--current .server-tab__name').textContent");
    Execute(std::string(kCountKeyUps) +
            "document.querySelector('.server-tab--current').focus();");
    ASSERT_EQ(Focused(), "page tab|" + name + "|");
    PressKey(inject, binding_page::kTab);
    EXPECT_EQ(FocusedOnceItIs("push button|New connection|"), "push button|New connection|");
    Execute("document.querySelector('.server-tab--current').focus();");
    ASSERT_EQ(FocusedOnceItIs("page tab|" + name + "|"), "page tab|" + name + "|");
    PressKey(inject, binding_page::kDelete);
    ASSERT_EQ(When("closed", "document.querySelectorAll('.server-tab').length === 0", "1"), "1");
    EXPECT_EQ(FocusedOnceItIs("push button|New connection|"), "push button|New connection|");
}

// The chat's tabs from the keyboard, keys pressed as a person presses them: the strip is one stop
// of Tab (the tab shown), Right goes to the next tab and shows it, and Tab then leaves the strip
// for the box to write in.
TEST_F(A11yTreePageTest, TheChatTabsAreOneStopOfTabWalkedWithTheArrows) {
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    ASSERT_TRUE(inject.focusPage());
    ConnectReader();
    if (HasFatalFailure()) return;
    ASSERT_EQ(When("tabs", "document.querySelectorAll('#chat-tabs [role=tab]').length === 2",
                   "document.querySelectorAll('#chat-tabs [role=tab]')[1].textContent"),
              "Lobby");
    Execute(std::string(kCountKeyUps) +
            "document.querySelector('#chat-tabs [data-chat=server]').click();"
            "document.querySelector('#chat-tabs [data-chat=server]').focus();");
    ASSERT_EQ(FocusedOnceItIs("page tab|Server|"), "page tab|Server|");
    PressKey(inject, binding_page::kRight);
    EXPECT_EQ(FocusedOnceItIs("page tab|Lobby|"), "page tab|Lobby|");
    EXPECT_EQ(When("shown", "true", "document.querySelector('#chat-tabs .chat-tab--current').getAttribute('data-chat')"),
              "channel");
    Execute("document.querySelector('#chat-tabs [data-chat=server]').click();"
            "document.querySelector('#chat-tabs [data-chat=server]').focus();");
    ASSERT_EQ(FocusedOnceItIs("page tab|Server|"), "page tab|Server|");
    PressKey(inject, binding_page::kTab);
    EXPECT_EQ(FocusedOnceItIs("entry|Message|"), "entry|Message|");
}

// The first start's connect dialog closed with Escape, pressed as a person presses it: the focus
// stays in the window (it had nowhere to go back to: nothing had it before the dialog), on its
// first control, and Tab goes on from there; it was on nothing, and Tab reached nothing either.
TEST_F(A11yWindowPageTest, EscapeOnTheFirstStartsDialogLeavesTheFocusInTheWindow) {
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    ASSERT_TRUE(inject.focusPage());
    ASSERT_EQ(When("first-start", "!document.getElementById('connect-dialog').hidden && "
                   "document.getElementById('connect-dialog').contains(document.activeElement)", "1"), "1");
    const std::string first = Focused();
    EXPECT_EQ(first.rfind("entry|", 0), 0u) << first;
    EXPECT_NE(first.find("|<Connect to a server>"), std::string::npos) << first;
    Execute("window.escapeUps = 0; window.tabUps = 0;"
            "window.addEventListener('keyup', function (k) {"
            "  if (k.key === 'Escape') window.escapeUps++; if (k.code === 'Tab') window.tabUps++; }, true);");
    inject.key(binding_page::kEscape, true);
    inject.key(binding_page::kEscape, false);
    ASSERT_EQ(When("closed", "window.escapeUps > 0 && document.getElementById('connect-dialog').hidden", "1"), "1");
    const std::string closed = Focused();  // the toolbar's first button
    EXPECT_EQ(closed.rfind("push button|Connect", 0), 0u) << closed;
    inject.key(binding_page::kTab, true);
    inject.key(binding_page::kTab, false);
    ASSERT_EQ(When("tab", "window.tabUps > 0", "1"), "1");
    const std::string next = Focused();
    EXPECT_NE(next, "none");
    EXPECT_NE(next, closed);
}

}  // namespace
