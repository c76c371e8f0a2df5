// The back end's model through the bare generated stubs: contacts and their invitations, chats
// with members, invitations, permission groups and history, presences, file slots on the HTTPS
// storage server, the notices each change sends, held-back notices and the disconnect window.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chats.grpc.pb.h"
#include "contacts.grpc.pb.h"
#include "corvelant_push_grpc.grpc.pb.h"
#include "filestorage.grpc.pb.h"
#include "http/http_peers.h"
#include "incoming.grpc.pb.h"
#include "key_update.grpc.pb.h"
#include "login.grpc.pb.h"
#include "messenger_peer/messenger_peer.h"
#include "outgoing.grpc.pb.h"
#include "presence_service.grpc.pb.h"
#include "user.grpc.pb.h"
#include "user_notification.grpc.pb.h"

namespace {

namespace api = com::corvelant::messenger::api;
namespace chats = com::corvelant::messenger::api::chats;
namespace contacts = com::corvelant::messenger::api::contacts;
namespace push = com::corvelant::push::proto;
using grpc::StatusCode;

// Builds the account whose login the User constructor performs, with the same "hash-" + name. The
// identity name + "-id" comes first, and those in `more` follow it.
messenger_peer::Account account(const std::string& name, std::vector<messenger_peer::Identity> more = {}) {
    messenger_peer::Account a;
    a.username = name;
    a.password_hash = "hash-" + name;
    a.identities = {{name + "-id", name}};
    a.identities.insert(a.identities.end(), more.begin(), more.end());
    return a;
}

// The datacenter is the same one invite() gives with an alias and the chat test expects in a new
// chat's id.
api::IdentityId id(const std::string& identity) {
    api::IdentityId out;
    out.set_identity(identity);
    out.set_datacenter("dc1.test");
    return out;
}

// A logged-in account of the peer with one device's push token.
struct User {
    std::shared_ptr<grpc::Channel> channel;
    std::string token;
    std::string push_token;

    // Logs in and then fetches the push token; the second step goes through call() and needs the
    // token of the first. Accounts therefore have to be added to the peer before their User is
    // made. The checks are EXPECTs because gtest's ASSERTs cannot be used in a constructor.
    User(const messenger_peer::Peer& peer, const std::string& name)
        : channel(grpc::CreateChannel(peer.address(), grpc::InsecureChannelCredentials())) {
        grpc::ClientContext context;
        api::LoginRequest request;
        request.set_username(name);
        request.set_password_hash("hash-" + name);
        request.set_clientminimalversion(13);
        api::LoginReply reply;
        EXPECT_TRUE(api::Login::NewStub(channel)->login(&context, request, &reply).ok());
        token = reply.authentication_data();
        api::DeviceId device;
        device.set_device_guid("device-1");
        api::GetPushTokenReply pushed;
        // Service has to be named, since it cannot be deduced from the pointer to a member of its
        // nested Stub; the request and reply types are deduced.
        EXPECT_TRUE(call<api::UserNotification>(&api::UserNotification::Stub::getPushToken, device, pushed).ok());
        push_token = pushed.token();
    }

    // Runs any unary method of any service, given as a pointer to the stub's member function, with
    // this user's bearer token.
    template <typename Service, typename Request, typename Reply>
    grpc::Status call(grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                      const Request& request, Reply& reply) {
        auto stub = Service::NewStub(channel);
        // A ClientContext can serve one call only, so each call makes its own.
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + token);
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
        // The outer parentheses are needed because a function call binds tighter than the .*
        // operator.
        return ((*stub).*method)(&context, request, &reply);
    }
};

// The notices the peer sent to a push token, decoded, in sending order.
std::vector<api::NotifyPriority> notices(const messenger_peer::Peer& peer, const std::string& token) {
    std::vector<api::NotifyPriority> out;
    for (const std::string& payload : peer.notices(token)) {
        // The element is added before parsing, so the result has one entry per payload even when
        // one does not parse.
        out.emplace_back();
        EXPECT_TRUE(out.back().ParseFromString(payload));
    }
    return out;
}

// Plain ints, so that results compare directly with a vector<int> of the enum values.
std::vector<int> notice_types(const messenger_peer::Peer& peer, const std::string& token) {
    std::vector<int> out;
    for (const auto& n : notices(peer, token)) out.push_back(n.notify_type());
    return out;
}

bool has(const std::vector<int>& types, int type) { return std::count(types.begin(), types.end(), type) > 0; }

// ---- contacts ----

contacts::Contact contact_of(User& user, const std::string& identity, const std::string& other) {
    // Looks at the contact list of `identity` as `user` sees it and picks out the entry for
    // `other`. Tests call it from both sides to see that one change reached both records.
    contacts::GetContactListRequest request;
    *request.add_identitiy_ids() = id(identity);
    contacts::GetContactListReturn reply;
    EXPECT_TRUE(user.call<contacts::Contacts>(&contacts::Contacts::Stub::getContactList, request, reply).ok());
    for (const auto& c : reply.contacts())
        if (c.contact_identity_id().identity() == other) return c;
    // No entry gives a default Contact. The tests read its state as CONTACT_STATE_INVALID, which
    // is how they check that a record is gone.
    return {};
}

// Addresses the other side by alias and datacenter, not by identity id. The key "key-" + from lets
// a test tell whose key arrived: an invitation from alice-id brings "key-alice-id".
grpc::Status invite(User& user, const std::string& from, const std::string& alias) {
    contacts::InviteContactRequest request;
    *request.mutable_from_identity_id() = id(from);
    request.mutable_alias_datacenter()->set_alias(alias);
    request.mutable_alias_datacenter()->set_datacenter("dc1.test");
    request.add_from_public_keys()->set_public_key("key-" + from);
    api::SuccessReply reply;
    return user.call<contacts::Contacts>(&contacts::Contacts::Stub::inviteContact, request, reply);
}

// `from` is the identity that accepts and `to` the one that sent the invitation, so the direction
// is the reverse of invite().
grpc::Status accept(User& user, const std::string& from, const std::string& to, const std::string& invitation) {
    contacts::AcceptContactRequest request;
    *request.mutable_from_identity_id() = id(from);
    *request.mutable_to_contact_identity_id() = id(to);
    request.add_invitation_ids(invitation);
    request.add_from_public_keys()->set_public_key("key-" + from);
    api::SuccessReply reply;
    return user.call<contacts::Contacts>(&contacts::Contacts::Stub::acceptContact, request, reply);
}

