// Moving local items to the remote store, the receivers' events, collisions and account operations.
#include <atomic>

#include "engine_fixture.h"

namespace com::corvelant::client::ui::sync::test {
namespace {

const std::string kFolder = "0f000000-0000-4000-8000-00000000000f";
const std::string kRemoteFolder = "0e000000-0000-4000-8000-00000000000e";

TEST_F(Engine_Test, MoveLocalItemsToRemote) {
    start();
    lib->put(0, folder_record(kFolder, "folder"));
    lib->put(0, bookmark_record("", "inside", kFolder));
    // A remote bookmark may already name a local folder as its parent, so the move must also
    // rewrite items that do not move themselves.
    lib->put(1, bookmark_record("", "remote inside", kFolder));
    lib->put(1, folder_record(kRemoteFolder, "remote folder"));
    lib->put(0, bookmark_record("", "ordered", ""));
    lib->put(0, identity_record("", "id", false));
    lib->put(0, hotkey_record("", "keys", 2));
    // Profiles with 0 keys are not worth keeping: this one is not carried over, and the one
    // already in the remote store is removed as well.
    lib->put(0, hotkey_record("", "empty local", 0));
    lib->put(1, hotkey_record("", "empty remote", 0));
    lib->put(0, whisper_record("", "whisper"));
    lib->put(0, addon_record("", "addon"));
    Recorder events(*engine);
    events.watch<Event_Items_Moved>();

    // Eight local and three remote records make 11; less the two empty hotkey profiles, 9 remain,
    // all of them remote.
    EXPECT_TRUE(engine->move_local_items_to_remote());
    EXPECT_EQ(lib->count(0), 0u);
    // folder, 3 bookmarks, remote folder, identity, one hotkey profile, whisper list, add-on
    EXPECT_EQ(lib->count(1), 9u);
    // The whole move is one transaction of the library, whatever the number of items and classes.
    EXPECT_EQ(lib->begins, 1);
    EXPECT_EQ(lib->ends, 1);
    EXPECT_EQ(events.seen(), std::vector<int>{Event_Items_Moved});

    const auto folders = engine->get_folders();
    std::string folder_uuid;
    // The folder gets a new uuid in the remote store, so it can only be found by its name here.
    for (const auto& f : folders)
        if (f.name == "folder") folder_uuid = f.uuid;
    ASSERT_FALSE(folder_uuid.empty());
    EXPECT_NE(folder_uuid, kFolder);
    for (const auto& b : engine->get_bookmarks()) {
        EXPECT_EQ(b.location, Sync_Location_Remote);
        // The bookmark "ordered" has no parent and is left out of this check.
        if (b.name == "inside" || b.name == "remote inside") {
            EXPECT_EQ(b.parent, folder_uuid) << b.name;
        }
    }
    for (const auto& p : engine->get_hotkey_profiles()) EXPECT_EQ(p.name, "keys");
}

// A bookmark keeps connecting with the identity it names after both move to the remote store.
TEST_F(Engine_Test, MovedIdentitiesKeepTheirBookmarks) {
    const std::string kChosen = "0c000000-0000-4000-8000-00000000000c";
    const std::string kOther = "0d000000-0000-4000-8000-00000000000d";
    start();
    lib->put(0, identity_record(kChosen, "chosen", false));
    // The default identity is here as a decoy: a bookmark whose reference was lost and fell back
    // to the default would show "default" instead of "chosen".
    lib->put(0, identity_record(kOther, "default", true));
    const auto with_identity = [](const std::string& name, const std::string& identity) {
        pb::Item_Data d;
        d.ParseFromString(bookmark_record("", name));
        d.mutable_bookmark()->set_identity(identity);
        return d.SerializeAsString();
    };
    lib->put(0, with_identity("local bookmark", kChosen));
    // This bookmark is remote already and names an identity that is still local, so its reference
    // has to follow the identity's new uuid too.
    lib->put(1, with_identity("remote bookmark", kChosen));
    lib->put(0, with_identity("no identity", ""));

    EXPECT_TRUE(engine->move_local_items_to_remote());
    std::string chosen_now;
    for (const auto& i : engine->get_identities())
        if (i.id_name == "chosen") chosen_now = i.uuid;
    ASSERT_FALSE(chosen_now.empty());
    EXPECT_NE(chosen_now, kChosen);
    for (const auto& b : engine->get_bookmarks()) {
        EXPECT_EQ(b.identity, b.name == "no identity" ? "" : chosen_now) << b.name;
        // Looking up an empty uuid has to give an identity without a name, not the default one.
        EXPECT_EQ(engine->get_identity(b.identity).id_name, b.name == "no identity" ? "" : "chosen") << b.name;
    }
}

TEST_F(Engine_Test, MoveRefusalsAndPartialFailure) {
    // In this user mode the move is refused before anything starts: the item stays local and no
    // library transaction is begun.
    make([](Memory_Item_Storage& s) { s.user_mode = 1; });
    engine->init_sync_lib("", nullptr);
    lib->put(0, bookmark_record("", "stays"));
    EXPECT_FALSE(engine->move_local_items_to_remote());
    EXPECT_EQ(lib->count(0), 1u);
    EXPECT_EQ(lib->begins, 0);
    // The first engine is emptied and destroyed by hand, in the same order as in TearDown, because
    // start() builds a second one.
    ASSERT_TRUE(pump.drain());
    engine.reset();

    // One of three folders fails; the rest and the other classes still move.
    start();
    for (int i = 0; i < 3; ++i) lib->put(0, folder_record("", "f" + std::to_string(i)));
    lib->put(0, identity_record("", "id", false));
    // Folders go first, so f0 is added, f1 fails, and f2 and the identity follow. That leaves one
    // local item and three remote ones, and the overall answer is false.
    lib->fail_add_after = 1;  // the second add fails
    EXPECT_FALSE(engine->move_local_items_to_remote());
    EXPECT_EQ(lib->count(0), 1u);
    EXPECT_EQ(lib->count(1), 3u);
    EXPECT_TRUE(log.contains("Failed to move folder from local to remote storage: f1"));

    // Nested: the library's transaction ends with the outer one.
    EXPECT_TRUE(engine->begin_transaction());
    const int ends = lib->ends;
    (void)engine->move_local_items_to_remote();
    EXPECT_EQ(lib->ends, ends);
    // Inside a transaction the answer is true although nothing is written yet, so it is no proof
    // that the items are in the store.
    EXPECT_TRUE(engine->persist_items());  // deferred
    const int saves = store->item_saves;
    EXPECT_TRUE(engine->end_transaction());
    EXPECT_EQ(lib->ends, ends + 1);
    // The save put off above happens once, when the outermost transaction ends.
    EXPECT_EQ(store->item_saves, saves + 1);
}

// The uuid and the type are left blank in the event itself, so the engine has to take both from
// the record.
cs::Item_Event event(cs::Sync_Event_Changes change, const std::string& record) {
    return cs::Item_Event(record, cs::UUID(), cs::Item_Type::unknown, change);
}

// The opposite of event(): there is no record, only uuid and type, so a name has to come from the
// items in the library.
cs::Item_Event size_report(const std::string& uuid, cs::Item_Type type) {
    cs::UUID id;
    id.from_string(uuid);
    return cs::Item_Event("", id, type, cs::Sync_Event_Changes::max_size_reached);
}

TEST_F(Engine_Test, ItemEventBatchesRaiseOneEventPerClass) {
    start();
    Recorder events(*engine);
    events.watch<Event_No_Collision>();
    events.watch<Event_Bookmarks_Changed>();
    events.watch<Event_Identities_Changed>();
    events.watch<Event_Addons_Changed>();
    Deleted_Items deleted_seen;
    events.owner.add(std::make_unique<Listener<Event_Items_Deleted>>([&](const Deleted_Items& d) { deleted_seen = d; }));

    const auto added = cs::Sync_Event_Changes::added;
    // Four events, but one raise per class: 17 for identities, 9 for the three bookmarks whether
    // added or updated, and 7 to close the batch. The order is the engine's own, as the bookmarks
    // came first in the batch.
    lib->deliver_events({event(added, bookmark_record("", "a")), event(added, bookmark_record("", "b")),
                         event(cs::Sync_Event_Changes::updated, bookmark_record("", "c")),
                         event(added, identity_record("", "i", false))});
    ASSERT_TRUE(pump.drain());
    EXPECT_EQ(events.seen(), (std::vector<int>{17, 9, 7}));

    // Cleared without the recorder's mutex, which is fine only because the pump has just been
    // drained and no listener is running.
    events.ids.clear();
    // The unreadable record is skipped without stopping the batch. Nothing watched here belongs to
    // whisper lists, so only the closing 7 is seen.
    lib->deliver_events({event(added, whisper_record("", "w")), event(added, "garbage\xff")});
    ASSERT_TRUE(pump.drain());
    EXPECT_EQ(events.seen(), std::vector<int>{7});

    events.ids.clear();
    // Folders have no event of their own here: a changed folder is reported as a change of the
    // bookmarks.
    lib->deliver_events({event(added, folder_record("", "f"))});
    ASSERT_TRUE(pump.drain());
    EXPECT_EQ(events.seen(), (std::vector<int>{9, 7}));

    // Size reports: names looked up, add-ons without one, order kept, unknown types skipped.
    events.ids.clear();
    const std::string b1 = "01000000-0000-4000-8000-000000000001", a1 = "0a000000-0000-4000-8000-000000000001",
                      a2 = "0a000000-0000-4000-8000-000000000002";
    lib->put(1, bookmark_record(b1, "big bookmark"));
    // The bookmark stands between the two add-ons to show that the order is kept within each
    // class. a2 comes three times but is listed once, since the other two reports carry types
    // outside the known ones.
    lib->deliver_events({size_report(a1, cs::Item_Type::add_on), size_report(b1, cs::Item_Type::bookmark),
                         size_report(a2, cs::Item_Type::add_on), size_report(a2, cs::Item_Type::unknown),
                         size_report(a2, static_cast<cs::Item_Type>(-3))});
    ASSERT_TRUE(pump.drain());
    ASSERT_EQ(deleted_seen.size(), 2u);
    EXPECT_EQ(deleted_seen[cs::Item_Type::add_on],
              (std::vector<std::pair<std::string, std::string>>{{"", a1}, {"", a2}}));
    EXPECT_EQ(deleted_seen[cs::Item_Type::bookmark],
              (std::vector<std::pair<std::string, std::string>>{{"big bookmark", b1}}));
    // A size report does not count as a change: no 9 for the bookmark, just the closing 7.
    EXPECT_EQ(events.seen(), std::vector<int>{7});
}

TEST_F(Engine_Test, ThousandsOfEventsInOneBatch) {
    start();
    Recorder events(*engine);
    events.watch<Event_Bookmarks_Changed>();
    std::vector<cs::Item_Event> batch;
    for (int i = 0; i < 5000; ++i)
        batch.push_back(event(cs::Sync_Event_Changes::updated, bookmark_record("", "b" + std::to_string(i))));
    lib->deliver_events(std::move(batch));
    ASSERT_TRUE(pump.drain());
    // 5000 updates lead to a single raise, so listeners reload once per batch and not once per
    // item.
    EXPECT_EQ(events.seen(), std::vector<int>{9});
}

// As set() takes the remote side first, the arguments change places here.
cs::Collision collision_of(const std::string& local, const std::string& remote) {
    using Str = ::com::corvelant::interfaces::Std_Wrapper_Const_String<const std::string>;
    cs::Collision c;
    c.set(Str(remote), Str(local), cs::Collision_Options::use_local_item, cs::Collision_Options::use_remote_item);
    return c;
}

TEST_F(Engine_Test, CollisionsThroughTheReceiver) {
    start();
    Recorder events(*engine);
    events.watch<Event_Collision_Waiting>();
    events.watch<Event_No_Collision>();
    events.watch<Event_Bookmarks_Changed>();
    const std::string id = "0c000000-0000-4000-8000-00000000000c";

    // Identical bookmarks are solved without the user, synchronously, on the library's thread.
    lib->deliver_collision(collision_of(bookmark_record(id, "same"), bookmark_record(id, "same")));
    ASSERT_TRUE(pump.drain());
    // 4 is use_local_item: with equal sides the engine settles on the local one.
    EXPECT_EQ(lib->solved_options, std::vector<int>{4});
    // The first 7 and the 9 match what an accepted solve by the user raises further down; one more
    // 7 follows for the delivery itself.
    EXPECT_EQ(events.seen(), (std::vector<int>{7, 9, 7}));
    EXPECT_EQ(engine->collision_handler().size(), 0u);

    // Refused: 7, never 6.
    events.ids.clear();
    lib->deliver_collision(collision_of("", ""));
    ASSERT_TRUE(pump.drain());
    EXPECT_EQ(events.seen(), std::vector<int>{7});

    // Waiting for the user, then solved by the user (an identity: 9 all the same).
    events.ids.clear();
    // Kept in a variable because the same collision is solved twice and later delivered again; the
    // engine finds its entry by the item, not by the object that was delivered.
    const auto waiting = collision_of(identity_record(id, "mine", false), identity_record(id, "theirs", false));
    lib->deliver_collision(waiting);
    ASSERT_TRUE(pump.drain());
    EXPECT_EQ(events.seen(), std::vector<int>{6});

    // A refused solve keeps the entry and raises nothing; an accepted one drops it, raising 7 and 9.
    events.ids.clear();
    lib->solve_result = static_cast<cs::Item_Error>(99);  // a number outside the table
    engine->solve_collision(waiting, cs::Collision_Options::use_remote_item);
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Failed to solve collision: 99"));
    EXPECT_EQ(engine->collision_handler().size(), 1u);
    EXPECT_TRUE(events.seen().empty());
    lib->solve_result = cs::Item_Error::no_error;
    engine->solve_collision(waiting, cs::Collision_Options::use_remote_item);
    EXPECT_EQ(engine->collision_handler().size(), 0u);
    // There is no drain before this check: solve_collision raises its events on the calling thread
    // before it returns.
    EXPECT_EQ(events.seen(), (std::vector<int>{7, 9}));

    // An item reported removed takes its waiting collision with it.
    lib->deliver_collision(waiting);
    // The deletion is queued right behind the collision and relies on the pump keeping that order.
    // The record carries the same uuid, which is what links it to the entry.
    lib->deliver_events({event(cs::Sync_Event_Changes::deleted, identity_record(id, "mine", false))});
    ASSERT_TRUE(pump.drain());
    EXPECT_EQ(engine->collision_handler().size(), 0u);
}

// Receivers fire on the library's thread while the page thread registers and drops listeners.
TEST_F(Engine_Test, ReceiversRaceWithListenerRegistration) {
    start();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            lib->deliver_events({event(cs::Sync_Event_Changes::added, bookmark_record("", "b"))});
            lib->deliver_status(cs::Sync_Status::syncing);
            account_callbacks->on_password_required();
            // Draining in every round keeps the queue from growing without limit while the main
            // thread registers its listeners.
            pump.drain();
        }
    });
    // The count is never checked, as it depends on timing. It only gives the listeners something
    // to touch, and it is declared outside the loop so that it outlives each of them.
    std::atomic<int> calls{0};
    for (int i = 0; i < 300; ++i) {
        // Lives for one round: its destructor drops the three listeners, possibly while the feeder
        // is raising those very events.
        SyncEventOwner owner(engine.get());
        owner.add(std::make_unique<Listener<Event_Bookmarks_Changed>>([&] { ++calls; }));
        owner.add(std::make_unique<Listener<Event_Sync_Status>>([&](cs::Sync_Status) { ++calls; }));
        owner.add(std::make_unique<Listener<Event_Password_Required>>([&] { ++calls; }));
        std::this_thread::yield();
    }
    stop = true;
    // The feeder uses the engine and the stop flag, so it has to end before the listeners are
    // counted and before the test returns.
    feeder.join();
    EXPECT_EQ(engine->size(), 1u);  // only the engine's own status listener is left
}

