// Everything the client knows about the logged-in cloud account, as one record under a
// reader/writer lock. The store never touches the disk: callers keep the bytes of
// serialize_for_storage and hand them back to load.
//
// The login hash ("password"), the item-encryption key ("encryption_password") and the decrypted
// account-id private key are held apart from the record, in memory that core dumps leave out;
// the getters hand out plain copies that the caller wipes, and only serialize_for_storage writes
// the first two into a record again (never the third).
//
// Results: absent fields give not_initialized (1), present but empty ones property_not_set (5);
// getters leave the caller's variable unchanged unless they answer no_error.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/interfaces.h"
#include "secret_memory/secret_bytes.h"
#include "values/values.h"

namespace com::corvelant::account::proto {
class Account_Data;
}
namespace com::corvelant::mycorvelant::proto {
class MyCorvelantIdData;
class MyCVUserCertificate;
class AvatarData;
namespace integration {
class IntegrationResponseList;
class IntegrationInfo;
}  // namespace integration
}  // namespace com::corvelant::mycorvelant::proto
namespace com::corvelant::sync::encryption {
class Encryption;
}

namespace com::corvelant::account {

class Account_Data {
 public:
  using Item_Type = sync::Item_Type;
  using UUID = sync::UUID;
  using Id_Data = mycorvelant::proto::MyCorvelantIdData;
  using Response_List = mycorvelant::proto::integration::IntegrationResponseList;
  using Integration_Info = mycorvelant::proto::integration::IntegrationInfo;

  Account_Data();
  ~Account_Data();
  Account_Data(const Account_Data&) = delete;
  Account_Data& operator=(const Account_Data&) = delete;

  Account_Error get_email(std::string& out) const;
  Account_Error get_password(std::string& out) const;
  Account_Error get_uuid_string(std::string& out) const;
  Account_Error get_uuid(UUID& out) const;  // 6 when the stored text is not a uuid
  Account_Error get_user_name(std::string& out) const;
  Account_Error get_encryption_password(std::string& out) const;
  Account_Error get_global_items_uuid(UUID& out) const;
  // 6 for a stored text that is not a uuid, and for `unknown`.
  Account_Error get_class_version_uuid(Item_Type type, UUID& out) const;
  Account_Error get_key(std::string& out) const;
  Account_Error get_backup_ed_key(std::string& out) const;
  Account_Error get_push_token(std::string& out) const;
  Account_Error get_session(std::string& out) const;
  // Inserts every limit (existing keys keep their value); 1 when there is none.
  Account_Error get_limits(interfaces::IMap<Item_Type, int>& out) const;
  Account_Error get_mycorvelantid_user_certificate(std::string& cert) const;
  Account_Error get_avatar_data(std::string& serialized) const;
  Account_Error get_permissions(std::vector<std::string>& out) const;
  bool get_uuid_and_password(std::string& uuid, std::string& password) const;
  std::string get_mycorvelant_id() const;
  Account_Error get_mycorvelantid_data_base64(interfaces::IString& out) const;
  // A copy taken under the lock (the default message when absent): other threads may replace the
  // account-id data at any time.
  void get_mycorvelantid_data(Id_Data& out) const;

  void set_email(const std::string& value);
  void set_password(const std::string& value);
  void set_user_name(const std::string& value);
  void set_encryption_password(const std::string& value);
  void set_key(const std::string& value);
  void set_backup_ed_key(const std::string& value);
  void set_push_token(const std::string& value);
  void set_uuid(const UUID& value);
  void set_global_items_uuid(const UUID& value);
  // invalid_data for `unknown` (nothing stored).
  Account_Error set_class_version_uuid(Item_Type type, const UUID& value);
  void set_session(const std::string& id);
  void clear_session();
  // Replaces every limit in map order. A key outside the seven item classes is not stored and
  // makes the answer invalid_data; the other entries are stored.
  Account_Error set_limits(const interfaces::IMap<Item_Type, int>& limits);
  void set_permissions(const std::vector<std::string>& permissions);
  // A null argument clears the field.
  void set_mycorvelantid_data_message(const Id_Data* value);
  void set_mycorvelantid_user_certificate(const mycorvelant::proto::MyCVUserCertificate* value);
  void set_avatar_data(const mycorvelant::proto::AvatarData* value);
  // Opens the encrypted account-id private key with the account key. The decrypted key is
  // stored only when it opens to 32 bytes; otherwise it stays absent.
  void set_mycorvelantid_data(const std::shared_ptr<sync::encryption::Encryption>& encryption);
  void clear_backup_ed_key();
  void clear_avatar_data();
  void clear_class_version_uuid(Item_Type type);
  void clear_class_version_uuids();

  // invalid_item_string when the bytes do not parse; the held record is then untouched.
  Account_Error load(const std::string& bytes);
  // The record without the decrypted account-id private key.
  std::string serialize_for_storage() const;
  bool is_complete() const;
  // Where the login hash and the item-encryption key are held (null while absent). For tests.
  std::pair<const void*, const void*> secret_addresses() const;
  // Where the decrypted account-id private key is held (null while absent). For tests.
  const void* id_private_key_address() const;

  // Replaces an entry with the same signature, then appends the list with its user integration ids.
  void set_integration_cache(const Response_List& list, const std::vector<std::string>& user_integration_ids);
  // Drops entries with an id outside the given ones and expired responses; the first entry that
  // still answers every requested integration is copied out, else out is cleared.
  void get_integration_cache(const Integration_Info& info, const std::vector<std::string>& user_integration_ids,
                             Response_List& out);

 private:
  mutable std::shared_mutex mutex_;
  std::unique_ptr<proto::Account_Data> record_;  // never holds the two secrets below
  std::optional<cvplatform::Secret_Bytes> login_hash_;
  std::optional<cvplatform::Secret_Bytes> item_key_;
  std::optional<cvplatform::Secret_Bytes> id_private_key_;  // the account-id data's decrypted key
};

}  // namespace com::corvelant::account