TEST(Messenger_Peer_Model, ContactInvitationTiesBothSidesAndNotifiesBoth) {
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    peer.add_account(account("bob"));
    User alice(peer, "alice"), bob(peer, "bob");

    // alice's token with bob's identity: the peer checks that the calling account holds the
    // sender.
    EXPECT_EQ(invite(alice, "bob-id", "alice").error_code(), StatusCode::PERMISSION_DENIED);  // not hers
    EXPECT_EQ(invite(alice, "alice-id", "nobody").error_code(), StatusCode::NOT_FOUND);
    // Her own alias resolves to the sending identity, which cannot be its own contact.
    EXPECT_EQ(invite(alice, "alice-id", "alice").error_code(), StatusCode::INVALID_ARGUMENT);
    ASSERT_TRUE(invite(alice, "alice-id", "bob").ok());
    ASSERT_TRUE(invite(alice, "alice-id", "bob").ok());  // resent: the same invitation

    auto sent = contact_of(alice, "alice-id", "bob-id");
    auto received = contact_of(bob, "bob-id", "alice-id");
    EXPECT_EQ(sent.state(), contacts::CONTACT_STATE_INVITE_OUT);
    EXPECT_EQ(received.state(), contacts::CONTACT_STATE_INVITE_IN);
    // Two successful calls but one invitation id: the resend did not add a second one.
    ASSERT_EQ(sent.invitation_ids_size(), 1);
    ASSERT_EQ(received.invitation_ids_size(), 1);
    EXPECT_EQ(sent.invitation_ids(0), received.invitation_ids(0));
    // The invitee already sees the inviter's key while the invitation is open.
    EXPECT_EQ(received.public_keys(0).public_key(), "key-alice-id");
    // An open invitation blocks one in the opposite direction; bob has to answer the one he has.
    EXPECT_EQ(invite(bob, "bob-id", "alice").error_code(), StatusCode::ALREADY_EXISTS);

    // Only the invitee answers, and only with the invitation's id.
    EXPECT_EQ(accept(alice, "alice-id", "bob-id", sent.invitation_ids(0)).error_code(), StatusCode::NOT_FOUND);
    // bob is the right one to answer, but the id is not that of the open invitation, so the code
    // differs from the NOT_FOUND above.
    EXPECT_EQ(accept(bob, "bob-id", "alice-id", "cinv-999").error_code(), StatusCode::FAILED_PRECONDITION);
    ASSERT_TRUE(accept(bob, "bob-id", "alice-id", received.invitation_ids(0)).ok());
    sent = contact_of(alice, "alice-id", "bob-id");
    EXPECT_EQ(sent.state(), contacts::CONTACT_STATE_ACCEPTED);
    // Accepting uses up the invitation, so its id leaves the contact.
    EXPECT_EQ(sent.invitation_ids_size(), 0);
    // The acceptance carries bob's key to alice, the counterpart of the key bob got with the
    // invitation.
    EXPECT_EQ(sent.public_keys(0).public_key(), "key-bob-id");
    EXPECT_EQ(contact_of(bob, "bob-id", "alice-id").state(), contacts::CONTACT_STATE_ACCEPTED);
    // One notice per change on each side: the invitation and the acceptance.
    EXPECT_EQ(notice_types(peer, alice.push_token), (std::vector<int>{api::CONTACT, api::CONTACT}));
    // The resent invitation and the refused calls would show up here as extra entries.
    EXPECT_EQ(notice_types(peer, bob.push_token), (std::vector<int>{api::CONTACT, api::CONTACT}));

    contacts::RemoveContactRequest removal;
    *removal.mutable_from_identity_id() = id("bob-id");
    *removal.mutable_to_contact_identity_id() = id("alice-id");
    api::SuccessReply done;
    ASSERT_TRUE(bob.call<contacts::Contacts>(&contacts::Contacts::Stub::removeContact, removal, done).ok());
    // bob removed the contact, yet alice's record is gone too: both sides are dropped together.
    EXPECT_EQ(contact_of(alice, "alice-id", "bob-id").state(), contacts::CONTACT_STATE_INVALID);
    // The four are the foreign sender, the unknown alias, the invitation to herself and bob's
    // counter-invitation. The refused acceptances are recorded under acceptContact.
    EXPECT_EQ(peer.count("inviteContact", "refused"), 4u);
}

TEST(Messenger_Peer_Model, CancelledOrRejectedInvitationsLeaveNoRecord) {
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    peer.add_account(account("bob"));
    User alice(peer, "alice"), bob(peer, "bob");
    api::SuccessReply done;

    ASSERT_TRUE(invite(alice, "alice-id", "bob").ok());
    // Kept beyond the cancellation, to be tried against a later invitation.
    const std::string first = contact_of(alice, "alice-id", "bob-id").invitation_ids(0);
    contacts::CancelInvitationRequest cancel;
    *cancel.mutable_from_identity_id() = id("alice-id");
    cancel.set_invitation_id(first);
    ASSERT_TRUE(alice.call<contacts::Contacts>(&contacts::Contacts::Stub::cancelInvitation, cancel, done).ok());
    // Cancelling on alice's side also removes the incoming record on bob's.
    EXPECT_EQ(contact_of(bob, "bob-id", "alice-id").state(), contacts::CONTACT_STATE_INVALID);
    // The same request again finds nothing left to cancel.
    EXPECT_EQ(alice.call<contacts::Contacts>(&contacts::Contacts::Stub::cancelInvitation, cancel, done).error_code(),
              StatusCode::NOT_FOUND);

    // A new invitation has a new id: the cancelled one cannot answer it.
    ASSERT_TRUE(invite(alice, "alice-id", "bob").ok());
    // An invitation is open at this point, so the refusal comes from the old id alone.
    EXPECT_EQ(accept(bob, "bob-id", "alice-id", first).error_code(), StatusCode::FAILED_PRECONDITION);
    contacts::RejectContactRequest reject;
    *reject.mutable_from_identity_id() = id("bob-id");
    *reject.mutable_to_contact_identity_id() = id("alice-id");
    // Read afresh from bob's side, because `first` names the cancelled invitation.
    reject.add_invitation_ids(contact_of(bob, "bob-id", "alice-id").invitation_ids(0));
    ASSERT_TRUE(bob.call<contacts::Contacts>(&contacts::Contacts::Stub::rejectContact, reject, done).ok());
    EXPECT_EQ(contact_of(alice, "alice-id", "bob-id").state(), contacts::CONTACT_STATE_INVALID);
    EXPECT_EQ(contact_of(bob, "bob-id", "alice-id").state(), contacts::CONTACT_STATE_INVALID);
}

// ---- chats ----