// Account setup, the account record and the items in the store.
TEST_F(Engine_Test, AccountSetupAndPersistence) {
    start();
    am->email = "me@x.test";
    Recorder events(*engine);
    events.watch<Event_No_Collision>();

    // The account already set up: nothing is sent.
    EXPECT_EQ(engine->request_account_setup("me@x.test", "password1", nullptr), acc::Account_Error::no_error);
    EXPECT_TRUE(am->calls.empty());

    // Another account: logout, record cleared, 7, collisions cleared, local items saved, then login.
    store->account = "old record";
    lib->put(0, bookmark_record("", "local"));
    lib->put(1, bookmark_record("", "remote"));
    EXPECT_EQ(engine->request_account_setup("other@x.test", "password1", nullptr), acc::Account_Error::no_error);
    // The old session has to end before the new login starts, or the logout would hit the new
    // account.
    EXPECT_EQ(am->calls, (std::vector<std::string>{"logout", "login:other@x.test"}));
    EXPECT_EQ(store->account, "");
    EXPECT_EQ(events.seen(), std::vector<int>{7});
    EXPECT_EQ(store->items_kind, Sealed_Kind::plain_items);
    EXPECT_EQ(store->items.size(), 1u);  // only the local item, never the remote one in plain

    // The account manager's refusal is passed on to the caller unchanged and is logged by its
    // name; the number 42 further down has no name and is logged as a number.
    am->scripted = acc::Account_Error::in_process;
    EXPECT_EQ(engine->request_account_setup("third@x.test", "password1", nullptr), acc::Account_Error::in_process);
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Error requesting account setup: in_process"));

    // The record: saved when kept, cleared when not; a refusal keeps the stored one.
    am->record = "record";
    EXPECT_TRUE(engine->persist_account_data());
    EXPECT_EQ(store->account, "record");
    am->export_result = static_cast<acc::Account_Error>(42);
    EXPECT_FALSE(engine->persist_account_data());
    EXPECT_EQ(store->account, "record");
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Error getting account data from account manager: 42"));
    // Switching this off clears the stored record at once, without waiting for the next save.
    engine->change_keep_account_session(false);
    EXPECT_EQ(store->account, "");
    // The fake still refuses the export with 42, yet the answer is true: with no session to keep,
    // a failing export does not count as an error.
    EXPECT_TRUE(engine->persist_account_data());

    // Synchronisation switched to its current value writes nothing.
    const int writes = store->flag_writes;
    // start() has left synchronisation on, so true is no change here and only the switch to false
    // is written and reaches the library.
    engine->change_using_synchronization(true);
    EXPECT_EQ(store->flag_writes, writes);
    engine->change_using_synchronization(false);
    EXPECT_EQ(store->flag_writes, writes + 1);
    EXPECT_FALSE(lib->sync_enabled);
}

TEST_F(Engine_Test, KeysAndAvatars) {
    start(/*connected=*/false);
    // -1 stands for a completion that has not been called, as it is none of the numbers the engine
    // reports here.
    int completion = -1;
    EXPECT_EQ(engine->request_new_backup_key("pw", nullptr), 1);
    engine->use_backup_key("key", nullptr, [&](int32_t r) { completion = r; });
    // Without a connection both requests answer 1 themselves, and the account manager is not asked
    // at all.
    EXPECT_EQ(completion, 1);
    EXPECT_TRUE(am->calls.empty());

    am->status = acc::Account_Status::connected;
    // The same answer maps to different numbers for the two requests: no_error is 20 for a new key
    // and 9 for using one. invalid_password has a number of its own, 16, only for a new key; for
    // using one it gives 10, like invalid_data.
    struct Case {
        acc::Account_Error answer;
        int32_t new_key;
        int32_t use_key;  // -1: no completion (a request is under way)
    } cases[] = {
        {acc::Account_Error::no_error, 20, 9},
        {acc::Account_Error::invalid_password, 16, 10},
        {acc::Account_Error::request_triggered, 1, -1},
        {acc::Account_Error::invalid_data, 1, 10},
    };
    for (const auto& c : cases) {
        am->scripted = c.answer;
        EXPECT_EQ(engine->request_new_backup_key("pw", nullptr), c.new_key);
        // Reset for each row, otherwise the 10 from the second row would pass for a completion in
        // the third, where none may come.
        completion = -1;
        engine->use_backup_key("key", nullptr, [&](int32_t r) { completion = r; });
        EXPECT_EQ(completion, c.use_key);
    }

    // A refused avatar request is reported as event 2 with 19.
    Recorder events(*engine);
    std::vector<int> results;
    events.owner.add(std::make_unique<Listener<Event_Management_Result>>(
        [&](acc::Management_Error e, acc::Payload_Ptr) { results.push_back(static_cast<int>(e)); }));
    am->scripted = acc::Account_Error::not_initialized;
    engine->report_avatar("id", {"u1"}, nullptr);
    engine->request_avatar_delete({1, 99}, nullptr);
    // One result for each refused request, and both arrive before the calls return, as nothing is
    // drained here.
    EXPECT_EQ(results, (std::vector<int>{19, 19}));
    EXPECT_TRUE(log.contains("failed to trigger report avatar"));
    EXPECT_TRUE(log.contains("failed to trigger delete avatar"));
}

