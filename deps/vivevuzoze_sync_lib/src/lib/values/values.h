// The small result enums of the account and sync libraries, their wire mappings and texts, the
// two value classes that cross to the UI glue (UUID, Collision) and the shared seconds clock.
//
// Text functions return fixed texts and throw std::out_of_range for a value outside their enum;
// mapping functions are total: unknown wire numbers map to a fixed fallback.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "interfaces/interfaces.h"

namespace com::corvelant::account {

enum class Account_Error : int32_t {
  no_error = 0,
  not_initialized = 1,
  offline = 2,
  invalid_item_string = 3,
  unable_to_serialize = 4,
  property_not_set = 5,
  invalid_data = 6,
  invalid_password = 7,
  in_process = 8,
  request_triggered = 9,
};

// Login and session results, identified by number (10, 11 and 13 are set by the account manager,
// 13 for a login reply naming another account than this device opened under the e-mail; 12 is
// any other wire result).
enum class Error_Common : int32_t {};
// Account-management results 0 to 20, identified by number; see docs/cloud-rpc.md.
enum class Management_Error : int32_t {};

const char* account_error_to_string(Account_Error e);
// Wire ErrorCommon -> Error_Common.
Error_Common error_common_from_proto(uint32_t wire);
// Wire ErrorReturnCode -> Management_Error; every code the table does not list gives 20.
Management_Error management_error_from_proto(uint32_t wire);

}  // namespace com::corvelant::account

namespace com::corvelant::sync {

enum class Item_Error : int32_t {
  no_error = 0,
  invalid_item_string = 1,
  unable_to_serialize = 2,
  not_initialized = 3,
  invalid_uuid = 4,
  property_not_set = 5,
  invalid_type = 6,
  no_data = 7,
  min_one_item_error_occured = 8,
  no_changes = 9,
  invalid_item_master_key = 10,
  logical_item_data_error = 11,
  invalid_inner_item_data = 12,
  default_item_conflict = 13,
  over_limit = 14,
  deactivated = 15,
};

enum class Item_Type : int32_t {
  bookmark = 0,
  identity = 1,
  whisper_list = 2,
  hotkey_profile = 3,
  add_on = 4,
  config = 5,
  item_folder = 6,
  unknown = 7,
};

enum class Sync_Error_Type : int32_t {
  unknown_method = 0,
  unknown_data = 1,
  session_expired = 2,
  critical = 3,
  in_sync = 4,
  not_in_sync = 5,
  not_in_db = 6,
  collision = 7,
  overlimit = 8,
  solved_overlimit = 9,
  request_blocked = 10,
  connection_refused_now_blocked = 11,
  unknown = 12,
};

enum class Collision_Options : int32_t {
  delete_item_locally = 0,
  do_not_delete_item_locally = 1,
  add_item = 2,
  move_to_local_item = 3,
  use_local_item = 4,
  use_remote_item = 5,
};

const char* item_error_to_string(Item_Error e);
const char* item_type_to_string(Item_Type t);
const char* sync_error_type_to_string(Sync_Error_Type t);
Sync_Error_Type sync_error_type_from_proto(uint32_t wire);
// 0 to 6 map to the same number; `unknown` and anything else throw "invalid item_type".
uint32_t item_type_to_item_class(Item_Type t);
Item_Type item_type_from_item_class(uint32_t wire);
// Only the low 16 bits count: 65536 is a bookmark.
Item_Type item_type_from_limit_id(uint64_t limit_id);

class IUUID {
 public:
  virtual void release() = 0;
  virtual bool parse(const interfaces::IConst_String& text) = 0;
  virtual void to_text(interfaces::IString& out) const = 0;
  virtual void generate() = 0;
  virtual ~IUUID() = default;
};

// 16 bytes in text order; text form 8-4-4-4-12 lower-case hex digits.
class UUID final : public IUUID {
 public:
  UUID() = default;
  explicit UUID(const uint8_t (&bytes)[16]) { set_bytes(bytes); }

  void release() override { delete this; }
  // Every "-" is dropped first; the rest must be 32 hex digits (either case). A pair that is
  // not hex ends the parse with false, the pairs before it already stored.
  bool parse(const interfaces::IConst_String& text) override;
  void to_text(interfaces::IString& out) const override;
  // 128 random bits from the foundation's random bytes; no version or variant bits.
  void generate() override;

  void set_bytes(const uint8_t* bytes);
  bool from_string(const std::string& text);
  bool equals(const UUID& other) const;
  std::string to_string() const;
  void format_into(std::string& out) const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 16> bytes_{};
};

class IConst_Collision {
 public:
  virtual void release() = 0;
  virtual bool equals(const IConst_Collision& other) const = 0;
  virtual ~IConst_Collision() = default;
  virtual void set(const interfaces::IConst_String& remote, const interfaces::IConst_String& local,
                   Collision_Options first, Collision_Options second) = 0;
  virtual void get_remote(interfaces::IString& out) const = 0;
  virtual void get_local(interfaces::IString& out) const = 0;
  virtual void get_options(Collision_Options& first, Collision_Options& second) const = 0;
  virtual IConst_Collision* clone() const = 0;
};

// One collision between a stored item (local) and the service's copy (remote, empty when the
// service no longer holds it), with the two options offered to the user.
class Collision final : public IConst_Collision {
 public:
  Collision() = default;
  void release() override { delete this; }
  bool equals(const IConst_Collision& other) const override;
  void set(const interfaces::IConst_String& remote, const interfaces::IConst_String& local, Collision_Options first,
           Collision_Options second) override;
  void get_remote(interfaces::IString& out) const override;
  void get_local(interfaces::IString& out) const override;
  void get_options(Collision_Options& first, Collision_Options& second) const override;
  IConst_Collision* clone() const override { return new Collision(*this); }

 private:
  std::string remote_;
  std::string local_;
  Collision_Options first_ = Collision_Options::delete_item_locally;
  Collision_Options second_ = Collision_Options::delete_item_locally;
};

// Whole seconds since 1970-01-01 00:00 UTC from the system clock, or from the source set below.
int64_t current_time_seconds();
// Replaces the clock (empty: the system clock again); returns the previous source.
std::function<int64_t()> set_time_source(std::function<int64_t()> source);

}  // namespace com::corvelant::sync
