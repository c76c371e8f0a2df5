// The tree menus' dialogs of the program's window over the real binding and voice library, against
// the loopback voice peer: a channel made and renamed from the context menu, the server renamed,
// a group's permissions shown, set and removed by name, and the menu items that the server's
// permissions deny left out. What the page shows is read from its document.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "client_ui_page_host.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

class ServerDialogsTest : public binding_page::ClientUiPageHost {
protected:
    // Connects through the connect dialog and waits for the own client in the tree, by its name:
    // until the new connection's tab is shown, the window still shows the one before, connected too.
    void Connect(const std::string& nickname) {
        Execute("CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = '" + nickname + "';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(When("connected-" + nickname,
                       "document.getElementById('status-text').textContent === 'Connected to Loopback Server' &&"
                       " (document.querySelector('#channel-tree .tree__client--own') || {}).getAttribute &&"
                       " document.querySelector('#channel-tree .tree__client--own').getAttribute('aria-label').indexOf('" +
                           nickname + " (you)') === 0", "1"),
                  "1");
    }
    // Opens the context menu of the tree item `key` ("server", "channel:<id>", "client:<id>") and
    // reports its enabled items, "|"-separated.
    std::string Menu(const std::string& key) {
        Execute("document.querySelector('#channel-tree [data-key=\"" + key + "\"] > .tree__row')"
                ".dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 60, clientY: 60}));");
        const std::string items = When("menu-" + key + std::to_string(++menus), "document.querySelector('.menu') !== null",
            "Array.prototype.map.call(document.querySelectorAll('.menu__item:not([aria-disabled])'),"
            "  function (i) { return i.textContent; }).join('|')");
        return items;
    }
    // Clicks the open menu's item `text`.
    void Choose(const std::string& text) {
        Execute("Array.prototype.filter.call(document.querySelectorAll('.menu__item'),"
                "  function (i) { return i.textContent === '" + text + "'; })[0].click();");
    }
    // Opens the menu of `key` and clicks its item `text`, opening it again while a redraw of the
    // tree (another client arriving) closes it first or the item is not there yet.
    void ChooseFrom(const std::string& key, const std::string& text) {
        Execute("(function poll(tries) {"
                "  var item = Array.prototype.filter.call(document.querySelectorAll('.menu__item'),"
                "    function (i) { return i.textContent === '" + text + "'; })[0];"
                "  if (item) { item.click(); CVClient.call_method('result', 'chose-" + std::to_string(++chosen) + "', '1'); return; }"
                // The row may not be drawn yet (the other client still arriving): the next try opens it.
                "  var row = tries % 10 === 0 && document.querySelector('#channel-tree [data-key=\"" + key + "\"] > .tree__row');"
                "  if (row) row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 60, clientY: 60}));"
                "  setTimeout(function () { poll(tries + 1); }, 50);"
                "})(0);");
        const std::string chose = Result("chose-" + std::to_string(chosen));
        if (chose != "1")
            ADD_FAILURE() << text << " was never offered; the open menu: "
                          << When("menu-then-" + std::to_string(chosen), "true",
                                  "Array.prototype.map.call(document.querySelectorAll('.menu__item'),"
                                  "  function (i) { return i.textContent + (i.getAttribute('aria-disabled') ? ' (off)' : ''); }).join('|')"
                                  " + '; the row: ' + !!document.querySelector('#channel-tree [data-key=\"" + key + "\"] > .tree__row')"
                                  " + '; shown: ' + CVServers.current().id");
        ASSERT_EQ(chose, "1") << text;
    }
    int chosen = 0;
    static std::string Shown(const std::string& id) { return "!document.getElementById('" + id + "').hidden"; }
    static std::string Hidden(const std::string& id) { return "document.getElementById('" + id + "').hidden"; }
    // Page script: the id of the channel named `name`, '' while there is none.
    static std::string ChannelNamed(const std::string& name) {
        return "(function () { var m = CVServers.current(); var ids = Object.keys(m.channels).filter(function (id) {"
               "  return m.channels[id].props['0'] === '" + name + "'; }); return ids.length ? ids[0] : ''; })()";
    }
    // Page script: the names of the top-level channels in the tree's order.
    static std::string TopChannels() {
        return "Array.prototype.map.call(document.querySelectorAll('#channel-tree [data-key=\"server\"] > ul > [data-channel]'),"
               "  function (c) { return c.querySelector('.tree__name').textContent; }).join(',')";
    }

    voice_script::PeerServer server;
    int menus = 0;
};