struct Chat_Fixture {
    messenger_peer::Peer peer;
    // Created in the constructor body, since a User logs in as soon as it is made and the accounts
    // must exist by then.
    std::unique_ptr<User> alice, bob;
    // The chat that invite(), join(), set_group() and kick() act on. A test has to fill it through
    // create() before calling them.
    api::ChatId chat;
    Chat_Fixture() {
        // alice holds the owner and a second identity used as a moderator.
        peer.add_account(account("alice", {{"mod-id", "mod"}}));
        // The second identity lets bob's account bring two members into the chat.
        peer.add_account(account("bob", {{"bob2-id", "bob2"}}));
        alice = std::make_unique<User>(peer, "alice");
        bob = std::make_unique<User>(peer, "bob");
    }
    // The reference marks a request: calling twice with the same `ref` acts as a resend and gives
    // the same chat. `out` is written whatever the status.
    grpc::Status create(const std::string& ref, api::ChatId& out) {
        chats::CreateChatRequest request;
        request.set_ref_id(ref);
        *request.mutable_identity_id() = id("alice-id");
        request.set_chat_name("team");
        request.set_chat_type(api::CHAT_TYPE_PRIVATE);
        chats::CreateChatReply reply;
        auto status = alice->call<chats::Chats>(&chats::Chats::Stub::createChat, request, reply);
        out = reply.chat_id();
        return status;
    }
    grpc::Status invite(User& by, const std::string& from, const std::vector<std::string>& who) {
        chats::InviteToChatRequest request;
        // The reference comes from the sender, the number of invitees and the first of them, as in
        // "invite-alice-id1bob-id". Calls that agree in all three share a reference.
        request.set_ref_id("invite-" + from + std::to_string(who.size()) + (who.empty() ? "" : who[0]));
        *request.mutable_identity_id() = id(from);
        *request.mutable_chat_id() = chat;
        for (const auto& w : who) *request.add_invitees()->mutable_identity_id() = id(w);
        api::SuccessReply reply;
        return by.call<chats::Chats>(&chats::Chats::Stub::inviteToChat, request, reply);
    }
    // `by` supplies the token and `who` the identity that joins. Keeping them apart lets a test
    // try to join with an identity the account does not hold.
    grpc::Status join(User& by, const std::string& who) {
        chats::AcceptChatInviteRequest request;
        request.set_ref_id("accept-" + who);
        *request.mutable_identity_id() = id(who);
        *request.mutable_chat_id() = chat;
        api::SuccessReply reply;
        return by.call<chats::Chats>(&chats::Chats::Stub::acceptChatInvite, request, reply);
    }
    // The caller passes the reference, so that each attempt has its own and a test can look for it
    // in the notices.
    grpc::Status set_group(User& by, const std::string& ref, const std::string& from, const std::string& target,
                           int group) {
        chats::SetPermissionGroupRequest request;
        request.set_ref_id(ref);
        *request.mutable_identity_id() = id(from);
        *request.mutable_chat_id() = chat;
        *request.mutable_target_identity_id() = id(target);
        request.set_permission_group(group);
        api::SuccessReply reply;
        return by.call<chats::Chats>(&chats::Chats::Stub::setPermissionGroup, request, reply);
    }
    // `from` is the member who removes and `target` the one removed; `by` must be the account
    // holding `from` for the rank check to decide the outcome.
    grpc::Status kick(User& by, const std::string& ref, const std::string& from, const std::string& target) {
        chats::RemoveFromChatRequest request;
        request.set_ref_id(ref);
        *request.mutable_identity_id() = id(from);
        *request.mutable_chat_id() = chat;
        *request.mutable_target_identity_id() = id(target);
        api::SuccessReply reply;
        return by.call<chats::Chats>(&chats::Chats::Stub::removeFromChat, request, reply);
    }
    // The request names no chat, so the reply covers the chats the calling account can see. For an
    // account without any, the member list is empty.
    chats::GetChatContactsReturn members(User& by) {
        chats::GetChatContactsRequest request;
        chats::GetChatContactsReturn reply;
        EXPECT_TRUE(by.call<chats::Chats>(&chats::Chats::Stub::getChatContacts, request, reply).ok());
        return reply;
    }
    // Asks through alice, so it works as long as one of her identities is in the chat.
    int group_of(const std::string& identity) {
        // Kept in a local: looping over a field of the temporary reply would leave the loop with a
        // dangling reference.
        const auto all = members(*alice);
        for (const auto& m : all.chat_contacts())
            if (m.contact_identity_id().identity() == identity) return m.permission_group();
        // -1 cannot be mistaken for a real group, since the peer refuses negative ones.
        return -1;
    }
};

