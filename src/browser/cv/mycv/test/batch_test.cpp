// The page's batches of item actions: answers, what is stored, the sibling chains, the events.
#include <algorithm>

#include "mycv_fixture.h"

namespace com::corvelant::client::ui::mycv_test {
namespace {

using V = VariantType;
using M = PropertyMap;

TEST_F(Mycv_Test, EntryAnswersByKindAndValue) {
    // The lambda adds one bookmark and hands back its uuid, so the rows that need an existing item
    // can name a real one. The "action as text" row is then refused for its text action and not
    // for an unknown uuid.
    const std::string stored = [&] {
        EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "kept"}})}), 0u);
        return bookmark_uuid("kept");
    }();
    struct Case {
        const char* what;
        PropertyMap entry;
        std::uint32_t answer;
    };
    // Three answers separate the refusals: 2 for an object type that is unknown or not taken, 1
    // for an unknown action or an update without uuid, 1538 for a field missing or of the wrong
    // kind, or a uuid that matches nothing. A number may come in any numeric kind, so the double
    // 2.0 is read as action 2, and -1.0 is an unknown action rather than a malformed one.
    const Case table[] = {
        {"object type 9", action(V(1u), V(9u), M{}), 2},
        {"negative object type", action(V(1u), V(std::int32_t{-1}), M{}), 2},
        {"whisper list", action(V(1u), V(2u), M{{"name", "w"}}), 2},
        {"action 3", action(V(3u), V(0u), M{}), 1},
        {"negative action", action(V(-1.0), V(0u), M{}), 1},
        {"action as text", action(V("2"), V(0u), M{{"uuid", V::from_string(stored)}}), 1538},
        {"type as text", action(V(1u), V("0"), M{}), 1538},
        {"object not a map", PropertyMap{{"action", V(1u)}, {"object_type", V(0u)}, {"object", V("x")}}, 1538},
        {"object missing", PropertyMap{{"action", V(1u)}, {"object_type", V(0u)}}, 1538},
        {"action missing", PropertyMap{{"object_type", V(0u)}, {"object", V(M{})}}, 1538},
        {"update without uuid", action(V(2u), V(0u), M{{"name", "x"}}), 1},
        {"update of an unknown uuid", action(V(2u), V(0u), M{{"uuid", "no-such-item"}}), 1538},
        {"update of an unknown identity", action(V(2u), V(1u), M{{"uuid", "no-such-item"}}), 1538},
        {"update as a double", action(V(2.0), V(std::uint16_t{0}), M{{"uuid", V::from_string(stored)}, {"name", "kept"}}), 0},
        {"hotkey profile", action(V(1u), V(3u), M{}), 0},
        {"add-on", action(V(std::int64_t{1}), V(4u), M{}), 0},
        {"configuration", action(V(std::uint64_t{1}), V(5u), M{}), 0},
    };
    // Each row runs as a batch of its own, because a batch ends at its first bad entry and would
    // hide the rows after it.
    for (const auto& c : table) EXPECT_EQ(apply({c.entry}), c.answer) << c.what;
    // Nothing of the refused entries was stored.
    EXPECT_EQ(sync->get_bookmarks().size(), 1u);
    EXPECT_EQ(sync->item_count(cs::Item_Type::whisper_list), 0);
    // The hotkey profile row was answered 0 above, yet the count stays 0: entries of that type are
    // accepted without storing an item.
    EXPECT_EQ(sync->item_count(cs::Item_Type::hotkey_profile), 0);
}

TEST_F(Mycv_Test, EmptyBatchAnswersZeroAndEmitsNothing) {
    EXPECT_EQ(apply({}), 0u);
    EXPECT_TRUE(page.seen().empty());
}

