/*
 * Checks who may do what in a chat, with Chat_Permissions reading chats, members and permission
 * groups through a Chats_Dao on a test database. The fixture stores one private chat and one peer
 * chat with identical members and owner, so a different answer for the peer chat can only come
 * from its type. The tests then go through tables of actors, targets and groups, first for rank,
 * then for the single flags. Doubtful cases such as a missing group, an unknown member or
 * unreadable data must end in a refusal.
 */
#include <gtest/gtest.h>

#include "../support/Database_Fixture.h"
#include "../support/Log_Capture.h"
#include "chats/Chat_Permissions.h"
#include "messages_common.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

const chat::Id kChat{"g", "dc1"}, kPeer{"p", "dc1"}, kOtherChat{"Aother", "dc1"};
const identity::Id kOwner{"owner", "dc1"}, kAdmin{"admin", "dc1"}, kMod{"mod", "dc1"}, kMod2{"mod2", "dc1"},
    kMember{"member", "dc1"}, kNone{"none", "dc1"}, kCustom{"custom", "dc1"}, kUndefined{"undef", "dc1"};

// Packs the flags into a serialized protobuf message, the form in which the table keeps a
// definition. The id is held twice, in the row and inside the bytes.
Permission_Group_Row group(int id, const chat::Id& chat, bool invite, bool kick, bool meta, bool remove) {
    api::PermissionGroup g;
    g.set_id(id);
    g.set_can_invite(invite);
    g.set_can_kick(kick);
    g.set_can_set_metadata(meta);
    g.set_can_delete_messages(remove);
    const std::string bytes = g.SerializeAsString();
    return {id, chat, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

// Chat_Permissions is built on the DAO by reference, so dao_ is declared first and is destroyed
// last.
class ChatPermissionsTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Chats_Dao>(database());
        dao_->create_tables();
        Chat chat;
        chat.chat_id = kChat;
        chat.chat_type = chat::Type::PRIVATE;
        chat.owner_identity_id = kOwner;
        Chat peer = chat;
        peer.chat_id = kPeer;
        peer.chat_type = chat::Type::PEER;
        ASSERT_FALSE(dao_->store_chats({chat, peer}));
        std::vector<Chat_Contact_PublicKeys> members;
        // A lower group number ranks higher, from 1 down to 100, except 0, which stands for no
        // group and ranks lowest. The owner shares group 1 with the admin, so their difference
        // comes from ownership alone. No definition is stored for group 7.
        for (const auto& [who, g] : std::vector<std::pair<identity::Id, int>>{
                 {kOwner, 1}, {kAdmin, 1}, {kMod, 2}, {kMod2, 2}, {kMember, 3}, {kNone, 0}, {kCustom, 100},
                 {kUndefined, 7}}) {
            Chat_Contact_PublicKeys member;
            member.chat_id = kChat;
            member.contact_identity_id = who;
            member.permission_group = g;
            members.push_back(member);
            // The same object is stored a second time with only the chat changed, which keeps both
            // member lists equal.
            member.chat_id = kPeer;
            members.push_back(member);
        }
        ASSERT_FALSE(dao_->store_chat_contacts(members));
        // Another chat's group 2 may delete messages and sorts before the global one; this chat's
        // own group 3 may invite, the global one may not.
        ASSERT_FALSE(dao_->replace_permission_groups(
            {group(1, {}, true, true, true, true), group(2, {}, true, true, false, false), group(3, {}, false, false, false, false),
             group(2, kOtherChat, true, true, true, true), group(3, kChat, true, false, false, false),
             group(100, kChat, true, false, false, false)},
            {Permission_Timestamp_Row{chat::Id{}, 1}}));
        permissions_ = std::make_unique<Chat_Permissions>(*dao_);
    }
    std::unique_ptr<Chats_Dao> dao_;
    std::unique_ptr<Chat_Permissions> permissions_;
};

