// Answers that come after the person moved on, on the program's window over the real binding and
// voice library against the loopback voice peer: the channel file browser, the hotkey recorder
// and the permissions dialog draw only what answers their latest request. Each test asks twice
// in one page task, so the first answer can only arrive once the second request is out; what the
// page ever drew is recorded from its document's mutations.
#include <gtest/gtest.h>

#include <string>

#include "hotkey_dialog_steps.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

class StaleAnswersPageTest : public binding_page::HotkeyDialogHost {
protected:
    void Connect() {
        Execute("CVConnectDialog.open({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = 'Ann';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(When("connected", "document.getElementById('status-text').textContent === 'Connected to Loopback Server'"
                       " && document.querySelector('#channel-tree .tree__client--own') !== null", "1"),
                  "1");
    }
    // Page script: records in window.drawn the text of every node ever added below `id`.
    static std::string RecordDrawn(const std::string& id) {
        return "window.drawn = [];"
               "new MutationObserver(function (records) {"
               "  records.forEach(function (r) { r.addedNodes.forEach(function (n) { window.drawn.push(n.textContent); }); });"
               "}).observe(document.getElementById('" + id + "'), {childList: true, subtree: true});";
    }

    voice_script::PeerServer server;
};

TEST_F(StaleAnswersPageTest, AFolderLeftBeforeItsListCameIsNeverDrawn) {
    voice_script::FileStorage storage;
    storage.files["/docs/inside.txt"] = voice_script::ScriptFile{5, "k1"};
    storage.files["/readme.txt"] = voice_script::ScriptFile{7, "k2"};
    server.script().setFileStorage(storage);
    Connect();
    const std::string rows = "Array.prototype.map.call(document.querySelectorAll('#files-rows .files__row'),"
                             "  function (r) { return r.getAttribute('data-name'); }).join(',')";
    Execute("CVFiles.open(CVServers.current(), '1');");
    ASSERT_EQ(When("root", rows + " === 'docs,readme.txt'", rows), "docs,readme.txt");
    // Into "docs" and straight back up, before the list of "docs" can have come.
    Execute(RecordDrawn("files-rows") +
            "document.querySelector('#files-rows [data-name=docs]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));"
            "document.getElementById('files-up').click();");
    // The root's list is answered after the list of "docs": once it is drawn, both have come.
    EXPECT_EQ(When("back", rows + " === 'docs,readme.txt'",
                   rows + " + '|' + document.getElementById('files-path-bar').textContent + '|' +"
                   "document.getElementById('files-status').textContent + '|' +"
                   "window.drawn.filter(function (t) { return t.indexOf('inside.txt') >= 0; }).length"),
              "docs,readme.txt|Lobby|1 folder, 1 file|0");
}

TEST_F(StaleAnswersPageTest, AStartAnsweredAfterItsRecordingEndedLeavesTheNewerRecordingRunning) {
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    OpenHotkeys();
    StartRecordingByClick(inject, "1");
    // Escape ends the recording; the field, still focused, is clicked again, and once more:
    // the first of the new starts is answered only after its recording ended.
    Execute("var keys = document.getElementById('hotkey-keys');"
            "function escape() { keys.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); }"
            "escape(); keys.click(); escape(); keys.click();");
    ASSERT_EQ(When("started", "document.getElementById('hotkey-keys').getAttribute('data-started') === 'true'",
                   "document.activeElement.id"),
              "hotkey-keys");
    // Whether the client still records: a start of its own is refused (1) while one runs. Sent
    // after every stop the page sent, it is answered after them.
    Execute("CVClient.startInputRecording(function () {}).then(function (r) {"
            "  CVClient.call_method('result', 'probe', String(r[0])); });");
    EXPECT_EQ(Result("probe"), "1") << "the recording the field shows is not running";
}

TEST_F(StaleAnswersPageTest, TheValuesOfAGroupLeftBeforeTheyCameAreNeverDrawn) {
    server.script().setAnnounceGroups(true);
    Connect();
    Execute("CVPermissions.open(CVServers.current());");
    ASSERT_EQ(When("groups", "document.querySelectorAll('#perm-targets .perm__target').length === 2",
                   "document.getElementById('perm-targets').textContent"),
              "Server AdminGuest");
    const std::string values = "Array.prototype.map.call(document.querySelectorAll('#perm-values tr'), function (r) {"
                               "  return r.querySelector('.perm__name').textContent + '=' +"
                               "    r.querySelector('.perm__value').value; }).join(',')";
    // "Server Admin" (i_permission_1 75, i_permission_2 1), then at once "Guest" (i_permission_1 10).
    Execute(RecordDrawn("perm-values") +
            "document.querySelectorAll('#perm-targets .perm__target')[0].click();"
            "document.querySelectorAll('#perm-targets .perm__target')[1].click();");
    EXPECT_EQ(When("guest", values + " === 'i_permission_1=10'",
                   values + " + '|' + document.getElementById('perm-title').textContent + '|' +"
                   "window.drawn.filter(function (t) { return t.indexOf('i_permission_2') >= 0; }).length"),
              "i_permission_1=10|Permissions of Guest (server group)|0");
}

}  // namespace
