// Sending: one sealed copy per member as the back end receives them, each opening only with its
// member's keys; the cases where members, keys or copies are missing; and the receipts.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>

#include <set>

#include "Messaging_World.h"
#include "keys/Keys_Dao.h"

namespace messenger_test {
namespace {

using com::corvelant::messenger::crypto::Key_Usage;
using lib::message::Id;

// Gives the fingerprint as a string, so that it compares directly with the fingerprint fields of
// the protobuf messages.
std::string sha256(const com::corvelant::messenger::crypto::Bytes& key) {
    return bytes_text(lib::keys::make_fingerprint(key));
}

// The references a and b are bound to the clients inside m, so m has to stay declared before them:
// members are initialised in the order they are declared.
class MessageSendingTest : public ::testing::Test {
protected:
    // An ASSERT inside start() leaves only start() itself. The wrapper turns it into a fatal
    // failure of SetUp, and the test body is then not run on a half-made chat.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m.start()); }
    Messaging_World m;
    Client& a = m.w.a;
    Client& b = m.w.b;
};

TEST_F(MessageSendingTest, OneCopyPerMemberEachOpeningOnlyWithItsKeys) {
    // Setting up the world may have raised events already; clearing them lets the count of one
    // below speak of this message alone.
    a.clear_events();
    ASSERT_EQ(m.send(a, a.id, m.chat, "hello bob"), 0);
    const auto raised = m.new_events(a);
    ASSERT_EQ(raised.size(), 1u);
    const std::string id = raised[0].message_id.id;
    EXPECT_GT(raised[0].message_index, 0);
    EXPECT_EQ(raised[0].from_identity, a.id);
    // The 1 is the send state of a message that is stored but not yet accepted; after the flush
    // below it reads 2.
    EXPECT_EQ(std::get<lib::chats::Chat_Message_Content>(raised[0].content),
              (lib::chats::Chat_Message_Content{"hello bob", 1, false}));
    // One row for two copies: Bob owes a receipt, while Alice's copy to herself does not count.
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 1);

    // The flush returns once the batch is answered, so both the peer's record and the new send
    // state can be read without further waiting.
    m.flush(a);
    const auto requests = m.sent();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].message_size(), 2);
    EXPECT_EQ(m.send_state(a, id), 2);

    const std::string sign_print = sha256(m.own_key(a, Key_Usage::IDENTITY_SIGN).public_key);
    // Collected over the loop to show that the copies share neither a nonce nor an encryption key:
    // two copies must leave two entries in each set.
    std::set<std::string> nonces, used_prints;
    for (const auto& copy : requests[0].message()) {
        EXPECT_EQ(copy.id().message_id(), id);
        EXPECT_EQ(copy.envelope_nonce().size(), 16u);
        nonces.insert(copy.envelope_nonce());
        EXPECT_EQ(copy.envelope().from().identity(), a.id.id);
        EXPECT_EQ(copy.envelope().chat().id(), m.chat.id);
        EXPECT_EQ(copy.notification().notify_type(), api::MESSAGE);
        EXPECT_EQ(copy.sender_device_id().device_guid(), a.on_worker([&] {
            return a.root().account_manager().current_device_id();
        }));
        // The order of the copies is not assumed; the recipient named in the clear envelope
        // decides whose keys must open the copy and whose must fail.
        const bool to_alice = copy.envelope().to().identity() == a.id.id;
        Client& member = to_alice ? a : b;
        Client& other = to_alice ? b : a;
        EXPECT_EQ(copy.mark_as_read(), to_alice);
        // This call and the next each change one argument of the successful open() after them:
        // first the reader, then the signer. A refusal can therefore be put down to decryption in
        // one case and to the signature in the other.
        EXPECT_FALSE(m.open(copy.content(), other, a)) << "opened with another member's key";
        EXPECT_FALSE(m.open(copy.content(), member, b)) << "signature taken for another sender's";
        const auto content = m.open(copy.content(), member, a);
        // Fatal, because the content is dereferenced from here on.
        ASSERT_TRUE(content) << member.user;
        EXPECT_EQ(content->message_description(), "chat message");
        // The envelope and nonce travel twice, in the clear on the copy and again inside the
        // sealed content, and the two must agree.
        EXPECT_EQ(content->envelope().SerializeAsString(), copy.envelope().SerializeAsString());
        EXPECT_EQ(content->envelope_nonce(), copy.envelope_nonce());
        EXPECT_EQ(content->signature_key_fingerprint(), sign_print);
        api::ChatMessageExtraContent extra;
        // UnpackTo also fails when the packed message is of another type, so this checks the kind
        // of the content as well as its bytes.
        ASSERT_TRUE(content->extra_content().UnpackTo(&extra));
        EXPECT_EQ(extra.message_text(), "hello bob");
        // The fingerprint of the key used sits on the container outside the encrypted part, so it
        // is readable without opening the copy. It must name the recipient's encryption key, not
        // the sender's.
        api::CryptoContainer container;
        ASSERT_TRUE(container.ParseFromString(copy.content()));
        EXPECT_EQ(container.public_key_fingerprint_used(),
                  sha256(m.own_key(member, Key_Usage::IDENTITY_ENCRYPT).public_key));
        used_prints.insert(container.public_key_fingerprint_used());
    }
    EXPECT_EQ(nonces.size(), 2u);
    EXPECT_EQ(used_prints.size(), 2u);
    // Each copy reached its member's inbox.
    EXPECT_EQ(m.w.peer.inbox(a.id.id).size(), 1u);
    EXPECT_EQ(m.w.peer.inbox(b.id.id).size(), 1u);
}

TEST_F(MessageSendingTest, MissingMembersKeysAndCopies) {
    Log_Capture log;
    // A sender that is not an own identity, or not stored as a member; an unknown chat.
    EXPECT_EQ(m.send(a, b.id, m.chat, "x"), 1001);
    // An unknown chat has a code of its own, 1003, apart from the 1001 for a sender who may not
    // write. Bob above is a member of the chat, but not an identity of Alice's client.
    EXPECT_EQ(m.send(a, a.id, lib::chat::Id{"nope", "dc1.test"}, "x"), 1003);
    // Alice alone: one copy to herself, marked read, no receipt owed.
    std::promise<lib::chat::Id> solo_made;
    // The new chat's id arrives through the callback, so a promise carries it over to the test's
    // thread.
    a.on_worker([&] {
        a.chats().create_chat(a.id, "Solo", lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0, {},
                              [&](std::error_code e, lib::chat::Id id) {
                                  EXPECT_FALSE(e);
                                  solo_made.set_value(id);
                              });
        return 0;
    });
    const lib::chat::Id solo = solo_made.get_future().get();
    // The same two steps as at the end of start(), chats first and then their members, before
    // anything is sent to the new chat.
    ASSERT_FALSE(a.run([&](auto done) { a.chats().on_chats_changed(done); }));
    ASSERT_FALSE(a.run([&](auto done) { a.chats().on_chat_contacts_changed(done); }));
    ASSERT_EQ(m.send(a, a.id, solo, "note"), 0);
    auto queued = m.queued(a);
    ASSERT_EQ(queued.message_size(), 1);
    EXPECT_TRUE(queued.message(0).mark_as_read());
    EXPECT_EQ(queued.message(0).envelope().to().identity(), a.id.id);
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 0);
    // Empties the outbox, so that the zero count after the refused message below is not disturbed
    // by this one.
    m.flush(a);

    // Not a member (any more): nothing queued, nothing stored.
    ASSERT_TRUE(a.execute("DELETE FROM Chat_Contacts WHERE chat_id = '" + solo.id + "@" + solo.datacenter + "'"));
    EXPECT_EQ(m.send(a, a.id, solo, "gone"), 1001);
    EXPECT_EQ(a.count_rows("Messages_To_Send"), 0);

    // Bob without an encryption key: only Alice's copy, no receipt owed, still a success.
    EXPECT_FALSE(a.on_worker([&] {
        // Bob's key may be held with the chat's keys or with the contacts' keys. Both are deleted,
        // as one left behind could still seal a copy for him.
        auto& keys = a.root().get_keys_service();
        if (auto e = keys.delete_chat_public_keys_of_identities({b.id})) return e;
        return keys.delete_contact_public_keys();
    }));
    ASSERT_EQ(m.send(a, a.id, m.chat, "keyless"), 0);
    queued = m.queued(a);
    ASSERT_EQ(queued.message_size(), 1);
    EXPECT_EQ(queued.message(0).envelope().to().identity(), a.id.id);
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 0);
    EXPECT_EQ(log.count("Chats_Service", "Encrypt keys for identity not found: bob-id@dc1.test"), 1u);
    m.flush(a);

    // No copy at all: nothing queued; the own event is stored and stays unsent.
    EXPECT_FALSE(a.on_worker([&] { return a.root().get_keys_service().delete_public_keys_of_chats({m.chat, solo}); }));
    a.clear_events();
    // Having nobody to seal for is not an error to the caller: the code is 0 even though the
    // outbox stays empty.
    ASSERT_EQ(m.send(a, a.id, m.chat, "unsealed"), 0);
    EXPECT_EQ(a.count_rows("Messages_To_Send"), 0);
    const auto raised = m.new_events(a);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(m.send_state(a, raised[0].message_id.id), 1);

    // A message confirmed already is not lowered by a late acceptance.
    ASSERT_TRUE(a.execute("UPDATE Chat_Events SET send_state = 3 WHERE message_id = '" + raised[0].message_id.id + "'"));
    // Acceptance normally takes the state from 1 to 2, as in the first test. Here the row holds 3,
    // and the call succeeds but must leave it at 3 instead of setting it back to 2.
    EXPECT_FALSE(a.on_worker([&] { return a.chats().mark_message_sent(raised[0].message_id.id); }));
    EXPECT_EQ(m.send_state(a, raised[0].message_id.id), 3);
}

// Opens the only copy of each queued receipt at Bob's for Alice.
std::vector<api::MessageContent> receipts_for_alice(Messaging_World& m, const api::SendMessageRequest& request) {
    std::vector<api::MessageContent> out;
    for (const auto& copy : request.message()) {
        // These are EXPECTs because the function returns a value, and gtest's ASSERT macros work
        // only in functions returning void.
        EXPECT_TRUE(copy.mark_as_read());
        EXPECT_EQ(copy.envelope().to().identity(), m.w.a.id.id);
        EXPECT_EQ(copy.envelope().from().identity(), m.w.b.id.id);
        auto content = m.open(copy.content(), m.w.a, m.w.b);
        EXPECT_TRUE(content);
        // A copy that does not open is left out, so the caller's size check fails too before it
        // indexes the result.
        if (content) out.push_back(*content);
    }
    return out;
}

// Received and read receipts pack different message types. Unpacking the wrong kind fails and
// gives "?", which matches no message id, so a mix-up of the two shows up in the caller's
// comparison.
std::string subject_of(const api::MessageContent& content, bool read) {
    api::NotifyRcvExtraContent received;
    api::NotifyReadExtraContent seen;
    if (read) return content.extra_content().UnpackTo(&seen) ? seen.subject_message_id().message_id() : "?";
    return content.extra_content().UnpackTo(&received) ? received.subject_message_id().message_id() : "?";
}

// A chat whose copies cannot all fit one request is refused as too large to write to once the
// first copy is sealed (the others would differ only by their recipients' ids); nothing is queued
// or stored, and the chat takes messages again once it is small enough.
TEST_F(MessageSendingTest, AChatTooLargeToWriteToIsRefusedBeforeItsCopiesAreSealed) {
    Log_Capture log;
    // All added members share Bob's public encryption key: sealing needs a valid key, but nobody
    // opens these copies, so no key pairs have to be generated for thousands of members.
    const auto bob_encrypt = m.own_key(b, Key_Usage::IDENTITY_ENCRYPT);
    // Taken before the first change, because the list is replaced as a whole below. Each call
    // starts again from these two, so 6000 and later 100 give 6002 and 102 members, not 6102.
    const auto originals = a.on_worker([&] { return std::get<1>(a.chats().dao().get_chat_contacts({m.chat})); });
    ASSERT_EQ(originals.size(), 2u);
    // Alice and Bob and `count` more members.
    const auto add_members = [&](int count) {
        return a.on_worker([&] {
            auto& chats = a.chats();
            std::vector<lib::chats::Chat_Contact_PublicKeys> list(originals.size());
            // Copies just the Chat_Contact part of Alice and Bob; their public_keys stay empty in
            // this list, and only the extra members' keys are stored below.
            for (size_t i = 0; i < originals.size(); ++i) static_cast<lib::chats::Chat_Contact&>(list[i]) = originals[i];
            std::vector<lib::keys::Chat_Member_Public_Keys> keys;
            for (int i = 0; i < count; ++i) {
                lib::chats::Chat_Contact_PublicKeys member;
                member.chat_id = m.chat;
                member.contact_identity_id = {"extra-" + std::to_string(i), "dc1.test"};
                member.contact_name = "extra";
                member.public_keys = {{bob_encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT}};
                // Copies the id and keys out of member first, since the next line moves from it.
                keys.push_back({m.chat, member.contact_identity_id, member.public_keys});
                list.push_back(std::move(member));
            }
            if (auto error = chats.dao().replace_chat_contacts(list)) return error;
            return a.root().get_keys_service().store_chat_public_keys(keys);
        });
    };
    // With 6002 members a limit of 1048576 bytes leaves about 174 bytes for each copy, so even a
    // short text is refused.
    ASSERT_FALSE(add_members(6000));
    const int events = a.count_rows("Chat_Events");
    EXPECT_EQ(m.send(a, a.id, m.chat, "to everyone"), 1004);
    EXPECT_EQ(log.count("Chats_Service", "The chat is too large to write to: 6002 members' copies exceed 1048576 bytes"),
              1u);
    EXPECT_EQ(a.count_rows("Messages_To_Send"), 0);
    EXPECT_EQ(a.count_rows("Chat_Events"), events);
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 0);

    ASSERT_FALSE(add_members(100));
    EXPECT_EQ(m.send(a, a.id, m.chat, "to fewer"), 0);
    // 102 members less the sender. The same limit now leaves about 10280 bytes a copy, which is
    // ample for this text.
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 101);
}

TEST_F(MessageSendingTest, ReceivedReceipts) {
    Log_Capture log;
    // Three starting points: m1 is confirmed by hand, m2 stays owed until the user becomes
    // visible, and m3 is already READ.
    m.store_received(b, a.id, "m1", 1000);
    m.store_received(b, a.id, "m2", 1001);
    m.store_received(b, a.id, "m3", 1002, lib::message::READ);
    // Bob's own message, as a sent one is stored.
    ASSERT_EQ(m.send(b, b.id, m.chat, "mine"), 0);
    // Takes Bob's own message out of the outbox, so that what is queued later consists of receipts
    // only.
    m.flush(b);

    auto confirm = [&](const std::string& id) {
        return b.run([&](auto done) { b.chats().send_message_received_confirmation(b.id, m.chat, Id{id}, done); })
            .value();
    };
    EXPECT_EQ(confirm("m1"), 0);
    EXPECT_EQ(m.event_of(b, "m1").receive_state, lib::message::RECEIVED);
    auto contents = receipts_for_alice(m, m.queued(b));
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].message_description(), "receive confirmation");
    EXPECT_EQ(subject_of(contents[0], false), "m1");
    m.flush(b);

    // Relies on the last new-message event raised at Bob being the one for "mine", since the
    // received messages were written straight through the DAO.
    const std::string own = m.new_events(b).back().message_id.id;
    // The refusals share the code 1001, so the log line is what tells them apart. A row with an
    // empty log has only its code checked.
    const struct {
        std::string id;
        int code;
        std::string log;
    } refused[] = {
        {"m1", 1001, "Message already marked as received: m1"},
        {own, 1001, "Cannot mark message from self as read: " + own},
        {"unknown", 1001, ""},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(confirm(row.id), row.code) << row.id;
        if (!row.log.empty()) {
            EXPECT_EQ(log.count("Chats_Service", row.log), 1u) << row.id;
        }
    }
    EXPECT_EQ(b.count_rows("Messages_To_Send"), 0);
    // Alice's identity is not one of Bob's client's own. The refusal must also leave m2
    // unconfirmed, as the next step expects it still to be owed.
    EXPECT_EQ(b.run([&](auto done) { b.chats().send_message_received_confirmation(a.id, m.chat, Id{"m2"}, done); })
                  .value(),
              1001);

    // Becoming visible confirms what is owed (m2) and leaves the own copy alone; a READ one
    // passes the RECEIVED check and stays READ.
    b.on_worker([&] {
        b.chats().on_user_did_become_visible();
        return 0;
    });
    contents = receipts_for_alice(m, m.queued(b));
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(subject_of(contents[0], false), "m2");
    // Shows that Bob's own message was passed over, not tried and refused.
    EXPECT_EQ(log.count("Chats_Service", "Failed to send received message confirmation"), 0u);
    m.flush(b);
    // Unlike m1, which was RECEIVED and got 1001, a READ message is accepted here, but its state
    // must not drop back to RECEIVED.
    EXPECT_EQ(confirm("m3"), 0);
    EXPECT_EQ(m.event_of(b, "m3").receive_state, lib::message::READ);
}

