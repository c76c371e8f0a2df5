/*
 * Pins what the item types promise beyond holding data: which fields equality looks at, the
 * defaults, what a move leaves behind, and use through a base pointer. The two table-driven tests
 * change one field at a time and compare with the unchanged object, so a failure names the field
 * concerned. The move tests read moved-from objects on purpose, since their emptied state is part
 * of what callers may rely on.
 */
#include "cv/sync/items/ui_items.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace com::corvelant::client::ui::sync;

// Leaves timestamp and sync_version_uuid at their defaults, so the cases that set them make a real
// difference. Both containers are filled, which lets a case change an existing entry as well as
// add one.
Bookmark sample_bookmark() {
    Bookmark b;
    b.uuid = "b-1";
    b.parent = "f-1";
    b.sort_order = "a";
    b.name = "Home";
    b.address = "voice.example";
    b.channel_passwords = {{7, "seven"}, {9, "nine"}};
    b.subscribed_channel_ids = {7, 9};
    return b;
}

TEST(UiItems, BookmarkEqualityIgnoresVersionAndTimeOnly) {
    struct Case {
        const char* what;
        std::function<void(Bookmark&)> change;
        bool equal;
    };
    // Location, parent and sort order are caught by base_equal, the other unequal cases by
    // Bookmark's own list. A field missing from operator== goes unnoticed here until it has a row.
    const std::vector<Case> cases = {
        {"timestamp", [](Bookmark& b) { b.timestamp = 42; }, true},
        {"version", [](Bookmark& b) { b.sync_version_uuid = "v2"; }, true},
        {"one channel password", [](Bookmark& b) { b.channel_passwords[9] = "other"; }, false},
        {"one more channel password", [](Bookmark& b) { b.channel_passwords[10] = ""; }, false},
        {"subscribed ids", [](Bookmark& b) { b.subscribed_channel_ids.insert(1); }, false},
        {"location", [](Bookmark& b) { b.location = Sync_Location_Remote; }, false},
        {"parent", [](Bookmark& b) { b.parent.clear(); }, false},
        {"sort order", [](Bookmark& b) { b.sort_order = "b"; }, false},
        {"port", [](Bookmark& b) { b.port = 1; }, false},
        {"server password", [](Bookmark& b) { b.server_password = "x"; }, false},
        {"send id", [](Bookmark& b) { b.send_mycvid_on_server = false; }, false},
        {"subscription mode", [](Bookmark& b) { b.subscription_mode = SubscriptionMode_Current; }, false},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so changes do not add up from row to row.
        Bookmark changed = sample_bookmark();
        c.change(changed);
        EXPECT_EQ(changed == sample_bookmark(), c.equal) << c.what;
    }
}

TEST(UiItems, HotKeyEqualityComparesTheListedFieldsOnly) {
    struct Case {
        const char* what;
        std::function<void(HotKey&)> change;
        bool equal;
    };
    // An unequal case has to move away from the default to prove anything: os goes from 0 to 2,
    // event_type from 0 to 1.
    const std::vector<Case> cases = {
        {"action_auto", [](HotKey& h) { h.action_auto = true; }, true},
        {"action_active_tab", [](HotKey& h) { h.action_active_tab = true; }, true},
        {"action_profiles", [](HotKey& h) { h.action_profiles = "p"; }, true},
        {"display_text", [](HotKey& h) { h.display_text = "Ctrl+A"; }, true},
        {"keys", [](HotKey& h) { h.keys.push_back("B"); }, false},
        {"os", [](HotKey& h) { h.os = 2; }, false},
        {"action_target", [](HotKey& h) { h.action_target = "t"; }, false},
        {"event_type", [](HotKey& h) { h.event_type = 1; }, false},
    };
    for (const auto& c : cases) {
        HotKey base;
        base.keys = {"A"};
        HotKey changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal) << c.what;
        // HotKey declares its own operator!=, so it is held to the opposite answer in each case.
        EXPECT_EQ(changed != base, !c.equal) << c.what;

        // A profile compares its hotkeys with HotKey's operator==, so a field ignored there must
        // stay ignored inside a profile: a new display_text alone leaves both profiles equal.
        HotKeyProfile p1, p2;
        p1.hotkeys = {base};
        p2.hotkeys = {changed};
        EXPECT_EQ(p1 == p2, c.equal) << "profile, " << c.what;
    }
    HotKeyProfile one, two;
    one.hotkeys = {HotKey{}};
    EXPECT_FALSE(one == two);  // another number of hotkeys
}

