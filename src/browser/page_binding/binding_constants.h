// The constant tables of the binding layer: the fixed id of the configuration item and the
// reserved item ids, the page's audio setting names that the capture preprocessor knows under
// another key, the opposite of each hotkey action, and the table and key names of the local item
// store. Built before main, never changed; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace com::corvelant::client::ui {

inline constexpr std::string_view kDefaultConfigItemId = "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
// Item ids a newly generated id must never take.
const std::vector<std::string>& reserved_item_ids();

// The preprocessor key of a page setting name; names without an alias stay as they are.
// Case-sensitive.
std::string_view audio_setting_key(std::string_view page_name);

// The opposite action of a hotkey action ("Activate" for "Deactivate"); "" when the action has
// none. Case-sensitive.
std::string_view hotkey_counterpart(std::string_view action);

// Tables and keys of the local item store in the settings database.
namespace item_store {
inline constexpr const char* kItemsTable = "ProtobufItems";
inline constexpr const char* kChecksumKey = "Checksum";
inline constexpr const char* kAccountDataTable = "AccountData";
inline constexpr const char* kAccountKey = "Account";
inline constexpr const char* kSynchronizationTable = "Synchronization";
inline constexpr const char* kUsingSynchronizationKey = "UsingSynchronization";
inline constexpr const char* kSynchronizationUserModeKey = "SynchronizationUserMode";
inline constexpr const char* kKeepAccountSessionKey = "KeepAccountSession";
inline constexpr const char* kBadgesTable = "Badges";
inline constexpr const char* kBadgesListDataKey = "BadgesListData";
inline constexpr const char* kBadgesListTimestampKey = "BadgesListTimestamp";
}  // namespace item_store

}  // namespace com::corvelant::client::ui
