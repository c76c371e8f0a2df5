/*
 * Checks the codec that turns each item class into a protobuf record's text and back. The item
 * classes go through round_trip, which fills the common fields, serializes, parses the text into a
 * fresh record and rebuilds the item for comparison. The later tests work on records directly:
 * they pin the order of channel passwords, what numbers outside the known range turn into, how the
 * sync version depends on the location, and that unreadable text yields a default item. Where
 * messages matter, a LogCapture made before the calls collects them.
 */
#include "cv/sync/engine/item_codec.h"

#include <gtest/gtest.h>

#include "Sync_Serializing.pb.h"
#include "log_capture.h"

namespace com::corvelant::client::ui::sync {
namespace {

namespace pb = ::com::corvelant::sync::proto;

// Serializes over a record with the common fields, parses back and rebuilds.
template <class T>
T round_trip(const T& item, std::string (*serialize)(Item_Data&, const T&), T (*build)(const Item_Data&, uint32_t)) {
    Item_Data data;
    // The qualifier matters: hotkey profiles, addons and whisper lists have a uuid of their own
    // that hides the record's, so plain item.uuid would pick the wrong one for them.
    data.set_item_uuid(item.Item::uuid);
    data.set_parent(item.parent);
    data.set_sort_order(item.sort_order);
    data.set_timestamp(item.timestamp);
    const std::string text = serialize(data, item);
    // A fresh record, so only what the text carries can come back; a field the serializer leaves
    // out shows as a default in the rebuilt item.
    Item_Data back;
    EXPECT_TRUE(back.ParseFromString(text));
    return build(back, Sync_Location_Local);
}

template <class T>
void common(T& item) {
    item.Item::uuid = "6a2f1f34-0000-4000-8000-000000000001";
    item.parent = "p";
    item.sort_order = "s";
    item.timestamp = 77;
}

TEST(ItemCodec, EveryClassRoundTripsThroughTheRecord) {
    Bookmark b;
    common(b);
    b.name = "n";
    b.address = "a";
    b.port = 1234;
    b.nickname = "nick";
    b.phonetic_nickname = "ph";
    b.identity = "id";
    b.server_password = "pw";
    b.default_channel = "c";
    b.default_channel_password = "cp";
    // Needs more than 32 bits: the value is 1099511627776, which a cut to 32 bits would turn into
    // 0.
    b.default_channel_id = 1ull << 40;
    b.capture_profile = "cap";
    b.playback_profile = "play";
    b.hotkey_profile = "hk";
    b.autoconnect = true;
    b.server_uid = "uid";
    b.sound_pack = "sp";
    b.show_server_query_clients = true;
    b.subscription_mode = SubscriptionMode_Current;
    b.send_mycvid_on_server = false;
    b.subscribed_channel_ids = {3, 7};
    b.channel_passwords = {{7, "seven"}, {3, "three"}};
    Bookmark b2 = round_trip(b, serialize_bookmark, bookmark_from_item_data);
    EXPECT_TRUE(b2 == b);
    // Checked singly so that the test does not rest on operator== covering these fields.
    EXPECT_EQ(b2.timestamp, 77u);
    EXPECT_EQ(b2.server_uid, "uid");
    EXPECT_EQ(b2.channel_passwords, b.channel_passwords);
    EXPECT_EQ(b2.send_mycvid_on_server, false);

    Identity i;
    common(i);
    i.unique_identity = "u";
    i.id_name = "me";
    i.nickname = "n";
    i.phonetic_nickname = "p";
    i.is_default = true;
    EXPECT_TRUE(round_trip(i, serialize_identity, identity_from_item_data) == i);

    HotKeyProfile h;
    common(h);
    h.uuid = "profile";
    h.name = "keys";
    h.is_default = true;
    HotKey k;
    k.os = 2;
    k.event_type = 3;
    k.event_uuid = "e";
    k.event_mode = "m";
    k.keys = {"ctrl", "a"};
    k.action_type = 9;
    k.action_uuid = "au";
    k.action_discard = true;
    k.action_active_tab = true;
    k.action_mode = "am";
    k.action_flag = "f";
    k.action_description = "d";
    k.action_plugin = "pl";
    k.action_away_message = "away";
    k.action_soundpack = "snd";
    k.action_plugincommand = "pc";
    k.action_plugindescription = "pd";
    k.action_deviceuid = "du";
    k.action_devicename = "dn";
    k.action_target = "t";
    k.action_auto = true;
    k.action_profiles = "pr";
    // The second hotkey has only defaults: it must still come back as an entry of its own, which
    // the size check of 2 confirms before the indexing.
    h.hotkeys = {k, HotKey{}};
    HotKeyProfile h2 = round_trip(h, serialize_hotkey_profile, hotkey_profile_from_item_data);
    EXPECT_TRUE(h2 == h);
    ASSERT_EQ(h2.hotkeys.size(), 2u);
    EXPECT_EQ(h2.hotkeys[0].keys, (std::vector<std::string>{"ctrl", "a"}));
    EXPECT_TRUE(h2.hotkeys[0].action_active_tab);
    EXPECT_EQ(h2.hotkeys[0].action_profiles, "pr");

    Addon a;
    common(a);
    a.uuid = "addon";
    a.enabled = true;
    EXPECT_TRUE(round_trip(a, serialize_addon, addon_from_item_data) == a);

    Config c;
    common(c);
    // A mode inside the known range, so it comes back unchanged; 0 or 9 would be rewritten on the
    // way, as OddValuesAreMappedAndLogged shows.
    c.default_subscribe_mode = 2;
    c.user_badges = {"x", "y"};
    // False is the telling value here, because an absent flag reads as true: it survives only if
    // it is really written.
    c.show_user_badges = false;
    EXPECT_TRUE(round_trip(c, serialize_config, config_from_item_data) == c);

    Folder f;
    common(f);
    f.name = "folder";
    f.kind = 1;
    EXPECT_TRUE(round_trip(f, serialize_folder, folder_from_item_data) == f);

    WhisperList w;
    common(w);
    w.uuid = "list";
    w.name = "w";
    w.list_type = WhisperListType_Predefined;
    w.groupType = 4;
    w.groupTargetMode = 5;
    w.targetGroupID = 6;
    w.targetGroupName = "g";
    w.targetServerUid = "su";
    w.targetServerName = "sn";
    w.entries.push_back(std::make_unique<WhisperEntry>(WhisperEntry{WhisperEntryType_Channel, "chan", "c1"}));
    WhisperList w2 = round_trip(w, serialize_whisper_list, whisper_list_from_item_data);
    EXPECT_EQ(w2.Item::uuid, w.Item::uuid);
    EXPECT_EQ(w2.uuid, "list");
    EXPECT_EQ(w2.list_type, WhisperListType_Predefined);
    EXPECT_EQ(w2.targetGroupID, 6u);
    EXPECT_EQ(w2.targetServerName, "sn");
    ASSERT_EQ(w2.entries.size(), 1u);
    EXPECT_EQ(w2.entries[0]->type, WhisperEntryType_Channel);
    EXPECT_EQ(w2.entries[0]->uid, "c1");
}

TEST(ItemCodec, ChannelPasswordsAreWrittenInChannelOrder) {
    Bookmark b;
    // Given as 7, 3 and expected as 3, 7: the order in the record follows the channel id, so the
    // same passwords give the same sequence.
    b.channel_passwords = {{7, "seven"}, {3, "three"}};
    Item_Data data;
    serialize_bookmark(data, b);
    ASSERT_EQ(data.bookmark().channel_passwords_size(), 2);
    EXPECT_EQ(data.bookmark().channel_passwords(0).channel_id(), 3u);
    EXPECT_EQ(data.bookmark().channel_passwords(1).channel_id(), 7u);
}

TEST(ItemCodec, OddValuesAreMappedAndLogged) {
    LogCapture log;
    // Config: mode 0 is written as 1, a mode beyond 2 as 0; show_user_badges absent reads true.
    Config c;
    c.default_subscribe_mode = 0;
    Item_Data data;
    serialize_config(data, c);
    EXPECT_EQ(data.config().default_subscribe_mode(), 1);
    c.default_subscribe_mode = 9;
    serialize_config(data, c);
    EXPECT_EQ(data.config().default_subscribe_mode(), 0);
    Item_Data bare;
    bare.mutable_config()->set_default_subscribe_mode(5);
    EXPECT_TRUE(config_from_item_data(bare, Sync_Location_Local).show_user_badges);
    // Reading maps differently from writing: the unknown 5 becomes 1 here, while the unknown 9
    // above was written as 0.
    EXPECT_EQ(config_from_item_data(bare, Sync_Location_Local).default_subscribe_mode, 1);
    EXPECT_TRUE(log.contains("Unknown default subscribe mode"));

    // Bookmark: a subscription mode beyond 2 is written as 0.
    Bookmark b;
    b.subscription_mode = 7;
    serialize_bookmark(data, b);
    EXPECT_EQ(data.bookmark().subscription_mode(), pb::Bookmark_Data::Undefined);
    EXPECT_TRUE(log.contains("Invalid bookmark subscribe mode: 7"));

    // Folders of another class read as the empty folder and are not written.
    Item_Data folder;
    folder.mutable_item_folder()->set_folder_name("x");
    folder.mutable_item_folder()->set_folder_type(::com::corvelant::mycorvelant::proto::synchronization::IDENTITY);
    EXPECT_TRUE(folder_from_item_data(folder, Sync_Location_Local) == Folder{});
    EXPECT_TRUE(log.contains("Unknown item folder type in create folder"));
    Folder f;
    f.kind = 0;
    // An empty text is the refusal: there is nothing to store for a folder of this kind.
    EXPECT_EQ(serialize_folder(data, f), "");

    // Enum numbers outside the schema never reach the record.
    HotKeyProfile h;
    h.hotkeys.resize(1);
    h.hotkeys[0].os = 42;
    serialize_hotkey_profile(data, h);
    EXPECT_EQ(data.hotkeyprofile().hotkeys(0).os(), 0);
    WhisperList w;
    w.list_type = 9;
    w.entries.push_back(std::make_unique<WhisperEntry>(WhisperEntry{7, "n", "u"}));
    serialize_whisper_list(data, w);
    EXPECT_EQ(data.whisperlist().type(), 0);
    EXPECT_EQ(data.whisperlist().whisperlistentries(0).type(), 0);

    EXPECT_EQ(whisper_entry_type_from_proto(7), 0);
    EXPECT_TRUE(log.contains("Invalid protobuf whisperentry type: 7"));
    EXPECT_EQ(whisper_list_type_from_proto(2), 2);
}

TEST(ItemCodec, SyncVersionAndUnreadableText) {
    Item_Data data;
    data.set_item_uuid("u");
    data.set_sync_version_uuid("v");
    data.mutable_identity()->set_id_name("me");
    // A local item gets no sync version even though the record holds "v"; the remote reading of
    // the same record takes it over.
    EXPECT_EQ(identity_from_item_data(data, Sync_Location_Local).sync_version_uuid, "");
    EXPECT_EQ(identity_from_item_data(data, Sync_Location_Remote).sync_version_uuid, "v");
    data.clear_sync_version_uuid();
    // Without one in the record, a remote item still gets a value of 36 characters, the length of
    // a UUID's text: 32 hex digits and 4 hyphens.
    EXPECT_EQ(identity_from_item_data(data, Sync_Location_Remote).sync_version_uuid.size(), 36u);

    // Made only now so that the check for an empty log covers just the two unreadable texts, which
    // fall back to default items silently.
    LogCapture log;
    EXPECT_TRUE(bookmark_from_text(std::string("\xff\x01", 2), Sync_Location_Local) == Bookmark{});
    EXPECT_TRUE(identity_from_text("\x0a\xff", Sync_Location_Remote) == Identity{});
    EXPECT_TRUE(log.entries().empty());
    // A record of another class reads as this class's defaults.
    EXPECT_EQ(bookmark_from_item_data(data, Sync_Location_Local).name, "");
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync
