// Record builders and a store fixture shared by the item store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Sync_Serializing.pb.h"
#include "interfaces/std_wrappers.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

namespace item_test {

namespace cs = com::corvelant::sync;
namespace ci = com::corvelant::interfaces;
using cs::Item_Error;
using cs::Item_Type;
using cs::Sync_Location;
using cs::UUID;
using Record = cs::proto::Item_Data;
using Str = ci::Std_Wrapper_Const_String<const std::string>;
using Out = ci::Std_Wrapper_IVector<ci::IString, ci::Std_Wrapper_String<std::string>>;
using In = ci::Std_Wrapper_IConst_Vector<ci::IConst_String, Str>;
using Limits = ci::Std_Wrapper_IMap<Item_Type, int>;

// Builds protobuf records and wraps an item manager, so that the tests can work with plain records
// while the manager takes and returns serialized bytes. The builders are meant to be chained: id
// makes the uuid text, record the item, defaulted its flag and bytes the serialized form. Store
// serializes on the way in and parses on the way out, and it collects the classes named by the
// change callback in a list.
constexpr auto kLocal = Sync_Location::local;
constexpr auto kRemote = Sync_Location::remote;
constexpr const char* kVersion = "00000000-0000-0000-0000-0000000000a1";

inline UUID uuid(const std::string& text) {
  UUID u;
  // A text that does not parse fails the test but does not stop it; the uuid is returned in
  // whatever state from_string left it.
  EXPECT_TRUE(u.from_string(text));
  return u;
}

// "00000000-0000-0000-0000-0000000000NN"
inline std::string id(int n) {
  // The result takes 36 characters and a terminator, which fits in 40. The number is written in
  // hexadecimal, so id(10) ends in "0a".
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012x", n);
  return text;
}

// An empty uuid or a null version leaves that field unset, which is how tests build incomplete
// records. Each known type also gets a small payload of its own class.
inline Record record(Item_Type type, const std::string& uuid_text, const char* version = nullptr) {
  Record r;
  if (!uuid_text.empty()) r.set_item_uuid(uuid_text);
  r.set_item_type(static_cast<uint32_t>(type));
  if (version) r.set_sync_version_uuid(version);
  switch (type) {
    case Item_Type::bookmark: r.mutable_bookmark()->set_name("bookmark " + uuid_text); break;
    case Item_Type::identity: r.mutable_identity()->set_nickname("nick " + uuid_text); break;
    case Item_Type::whisper_list: r.mutable_whisperlist()->set_name("whisper"); break;
    case Item_Type::hotkey_profile: r.mutable_hotkeyprofile()->set_name("hotkeys " + uuid_text); break;
    case Item_Type::add_on: r.mutable_add_on()->set_uuid(uuid_text); break;
    case Item_Type::config: r.mutable_config()->set_default_subscribe_mode(1); break;
    case Item_Type::item_folder: r.mutable_item_folder()->set_folder_name("folder"); break;
    default: break;
  }
  return r;
}

inline Record defaulted(Record r, bool is_default = true) {
  // The check has to come first, because the mutable accessor would create an identity in a record
  // that has none. Other classes are returned unchanged.
  if (r.has_identity()) r.mutable_identity()->set_is_default(is_default);
  if (r.has_hotkeyprofile()) r.mutable_hotkeyprofile()->set_is_default(is_default);
  return r;
}

inline std::string bytes(const Record& r) { return r.SerializeAsString(); }

inline Record parse(const std::string& b) {
  Record r;
  EXPECT_TRUE(r.ParseFromString(b));
  return r;
}

inline bool is_default(const Record& r) {
  return r.has_identity() ? r.identity().is_default() : r.hotkeyprofile().is_default();
}

// A store with generous limits for every class, on a fixed clock.
class Store {
 public:
  explicit Store(std::shared_ptr<cs::encryption::Encryption> enc = std::make_shared<cs::encryption::Encryption>())
      : encryption(std::move(enc)), manager(encryption) {
    Limits limits;
    for (int t = 0; t <= 6; ++t) limits.insert(static_cast<Item_Type>(t), 1000)->release();
    manager.set_limits(limits);
    // The callback holds the address of this Store, so a Store must not be copied or moved.
    manager.set_class_changed_callback([this](Item_Type t) { changed.push_back(t); });
  }

  Item_Error add(Sync_Location location, const Record& r, bool force = false) {
    return manager.add_item(location, Str(bytes(r)), force);
  }
  Item_Error update(Sync_Location location, const Record& r) { return manager.update_item(location, Str(bytes(r))); }
  // The stored record, or one with no uuid when absent.
  Record get(Sync_Location location, const std::string& uuid_text) {
    ci::Std_Wrapper_String<std::string> out;
    // All errors look alike here; use the manager directly when the reason matters.
    if (manager.get_item(location, uuid(uuid_text), out) != Item_Error::no_error) return Record();
    return parse(out.str());
  }
  // Every stored record of both locations as listed (deleted-marked ones left out).
  std::vector<Record> all(Sync_Location location) {
    Out local, remote;
    manager.get_all_items(local, remote);
    std::vector<Record> result;
    Out& chosen = location == kLocal ? local : remote;
    // Built from pointer and length, since serialized records may contain zero bytes.
    for (uint64_t i = 0; i < chosen.size(); ++i) result.push_back(parse(std::string(chosen.at(i)->data(), chosen.at(i)->size())));
    return result;
  }
  std::vector<std::string> exported() {
    Out out;
    EXPECT_EQ(Item_Error::no_error, manager.export_items(out));
    std::vector<std::string> entries;
    for (uint64_t i = 0; i < out.size(); ++i) entries.emplace_back(out.at(i)->data(), out.at(i)->size());
    return entries;
  }

  // Must stay declared before the manager, whose construction reads it.
  std::shared_ptr<cs::encryption::Encryption> encryption;
  cs::Item_Manager manager;
  std::vector<Item_Type> changed;
};

// A fixed clock for the stamped timestamps, restored on destruction.
class Fixed_Clock {
 public:
  // The clock reads the field at every call, so a test moves time by assigning to it.
  explicit Fixed_Clock(int64_t seconds) : previous_(cs::set_time_source([this] { return now; })), now(seconds) {}
  // Puts back the source found at construction, so nested clocks must end in reverse order.
  ~Fixed_Clock() { cs::set_time_source(previous_); }

 private:
  std::function<int64_t()> previous_;

 public:
  int64_t now;
};

}  // namespace item_test