TEST(Messenger_Peer_Model, ChatLifeCycleWithInvitationsHistoryAndNotices) {
    Chat_Fixture f;
    api::ChatId again;
    ASSERT_TRUE(f.create("ref-create", f.chat).ok());
    ASSERT_TRUE(f.create("ref-create", again).ok());  // resent after a lost answer: no second chat
    EXPECT_EQ(again.id(), f.chat.id());
    EXPECT_EQ(f.chat.datacenter(), "dc1.test");

    chats::GetChatsReturn listed;
    // No ids are given, so the reply lists what alice can see: one chat, although create() was
    // called twice.
    ASSERT_TRUE(f.alice->call<chats::Chats>(&chats::Chats::Stub::getChats, chats::GetChatsRequest{}, listed).ok());
    ASSERT_EQ(listed.chats_size(), 1);
    EXPECT_EQ(listed.chats(0).owner_identity_id().identity(), "alice-id");
    EXPECT_EQ(listed.chats(0).request_state(), chats::CHAT_REQUEST_STATE_OK);
    EXPECT_GT(listed.global_permission_definition_timestamp(), 0);

    ASSERT_TRUE(f.invite(*f.alice, "alice-id", {"bob-id"}).ok());
    chats::GetChatInvitesRequest mine;
    *mine.add_identity_ids() = id("bob-id");
    chats::GetChatInvitesReturn invites;
    ASSERT_TRUE(f.bob->call<chats::Chats>(&chats::Chats::Stub::getChatInvites, mine, invites).ok());
    ASSERT_EQ(invites.chat_invites_size(), 1);
    EXPECT_EQ(invites.chat_invites(0).inviter_identity_id().identity(), "alice-id");
    EXPECT_EQ(invites.chat_invites(0).chat_name(), "team");
    // bob cannot see, list or join chats through identities he does not hold.
    EXPECT_EQ(f.join(*f.bob, "mod-id").error_code(), StatusCode::PERMISSION_DENIED);
    // bob holds this identity, so the ownership check passes and the missing invitation decides.
    EXPECT_EQ(f.join(*f.bob, "bob2-id").error_code(), StatusCode::NOT_FOUND);  // not invited
    ASSERT_TRUE(f.join(*f.bob, "bob-id").ok());
    EXPECT_EQ(f.group_of("bob-id"), api::PERMISSION_GROUP_MEMBER);  // the chat's default is none

    auto state = f.members(*f.bob);
    // The members are alice-id and bob-id; mod-id belongs to alice's account but never joined.
    ASSERT_EQ(state.chat_contacts_size(), 2);
    ASSERT_EQ(state.chat_contacts_history_size(), 1);
    std::vector<int> history;
    for (const auto& a : state.chat_contacts_history(0).actions()) history.push_back(a.type());
    // The first JOIN is the creator's own, followed by bob's invitation and his acceptance.
    EXPECT_EQ(history, (std::vector<int>{chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN,
                                         chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVITED,
                                         chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN}));

    // A member without the right is refused, and the refusal is also sent quoting its reference.
    ASSERT_EQ(f.kick(*f.bob, "ref-kick", "bob-id", "alice-id").error_code(), StatusCode::PERMISSION_DENIED);
    auto bob_notices = notices(f.peer, f.bob->push_token);
    ASSERT_FALSE(bob_notices.empty());
    // The last notice is checked, so the refusal must have been sent after everything bob got for
    // joining.
    EXPECT_EQ(bob_notices.back().notify_type(), api::NOTIFICATION_ERROR);
    EXPECT_EQ(bob_notices.back().ref_id(), "ref-kick");
    EXPECT_EQ(bob_notices.back().error(), static_cast<int>(StatusCode::PERMISSION_DENIED));

    ASSERT_TRUE(f.set_group(*f.alice, "ref-group", "alice-id", "bob-id", api::PERMISSION_GROUP_MODERATOR).ok());
    // auto copies the action list out of the temporary reply, so it stays valid after this
    // statement.
    auto last = f.members(*f.alice).chat_contacts_history(0).actions();
    // Actions are in order of time, so the newest is the last.
    ASSERT_EQ(last.rbegin()->type(), chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED);
    chats::ChatContactsHistoryActionPermissionChangedExtraContent extra;
    // The extra content is an Any. UnpackTo() fails when it holds another type, so this also
    // checks which message was packed.
    ASSERT_TRUE(last.rbegin()->extra_content().UnpackTo(&extra));
    EXPECT_EQ(extra.permission_group(), api::PERMISSION_GROUP_MODERATOR);

    ASSERT_TRUE(f.kick(*f.alice, "ref-kick-bob", "alice-id", "bob-id").ok());
    // The earlier vector is a copy from before the kick, so the notices have to be fetched again.
    bob_notices = notices(f.peer, f.bob->push_token);
    ASSERT_EQ(bob_notices.back().notify_type(), api::REMOVED_FROM_CHAT);
    api::NotifyRemovedFromChatExtraContent removed;
    // The notice itself carries the chat's name and the remover, which bob can no longer look up
    // in the chat.
    ASSERT_TRUE(bob_notices.back().extra_content().UnpackTo(&removed));
    EXPECT_EQ(removed.chat_id().id(), f.chat.id());
    EXPECT_EQ(removed.chat_name(), "team");
    EXPECT_EQ(removed.remover_identity_id().identity(), "alice-id");
    EXPECT_EQ(f.members(*f.bob).chat_contacts_size(), 0);  // bob no longer sees the chat

    std::vector<int> bob_types;
    for (const auto& n : notices(f.peer, f.bob->push_token)) bob_types.push_back(n.notify_type());
    for (int type : {api::CHAT_INVITES, api::CHATS, api::CHAT_CONTACTS}) EXPECT_TRUE(has(bob_types, type)) << type;
    const auto alice_types = notice_types(f.peer, f.alice->push_token);
    // The resent creation sent no second notice, and neither did the later member changes send
    // alice this type.
    EXPECT_EQ(std::count(alice_types.begin(), alice_types.end(), api::CHATS), 1);  // one creation, not two
}

TEST(Messenger_Peer_Model, RankDecidesWhoMayKickAndSetGroups) {
    Chat_Fixture f;
    ASSERT_TRUE(f.create("ref-create", f.chat).ok());
    // One request invites three identities of two accounts; each still has to join by itself.
    ASSERT_TRUE(f.invite(*f.alice, "alice-id", {"mod-id", "bob-id", "bob2-id"}).ok());
    ASSERT_TRUE(f.join(*f.alice, "mod-id").ok());
    ASSERT_TRUE(f.join(*f.bob, "bob-id").ok());
    ASSERT_TRUE(f.join(*f.bob, "bob2-id").ok());
    // mod-id belongs to alice's account, so alice acts below both as owner and as moderator,
    // depending on the sender named.
    ASSERT_TRUE(f.set_group(*f.alice, "g1", "alice-id", "mod-id", api::PERMISSION_GROUP_MODERATOR).ok());
    // Group 0 leaves bob2-id a member without a group, which matters for the kick near the end.
    ASSERT_TRUE(f.set_group(*f.alice, "g2", "alice-id", "bob2-id", 0).ok());

    struct Case {
        const char* what;
        std::string from, target;
        // Only -1 selects a kick. The "negative group" case uses -5, so it goes to
        // setPermissionGroup.
        int group;  // -1: a kick
        StatusCode expected;
    };
    // Each case differs in who acts, on whom or with which group, and none may change the chat,
    // because they all run against the same one.
    const std::vector<Case> refused = {
        {"member kicks member", "bob-id", "bob2-id", -1, StatusCode::PERMISSION_DENIED},
        {"moderator kicks owner", "mod-id", "alice-id", -1, StatusCode::PERMISSION_DENIED},
        {"moderator kicks himself", "mod-id", "mod-id", -1, StatusCode::PERMISSION_DENIED},
        {"moderator gives his own group", "mod-id", "bob-id", 2, StatusCode::PERMISSION_DENIED},
        {"moderator gives admin", "mod-id", "bob-id", 1, StatusCode::PERMISSION_DENIED},
        {"moderator sets himself", "mod-id", "mod-id", 3, StatusCode::PERMISSION_DENIED},
        {"owner changes the owner's group", "alice-id", "alice-id", 3, StatusCode::PERMISSION_DENIED},
        {"negative group", "alice-id", "bob-id", -5, StatusCode::INVALID_ARGUMENT},
        {"not a member", "mod-id", "nobody-id", -1, StatusCode::NOT_FOUND},
    };
    int n = 0;
    for (const Case& c : refused) {
        // Gives "case-0", "case-1" and so on, so no case can be taken for a resend of an earlier
        // one.
        const std::string ref = "case-" + std::to_string(n++);
        // bob's identities act through bob's account, the others through alice's.
        User& by = c.from.rfind("bob", 0) == 0 ? *f.bob : *f.alice;
        auto status = c.group == -1 ? f.kick(by, ref, c.from, c.target) : f.set_group(by, ref, c.from, c.target, c.group);
        // The case's text is printed on failure, since the line number is the same for all of
        // them.
        EXPECT_EQ(status.error_code(), c.expected) << c.what;
    }
    // Several refused cases tried to change or remove bob-id; his group is still the one he got on
    // joining.
    EXPECT_EQ(f.group_of("bob-id"), api::PERMISSION_GROUP_MEMBER);  // nothing applied

    // A lower number is a higher rank. The moderator, in group 2, was refused for 2 and 1 above,
    // while 100 lies below him and is allowed.
    ASSERT_TRUE(f.set_group(*f.alice, "ok-1", "mod-id", "bob-id", 100).ok());  // below his own rank
    EXPECT_EQ(f.group_of("bob-id"), 100);
    // bob2-id has group 0, which counts as no group and not as a rank above the moderator's 2.
    ASSERT_TRUE(f.kick(*f.alice, "ok-2", "mod-id", "bob2-id").ok());  // a member without a group
    ASSERT_TRUE(f.kick(*f.alice, "ok-3", "mod-id", "bob-id").ok());
    // alice-id and mod-id remain.
    EXPECT_EQ(f.members(*f.alice).chat_contacts_size(), 2);
}

