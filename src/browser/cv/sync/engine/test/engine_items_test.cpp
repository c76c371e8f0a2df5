// Item queries, writes, updates and deletion.
#include "engine_fixture.h"

namespace com::corvelant::client::ui::sync::test {
namespace {

// Well-formed 36-character uuids that differ in their first and last groups, so a failed
// comparison shows at once which item was meant. Several tests give the same uuid to records in
// both stores.
const std::string kA = "0a000000-0000-4000-8000-00000000000a";
const std::string kB = "0b000000-0000-4000-8000-00000000000b";
const std::string kC = "0c000000-0000-4000-8000-00000000000c";

// Returns the record with the deletion mark set in its own data. The record still sits in whatever
// store it is put into, which is a different state from one removed with delete_item(). The parse
// result is not looked at, so pass a record that parses.
std::string deleted(std::string record) {
    pb::Item_Data d;
    d.ParseFromString(record);
    d.set_manipulated(pb::Item_Data::ITEM_DELETED);
    return d.SerializeAsString();
}

TEST_F(Engine_Test, QueriesOverBothStores) {
    start();
    lib->put(0, bookmark_record(kA, "local copy"));
    lib->put(1, bookmark_record(kA, "remote copy"));
    // Store 0 is local and store 1 remote. With kA in both, a lookup by uuid answers the remote
    // copy, whichever was put last.
    EXPECT_EQ(engine->get_bookmark(kA).name, "remote copy");
    EXPECT_EQ(engine->get_bookmark(kA).location, Sync_Location_Remote);

    lib->put(1, deleted(bookmark_record(kB, "gone remotely")));
    lib->put(0, deleted(bookmark_record(kC, "marked locally")));
    lib->put(0, std::string("\xff\xff", 2));  // unreadable, skipped with a warning
    // The list differs from the lookup by uuid: both copies of kA appear, remote first. The
    // deletion mark hides kB in the remote store, while kC, marked the same way in the local
    // store, is still listed.
    auto bookmarks = engine->get_bookmarks();
    std::vector<std::string> names;
    for (const auto& b : bookmarks) names.push_back(b.name);
    EXPECT_EQ(names, (std::vector<std::string>{"remote copy", "local copy", "marked locally"}));
    EXPECT_TRUE(log.contains("stored records that do not parse"));

    for (int i = 0; i < 3; ++i) lib->put(0, hotkey_record("", "local" + std::to_string(i), 1));
    for (int i = 0; i < 2; ++i) lib->put(1, hotkey_record("", "remote" + std::to_string(i), 1));
    auto profiles = engine->get_hotkey_profiles();
    // An assertion that ends the test, because front() and back() on an empty vector are
    // undefined. Here the local profiles come before the remote ones, the reverse of the bookmark
    // list above.
    ASSERT_EQ(profiles.size(), 5u);
    EXPECT_EQ(profiles.front().name, "local0");
    EXPECT_EQ(profiles.back().name, "remote1");

    // Unknown, empty and garbage uuids answer the empty item.
    EXPECT_TRUE(engine->get_bookmark(kC + "0") == Bookmark{});
    EXPECT_TRUE(engine->get_bookmark("") == Bookmark{});
    EXPECT_TRUE(engine->get_identity("not a uuid") == Identity{});
    // A record of another class is no item of this one, and so cannot be written over.
    const std::string kD = "0d000000-0000-4000-8000-00000000000d";
    lib->put(0, identity_record(kD, "an identity", false));
    EXPECT_TRUE(engine->get_bookmark(kD) == Bookmark{});
    Bookmark impostor;
    impostor.uuid = kD;
    impostor.name = "a bookmark";
    EXPECT_FALSE(engine->update_bookmark(impostor));
    EXPECT_EQ(engine->get_identity(kD).id_name, "an identity");
    // The count spans both stores: 3 local and 2 remote profiles make 5.
    EXPECT_EQ(engine->item_count(cs::Item_Type::hotkey_profile), 5);
    EXPECT_EQ(engine->item_count(static_cast<cs::Item_Type>(99)), 0);
}

TEST_F(Engine_Test, ConfigIsCreatedOnceWhereTheRemoteStoreRules) {
    struct Case {
        bool connected;
        int location;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        start(c.connected);
        const Config first = engine->get_config();
        EXPECT_EQ(first.uuid, kConfigUuid);
        EXPECT_EQ(first.location, static_cast<uint32_t>(c.location));
        EXPECT_EQ(lib->count(c.location), 1u);
        EXPECT_TRUE(log.contains(std::string("Creating default config in ") + (c.location ? "remote" : "local")));
        // The second call has to find the config stored by the first. Equal values alone would not
        // prove that, so the store's count is checked again and must still be 1.
        EXPECT_TRUE(engine->get_config() == first);
        EXPECT_EQ(lib->count(c.location), 1u);
        // Each case has an engine of its own: pending work is drained and the engine destroyed
        // before the loop calls start() again.
        ASSERT_TRUE(pump.drain());
        engine.reset();
    }
    // An unreadable stored config answers the empty Config and stores nothing.
    start();
    {
        std::lock_guard<std::recursive_mutex> guard(lib->mutex);
        // The entry is written straight into the store under the config's uuid, so a lookup by
        // that uuid meets a record it cannot read rather than no record.
        lib->stores[1].emplace_back(kConfigUuid, std::string("\x12\x01x\xff", 4));
    }
    EXPECT_TRUE(engine->get_config() == Config{});
    // The one entry is the unreadable record itself; no default config was added beside it.
    EXPECT_EQ(lib->count(1), 1u);
}

TEST_F(Engine_Test, RecordsForNewItems) {
    start();
    Bookmark local;
    Item_Data data;
    engine->init_item_data(local, data);
    // The item came without a uuid, so the record gets a new one; 36 is the length of a uuid's
    // text form with its hyphens.
    EXPECT_EQ(data.item_uuid().size(), 36u);
    EXPECT_FALSE(data.has_sync_version_uuid());
    Bookmark remote;
    remote.uuid = kA;
    remote.location = Sync_Location_Remote;
    // The same data object is filled a second time, so the uuid generated for the local item must
    // give way to kA. The sync version is set for the remote location and was absent for the local
    // one.
    engine->init_item_data(remote, data);
    EXPECT_EQ(data.item_uuid(), kA);
    EXPECT_EQ(data.sync_version_uuid().size(), 36u);

    Identity fresh;
    fresh.id_name = "me";
    const auto stored = engine->store_new_identity(fresh);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 36u);
    // The new uuid is handed back in the return value alone; the caller's object stays as it was.
    EXPECT_EQ(fresh.uuid, "");
    EXPECT_EQ(engine->get_identity(*stored).id_name, "me");
}

TEST_F(Engine_Test, WritesAndTheirRefusals) {
    start(/*connected=*/false);
    // Passwords are measured before the account manager is asked.
    am->status = acc::Account_Status::connected;
    // Seven characters is the longest password refused and eight the shortest accepted, so the two
    // calls sit on either side of the limit.
    EXPECT_FALSE(engine->change_password("old", "1234567", nullptr));
    EXPECT_TRUE(log.contains("New password too short, needs at least 8 characters"));
    EXPECT_TRUE(engine->change_password("old", "12345678", nullptr));
    EXPECT_EQ(engine->create_account("a@b.c", "1234567", "me"), acc::Account_Error::invalid_password);
    EXPECT_EQ(std::count(am->calls.begin(), am->calls.end(), "create:a@b.c"), 0);
    am->status = acc::Account_Status::disconnected;
    // Being disconnected is an ordinary refusal: the calls return false without a log line, which
    // the unchanged number of entries shows.
    const size_t lines = log.entries().size();
    EXPECT_FALSE(engine->change_password("old", "12345678", nullptr));
    EXPECT_FALSE(engine->change_user_name("me", nullptr));
    EXPECT_EQ(log.entries().size(), lines);
    EXPECT_EQ(engine->get_account_email(), "");

    // Transactions nest; the library's opens once.
    EXPECT_TRUE(engine->begin_transaction());
    // False here means that a transaction was already open, not that the call had no effect. The
    // nested begin still counts and needs its own end: two begins take two successful ends, and
    // the third end is refused.
    EXPECT_FALSE(engine->begin_transaction());
    EXPECT_TRUE(engine->end_transaction());
    EXPECT_TRUE(engine->end_transaction());
    EXPECT_FALSE(engine->end_transaction());
    EXPECT_EQ(lib->begins, 1);
    EXPECT_EQ(lib->ends, 1);

    // The remote store while synchronisation is off.
    lib->sync_enabled = false;
    Bookmark b;
    b.name = "x";
    b.location = Sync_Location_Remote;
    EXPECT_FALSE(engine->add_bookmark(b));
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Failed to add item: deactivated"));

    // A default hotkey profile is stored plain first; a failed store switches nothing.
    lib->fail_add_after = 0;
    HotKeyProfile p;
    p.is_default = true;
    // With fail_add_after at 0 the very next add fails, so the step that would make the profile
    // the default must not be reached.
    EXPECT_FALSE(engine->add_hotkey_profile(p));
    EXPECT_EQ(std::count_if(lib->calls.begin(), lib->calls.end(), [](auto& c) { return c.second == "change_default"; }),
              0);
}

TEST_F(Engine_Test, DefaultItemsStayUnique) {
    start();
    Identity first;
    first.id_name = "first";
    first.is_default = true;
    lib->put(0, identity_record(kA, "old default", true));
    // A uuid set by the caller is kept, unlike the empty one for which a new uuid is made.
    first.uuid = kB;
    const auto stored = engine->add_identity(first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, kB);
    EXPECT_TRUE(engine->get_identity(kB).is_default);
    // Storing kB as the default took the flag away from kA, which was put into the store as the
    // default.
    EXPECT_FALSE(engine->get_identity(kA).is_default);
    EXPECT_TRUE(engine->has_default_identity());
    // The only default demotes nothing.
    EXPECT_FALSE(engine->demote_previous_default(Item_Value(engine->get_identity(kB))));
}

TEST_F(Engine_Test, UpdatesAndDeletion) {
    start();
    // Unknown uuid: false, nothing reaches the library.
    Bookmark unknown;
    unknown.uuid = kC;
    // Counting the library's calls before and after shows that the update stopped before any call,
    // which a false result alone would not tell.
    const size_t calls = lib->calls.size();
    EXPECT_FALSE(engine->update_bookmark(unknown));
    EXPECT_EQ(lib->calls.size(), calls);

    // In place; an unchanged item is still a success.
    lib->put(0, bookmark_record(kA, "home"));
    Bookmark b = engine->get_bookmark(kA);
    b.name = "house";
    EXPECT_TRUE(engine->update_bookmark(b));
    EXPECT_EQ(engine->get_bookmark(kA).name, "house");
    EXPECT_TRUE(engine->update_bookmark(b));

    // Local to remote: the copy is added under a fresh uuid, then the old one goes.
    b.location = Sync_Location_Remote;
    EXPECT_TRUE(engine->update_bookmark(b));
    // update_bookmark() writes the new uuid into the caller's item, so b goes on naming the stored
    // record after the move.
    EXPECT_NE(b.uuid, kA);
    EXPECT_EQ(lib->record(0, kA), "");
    EXPECT_EQ(engine->get_bookmark(b.uuid).location, Sync_Location_Remote);
    // Guards the end() - 3 below, which would be undefined with fewer than three calls.
    ASSERT_GE(lib->calls.size(), 3u);
    const std::vector<std::pair<int, std::string>> tail(lib->calls.end() - 3, lib->calls.end());
    // Each pair is store and operation. The delete tries the remote store first, which does not
    // hold kA and refuses, and then the local one; adding first means that a copy exists at every
    // moment of the move.
    EXPECT_EQ(tail, (std::vector<std::pair<int, std::string>>{{1, "add"}, {1, "delete"}, {0, "delete"}}));

    // Deleting a uuid only the local store holds succeeds after the remote store refuses.
    lib->put(0, bookmark_record(kB, "local only"));
    EXPECT_TRUE(engine->delete_item(kB));
    // By now neither store holds kB, so both refuse and the call as a whole fails.
    EXPECT_FALSE(engine->delete_item(kB));
    EXPECT_TRUE(log.contains("Failed to delete item: no_data"));
    EXPECT_FALSE(engine->delete_item("garbage"));

    // The default identity moves: copy added, default moved, then the old one deleted.
    lib->put(0, identity_record(kC, "me", true));
    Identity me = engine->get_identity(kC);
    me.location = Sync_Location_Remote;
    lib->calls.clear();
    EXPECT_TRUE(engine->update_identity(me));
    std::vector<std::string> order;
    // Updates are left out, so the check fixes just the order of the steps that matter. The two
    // deletes are again the remote attempt and then the local one.
    for (const auto& c : lib->calls)
        if (c.second != "update") order.push_back(c.second);
    EXPECT_EQ(order, (std::vector<std::string>{"add", "change_default", "delete", "delete"}));
    EXPECT_NE(me.uuid, kC);
    EXPECT_TRUE(engine->get_identity(me.uuid).is_default);
    EXPECT_TRUE(engine->get_identity(kC) == Identity{});
}

// A move whose add or old-copy delete fails leaves the item where it was, unchanged.
TEST_F(Engine_Test, FailedMovesLoseNothing) {
    struct Case {
        const char* what;
        std::function<void(Fake_Sync_Lib&)> fault;
        const char* logged;
    } cases[] = {
        {"add fails", [](Fake_Sync_Lib& l) { l.fail_add_after = 0; }, "Failed to add item: unable_to_serialize"},
        {"class at its remote limit", [](Fake_Sync_Lib& l) { l.remote_limit[cs::Item_Type::bookmark] = 0; },
         "Failed to add item: over_limit"},
        {"old copy cannot be deleted", [](Fake_Sync_Lib& l) { l.refuse_delete.insert(kA); },
         "Failed to move item: the old copy stays, the new one was removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        const std::string before = bookmark_record(kA, "keep me");
        lib->put(0, before);
        // The fault is set once the item is in the local store, so it strikes the move and not the
        // setup.
        c.fault(*lib);
        Bookmark b = engine->get_bookmark(kA);
        b.location = Sync_Location_Remote;
        EXPECT_FALSE(engine->update_bookmark(b));
        // The caller's item takes a new uuid only when the move succeeds; after a failure it must
        // still name the record in the local store.
        EXPECT_EQ(b.uuid, kA);
        EXPECT_EQ(lib->record(0, kA), before);
        // In the third case the add had succeeded, so an empty remote store shows that the new
        // copy was taken out again when the old one could not be deleted.
        EXPECT_EQ(lib->count(1), 0u);
        EXPECT_TRUE(log.contains(c.logged));
        ASSERT_TRUE(pump.drain());
        engine.reset();
    }
}

// Locations other than 0 and 1 are refused with an error and the operation's failure result.
TEST_F(Engine_Test, UnknownLocationsAreRefused) {
    start();
    lib->put(0, bookmark_record(kA, "home"));
    Bookmark b = engine->get_bookmark(kA);
    b.location = 2;
    EXPECT_FALSE(engine->update_bookmark(b));
    Bookmark fresh;
    fresh.location = 7;
    EXPECT_FALSE(engine->add_bookmark(fresh));
    Identity i;
    i.location = 3;
    EXPECT_FALSE(engine->store_new_identity(i));
    // The calls that take a raw record get the store as an argument instead of from the item, and
    // must refuse it in the same way.
    EXPECT_FALSE(engine->add_item(bookmark_record("", "x"), 5));
    EXPECT_FALSE(engine->update_item(bookmark_record(kA, "x"), 9));
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Invalid item storage: 2"));
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Invalid item storage: 9"));
    // The refused update_item() carried the name x for kA, so the old name shows that nothing was
    // written.
    EXPECT_EQ(engine->get_bookmark(kA).name, "home");
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync::test
