/*
 * Drives a Collision_Handler directly, on serialized records and without an engine, and checks
 * what it reports, keeps and forgets. The helpers build the bytes of the two sides and wrap them
 * in a cs::Collision. add_collision decodes that, answers through the result callback, and then
 * keeps an entry under the item's uuid, refuses the collision, or hands it to the callback given
 * at construction. Entries are looked at through read_entries and leave through solved or
 * remove_item. The last test lets the construction callback call back into the handler while
 * add_collision is still running.
 */
#include "cv/sync/engine/collision_handler.h"

#include <gtest/gtest.h>

#include "Sync_Serializing.pb.h"
#include "interfaces/std_wrappers.h"
#include "log_capture.h"

namespace com::corvelant::client::ui::sync {
namespace {

namespace pb = ::com::corvelant::sync::proto;
namespace ifc = ::com::corvelant::interfaces;
using Str = ifc::Std_Wrapper_Const_String<const std::string>;

// Two records with the same uuid and name but other server uids differ in their bytes, so a pair
// of them shows whether sides are compared by their fields or as raw text.
std::string bookmark(const std::string& uuid, const std::string& name, const std::string& server_uid) {
    pb::Item_Data d;
    d.set_item_uuid(uuid);
    d.set_item_type(0);
    d.mutable_bookmark()->set_name(name);
    d.mutable_bookmark()->set_server_uid(server_uid);
    return d.SerializeAsString();
}

// Only types 1 and 2 get a payload. Any other number gives a record with just uuid and type, which
// is enough for the configuration item (5) and for a type the handler does not know (9).
std::string typed(const std::string& uuid, uint32_t type) {
    pb::Item_Data d;
    d.set_item_uuid(uuid);
    d.set_item_type(type);
    if (type == 1) d.mutable_identity()->set_id_name("me");
    if (type == 2) d.mutable_whisperlist()->set_name("w");
    return d.SerializeAsString();
}

// The default options are the ones an entry shows as the numbers 4 (use_local_item) and 5
// (use_remote_item).
cs::Collision collision(const std::string& local, const std::string& remote,
                        cs::Collision_Options first = cs::Collision_Options::use_local_item,
                        cs::Collision_Options second = cs::Collision_Options::use_remote_item) {
    cs::Collision c;
    // set() takes the remote side first, the reverse of this helper's parameters. Swapped, the
    // rows for an empty local and an empty remote side would trade their results.
    c.set(Str(remote), Str(local), first, second);
    return c;
}

TEST(CollisionHandler, ExaminationTable) {
    const std::string garbage("\xff\xff\xff", 3);
    // The two sides are not treated alike: an empty remote side is a collision for the user, while
    // an empty local side is refused. Equality settles bookmarks only in this table: the two equal
    // identities of the last row are still entered.
    struct Case {
        const char* what;
        std::string local, remote;
        Collision_Parse_Result expected;
        size_t entries;
        int auto_solves;
    } cases[] = {
        {"equal bookmarks but for the server uid", bookmark("a", "home", "u1"), bookmark("a", "home", "u2"),
         Collision_Solved_Automatically, 0, 1},
        {"bookmarks that differ in a name", bookmark("a", "home", ""), bookmark("a", "work", ""), Collision_Entered, 1,
         0},
        {"bookmark gone remotely", bookmark("a", "home", ""), "", Collision_Entered, 1, 0},
        {"empty local side", "", bookmark("a", "home", ""), Collision_Unusable, 0, 0},
        {"both sides empty", "", "", Collision_Unusable, 0, 0},
        {"garbage local side", garbage, bookmark("a", "home", ""), Collision_Unusable, 0, 0},
        {"garbage remote side", bookmark("a", "home", ""), garbage, Collision_Unusable, 0, 0},
        {"sides of different classes", bookmark("a", "home", ""), typed("a", 1), Collision_Unusable, 0, 0},
        {"unknown item type", typed("a", 9), "", Collision_Unusable, 0, 0},
        {"no item uuid", typed("", 1), typed("", 1), Collision_Unusable, 0, 0},
        {"identity", typed("a", 1), typed("a", 1), Collision_Entered, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int solves = 0;
        // A new handler for each row, so size() counts that row alone. The callback only counts
        // and never calls solved(), so the 0 entries of the first row mean that the automatic path
        // records nothing by itself.
        Collision_Handler handler([&](const cs::IConst_Collision&) { ++solves; });
        std::vector<Collision_Parse_Result> results;
        handler.add_collision(collision(c.local, c.remote), [&](Collision_Parse_Result r) { results.push_back(r); });
        // The answer has to come exactly once and before add_collision returns; the ASSERT also
        // keeps results[0] below from reading an empty vector.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], c.expected);
        EXPECT_EQ(handler.size(), c.entries);
        EXPECT_EQ(solves, c.auto_solves);
    }
}

TEST(CollisionHandler, EntryHoldsDecodedSidesOptionsAndAClone) {
    // Both the construction callback and the result callback may be null. The names differ on the
    // two sides, so no automatic solution is due.
    Collision_Handler handler(nullptr);
    handler.add_collision(collision(bookmark("a", "home", ""), bookmark("a", "away", ""),
                                    cs::Collision_Options::delete_item_locally, cs::Collision_Options::use_local_item),
                          nullptr);
    // A second collision of the same item replaces the first.
    handler.add_collision(collision(bookmark("a", "home2", ""), bookmark("a", "away2", "")), nullptr);
    handler.read_entries([](const Collision_Handler::Entries& entries) {
        ASSERT_EQ(entries.size(), 1u);
        const Collision_Entry& e = entries.at("a");
        // The sides are held through their base class, and the cast is unchecked: it is right only
        // because both records were built with item type 0, a bookmark.
        EXPECT_EQ(static_cast<const Bookmark&>(*e.local).name, "home2");
        EXPECT_EQ(static_cast<const Bookmark&>(*e.remote).name, "away2");
        // These are the helper's default options from the second collision. Had the options of the
        // first one stayed, second_option would be 4, since use_local_item was its second choice.
        EXPECT_EQ(e.first_option, 4);
        EXPECT_EQ(e.second_option, 5);
        ASSERT_TRUE(e.collision);
        // The collision passed to add_collision was a temporary and is gone by now, so the entry
        // must not merely point at it.
        EXPECT_TRUE(e.collision->equals(collision(bookmark("a", "home2", ""), bookmark("a", "away2", ""))));
    });
}

// Whisper lists and the configuration item keep both sides too: settling them by the newer side
// needs the sides' timestamps.
TEST(CollisionHandler, WhisperListAndConfigEntriesKeepBothSides) {
    // typed() returns bytes, so they are parsed again to add the timestamp before the record is
    // serialized once more.
    const auto stamped = [](const std::string& uuid, uint32_t type, uint64_t timestamp) {
        pb::Item_Data d;
        d.ParseFromString(typed(uuid, type));
        d.set_timestamp(timestamp);
        return d.SerializeAsString();
    };
    LogCapture log;
    Collision_Handler handler(nullptr);
    handler.add_collision(collision(stamped("w", 2, 20), stamped("w", 2, 10)), nullptr);
    handler.add_collision(collision(stamped("c", 5, 30), stamped("c", 5, 40)), nullptr);
    handler.read_entries([](const Collision_Handler::Entries& entries) {
        ASSERT_EQ(entries.size(), 2u);
        const Collision_Entry& w = entries.at("w");
        ASSERT_TRUE(w.local && w.remote);
        EXPECT_EQ(w.local->type(), Item_Type_WhisperList);
        EXPECT_EQ(static_cast<const WhisperList&>(*w.local).name, "w");
        // The sum needs both timestamps: 20 + 10 = 30. One side stored twice would give 40 or 20,
        // a lost timestamp 20 or 10.
        EXPECT_EQ(w.local->timestamp + w.remote->timestamp, 30u);
        const Collision_Entry& c = entries.at("c");
        ASSERT_TRUE(c.local && c.remote);
        EXPECT_EQ(c.local->type(), Item_Type_Config);
        EXPECT_EQ(c.local->timestamp + c.remote->timestamp, 70u);
        EXPECT_TRUE(c.collision);
    });
    // The capture was set up before the handler, so it has seen both add_collision calls. Type 5
    // must not be logged as invalid although its record has no payload.
    EXPECT_FALSE(log.has(LogLevel_DEVELOP, "", "invalid collision item type"));
}

TEST(CollisionHandler, SolvedAndRemoveItem) {
    Collision_Handler handler(nullptr);
    const auto a = collision(bookmark("a", "x", ""), bookmark("a", "y", ""));
    const auto b = collision(typed("b", 1), typed("b", 1));
    handler.add_collision(a, nullptr);
    handler.add_collision(b, nullptr);
    int empties = 0;
    // on_empty depends on what is left after the call, not on whether something was dropped: here
    // the entry for b remains, so it stays silent.
    handler.solved(a, [&] { ++empties; });
    EXPECT_EQ(empties, 0);
    EXPECT_EQ(handler.size(), 1u);
    handler.solved(a, [&] { ++empties; });  // not recorded: nothing dropped, one left
    EXPECT_EQ(empties, 0);
    // remove_item takes the uuid alone and has no on_empty, so the handler becomes empty here
    // without empties changing.
    handler.remove_item("b");
    EXPECT_EQ(handler.size(), 0u);
    handler.solved(b, [&] { ++empties; });  // none left: on_empty all the same
    EXPECT_EQ(empties, 1);
}

// The automatic solution reaches solved() from inside add_collision on the same thread.
TEST(CollisionHandler, AutomaticSolutionReentersWithoutDeadlock) {
    // The callback needs the handler it is passed to, so the pointer is declared first and
    // captured by reference; it is assigned before add_collision can run the callback.
    std::shared_ptr<Collision_Handler> handler;
    int empties = 0;
    handler = std::make_shared<Collision_Handler>(
        [&](const cs::IConst_Collision& c) { handler->solved(c, [&] { ++empties; }); });
    // Equal names with other server uids lead to the automatic solution. solved() then finds no
    // entry and still calls on_empty, hence one call. A non-recursive lock held by add_collision
    // around the callback would hang here.
    handler->add_collision(collision(bookmark("a", "same", "1"), bookmark("a", "same", "2")), nullptr);
    EXPECT_EQ(empties, 1);
    EXPECT_EQ(handler->size(), 0u);
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync
