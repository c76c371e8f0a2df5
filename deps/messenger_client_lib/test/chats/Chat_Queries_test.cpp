/*
 * Tests the read functions that combine several Chats_Dao results, and the choice of an identity's
 * signing key. The chat queries run on a database filled with two chats, their members and
 * invitations, some of which must be filtered out. The key test needs no database, because the
 * function is handed the finished result of a key lookup, its error included.
 */
#include <gtest/gtest.h>

#include "../support/Database_Fixture.h"
#include <algorithm>

#include "chats/Chat_Queries.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

using messenger::keys::Bytes;
using messenger::keys::Identity_Keys;
using messenger::keys::Key_Usage;
using messenger::keys::Public_Private_Key_Pair;

const identity::Id kMe{"me", "dc1"}, kMe2{"me2", "dc1"}, kBob{"bob", "dc1"}, kCarol{"carol", "dc1"};

class ChatQueriesTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Chats_Dao>(database());
        dao_->create_tables();
    }
    // Appends to out, so that one store call can take the members of several chats. The name
    // differs per chat, as in "bob in a".
    void member(const std::string& chat, const identity::Id& who, std::vector<Chat_Contact_PublicKeys>& out) {
        Chat_Contact_PublicKeys m;
        m.chat_id = {chat, "dc1"};
        m.contact_identity_id = who;
        m.contact_name = who.id + " in " + chat;
        out.push_back(m);
    }
    // The chat need not be stored, which allows an invitation to a chat this database does not
    // know.
    Chat_Invite invite(const std::string& chat, const identity::Id& from, const identity::Id& to) {
        return {{chat, "dc1"}, chat, from, from.id, to, to.id, from_unix_seconds(1)};
    }
    std::unique_ptr<Chats_Dao> dao_;
};

TEST_F(ChatQueriesTest, ChatsWithMembersAndOpenInvitations) {
    Chat a, b;
    a.chat_id = {"a", "dc1"};
    b.chat_id = {"b", "dc1"};
    ASSERT_FALSE(dao_->store_chats({a, b}));
    std::vector<Chat_Contact_PublicKeys> members;
    member("a", kMe2, members);
    member("a", kBob, members);
    member("a", kMe, members);
    member("b", kBob, members);
    ASSERT_FALSE(dao_->store_chat_contacts(members));
    ASSERT_FALSE(dao_->store_chat_invites({invite("a", kMe, kBob),      // already a member
                                           invite("a", kMe, kCarol),    // open
                                           invite("b", kBob, kMe),      // open, addressed to us
                                           invite("gone", kBob, kMe2)}));  // chat not stored

    // The identities are the user's own, and the empty list of chat ids means all stored chats.
    auto [error, records] = get_chats_with_contacts(*dao_, {kMe, kMe2}, {});
    ASSERT_FALSE(error);
    ASSERT_EQ(records.size(), 2u);
    // The order of the records is not promised, so they are swapped into a known one; the own
    // identities are sorted for the same reason.
    if (records[0].chat.chat_id.id != "a") std::swap(records[0], records[1]);
    const auto& ra = records[0];
    std::vector<identity::Id> own_order;
    for (const auto& [id, name] : ra.identities) own_order.push_back(id);
    std::sort(own_order.begin(), own_order.end(), [](auto& x, auto& y) { return x.id < y.id; });
    EXPECT_EQ(own_order, (std::vector<identity::Id>{kMe, kMe2}));
    // contacts holds all members, the two own identities included, while identities holds only the
    // own ones.
    EXPECT_EQ(ra.contacts.size(), 3u);
    // Bob's invitation is dropped because he is already a member, which leaves Carol's.
    ASSERT_EQ(ra.invited.size(), 1u);
    EXPECT_EQ(ra.invited[0].invitee_identity_id, kCarol);
    // No own identity belongs to b, but the chat is still returned, with the one open invitation
    // to it.
    EXPECT_TRUE(records[1].identities.empty());
    EXPECT_EQ(records[1].invited.size(), 1u);

    // An id that is not stored is left out without an error: two were asked for, one comes back.
    auto [one_error, one] = get_chats_with_contacts(*dao_, {kMe}, {{"b", "dc1"}, {"missing", "dc1"}});
    ASSERT_FALSE(one_error);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].contacts.size(), 1u);

    // Only invitations addressed to the given identities count, so those to Bob and Carol are
    // missing. The one to "gone" is listed although that chat is not stored, and for that reason
    // get_chat_ids below still counts two.
    auto [pending_error, pending] = get_pending_chat_invites(*dao_, {kMe, kMe2});
    ASSERT_FALSE(pending_error);
    std::vector<std::string> chats;
    for (const auto& i : pending) chats.push_back(i.chat_id.id);
    std::sort(chats.begin(), chats.end());
    EXPECT_EQ(chats, (std::vector<std::string>{"b", "gone"}));
    EXPECT_EQ(get_chat_ids(*dao_).size(), 2u);
}

TEST(ChatQueries, IdentitySignKey) {
    Identity_Keys mine{kMe, {}};
    // The encryption pair comes first, so taking the first pair regardless of its usage would
    // return key 1 where 3 is expected.
    mine.key_pairs.emplace_back(Bytes{1}, Bytes{2}, Key_Usage::IDENTITY_ENCRYPT);
    mine.key_pairs.emplace_back(Bytes{3}, Bytes{4}, Key_Usage::IDENTITY_SIGN);
    Identity_Keys encrypt_only{kMe2, {}};
    encrypt_only.key_pairs.emplace_back(Bytes{5}, Bytes{6}, Key_Usage::IDENTITY_ENCRYPT);
    // The entry of the other identity is put first, so the function has to search by identity. The
    // entries are filled even when an error is passed, which shows that the error wins over usable
    // data.
    auto lookup = [&](std::error_code error) {
        std::vector<Identity_Keys> entries;
        entries.push_back(encrypt_only);
        entries.push_back(mine);
        return std::tuple<std::error_code, std::vector<Identity_Keys>>{error, std::move(entries)};
    };
    auto [error, key] = get_identity_sign_key(kMe, lookup({}));
    ASSERT_FALSE(error);
    EXPECT_EQ(key.public_key, Bytes{3});
    // An identity without a signing pair and an identity without an entry give the same 1003, so a
    // caller cannot tell them apart by the code. An error from the lookup itself is passed on
    // unchanged, here 1001.
    EXPECT_EQ(std::get<0>(get_identity_sign_key(kMe2, lookup({}))).value(), 1003);
    EXPECT_EQ(std::get<0>(get_identity_sign_key(kBob, lookup({}))).value(), 1003);
    EXPECT_EQ(std::get<0>(get_identity_sign_key(kMe, lookup(make_client_error_code(1001)))).value(), 1001);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::chats