TEST_F(ChatPermissionsTest, RankMatrix) {
    // Kicking needs the can_kick flag and a higher rank than the target. Group 2 may kick 3 and 0
    // but not its equal, itself or group 1. Group 3 lacks the flag and cannot even kick a member
    // without a group. The owner may kick an admin, never the reverse.
    struct Kick {
        identity::Id actor, target;
        bool allowed;
    } kicks[] = {
        {kMod, kMember, true},   {kMod, kMod2, false},   {kMod, kAdmin, false}, {kMod, kNone, true},
        {kMod, kMod, false},     {kAdmin, kOwner, false}, {kOwner, kAdmin, true}, {kMember, kNone, false},
        {kNone, kMember, false}, {kAdmin, kCustom, true},
    };
    for (const auto& k : kicks) {
        EXPECT_EQ(permissions_->can_kick(kChat, k.actor, k.target), k.allowed) << k.actor.id << " kicks " << k.target.id;
        EXPECT_FALSE(permissions_->can_kick(kPeer, k.actor, k.target)) << k.actor.id;
    }

    // The actor must outrank the target and also the group being given: group 2 may give 3, 0 or
    // 100, but not 2 or 1. The owner may give 42 though no such group is defined, so the existence
    // of the group is not checked here. Nobody in the table may change their own group, not even
    // the owner.
    struct Set {
        identity::Id actor, target;
        int group;
        bool allowed;
    } sets[] = {
        {kMod, kMember, 3, true},  {kMod, kMember, 2, false}, {kMod, kMember, 1, false}, {kMod, kMember, 0, true},
        {kMod, kMember, 100, true}, {kMod, kAdmin, 3, false},  {kMod, kMod2, 3, false},   {kMod, kMod, 3, false},
        {kMod, kNone, 3, true},    {kOwner, kAdmin, 42, true}, {kAdmin, kOwner, 3, false}, {kOwner, kOwner, 1, false},
        {kNone, kMember, 3, false},
    };
    for (const auto& s : sets) {
        EXPECT_EQ(permissions_->can_set_permission(kChat, s.actor, s.target, s.group), s.allowed)
            << s.actor.id << " gives " << s.target.id << " " << s.group;
    }
    // In a peer chat even the owner is refused.
    EXPECT_FALSE(permissions_->can_set_permission(kPeer, kOwner, kAdmin, 3));
}

TEST_F(ChatPermissionsTest, FlagTestsUseTheChatsOwnThenTheGlobalGroup) {
    // Must exist before the first check, since the log lines counted below are written during the
    // calls.
    messenger_test::Log_Capture log;
    struct Flags {
        identity::Id who;
        bool invite, remove, meta;
    } flags[] = {
        {kOwner, true, true, true},     // the owner needs no group
        {kAdmin, true, true, true},
        {kMod, true, false, false},     // never another chat's group 2
        {kMember, true, false, false},  // this chat's own group 3 before the global one
        {kCustom, true, false, false},
        {kNone, false, false, false},
        {kUndefined, false, false, false},
        {{"stranger", "dc1"}, false, false, false},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.who.id);
        EXPECT_EQ(permissions_->can_invite(kChat, f.who), f.invite);
        EXPECT_EQ(permissions_->can_delete_messages(kChat, f.who), f.remove);
        EXPECT_EQ(permissions_->can_set_meta_data(kChat, f.who), f.meta);
        EXPECT_FALSE(permissions_->can_invite(kPeer, f.who));
    }
    // The three flag checks for kNone in kChat each log the missing group. The test asks for at
    // least three, so further lines from other calls do not matter.
    EXPECT_GE(log.count("Chats_Service", "Failed to find permission_group: 0"), 3u);

    EXPECT_TRUE(permissions_->is_peer_chat(kPeer));
    EXPECT_FALSE(permissions_->is_peer_chat(kChat));
    EXPECT_FALSE(permissions_->is_peer_chat({"missing", "dc1"}));
    // An unknown chat counts as not a peer chat and leaves one log line with 1003.
    EXPECT_EQ(log.count("Chats_Service", "Failed to get chat: 1003"), 1u);
    EXPECT_TRUE(permissions_->is_member_of_chat(kChat, kNone));
    // Both parts of an identity must match: the same name with another second part is not a
    // member.
    EXPECT_FALSE(permissions_->is_member_of_chat(kChat, {"none", "dc2"}));

    // A stored definition that does not parse denies.
    ASSERT_TRUE(database()->execute_query("UPDATE Permission_Groups SET serialized = 'FF' WHERE id = 100"));
    api::PermissionGroup out;
    EXPECT_EQ(permissions_->get_permission_group(kChat, 100, out).value(), 1900);
    EXPECT_FALSE(permissions_->can_invite(kChat, kCustom));
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::chats
