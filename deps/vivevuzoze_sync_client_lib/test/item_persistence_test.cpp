// The stored item list: export and load with and without an item master key, damaged lists,
// the all-or-nothing load that keeps a failed one from being exported over a good list, the
// one warning for an unencrypted list, and the two general operations on the master key.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "corvelog/log.h"
#include "item_test_util.h"
#include "secret_memory/secret_bytes.h"

namespace {

using namespace item_test;

// Each test fills a Store, exports it to a list of byte strings and loads that list into another
// Store, then compares the two by uuid and location. A load that fails leaves the manager refusing
// to export, so several tests check the load result and the later export together. The master key
// reaches a manager in two ways, through set_item_master_key on a filled store or through the key
// given to load_items, and both are covered. The last tests use the key without any list,
// including from two threads.
const std::string kKey = "master key of the shell";

// Every stored record by uuid, with its location, deleted-marked ones included.
std::map<std::string, std::pair<Sync_Location, std::string>> snapshot(Store& s, const std::vector<std::string>& ids) {
  // Any answer other than no_error counts as absent, so a lost item shows up as a smaller map.
  // Should one uuid be stored in both locations, the remote record wins, because it is read last
  // and overwrites the entry.
  std::map<std::string, std::pair<Sync_Location, std::string>> result;
  for (const std::string& item_id : ids) {
    for (Sync_Location location : {kLocal, kRemote}) {
      ci::Std_Wrapper_String<std::string> out;
      if (s.manager.get_item(location, uuid(item_id), out) == Item_Error::no_error) {
        result[item_id] = {location, out.str()};
      }
    }
  }
  return result;
}

// A store of every kind of entry: local and remote, several classes, a default identity and a
// deletion still to be uploaded.
std::vector<std::string> fill(Store& s) {
  // The additions start from a successful load of an empty list with an empty key. The list is
  // therefore unencrypted until a test sets a master key afterwards.
  EXPECT_EQ(Item_Error::no_error, s.manager.load_items(In(std::vector<std::string>{}), Str(std::string())));
  EXPECT_EQ(Item_Error::no_error, s.add(kLocal, record(Item_Type::bookmark, id(1))));
  EXPECT_EQ(Item_Error::no_error, s.add(kRemote, record(Item_Type::bookmark, id(2), kVersion)));
  EXPECT_EQ(Item_Error::no_error, s.add(kRemote, defaulted(record(Item_Type::identity, id(3), kVersion))));
  EXPECT_EQ(Item_Error::no_error, s.add(kLocal, record(Item_Type::item_folder, id(4))));
  EXPECT_EQ(Item_Error::no_error, s.add(kRemote, record(Item_Type::hotkey_profile, id(5), kVersion)));
  // The item has a sync version, so the deletion marks the record instead of removing it. All five
  // returned ids can still be read, and the tests count five exported entries because of that.
  EXPECT_EQ(Item_Error::no_error, s.manager.delete_item(kRemote, uuid(id(2))));
  return {id(1), id(2), id(3), id(4), id(5)};
}

// Counts the warnings about an unencrypted list and checks no line holds the key.
class Log_Watch {
 public:
  Log_Watch()
      : sink_([this](const char* message, int level, const char*, uint64_t, const char*, const char*) {
          // The lock lets a line be logged on one thread while the test reads the counters on
          // another.
          std::lock_guard lock(mutex_);
          const std::string text = message;
          // Both the level and the text must match, so other warnings do not disturb the count.
          // The key is searched for below in lines of every level.
          if (level == LogLevel_WARNING && text.find("stored unencrypted") != std::string::npos) ++warnings_;
          if (text.find(kKey) != std::string::npos) ++key_seen_;
        }) {}
  int warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  int key_seen() {
    std::lock_guard lock(mutex_);
    return key_seen_;
  }