TEST(Messenger_Peer_Model, OwnerLeavesOnlyByNamingASuccessorOrDissolving) {
    Chat_Fixture f;
    ASSERT_TRUE(f.create("ref-create", f.chat).ok());
    ASSERT_TRUE(f.invite(*f.alice, "alice-id", {"bob-id"}).ok());
    ASSERT_TRUE(f.join(*f.bob, "bob-id").ok());
    api::SuccessReply done;
    chats::LeaveChatRequest leave;
    leave.set_ref_id("leave-1");
    *leave.mutable_identity_id() = id("alice-id");
    *leave.mutable_chat_id() = f.chat;
    // The owner names no successor here, so the chat would be left without an owner.
    EXPECT_EQ(f.alice->call<chats::Chats>(&chats::Chats::Stub::leaveChat, leave, done).error_code(),
              StatusCode::FAILED_PRECONDITION);
    // The changed request gets a reference of its own instead of reusing that of the refused one.
    leave.set_ref_id("leave-2");
    *leave.mutable_new_owner() = id("bob-id");
    ASSERT_TRUE(f.alice->call<chats::Chats>(&chats::Chats::Stub::leaveChat, leave, done).ok());
    chats::GetChatsReturn listed;
    ASSERT_TRUE(f.bob->call<chats::Chats>(&chats::Chats::Stub::getChats, chats::GetChatsRequest{}, listed).ok());
    ASSERT_EQ(listed.chats_size(), 1);
    // Read through bob's account, since alice has left and her other identity never joined.
    EXPECT_EQ(listed.chats(0).owner_identity_id().identity(), "bob-id");

    // A chat asked for by id that the caller cannot see comes back as an error entry.
    chats::GetChatsRequest asked;
    *asked.add_chat_ids() = f.chat;
    // `listed` is reused; parsing a reply clears the message first, so only the new entries are
    // counted below.
    ASSERT_TRUE(f.alice->call<chats::Chats>(&chats::Chats::Stub::getChats, asked, listed).ok());
    // The chat is not silently left out: the caller gets one entry for the id it asked about.
    ASSERT_EQ(listed.chats_size(), 1);
    EXPECT_EQ(listed.chats(0).request_state(), chats::CHAT_REQUEST_STATE_ERROR);

    chats::GetPermissionDefinitionsRequest definitions;
    *definitions.add_chat_ids() = f.chat;
    chats::GetPermissionDefinitionsReply groups;
    ASSERT_TRUE(f.bob->call<chats::Chats>(&chats::Chats::Stub::getPermissionDefinitions, definitions, groups).ok());
    EXPECT_EQ(groups.permission_groups().permission_groups_size(), 3);
    ASSERT_EQ(groups.permission_groups().timestamps_size(), 2);  // the global stamp and the chat's
    // The global stamp comes first and names no chat; the one after it names the chat asked for.
    EXPECT_TRUE(groups.permission_groups().timestamps(0).chat_id().id().empty());
    EXPECT_EQ(groups.permission_groups().timestamps(1).chat_id().id(), f.chat.id());
}

// ---- presences ----

TEST(Messenger_Peer_Model, PresenceReachesAcceptedContactsOnly) {
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    peer.add_account(account("bob"));
    peer.add_account(account("carol"));
    User alice(peer, "alice"), bob(peer, "bob"), carol(peer, "carol");
    ASSERT_TRUE(invite(alice, "alice-id", "bob").ok());
    // The invitation id is read from bob's own contact list, so the accept call uses the one that
    // reached him.
    ASSERT_TRUE(accept(bob, "bob-id", "alice-id", contact_of(bob, "bob-id", "alice-id").invitation_ids(0)).ok());
    ASSERT_TRUE(invite(alice, "alice-id", "carol").ok());  // carol never accepts

    // Sets bob's presence on device-1 and returns the state the peer answers with, which is not
    // always the one asked for. Without a type argument the enum's zero value is sent.
    auto update = [&](api::PresenceState state, api::UpdatePresenceRequestType type = {}) {
        api::UpdatePresenceRequest request;
        request.mutable_presence()->set_state(state);
        *request.mutable_identity_id() = id("bob-id");
        request.mutable_device_id()->set_device_guid("device-1");
        request.set_type(type);
        api::UpdatePresenceReply reply;
        EXPECT_TRUE(bob.call<api::PresenceService>(&api::PresenceService::Stub::updatePresence, request, reply).ok());
        return reply.presence().state();
    };
    auto seen_by_alice = [&] {
        api::GetPresenceOfAllContactsRequest request;
        *request.mutable_identity_id() = id("alice-id");
        api::GetPresenceOfAllContactsReply reply;
        EXPECT_TRUE(
            alice.call<api::PresenceService>(&api::PresenceService::Stub::getPresenceOfAllContacts, request, reply).ok());
        EXPECT_EQ(reply.contact_presence_list_size(), 1);  // bob; carol is only invited
        // Without an entry it returns -1, which equals none of the states expected below, so the
        // test fails instead of reading past the list.
        return reply.contact_presence_list_size() ? reply.contact_presence_list(0).presence().state()
                                                  : api::PresenceState(-1);
    };
    // Takes the device as an argument, so a test can also ask about one that never set a presence.
    auto alive = [&](const std::string& device) {
        api::PresenceAliveRequest request;
        *request.mutable_identity_id() = id("bob-id");
        request.mutable_device_id()->set_device_guid(device);
        api::PresenceAliveReply reply;
        EXPECT_TRUE(bob.call<api::PresenceService>(&api::PresenceService::Stub::presenceAlive, request, reply).ok());
        return reply.state();
    };
    // The invitations have already sent alice notices. Counting from here leaves only those caused
    // by the presence changes.
    const size_t before = peer.notices(alice.push_token).size();

    EXPECT_EQ(update(api::PRESENCE_STATE_ONLINE), api::PRESENCE_STATE_ONLINE);
    EXPECT_EQ(seen_by_alice(), api::PRESENCE_STATE_ONLINE);
    // The reply shows the kept ONLINE rather than the requested AWAY. Nothing changed, so this
    // step adds no notice to the count at the end.
    EXPECT_EQ(update(api::PRESENCE_STATE_AWAY, api::UPDATE_PRESENCE_REQUST_TYPE_SET_IF_NOT_EXISTS),
              api::PRESENCE_STATE_ONLINE);  // one exists: kept
    // bob is told his real state while alice sees OFFLINE, so the two views have to be checked
    // separately.
    EXPECT_EQ(update(api::PRESENCE_STATE_INVISIBLE), api::PRESENCE_STATE_INVISIBLE);
    EXPECT_EQ(seen_by_alice(), api::PRESENCE_STATE_OFFLINE);
    EXPECT_EQ(alive("device-1"), api::ALIVE_REPLY_STATE_OK);
    // Only device-1 has a presence; a call for another device does not create one.
    EXPECT_EQ(alive("device-2"), api::ALIVE_REPLY_STATE_INVALID);
    // Gives a state visible to alice again, so that the expiry that follows is a change for her.
    update(api::PRESENCE_STATE_DND);
    peer.expire_presences();
    // An expired presence is reported differently from one that never existed.
    EXPECT_EQ(alive("device-1"), api::ALIVE_REPLY_STATE_EXPIRED);
    EXPECT_EQ(seen_by_alice(), api::PRESENCE_STATE_OFFLINE);

    // ONLINE, INVISIBLE (seen as offline), DND, expiry: four changes alice could see.
    auto types = notice_types(peer, alice.push_token);
    // The SET_IF_NOT_EXISTS call changed nothing and is not among the four.
    EXPECT_EQ(std::count(types.begin() + before, types.end(), api::PRESENCE), 4);
    EXPECT_FALSE(has(notice_types(peer, carol.push_token), api::PRESENCE));
}

