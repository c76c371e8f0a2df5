// The item store's local operations: the manipulation flag and versions through every
// operation, the answers to bad locations and bytes, the class-changed reports, and UI
// operations meeting a run's flush and the drop of the remote items on other threads.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "item_test_util.h"

namespace {

using namespace item_test;
namespace M = cs::manipulation;

// Loads one record as stored (any flag), so a row can start from any state.
void load(Store& s, const std::vector<Record>& records) {
  std::vector<std::string> entries;
  for (const Record& r : records) entries.push_back(bytes(r));
  // A failed ASSERT here returns from load() only; the calling test carries on with whatever the
  // store holds.
  ASSERT_EQ(Item_Error::no_error, s.manager.load_items(In(entries), Str(std::string())));
}

TEST(ItemManager, ManipulationFlagAndVersionsThroughEveryOperation) {
  enum class Op { add, update, del, apply_add, apply_update };
  // What the stored sync version must be afterwards: still kVersion, a new one, none, or the one
  // the service sent.
  enum class Version { kept, fresh, absent, service };
  // What the last known version must be afterwards: none, the fixed base of local additions, the
  // sync version from before the edit, or the loaded id(0x99).
  enum class Base { absent, local_base, old_version, kept };
  constexpr const char* kService = "00000000-0000-0000-0000-0000000000b2";
  // Both are -1 but belong to different columns, `before` and `after`, so they are never confused.
  constexpr int kNew = -1, kGone = -1;
  struct Row {
    const char* name;
    int before;  // kNew: not stored before
    Sync_Location location;
    Op op;
    Item_Error result;
    int after;  // kGone: no longer stored
    Version version;
    Base base;
  } rows[] = {
      {"add local", kNew, kLocal, Op::add, Item_Error::no_error, M::added, Version::absent, Base::local_base},
      {"add remote", kNew, kRemote, Op::add, Item_Error::no_error, M::added, Version::kept, Base::absent},
      {"update added remote: new version each edit", M::added, kRemote, Op::update, Item_Error::no_error, M::added,
       Version::fresh, Base::old_version},
      {"update synced remote", M::not_manipulated, kRemote, Op::update, Item_Error::no_error, M::changed,
       Version::fresh, Base::old_version},
      {"update changed remote keeps versions", M::changed, kRemote, Op::update, Item_Error::no_error, M::changed,
       Version::kept, Base::kept},
      {"update added local", M::added, kLocal, Op::update, Item_Error::no_error, M::added, Version::absent, Base::kept},
      {"update synced local", M::not_manipulated, kLocal, Op::update, Item_Error::no_error, M::changed,
       Version::absent, Base::kept},
      {"update deleted remote", M::deleted, kRemote, Op::update, Item_Error::no_data, M::deleted, Version::kept,
       Base::kept},
      {"delete synced remote is a mark", M::not_manipulated, kRemote, Op::del, Item_Error::no_error, M::deleted,
       Version::fresh, Base::kept},
      {"delete added remote is a mark too", M::added, kRemote, Op::del, Item_Error::no_error, M::deleted,
       Version::fresh, Base::kept},
      {"delete local removes", M::added, kLocal, Op::del, Item_Error::no_error, kGone, Version::absent, Base::kept},
      {"apply added", kNew, kRemote, Op::apply_add, Item_Error::no_error, M::not_manipulated, Version::service,
       Base::absent},
      {"apply update over changed", M::changed, kRemote, Op::apply_update, Item_Error::no_error, M::not_manipulated,
       Version::service, Base::absent},
  };
  const std::string item_id = id(7);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store for each row, so the same uuid can be reused and the counts start at zero.
    Store s;
    const char* version = row.location == kRemote ? kVersion : nullptr;
    Record r = record(Item_Type::bookmark, item_id, version);
    if (row.before != kNew) {
      r.set_manipulated(static_cast<Record::Manipulation_Flag>(row.before));
      // Differs from kVersion on purpose, so an untouched base can be told from one that took over
      // the old sync version. Updating a synced remote item turns (kVersion, 0x99) into (new,
      // kVersion); updating a changed one leaves (kVersion, 0x99).
      r.set_last_known_version(id(0x99));
      load(s, {r});
    } else {
      load(s, {});
    }
    // The two apply rows never assign this; their staging calls are checked by the ASSERT in the
    // switch instead.
    Item_Error result = Item_Error::no_error;
    Record changed = r;
    // An update needs a difference in content: one that alters bookkeeping fields only is answered
    // with no_changes.
    changed.mutable_bookmark()->set_name("renamed");
    Record service = record(Item_Type::bookmark, item_id, kService);
    boost::asio::io_context io;
    switch (row.op) {
      case Op::add: result = s.add(row.location, r); break;
      case Op::update: result = s.update(row.location, changed); break;
      case Op::del: result = s.manager.delete_item(row.location, uuid(item_id)); break;
      case Op::apply_add:
      case Op::apply_update:
        // A run's changes go through three steps in this order: refresh the working set, stage,
        // flush.
        s.manager.refresh_working_set();
        ASSERT_EQ(Item_Error::no_error, row.op == Op::apply_add ? s.manager.stage_added(Str(bytes(service)))
                                                                : s.manager.stage_changed(Str(bytes(service))));
        // Nothing ever runs this io, yet the store is checked right after, so the flush must have
        // changed the store by the time it returns.
        s.manager.flush_item_events([](const auto&) {}, io);
        break;
    }
    EXPECT_EQ(row.result, result);
    const Record stored = s.get(row.location, item_id);
    // For a removed item the version and base columns are not looked at. Its count is 0, whereas
    // an item marked as deleted still counts as 1.
    if (row.after == kGone) {
      EXPECT_FALSE(stored.has_item_uuid());
      EXPECT_EQ(0, s.manager.get_item_count(Item_Type::bookmark));
      continue;
    }
    ASSERT_TRUE(stored.has_item_uuid());
    EXPECT_EQ(row.after, stored.manipulated());
    EXPECT_EQ(1, s.manager.get_item_count(Item_Type::bookmark));
    switch (row.version) {
      case Version::kept:
        EXPECT_EQ(kVersion, stored.sync_version_uuid());
        break;
      case Version::fresh:
        // The new version cannot be known beforehand, so the check is only that it is not the
        // loaded one.
        EXPECT_TRUE(uuid(stored.sync_version_uuid()).to_string() != kVersion);
        break;
      case Version::absent: EXPECT_FALSE(stored.has_sync_version_uuid()); break;
      case Version::service: EXPECT_EQ(kService, stored.sync_version_uuid()); break;
    }
    switch (row.base) {
      case Base::absent: EXPECT_FALSE(stored.has_last_known_version()); break;
      case Base::local_base: EXPECT_EQ("ffffffff-ffff-ffff-ffff-ffffffffffff", stored.last_known_version()); break;
      case Base::old_version: EXPECT_EQ(kVersion, stored.last_known_version()); break;
      case Base::kept: EXPECT_EQ(id(0x99), stored.last_known_version()); break;
    }
    // A deleted-marked item is counted but not listed.
    EXPECT_EQ(row.after == M::deleted ? 0u : 1u, s.all(row.location).size());
  }
}

