#include "vivevuzoze_sync_client_lib/src/lib/items/item_data_helper.h"

#include "Sync_Serializing.pb.h"

namespace com::corvelant::sync {

namespace {

using proto::Item_Data;

Item_Error parse_uuid(bool present, const std::string& text, UUID& out) {
  if (!present) return Item_Error::not_initialized;
  UUID parsed;
  if (!parsed.from_string(text)) return Item_Error::invalid_uuid;
  out = parsed;
  return Item_Error::no_error;
}

// Copies a payload through its bytes into the caller's message.
template <class M>
Item_Error copy_out(bool holds, const M& payload, M& out) {
  if (!holds) return Item_Error::property_not_set;
  std::string bytes;
  if (!payload.SerializeToString(&bytes)) return Item_Error::unable_to_serialize;
  M parsed;
  if (!parsed.ParseFromString(bytes)) return Item_Error::invalid_item_string;
  out = std::move(parsed);
  return Item_Error::no_error;
}

// Switches the oneof to the given payload (mutable_* drops another case first) and parses into it.
template <class M>
Item_Error copy_in(const M& value, M* (Item_Data::*mutable_payload)(), Item_Data& item) {
  std::string bytes;
  if (!value.SerializeToString(&bytes)) return Item_Error::unable_to_serialize;
  if (!(item.*mutable_payload)()->ParseFromString(bytes)) return Item_Error::unable_to_serialize;
  return Item_Error::no_error;
}

}  // namespace

Item_Error Item_Data_Helper::get_item_uuid(const Item& item, UUID& out) {
  return parse_uuid(item->has_item_uuid(), item->item_uuid(), out);
}
Item_Error Item_Data_Helper::get_sync_version_uuid(const Item& item, UUID& out) {
  return parse_uuid(item->has_sync_version_uuid(), item->sync_version_uuid(), out);
}
Item_Error Item_Data_Helper::get_last_known_version(const Item& item, UUID& out) {
  return parse_uuid(item->has_last_known_version(), item->last_known_version(), out);
}
void Item_Data_Helper::set_item_uuid(const Item& item, const UUID& value) { item->set_item_uuid(value.to_string()); }
void Item_Data_Helper::set_sync_version_uuid(const Item& item, const UUID& value) {
  item->set_sync_version_uuid(value.to_string());
}
void Item_Data_Helper::set_last_known_version(const Item& item, const UUID& value) {
  item->set_last_known_version(value.to_string());
}

Item_Error Item_Data_Helper::get_item_type(const Item& item, Item_Type& out) {
  if (!item->has_item_type()) return Item_Error::not_initialized;
  out = item_type_from_item_class(item->item_type());
  return Item_Error::no_error;
}
void Item_Data_Helper::set_item_type(const Item& item, Item_Type type) {
  item->set_item_type(item_type_to_item_class(type));
}
Item_Error Item_Data_Helper::get_manipulated(const Item& item, int& out) {
  if (!item->has_manipulated()) return Item_Error::not_initialized;
  out = item->manipulated();
  return Item_Error::no_error;
}
void Item_Data_Helper::set_manipulated(const Item& item, int flag) {
  // A flag outside the enum would be dropped by the proto2 setter's check; keep the record valid.
  if (Item_Data::Manipulation_Flag_IsValid(flag)) item->set_manipulated(static_cast<Item_Data::Manipulation_Flag>(flag));
}
Item_Error Item_Data_Helper::get_timestamp(const Item& item, uint64_t& out) {
  if (!item->has_timestamp()) return Item_Error::not_initialized;
  out = item->timestamp();
  return Item_Error::no_error;
}
void Item_Data_Helper::set_timestamp(const Item& item, uint64_t value) { item->set_timestamp(value); }

Item_Error Item_Data_Helper::get_bookmark(const Item& item, proto::Bookmark_Data& out) {
  return copy_out(item->has_bookmark(), item->bookmark(), out);
}
Item_Error Item_Data_Helper::get_identity(const Item& item, proto::Identity_Data& out) {
  return copy_out(item->has_identity(), item->identity(), out);
}
Item_Error Item_Data_Helper::get_whisperlist(const Item& item, proto::Whisper_list_data& out) {
  return copy_out(item->has_whisperlist(), item->whisperlist(), out);
}
Item_Error Item_Data_Helper::get_hotkeyprofile(const Item& item, proto::HotkeyProfile_data& out) {
  return copy_out(item->has_hotkeyprofile(), item->hotkeyprofile(), out);
}
Item_Error Item_Data_Helper::get_add_on(const Item& item, proto::Add_on_data& out) {
  return copy_out(item->has_add_on(), item->add_on(), out);
}
Item_Error Item_Data_Helper::get_config(const Item& item, proto::Config_data& out) {
  return copy_out(item->has_config(), item->config(), out);
}
Item_Error Item_Data_Helper::get_item_folder(const Item& item, proto::Item_Folder& out) {
  return copy_out(item->has_item_folder(), item->item_folder(), out);
}

Item_Error Item_Data_Helper::get_payload_bytes(const Item& item, std::string& out) {
  const google::protobuf::MessageLite* payload = nullptr;
  switch (item->item_content_case()) {
    case Item_Data::kBookmark: payload = &item->bookmark(); break;
    case Item_Data::kIdentity: payload = &item->identity(); break;
    case Item_Data::kHotkeyprofile: payload = &item->hotkeyprofile(); break;
    case Item_Data::kAddOn: payload = &item->add_on(); break;
    case Item_Data::kConfig: payload = &item->config(); break;
    case Item_Data::kItemFolder: payload = &item->item_folder(); break;
    default: return Item_Error::property_not_set;
  }
  std::string bytes;
  if (!payload->SerializeToString(&bytes)) return Item_Error::unable_to_serialize;
  out = std::move(bytes);
  return Item_Error::no_error;
}

Item_Error Item_Data_Helper::set_payload(const Item& item, const std::string& bytes, Item_Type type) {
  google::protobuf::MessageLite* payload = nullptr;
  switch (type) {
    case Item_Type::bookmark: payload = item->mutable_bookmark(); break;
    case Item_Type::identity: payload = item->mutable_identity(); break;
    case Item_Type::whisper_list: payload = item->mutable_whisperlist(); break;
    case Item_Type::hotkey_profile: payload = item->mutable_hotkeyprofile(); break;
    case Item_Type::add_on: payload = item->mutable_add_on(); break;
    case Item_Type::config: payload = item->mutable_config(); break;
    case Item_Type::item_folder: payload = item->mutable_item_folder(); break;
    default: return Item_Error::invalid_type;
  }
  return payload->ParseFromString(bytes) ? Item_Error::no_error : Item_Error::unable_to_serialize;
}

Item_Error Item_Data_Helper::set_config(const Item& item, const proto::Config_data& value) {
  return copy_in(value, &Item_Data::mutable_config, *item);
}
Item_Error Item_Data_Helper::set_hotkeyprofile(const Item& item, const proto::HotkeyProfile_data& value) {
  return copy_in(value, &Item_Data::mutable_hotkeyprofile, *item);
}
Item_Error Item_Data_Helper::set_identity(const Item& item, const proto::Identity_Data& value) {
  return copy_in(value, &Item_Data::mutable_identity, *item);
}

Item_Error Item_Data_Helper::get_global_presence_token(const std::shared_ptr<proto::Config_data>& config,
                                                       std::string& out) {
  if (!config->has_global_presence_token()) return Item_Error::not_initialized;
  out = config->global_presence_token();
  return Item_Error::no_error;
}
void Item_Data_Helper::set_global_presence_token(const std::shared_ptr<proto::Config_data>& config,
                                                 const std::string& token) {
  config->set_global_presence_token(token);
}

}  // namespace com::corvelant::sync
