// Typed access to item records: results, payload copies and the oneof switching.
#include "vivevuzoze_sync_client_lib/src/lib/items/item_data_helper.h"

#include <gtest/gtest.h>

#include "Sync_Serializing.pb.h"

namespace {

using com::corvelant::sync::Item_Data_Helper;
using com::corvelant::sync::Item_Error;
using com::corvelant::sync::Item_Type;
using com::corvelant::sync::UUID;
namespace proto = com::corvelant::sync::proto;
using H = Item_Data_Helper;

// mutable_identity selects the identity case of the payload oneof, which the tests then read, copy
// or replace.
std::shared_ptr<proto::Item_Data> identity_item() {
  auto item = std::make_shared<proto::Item_Data>();
  item->mutable_identity()->set_nickname("nick");
  return item;
}

UUID uuid(const std::string& text) {
  UUID u;
  EXPECT_TRUE(u.from_string(text));
  return u;
}

// A missing field and an unreadable one are different errors: not_initialized against
// invalid_uuid. In both cases the output argument keeps its earlier value.
TEST(ItemDataHelper, UuidFieldsParseOrReport) {
  struct Case {
    const char* name;
    bool present;
    std::string text;
    Item_Error result;
  } cases[] = {
      {"absent", false, "", Item_Error::not_initialized},
      {"not a uuid", true, "not-a-uuid", Item_Error::invalid_uuid},
      {"too short", true, "0123", Item_Error::invalid_uuid},
      {"valid", true, "00112233-4455-6677-8899-aabbccddeeff", Item_Error::no_error},
  };
  using Getter = Item_Error (*)(const H::Item&, UUID&);
  using Setter = void (proto::Item_Data::*)(const std::string&);
  // Pairs each getter with the setter of its field, so all three uuid fields go through the same
  // cases.
  const std::pair<Getter, Setter> fields[] = {
      {&H::get_item_uuid, &proto::Item_Data::set_item_uuid},
      {&H::get_sync_version_uuid, &proto::Item_Data::set_sync_version_uuid},
      {&H::get_last_known_version, &proto::Item_Data::set_last_known_version},
  };
  for (const auto& [get, set] : fields) {
    for (const Case& c : cases) {
      auto item = std::make_shared<proto::Item_Data>();
      // Skipping the setter leaves the field absent, which is not the same as setting it to an
      // empty string.
      if (c.present) (item.get()->*set)(c.text);
      // A recognisable value to start from; finding it again after an error shows that the getter
      // did not write.
      UUID out = uuid("ffffffff-ffff-ffff-ffff-ffffffffffff");
      EXPECT_EQ(c.result, get(item, out)) << c.name;
      const std::string expected = c.result == Item_Error::no_error ? c.text : "ffffffff-ffff-ffff-ffff-ffffffffffff";
      EXPECT_EQ(expected, out.to_string()) << c.name;
    }
  }
  auto item = std::make_shared<proto::Item_Data>();
  // Upper-case digits go in and lower-case ones are stored, so uuid texts written by the setter
  // can be compared as strings.
  const UUID id = uuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  H::set_item_uuid(item, id);
  EXPECT_EQ("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", item->item_uuid());
  UUID back;
  ASSERT_EQ(Item_Error::no_error, H::get_item_uuid(item, back));
  EXPECT_TRUE(back.equals(id));
}

TEST(ItemDataHelper, TypeFlagsAndTimestamp) {
  auto item = std::make_shared<proto::Item_Data>();
  Item_Type type = Item_Type::config;
  int flag = -1;
  uint64_t ts = 1;
  EXPECT_EQ(Item_Error::not_initialized, H::get_item_type(item, type));
  EXPECT_EQ(Item_Error::not_initialized, H::get_manipulated(item, flag));
  EXPECT_EQ(Item_Error::not_initialized, H::get_timestamp(item, ts));
  EXPECT_EQ(Item_Type::config, type);

  // Any stored number is read without an error: 0 to 6 map to their types, while 7, 9 and
  // 0xffffffff become unknown. A record with a newer type number can thus still be read.
  for (uint32_t stored : {0u, 6u, 7u, 9u, 0xffffffffu}) {
    item->set_item_type(stored);
    ASSERT_EQ(Item_Error::no_error, H::get_item_type(item, type));
    EXPECT_EQ(stored <= 6 ? static_cast<Item_Type>(stored) : Item_Type::unknown, type) << stored;
  }
  H::set_item_type(item, Item_Type::hotkey_profile);
  EXPECT_EQ(3u, item->item_type());
  // Writing is stricter than reading: unknown has no number to store, so the setter throws instead
  // of returning an error.
  EXPECT_THROW(H::set_item_type(item, Item_Type::unknown), std::out_of_range);

  H::set_manipulated(item, 2);
  H::set_timestamp(item, 1234567890123ull);
  EXPECT_EQ(Item_Error::no_error, H::get_manipulated(item, flag));
  EXPECT_EQ(2, flag);
  EXPECT_EQ(Item_Error::no_error, H::get_timestamp(item, ts));
  EXPECT_EQ(1234567890123ull, ts);
}

TEST(ItemDataHelper, PayloadGettersCopyOnlyTheirCase) {
  auto item = identity_item();
  proto::Bookmark_Data bookmark;
  bookmark.set_name("kept");
  // The item holds an identity, so asking for a bookmark is refused and the caller's message keeps
  // its content.
  EXPECT_EQ(Item_Error::property_not_set, H::get_bookmark(item, bookmark));
  EXPECT_EQ("kept", bookmark.name());

  proto::Identity_Data identity;
  ASSERT_EQ(Item_Error::no_error, H::get_identity(item, identity));
  EXPECT_EQ("nick", identity.nickname());
  identity.set_nickname("changed");
  EXPECT_EQ("nick", item->identity().nickname()) << "the copy is independent";

  // With no payload at all the answer is the same as for a payload of another type.
  auto empty = std::make_shared<proto::Item_Data>();
  proto::Config_data config;
  EXPECT_EQ(Item_Error::property_not_set, H::get_config(empty, config));
}

TEST(ItemDataHelper, PayloadBytesAndSetPayload) {
  std::string bytes = "untouched";
  auto none = std::make_shared<proto::Item_Data>();
  EXPECT_EQ(Item_Error::property_not_set, H::get_payload_bytes(none, bytes));
  // The whisperlist case is set, yet it has no payload bytes to offer and is reported like an
  // empty item.
  auto whisper = std::make_shared<proto::Item_Data>();
  whisper->mutable_whisperlist();
  EXPECT_EQ(Item_Error::property_not_set, H::get_payload_bytes(whisper, bytes));
  EXPECT_EQ("untouched", bytes);

  auto item = identity_item();
  ASSERT_EQ(Item_Error::no_error, H::get_payload_bytes(item, bytes));
  // Only the inner message is serialised, without the record around it, which is the form
  // set_payload takes back.
  EXPECT_EQ(item->identity().SerializeAsString(), bytes);

  // Unknown type: nothing changes.
  EXPECT_EQ(Item_Error::invalid_type, H::set_payload(item, bytes, Item_Type::unknown));
  EXPECT_EQ("nick", item->identity().nickname());

  // Bytes into another case switch the oneof.
  proto::Config_data config;
  config.set_show_user_badges(true);
  ASSERT_EQ(Item_Error::no_error, H::set_payload(item, config.SerializeAsString(), Item_Type::config));
  ASSERT_TRUE(item->has_config());
  EXPECT_TRUE(item->config().show_user_badges());

  // Bytes that do not parse: 2, and the oneof already holds the requested type.
  EXPECT_EQ(Item_Error::unable_to_serialize, H::set_payload(item, std::string("\x08", 1), Item_Type::bookmark));
  // The config set just before is gone by now, because selecting another case of a oneof clears
  // the old one. A caller that must keep the payload on failure needs its own copy.
  EXPECT_TRUE(item->has_bookmark());
}

TEST(ItemDataHelper, MessageSettersReplaceThePayload) {
  auto item = identity_item();
  proto::Config_data config;
  config.add_user_badges("b1");
  ASSERT_EQ(Item_Error::no_error, H::set_config(item, config));
  // The three setters work on the same oneof, so each call also removes what the one before had
  // stored.
  EXPECT_FALSE(item->has_identity());
  proto::Config_data back;
  ASSERT_EQ(Item_Error::no_error, H::get_config(item, back));
  EXPECT_EQ(config.SerializeAsString(), back.SerializeAsString());

  proto::Identity_Data identity;
  identity.set_id_name("id");
  ASSERT_EQ(Item_Error::no_error, H::set_identity(item, identity));
  EXPECT_EQ("id", item->identity().id_name());
  // A message with no fields set still selects its case, so has_hotkeyprofile is true even for an
  // empty profile.
  proto::HotkeyProfile_data hotkeys;
  ASSERT_EQ(Item_Error::no_error, H::set_hotkeyprofile(item, hotkeys));
  EXPECT_TRUE(item->has_hotkeyprofile());

  // The token functions work on a config message directly, not on an item record. An unset token
  // is not_initialized and leaves the output alone.
  auto shared_config = std::make_shared<proto::Config_data>();
  std::string token = "untouched";
  EXPECT_EQ(Item_Error::not_initialized, H::get_global_presence_token(shared_config, token));
  // The explicit length keeps the NUL in the middle: the token is treated as bytes and must come
  // back with all 3 of them.
  H::set_global_presence_token(shared_config, std::string("t\0k", 3));
  ASSERT_EQ(Item_Error::no_error, H::get_global_presence_token(shared_config, token));
  EXPECT_EQ(std::string("t\0k", 3), token);
}

}  // namespace