TEST_F(ServerDialogsTest, AChannelIsCreatedAndRenamedFromTheTreeMenu) {
    Connect("Ann");
    const std::string items = Menu("server");
    EXPECT_NE(items.find("Create channel\u2026"), std::string::npos) << items;
    Choose("Create channel\u2026");
    // The new channel goes after the last one at the top level unless told otherwise.
    EXPECT_EQ(When("create-open", Shown("channel-dialog"),
                   "document.getElementById('channel-parent').value + '|' + "
                   "document.getElementById('channel-order').selectedOptions[0].textContent"),
              "0|After \u201cOther\u201d");
    // A name is needed: told in the dialog, nothing sent.
    Execute("document.getElementById('channel-save').click();");
    EXPECT_EQ(When("no-name", "document.getElementById('channel-form-error').textContent !== ''",
                   "document.getElementById('channel-form-error').textContent"),
              "A channel needs a name.");
    Execute("document.getElementById('channel-name').value = 'Quiet <b>room</b>';"
            "document.getElementById('channel-topic').value = 'for reading';"
            "document.getElementById('channel-order').value = '1';"
            "document.getElementById('channel-kind-permanent').checked = true;"
            "document.getElementById('channel-unlimited').checked = false;"
            "document.getElementById('channel-max').value = '5';"
            "document.getElementById('channel-save').click();");
    // The server's report puts it into the tree after "Lobby", with the fields of the dialog.
    const std::string made = When("made", Hidden("channel-dialog") + " && " + ChannelNamed("Quiet <b>room</b>") + " !== ''",
        TopChannels() + " + '|' + (function (p) { return p['1'] + ' ' + p['9'] + ' ' + p['6'] + ' ' + p['8']; })"
        "(CVServers.current().channels[" + ChannelNamed("Quiet <b>room</b>") + "].props)");
    EXPECT_EQ(made, "Lobby,Quiet <b>room</b>,Other|for reading true 5 1");
    EXPECT_EQ(When("no-markup", "true", "document.querySelectorAll('#channel-tree b').length"), "0");

    // Edit: the dialog shows what the channel holds; the new name comes back from the server.
    ChooseFrom("channel:100", "Edit channel\u2026");
    EXPECT_EQ(When("edit-open", Shown("channel-dialog"),
                   "document.getElementById('channel-name').value + '|' + document.getElementById('channel-topic').value"
                   " + '|' + document.getElementById('channel-kind-permanent').checked + '|' +"
                   " document.getElementById('channel-max').value + '|' + document.getElementById('channel-save').textContent"),
              "Quiet <b>room</b>|for reading|true|5|Save");
    Execute("document.getElementById('channel-name').value = 'Quieter';"
            "document.getElementById('channel-save').click();");
    EXPECT_EQ(When("renamed", Hidden("channel-dialog") + " && " + ChannelNamed("Quieter") + " === '100'",
                   "document.querySelector('#channel-tree [data-channel=\"100\"] .tree__name').textContent"),
              "Quieter");

    // Delete asks first; Cancel keeps the channel.
    ChooseFrom("channel:100", "Delete channel\u2026");
    EXPECT_NE(When("asked", Shown("ask-dialog"), "document.getElementById('ask-text').textContent")
                  .find("Delete the channel \u201cQuieter\u201d?"),
              std::string::npos);
    Execute("document.querySelector('#ask-buttons button:last-child').click();");
    EXPECT_EQ(When("kept", Hidden("ask-dialog"), ChannelNamed("Quieter")), "100");
    // Delete goes through: the server's report takes it off the tree.
    ChooseFrom("channel:100", "Delete channel\u2026");
    ASSERT_EQ(When("asked-again", Shown("ask-dialog"), "1"), "1");
    Execute("document.querySelector('#ask-buttons button:first-child').click();");
    EXPECT_EQ(When("deleted", "document.querySelector('#channel-tree [data-channel=\"100\"]') === null", TopChannels()),
              "Lobby,Other");
}

