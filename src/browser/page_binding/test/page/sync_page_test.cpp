// The sync glue behind a real page: the real binding object builds the sync facade over the real
// engine and cloud libraries (no account) on a temporary data folder, and a small page of the
// test's own sends its batches and reads the answers and events through the renderer page API.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "binding_page_host.h"
#include "full_unwind.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace {

namespace ui = com::corvelant::client::ui;

// `chain(items, parent)`: the names of the items under `parent` in sibling order (each item's
// "sort_order" names the one before it), or "broken" when the order does not reach every item.
const char kIndex[] = R"(<!DOCTYPE html><title>sync</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function reply(key, call) {
  call.then(function (r) { res(key, JSON.stringify(r)); }, function (e) { res(key, 'rejected ' + e); });
}
function chain(items, parent) {
  var under = items.filter(function (i) { return (i.parent_id || '') === parent; });
  var names = [], before = '';
  for (var n = 0; n < under.length; ++n) {
    var next = under.filter(function (i) { return (i.sort_order || '') === before; });
    if (next.length !== 1) return 'broken';
    names.push(next[0].name);
    before = next[0].uuid;
  }
  return names.join(',');
}
window.bookmarkEvents = 0;
CVClient.on('bookmarksChangedEvent', function (map) {
  ++window.bookmarkEvents;
  res('bookmarks event', chain(map.bookmarks.concat(map.folders), ''));
});
CVClient.on('identitiesChangedEvent', function (list) {
  var names = list.map(function (i) { return i.name; }).sort().join(',');
  res('identities event', names + ' ' + (chain(list, '') === 'broken' ? 'broken' : 'ordered'));
});
CVClient.on('onAccountStatusChanged', function (status) { if (window.settingUp) res('account status', status); });
function add(type, object) { return { action: 1, object_type: type, object: object }; }
function addFolderBookmarksAndIdentity(key) {
  reply(key, CVClient.applySyncableItemActions([
    add(6, { name: 'F', parent_id: '', sort_order: '' }),
    add(0, { name: 'B1', address: 'one.example', parent_id: '', sort_order: '' }),
    add(0, { name: 'B2', address: 'two.example', parent_id: '', sort_order: '' }),
    add(1, { name: 'Work', nickname: 'worker', parent_id: '', sort_order: '' })
  ]));
}
</script><script>res('loaded', 1);</script>)";

class SyncPageTest : public binding_page::BindingPageHost {
protected:
    void Prepare() override { Serve("/index.html", kIndex); }
};

TEST_F(SyncPageTest, ABatchOfAFolderTwoBookmarksAndAnIdentityAnswersZeroAndTheEventsFollowTheSiblingOrder) {
    Execute("addFolderBookmarksAndIdentity('batch');");
    EXPECT_EQ(Result("batch"), "[0]");
    // Each add with an empty "sort_order" goes first: the folder is pushed back twice.
    EXPECT_EQ(Result("bookmarks event"), "B2,B1,F");
    const std::string identities = Result("identities event");
    EXPECT_NE(identities.find("Work"), std::string::npos) << identities;
    EXPECT_NE(identities.find(" ordered"), std::string::npos) << identities;
}

TEST_F(SyncPageTest, TheBookmarksAreTheSameAfterTheBindingIsBuiltAgainOverTheSameFolder) {
    Execute("addFolderBookmarksAndIdentity('batch');");
    ASSERT_EQ(Result("batch"), "[0]");
    Execute("reply('before', CVClient.getBookmarks());");
    const std::string before = Result("before");
    ASSERT_NE(before.find("\"B1\""), std::string::npos) << before;
    Rebuild();
    if (HasFatalFailure()) return;
    Execute("reply('after', CVClient.getBookmarks());");
    EXPECT_EQ(Result("after"), before);
}

TEST_F(SyncPageTest, AnOfflineAccountWithAnEmptyNicknameIsSetUpAndReported) {
    Execute("reply('state before', CVClient.getAccountState());");
    EXPECT_EQ(Result("state before"), "[0]");
    Execute("window.settingUp = true; reply('setup', CVClient.setupOfflineAccount(''));");
    EXPECT_EQ(Result("setup"), "[0]");
    EXPECT_EQ(Result("account status"), "0");
    Execute("reply('state after', CVClient.getAccountState());");
    EXPECT_EQ(Result("state after"), "[1]");
}

TEST_F(SyncPageTest, ABatchOfAnUnknownObjectTypeAnswersNotImplemented) {
    Execute("reply('batch', CVClient.applySyncableItemActions([add(9, { name: 'x' })]));");
    EXPECT_EQ(Result("batch"), "[2]");
    Execute("reply('bookmarks', CVClient.getBookmarks());");
    EXPECT_EQ(Result("bookmarks"), R"([0,{"bookmarks":[],"folders":[]}])");
}

TEST_F(SyncPageTest, HotkeyProfilesAreKeptAmongTheItemsAndCannotDeleteOtherItems) {
    Execute("reply('add', CVClient.addHotkeyProfile('Gaming'));");
    ASSERT_EQ(Result("add"), "[1]");
    Execute("reply('before', CVClient.getHotkeyProfiles());");
    const std::string before = Result("before");
    ASSERT_NE(before.find("\"Gaming\""), std::string::npos) << before;

    // A bookmark's uuid is no hotkey profile's.
    Execute("addFolderBookmarksAndIdentity('batch');");
    ASSERT_EQ(Result("batch"), "[0]");
    Execute("CVClient.getBookmarks().then(function (r) {"
            "  reply('delete bookmark', CVClient.deleteHotkeyProfile(r[1].bookmarks[0].uuid)); });");
    EXPECT_EQ(Result("delete bookmark"), "[0]");
    Execute("reply('bookmarks', CVClient.getBookmarks());");
    EXPECT_NE(Result("bookmarks").find("\"B1\""), std::string::npos);

    Rebuild();
    if (HasFatalFailure()) return;
    Execute("reply('after', CVClient.getHotkeyProfiles());");
    EXPECT_EQ(Result("after"), before);
}

}  // namespace