TEST_F(Mycv_Test, BatchStopsAtTheFirstBadEntryAndAnnouncesWhatWasApplied) {
    // The first entry is valid, the second lacks its object type, and the third would be valid but
    // comes after the stop. The answer is that of the second entry, while the first one's identity
    // stays stored.
    const std::uint32_t code = apply({action(V(1u), V(1u), M{{"name", "Work"}, {"nickname", "me"}}),
                                      PropertyMap{{"action", V(1u)}, {"object", V(M{})}},
                                      action(V(1u), V(0u), M{{"name", "never"}})});
    EXPECT_EQ(code, 1538u);
    ASSERT_EQ(sync->get_identities().size(), 1u);
    EXPECT_TRUE(sync->get_bookmarks().empty());
    // One event only: the bookmark entry was never reached, so bookmarks are not announced.
    EXPECT_EQ(page.seen(), std::vector<std::string>{"identitiesChangedEvent"});
    // The added identity got a key from the voice library and reads back through it.
    const auto& list = page.identity_lists.front();
    ASSERT_EQ(list.size(), 1u);
    // std::get throws when the variant holds another type, so these reads check the kind of each
    // field as well as its value.
    EXPECT_EQ(std::get<std::string>(list[0].at("name").storage()), "Work");
    EXPECT_FALSE(std::get<std::string>(list[0].at("unique_id").storage()).empty());
    EXPECT_GT(std::get<std::int32_t>(list[0].at("quality").storage()), 0);
}

// A change the store cannot save stays in memory; the page hears why, once per reason.
TEST_F(Mycv_Test, AChangeThatCannotBeSavedIsToldToThePage) {
    // Collects the texts of the "items_not_saved" events. Names and texts are separate lists, and
    // only two event names advance the text index. With the names {"bookmarksChangedEvent",
    // "recovery_key_not_saved", "items_not_saved"}, the first leaves the index at 0, the second
    // moves it to 1, and the third reads texts[1].
    const auto notices = [&] {
        std::lock_guard<std::mutex> g(page.m);
        std::vector<std::string> out;
        for (std::size_t i = 0, text = 0; i < page.names.size(); ++i) {
            // The text is read before the index moves on; the other way round, each notice would
            // get the text of the following event.
            if (page.names[i] == "items_not_saved") out.push_back(page.texts.at(text));
            if (page.names[i] == "items_not_saved" || page.names[i] == "recovery_key_not_saved") ++text;
        }
        return out;
    };
    {
        // The lock covers only the change of the error text and is released at the end of the
        // block, before the batches run.
        std::lock_guard<std::mutex> g(store->mutex);
        store->save_error = "database or disk is full";
    }
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "unsaved"}})}), 1u);  // answered as not saved
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "unsaved too"}})}), 1u);
    // Two batches failed for the same reason, but the page was told once.
    EXPECT_EQ(notices(), std::vector<std::string>{"the last change could not be saved: database or disk is full"});
    {
        std::lock_guard<std::mutex> g(store->mutex);
        store->save_error.clear();
    }
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "saved"}})}), 0u);
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(sync->unsaved_reason(), "");
    {
        // The page takes its notice back once the items are saved again.
        std::lock_guard<std::mutex> g(page.m);
        EXPECT_EQ(std::count(page.names.begin(), page.names.end(), "items_saved"), 1);
    }
    EXPECT_NE(bookmark_uuid("unsaved"), "");
}

TEST_F(Mycv_Test, HotkeyEntryOnlyAnnouncesProfiles) {
    // No profile "p" was ever stored, and the update is still answered 0: the entry is not looked
    // up, it only raises the event.
    EXPECT_EQ(apply({action(V(2u), V(3u), M{{"uuid", "p"}})}), 0u);
    EXPECT_EQ(page.seen(), std::vector<std::string>{"hotkeyProfilesChangedEvent"});
}

TEST_F(Mycv_Test, DeletingAnIdentityClearsItFromBookmarks) {
    ASSERT_EQ(apply({action(V(1u), V(1u), M{{"name", "Work"}})}), 0u);
    const std::string identity = sync->get_identities().front().uuid;
    // One bookmark uses the identity and the other names an identity that does not exist. The
    // second must keep its value, which shows that the delete clears matching references only.
    ASSERT_EQ(apply({action(V(1u), V(0u), M{{"name", "uses"}, {"identity", V::from_string(identity)}}),
                     action(V(1u), V(0u), M{{"name", "other"}, {"identity", "someone-else"}})}),
              0u);
    // Drops the events of the adds, so that the list checked below holds those of the delete
    // alone.
    page.clear();
    EXPECT_EQ(apply({action(V(0u), V(1u), M{{"uuid", V::from_string(identity)}})}), 0u);
    EXPECT_TRUE(sync->get_identities().empty());
    EXPECT_EQ(sync->get_bookmark(bookmark_uuid("uses")).identity, "");
    EXPECT_EQ(sync->get_bookmark(bookmark_uuid("other")).identity, "someone-else");
    // The delete also changed a bookmark, so a single identity entry raises both events,
    // identities first.
    EXPECT_EQ(page.seen(), (std::vector<std::string>{"identitiesChangedEvent", "bookmarksChangedEvent"}));
}

TEST_F(Mycv_Test, UpdateTakesWholeObjectsButKeepsWhatThePageCannotSet) {
    // Port and send_mycvid get values other than their defaults, so that a later reset to the
    // defaults can be seen.
    ASSERT_EQ(apply({action(V(1u), V(0u), M{{"name", "b"}, {"port", V(1234u)}, {"send_mycvid", V(false)}})}), 0u);
    auto stored = sync->get_bookmark(bookmark_uuid("b"));
    EXPECT_EQ(stored.port, 1234u);
    EXPECT_EQ(stored.subscription_mode, us::SubscriptionMode_All);
    stored.channel_passwords = {{7, "secret"}};
    ASSERT_TRUE(sync->update_bookmark(stored));
    // An update that omits "port" and "send_mycvid" stores their defaults.
    ASSERT_EQ(apply({action(V(2u), V(0u), M{{"uuid", V::from_string(stored.uuid)}, {"name", "renamed"}})}), 0u);
    const auto updated = sync->get_bookmark(stored.uuid);
    EXPECT_EQ(updated.name, "renamed");
    EXPECT_EQ(updated.port, 9987u);
    EXPECT_TRUE(updated.send_mycvid_on_server);
    // The passwords were put in through the engine, not by a page entry. The update did not
    // mention them either, but unlike the port they keep their stored value.
    EXPECT_EQ(updated.channel_passwords, (std::map<std::uint64_t, std::string>{{7, "secret"}}));
    EXPECT_EQ(updated.subscription_mode, us::SubscriptionMode_All);
}

TEST_F(Mycv_Test, NumbersOfEveryKindAreRead) {
    // Wide and fractional values are cut to fit: 0x100000005 keeps its low 32 bits, which are 5,
    // and 6.9 loses its fraction and becomes 6.
    const std::pair<VariantType, std::uint32_t> ports[] = {
        {V(std::uint16_t{1}), 1}, {V(std::int32_t{2}), 2},          {V(3u), 3},
        {V(std::int64_t{4}), 4},  {V(std::uint64_t{0x100000005}), 5}, {V(6.9), 6}};
    for (const auto& [value, expected] : ports) {
        const std::string name = "port " + std::to_string(expected);
        ASSERT_EQ(apply({action(V(1u), V(0u), M{{"name", V::from_string(name)}, {"port", value}})}), 0u);
        EXPECT_EQ(sync->get_bookmark(bookmark_uuid(name)).port, expected);
    }
    ASSERT_EQ(apply({action(V(1u), V(0u), M{{"name", "channel"}, {"default_channel_id", V(std::int32_t{-2})}})}), 0u);
    // The negative 32-bit value is sign-extended to 64 bits, giving 0xFFFFFFFFFFFFFFFE and not
    // 0x00000000FFFFFFFE.
    EXPECT_EQ(sync->get_bookmark(bookmark_uuid("channel")).default_channel_id, static_cast<std::uint64_t>(-2));
}