// The first edit moves kVersion into the base and sets a new sync version. The second finds the
// item already changed and leaves both alone, unlike edits of an added remote item, which get a
// new version each time.
TEST(ItemManager, SecondEditOfASyncedItemKeepsItsBaseVersion) {
  Store s;
  Record r = record(Item_Type::bookmark, id(1), kVersion);
  r.set_manipulated(Record::ITEM_NOT_MANIPULATED);
  load(s, {r});
  r.mutable_bookmark()->set_name("first");
  ASSERT_EQ(Item_Error::no_error, s.update(kRemote, r));
  const std::string after_first = s.get(kRemote, id(1)).sync_version_uuid();
  r.mutable_bookmark()->set_name("second");
  // r still carries kVersion as its sync version, but the stored one stays after_first: update
  // takes the content from the caller and the versions from the store.
  ASSERT_EQ(Item_Error::no_error, s.update(kRemote, r));
  const Record stored = s.get(kRemote, id(1));
  EXPECT_EQ(kVersion, stored.last_known_version());
  EXPECT_EQ(after_first, stored.sync_version_uuid());
  EXPECT_EQ("second", stored.bookmark().name());
}

TEST(ItemManager, RefusalsAndLookups) {
  Store s;
  const Record b = record(Item_Type::bookmark, id(1));
  EXPECT_EQ(Item_Error::invalid_type, s.add(static_cast<Sync_Location>(2), b));
  EXPECT_EQ(Item_Error::invalid_item_string, s.manager.add_item(kLocal, Str(std::string("\xff\xff\xff")), false));
  // A refused addition leaves no trace, neither in the count nor as a class-changed report.
  EXPECT_EQ(0, s.manager.get_item_count(Item_Type::bookmark));
  EXPECT_TRUE(s.changed.empty());

  ASSERT_EQ(Item_Error::no_error, s.add(kLocal, b));
  EXPECT_EQ(std::vector<Item_Type>{Item_Type::bookmark}, s.changed);
  EXPECT_EQ(1u, s.all(kLocal).size());
  EXPECT_EQ(Item_Error::invalid_type, s.update(static_cast<Sync_Location>(5), b));
  EXPECT_EQ(Item_Error::invalid_type, s.manager.delete_item(static_cast<Sync_Location>(2), uuid(id(1))));
  EXPECT_EQ(Item_Error::invalid_type, s.manager.remove_item(static_cast<Sync_Location>(2), uuid(id(1))));

  // Unknown uuid: the index answers delete, the observer answers remove.
  EXPECT_EQ(Item_Error::no_data, s.manager.delete_item(kLocal, uuid(id(50))));
  EXPECT_EQ(Item_Error::invalid_uuid, s.manager.remove_item(kLocal, uuid(id(50))));

  // A bookmark asked for at the other location is not there.
  ci::Std_Wrapper_String<std::string> out;
  EXPECT_EQ(Item_Error::no_data, s.manager.get_item(kRemote, uuid(id(1)), out));
  // For a bookmark an impossible location is just another place where it is not found; the same
  // question about the configuration item below answers invalid_type.
  EXPECT_EQ(Item_Error::no_data, s.manager.get_item(static_cast<Sync_Location>(2), uuid(id(1)), out));

  // A configuration item is indexed once but looked for at the asked location; a location
  // above 1 is refused rather than thrown.
  const std::string config_id = cs::config_item_uuid_text;
  // With no configuration item stored the result is still a usable pair: remote, with an empty
  // message. Callers have to test for emptiness, not for null.
  const auto none = s.manager.get_config_item();
  EXPECT_EQ(kRemote, none.first);
  EXPECT_EQ(0u, none.second->ByteSizeLong());
  ASSERT_EQ(Item_Error::no_error, s.add(kLocal, record(Item_Type::config, "")));
  ASSERT_EQ(Item_Error::no_error, s.add(kRemote, record(Item_Type::config, "", kVersion)));
  EXPECT_EQ(Item_Error::no_error, s.manager.get_item(kRemote, uuid(config_id), out));
  EXPECT_EQ(Item_Error::no_error, s.manager.get_item(kLocal, uuid(config_id), out));
  EXPECT_EQ(Item_Error::invalid_type, s.manager.get_item(static_cast<Sync_Location>(2), uuid(config_id), out));
  EXPECT_EQ(Item_Error::invalid_type, s.manager.get_item(static_cast<Sync_Location>(-1), uuid(config_id), out));
  // With one configuration item at each location, the remote one is returned.
  EXPECT_EQ(kRemote, s.manager.get_config_item().first);
  EXPECT_EQ(kVersion, s.manager.get_config_item().second->sync_version_uuid());

  // Bad bytes for a default change never reach the observer.
  const size_t reports = s.changed.size();
  EXPECT_EQ(Item_Error::invalid_item_string,
            s.manager.change_default_item(Str(std::string("\xff")), Str(bytes(record(Item_Type::identity, id(2))))));
  EXPECT_EQ(reports, s.changed.size());
}

TEST(ItemManager, RemoveReportsNothingAndDropKeepsOnlyLocalItems) {
  Store s;
  ASSERT_EQ(Item_Error::no_error, s.add(kLocal, record(Item_Type::bookmark, id(1))));
  ASSERT_EQ(Item_Error::no_error, s.add(kRemote, record(Item_Type::bookmark, id(2), kVersion)));
  ASSERT_EQ(Item_Error::no_error, s.add(kRemote, record(Item_Type::identity, id(3), kVersion)));
  // The additions above filled this list; cleared, it shows only what remove_item() reports.
  s.changed.clear();
  EXPECT_EQ(Item_Error::no_error, s.manager.remove_item(kRemote, uuid(id(2))));
  EXPECT_TRUE(s.changed.empty());

  s.manager.drop_remote_items();
  EXPECT_TRUE(s.all(kRemote).empty());
  EXPECT_EQ(1u, s.all(kLocal).size());
  // The index holds the local item at local, and nothing of the dropped ones.
  EXPECT_EQ(id(1), s.get(kLocal, id(1)).item_uuid());
  // A dropped item has to leave the index as well as the list, so deleting it answers like an
  // unknown uuid.
  EXPECT_EQ(Item_Error::no_data, s.manager.delete_item(kRemote, uuid(id(3))));
  EXPECT_FALSE(s.manager.observer().is_indexed(uuid(id(3))));
  EXPECT_EQ(Item_Error::no_error, s.manager.delete_item(kLocal, uuid(id(1))));
  // Deleting a local item leaves no mark behind, so nothing is left to count.
  EXPECT_EQ(0, s.manager.get_item_count(Item_Type::bookmark));
}