TEST_F(MessageSendingTest, MarkAllReadSendsOneRequestAndInboxUpdates) {
    auto mark = [&] { return b.run([&](auto done) { b.chats().mark_all_messages_read(b.id, m.chat, done); }).value(); };
    // Nothing unread; then only Bob's own message: nothing queued either time.
    EXPECT_EQ(mark(), 0);
    ASSERT_EQ(m.send(b, b.id, m.chat, "mine"), 0);
    m.flush(b);
    b.clear_events();
    EXPECT_EQ(mark(), 0);
    EXPECT_EQ(b.count_rows("Messages_To_Send"), 0);
    EXPECT_EQ(b.count_rows("Message_Receive_States"), 0);
    EXPECT_TRUE(m.new_events(b).empty());

    // One message not yet received and one received but unread: both have to be marked, with the
    // receipts expected in message order.
    m.store_received(b, a.id, "r1", 2000);
    m.store_received(b, a.id, "r2", 2001, lib::message::RECEIVED);
    EXPECT_EQ(mark(), 0);
    const auto contents = receipts_for_alice(m, m.queued(b));
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(subject_of(contents[0], true), "r1");
    EXPECT_EQ(subject_of(contents[1], true), "r2");
    // queued() merges rows, so two receipts alone would not prove a single request; the row count
    // does.
    EXPECT_EQ(b.count_rows("Messages_To_Send"), 1);
    EXPECT_EQ(b.count_rows("Message_Receive_States"), 2);
    const auto raised = m.new_events(b);
    ASSERT_EQ(raised.size(), 2u);
    for (const auto& e : raised) EXPECT_EQ(e.receive_state, lib::message::READ);
    EXPECT_EQ(m.event_of(b, "r1").receive_state, lib::message::READ);
    m.flush(b);

    // A sender without an encryption key: no receipt, but read locally with its inbox update.
    EXPECT_FALSE(b.on_worker([&] {
        // As for Bob's keys in the sending test, both places that may hold Alice's key are
        // cleared.
        auto& keys = b.root().get_keys_service();
        if (auto e = keys.delete_chat_public_keys_of_identities({a.id})) return e;
        return keys.delete_contact_public_keys();
    }));
    m.store_received(b, a.id, "r3", 2002);
    b.clear_events();
    EXPECT_EQ(mark(), 0);
    EXPECT_EQ(b.count_rows("Messages_To_Send"), 0);
    EXPECT_EQ(m.event_of(b, "r3").receive_state, lib::message::READ);
    EXPECT_EQ(m.new_events(b).size(), 1u);
    // The two rows from r1 and r2 are still there after the flush, and r3 adds the third.
    EXPECT_EQ(b.count_rows("Message_Receive_States"), 3);
}

}  // namespace
}  // namespace messenger_test