TEST(Messenger_Peer_Model, PublishedKeysTellAcceptedContactsOnce) {
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    // The second identity lets one account be two separate contacts of alice.
    peer.add_account(account("bob", {{"bob-2", "bobby"}}));
    peer.add_account(account("carol"));
    User alice(peer, "alice"), bob(peer, "bob"), carol(peer, "carol");
    ASSERT_TRUE(invite(alice, "alice-id", "bob").ok());
    ASSERT_TRUE(accept(bob, "bob-id", "alice-id", contact_of(bob, "bob-id", "alice-id").invitation_ids(0)).ok());
    ASSERT_TRUE(invite(alice, "alice-id", "bobby").ok());
    ASSERT_TRUE(accept(bob, "bob-2", "alice-id", contact_of(bob, "bob-2", "alice-id").invitation_ids(0)).ok());
    // An open invitation, so carol has a record of bob but is not an accepted contact.
    ASSERT_TRUE(invite(carol, "carol-id", "bob").ok());  // bob never accepts

    // Both of bob's identities change in one publication: alice hears of it once, carol (only an
    // invitation) and bob himself not at all.
    api::UpdatedUserKeys keys;
    // Both entries go into the same message, so the peer handles them as one publication.
    for (const char* identity : {"bob-id", "bob-2"}) {
        auto* entry = keys.add_identity_keys();
        *entry->mutable_id() = id(identity);
        entry->add_public_keys()->set_public_key(std::string("new-") + identity);
    }
    api::SuccessReply done;
    ASSERT_TRUE(bob.call<api::KeyUpdate>(&api::KeyUpdate::Stub::updateUserKeys, keys, done).ok());
    auto types = notice_types(peer, alice.push_token);
    // alice has two accepted contacts among the changed identities, so counting per contact would
    // give 2.
    EXPECT_EQ(std::count(types.begin(), types.end(), api::KEY_UPDATE), 1);
    EXPECT_FALSE(has(notice_types(peer, carol.push_token), api::KEY_UPDATE));
    EXPECT_FALSE(has(notice_types(peer, bob.push_token), api::KEY_UPDATE));
}

// ---- file slots ----

using cvtest::http::https_request;

// Builds the text form used for the content hash and the Content-MD5 header. MD5 gives 16 bytes,
// which Base64 turns into 24 characters, so the 64-byte buffer has room for them and the closing
// NUL.
std::string md5_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    unsigned char text[64];
    const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    // The returned length leaves out the NUL that EVP_EncodeBlock() writes after the text.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(written));
}

TEST(Messenger_Peer_Model, FileSlotTakesOneCheckedUploadAndServesItUntilDeleted) {
    cvtest::http::TestCertificates certificates;
    auto storage = certificates.issue({"localhost"});
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    peer.add_account(account("bob"));
    User alice(peer, "alice"), bob(peer, "bob");
    const std::string content = "a small picture";

    api::UploadFileRequest request;
    *request.mutable_from() = id("alice-id");
    request.set_name("picture.png");
    request.set_content_type("image/png");
    // The hash and size are declared before any byte is sent; the upload is later checked against
    // the hash.
    request.set_content_hash(md5_base64(content));
    request.set_size(static_cast<int64_t>(content.size()));
    api::UploadFileReply slot;
    EXPECT_EQ(alice.call<api::FileStorage>(&api::FileStorage::Stub::uploadFile, request, slot).error_code(),
              StatusCode::UNAVAILABLE);  // no storage server yet
    peer.start_file_store({storage.cert_pem, storage.key_pem});
    // The same request succeeds once the storage server runs, so only its absence caused the
    // refusal.
    ASSERT_TRUE(alice.call<api::FileStorage>(&api::FileStorage::Stub::uploadFile, request, slot).ok());
    EXPECT_EQ(slot.upload().verb(), "PUT");
    EXPECT_EQ(slot.upload().headers().at("Content-MD5"), md5_base64(content));
    // rfind with position 0 can match only at the start, so this checks that the link begins with
    // the store's address.
    EXPECT_EQ(slot.upload().uri().rfind(peer.file_store_url(), 0), 0u);

    const std::string ca = certificates.ca_file();
    std::string fetched;
    EXPECT_EQ(https_request(slot.download().uri(), "GET", "", ca), 404);  // nothing uploaded yet
    // This text has 15 bytes like the right one, so the size fits and only the digest differs.
    EXPECT_EQ(https_request(slot.upload().uri(), "PUT", "a small pictur!", ca), 400);  // wrong digest
    // The added "x" spoils the key at the end of the link, while the content is the right one.
    EXPECT_EQ(https_request(slot.upload().uri() + "x", "PUT", content, ca), 403);     // wrong key
    // Works after two refused attempts: a failed upload does not use up the slot.
    EXPECT_EQ(https_request(slot.upload().uri(), "PUT", content, ca), 200);
    EXPECT_EQ(https_request(slot.upload().uri(), "PUT", content, ca), 409);  // one upload per slot
    EXPECT_EQ(https_request(slot.download().uri(), "GET", "", ca, &fetched), 200);
    EXPECT_EQ(fetched, content);
    // Reads the stored bytes from the peer itself, without the HTTPS server in between.
    EXPECT_EQ(peer.file_content(slot.id().id()), content);

    api::GetFileListRequest list;
    *list.mutable_from() = id("alice-id");
    api::GetFileListReply files;
    ASSERT_TRUE(alice.call<api::FileStorage>(&api::FileStorage::Stub::getFileList, list, files).ok());
    ASSERT_EQ(files.uploads_size(), 1);
    EXPECT_EQ(files.uploads(0).status(), api::FILE_INFO_STATUS_READY);

    api::DeleteFileRequest removal;
    *removal.mutable_from() = id("bob-id");
    *removal.mutable_id() = slot.id();
    api::DeleteFileReply deleted;
    // bob uses an identity he does hold, so the ownership check passes. The answer says the slot
    // does not exist for him, not that it is someone else's.
    EXPECT_EQ(bob.call<api::FileStorage>(&api::FileStorage::Stub::deleteFile, removal, deleted).error_code(),
              StatusCode::NOT_FOUND);  // not his slot
    *removal.mutable_from() = id("alice-id");
    ASSERT_TRUE(alice.call<api::FileStorage>(&api::FileStorage::Stub::deleteFile, removal, deleted).ok());
    // The download link stops working at once, with the same answer as before the upload.
    EXPECT_EQ(https_request(slot.download().uri(), "GET", "", ca), 404);
    ASSERT_TRUE(alice.call<api::FileStorage>(&api::FileStorage::Stub::getFileList, list, files).ok());
    // A deleted slot stays in the list and only its status changes, so index 0 is still valid.
    EXPECT_EQ(files.uploads(0).status(), api::FILE_INFO_STATUS_REMOVED);
}

// ---- inbox ----

TEST(Messenger_Peer_Model, InboxEntriesStartNotReceivedAndTheirStateOnlyRises) {
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    peer.add_account(account("bob"));
    User alice(peer, "alice"), bob(peer, "bob");
    api::SendMessageRequest send;
    auto* message = send.add_message();
    message->mutable_id()->set_message_id("m1");
    *message->mutable_envelope()->mutable_to() = id("bob-id");
    api::SendMessageReply sent;
    ASSERT_TRUE(alice.call<api::OutgoingMessages>(&api::OutgoingMessages::Stub::sendMessage, send, sent).ok());
    // Parses the entry anew on each use, so it shows the state stored at that moment.
    auto state = [&] {
        api::InboxUpdate entry;
        EXPECT_TRUE(entry.ParseFromString(peer.inbox("bob-id").at(0)));
        return entry.receive_state();
    };
    EXPECT_EQ(state(), api::NOT_RECEIVED);

    // The request names only the message id, so which inbox is meant follows from the calling
    // account.
    auto update = [&](User& by, api::ReceiveState to) {
        api::UpdateInboxReceiveStatesRequest request;
        auto* change = request.add_updates();
        change->mutable_id()->set_message_id("m1");
        change->set_new_receive_state(to);
        api::SuccessReply done;
        return by.call<api::IncomingMessages>(&api::IncomingMessages::Stub::updateInboxReceiveStates, request, done);
    };
    // The call succeeds although it matches nothing, so the unchanged state, not the status, is
    // the proof.
    ASSERT_TRUE(update(alice, api::READ).ok());  // not her inbox: nothing changes
    EXPECT_EQ(state(), api::NOT_RECEIVED);
    ASSERT_TRUE(update(bob, api::READ).ok());
    ASSERT_TRUE(update(bob, api::RECEIVED).ok());
    // RECEIVED came after READ and its call was accepted, yet the state did not go back.
    EXPECT_EQ(state(), api::READ);
}

// ---- notices and faults ----

TEST(Messenger_Peer_Model, ReorderHoldsNoticesUntilTheNextOneOvertakesThem) {
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    User alice(peer, "alice");
    api::SetPrivateDataRequest data;
    api::SuccessReply done;
    messenger_peer::Fault reorder;
    reorder.times = 1;
    reorder.reorder = true;
    peer.set_fault("setPrivateData", reorder);
    ASSERT_TRUE(alice.call<api::User>(&api::User::Stub::setPrivateData, data, done).ok());
    EXPECT_TRUE(peer.notices(alice.push_token).empty());  // held
    // Changed on the peer directly, without a client call. Its notice is the next one for alice
    // and lets the held one go.
    peer.update_identities("alice", {{"alice-id", "alice"}, {"alice-2", "second"}});
    // The order is the point: the private data changed first, but its notice arrives second.
    EXPECT_EQ(notice_types(peer, alice.push_token),
              (std::vector<int>{api::PRIVATE_IDENTITY_UPDATED, api::PRIVATE_DATA}));

    // Set again because the first fault was limited to one call.
    peer.set_fault("setPrivateData", reorder);
    ASSERT_TRUE(alice.call<api::User>(&api::User::Stub::setPrivateData, data, done).ok());
    // With no later notice to overtake it, the held one is let go by hand.
    peer.release_held_notices();
    EXPECT_EQ(notice_types(peer, alice.push_token).back(), api::PRIVATE_DATA);
}

TEST(Messenger_Peer_Model, DisconnectWindowRefusesCallsAndPushUntilTheClockPassesIt) {
    messenger_peer::Peer peer;
    // The peer reads the clock on its own threads while the test moves it, hence the atomic. The
    // clock function shares ownership, because `now` is destroyed before the peer.
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    peer.set_clock([now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); });
    peer.add_account(account("alice"));
    User alice(peer, "alice");
    auto push_channel = grpc::CreateChannel(peer.push_address(), grpc::InsecureChannelCredentials());
    // The caller passes the context, which has to live as long as the returned reader. The
    // deadline ends a stream the peer fails to close, so the read loops below cannot hang.
    auto open_stream = [&](grpc::ClientContext& context) {
        context.AddMetadata("authorization", alice.push_token);
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
        return push::PushService::NewStub(push_channel)->longPull(&context, {});
    };
    grpc::ClientContext first;
    auto stream = open_stream(first);
    ASSERT_TRUE(peer.wait_for_push_streams(1));

    messenger_peer::Fault disconnect;
    disconnect.times = 1;
    // Counted on the clock set above, so the 30 seconds pass only when the test moves `now`.
    disconnect.disconnect_for = std::chrono::seconds(30);
    peer.set_fault("getIdentities", disconnect);
    api::GetIdentitiesReply identities;
    google::protobuf::Empty empty;
    // The call that triggers the window is itself refused, at clock 0.
    EXPECT_EQ(alice.call<api::User>(&api::User::Stub::getIdentities, empty, identities).error_code(),
              StatusCode::UNAVAILABLE);
    push::Message ignored;
    // Read() returns false when the stream has ended, and Finish() then gives the reason. The
    // stream was already open, so this shows that the window also cuts existing streams.
    while (stream->Read(&ignored)) {
    }
    EXPECT_EQ(stream->Finish().error_code(), StatusCode::UNAVAILABLE);

    *now = 29;  // still inside: every method and a new push stream are refused
    api::SuccessReply done;
    // The fault was set for getIdentities only; another method being refused shows that the whole
    // back end is away.
    EXPECT_EQ(alice.call<api::User>(&api::User::Stub::validateCurrentToken, empty, done).error_code(),
              StatusCode::UNAVAILABLE);
    // A context cannot be used for a second call, so every stream gets a new one.
    grpc::ClientContext second;
    auto refused = open_stream(second);
    while (refused->Read(&ignored)) {
    }
    EXPECT_EQ(refused->Finish().error_code(), StatusCode::UNAVAILABLE);

    *now = 30;
    // At 29 the calls were refused and at 30 they work, so the window ends exactly at its length.
    // The fault was limited to one call and does not start again here.
    EXPECT_TRUE(alice.call<api::User>(&api::User::Stub::getIdentities, empty, identities).ok());
    grpc::ClientContext third;
    auto reopened = open_stream(third);
    // The cut and the refused stream no longer count, so the one waited for is the reopened one.
    EXPECT_TRUE(peer.wait_for_push_streams(1));
    third.TryCancel();
    EXPECT_EQ(peer.count("getIdentities", "unavailable"), 1u);
    EXPECT_EQ(peer.count("validateCurrentToken", "unavailable"), 1u);
}

}  // namespace

