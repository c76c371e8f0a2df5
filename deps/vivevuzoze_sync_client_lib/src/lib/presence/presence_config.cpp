/*
 * Keeps the presence token in the sync client's configuration item and builds the login
 * credentials from it. Reading and writing both start from the copy that get_config_item hands
 * out, so an edit reaches the client only when the serialised item goes back through update_item
 * or add_item. From there it follows the same path as an item edited by the UI, including the
 * request for a run. The credentials join the token with the uuid and login hash of the account
 * record.
 */
#include "vivevuzoze_sync_client_lib/src/lib/presence/presence_config.h"

#include "Sync_Serializing.pb.h"
#include "account_data/account_data.h"
#include "interfaces/std_wrappers.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_observer.h"
#include "sync/sync_client_lib.h"

namespace com::corvelant::global_presence {

namespace {

using H = sync::Item_Data_Helper;
using sync::Item_Error;

// A record counts as stored once it carries an item uuid; the sync client's empty stand-in has none.
bool is_stored(const sync::Item_Ptr& item) {
  sync::UUID uuid;
  return H::get_item_uuid(item, uuid) == Item_Error::no_error;
}

// The item counts as stored only if its flag can be read and equals not_manipulated; a failed read
// ends as pending.
Config_Kind kind_of(const sync::Item_Ptr& item) {
  if (!is_stored(item)) return Config_Kind::pending;
  int flag = -1;
  if (H::get_manipulated(item, flag) == Item_Error::no_error && flag == sync::manipulation::not_manipulated) {
    return Config_Kind::stored;
  }
  return Config_Kind::pending;
}

}  // namespace

std::optional<std::string> read_presence_token(sync::Sync_Client_Lib_Impl& client) {
  const auto [location, item] = client.get_config_item();
  (void)location;
  sync::proto::Config_data config;
  if (!item || H::get_config(item, config) != Item_Error::no_error) return std::nullopt;
  if (!config.has_global_presence_token() || config.global_presence_token().empty()) return std::nullopt;
  return config.global_presence_token();
}

Token_Store_Result store_presence_token(sync::Sync_Client_Lib_Impl& client, const std::string& token) {
  Token_Store_Result result;
  auto [location, item] = client.get_config_item();
  if (!item) item = std::make_shared<sync::Item>();
  // Both values must be taken before the uuid is set below: after that is_stored would find one,
  // and a new item would go to update_item instead of add_item.
  const bool stored = is_stored(item);
  result.kind = kind_of(item);

  sync::proto::Config_data config;  // an item without a config payload starts from an empty one
  (void)H::get_config(item, config);
  config.set_global_presence_token(token);
  if (!stored) {
    // A new synchronised configuration item: the remote location takes only items with a sync
    // version.
    location = sync::Sync_Location::remote;
    // The uuid comes from a fixed text, so each configuration item made here has the same
    // identity, while its sync version is a fresh one.
    sync::UUID uuid;
    uuid.from_string(sync::config_item_uuid_text);
    H::set_item_uuid(item, uuid);
    H::set_item_type(item, sync::Item_Type::config);
    H::set_sync_version_uuid(item, sync::new_uuid());
  }
  if (H::set_config(item, config) != Item_Error::no_error) {
    result.outcome = Token_Store_Result::Outcome::unserialised;
    return result;
  }
  const std::string bytes = sync::serialize_item(item);
  if (bytes.empty()) {
    result.outcome = Token_Store_Result::Outcome::unserialised;
    return result;
  }
  const interfaces::Std_Wrapper_Const_String<const std::string&> text(bytes);
  const int where = static_cast<int>(location);
  result.error = stored ? client.update_item(where, text) : client.add_item(where, text);
  if (result.error == Item_Error::no_changes) result.error = Item_Error::no_error;
  if (result.error != Item_Error::no_error) result.outcome = Token_Store_Result::Outcome::refused;
  return result;
}

bool read_presence_credentials(sync::Sync_Client_Lib_Impl& client, const account::Account_Data& account,
                               std::string& user_id, std::string& password, std::string& token) {
  const std::optional<std::string> found = read_presence_token(client);
  if (!found) return false;
  std::string uuid_text, hash;
  if (account.get_uuid_string(uuid_text) != account::Account_Error::no_error || uuid_text.empty()) return false;
  if (account.get_password(hash) != account::Account_Error::no_error || hash.empty()) return false;
  // Nothing is written to the outputs before this point, so a missing password cannot leave the
  // caller with a new user_id beside an old token.
  user_id = std::move(uuid_text);
  password = std::move(hash);
  token = *found;
  return true;
}

}  // namespace com::corvelant::global_presence