// Bookmarks and folders in chain order under `parent`, by name.
std::vector<std::string> chain(us::Sync& s, const std::string& parent) {
    // An item's sort_order is the uuid of the sibling before it, and the first item has an empty
    // one. Two siblings that name the same predecessor share one key, so the later replaces the
    // earlier and a name is missing from the result.
    std::map<std::string, std::pair<std::string, std::string>> by_predecessor;  // sort_order -> (uuid, name)
    for (const auto& b : s.get_bookmarks())
        if (b.parent == parent) by_predecessor[b.sort_order] = {b.uuid, b.name};
    for (const auto& f : s.get_folders())
        if (f.parent == parent) by_predecessor[f.sort_order] = {f.uuid, f.name};
    std::vector<std::string> names;
    std::string at;
    // Starts at the empty key and follows each uuid to the item that names it. The size test ends
    // the walk after at most one name too many if the links form a loop.
    while (by_predecessor.count(at) && names.size() <= by_predecessor.size()) {
        names.push_back(by_predecessor[at].second);
        at = by_predecessor[at].first;
    }
    // A count that differs means a gap or a loop. With A after "" and C after an unknown uuid, the
    // walk finds A only, 1 against 2 entries, and the marker makes the comparison fail.
    if (names.size() != by_predecessor.size()) names.push_back("<broken>");
    return names;
}

TEST_F(Mycv_Test, SiblingChainsFollowAddsMovesAndDeletes) {
    ASSERT_EQ(apply({action(V(1u), V(6u), M{{"name", "F"}})}), 0u);
    const std::string folder = bookmark_uuid("F");
    const auto add = [&](const std::string& name, const std::string& after, const std::string& parent) {
        return apply({action(V(1u), V(0u),
                             M{{"name", V::from_string(name)}, {"sort_order", V::from_string(after)},
                               {"parent_id", V::from_string(parent)}})});
    };
    // Adding with an empty sort order puts the new one first.
    ASSERT_EQ(add("C", "", folder), 0u);
    ASSERT_EQ(add("A", "", folder), 0u);
    EXPECT_EQ(chain(*sync, folder), (std::vector<std::string>{"A", "C"}));
    // Adding after A goes between A and C.
    ASSERT_EQ(add("B", bookmark_uuid("A"), folder), 0u);
    EXPECT_EQ(chain(*sync, folder), (std::vector<std::string>{"A", "B", "C"}));
    // Each parent has a chain of its own, so the adds inside the folder left the top level alone.
    EXPECT_EQ(chain(*sync, ""), std::vector<std::string>{"F"});

    // Deleting B with its predecessor given relinks C to A; without it C becomes first.
    const std::string a = bookmark_uuid("A"), b = bookmark_uuid("B"), c = bookmark_uuid("C");
    // The uuids were fetched beforehand, since a deleted item can no longer be found by its name.
    ASSERT_EQ(apply({action(V(0u), V(0u), M{{"uuid", V::from_string(b)}, {"sort_order", V::from_string(a)}})}), 0u);
    EXPECT_EQ(sync->get_bookmark(c).sort_order, a);
    ASSERT_EQ(apply({action(V(0u), V(0u), M{{"uuid", V::from_string(a)}})}), 0u);
    EXPECT_EQ(sync->get_bookmark(c).sort_order, "");

    // Moving C to the top level as first item leaves a consistent chain on both sides.
    ASSERT_EQ(add("D", "", folder), 0u);  // D, C in the folder
    // The entry leaves out the sort order, which counts as empty, so C takes the first place and F
    // is relinked behind it.
    ASSERT_EQ(apply({action(V(2u), V(0u), M{{"uuid", V::from_string(c)}, {"name", "C"}, {"parent_id", ""}})}), 0u);
    EXPECT_EQ(chain(*sync, ""), (std::vector<std::string>{"C", "F"}));
    EXPECT_EQ(chain(*sync, folder), std::vector<std::string>{"D"});
}

