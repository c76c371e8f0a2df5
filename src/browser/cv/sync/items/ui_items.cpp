/*
 * Defines how the common base moves and how the item types compare. Derived classes rely on
 * implicit or defaulted moves, which pass through Item's and leave the source's base fields at
 * their defaults. The item comparisons here start with base_equal and add the class's own fields;
 * HotKey has no base and is compared as an element of HotKeyProfile. A new field counts in a
 * comparison only once it is added to the lists here.
 */
#include "cv/sync/items/ui_items.h"

#include <tuple>
#include <utility>

namespace com::corvelant::client::ui::sync {

// Moving a plain number only copies it, so exchange also puts the source's location and timestamp
// back to their defaults.
Item::Item(Item&& other) noexcept
    : location(std::exchange(other.location, Sync_Location_Local)),
      uuid(std::move(other.uuid)),
      sync_version_uuid(std::move(other.sync_version_uuid)),
      parent(std::move(other.parent)),
      sort_order(std::move(other.sort_order)),
      timestamp(std::exchange(other.timestamp, 0)) {
    // The standard leaves a moved-from string valid but with unspecified content; clearing makes
    // it reliably empty, so the source's base compares equal to a new item's.
    other.uuid.clear();
    other.sync_version_uuid.clear();
    other.parent.clear();
    other.sort_order.clear();
}

Item& Item::operator=(Item&& other) noexcept {
    // Without this, assigning an object to itself would reach the clear() calls below and lose its
    // strings.
    if (this == &other) return *this;
    location = std::exchange(other.location, Sync_Location_Local);
    uuid = std::move(other.uuid);
    sync_version_uuid = std::move(other.sync_version_uuid);
    parent = std::move(other.parent);
    sort_order = std::move(other.sort_order);
    timestamp = std::exchange(other.timestamp, 0);
    other.uuid.clear();
    other.sync_version_uuid.clear();
    other.parent.clear();
    other.sort_order.clear();
    return *this;
}

// The uuid compared is always Item::uuid, also for classes that hide it with one of their own.
bool Item::base_equal(const Item& o) const {
    return location == o.location && uuid == o.uuid && parent == o.parent && sort_order == o.sort_order;
}

bool Bookmark::operator==(const Bookmark& o) const {
    // The tuples hold references, so nothing is copied. Both lists must name the fields in the
    // same order: swapping nickname and phonetic_nickname in one of them would still compile, as
    // both are strings, but compare the wrong pairs.
    return base_equal(o) &&
           std::tie(name, address, port, nickname, phonetic_nickname, identity, server_password, default_channel,
                    default_channel_password, default_channel_id, capture_profile, playback_profile,
                    hotkey_profile, autoconnect, server_uid, sound_pack, show_server_query_clients,
                    subscription_mode, send_mycvid_on_server, subscribed_channel_ids, channel_passwords) ==
               std::tie(o.name, o.address, o.port, o.nickname, o.phonetic_nickname, o.identity, o.server_password,
                        o.default_channel, o.default_channel_password, o.default_channel_id, o.capture_profile,
                        o.playback_profile, o.hotkey_profile, o.autoconnect, o.server_uid, o.sound_pack,
                        o.show_server_query_clients, o.subscription_mode, o.send_mycvid_on_server,
                        o.subscribed_channel_ids, o.channel_passwords);
}

bool Identity::operator==(const Identity& o) const {
    return base_equal(o) && std::tie(unique_identity, id_name, nickname, phonetic_nickname, is_default) ==
                                std::tie(o.unique_identity, o.id_name, o.nickname, o.phonetic_nickname, o.is_default);
}

bool HotKey::operator==(const HotKey& o) const {
    // The keys compare as an ordered list, so {"A", "B"} and {"B", "A"} are different hotkeys.
    return std::tie(action_away_message, action_description, action_devicename, action_deviceuid, action_discard,
                    action_flag, action_mode, action_plugin, action_plugincommand, action_plugindescription,
                    action_soundpack, action_target, action_type, action_uuid, event_mode, event_type, event_uuid,
                    keys, os) ==
           std::tie(o.action_away_message, o.action_description, o.action_devicename, o.action_deviceuid,
                    o.action_discard, o.action_flag, o.action_mode, o.action_plugin, o.action_plugincommand,
                    o.action_plugindescription, o.action_soundpack, o.action_target, o.action_type, o.action_uuid,
                    o.event_mode, o.event_type, o.event_uuid, o.keys, o.os);
}

bool HotKeyProfile::operator==(const HotKeyProfile& o) const {
    // Here uuid is the profile's own id, while base_equal has compared the item's; both must
    // match. The hotkeys must agree in number and order, pair by pair.
    return base_equal(o) && uuid == o.uuid && name == o.name && hotkeys == o.hotkeys && is_default == o.is_default;
}

// As in HotKeyProfile, two ids take part: the item's in base_equal and the add-on's here.
bool Addon::operator==(const Addon& o) const { return base_equal(o) && uuid == o.uuid && enabled == o.enabled; }

bool Config::operator==(const Config& o) const {
    return base_equal(o) && default_subscribe_mode == o.default_subscribe_mode && user_badges == o.user_badges &&
           show_user_badges == o.show_user_badges;
}

// Folders of the same name still differ when one has kind 1 and the other the unset 0.
bool Folder::operator==(const Folder& o) const { return base_equal(o) && name == o.name && kind == o.kind; }

}  // namespace com::corvelant::client::ui::sync