// UI operations on three threads while the reply thread stages and flushes runs and drops the
// remote items; ASan and TSan builds see any unguarded access.
TEST(ItemManager, UiOperationsMeetFlushAndDropOnOtherThreads) {
  Store s;
  load(s, {});
  boost::asio::io_context io;
  // Keeps io.run() from returning before the first batch has been posted.
  auto work = boost::asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  std::atomic<int> delivered{0};
  std::vector<std::thread> ui;
  for (int t = 0; t < 3; ++t) {
    ui.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        // Each thread has its own uuid range (t = 0 covers 0x10000 to 0x10095) and the folders
        // start at 0x500000. On a clash the store would give the item a new uuid, and the update
        // and delete below would miss it.
        const std::string item_id = id(0x10000 * (t + 1) + i);
        const bool remote = i % 2 == 0;
        // Only remote items carry a version: the store refuses a local bookmark with one and a
        // remote bookmark without one.
        Record r = record(Item_Type::bookmark, item_id, remote ? kVersion : nullptr);
        if (s.add(remote ? kRemote : kLocal, r) != Item_Error::no_error) continue;
        // A drop on the main thread can take a remote item away between any two of these calls, so
        // the results of the update and the delete are ignored.
        r.mutable_bookmark()->set_name("edited");
        (void)s.update(remote ? kRemote : kLocal, r);
        Out local, remote_out;
        s.manager.get_bookmarks(local, remote_out);
        (void)s.manager.get_item_count(Item_Type::bookmark);
        // Covers both kinds of deletion: i = 0 is remote and leaves a mark, i = 3 is local and is
        // removed outright.
        if (i % 3 == 0) (void)s.manager.delete_item(remote ? kRemote : kLocal, uuid(item_id));
      }
    });
  }
  // The main thread plays the reply thread. Each round stages one folder, so 60 rounds must
  // deliver 60 events, whatever the UI threads add and however often the remote items are dropped.
  for (int round = 0; round < 60; ++round) {
    s.manager.refresh_working_set();
    (void)s.manager.stage_added(Str(bytes(record(Item_Type::item_folder, id(0x500000 + round), kVersion))));
    s.manager.flush_item_events([&](const auto& batch) { delivered += static_cast<int>(batch.size()); }, io);
    // Drops after rounds 9, 19 and so on up to 59, six times in all, the last one after the final
    // flush.
    if (round % 10 == 9) s.manager.drop_remote_items();
  }
  for (auto& t : ui) t.join();
  // With the guard gone, run() returns once the queued work is done. There is no stop() here, as
  // it could discard batches before they are counted.
  work.reset();
  io_thread.join();
  EXPECT_EQ(60, delivered.load());
  // The lists and the count agree after all of it.
  Out local, remote;
  s.manager.get_all_items(local, remote);
  int listed_or_marked = 0;
  for (int t = 0; t <= 6; ++t) listed_or_marked += s.manager.get_item_count(static_cast<Item_Type>(t));
  // Not an equality, because items marked as deleted are counted but not listed.
  EXPECT_GE(listed_or_marked, static_cast<int>(local.size() + remote.size()));
}

}  // namespace
