// Resolution of a collision the user decided: every option's effect on the store, the default
// identity moved to a new local item, the re-creation of an item the service lost, and sides
// handed back by the page that do not match the stored item, refused with nothing changed.
#include "item_test_util.h"

namespace {

using namespace item_test;
using cs::Collision_Options;
namespace M = cs::manipulation;

// The version carried by the service's side. When the local side wins, the tests look for it in
// last_known_version.
constexpr const char* kService = "00000000-0000-0000-0000-0000000000b2";

// The remote side comes first, and an empty string means that side is missing. The two options
// stored here are the same in every test; the decision being tested is the one passed to
// solve_collision.
cs::Collision collision(const std::string& remote, const std::string& local) {
  cs::Collision c;
  c.set(Str(remote), Str(local), Collision_Options::use_local_item, Collision_Options::use_remote_item);
  return c;
}

// A store holding one synchronised bookmark (id 1) and returning the local side of a collision.
Record stored_remote(Store& s, Item_Type type = Item_Type::bookmark, bool claims = false) {
  Record r = defaulted(record(type, id(1), kVersion), claims);
  r.set_manipulated(Record::ITEM_NOT_MANIPULATED);
  EXPECT_EQ(Item_Error::no_error, s.manager.load_items(In(std::vector<std::string>{bytes(r)}), Str(std::string())));
  // Read back from the store instead of returning r, so that the local side a test hands in
  // matches what the store really holds.
  return s.get(kRemote, id(1));
}

// Sums over the item types 0 to 6 whatever the storage kind, so an item moved from remote to local
// still counts once.
int total(Store& s) {
  int n = 0;
  for (int t = 0; t <= 6; ++t) n += s.manager.get_item_count(static_cast<Item_Type>(t));
  return n;
}

TEST(ItemCollision, OptionsOnASynchronisedBookmark) {
  // One row per decision. remote_flag is compared only where remote_name is set, so its 0 in the
  // other rows has no meaning.
  struct Row {
    Collision_Options option;
    bool with_remote;
    Item_Error result;
    int items_after;
    std::optional<std::string> remote_name;  // the stored remote item's name after, none when gone
    int remote_flag;
  };
  const std::string original = "bookmark " + id(1);
  // Moving to a local item keeps the total at 1 although the remote item is gone, while deleting
  // brings it to 0. The last two rows are refusals: taking the remote side when there is none, and
  // an option value outside the valid ones. Both leave name and flag as they were.
  const Row rows[] = {
      {Collision_Options::delete_item_locally, true, Item_Error::no_error, 0, {}, 0},
      {Collision_Options::do_not_delete_item_locally, true, Item_Error::no_error, 1, original, M::not_manipulated},
      {Collision_Options::add_item, true, Item_Error::no_error, 1, original, M::not_manipulated},
      {Collision_Options::move_to_local_item, true, Item_Error::no_error, 1, {}, 0},
      {Collision_Options::use_local_item, true, Item_Error::no_error, 1, "mine", M::changed},
      {Collision_Options::use_remote_item, true, Item_Error::no_error, 1, "theirs", M::changed},
      {Collision_Options::use_remote_item, false, Item_Error::no_data, 1, original, M::not_manipulated},
      {static_cast<Collision_Options>(6), true, Item_Error::invalid_type, 1, original, M::not_manipulated},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.option));
    // A new store per row, because most decisions change or remove the item with id 1.
    Store s;
    Record local = stored_remote(s);
    // The store holds the original name, the local side says "mine" and the remote side "theirs",
    // so the name found afterwards tells which version was written.
    local.mutable_bookmark()->set_name("mine");
    Record remote = record(Item_Type::bookmark, id(1), kService);
    remote.mutable_bookmark()->set_name("theirs");
    EXPECT_EQ(row.result,
              s.manager.solve_collision(collision(row.with_remote ? bytes(remote) : "", bytes(local)), row.option));
    EXPECT_EQ(row.items_after, total(s));
    const Record after = s.get(kRemote, id(1));
    if (!row.remote_name) {
      EXPECT_FALSE(after.has_item_uuid());
    } else {
      EXPECT_EQ(*row.remote_name, after.bookmark().name());
      EXPECT_EQ(row.remote_flag, after.manipulated());
    }
    if (row.option == Collision_Options::use_local_item) {
      // The upload of the local version is based on the service's current version.
      EXPECT_EQ(kService, after.last_known_version());
      EXPECT_EQ(kVersion, after.sync_version_uuid());
    }
    if (row.option == Collision_Options::move_to_local_item) {
      // The moved item starts a life of its own: a new uuid, no synchronised version, and the
      // added flag. Its content comes from the local side handed in, not from the stored record.
      const auto locals = s.all(kLocal);
      ASSERT_EQ(1u, locals.size());
      EXPECT_NE(id(1), locals[0].item_uuid());
      EXPECT_EQ("mine", locals[0].bookmark().name());
      EXPECT_FALSE(locals[0].has_sync_version_uuid());
      EXPECT_EQ(M::added, locals[0].manipulated());
    }
  }
}