 private:
  std::mutex mutex_;
  int warnings_ = 0;
  int key_seen_ = 0;
  // Declared last on purpose: members are built in this order and destroyed in reverse, so the
  // mutex and the counters exist for as long as the sink that uses them.
  LogUser sink_;
};

TEST(ItemPersistence, ExportThenLoadGivesTheSameItemsWithAndWithoutKey) {
  // An empty key stands for "no master key" in both rounds, for the export as well as for the
  // load.
  for (const std::string& key : {std::string(), kKey}) {
    SCOPED_TRACE(key.empty() ? "without key" : "with key");
    Store source;
    const auto ids = fill(source);
    if (!key.empty()) {
      // The key is set only after the items are stored, so the export has to encrypt entries that
      // were added without one.
      ASSERT_EQ(0, source.manager.set_item_master_key(Str(key)));
    }
    const auto before = snapshot(source, ids);
    // Without this check, a fill that stored nothing would give two empty snapshots that compare
    // equal further down.
    ASSERT_EQ(5u, before.size());
    const auto list = source.exported();
    ASSERT_EQ(5u, list.size());
    if (!key.empty()) {
      // No entry is plain bytes: no payload text, and one salt for the whole list.
      for (const std::string& entry : list) {
        // The builders put "bookmark " and "nick " into the names, so either word in an entry
        // would mean that its payload was written in the clear.
        EXPECT_EQ(std::string::npos, entry.find("bookmark")) << entry;
        EXPECT_EQ(std::string::npos, entry.find("nick")) << entry;
        // The first 20 bytes of an encrypted entry are the salt. Every entry is compared with the
        // first one.
        EXPECT_EQ(list.front().substr(0, 20), entry.substr(0, 20));
      }
    }

    Store loaded;
    ASSERT_EQ(Item_Error::no_error, loaded.manager.load_items(In(list), Str(key)));
    EXPECT_EQ(before, snapshot(loaded, ids));
    // Item 3 was exported with its default flag set. The load has to register it as the default
    // identity again, not merely store the record.
    EXPECT_TRUE(loaded.manager.observer().registered_default(Item_Type::identity));
    // Item 1 is local and item 2 is remote and marked deleted; the count includes the marked one.
    EXPECT_EQ(2, loaded.manager.get_item_count(Item_Type::bookmark));
    if (!key.empty()) {
      EXPECT_TRUE(loaded.manager.check_item_master_key(Str(key)));
    }
  }
}

TEST(ItemPersistence, AnotherKeyLoadsNothingAndTheNextExportWritesNothing) {
  Store source;
  const auto ids = fill(source);
  ASSERT_EQ(0, source.manager.set_item_master_key(Str(kKey)));
  const auto list = source.exported();

  Store loaded;
  EXPECT_EQ(Item_Error::invalid_item_master_key, loaded.manager.load_items(In(list), Str(std::string("wrong key"))));
  EXPECT_TRUE(snapshot(loaded, ids).empty());
  // A key that failed to open the list is not kept, not even for checking.
  EXPECT_FALSE(loaded.manager.check_item_master_key(Str(std::string("wrong key"))));
  // Items the user adds meanwhile are not exported either: the caller's good list stays.
  (void)loaded.add(kLocal, record(Item_Type::bookmark, id(9)));
  // The list starts with one entry so that a refused export which cleared or extended it would be
  // noticed.
  Out out;
  out.push_back(Str(std::string("the caller's list")));
  EXPECT_EQ(Item_Error::not_initialized, loaded.manager.export_items(out));
  ASSERT_EQ(1u, out.size());
  // The right key then loads everything.
  EXPECT_EQ(Item_Error::no_error, loaded.manager.load_items(In(list), Str(kKey)));
  // The snapshots ask only for the ids that fill returned, so item 9, added between the two loads,
  // plays no part in the comparison.
  EXPECT_EQ(snapshot(source, ids), snapshot(loaded, ids));
}

TEST(ItemPersistence, DamagedListsAreRefusedWholeOrDropEntries) {
  // The location is not part of a stored entry; the load derives it from the sync version. This
  // record has none and becomes local, the next has a readable one and becomes remote, and the
  // unreadable version further down counts as none.
  Record local = record(Item_Type::bookmark, id(1));
  Record remote = record(Item_Type::bookmark, id(2), kVersion);
  Record no_type = record(Item_Type::bookmark, id(3));
  no_type.clear_item_type();
  // With an empty text the builder leaves the uuid field unset.
  Record no_uuid = record(Item_Type::bookmark, "");
  Record bad_version = record(Item_Type::bookmark, id(4));
  bad_version.set_sync_version_uuid("not a uuid");
  Record out_of_range = record(Item_Type::bookmark, id(5));
  // Valid types run from 0 to 6, so 7 is the first value past the end.
  out_of_range.set_item_type(7);
  Record far_out = record(Item_Type::bookmark, id(6));
  // This does not fit a signed 32-bit integer: narrowed to one it becomes -294967296, which a
  // check for "greater than 6" alone would let through.
  far_out.set_item_type(4000000000u);
  const std::string garbage = "\xff\xff\xff\xff";

  // Entries that parse but lack a usable type or uuid are dropped one by one, while an entry that
  // does not parse fails the whole load. With a key, the first entry decides: 10 bytes cannot hold
  // a 20-byte salt, and an empty first entry is refused even though a longer one follows.
  struct Row {
    const char* name;
    std::vector<std::string> entries;
    std::string key;
    Item_Error result;
    // The complete expected content: every pair must be found at its location, and the total count
    // must equal the number of pairs.
    std::vector<std::pair<std::string, Sync_Location>> stored;
  } rows[] = {
      {"locations from the version", {bytes(local), bytes(remote), bytes(bad_version)}, "", Item_Error::no_error,
       {{id(1), kLocal}, {id(2), kRemote}, {id(4), kLocal}}},
      {"no type, no uuid, unknown types dropped",
       {bytes(no_type), bytes(no_uuid), bytes(out_of_range), bytes(far_out), bytes(local)}, "", Item_Error::no_error,
       {{id(1), kLocal}}},
      {"one unparsable entry loads nothing", {bytes(local), garbage, bytes(remote)}, "",
       Item_Error::min_one_item_error_occured, {}},
      {"first entry shorter than a salt", {std::string(10, 'x')}, kKey, Item_Error::invalid_item_master_key, {}},
      {"empty first entry with a key", {std::string(), std::string(60, 'x')}, kKey,
       Item_Error::invalid_item_master_key, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Store s;
    EXPECT_EQ(row.result, s.manager.load_items(In(row.entries), Str(row.key)));
    int count = 0;
    // Summing all classes also catches a dropped entry that ended up under some other type.
    for (int t = 0; t <= 6; ++t) count += s.manager.get_item_count(static_cast<Item_Type>(t));
    EXPECT_EQ(static_cast<int>(row.stored.size()), count);
    for (const auto& [item_id, location] : row.stored) EXPECT_EQ(item_id, s.get(location, item_id).item_uuid());
    if (row.result != Item_Error::no_error) {
      Out out;
      // This is the all-or-nothing rule: even the row with two good entries around the bad one
      // must leave nothing to export.
      EXPECT_EQ(Item_Error::not_initialized, s.manager.export_items(out));
      EXPECT_EQ(0u, out.size());
      if (!row.key.empty()) {
        EXPECT_FALSE(s.manager.check_item_master_key(Str(row.key)));
      }
    }
  }
}

TEST(ItemPersistence, KeyedEntriesUnderAnotherSaltAreDropped) {
  Store first, second;
  fill(first);
  fill(second);
  ASSERT_EQ(0, first.manager.set_item_master_key(Str(kKey)));
  ASSERT_EQ(0, second.manager.set_item_master_key(Str(kKey)));
  std::vector<std::string> list = first.exported();
  // The key is the same as in the first store; only the salt differs.
  const auto other = second.exported();  // a fresh salt
  list.push_back(other.front());
  Store loaded;
  ASSERT_EQ(Item_Error::no_error, loaded.manager.load_items(In(list), Str(kKey)));
  int count = 0;
  for (int t = 0; t <= 6; ++t) count += loaded.manager.get_item_count(static_cast<Item_Type>(t));
  // Six entries went in and the load still reported no_error, but five items are stored.
  EXPECT_EQ(5, count);
}

TEST(ItemPersistence, EmptyListWithKeyKeepsTheKey) {
  Store s;
  // An empty list holds no entry that could contradict the key, so the key is accepted and kept
  // for later exports.
  EXPECT_EQ(Item_Error::no_error, s.manager.load_items(In(std::vector<std::string>{}), Str(kKey)));
  EXPECT_TRUE(s.manager.check_item_master_key(Str(kKey)));
  EXPECT_TRUE(s.exported().empty());
  s.manager.clear();
  EXPECT_FALSE(s.manager.check_item_master_key(Str(kKey)));
}

TEST(ItemPersistence, OneWarningForAnUnencryptedListAndNoKeyInTheLog) {
  // Created before the first Store, so that it sees everything the managers log from the start.
  Log_Watch watch;
  {
    Store s;
    fill(s);
    // Three exports and three loads without a key, on top of the load in fill, must add up to a
    // single warning.
    for (int i = 0; i < 3; ++i) {
      const auto list = s.exported();
      ASSERT_EQ(Item_Error::no_error, s.manager.load_items(In(list), Str(std::string())));
    }
  }
  EXPECT_EQ(1, watch.warnings());
  {
    Store s;
    ASSERT_EQ(Item_Error::no_error, s.manager.load_items(In(std::vector<std::string>{}), Str(kKey)));
    (void)s.add(kLocal, record(Item_Type::bookmark, id(1)));
    const auto list = s.exported();
    // The list is encrypted with kKey and opened with another key, so the failure path runs while
    // the manager still has kKey to leak into a message.
    ASSERT_EQ(Item_Error::invalid_item_master_key, s.manager.load_items(In(list), Str(std::string("other key"))));
  }
  EXPECT_EQ(1, watch.warnings());
  EXPECT_EQ(0, watch.key_seen());
}

TEST(ItemPersistence, MasterKeyOperations) {
  Store s;
  EXPECT_EQ(std::string(), s.manager.encrypt_with_item_master_key("value"));
  // The results are 2 for a key that is too short (five characters), 0 for success (six are
  // enough) and 1 when a key is already set. The refused kKey does not replace the first key, as
  // the checks below show.
  EXPECT_EQ(2, s.manager.set_item_master_key(Str(std::string("12345"))));
  EXPECT_EQ(0, s.manager.set_item_master_key(Str(std::string("123456"))));
  EXPECT_EQ(1, s.manager.set_item_master_key(Str(kKey)));
  EXPECT_FALSE(s.manager.check_item_master_key(Str(std::string("123457"))));
  EXPECT_TRUE(s.manager.check_item_master_key(Str(std::string("123456"))));

  const std::string a = s.manager.encrypt_with_item_master_key("the value");
  const std::string b = s.manager.encrypt_with_item_master_key("the value");
  // Equal input gives different output each time, so callers cannot compare encrypted values to
  // find equal ones.
  EXPECT_NE(a, b);
  EXPECT_EQ("the value", s.manager.decrypt_with_item_master_key(a));
  EXPECT_EQ("the value", s.manager.decrypt_with_item_master_key(b));
  // 19 bytes are one short of the salt, and the answer is an empty string.
  EXPECT_EQ(std::string(), s.manager.decrypt_with_item_master_key(a.substr(0, 19)));

  // Clearing needs the current key; a wrong one changes nothing, so the next call still succeeds.
  EXPECT_FALSE(s.manager.clear_item_master_key(Str(std::string("123457"))));
  EXPECT_TRUE(s.manager.clear_item_master_key(Str(std::string("123456"))));
  // The value itself is intact, but without a key nothing can be decrypted.
  EXPECT_EQ(std::string(), s.manager.decrypt_with_item_master_key(a));
}

TEST(ItemPersistence, MasterKeyIsHeldInMemoryThatCoreDumpsLeaveOut) {
  Store set;
  EXPECT_EQ(nullptr, set.manager.master_key_address());
  ASSERT_EQ(0, set.manager.set_item_master_key(Str(kKey)));
  EXPECT_TRUE(cvplatform::excluded_from_dumps(set.manager.master_key_address()));
  EXPECT_TRUE(set.manager.clear_item_master_key(Str(kKey)));
  EXPECT_EQ(nullptr, set.manager.master_key_address());

  // The key now arrives through load_items instead of the setter and must end up in the same kind
  // of memory.
  Store loaded;
  ASSERT_EQ(Item_Error::no_error, loaded.manager.load_items(In(std::vector<std::string>{}), Str(kKey)));
  EXPECT_TRUE(cvplatform::excluded_from_dumps(loaded.manager.master_key_address()));
  EXPECT_TRUE(loaded.manager.check_item_master_key(Str(kKey)));
}

// Each general operation replaces the salt the other is about to use; every value must still
// come back on two threads at once.
TEST(ItemPersistence, GeneralOperationsOnTwoThreads) {
  Store s;
  ASSERT_EQ(0, s.manager.set_item_master_key(Str(kKey)));
  // Atomic because both threads may count a mismatch at the same moment.
  std::atomic<int> wrong{0};
  auto work = [&](const std::string& value) {
    for (int i = 0; i < 8; ++i) {
      const std::string blob = s.manager.encrypt_with_item_master_key(value);
      if (blob.empty() || s.manager.decrypt_with_item_master_key(blob) != value) ++wrong;
    }
  };
  // The thread keeps its own copy of the string, so the reference parameter stays valid. The store
  // and the counter are captured by reference, which is why both threads are joined before the
  // result is read.
  std::thread one(work, std::string("first thread's value"));
  std::thread two(work, std::string("second thread's value"));
  one.join();
  two.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