// A burst of channel reports is answered by one read of the tree on its way and one after it, not
// a read per report (each costs the whole tree's conversion): the page's first read is held here,
// on its way to the binding object, until the page has heard the whole burst; then the tree shows
// every new channel.
TEST_F(ServerDialogsTest, ABurstOfChannelReportsIsAnsweredByOneReadAndOneAfterIt) {
    Connect("Ann");
    constexpr int kBurst = 20;
    int reads = 0;
    bool holding = true;
    std::vector<std::tuple<CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefProcessMessage>>> held;
    const auto deliver = on_message;
    on_message = [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefProcessMessage> m) {
        if (m->GetName().ToString() == "CVClient.getChannels") {
            ++reads;
            if (holding) {
                held.emplace_back(b, f, m);
                return;
            }
        }
        deliver(b, f, m);
    };
    Execute("window.heard = 0; CVClient.on('channelCreatedEvent', function () { window.heard++; });");
    for (int i = 0; i < kBurst; ++i)
        server.peer().sendCommand("notifychannelcreated cid=" + std::to_string(200 + i) + " cpid=0 channel_name=Burst" +
                                  std::to_string(i) + " channel_order=" + std::to_string(i ? 199 + i : 2) +
                                  " channel_flag_permanent=1 invokerid=1 invokername=Admin invokeruid=admin=");
    ASSERT_EQ(When("heard", "window.heard === " + std::to_string(kBurst), "1"), "1");
    holding = false;
    for (auto& [b, f, m] : held) deliver(b, f, m);
    EXPECT_EQ(When("burst-drawn", "document.querySelector('#channel-tree [data-channel=\"" + std::to_string(199 + kBurst) + "\"]') !== null",
                   "document.querySelectorAll('#channel-tree [data-channel]').length"),
              std::to_string(2 + kBurst));
    EXPECT_EQ(reads, 2);
    on_message = deliver;
}

