// The observer's rules as the item store applies them: unique uuids and the configuration
// item's fixed uuid, one configuration item per location, versions by location, the remote
// limits, bookkeeping-only updates, and the one default identity and hotkey profile across
// local changes, the service's changes and a rebuild.
#include <boost/asio/io_context.hpp>

#include "item_test_util.h"

namespace {

using namespace item_test;
const std::string kConfigId = cs::config_item_uuid_text;

TEST(ItemObserver, UuidsConfigurationAndLocationRules) {
  Fixed_Clock clock(1700000000);
  Store s;
  // One configuration item per location, both under the fixed uuid whatever they carried.
  ASSERT_EQ(Item_Error::no_error, s.add(kLocal, record(Item_Type::config, id(5))));
  ASSERT_EQ(Item_Error::no_error, s.add(kRemote, record(Item_Type::config, "", kVersion)));
  EXPECT_EQ(Item_Error::logical_item_data_error, s.add(kLocal, record(Item_Type::config, id(6))));
  EXPECT_EQ(Item_Error::logical_item_data_error, s.add(kRemote, record(Item_Type::config, id(6), kVersion)));
  EXPECT_EQ(kConfigId, s.get(kLocal, kConfigId).item_uuid());
  EXPECT_EQ(kConfigId, s.get(kRemote, kConfigId).item_uuid());
  EXPECT_EQ(cs::manipulation::added, s.get(kRemote, kConfigId).manipulated());

  // A uuid already stored, the configuration uuid or none at all: the item gets a new one.
  ASSERT_EQ(Item_Error::no_error, s.add(kLocal, record(Item_Type::bookmark, id(1))));
  auto local_bookmarks = [&] {
    Out local, remote;
    s.manager.get_bookmarks(local, remote);
    std::vector<std::string> ids;
    for (uint64_t i = 0; i < local.size(); ++i) ids.push_back(parse(std::string(local.at(i)->data(), local.at(i)->size())).item_uuid());
    return ids;
  };
  for (const std::string& clash : {id(1), kConfigId, std::string()}) {
    SCOPED_TRACE(clash);
    const size_t before = local_bookmarks().size();
    ASSERT_EQ(Item_Error::no_error, s.add(kLocal, record(Item_Type::bookmark, clash)));
    const auto ids = local_bookmarks();
    ASSERT_EQ(before + 1, ids.size());
    EXPECT_NE(clash, ids.back());
    UUID given;
    EXPECT_TRUE(given.from_string(ids.back()));
  }
  // Stamped with the clock's time.
  EXPECT_EQ(1700000000u, s.get(kLocal, id(1)).timestamp());

  // Versions by location; an unknown class is refused.
  EXPECT_EQ(Item_Error::logical_item_data_error, s.add(kLocal, record(Item_Type::bookmark, id(2), kVersion)));
  EXPECT_EQ(Item_Error::logical_item_data_error, s.add(kRemote, record(Item_Type::bookmark, id(2))));
  Record unknown = record(Item_Type::bookmark, id(3));
  unknown.set_item_type(9);
  EXPECT_EQ(Item_Error::invalid_type, s.add(kLocal, unknown));
  // A payload of another class.
  Record mismatched = record(Item_Type::bookmark, id(4));
  mismatched.mutable_add_on()->set_enabled(true);
  EXPECT_EQ(Item_Error::invalid_inner_item_data, s.add(kLocal, mismatched));
}

TEST(ItemObserver, RemoteLimits) {
  struct Row {
    const char* name;
    bool has_limit;
    int limit;
    int stored;   // remote bookmarks already there
    int deleted;  // of them, marked deleted
    Item_Error result;
  } rows[] = {
      {"no limit entry", false, 0, 0, 0, Item_Error::over_limit},
      {"below", true, 5, 4, 0, Item_Error::no_error},
      {"at the limit", true, 5, 5, 0, Item_Error::over_limit},
      {"deleted marks do not count", true, 5, 6, 2, Item_Error::no_error},
      {"negative never refuses", true, -1, 3, 0, Item_Error::no_error},
      {"zero", true, 0, 0, 0, Item_Error::over_limit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cs::Item_Manager manager(std::make_shared<cs::encryption::Encryption>());
    std::vector<std::string> entries;
    for (int i = 0; i < row.stored; ++i) {
      Record r = record(Item_Type::bookmark, id(100 + i), kVersion);
      r.set_manipulated(i < row.deleted ? Record::ITEM_DELETED : Record::ITEM_NOT_MANIPULATED);
      entries.push_back(bytes(r));
    }
    ASSERT_EQ(Item_Error::no_error, manager.load_items(In(entries), Str(std::string())));
    Limits limits;
    if (row.has_limit) limits.insert(Item_Type::bookmark, row.limit)->release();
    limits.insert(Item_Type::identity, 100)->release();
    manager.set_limits(limits);
    EXPECT_EQ(row.result, manager.add_item(kRemote, Str(bytes(record(Item_Type::bookmark, id(1), kVersion))), false));
    // Local additions know no limit.
    EXPECT_EQ(Item_Error::no_error, manager.add_item(kLocal, Str(bytes(record(Item_Type::bookmark, id(2)))), false));
  }
}

TEST(ItemObserver, UpdateOfBookkeepingOnlyIsNoChange) {
  Fixed_Clock clock(1000);
  Store s;
  ASSERT_EQ(Item_Error::no_error, s.add(kRemote, record(Item_Type::bookmark, id(1), kVersion)));
  Record r = s.get(kRemote, id(1));
  r.set_timestamp(5);
  r.set_manipulated(Record::ITEM_NOT_MANIPULATED);
  r.set_sync_version_uuid(id(0x77));
  r.set_last_known_version(id(0x78));
  EXPECT_EQ(Item_Error::no_changes, s.update(kRemote, r));
  EXPECT_EQ(Item_Error::no_data, s.update(kRemote, record(Item_Type::bookmark, id(2), kVersion)));
  Record no_uuid = record(Item_Type::bookmark, "");
  EXPECT_EQ(Item_Error::invalid_uuid, s.update(kRemote, no_uuid));
  // The item is stored remote: an update asking for local is refused.
  r.mutable_bookmark()->set_name("other");
  EXPECT_EQ(Item_Error::logical_item_data_error, s.update(kLocal, r));
  clock.now = 2000;
  ASSERT_EQ(Item_Error::no_error, s.update(kRemote, r));
  EXPECT_EQ(2000u, s.get(kRemote, id(1)).timestamp());
}

// Every default rule, for identities and hotkey profiles alike.
class Defaults : public ::testing::TestWithParam<Item_Type> {
 protected:
  Item_Type type = GetParam();
  Record item(int n, bool claims, const char* version = nullptr) {
    return defaulted(record(type, id(n), version), claims);
  }
  std::optional<UUID> registered(Store& s) { return s.manager.observer().registered_default(type); }
};

TEST_P(Defaults, LocalAdditionsDeletionsAndMoves) {
  Store s;
  ASSERT_EQ(Item_Error::no_error, s.add(kLocal, item(1, /*claims=*/true)));
  ASSERT_TRUE(registered(s));
  EXPECT_EQ(id(1), registered(s)->to_string());

  // A second claimant is refused, or with force added without the flag.
  EXPECT_EQ(Item_Error::default_item_conflict, s.add(kLocal, item(2, true)));
  EXPECT_EQ(Item_Error::no_error, s.add(kLocal, item(2, true), /*force=*/true));
  EXPECT_FALSE(is_default(s.get(kLocal, id(2))));
  EXPECT_EQ(id(1), registered(s)->to_string());

  // The default cannot be deleted or removed.
  EXPECT_EQ(Item_Error::default_item_conflict, s.manager.delete_item(kLocal, uuid(id(1))));
  EXPECT_EQ(Item_Error::default_item_conflict, s.manager.remove_item(kLocal, uuid(id(1))));

  // Moving from an item that does not claim the default changes nothing.
  s.changed.clear();
  const Record one = s.get(kLocal, id(1));
  const Record two = s.get(kLocal, id(2));
  EXPECT_EQ(Item_Error::default_item_conflict, s.manager.change_default_item(Str(bytes(two)), Str(bytes(one))));
  EXPECT_EQ(bytes(one), bytes(s.get(kLocal, id(1))));
  EXPECT_EQ(bytes(two), bytes(s.get(kLocal, id(2))));
  EXPECT_TRUE(s.changed.empty());

  // A move by uuid reports the class once and leaves one default.
  EXPECT_EQ(Item_Error::no_error, s.manager.change_default_item(uuid(id(2))));
  EXPECT_EQ(std::vector<Item_Type>{type}, s.changed);
  EXPECT_TRUE(is_default(s.get(kLocal, id(2))));
  EXPECT_FALSE(is_default(s.get(kLocal, id(1))));
  EXPECT_EQ(id(2), registered(s)->to_string());
  // Making the default the default again changes nothing.
  const Record again = s.get(kLocal, id(2));
  EXPECT_EQ(Item_Error::no_error, s.manager.change_default_item(uuid(id(2))));
  EXPECT_EQ(bytes(again), bytes(s.get(kLocal, id(2))));
}

TEST_P(Defaults, MakeDefaultWithoutRegisteredDefaultSetsTheFlagSilently) {
  Store s;
  Record r = item(1, false, kVersion);
  r.set_manipulated(Record::ITEM_NOT_MANIPULATED);
  std::vector<std::string> entries{bytes(r)};
  ASSERT_EQ(Item_Error::no_error, s.manager.load_items(In(entries), Str(std::string())));
  EXPECT_FALSE(registered(s));
  EXPECT_EQ(Item_Error::no_error, s.manager.change_default_item(uuid(id(1))));
  EXPECT_TRUE(s.changed.empty());
  const Record stored = s.get(kRemote, id(1));
  EXPECT_TRUE(is_default(stored));
  EXPECT_EQ(cs::manipulation::changed, stored.manipulated());
  EXPECT_EQ(id(1), registered(s)->to_string());
}

TEST_P(Defaults, RebuildKeepsTheFirstRemoteClaimant) {
  Store s;
  std::vector<std::string> entries{bytes(item(1, true)), bytes(item(2, true, kVersion)), bytes(item(3, true, kVersion))};
  ASSERT_EQ(Item_Error::no_error, s.manager.load_items(In(entries), Str(std::string())));
  EXPECT_EQ(id(2), registered(s)->to_string());
  EXPECT_TRUE(is_default(s.get(kRemote, id(2))));
  EXPECT_FALSE(is_default(s.get(kRemote, id(3))));
  EXPECT_FALSE(is_default(s.get(kLocal, id(1))));
}

TEST_P(Defaults, ServiceChangesTakeTheDefaultOver) {
  Store s;
  Record local_default = item(1, true);
  Record synced = item(2, false, kVersion);
  synced.set_manipulated(Record::ITEM_NOT_MANIPULATED);
  std::vector<std::string> entries{bytes(local_default), bytes(synced)};
  ASSERT_EQ(Item_Error::no_error, s.manager.load_items(In(entries), Str(std::string())));
  boost::asio::io_context io;
  auto flush = [&] { s.manager.flush_item_events([](const auto&) {}, io); };

  // The service adds a claimant: it takes the default over from the local one.
  s.manager.refresh_working_set();
  ASSERT_EQ(Item_Error::no_error, s.manager.stage_added(Str(bytes(item(3, true, kVersion)))));
  flush();
  EXPECT_EQ(id(3), registered(s)->to_string());
  EXPECT_FALSE(is_default(s.get(kLocal, id(1))));
  EXPECT_TRUE(is_default(s.get(kRemote, id(3))));

  // The service's update of another item claims it: the default moves there.
  s.manager.refresh_working_set();
  ASSERT_EQ(Item_Error::no_error, s.manager.stage_changed(Str(bytes(item(2, true, id(0x44).c_str())))));
  flush();
  EXPECT_EQ(id(2), registered(s)->to_string());
  EXPECT_TRUE(is_default(s.get(kRemote, id(2))));
  EXPECT_FALSE(is_default(s.get(kRemote, id(3))));

  // The service's update of the default drops the claim: no default remains.
  s.manager.refresh_working_set();
  ASSERT_EQ(Item_Error::no_error, s.manager.stage_changed(Str(bytes(item(2, false, id(0x45).c_str())))));
  flush();
  EXPECT_FALSE(registered(s));

  // A deletion by the service forgets the default with the item.
  s.manager.refresh_working_set();
  ASSERT_EQ(Item_Error::no_error, s.manager.stage_changed(Str(bytes(item(2, true, id(0x46).c_str())))));
  flush();
  ASSERT_TRUE(registered(s));
  s.manager.refresh_working_set();
  ASSERT_EQ(Item_Error::no_error, s.manager.stage_deleted(uuid(id(2))));
  flush();
  EXPECT_FALSE(registered(s));
  EXPECT_FALSE(s.manager.observer().is_indexed(uuid(id(2))));

  // A rebuild after all of it agrees with the flags.
  s.manager.drop_remote_items();
  EXPECT_FALSE(registered(s));
}

INSTANTIATE_TEST_SUITE_P(IdentityAndHotkeyProfile, Defaults,
                         ::testing::Values(Item_Type::identity, Item_Type::hotkey_profile),
                         [](const auto& info) { return std::string(cs::item_type_to_string(info.param)); });

}  // namespace
