/*
 * Converts sync items between the serialized Item_Data message and the UI item types, in both
 * directions. Reading from text goes through parse_or_empty to the builder of the item's type,
 * which takes the shared fields from read_item_common and then its own sub-message. Writing fills
 * only that sub-message in an Item_Data supplied by the caller and returns the whole message as
 * text; the shared fields, such as item_uuid, parent and timestamp, stay as the caller set them.
 * Several type numbers are checked on the way, and a bad one is logged and replaced rather than
 * failing the item.
 */
#include "item_codec.h"

#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"
#include "values/values.h"

namespace com::corvelant::client::ui::sync {

namespace pb = ::com::corvelant::sync::proto;
namespace sc = ::com::corvelant::mycorvelant::proto::synchronization;

namespace {

void log_at(int level, const std::string& text) { writeLogEntry(text, level, "SyncImpl", 0); }

// Text that does not decode gives a default-constructed T, without a log line and without the
// location applied. The caller cannot tell this from the result type, so it has to check the text
// itself where the difference matters.
template <class T>
T parse_or_empty(const std::string& text, uint32_t location, T (*build)(const Item_Data&, uint32_t)) {
    Item_Data data;
    if (!data.ParseFromString(text)) return T{};
    return build(data, location);
}

// An empty result means failure. The serialize functions below call a mutable_ accessor first,
// which marks the sub-message as present, so a successful result has at least its tag and length.
// The clear drops output that a failed call may have left behind.
std::string serialized(const Item_Data& data) {
    std::string out;
    if (!data.SerializeToString(&out)) out.clear();
    return out;
}

}  // namespace

std::string new_uuid_text() {
    ::com::corvelant::sync::UUID uuid;
    uuid.generate();
    return uuid.to_string();
}

int whisper_list_type_from_proto(uint32_t value) {
    // The parameter is unsigned, so one test covers both ends: an enum value of -1 arrives as
    // 4294967295, is logged as that number and becomes WhisperListType_Invalid.
    if (value <= 2) return static_cast<int>(value);
    log_at(LogLevel_ERROR, "Invalid protobuf whisperlist type: " + std::to_string(value));
    return WhisperListType_Invalid;
}

int whisper_entry_type_from_proto(uint32_t value) {
    // The same bounds as for the list type, but with the entry's own invalid value, so callers
    // must not mix up the two functions.
    if (value <= 2) return static_cast<int>(value);
    log_at(LogLevel_ERROR, "Invalid protobuf whisperentry type: " + std::to_string(value));
    return WhisperEntryType_Invalid;
}

// Fills the fields that all item types share. Builders call it before their own fields, because
// some of them replace the uuid set here with the one from their sub-message.
void read_item_common(const Item_Data& data, Item& item, uint32_t location) {
    if (!is_valid_location(location)) {
        log_at(LogLevel_ERROR, "Invalid sync location: " + std::to_string(location));
        // The corrected value is used from here on, so an item with an invalid location is also
        // treated as local when the version is chosen below.
        location = Sync_Location_Local;
    }
    item.location = location;
    item.uuid = data.item_uuid();
    // A remote item always ends up with a version: if the message has none, a fresh one is
    // generated, so reading the same message twice gives two different versions. Any other
    // location carries none, even if the message does.
    if (location == Sync_Location_Remote)
        item.sync_version_uuid = data.sync_version_uuid().empty() ? new_uuid_text() : data.sync_version_uuid();
    else
        item.sync_version_uuid.clear();
    item.parent = data.parent();
    item.sort_order = data.sort_order();
    item.timestamp = data.timestamp();
}

Addon addon_from_item_data(const Item_Data& data, uint32_t location) {
    Addon item;
    read_item_common(data, item, location);
    // The uuid of the add_on sub-message wins over item_uuid. It has to come after
    // read_item_common, which would overwrite it. If the sub-message is absent, protobuf hands out
    // its default instance and the uuid ends up empty.
    item.uuid = data.add_on().uuid();
    item.enabled = data.add_on().enabled();
    return item;
}

Bookmark bookmark_from_item_data(const Item_Data& data, uint32_t location) {
    Bookmark item;
    read_item_common(data, item, location);
    // A reference into data, valid as long as data is. Without a bookmark in the message it is the
    // default instance, so the fields below take their default values.
    const pb::Bookmark_Data& b = data.bookmark();
    item.name = b.name();
    item.address = b.address();
    item.port = b.port();
    item.nickname = b.nickname();
    item.phonetic_nickname = b.phonetic_nickname();
    item.identity = b.identity();
    item.server_password = b.server_password();
    item.default_channel = b.default_channel();
    item.default_channel_password = b.default_channel_password();
    item.default_channel_id = b.default_channel_id();
    item.capture_profile = b.capture_profile();
    item.playback_profile = b.playback_profile();
    item.hotkey_profile = b.hotkey_profile();
    item.autoconnect = b.autoconnect();
    item.server_uid = b.server_uid();
    item.sound_pack = b.sound_pack();
    item.show_server_query_clients = b.show_server_query_clients();
    const int mode = static_cast<int>(b.subscription_mode());
    // Tested before the narrowing cast: a mode of 258 would otherwise shrink to 2 in a uint8_t and
    // pass as a valid one.
    if (mode >= 0 && mode <= 2) {
        item.subscription_mode = static_cast<uint8_t>(mode);
    } else {
        log_at(LogLevel_WARNING, "Invalid bookmark subscribe mode: " + std::to_string(mode));
        item.subscription_mode = SubscriptionMode_Undefined;
    }
    item.send_mycvid_on_server = b.send_mycvid_on_server();
    for (uint64_t id : b.subscribed_channel_ids()) item.subscribed_channel_ids.insert(id);
    for (const auto& entry : b.channel_passwords()) item.channel_passwords.emplace(entry.channel_id(), entry.password());
    return item;
}

Config config_from_item_data(const Item_Data& data, uint32_t location) {
    Config item;
    read_item_common(data, item, location);
    const pb::Config_data& c = data.config();
    const int32_t mode = c.default_subscribe_mode();
    // Only 2 is kept; everything else becomes 1. A mode of 0 turns into 1 silently, while 5 or -1
    // also turns into 1 but leaves a warning.
    if (mode == 2) {
        item.default_subscribe_mode = 2;
    } else {
        if (mode < 0 || mode > 2) log_at(LogLevel_WARNING, "Unknown default subscribe mode");
        item.default_subscribe_mode = 1;
    }
    item.user_badges.assign(c.user_badges().begin(), c.user_badges().end());
    // Presence matters here: a message that lacks the flag shows the badges, and only an explicit
    // false hides them.
    item.show_user_badges = c.has_show_user_badges() ? c.show_user_badges() : true;
    return item;
}

Folder folder_from_item_data(const Item_Data& data, uint32_t location) {
    // Tested before anything is read, so a folder of another type comes back blank, without uuid,
    // name or location.
    if (data.item_folder().folder_type() != sc::BOOKMARK) {
        log_at(LogLevel_ERROR, "Unknown item folder type in create folder");
        return Folder{};
    }
    Folder item;
    read_item_common(data, item, location);
    item.name = data.item_folder().folder_name();
    // The one kind that serialize_folder accepts, so a folder read here can be written again.
    item.kind = 1;
    return item;
}

HotKeyProfile hotkey_profile_from_item_data(const Item_Data& data, uint32_t location) {
    HotKeyProfile item;
    read_item_common(data, item, location);
    const pb::HotkeyProfile_data& p = data.hotkeyprofile();
    // Replaces the item_uuid that read_item_common stored, as for add-ons; the order of the two
    // must stay.
    item.uuid = p.uuid();
    item.name = p.name();
    item.is_default = p.is_default();
    item.hotkeys.reserve(static_cast<size_t>(p.hotkeys_size()));
    for (const auto& h : p.hotkeys()) {
        HotKey k;
        // Taken over unchecked. An unknown system number stays in the item and is only replaced
        // when serialize_hotkey_profile writes it.
        k.os = h.os();
        k.event_type = h.event_type();
        k.event_uuid = h.event_uuid();
        k.event_mode = h.event_mode();
        // Each key is a message of its own in the serialized form; the item keeps just the
        // identifiers, in the same order.
        for (const auto& key : h.keys()) k.keys.push_back(key.identifier());
        k.action_type = h.action_type();
        k.action_uuid = h.action_uuid();
        k.action_discard = h.action_discard();
        k.action_active_tab = h.action_active_tab();
        k.action_mode = h.action_mode();
        k.action_flag = h.action_flag();
        k.action_description = h.action_description();
        k.action_plugin = h.action_plugin();
        k.action_away_message = h.action_away_message();
        k.action_soundpack = h.action_soundpack();
        k.action_plugincommand = h.action_plugincommand();
        k.action_plugindescription = h.action_plugindescription();
        k.action_deviceuid = h.action_deviceuid();
        k.action_devicename = h.action_devicename();
        k.action_target = h.action_target();
        k.action_auto = h.action_auto();
        k.action_profiles = h.action_profiles();
        item.hotkeys.push_back(std::move(k));
    }
    return item;
}

Identity identity_from_item_data(const Item_Data& data, uint32_t location) {
    Identity item;
    read_item_common(data, item, location);
    const pb::Identity_Data& i = data.identity();
    // The identity's own id is kept beside item.uuid, which still holds the message's item_uuid;
    // the two are not interchangeable.
    item.unique_identity = i.unique_identity();
    item.id_name = i.id_name();
    item.nickname = i.nickname();
    item.phonetic_nickname = i.phonetic_nickname();
    item.is_default = i.is_default();
    return item;
}

WhisperList whisper_list_from_item_data(const Item_Data& data, uint32_t location) {
    WhisperList item;
    read_item_common(data, item, location);
    const pb::Whisper_list_data& w = data.whisperlist();
    // Here too the sub-message's uuid takes the place of item_uuid.
    item.uuid = w.uuid();
    item.name = w.name();
    item.list_type = whisper_list_type_from_proto(static_cast<uint32_t>(w.type()));
    item.groupType = w.grouptype();
    item.groupTargetMode = w.grouptargetmode();
    item.targetGroupID = w.targetgroupid();
    item.targetGroupName = w.targetgroupname();
    item.targetServerUid = w.targetserveruid();
    item.targetServerName = w.targetservername();
    for (const auto& e : w.whisperlistentries()) {
        auto entry = std::make_unique<WhisperEntry>();
        // An entry of unknown type is kept and marked invalid, so its name and uid survive and the
        // number of entries stays the same.
        entry->type = whisper_entry_type_from_proto(static_cast<uint32_t>(e.type()));
        entry->name = e.name();
        entry->uid = e.uid();
        item.entries.push_back(std::move(entry));
    }
    return item;
}

Addon addon_from_text(const std::string& text, uint32_t location) {
    return parse_or_empty<Addon>(text, location, addon_from_item_data);
}
Bookmark bookmark_from_text(const std::string& text, uint32_t location) {
    return parse_or_empty<Bookmark>(text, location, bookmark_from_item_data);
}
Config config_from_text(const std::string& text, uint32_t location) {
    return parse_or_empty<Config>(text, location, config_from_item_data);
}
Folder folder_from_text(const std::string& text, uint32_t location) {
    // A blank Folder has two possible causes: text that does not decode, which is not logged, or a
    // folder of another type, which leaves an ERROR line.
    return parse_or_empty<Folder>(text, location, folder_from_item_data);
}
HotKeyProfile hotkey_profile_from_text(const std::string& text, uint32_t location) {
    return parse_or_empty<HotKeyProfile>(text, location, hotkey_profile_from_item_data);
}
Identity identity_from_text(const std::string& text, uint32_t location) {
    return parse_or_empty<Identity>(text, location, identity_from_item_data);
}
WhisperList whisper_list_from_text(const std::string& text, uint32_t location) {
    return parse_or_empty<WhisperList>(text, location, whisper_list_from_item_data);
}

std::string serialize_addon(Item_Data& data, const Addon& item) {
    pb::Add_on_data* a = data.mutable_add_on();
    // Goes only into the sub-message. If data's item_uuid is to match, the caller has to set it,
    // since addon_from_item_data never hands it back.
    a->set_uuid(item.uuid);
    a->set_enabled(item.enabled);
    return serialized(data);
}

std::string serialize_bookmark(Item_Data& data, const Bookmark& item) {
    pb::Bookmark_Data* b = data.mutable_bookmark();
    b->set_name(item.name);
    b->set_address(item.address);
    b->set_port(item.port);
    b->set_nickname(item.nickname);
    b->set_phonetic_nickname(item.phonetic_nickname);
    b->set_identity(item.identity);
    b->set_server_password(item.server_password);
    b->set_default_channel(item.default_channel);
    b->set_default_channel_password(item.default_channel_password);
    b->set_default_channel_id(item.default_channel_id);
    b->set_capture_profile(item.capture_profile);
    b->set_playback_profile(item.playback_profile);
    b->set_hotkey_profile(item.hotkey_profile);
    b->set_autoconnect(item.autoconnect);
    b->set_server_uid(item.server_uid);
    b->set_sound_pack(item.sound_pack);
    b->set_show_server_query_clients(item.show_server_query_clients);
    b->set_send_mycvid_on_server(item.send_mycvid_on_server);
    if (item.subscription_mode <= 2) {
        b->set_subscription_mode(static_cast<pb::Bookmark_Data::SubscriptionMode>(item.subscription_mode));
    } else {
        log_at(LogLevel_WARNING, "Invalid bookmark subscribe mode: " + std::to_string(item.subscription_mode));
        b->set_subscription_mode(pb::Bookmark_Data::Undefined);
    }
    // data may already hold a bookmark, and add_ appends. Without the clear, writing the ids 5 and
    // 7 over a message that has them would give 5, 7, 5, 7. The passwords below are cleared for
    // the same reason.
    b->clear_subscribed_channel_ids();
    for (uint64_t id : item.subscribed_channel_ids) b->add_subscribed_channel_ids(id);
    b->clear_channel_passwords();
    for (const auto& [channel, password] : item.channel_passwords) {
        auto* entry = b->add_channel_passwords();
        entry->set_channel_id(channel);
        entry->set_password(password);
    }
    return serialized(data);
}

std::string serialize_config(Item_Data& data, const Config& item) {
    pb::Config_data* c = data.mutable_config();
    const int32_t mode = item.default_subscribe_mode;
    // 0 and 1 are written as 1, 2 as 2, and everything else as 0. A mode of 7 is thus stored as 0,
    // which config_from_item_data reads back as 1 without a warning.
    c->set_default_subscribe_mode(mode == 0 || mode == 1 ? 1 : mode == 2 ? 2 : 0);
    c->clear_user_badges();
    for (const auto& badge : item.user_badges) c->add_user_badges(badge);
    c->set_show_user_badges(item.show_user_badges);
    return serialized(data);
}

std::string serialize_folder(Item_Data& data, const Folder& item) {
    pb::Item_Folder* f = data.mutable_item_folder();
    f->set_folder_name(item.name);
    // Any other kind gives an empty text, the same signal as a failed serialization. data already
    // carries the new name by then, so the caller should not go on using it as if it were
    // unchanged.
    if (item.kind != 1) {
        log_at(LogLevel_ERROR, "Unknown item folder type in serialize folder");
        return std::string();
    }
    f->set_folder_type(sc::BOOKMARK);
    return serialized(data);
}

std::string serialize_hotkey_profile(Item_Data& data, const HotKeyProfile& item) {
    pb::HotkeyProfile_data* p = data.mutable_hotkeyprofile();
    p->set_uuid(item.uuid);
    p->set_name(item.name);
    p->set_is_default(item.is_default);
    // The list is rebuilt from the item, so hotkeys that were only in data disappear.
    p->clear_hotkeys();
    for (const HotKey& k : item.hotkeys) {
        auto* h = p->add_hotkeys();
        // The cast is made only for numbers the enum declares. Any other is written as Windows, so
        // the original number is lost once the profile is serialized.
        if (pb::HotkeyProfile_data::Hotkey::OS_IsValid(k.os)) {
            h->set_os(static_cast<pb::HotkeyProfile_data::Hotkey::OS>(k.os));
        } else {
            log_at(LogLevel_WARNING, "Invalid hotkey os: " + std::to_string(k.os));
            h->set_os(pb::HotkeyProfile_data::Hotkey::Windows);
        }
        h->set_event_type(k.event_type);
        h->set_event_uuid(k.event_uuid);
        h->set_event_mode(k.event_mode);
        for (const auto& key : k.keys) h->add_keys()->set_identifier(key);
        h->set_action_type(k.action_type);
        h->set_action_uuid(k.action_uuid);
        h->set_action_discard(k.action_discard);
        h->set_action_active_tab(k.action_active_tab);
        h->set_action_mode(k.action_mode);
        h->set_action_flag(k.action_flag);
        h->set_action_description(k.action_description);
        h->set_action_plugin(k.action_plugin);
        h->set_action_away_message(k.action_away_message);
        h->set_action_soundpack(k.action_soundpack);
        h->set_action_plugincommand(k.action_plugincommand);
        h->set_action_plugindescription(k.action_plugindescription);
        h->set_action_deviceuid(k.action_deviceuid);
        h->set_action_devicename(k.action_devicename);
        h->set_action_target(k.action_target);
        h->set_action_auto(k.action_auto);
        h->set_action_profiles(k.action_profiles);
    }
    return serialized(data);
}

std::string serialize_identity(Item_Data& data, const Identity& item) {
    pb::Identity_Data* i = data.mutable_identity();
    // Only the identity's own id is written here; item.uuid is not, so data must already carry the
    // right item_uuid.
    i->set_unique_identity(item.unique_identity);
    i->set_id_name(item.id_name);
    i->set_nickname(item.nickname);
    i->set_phonetic_nickname(item.phonetic_nickname);
    i->set_is_default(item.is_default);
    return serialized(data);
}

std::string serialize_whisper_list(Item_Data& data, const WhisperList& item) {
    using W = pb::Whisper_list_data;
    W* w = data.mutable_whisperlist();
    w->set_uuid(item.uuid);
    w->set_name(item.name);
    // Checked against the enum itself rather than the range 0 to 2 used when reading, so every
    // declared value is written as it is.
    if (W::WhisperListType_IsValid(item.list_type)) {
        w->set_type(static_cast<W::WhisperListType>(item.list_type));
    } else {
        log_at(LogLevel_WARNING, "Invalid whisperlist type: " + std::to_string(item.list_type));
        w->set_type(W::WLT_INVALID);
    }
    w->set_grouptype(item.groupType);
    w->set_grouptargetmode(item.groupTargetMode);
    w->set_targetgroupid(item.targetGroupID);
    w->set_targetgroupname(item.targetGroupName);
    w->set_targetserveruid(item.targetServerUid);
    w->set_targetservername(item.targetServerName);
    w->clear_whisperlistentries();
    for (const auto& e : item.entries) {
        // Entries are held by pointer and may be null. Null ones are skipped before a message is
        // added, so three entries with one null are written as two, with no blank in between.
        if (!e) continue;
        auto* entry = w->add_whisperlistentries();
        if (W::WhisperEntry::WhisperEntryType_IsValid(e->type)) {
            entry->set_type(static_cast<W::WhisperEntry::WhisperEntryType>(e->type));
        } else {
            log_at(LogLevel_WARNING, "Invalid whisperentry type: " + std::to_string(e->type));
            entry->set_type(W::WhisperEntry::WET_INVALID);
        }
        entry->set_name(e->name);
        entry->set_uid(e->uid);
    }
    return serialized(data);
}

}  // namespace com::corvelant::client::ui::sync