// The transaction depth is one value under one lock, whichever threads open and close.
// Whoever shows the user what is not saved hears each change of the reason once: a store held
// at the load, a save that fails, a save that succeeds again (an empty reason).
TEST_F(Engine_Test, EachChangeOfWhatIsNotSavedIsToldOnce) {
    make([](Memory_Item_Storage& s) { s.held = "the item set could not be read (disk I/O error)"; });
    std::mutex m;
    std::vector<std::string> told;
    // Set between make() and init_sync_lib(), so the listener is already there when the load finds
    // the store held.
    engine->set_unsaved_listener([&](const std::string& reason) {
        std::lock_guard<std::mutex> g(m);
        told.push_back(reason);
    });
    engine->init_sync_lib("", nullptr);
    engine->try_login();
    EXPECT_EQ(told, std::vector<std::string>{"the item set could not be read (disk I/O error)"});
    {
        // The block ends before persist_items() is called, so the test does not hold the store's
        // lock while the engine saves.
        std::lock_guard<std::mutex> g(store->mutex);
        store->held.clear();
        store->save_error = "database or disk is full";
    }
    EXPECT_FALSE(engine->persist_items());
    EXPECT_FALSE(engine->persist_items());  // the same reason: not told again
    {
        std::lock_guard<std::mutex> g(store->mutex);
        store->save_error.clear();
    }
    EXPECT_TRUE(engine->persist_items());
    EXPECT_TRUE(engine->persist_items());
    std::lock_guard<std::mutex> g(m);
    // One load and four saves make three messages: the held store, the first failed save, and the
    // empty reason of the first save that works again.
    EXPECT_EQ(told, (std::vector<std::string>{"the item set could not be read (disk I/O error)",
                                              "the last change could not be saved: database or disk is full", ""}));
}

TEST_F(Engine_Test, TransactionsFromTwoThreads) {
    start();
    // The results are ignored because either thread's end may close only an inner level, and a
    // save may be put off by the other thread's transaction.
    auto work = [&] {
        for (int i = 0; i < 500; ++i) {
            (void)engine->begin_transaction();
            (void)engine->persist_items();
            (void)engine->end_transaction();
        }
    };
    std::thread other(work);
    work();
    other.join();
    // Each thread has closed what it opened, so one more end finds nothing open and is refused; it
    // must not reach the library either, or the counts below would differ.
    EXPECT_FALSE(engine->end_transaction());  // depth back at 0
    // Only equality is checked, not 1000 on each side: transactions that overlap across the
    // threads share one transaction of the library.
    EXPECT_EQ(lib->begins, lib->ends);
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync::test