TEST_F(Mycv_Test, PlacementsThatNameNoRealPlaceAreRefused) {
    ASSERT_EQ(apply({action(V(1u), V(0u), M{{"name", "B"}}), action(V(1u), V(6u), M{{"name", "F"}})}), 0u);
    const std::string bookmark = bookmark_uuid("B"), folder = bookmark_uuid("F");
    struct Case {
        const char* what;
        PropertyMap entry;
    };
    // Each row breaks one placement rule: the predecessor must exist, be another item and have the
    // same parent, and the parent must be an existing folder other than the item itself.
    const Case table[] = {
        {"sort order naming no item", action(V(1u), V(0u), M{{"name", "x"}, {"sort_order", "nothing"}})},
        {"sort order naming the item itself",
         action(V(2u), V(0u), M{{"uuid", V::from_string(bookmark)}, {"sort_order", V::from_string(bookmark)}})},
        {"sort order naming an item under another parent",
         action(V(1u), V(0u), M{{"name", "x"}, {"sort_order", V::from_string(bookmark)}, {"parent_id", V::from_string(folder)}})},
        {"parent naming a bookmark", action(V(1u), V(0u), M{{"name", "x"}, {"parent_id", V::from_string(bookmark)}})},
        {"parent naming no item", action(V(1u), V(6u), M{{"name", "x"}, {"parent_id", "nothing"}})},
        {"folder inside itself",
         action(V(2u), V(6u), M{{"uuid", V::from_string(folder)}, {"parent_id", V::from_string(folder)}})},
    };
    for (const auto& c : table) EXPECT_EQ(apply({c.entry}), 1538u) << c.what;
    // F was added second with an empty sort order and so stands before B. The unchanged chain
    // shows that no refused entry added or moved anything.
    EXPECT_EQ(chain(*sync, ""), (std::vector<std::string>{"F", "B"}));
}

TEST_F(Mycv_Test, ARefusedPauseLeavesLaterBatchesWorking) {
    ASSERT_TRUE(glue->pause_sync());  // someone else holds a pause
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "x"}})}), 1u);
    // One resume has to be enough here, so the refused batch must not have left a pause of its own
    // behind.
    ASSERT_TRUE(glue->resume_sync());
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "y"}})}), 0u);
    // A second batch in a row shows that the one before gave its pause back.
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "z"}})}), 0u);
    EXPECT_EQ(sync->get_bookmarks().size(), 2u);
}

TEST_F(Mycv_Test, AFailingStoreAnswersOne) {
    lib->fail_add_after = 0;
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "x"}})}), 1u);
    lib->export_result = cs::Item_Error::unable_to_serialize;  // the closing save fails
    EXPECT_EQ(apply({action(V(1u), V(0u), M{{"name", "y"}})}), 1u);
    voice.set_result("createIdentity", 3);  // no key for a new identity
    // Exporting works again, so the 1 below can only come from the failed key creation.
    lib->export_result = cs::Item_Error::no_error;
    EXPECT_EQ(apply({action(V(1u), V(1u), M{{"name", "id"}})}), 1u);
    EXPECT_TRUE(sync->get_identities().empty());
}

TEST_F(Mycv_Test, ThousandsOfEntriesAreAnsweredOnce) {
    std::vector<PropertyMap> batch(3000, action(V(2u), V(4u), M{{"uuid", "addon"}}));
    EXPECT_EQ(apply(batch), 0u);
    // The same entry repeated 10001 times is refused as a whole, so the limit on a batch lies
    // between 3000 and 10000 entries.
    batch.resize(10001, batch.front());
    EXPECT_EQ(apply(batch), 1538u);
}

TEST(Mycv_Nickname, Rule) {
    // Names under 3 characters get "___" appended, and names of 3 to 30 stay as they are. Longer
    // ones keep 26 characters plus "...", so 31 characters become 29.
    const std::pair<std::string, std::string> table[] = {
        {"", "___"},
        {"ab", "ab___"},
        {"abc", "abc"},
        {std::string(30, 'x'), std::string(30, 'x')},
        {std::string(31, 'y'), std::string(26, 'y') + "..."},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(MyCorvelant::Default_Items::make_nickname(in), out) << in;
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
