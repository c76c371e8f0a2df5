#include "account_data/account_data.h"

#include <algorithm>
#include <mutex>

#include "Account_Serializing.pb.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_integration_common.pb.h"

namespace com::corvelant::account {

namespace {

using Record = proto::Account_Data;
using Reader = std::shared_lock<std::shared_mutex>;
using Writer = std::unique_lock<std::shared_mutex>;

Account_Error text_field(bool present, const std::string& value, std::string& out) {
  if (!present) return Account_Error::not_initialized;
  if (value.empty()) return Account_Error::property_not_set;
  out = value;
  return Account_Error::no_error;
}

Account_Error secret_field(const std::optional<cvplatform::Secret_Bytes>& value, std::string& out) {
  if (!value) return Account_Error::not_initialized;
  if (value->empty()) return Account_Error::property_not_set;
  out.assign(value->view());
  return Account_Error::no_error;
}

// Moves a secret field of a parsed record into guarded memory, wiping the record's copy.
std::optional<cvplatform::Secret_Bytes> take_secret(bool present, std::string* field) {
  if (!present) return std::nullopt;
  cvplatform::Secret_Bytes secret(*field);
  cvplatform::wipe(*field);
  return secret;
}

// Takes the decrypted private key out of account-id data into guarded memory.
std::optional<cvplatform::Secret_Bytes> take_id_private_key(mycorvelant::proto::MyCorvelantIdData& data) {
  if (!data.has_user_private_key()) return std::nullopt;
  auto* key = data.mutable_user_private_key();
  auto held = take_secret(!key->decrypted_user_private_key().empty(), key->mutable_decrypted_user_private_key());
  key->clear_decrypted_user_private_key();
  return held;
}

// Account-id data as the record holds it, with the decrypted key put back: a plain copy.
void add_id_private_key(const std::optional<cvplatform::Secret_Bytes>& key,
                        mycorvelant::proto::MyCorvelantIdData& out) {
  if (key) out.mutable_user_private_key()->set_decrypted_user_private_key(std::string(key->view()));
}

Account_Error uuid_field(bool present, const std::string& value, sync::UUID& out) {
  if (!present) return Account_Error::not_initialized;
  sync::UUID parsed;
  if (!parsed.from_string(value)) return Account_Error::invalid_data;
  out = parsed;
  return Account_Error::no_error;
}

// The record field holding the version uuid of an item class; 0 for `unknown`.
int class_version_field(sync::Item_Type type) {
  switch (type) {
    case sync::Item_Type::bookmark: return Record::kClassBookmarkVersionUuidFieldNumber;
    case sync::Item_Type::identity: return Record::kClassIdentityVersionUuidFieldNumber;
    case sync::Item_Type::whisper_list: return Record::kClassWhisperListVersionUuidFieldNumber;
    case sync::Item_Type::hotkey_profile: return Record::kClassHotkeyProfileVersionUuidFieldNumber;
    case sync::Item_Type::add_on: return Record::kClassAddOnVersionUuidFieldNumber;
    case sync::Item_Type::config: return Record::kClassConfigVersionUuidFieldNumber;
    case sync::Item_Type::item_folder: return Record::kClassItemFolderVersionUuidFieldNumber;
    default: return 0;
  }
}

const google::protobuf::FieldDescriptor* field(int number) {
  return Record::descriptor()->FindFieldByNumber(number);
}

bool is_known_type(sync::Item_Type type) {
  return static_cast<int>(type) >= 0 && static_cast<int>(type) <= 6;
}

}  // namespace

Account_Data::Account_Data() : record_(std::make_unique<Record>()) {}
Account_Data::~Account_Data() = default;

Account_Error Account_Data::get_email(std::string& out) const {
  Reader lock(mutex_);
  return text_field(record_->has_email(), record_->email(), out);
}
Account_Error Account_Data::get_password(std::string& out) const {
  Reader lock(mutex_);
  return secret_field(login_hash_, out);
}
Account_Error Account_Data::get_uuid_string(std::string& out) const {
  Reader lock(mutex_);
  if (!record_->has_uuid()) return Account_Error::not_initialized;
  out = record_->uuid();
  return Account_Error::no_error;
}
Account_Error Account_Data::get_uuid(UUID& out) const {
  Reader lock(mutex_);
  return uuid_field(record_->has_uuid(), record_->uuid(), out);
}
Account_Error Account_Data::get_user_name(std::string& out) const {
  Reader lock(mutex_);
  return text_field(record_->has_user_name(), record_->user_name(), out);
}
Account_Error Account_Data::get_encryption_password(std::string& out) const {
  Reader lock(mutex_);
  return secret_field(item_key_, out);
}
Account_Error Account_Data::get_global_items_uuid(UUID& out) const {
  Reader lock(mutex_);
  return uuid_field(record_->has_global_items_uuid(), record_->global_items_uuid(), out);
}
Account_Error Account_Data::get_class_version_uuid(Item_Type type, UUID& out) const {
  const int number = class_version_field(type);
  if (number == 0) return Account_Error::invalid_data;
  Reader lock(mutex_);
  const auto* reflection = record_->GetReflection();
  const auto* f = field(number);
  return uuid_field(reflection->HasField(*record_, f), reflection->GetString(*record_, f), out);
}
Account_Error Account_Data::get_key(std::string& out) const {
  Reader lock(mutex_);
  if (!record_->has_key()) return Account_Error::not_initialized;
  out = record_->key();
  return Account_Error::no_error;
}
Account_Error Account_Data::get_backup_ed_key(std::string& out) const {
  Reader lock(mutex_);
  if (!record_->has_backup_ed_key()) return Account_Error::not_initialized;
  out = record_->backup_ed_key();
  return Account_Error::no_error;
}
Account_Error Account_Data::get_push_token(std::string& out) const {
  Reader lock(mutex_);
  return text_field(record_->has_push_token(), record_->push_token(), out);
}
Account_Error Account_Data::get_session(std::string& out) const {
  Reader lock(mutex_);
  if (!record_->has_session()) return Account_Error::not_initialized;
  return text_field(record_->session().has_id(), record_->session().id(), out);
}
Account_Error Account_Data::get_limits(interfaces::IMap<Item_Type, int>& out) const {
  Reader lock(mutex_);
  if (record_->limits_size() == 0) return Account_Error::not_initialized;
  for (const auto& limit : record_->limits()) {
    out.insert(sync::item_type_from_item_class(limit.limitid()), limit.value())->release();
  }
  return Account_Error::no_error;
}
Account_Error Account_Data::get_mycorvelantid_user_certificate(std::string& cert) const {
  Reader lock(mutex_);
  if (!record_->has_mycorvelantid_user_certificate()) return Account_Error::not_initialized;
  cert = record_->mycorvelantid_user_certificate().cert();
  return Account_Error::no_error;
}
Account_Error Account_Data::get_avatar_data(std::string& serialized) const {
  Reader lock(mutex_);
  if (!record_->has_avatar_data()) return Account_Error::not_initialized;
  std::string bytes = record_->avatar_data().SerializeAsString();
  if (bytes.empty()) return Account_Error::property_not_set;
  serialized = std::move(bytes);
  return Account_Error::no_error;
}
Account_Error Account_Data::get_permissions(std::vector<std::string>& out) const {
  Reader lock(mutex_);
  for (const auto& p : record_->permissions().permission()) out.push_back(p);
  return Account_Error::no_error;
}
bool Account_Data::get_uuid_and_password(std::string& uuid, std::string& password) const {
  std::string u, p;
  if (get_uuid_string(u) != Account_Error::no_error || u.empty()) return false;
  if (get_password(p) != Account_Error::no_error) return false;
  uuid = u;
  password.swap(p);
  cvplatform::wipe(p);
  return true;
}
std::string Account_Data::get_mycorvelant_id() const {
  Reader lock(mutex_);
  return record_->mycorvelantid_data().my_corvelant_id();
}
Account_Error Account_Data::get_mycorvelantid_data_base64(interfaces::IString& out) const {
  // Both plain forms may carry the decrypted private key.
  std::string bytes, text;
  const cvplatform::Wipe_At_Exit wipe_plain{&bytes, &text};
  {
    Reader lock(mutex_);
    if (!record_->has_mycorvelantid_data() || record_->mycorvelantid_data().my_corvelant_id().empty()) {
      return Account_Error::not_initialized;
    }
    Id_Data copy = record_->mycorvelantid_data();
    add_id_private_key(id_private_key_, copy);
    bytes = copy.SerializeAsString();
    if (copy.has_user_private_key())
      cvplatform::wipe(*copy.mutable_user_private_key()->mutable_decrypted_user_private_key());
  }
  text = corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (text.empty()) return Account_Error::unable_to_serialize;
  out.assign(text.data(), text.size());
  return Account_Error::no_error;
}
void Account_Data::get_mycorvelantid_data(Id_Data& out) const {
  Reader lock(mutex_);
  out.CopyFrom(record_->mycorvelantid_data());
  add_id_private_key(id_private_key_, out);
}

void Account_Data::set_email(const std::string& value) {
  Writer lock(mutex_);
  record_->set_email(value);
}
void Account_Data::set_password(const std::string& value) {
  cvplatform::Secret_Bytes secret(value);
  Writer lock(mutex_);
  login_hash_ = std::move(secret);
}
void Account_Data::set_user_name(const std::string& value) {
  Writer lock(mutex_);
  record_->set_user_name(value);
}
void Account_Data::set_encryption_password(const std::string& value) {
  cvplatform::Secret_Bytes secret(value);
  Writer lock(mutex_);
  item_key_ = std::move(secret);
}
void Account_Data::set_key(const std::string& value) {
  Writer lock(mutex_);
  record_->set_key(value);
}
void Account_Data::set_backup_ed_key(const std::string& value) {
  Writer lock(mutex_);
  record_->set_backup_ed_key(value);
}
void Account_Data::set_push_token(const std::string& value) {
  Writer lock(mutex_);
  record_->set_push_token(value);
}
void Account_Data::set_uuid(const UUID& value) {
  Writer lock(mutex_);
  record_->set_uuid(value.to_string());
}
void Account_Data::set_global_items_uuid(const UUID& value) {
  Writer lock(mutex_);
  record_->set_global_items_uuid(value.to_string());
}
Account_Error Account_Data::set_class_version_uuid(Item_Type type, const UUID& value) {
  const int number = class_version_field(type);
  if (number == 0) return Account_Error::invalid_data;
  Writer lock(mutex_);
  record_->GetReflection()->SetString(record_.get(), field(number), value.to_string());
  return Account_Error::no_error;
}
void Account_Data::set_session(const std::string& id) {
  Writer lock(mutex_);
  record_->mutable_session()->set_id(id);
}
void Account_Data::clear_session() {
  Writer lock(mutex_);
  record_->clear_session();
}
Account_Error Account_Data::set_limits(const interfaces::IMap<Item_Type, int>& limits) {
  Writer lock(mutex_);
  record_->clear_limits();
  Account_Error result = Account_Error::no_error;
  std::unique_ptr<interfaces::IMap<Item_Type, int>::Iterator, void (*)(interfaces::IMap<Item_Type, int>::Iterator*)>
      it(limits.begin(), [](interfaces::IMap<Item_Type, int>::Iterator* i) { i->release(); });
  for (; it->key() != nullptr; it->next()) {
    // A login reply's unknown limit id arrives here as `unknown`: refuse it, keep the others.
    if (!is_known_type(*it->key())) {
      result = Account_Error::invalid_data;
      continue;
    }
    auto* limit = record_->add_limits();
    limit->set_limitid(sync::item_type_to_item_class(*it->key()));
    limit->set_value(*it->value());
  }
  return result;
}
void Account_Data::set_permissions(const std::vector<std::string>& permissions) {
  Writer lock(mutex_);
  record_->clear_permissions();
  for (const auto& p : permissions) record_->mutable_permissions()->add_permission(p);
}
void Account_Data::set_mycorvelantid_data_message(const Id_Data* value) {
  Writer lock(mutex_);
  if (value == nullptr) {
    record_->clear_mycorvelantid_data();
    id_private_key_.reset();
  } else {
    record_->mutable_mycorvelantid_data()->CopyFrom(*value);
    id_private_key_ = take_id_private_key(*record_->mutable_mycorvelantid_data());
  }
}
void Account_Data::set_mycorvelantid_user_certificate(const mycorvelant::proto::MyCVUserCertificate* value) {
  Writer lock(mutex_);
  if (value == nullptr) {
    record_->clear_mycorvelantid_user_certificate();
  } else {
    record_->mutable_mycorvelantid_user_certificate()->CopyFrom(*value);
  }
}
void Account_Data::set_avatar_data(const mycorvelant::proto::AvatarData* value) {
  Writer lock(mutex_);
  if (value == nullptr) {
    record_->clear_avatar_data();
  } else {
    record_->mutable_avatar_data()->CopyFrom(*value);
  }
}
void Account_Data::set_mycorvelantid_data(const std::shared_ptr<sync::encryption::Encryption>& encryption) {
  Writer lock(mutex_);
  auto* private_key = record_->mutable_mycorvelantid_data()->mutable_user_private_key();
  const auto& data = record_->mycorvelantid_data();
  if (!encryption || data.my_corvelant_id().empty() || private_key->encrypted_user_private_key().empty()) return;
  std::string key;
  // A key blob that does not open leaves the decrypted key absent, so nobody signs with zeros.
  if (encryption->decrypt_key_blob(private_key->encrypted_user_private_key(), key)) {
    id_private_key_ = cvplatform::Secret_Bytes(key);
    cvplatform::wipe(key);
  } else {
    id_private_key_.reset();
  }
}
void Account_Data::clear_backup_ed_key() {
  Writer lock(mutex_);
  record_->clear_backup_ed_key();
}
void Account_Data::clear_avatar_data() {
  Writer lock(mutex_);
  record_->clear_avatar_data();
}
void Account_Data::clear_class_version_uuid(Item_Type type) {
  const int number = class_version_field(type);
  if (number == 0) return;
  Writer lock(mutex_);
  record_->GetReflection()->ClearField(record_.get(), field(number));
}
void Account_Data::clear_class_version_uuids() {
  Writer lock(mutex_);
  for (int t = 0; t <= 6; ++t) {
    record_->GetReflection()->ClearField(record_.get(), field(class_version_field(static_cast<Item_Type>(t))));
  }
}

Account_Error Account_Data::load(const std::string& bytes) {
  // Parse aside so a damaged record never replaces a good one.
  auto fresh = std::make_unique<Record>();
  if (!fresh->ParseFromString(bytes)) return Account_Error::invalid_item_string;
  auto login_hash = take_secret(fresh->has_password(), fresh->mutable_password());
  auto item_key = take_secret(fresh->has_encryption_password(), fresh->mutable_encryption_password());
  fresh->clear_password();
  fresh->clear_encryption_password();
  auto id_private_key =
      fresh->has_mycorvelantid_data() ? take_id_private_key(*fresh->mutable_mycorvelantid_data()) : std::nullopt;
  Writer lock(mutex_);
  record_.swap(fresh);
  login_hash_.swap(login_hash);
  item_key_.swap(item_key);
  id_private_key_.swap(id_private_key);
  return Account_Error::no_error;
}

std::string Account_Data::serialize_for_storage() const {
  Record copy;
  {
    Reader lock(mutex_);
    copy.CopyFrom(*record_);
    if (login_hash_) copy.set_password(std::string(login_hash_->view()));
    if (item_key_) copy.set_encryption_password(std::string(item_key_->view()));
  }
  copy.mutable_mycorvelantid_data()->mutable_user_private_key()->clear_decrypted_user_private_key();
  std::string bytes = copy.SerializeAsString();
  cvplatform::wipe(*copy.mutable_password());
  cvplatform::wipe(*copy.mutable_encryption_password());
  return bytes;
}

const void* Account_Data::id_private_key_address() const {
  Reader lock(mutex_);
  return id_private_key_ ? id_private_key_->data() : nullptr;
}

std::pair<const void*, const void*> Account_Data::secret_addresses() const {
  Reader lock(mutex_);
  return {login_hash_ ? login_hash_->data() : nullptr, item_key_ ? item_key_->data() : nullptr};
}

bool Account_Data::is_complete() const {
  Reader lock(mutex_);
  if (!record_->has_email() || record_->email().empty()) return false;
  if (!login_hash_ || login_hash_->empty()) return false;
  if (record_->limits_size() == 0) return false;
  if (!record_->has_key() || record_->key().empty()) return false;
  if (!record_->has_push_token() || record_->push_token().empty()) return false;
  bool seen[8] = {};
  for (const auto& limit : record_->limits()) seen[static_cast<int>(sync::item_type_from_item_class(limit.limitid()))] = true;
  return std::all_of(seen, seen + 7, [](bool b) { return b; });
}

void Account_Data::set_integration_cache(const Response_List& list,
                                         const std::vector<std::string>& user_integration_ids) {
  Writer lock(mutex_);
  auto* cache = record_->mutable_integration_cache();
  for (int i = 0; i < cache->size(); ++i) {
    if (cache->Get(i).integration_cache().signature() == list.signature()) {
      cache->DeleteSubrange(i, 1);
      break;
    }
  }
  auto* entry = cache->Add();
  entry->mutable_integration_cache()->CopyFrom(list);
  for (const auto& id : user_integration_ids) entry->add_user_integration_id(id);
}

void Account_Data::get_integration_cache(const Integration_Info& info,
                                         const std::vector<std::string>& user_integration_ids, Response_List& out) {
  Writer lock(mutex_);
  auto* cache = record_->mutable_integration_cache();
  // Entries cached for integrations the user no longer has are dropped.
  auto ours = [&](const Record::IntegrationCache& entry) {
    return std::all_of(entry.user_integration_id().begin(), entry.user_integration_id().end(),
                       [&](const std::string& id) {
                         return std::find(user_integration_ids.begin(), user_integration_ids.end(), id) !=
                                user_integration_ids.end();
                       });
  };
  if (!std::all_of(cache->begin(), cache->end(), ours)) {
    google::protobuf::RepeatedPtrField<Record::IntegrationCache> kept;
    for (auto& entry : *cache)
      if (ours(entry)) kept.Add()->Swap(&entry);
    cache->Swap(&kept);
  }

  const int64_t now = sync::current_time_seconds();
  for (auto& entry : *cache) {
    auto* responses = entry.mutable_integration_cache()->mutable_data()->mutable_list();
    if (responses->size() != info.entry_size()) continue;
    auto expired = std::remove_if(responses->begin(), responses->end(), [&](const auto& r) {
      return static_cast<int64_t>(r.cache_valid_timestamp()) < now;
    });
    responses->erase(expired, responses->end());
    int answered = 0;
    for (const auto& r : *responses) {
      for (const auto& e : info.entry()) {
        if (r.integration_id() == e.integration_id()) {
          ++answered;
          break;
        }
      }
    }
    if (answered == info.entry_size()) {
      out.CopyFrom(entry.integration_cache());
      return;
    }
  }
  out.Clear();
}

}  // namespace com::corvelant::account