TEST(ItemCollision, LocalSideWithoutUuidIsRefusedForEveryOption) {
  Store s;
  stored_remote(s);
  const Record no_uuid = record(Item_Type::bookmark, "", kVersion);
  // The uuid is checked before the option: even 6, which gives invalid_type in the test above,
  // reports not_initialized here.
  for (int option = 0; option <= 6; ++option) {
    EXPECT_EQ(Item_Error::not_initialized,
              s.manager.solve_collision(collision("", bytes(no_uuid)), static_cast<Collision_Options>(option)))
        << option;
  }
  EXPECT_EQ(1, total(s));
}

// Deleting a plain bookmark leaves nothing behind, but a default identity must not vanish without
// a successor. The remote item goes, and a local one with the default mark takes its place.
TEST(ItemCollision, DeletingTheDefaultIdentityMovesItToANewLocalDefault) {
  Store s;
  const Record local = stored_remote(s, Item_Type::identity, /*claims=*/true);
  // Makes sure the loaded item really was registered as default; otherwise the rest of the test
  // would prove nothing.
  ASSERT_EQ(id(1), s.manager.observer().registered_default(Item_Type::identity)->to_string());
  EXPECT_EQ(Item_Error::no_error,
            s.manager.solve_collision(collision("", bytes(local)), Collision_Options::delete_item_locally));
  EXPECT_FALSE(s.get(kRemote, id(1)).has_item_uuid());
  const auto locals = s.all(kLocal);
  ASSERT_EQ(1u, locals.size());
  EXPECT_TRUE(is_default(locals[0]));
  // The registry has to follow the move. If it kept the old uuid, it would point to an item that
  // no longer exists.
  EXPECT_EQ(locals[0].item_uuid(), s.manager.observer().registered_default(Item_Type::identity)->to_string());
}

// With an empty remote side there is no service version to build on, so the local content is
// stored as a new remote item, flagged as added, and the old record is dropped.
TEST(ItemCollision, UseLocalItemWithoutRemoteSideRecreatesItUnderANewUuid) {
  Store s;
  Record local = stored_remote(s);
  local.mutable_bookmark()->set_name("mine");
  EXPECT_EQ(Item_Error::no_error, s.manager.solve_collision(collision("", bytes(local)), Collision_Options::use_local_item));
  EXPECT_FALSE(s.get(kRemote, id(1)).has_item_uuid());
  // The old uuid has to leave the observer's index together with the record, or lookups would
  // still find it.
  EXPECT_FALSE(s.manager.observer().is_indexed(uuid(id(1))));
  const auto remotes = s.all(kRemote);
  ASSERT_EQ(1u, remotes.size());
  EXPECT_NE(id(1), remotes[0].item_uuid());
  EXPECT_EQ("mine", remotes[0].bookmark().name());
  EXPECT_EQ(M::added, remotes[0].manipulated());
}