TEST(UiItems, DefaultsAndTheOtherEqualities) {
    const Bookmark b;
    EXPECT_EQ(b.port, 9987u);
    EXPECT_TRUE(b.send_mycvid_on_server);
    const Config c;
    EXPECT_EQ(c.default_subscribe_mode, 1);
    EXPECT_TRUE(c.show_user_badges);
    EXPECT_TRUE(c.user_badges.empty());
    EXPECT_EQ(Folder().kind, 0);

    Config badges;
    badges.user_badges = {"a", "b"};
    Config reordered;
    reordered.user_badges = {"b", "a"};
    // Badges are a vector, so their order counts: the same two names swapped make the configs
    // differ.
    EXPECT_FALSE(badges == reordered);
    Identity id;
    id.is_default = true;
    EXPECT_FALSE(id == Identity());
    Addon addon;
    addon.uuid = "x";
    EXPECT_FALSE(addon == Addon());
    Folder folder;
    folder.kind = 1;
    EXPECT_FALSE(folder == Folder());
    // Back to the default kind, so that the timestamp is the only difference left and must not
    // count.
    folder.kind = 0;
    folder.timestamp = 5;
    EXPECT_TRUE(folder == Folder());
}

TEST(UiItems, CopiesAreDeepAndMovesEmptyTheSource) {
    Bookmark original = sample_bookmark();
    Bookmark copy = original;
    // Writing through the copy must not reach the original; at() then reads the original without
    // inserting a missing entry.
    copy.channel_passwords[7] = "changed";
    EXPECT_EQ(original.channel_passwords.at(7), "seven");

    // Bookmark declares no move of its own, so the implicit one runs Item's move constructor,
    // which empties the base strings.
    Bookmark moved = std::move(original);
    EXPECT_EQ(moved.channel_passwords.size(), 2u);
    EXPECT_TRUE(original.uuid.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
    EXPECT_TRUE(original.channel_passwords.empty());
}

TEST(UiItems, WhisperListMoveHandsOverEveryEntry) {
    auto list = std::make_unique<WhisperList>();
    // The list's own uuid hides the base one, so the item's id needs the qualified name. Different
    // values in the two show that a move keeps them apart.
    list->Item::uuid = "item";
    list->uuid = "list";
    for (int i = 0; i < 3; ++i)
        list->entries.push_back(std::make_unique<WhisperEntry>(WhisperEntry{WhisperEntryType_Client, "n", "u"}));
    // Remembered before the move: finding the same address afterwards proves that the entries were
    // handed over, not rebuilt.
    const WhisperEntry* first = list->entries.front().get();

    WhisperList taken(std::move(*list));
    ASSERT_EQ(taken.entries.size(), 3u);
    EXPECT_EQ(taken.entries.front().get(), first);
    EXPECT_EQ(taken.uuid, "list");
    EXPECT_EQ(taken.Item::uuid, "item");
    EXPECT_TRUE(list->entries.empty());
    list.reset();  // the moved-from list is destroyed safely

    WhisperList assigned;
    // Assignment takes a separate path from construction, through Item's move assignment, so it is
    // checked on its own.
    assigned = std::move(taken);
    EXPECT_EQ(assigned.entries.size(), 3u);
    EXPECT_TRUE(taken.entries.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(UiItems, ItemsHeldThroughTheBaseReportTheirType) {
    std::vector<std::unique_ptr<Item>> items;
    items.push_back(std::make_unique<Bookmark>());
    items.push_back(std::make_unique<Identity>());
    items.push_back(std::make_unique<WhisperList>());
    items.push_back(std::make_unique<HotKeyProfile>());
    items.push_back(std::make_unique<Addon>());
    items.push_back(std::make_unique<Config>());
    items.push_back(std::make_unique<Folder>());
    // The items were pushed in the order of their type numbers, 0 to 6, so the index doubles as
    // the expected type. A new type belongs at the position of its number.
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(static_cast<size_t>(items[i]->type()), i);
    // Destroyed through the base: the sanitizer build reports anything left of the derived parts.
    static_cast<Bookmark&>(*items[0]).channel_passwords[1] = std::string(100, 'p');
    // static_cast checks nothing at run time; the cast holds because index 2 was filled with a
    // WhisperList.
    static_cast<WhisperList&>(*items[2]).entries.push_back(std::make_unique<WhisperEntry>());
    items.clear();
}

}  // namespace
