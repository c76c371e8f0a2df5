#include "values/values.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "interfaces/std_wrappers.h"

namespace com::corvelant::account {

const char* account_error_to_string(Account_Error e) {
  static const char* const texts[] = {"no_error",   "not_initialized",  "offline",          "invalid_item_string",
                                      "unable_to_serialize", "property_not_set", "invalid_data",
                                      "invalid_password",    "in_process",       "request_triggered"};
  const auto v = static_cast<int32_t>(e);
  if (v < 0 || v >= 10) throw std::out_of_range("invalid Account_Error");
  return texts[v];
}

Error_Common error_common_from_proto(uint32_t wire) {
  switch (wire) {
    case 100: return Error_Common{0};
    case 101: return Error_Common{1};
    case 102: return Error_Common{2};
    case 103: return Error_Common{3};
    case 104: return Error_Common{4};
    case 200: return Error_Common{5};
    case 201: return Error_Common{6};
    case 202: return Error_Common{7};
    case 203: return Error_Common{8};
    case 204: return Error_Common{9};
    default: return Error_Common{12};
  }
}

Management_Error management_error_from_proto(uint32_t wire) {
  switch (wire) {
    case 100:
    case 103:
    case 105:
    case 112: return Management_Error{1};
    case 101: return Management_Error{3};
    case 104: return Management_Error{6};
    case 102: return Management_Error{7};
    case 106: return Management_Error{11};
    case 107: return Management_Error{12};
    case 108: return Management_Error{14};
    case 111: return Management_Error{15};
    default: return Management_Error{20};
  }
}

}  // namespace com::corvelant::account

namespace com::corvelant::sync {

const char* item_error_to_string(Item_Error e) {
  static const char* const texts[] = {"no_error",
                                      "invalid_item_string",
                                      "unable_to_serialize",
                                      "not_initialized",
                                      "invalid_uuid",
                                      "property_not_set",
                                      "invalid_type",
                                      "no_data",
                                      "min_one_item_error_occured",
                                      "no_changes",
                                      "invalid_item_master_key",
                                      "logical_item_data_error",
                                      "invalid_inner_item_data",
                                      "default_item_conflict",
                                      "over_limit",
                                      "deactivated"};
  const auto v = static_cast<int32_t>(e);
  if (v < 0 || v >= 16) throw std::out_of_range("invalid Item_Error");
  return texts[v];
}

const char* item_type_to_string(Item_Type t) {
  static const char* const texts[] = {"bookmark", "identity", "whisper_list", "hotkey_profile",
                                      "add_on",   "config",   "item_folder",  "unknown"};
  const auto v = static_cast<int32_t>(t);
  if (v < 0 || v >= 8) throw std::out_of_range("invalid Item_Type");
  return texts[v];
}

const char* sync_error_type_to_string(Sync_Error_Type t) {
  static const char* const texts[] = {"unknown_method", "unknown_data",     "session_expired",
                                      "critical",       "in_sync",          "not_in_sync",
                                      "not_in_db",      "collision",        "overlimit",
                                      "solved_overlimit", "request_blocked", "connection_refused_now_blocked",
                                      "unknown"};
  const auto v = static_cast<int32_t>(t);
  if (v < 0 || v >= 13) throw std::out_of_range("invalid Sync_Error_Type");
  return texts[v];
}

Sync_Error_Type sync_error_type_from_proto(uint32_t wire) {
  switch (wire) {
    case 100: return Sync_Error_Type::unknown_method;
    case 101: return Sync_Error_Type::unknown_data;
    case 102: return Sync_Error_Type::session_expired;
    case 103: return Sync_Error_Type::critical;
    case 300: return Sync_Error_Type::in_sync;
    case 301: return Sync_Error_Type::not_in_sync;
    case 302: return Sync_Error_Type::not_in_db;
    case 303: return Sync_Error_Type::collision;
    case 304: return Sync_Error_Type::overlimit;
    default: return Sync_Error_Type::unknown;
  }
}

uint32_t item_type_to_item_class(Item_Type t) {
  const auto v = static_cast<int32_t>(t);
  if (v < 0 || v > 6) throw std::out_of_range("invalid item_type");
  return static_cast<uint32_t>(v);
}

Item_Type item_type_from_item_class(uint32_t wire) {
  return wire <= 6 ? static_cast<Item_Type>(wire) : Item_Type::unknown;
}

Item_Type item_type_from_limit_id(uint64_t limit_id) { return item_type_from_item_class(limit_id & 0xffff); }

// ---- UUID ----

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool UUID::parse(const interfaces::IConst_String& text) {
  std::string digits;
  digits.reserve(32);
  for (uint64_t i = 0; i < text.size(); ++i)
    if (text.data()[i] != '-') digits.push_back(text.data()[i]);
  if (digits.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes_[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

void UUID::format_into(std::string& out) const {
  static const char digits[] = "0123456789abcdef";
  out.clear();
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes_[i] >> 4]);
    out.push_back(digits[bytes_[i] & 0xf]);
  }
}

void UUID::to_text(interfaces::IString& out) const {
  std::string text;
  format_into(text);
  out.assign(text.data(), text.size());
}

std::string UUID::to_string() const {
  std::string text;
  format_into(text);
  return text;
}

void UUID::generate() {
  // One provider for the process; the foundation's random bytes throw "Cannot create random
  // bytes" when the generator fails.
  static std::once_flag once;
  static std::shared_ptr<Cryptlib> provider;
  std::call_once(once, [] { corvenative_crypto::init_provider(provider); });
  corvenative_crypto::random_bytes(*provider, bytes_.data(), bytes_.size());
}

void UUID::set_bytes(const uint8_t* bytes) { std::memcpy(bytes_.data(), bytes, bytes_.size()); }

bool UUID::from_string(const std::string& text) {
  return parse(interfaces::Std_Wrapper_Const_String<std::string const&>(text));
}

bool UUID::equals(const UUID& other) const {
  uint64_t a[2], b[2];
  std::memcpy(a, bytes_.data(), 16);
  std::memcpy(b, other.bytes_.data(), 16);
  return a[0] == b[0] && a[1] == b[1];
}

// ---- Collision ----

bool Collision::equals(const IConst_Collision& other) const {
  auto* o = dynamic_cast<const Collision*>(&other);
  return o != nullptr && o->remote_ == remote_ && o->local_ == local_ && o->first_ == first_ &&
         o->second_ == second_;
}

void Collision::set(const interfaces::IConst_String& remote, const interfaces::IConst_String& local,
                    Collision_Options first, Collision_Options second) {
  remote_.assign(remote.data(), remote.size());
  local_.assign(local.data(), local.size());
  first_ = first;
  second_ = second;
}

void Collision::get_remote(interfaces::IString& out) const { out.assign(remote_.data(), remote_.size()); }
void Collision::get_local(interfaces::IString& out) const { out.assign(local_.data(), local_.size()); }
void Collision::get_options(Collision_Options& first, Collision_Options& second) const {
  first = first_;
  second = second_;
}

// ---- clock ----

namespace {
std::mutex& time_mutex() {
  static std::mutex m;
  return m;
}
std::function<int64_t()>& time_source() {
  static std::function<int64_t()> source;
  return source;
}
}  // namespace

int64_t current_time_seconds() {
  std::function<int64_t()> source;
  {
    std::lock_guard lock(time_mutex());
    source = time_source();
  }
  if (source) return source();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::function<int64_t()> set_time_source(std::function<int64_t()> source) {
  std::lock_guard lock(time_mutex());
  std::swap(time_source(), source);
  return source;
}

}  // namespace com::corvelant::sync