// Sides that do not belong to the stored item: refused, and the store is as it was.
TEST(ItemCollision, MismatchedSidesChangeNothing) {
  // Each record is wrong in one respect against the stored bookmark with id 1: another uuid,
  // another type, a missing version, a type number outside 0 to 6, or an item that was never
  // stored. good_remote is the sound counterpart for the row where the local side is at fault.
  Record other_uuid = record(Item_Type::bookmark, id(2), kService);
  Record other_type = record(Item_Type::add_on, id(1), kService);
  Record remote_without_version = record(Item_Type::bookmark, id(1));
  Record good_remote = record(Item_Type::bookmark, id(1), kService);
  Record unknown_type = record(Item_Type::bookmark, id(1), kVersion);
  unknown_type.set_item_type(9);
  Record not_stored = record(Item_Type::bookmark, id(3), kVersion);
  Record stored_as_folder = record(Item_Type::item_folder, id(1), kVersion);
  // The error depends on the use as well as on the defect. A remote side without a version is a
  // logical_item_data_error when it would be written itself, but not_initialized when the local
  // side wins and needs that version as its base.
  struct Row {
    const char* name;
    std::string remote;
    std::optional<Record> local;  // the stored item's local side when empty
    bool local_without_version;
    Collision_Options option;
    Item_Error result;
  } rows[] = {
      {"remote of another uuid", bytes(other_uuid), {}, false, Collision_Options::use_remote_item,
       Item_Error::invalid_uuid},
      {"remote of another uuid, local wins", bytes(other_uuid), {}, false, Collision_Options::use_local_item,
       Item_Error::invalid_uuid},
      {"remote of another type", bytes(other_type), {}, false, Collision_Options::use_remote_item,
       Item_Error::logical_item_data_error},
      {"remote written without version", bytes(remote_without_version), {}, false, Collision_Options::use_remote_item,
       Item_Error::logical_item_data_error},
      {"remote side without version, local wins", bytes(remote_without_version), {}, false,
       Collision_Options::use_local_item, Item_Error::not_initialized},
      {"local written without version", bytes(good_remote), {}, true, Collision_Options::use_local_item,
       Item_Error::logical_item_data_error},
      {"local re-created without version", "", {}, true, Collision_Options::use_local_item,
       Item_Error::logical_item_data_error},
      {"local of an unknown type", "", unknown_type, false, Collision_Options::delete_item_locally,
       Item_Error::logical_item_data_error},
      {"local not stored", "", not_stored, false, Collision_Options::move_to_local_item, Item_Error::no_data},
      {"local of another class than stored", "", stored_as_folder, false, Collision_Options::use_local_item,
       Item_Error::logical_item_data_error},
      {"remote bytes not a record", "\xff\xff\xff", {}, false, Collision_Options::use_remote_item,
       Item_Error::invalid_item_string},
      {"local bytes not a record", "", Record(), false, Collision_Options::use_local_item, Item_Error::invalid_item_string},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Store s;
    Record local = stored_remote(s);
    std::string local_bytes = bytes(local);
    // An empty Record in the table has size 0 and stands for bytes that do not parse. In
    // "\xff\xff\xff" every byte has the continuation bit set, so the first protobuf tag never
    // ends.
    if (row.local) local_bytes = row.local->ByteSizeLong() ? bytes(*row.local) : std::string("\xff\xff\xff");
    // Starts from the stored item, so the missing version is the only difference from a valid
    // local side.
    if (row.local_without_version) {
      local.clear_sync_version_uuid();
      local_bytes = bytes(local);
    }
    // The whole export is compared, not just a count, so a refusal that came after a partial write
    // would be noticed.
    const auto before = s.exported();
    EXPECT_EQ(row.result, s.manager.solve_collision(collision(row.remote, local_bytes), row.option));
    EXPECT_EQ(before, s.exported());
  }
}

}  // namespace