// ---- a back end kept between runs ----

// What a durable back end keeps: a contact pair, a message waiting in an inbox and a stored file
// come back in a new back end restored from the old one's snapshot, whose files folder holds the
// bytes; a token of the old run names nobody, and a snapshot that does not read changes nothing.
TEST(Messenger_Peer_Model, ARestoredBackEndKeepsContactsInboxesAndFilesButNoToken) {
    cvtest::http::TestCertificates certificates;
    const auto storage = certificates.issue({"localhost"});
    // mkdtemp() writes the chosen name over the X characters, so this has to be a writable array
    // and not a string literal.
    char folder_template[] = "/tmp/cv_peer_files_XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const std::string content = "the minutes of the meeting";
    // Declared outside the block, since these and the folder are all that passes from the first
    // back end to the second.
    std::string snapshot, old_token, file_id;
    {
        messenger_peer::Peer peer;
        peer.set_file_folder(folder);
        peer.add_account(account("alice"));
        peer.add_account(account("bob"));
        peer.set_lookup("bob", 1, "dc1.test");
        peer.start_file_store({storage.cert_pem, storage.key_pem});
        User alice(peer, "alice"), bob(peer, "bob");
        // Kept to be tried against the restored back end, where it must no longer name anyone.
        old_token = alice.token;
        ASSERT_TRUE(invite(alice, "alice-id", "bob").ok());
        const auto received = contact_of(bob, "bob-id", "alice-id");
        ASSERT_EQ(received.invitation_ids_size(), 1);
        ASSERT_TRUE(accept(bob, "bob-id", "alice-id", received.invitation_ids(0)).ok());
        api::SendMessageRequest send;
        auto* message = send.add_message();
        message->mutable_id()->set_message_id("written-while-bob-was-away");
        *message->mutable_envelope()->mutable_to() = id("bob-id");
        api::SendMessageReply sent;
        ASSERT_TRUE(alice.call<api::OutgoingMessages>(&api::OutgoingMessages::Stub::sendMessage, send, sent).ok());
        api::UploadFileRequest upload;
        *upload.mutable_from() = id("alice-id");
        upload.set_name("minutes.txt");
        upload.set_content_type("text/plain");
        upload.set_content_hash(md5_base64(content));
        upload.set_size(static_cast<int64_t>(content.size()));
        api::UploadFileReply slot;
        ASSERT_TRUE(alice.call<api::FileStorage>(&api::FileStorage::Stub::uploadFile, upload, slot).ok());
        // Read after the slot was made and right before the upload, so the rise can only come from
        // the stored bytes.
        const uint64_t before = peer.generation();
        ASSERT_EQ(https_request(slot.upload().uri(), "PUT", content, certificates.ca_file()), 200);
        EXPECT_GT(peer.generation(), before);  // a stored file is a change to keep
        file_id = slot.id().id();
        // Taken last, so that it includes the contact, the waiting message and the finished
        // upload.
        snapshot = peer.snapshot();
    }

    messenger_peer::Peer peer;
    // The folder is set before restoring, because the restored file's bytes are there.
    peer.set_file_folder(folder);
    // Valid JSON with a number where the accounts should be: the content is refused, not the
    // syntax.
    EXPECT_FALSE(peer.restore("{\"format\": \"local messenger back end 1\", \"accounts\": 7}"));
    // Cut in the middle, like a file that was only partly written.
    EXPECT_FALSE(peer.restore(snapshot.substr(0, snapshot.size() / 2)));
    EXPECT_FALSE(peer.has_account("alice"));  // the refused snapshots changed nothing
    // Restored into the same peer that refused the two others, so a refusal does not stop a later
    // good snapshot.
    ASSERT_TRUE(peer.restore(snapshot));
    peer.start_file_store({storage.cert_pem, storage.key_pem});

    contacts::GetContactListRequest list;
    *list.add_identitiy_ids() = id("alice-id");
    contacts::GetContactListReturn listed;
    User stale(peer, "alice");
    // The constructor logged in and got a valid token, which is replaced here so that the call
    // goes out with the old run's one.
    stale.token = old_token;
    EXPECT_EQ(stale.call<contacts::Contacts>(&contacts::Contacts::Stub::getContactList, list, listed).error_code(),
              StatusCode::UNAUTHENTICATED);

    User alice(peer, "alice"), bob(peer, "bob");
    EXPECT_NE(alice.token, old_token);
    EXPECT_EQ(contact_of(alice, "alice-id", "bob-id").state(), contacts::CONTACT_STATE_ACCEPTED);
    // bob never read the message in the first run, and it is still the only entry.
    ASSERT_EQ(peer.inbox("bob-id").size(), 1u);
    api::InboxUpdate entry;
    ASSERT_TRUE(entry.ParseFromString(peer.inbox("bob-id")[0]));
    EXPECT_EQ(entry.id().message_id(), "written-while-bob-was-away");
    // The upload is not repeated in this run, so these bytes come from the kept folder.
    EXPECT_EQ(peer.file_content(file_id), content);
    // New invitations and slots do not take the kept ones' ids.
    api::UploadFileRequest upload;
    *upload.mutable_from() = id("alice-id");
    upload.set_name("second.txt");
    upload.set_content_type("text/plain");
    upload.set_content_hash(md5_base64("x"));
    upload.set_size(1);
    api::UploadFileReply slot;
    ASSERT_TRUE(alice.call<api::FileStorage>(&api::FileStorage::Stub::uploadFile, upload, slot).ok());
    // The slot has its id as soon as it is granted, so nothing needs to be uploaded to compare the
    // two.
    EXPECT_NE(slot.id().id(), file_id);
    std::filesystem::remove_all(folder);
}
