// Loading and exporting the stored item list, and the item master key.
#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;
constexpr size_t kSaltBytes = 20;

std::string to_string(const interfaces::IConst_String& s) { return std::string(s.data(), s.size()); }

struct Loaded {
  Item_Type type;
  Sync_Location location;
  UUID uuid;
  Item_Ptr item;
};

}  // namespace

std::string Item_Manager::master_key() {
  std::lock_guard lock(key_mutex_);
  return master_key_.to_string();
}

bool Item_Manager::has_item_master_key() {
  std::lock_guard lock(key_mutex_);
  return !master_key_.empty();
}

const void* Item_Manager::master_key_address() {
  std::lock_guard lock(key_mutex_);
  return master_key_.data();
}

void Item_Manager::warn_unencrypted_once() {
  if (warned_unencrypted_) return;
  warned_unencrypted_ = true;
  writeLogEntry("No item master key is held: the item list is stored unencrypted", LogLevel_WARNING, "", 0);
}

Item_Error Item_Manager::load_items(const Strings_In& stored, const interfaces::IConst_String& key_in) {
  Lock lock(item_mutex_);
  std::string key = to_string(key_in);
  const cvplatform::Wipe_At_Exit wipe_key{&key};
  // All or nothing: the store is emptied first and, on an error, left empty with no key held,
  // so the caller's next export cannot write a partial list over its good one.
  clear_locked();
  auto fail = [&](Item_Error error) {
    clear_locked();
    return error;
  };
  if (key.empty()) {
    warn_unencrypted_once();
  } else {
    std::string salt;
    if (stored.size() != 0) {
      const interfaces::IConst_String* first = stored.at(0);
      salt.assign(first->data(), std::min<uint64_t>(first->size(), kSaltBytes));
    } else {
      salt = shared_encryption_->random_bytes(kSaltBytes);
    }
    // An empty first entry cannot come from an export; it is a damaged list, not a broken
    // invariant.
    if (salt.empty() || !shared_encryption_->set_salt(key, salt)) return fail(Item_Error::invalid_item_master_key);
    std::lock_guard key_lock(key_mutex_);
    master_key_ = cvplatform::Secret_Bytes(key);
  }

  std::vector<Loaded> loaded;
  loaded.reserve(stored.size());
  for (const interfaces::IConst_String* entry : stored) {
    std::string plain;
    if (!key.empty()) {
      plain = shared_encryption_->decrypt_salted(std::string(entry->data(), entry->size()));
    } else {
      plain.assign(entry->data(), entry->size());
    }
    Item_Ptr item = parse_item(plain.data(), plain.size());
    if (!item) return fail(key.empty() ? Item_Error::min_one_item_error_occured : Item_Error::invalid_item_master_key);
    Item_Type type = Item_Type::unknown;
    // An unknown class number has no list to go to: dropped like an entry without a class.
    if (H::get_item_type(item, type) != Item_Error::no_error || !is_known_type(type)) continue;
    UUID version;
    const Sync_Location location = H::get_sync_version_uuid(item, version) == Item_Error::no_error
                                       ? Sync_Location::remote
                                       : Sync_Location::local;
    UUID uuid;
    if (H::get_item_uuid(item, uuid) != Item_Error::no_error) continue;
    loaded.push_back(Loaded{type, location, uuid, std::move(item)});
  }
  for (const Loaded& entry : loaded) {
    if (manipulate(lock, entry.type, entry.location, entry.item, manipulators_[add_kept]) == Item_Error::no_error) {
      index_.emplace(entry.uuid.bytes(), Index_Entry{entry.type, entry.location});
    }
  }
  observer_.rebuild();
  initialized_ = true;
  return Item_Error::no_error;
}

Item_Error Item_Manager::export_items(Strings_Out& out) {
  Lock lock(item_mutex_);
  if (!initialized_) return Item_Error::not_initialized;
  std::string key = master_key();
  const cvplatform::Wipe_At_Exit wipe_key{&key};
  if (key.empty()) {
    warn_unencrypted_once();
  } else if (!shared_encryption_->set_salt(key, shared_encryption_->random_bytes(kSaltBytes))) {
    return Item_Error::invalid_item_master_key;
  }
  // Built aside first: with a key held an entry is never plain bytes, and a failed encryption
  // leaves the caller's list as it was rather than short of an item.
  std::vector<std::string> entries;
  for (int t = 0; t <= 6; ++t) {
    const Item_Lists& lists = handlers_.at(static_cast<Item_Type>(t));
    for (const auto* list : {&lists.local, &lists.remote}) {
      for (const Item_Ptr& item : *list) {
        std::string bytes;
        if (!item->SerializeToString(&bytes)) continue;
        if (!key.empty()) {
          bytes = shared_encryption_->encrypt_salted(bytes);
          if (bytes.empty()) return Item_Error::unable_to_serialize;
        }
        entries.push_back(std::move(bytes));
      }
    }
  }
  for (const std::string& entry : entries) {
    out.push_back(interfaces::Std_Wrapper_Const_String<const std::string&>(entry));
  }
  return Item_Error::no_error;
}

int Item_Manager::set_item_master_key(const interfaces::IConst_String& key) {
  std::lock_guard lock(key_mutex_);
  if (!master_key_.empty()) return 1;
  if (key.size() < 6) return 2;
  master_key_ = cvplatform::Secret_Bytes(key.data(), key.size());
  return 0;
}

bool Item_Manager::clear_item_master_key(const interfaces::IConst_String& key) {
  std::lock_guard lock(key_mutex_);
  if (master_key_.empty() || !master_key_.equals(key.data(), key.size())) return false;
  master_key_ = cvplatform::Secret_Bytes();
  return true;
}

bool Item_Manager::check_item_master_key(const interfaces::IConst_String& key) {
  std::lock_guard lock(key_mutex_);
  return master_key_.equals(key.data(), key.size());
}

std::string Item_Manager::encrypt_with_item_master_key(const std::string& value) {
  std::lock_guard general(general_mutex_);
  std::string key = master_key();
  const cvplatform::Wipe_At_Exit wipe_key{&key};
  if (key.empty()) return {};
  if (!own_encryption_.set_salt(key, own_encryption_.random_bytes(kSaltBytes))) return {};
  return own_encryption_.encrypt_salted(value);
}

std::string Item_Manager::decrypt_with_item_master_key(const std::string& blob) {
  std::lock_guard general(general_mutex_);
  std::string key = master_key();
  const cvplatform::Wipe_At_Exit wipe_key{&key};
  if (key.empty()) return {};
  // A blob shorter than a salt cannot be one; without this the previous salt would be used.
  if (blob.size() < kSaltBytes) return {};
  if (!own_encryption_.set_salt(key, blob.substr(0, kSaltBytes))) return {};
  return own_encryption_.decrypt_salted(blob);
}

}  // namespace com::corvelant::sync