// A channel's edit reported by the server draws that channel's row alone, and nothing for a value
// the tree does not show; no edit draws the whole tree (on a big server that is thousands of rows
// looked at again). A new order moves the channel among its siblings.
TEST_F(ServerDialogsTest, AChannelsEditRedrawsItsRowAloneOrNothing) {
    // The client list read once the tree is drawn draws it whole: heard before the edits begin.
    Execute("window.listed = false; CVServers.listen(function (kind, m, detail) {"
            "  if (kind === 'clients' && !detail) window.listed = true; });");
    Connect("Ann");
    ASSERT_EQ(When("listed", "window.listed", "1"), "1");
    // The drawing the list asked for comes at the next frame (or a tenth of a second later).
    Execute("requestAnimationFrame(function () { requestAnimationFrame(function () {"
            "  setTimeout(function () { window.listDrawn = true; }, 200); }); });");
    ASSERT_EQ(When("list-drawn", "window.listDrawn", "1"), "1");
    struct Case {
        std::string values;   // of the server's report of the edit (channel 2's, the order the lobby's)
        std::string held;     // page script: true once the page holds the edit
        std::string touched;  // the rows whose nodes changed, "*" when not looked at
        std::string draws;    // whole-tree draws it brought
        std::string shown;    // the top-level channels after it, and channel 2's icon
    };
    const std::string props = "CVServers.current().channels['2'].props";
    const std::vector<Case> cases = {
        {"channel_name=Elsewhere", props + "['0'] === 'Elsewhere'", "channel:2", "0", "Lobby,Elsewhere icon icon--channel"},
        {"channel_topic=Reading\\sonly", props + "['1'] === 'Reading only'", "", "0", "Lobby,Elsewhere icon icon--channel"},
        {"channel_flag_password=1", "CVServers.truthy(" + props + "['12'])", "channel:2", "0", "Lobby,Elsewhere icon icon--channel_locked"},
        // The lobby after it among its siblings: the read of the tree that brings it draws it whole.
        {"channel_order=2", TopChannels() + " === 'Elsewhere,Lobby'", "*", "1", "Elsewhere,Lobby icon icon--channel_locked"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string key = std::to_string(++n);
        Execute("window.touched = new Set(); window.drawsBefore = CVTree.draws(); window.settled = false;"
                "window.seen && window.seen.disconnect();"
                "window.seen = new MutationObserver(function (records) { records.forEach(function (r) {"
                "  var node = r.target.nodeType === 1 ? r.target : r.target.parentNode;"
                "  var item = node.closest('.tree__item'); touched.add(item ? item.getAttribute('data-key') : node.id); }); });"
                "seen.observe(document.getElementById('channel-tree'), {subtree: true, childList: true, attributes: true, characterData: true});");
        const std::string cid = c.values.rfind("channel_order", 0) == 0 ? "1" : "2";
        server.peer().sendCommand("notifychanneledited cid=" + cid + " reasonid=10 " + c.values +
                                  " invokerid=1 invokername=Admin invokeruid=admin=");
        // Two frames and a while after the page holds it: whatever drawing it brings is done.
        ASSERT_EQ(When("held" + key, c.held, "1"), "1") << c.values;
        Execute("requestAnimationFrame(function () { requestAnimationFrame(function () {"
                "  setTimeout(function () { window.settled = true; }, 200); }); });");
        const std::string seen = When("after" + key, "window.settled",
                                      "Array.from(window.touched).sort().join(',') + '|' + (CVTree.draws() - window.drawsBefore) + '|' + " +
                                          TopChannels() + " + ' ' + document.querySelector('#channel-tree [data-channel=\"2\"] .icon').className");
        const std::string touched = seen.substr(0, seen.find('|'));
        EXPECT_EQ((c.touched == "*" ? "*" : touched) + seen.substr(seen.find('|')), c.touched + "|" + c.draws + "|" + c.shown)
            << c.values;
    }
}

// Two connections in one window, as two users: Ann pokes Ben from her tree's menu.
TEST_F(ServerDialogsTest, AClientIsPokedWithAMessageFromTheTreeMenu) {
    Connect("Ann");
    Connect("Ben");
    Execute("CVServers.select(CVServers.all()[0].id);");
    ASSERT_EQ(When("ann-shown", "document.querySelector('#channel-tree [data-key=\"client:8\"]') !== null", "1"), "1");
    ChooseFrom("client:8", "Poke\u2026");
    ASSERT_EQ(When("poke-asked", Shown("ask-dialog") + " && !document.getElementById('ask-input').hidden", "1"), "1");
    Execute("document.getElementById('ask-input').value = 'look <b>here</b>';"
            "document.querySelector('#ask-buttons button:first-child').click();");
    EXPECT_EQ(When("poked", Shown("poke-banner"), "document.getElementById('poke-banner').textContent"),
              "Ann pokes you: look <b>here</b>\u2715");
    // The name and its colon stand together on the screen (within a pixel's rounding).
    EXPECT_EQ(When("poke-gap", "true",
                   "(function () { var s = document.querySelector('#poke-banner strong'), r = document.createRange();"
                   "  r.setStart(s.nextSibling, 0); r.setEnd(s.nextSibling, 1);"
                   "  return Math.abs(r.getBoundingClientRect().left - s.getBoundingClientRect().right) <= 1.5; })()"),
              "true");
    EXPECT_EQ(When("own-notice", "document.getElementById('chat-log').textContent.indexOf('You poked Ben') >= 0", "1"), "1");

    // Kick and ban from the same menu: the dialog names the client and closes once the server agreed.
    ChooseFrom("client:8", "Kick from the server\u2026");
    EXPECT_EQ(When("kick-open", Shown("client-action-dialog"),
                   "document.getElementById('client-action-name').textContent + '|' +"
                   " document.getElementById('client-action-server').checked + '|' + document.getElementById('client-ban-time').disabled"),
              "Ben|true|true");
    Execute("document.getElementById('client-reason').value = 'bye';"
            "document.getElementById('client-action-go').click();");
    ASSERT_EQ(When("kicked", Hidden("client-action-dialog"), "1"), "1");
    EXPECT_EQ(server.script().commandCount("clientkick"), 1u);
    ChooseFrom("client:8", "Ban\u2026");
    ASSERT_EQ(When("ban-open", Shown("client-action-dialog"), "document.getElementById('client-ban-time').disabled"), "false");
    Execute("document.getElementById('client-ban-time').value = '3600';"
            "document.getElementById('client-reason').value = 'spam';"
            "document.getElementById('client-action-go').click();");
    EXPECT_EQ(When("banned", Hidden("client-action-dialog") + " && document.getElementById('chat-log').textContent.indexOf('You banned') >= 0",
                   "Array.prototype.slice.call(document.querySelectorAll('#chat-log .chat-line')).pop().textContent.slice(5)"),
              "You banned Ben for 1 hour: spam");
    EXPECT_EQ(server.script().commandCount("banclient"), 1u);
}

// The notice of a ban names the client as the chat names everyone, whatever the dialog drew its
// name with (a right-to-left name stands in isolates there, which the chat would show as marks).
TEST_F(ServerDialogsTest, TheBanNoticeNamesTheClientAsTheChatNamesIt) {
    Connect("Ann");
    Connect("Ben");
    const std::string hebrew = "\u05d1\u05df";
    Execute("CVClient.setClientSelfVariableAsString(CVServers.all()[1].id, Number(CVServers.P.NICKNAME), '" + hebrew + "', true);"
            "CVServers.select(CVServers.all()[0].id);");
    ASSERT_EQ(When("renamed", "CVServers.clientName(CVServers.current(), '8') === '" + hebrew + "'", "1"), "1");
    ChooseFrom("client:8", "Ban\u2026");
    ASSERT_EQ(When("ban-open", Shown("client-action-dialog"), "1"), "1");
    Execute("document.getElementById('client-ban-time').value = '0';"
            "document.getElementById('client-action-go').click();");
    EXPECT_EQ(When("banned", Hidden("client-action-dialog") + " && document.getElementById('chat-log').textContent.indexOf('You banned') >= 0",
                   "Array.prototype.slice.call(document.querySelectorAll('#chat-log .chat-line')).pop().textContent.slice(5)"),
              "You banned \u05d1\u05df permanently.");
}

TEST_F(ServerDialogsTest, TheServersNameAndWelcomeMessageChangeFromTheTreeMenu) {
    Connect("Ann");
    ChooseFrom("server", "Edit server\u2026");
    EXPECT_EQ(When("server-open", Shown("server-dialog"), "document.getElementById('server-name-input').value"),
              "Loopback Server");
    const int draws = std::stoi(When("draws", "true", "CVTree.draws()"));
    Execute("document.getElementById('server-name-input').value = 'Renamed <i>place</i>';"
            "document.getElementById('server-welcome-input').value = 'Hello [b]all[/b]';"
            "document.getElementById('server-save').click();");
    EXPECT_EQ(When("server-renamed", Hidden("server-dialog") + " && "
                   "document.querySelector('.server-tab--current .server-tab__name').textContent === 'Renamed <i>place</i>'",
                   "document.getElementById('status-text').textContent"),
              "Connected to Renamed <i>place</i>");
    // The tree's server row takes the new name alone: the server's values draw no whole tree (on a
    // big server that is thousands of rows looked at again).
    EXPECT_EQ(When("tree-renamed", "document.querySelector('#channel-tree [data-key=\"server\"] .tree__name').textContent === "
                   "'Renamed <i>place</i>'", "CVTree.draws() - " + std::to_string(draws)),
              "0");
    // The info pane shows the new welcome message through the chat markup.
    Execute("CVTree.choose('server');");
    EXPECT_EQ(When("welcome", "document.querySelector('#server-welcome strong') !== null",
                   "document.getElementById('server-welcome').textContent"),
              "Hello all");
}

TEST_F(ServerDialogsTest, AGroupsPermissionsAreShownSetAndRemovedByName) {
    server.script().setAnnounceGroups(true);
    Connect("Ann");
    // The own client's groups in words in the info pane.
    Execute("CVTree.choose('client:7');");
    EXPECT_EQ(When("info-groups", "document.getElementById('info-pane').textContent.indexOf('Channel group') >= 0",
                   "Array.prototype.filter.call(document.querySelectorAll('.info__facts dt'), function (t) {"
                   "  return t.textContent.indexOf('group') >= 0; }).map(function (t) {"
                   "  return t.textContent + ': ' + t.nextSibling.textContent; }).join(', ')"),
              "Server groups: Guest, Channel group: Guest");
    ChooseFrom("server", "Groups and permissions\u2026");
    EXPECT_EQ(When("groups", Shown("permissions-dialog") + " && document.querySelectorAll('#perm-targets .perm__target').length === 2",
                   "document.getElementById('perm-targets').textContent"),
              "Server AdminGuest");
    Execute("document.querySelector('#perm-targets .perm__target').click();");
    // Names and values, never the numbers the server uses for them; the server told no rights, so
    // nothing is read only.
    const std::string shown = When("values", "document.querySelectorAll('#perm-values tr').length === 2",
        "document.getElementById('perm-title').textContent + '|' + Array.prototype.map.call("
        "document.querySelectorAll('#perm-values tr'), function (r) {"
        "  return r.querySelector('.perm__name').textContent + '=' + r.querySelector('.perm__value').value; }).join(',')"
        " + '|' + document.getElementById('perm-add').disabled");
    EXPECT_EQ(shown, "Permissions of Server Admin (server group)|i_permission_1=75,i_permission_2=1|false");

    // A name the server does not list is refused in words; a listed one is set.
    Execute("document.getElementById('perm-new-name').value = 'i_no_such';"
            "document.getElementById('perm-add').click();");
    EXPECT_EQ(When("unknown", "document.getElementById('perm-status').textContent !== ''",
                   "document.getElementById('perm-status').textContent"),
              "The server lists no permission named \u201ci_no_such\u201d.");
    Execute("document.getElementById('perm-new-name').value = 'i_permission_3';"
            "document.getElementById('perm-new-value').value = '-5';"
            "document.getElementById('perm-add').click();");
    EXPECT_EQ(When("added", "document.querySelectorAll('#perm-values tr').length === 3",
                   "document.querySelector('#perm-values tr[data-permission=\"i_permission_3\"] .perm__value').value"),
              "-5");
    // A changed value is written at once; Remove takes a permission off.
    Execute("var v = document.querySelector('#perm-values tr[data-permission=\"i_permission_2\"] .perm__value');"
            "v.value = '4'; v.dispatchEvent(new Event('change'));");
    EXPECT_EQ(When("changed", "document.getElementById('perm-status').textContent === 'Set i_permission_2 to 4.'", "1"), "1");
    Execute("document.querySelector('#perm-values tr[data-permission=\"i_permission_1\"] button').click();");
    EXPECT_EQ(When("removed", "document.querySelectorAll('#perm-values tr').length === 2 &&"
                   " document.querySelector('#perm-values tr[data-permission=\"i_permission_2\"] .perm__value').value === '4'",
                   "Array.prototype.map.call(document.querySelectorAll('#perm-values tr'),"
                   "  function (r) { return r.getAttribute('data-permission'); }).join(',')"),
              "i_permission_2,i_permission_3");

    // A client's own permissions and server groups, from its menu.
    Execute("document.querySelector('[data-perm-kind=\"0\"]').focus(); CVUI.closeDialog('permissions-dialog');");
    ChooseFrom("client:7", "Groups and permissions\u2026");
    EXPECT_EQ(When("client-groups", "document.querySelectorAll('#perm-client-group-list input').length === 2 &&"
                   " document.getElementById('perm-title').textContent.indexOf('Ann') >= 0",
                   "document.getElementById('perm-title').textContent + '|' + Array.prototype.map.call("
                   "document.querySelectorAll('#perm-client-group-list label'), function (l) {"
                   "  return l.textContent.trim() + '=' + l.querySelector('input').checked; }).join(',')"),
              "Permissions of Ann (client)|Server Admin=false,Guest=true");
    Execute("var box = document.getElementById('perm-member-6'); box.checked = true; box.dispatchEvent(new Event('change'));");
    EXPECT_EQ(When("joined", "document.getElementById('perm-status').textContent !== ''",
                   "document.getElementById('perm-status').textContent"),
              "Added to Server Admin.");

    // The privilege keys say what they give in words.
    Execute("document.querySelector('[data-perm-kind=\"keys\"]').click();");
    EXPECT_EQ(When("keys", "document.querySelectorAll('#perm-keys tr').length === 1",
                   "document.getElementById('perm-keys').textContent"),
              "for the adminsserver group Server AdminUse");
}

TEST_F(ServerDialogsTest, WhatTheServersPermissionsDenyIsNotOffered) {
    // The catalogue's first entries carry real names; the own client may rename the server but
    // make no channel, and its group modify power is below the groups' needed one.
    server.script().setPermissionNames({"b_virtualserver_modify_name", "b_channel_create_temporary",
                                        "b_channel_create_semi_permanent", "b_channel_create_permanent",
                                        "i_group_modify_power", "i_client_kick_from_server_power"});
    server.script().setNeededPermissions({{1, 1}, {5, 10}, {6, 20}});
    Connect("Ann");
    // The rights come with the connection; the menu follows them once they are in.
    ASSERT_EQ(When("rights", "CVPermissions.may(CVServers.current().id, 'b_channel_create_permanent') === false", "1"), "1");
    const std::string items = Menu("server");
    EXPECT_EQ(items, "Info|Groups and permissions\u2026|Edit server\u2026|Change my nickname or away message\u2026|Disconnect");
    Execute("CVUI.closeMenu();");
    const std::string channel = Menu("channel:1");
    EXPECT_EQ(channel.find("Create sub-channel"), std::string::npos) << channel;
    Execute("CVUI.closeMenu();");
    ChooseFrom("server", "Groups and permissions\u2026");
    EXPECT_EQ(When("read-only", "document.querySelectorAll('#perm-targets .perm__target').length === 2",
                   "document.getElementById('perm-targets').textContent"),
              "Server Admin read onlyGuest read only");

    // A refusal of the server is told in words, with the permission it wants by name.
    server.script().refuseCommand("serveredit", 2568, 1);
    Execute("CVUI.closeDialog('permissions-dialog');");
    ChooseFrom("server", "Edit server\u2026");
    Execute("document.getElementById('server-name-input').value = 'Mine';"
            "document.getElementById('server-save').click();");
    EXPECT_EQ(When("refused", "document.getElementById('server-form-error').textContent.indexOf('wants') >= 0",
                   "document.getElementById('server-form-error').textContent + '|' + " + Shown("server-dialog")),
              "The server was not changed: insufficient permission power (2568) "
              "The server wants the permission \u201cb_virtualserver_modify_name\u201d.|true");
}

}  // namespace
