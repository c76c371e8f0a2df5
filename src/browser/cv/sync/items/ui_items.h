// The page-side items: plain decoded copies of the synchronised records, one class per item type
// under the common base Item. Values only: no locking, any thread that owns the object.
//
// Equality rules worth knowing: Item equality ignores sync_version_uuid and timestamp (a newer
// version of an unchanged item compares equal); HotKey equality ignores action_active_tab,
// action_auto, action_profiles and display_text. Callers test for "no item" by comparing with a
// default-constructed object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace com::corvelant::client::ui::sync {

// Where an item lives.
enum Sync_Location : uint32_t { Sync_Location_Local = 0, Sync_Location_Remote = 1 };

// The item type numbers, shared with the stored record's item_type.
enum Item_Type : int {
    Item_Type_Bookmark = 0,
    Item_Type_Identity = 1,
    Item_Type_WhisperList = 2,
    Item_Type_HotKeyProfile = 3,
    Item_Type_Addon = 4,
    Item_Type_Config = 5,
    Item_Type_Folder = 6,
};

class Item {
public:
    virtual ~Item() = default;
    virtual Item_Type type() const = 0;

    uint32_t location = Sync_Location_Local;
    std::string uuid;
    std::string sync_version_uuid;  // empty for local items
    std::string parent;             // empty at top level
    std::string sort_order;
    uint64_t timestamp = 0;

protected:
    Item() = default;
    Item(const Item&) = default;
    Item(Item&& other) noexcept;
    Item& operator=(const Item&) = default;
    Item& operator=(Item&& other) noexcept;
    bool base_equal(const Item& other) const;

public:
    // Compares the common fields only.
    bool operator==(const Item& other) const { return base_equal(other); }
};

enum SubscriptionMode : uint8_t { SubscriptionMode_Undefined = 0, SubscriptionMode_All = 1, SubscriptionMode_Current = 2 };

class Bookmark final : public Item {
public:
    Item_Type type() const override { return Item_Type_Bookmark; }

    std::string name;
    std::string address;
    uint32_t port = 9987;
    std::string nickname;
    std::string phonetic_nickname;
    std::string identity;
    std::string server_password;
    std::string default_channel;
    std::string default_channel_password;
    uint64_t default_channel_id = 0;
    std::string capture_profile;
    std::string playback_profile;
    std::string hotkey_profile;
    bool autoconnect = false;
    std::string server_uid;
    std::string sound_pack;
    bool show_server_query_clients = false;
    uint8_t subscription_mode = SubscriptionMode_Undefined;
    bool send_mycvid_on_server = true;
    std::set<uint64_t> subscribed_channel_ids;
    std::map<uint64_t, std::string> channel_passwords;

    bool operator==(const Bookmark& other) const;
};

class Identity final : public Item {
public:
    Item_Type type() const override { return Item_Type_Identity; }

    std::string unique_identity;
    std::string id_name;
    std::string nickname;
    std::string phonetic_nickname;
    bool is_default = false;

    bool operator==(const Identity& other) const;
};

enum WhisperListType : int { WhisperListType_Invalid = 0, WhisperListType_List = 1, WhisperListType_Predefined = 2 };
enum WhisperEntryType : int { WhisperEntryType_Invalid = 0, WhisperEntryType_Client = 1, WhisperEntryType_Channel = 2 };

struct WhisperEntry {
    int type = WhisperEntryType_Invalid;
    std::string name;
    std::string uid;
};

// Owns its entries one by one, so it only moves.
class WhisperList final : public Item {
public:
    WhisperList() = default;
    WhisperList(WhisperList&&) noexcept = default;
    WhisperList& operator=(WhisperList&&) noexcept = default;
    WhisperList(const WhisperList&) = delete;
    WhisperList& operator=(const WhisperList&) = delete;

    Item_Type type() const override { return Item_Type_WhisperList; }

    std::string uuid;  // the list's own id; hides Item::uuid, which stays the item's id
    std::string name;
    // The list's type; named apart from type(), the item type number of every class.
    int list_type = WhisperListType_Invalid;
    int groupType = 0;
    uint64_t targetGroupID = 0;
    int groupTargetMode = 0;
    std::string targetGroupName;
    std::string targetServerUid;
    std::string targetServerName;
    std::vector<std::unique_ptr<WhisperEntry>> entries;
};

struct HotKey {
    int32_t os = 0;  // 0 Windows, 1 OSX, 2 Linux
    int32_t event_type = 0;
    std::string event_uuid;
    std::string event_mode;
    std::vector<std::string> keys;
    uint32_t action_type = 0;
    std::string action_uuid;
    bool action_discard = false;
    bool action_active_tab = false;
    std::string action_mode;
    std::string action_flag;
    std::string action_description;
    std::string action_plugin;
    std::string action_away_message;
    std::string action_soundpack;
    std::string action_plugincommand;
    std::string action_plugindescription;
    std::string action_deviceuid;
    std::string action_devicename;
    std::string action_target;
    bool action_auto = false;
    std::string action_profiles;
    std::string display_text;  // in memory only: never stored

    bool operator==(const HotKey& other) const;
    bool operator!=(const HotKey& other) const { return !(*this == other); }
};

class HotKeyProfile final : public Item {
public:
    Item_Type type() const override { return Item_Type_HotKeyProfile; }

    std::string uuid;  // the profile's own id
    std::string name;
    std::vector<HotKey> hotkeys;
    bool is_default = false;

    bool operator==(const HotKeyProfile& other) const;
};

class Addon final : public Item {
public:
    Item_Type type() const override { return Item_Type_Addon; }

    std::string uuid;  // the add-on's id
    bool enabled = false;

    bool operator==(const Addon& other) const;
};

class Config final : public Item {
public:
    Item_Type type() const override { return Item_Type_Config; }

    int32_t default_subscribe_mode = 1;  // 1 all, 2 current
    std::vector<std::string> user_badges;
    bool show_user_badges = true;

    bool operator==(const Config& other) const;
};

class Folder final : public Item {
public:
    Item_Type type() const override { return Item_Type_Folder; }

    std::string name;
    int32_t kind = 0;  // 1: a folder of bookmarks; 0: not set

    bool operator==(const Folder& other) const;
};

}  // namespace com::corvelant::client::ui::sync
