// The loopback back end on its own, through the bare generated stubs: TLS logins of two
// accounts, the relay of a message into the other inbox with its push notice, and every fault
// switch on one call.
#include "messenger_peer/messenger_peer.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <fstream>
#include <sstream>

#include "corvelant_push_grpc.grpc.pb.h"
#include "http/http_peers.h"
#include "login.grpc.pb.h"
#include "outgoing.grpc.pb.h"
#include "incoming.grpc.pb.h"
#include "user.grpc.pb.h"
#include "user_notification.grpc.pb.h"

namespace {

namespace api = com::corvelant::messenger::api;
namespace push = com::corvelant::push::proto;
using messenger_peer::Fault;

// The hash "hash-" + name is the string User::login() sends, so a test can log in by name alone.
// account("bob") holds one identity, "bob-id", with the alias "bob".
messenger_peer::Account account(const std::string& name) {
    messenger_peer::Account a;
    a.username = name;
    a.password_hash = "hash-" + name;
    a.identities = {{name + "-id", name}};
    return a;
}

// Gives an empty string when the path cannot be opened, since nothing is inserted into the stream
// then.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A logged-in user of the peer over one channel.
struct User {
    std::shared_ptr<grpc::Channel> channel;
    // Set by login() and read again at each call, so a test can clear it to act as a client
    // without a token.
    std::string token;

    // Runs one unary call given as a callable taking the context and the reply. A ClientContext
    // serves a single call, so a fresh one is made here with the bearer token and the deadline.
    template <typename Reply, typename Call>
    grpc::Status call(Call call_of, Reply& reply,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + token);
        // The deadline is an absolute time. It is what ends a call whose request or reply the peer
        // drops, as DEADLINE_EXCEEDED.
        context.set_deadline(std::chrono::system_clock::now() + deadline);
        return call_of(&context, reply);
    }
    // Goes out without the authorization header, because this is the call that obtains the token.
    // The token is overwritten whatever the status, so callers check the status first.
    grpc::Status login(const std::string& name) {
        grpc::ClientContext context;
        api::LoginRequest request;
        request.set_username(name);
        request.set_password_hash("hash-" + name);
        request.set_clientminimalversion(13);
        api::LoginReply reply;
        auto status = api::Login::NewStub(channel)->login(&context, request, &reply);
        token = reply.authentication_data();
        return status;
    }
    grpc::Status identities(api::GetIdentitiesReply& reply,
                            std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        auto stub = api::User::NewStub(channel);
        return call([&](grpc::ClientContext* c, auto& r) { return stub->getIdentities(c, {}, &r); }, reply,
                    deadline);
    }
    // Makes one entry per recipient, all under the same message id. send("m1", {"bob-id"}, ...)
    // sends a single entry with the content "sealed m1"; using the same id again acts as a resend.
    grpc::Status send(const std::string& id, const std::vector<std::string>& to, api::SendMessageReply& reply,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        api::SendMessageRequest request;
        for (const auto& identity : to) {
            auto* message = request.add_message();
            message->mutable_id()->set_message_id(id);
            message->mutable_envelope()->mutable_to()->set_identity(identity);
            message->set_content("sealed " + id);
        }
        auto stub = api::OutgoingMessages::NewStub(channel);
        return call([&](grpc::ClientContext* c, auto& r) { return stub->sendMessage(c, request, &r); }, reply,
                    deadline);
    }
    // Drops the call's status, so a failed call shows as an empty token.
    std::string push_token() {
        api::DeviceId device;
        device.set_device_guid("device-1");
        api::GetPushTokenReply reply;
        auto stub = api::UserNotification::NewStub(channel);
        call([&](grpc::ClientContext* c, auto& r) { return stub->getPushToken(c, device, &r); }, reply);
        return reply.token();
    }
    // Keeps the entries in the order of the reply, which the reorder check depends on. A failed
    // call gives an empty vector.
    std::vector<api::InboxUpdate> inbox() {
        api::GetInboxUpatesRequest request;
        api::GetInboxUpdatesReply reply;
        auto stub = api::IncomingMessages::NewStub(channel);
        call([&](grpc::ClientContext* c, auto& r) { return stub->getInboxUpdates(c, request, &r); }, reply);
        return {reply.updates().begin(), reply.updates().end()};
    }
};

User plain_user(const messenger_peer::Peer& peer, const std::string& name) {
    User user{grpc::CreateChannel(peer.address(), grpc::InsecureChannelCredentials()), {}};
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void.
    EXPECT_TRUE(user.login(name).ok());
    return user;
}

// A push stream opened for `token` on the peer's plain-text push port.
struct Push_Stream {
    // Members are destroyed in reverse order, so the reader goes before the context it runs on.
    std::unique_ptr<push::PushService::Stub> stub;
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<push::Message>> reader;
    Push_Stream(const messenger_peer::Peer& peer, const std::string& token)
        : stub(push::PushService::NewStub(grpc::CreateChannel(peer.push_address(),
                                                              grpc::InsecureChannelCredentials()))) {
        // Metadata has to be in the context before the call starts. The push token is sent bare,
        // without the "Bearer " prefix of the messenger calls.
        context.AddMetadata("authorization", token);
        reader = stub->longPull(&context, {});
    }
};

TEST(Messenger_Peer, TwoAccountsOverTlsRelayAMessageWithItsNotice) {
    cvtest::http::TestCertificates certificates;
    auto identity = certificates.issue({"dc1.test"});
    messenger_peer::Peer peer(messenger_peer::Tls{identity.cert_pem, identity.key_pem});
    peer.add_account(account("alice"));
    peer.add_account(account("bob"));
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = read_file(certificates.ca_file());
    grpc::ChannelArguments arguments;
    // The certificate names dc1.test while the channel connects to the peer's own address, so the
    // TLS name check is pointed at the certificate's name.
    arguments.SetSslTargetNameOverride("dc1.test");
    auto channel = [&] { return grpc::CreateCustomChannel(peer.address(), grpc::SslCredentials(tls), arguments); };
    User alice{channel(), {}};
    User bob{channel(), {}};
    ASSERT_TRUE(alice.login("alice").ok());
    ASSERT_TRUE(bob.login("bob").ok());
    EXPECT_NE(alice.token, bob.token);

    const std::string token = bob.push_token();
    Push_Stream stream(peer, token);
    // Opening the stream does not wait for the server to take it up, so the test waits for that
    // before it sends anything.
    ASSERT_TRUE(peer.wait_for_push_streams(1));

    api::SendMessageReply first, again, second;
    ASSERT_TRUE(alice.send("m1", {"bob-id"}, first).ok());
    ASSERT_TRUE(alice.send("m1", {"bob-id"}, again).ok());  // resent: filed once
    ASSERT_TRUE(alice.send("m2", {"bob-id"}, second).ok());
    // The resend is answered with the time of the first filing, which shows it was recognised
    // rather than filed and hidden.
    EXPECT_EQ(again.timestamp().SerializeAsString(), first.timestamp().SerializeAsString());

    auto inbox = bob.inbox();
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0].id().message_id(), "m1");
    EXPECT_EQ(inbox[0].content(), "sealed m1");
    EXPECT_LT(inbox[0].timestamp(), inbox[1].timestamp());
    EXPECT_TRUE(alice.inbox().empty());

    push::Message notice;
    ASSERT_TRUE(stream.reader->Read(&notice));
    api::NotifyPriority priority;
    // The push message is only an envelope: its payload is a serialized NotifyPriority.
    ASSERT_TRUE(priority.ParseFromString(notice.payload()));
    EXPECT_EQ(priority.notify_type(), api::MESSAGE);
    EXPECT_EQ(peer.notices(token).size(), 2u);  // m1 once, m2 once
    stream.context.TryCancel();
}

TEST(Messenger_Peer, RefusesMissingOrStaleTokens) {
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    User alice = plain_user(peer, "alice");
    api::GetIdentitiesReply reply;
    EXPECT_TRUE(alice.identities(reply).ok());
    ASSERT_EQ(reply.identity_and_alias_list_size(), 1);
    // alice keeps sending the token she already has, so the next call shows a token that was valid
    // and no longer is.
    peer.expire_tokens();
    EXPECT_EQ(alice.identities(reply).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    alice.token.clear();
    EXPECT_EQ(alice.identities(reply).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // The expired and the cleared token count here; the first call, which succeeded, does not.
    EXPECT_EQ(peer.count("getIdentities", "unauthenticated"), 2u);
}

TEST(Messenger_Peer, EachFaultSwitchShowsOnOneCall) {
    // All the steps below share this peer, so their effects add up: bob's inbox grows from 0 to 1
    // with the lost reply, to 3 with the duplicate and to 11 with the eight sends. Moving a step
    // changes the numbers after it.
    messenger_peer::Peer peer;
    peer.add_account(account("alice"));
    peer.add_account(account("bob"));
    User alice = plain_user(peer, "alice");
    User bob = plain_user(peer, "bob");
    api::GetIdentitiesReply identities;
    api::SendMessageReply sent;
    // Long enough for the peer to read the request before the client gives up; nothing is
    // asserted about the time itself.
    const auto short_deadline = std::chrono::seconds(2);

    Fault reject;
    reject.times = 1;
    // 8 is the numeric value of RESOURCE_EXHAUSTED, the status expected below.
    reject.reject_code = 8;
    reject.reject_message = "Spamming:RETRY=30";
    peer.set_fault("getIdentities", reject);
    auto refused = alice.identities(identities);
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(refused.error_message(), "Spamming:RETRY=30");
    EXPECT_TRUE(alice.identities(identities).ok());  // times ran out

    Fault delay;
    delay.times = 1;
    delay.delay = std::chrono::milliseconds(200);
    peer.set_fault("getIdentities", delay);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(alice.identities(identities).ok());
    // Only a lower bound is checked, on the steady clock, so a slow machine or a changed wall
    // clock cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, delay.delay);

    Fault drop_request;
    drop_request.times = 1;
    drop_request.drop_request = true;
    peer.set_fault("sendMessage", drop_request);
    EXPECT_EQ(alice.send("lost", {"bob-id"}, sent, short_deadline).error_code(),
              grpc::StatusCode::DEADLINE_EXCEEDED);
    EXPECT_TRUE(peer.inbox("bob-id").empty());  // not applied

    Fault drop_reply;
    drop_reply.times = 1;
    drop_reply.drop_reply = true;
    peer.set_fault("sendMessage", drop_reply);
    EXPECT_EQ(alice.send("applied", {"bob-id"}, sent, short_deadline).error_code(),
              grpc::StatusCode::DEADLINE_EXCEEDED);
    // The client has already given up, so its return says nothing about the peer's progress. The
    // two calls are the dropped request and this one; waiting for both makes the inbox check below
    // meaningful.
    ASSERT_TRUE(peer.wait_for_calls("sendMessage", 2));
    EXPECT_EQ(peer.inbox("bob-id").size(), 1u);  // applied, answer lost

    Fault duplicate;
    duplicate.times = 1;
    duplicate.duplicate = true;
    peer.set_fault("sendMessage", duplicate);
    // Fetched only now, after "applied" was filed, so the two notices counted below both come from
    // "twice".
    const std::string token = bob.push_token();
    EXPECT_TRUE(alice.send("twice", {"bob-id"}, sent).ok());
    // One entry from "applied" plus two from the duplicated "twice".
    EXPECT_EQ(peer.inbox("bob-id").size(), 3u);
    EXPECT_EQ(peer.notices(token).size(), 2u);

    // Fills the inbox so that a reordered reply can be told from an ordered one.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(alice.send("r" + std::to_string(i), {"bob-id"}, sent).ok());
    Fault reorder;
    reorder.times = 1;
    reorder.reorder = true;
    peer.set_fault("getInboxUpdates", reorder);
    // The fault lasts for one call, so the first read gets the changed order and the second the
    // regular one. Swapping these two lines would swap their meaning.
    auto shuffled = bob.inbox();
    auto ordered = bob.inbox();
    ASSERT_EQ(shuffled.size(), ordered.size());
    // is_sorted fails only where a later entry has a smaller time, so entries with equal times
    // would pass.
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(),
                               [](auto& a, auto& b) { return a.timestamp() < b.timestamp(); }));
    EXPECT_FALSE(std::is_sorted(shuffled.begin(), shuffled.end(),
                                [](auto& a, auto& b) { return a.timestamp() < b.timestamp(); }));

    Push_Stream stream(peer, token);
    ASSERT_TRUE(peer.wait_for_push_streams(1));
    peer.set_disconnected(true);
    EXPECT_EQ(alice.identities(identities).error_code(), grpc::StatusCode::UNAVAILABLE);
    push::Message ignored;
    // Reads away whatever was still delivered. Read() returns false once the stream has ended, and
    // only then does Finish() give the final status without waiting for more.
    while (stream.reader->Read(&ignored)) {
    }
    EXPECT_EQ(stream.reader->Finish().error_code(), grpc::StatusCode::UNAVAILABLE);
    peer.set_disconnected(false);
    // The token from before the disconnect still works; no new login is needed.
    EXPECT_TRUE(alice.identities(identities).ok());

    EXPECT_EQ(peer.count("getIdentities", "rejected"), 1u);
    EXPECT_EQ(peer.count("sendMessage", "dropped_request"), 1u);
    EXPECT_EQ(peer.count("sendMessage", "dropped_reply"), 1u);
    EXPECT_EQ(peer.count("getIdentities", "unavailable"), 1u);
}

TEST(Messenger_Peer, EveryNewMessageOfARequestIsFiledAfterAllBefore) {
    messenger_peer::Peer peer;
    for (const char* name : {"alice", "bob", "carol"}) peer.add_account(account(name));
    User alice = plain_user(peer, "alice");
    User bob = plain_user(peer, "bob");
    api::SendMessageReply sent;
    ASSERT_TRUE(alice.send("m1", {"bob-id"}, sent).ok());
    // One request: m2 to two recipients, then m3; then a resend of m1 with the new m4.
    api::SendMessageRequest request;
    for (const auto& [id, to] : std::vector<std::pair<std::string, std::string>>{
             {"m2", "bob-id"}, {"m2", "carol-id"}, {"m3", "bob-id"}, {"m1", "bob-id"}, {"m4", "bob-id"}}) {
        auto* message = request.add_message();
        message->mutable_id()->set_message_id(id);
        message->mutable_envelope()->mutable_to()->set_identity(to);
    }
    // User::send() puts one id on all its entries, so this request with mixed ids is built by hand
    // and sent through call().
    auto stub = api::OutgoingMessages::NewStub(alice.channel);
    ASSERT_TRUE(alice.call([&](grpc::ClientContext* c, auto& r) { return stub->sendMessage(c, request, &r); }, sent)
                    .ok());
    std::map<std::string, int64_t> at_bob;
    // A later entry with the same id replaces the earlier one, so an m1 filed again after m3 would
    // carry a later time and break the first comparison below.
    for (const auto& entry : bob.inbox()) at_bob[entry.id().message_id()] = entry.timestamp();
    ASSERT_EQ(at_bob.size(), 4u);
    EXPECT_LT(at_bob["m1"], at_bob["m2"]);
    EXPECT_LT(at_bob["m2"], at_bob["m3"]);
    EXPECT_LT(at_bob["m3"], at_bob["m4"]);  // not the resent m1's older time
    api::InboxUpdate at_carol;
    // The peer hands out inbox entries as serialized InboxUpdate messages. at(0) throws if carol
    // received nothing, which fails the test.
    ASSERT_TRUE(at_carol.ParseFromString(peer.inbox("carol-id").at(0)));
    // Both recipients of m2 see the same time, although the message was two entries in the
    // request.
    EXPECT_EQ(at_carol.timestamp(), at_bob["m2"]);
}

TEST(Messenger_Peer, RandomFaultsAreSeededAndLimitedToTheirMethods) {
    // The outcomes of 20 sends to a peer with the given faults, and bob's inbox size after them.
    auto run = [](messenger_peer::Random_Faults faults) {
        // Each run has its own peer, so its call log and inboxes start empty and two runs can be
        // compared.
        messenger_peer::Peer peer;
        peer.add_account(account("alice"));
        peer.add_account(account("bob"));
        User alice = plain_user(peer, "alice");
        // Set after the login, so the setup runs without random faults.
        peer.set_random_faults(faults);
        api::SendMessageReply sent;
        api::GetIdentitiesReply identities;
        for (int i = 0; i < 20; ++i) {
            // A dropped call ends at its deadline, long enough for the peer to read it first.
            (void)alice.send("m" + std::to_string(i), {"bob-id"}, sent, std::chrono::seconds(1));
            EXPECT_TRUE(alice.identities(identities).ok());  // never listed
        }
        std::vector<std::string> outcomes;
        // The log also holds the login and the getIdentities calls, so it is filtered down to the
        // sends.
        for (const auto& call : peer.calls())
            if (call.method == "sendMessage") outcomes.push_back(call.outcome);
        return std::make_pair(outcomes, peer.inbox("bob-id").size());
    };
    messenger_peer::Random_Faults faults;
    faults.methods = {"sendMessage"};
    faults.seed = 7;
    faults.drop_request_percent = 30;
    faults.drop_reply_percent = 30;
    faults.duplicate_entry_percent = 30;
    const auto [outcomes, filed] = run(faults);
    EXPECT_EQ(run(faults).first, outcomes);  // the same seed draws the same faults
    // C++17 does not let a lambda capture a structured binding by name, hence the reference with
    // an initializer.
    const auto count = [&outcomes = outcomes](const char* outcome) {
        return std::count(outcomes.begin(), outcomes.end(), outcome);
    };
    // The seed is fixed, so whether each outcome turns up does not vary from run to run.
    EXPECT_GT(count("dropped_request"), 0);
    EXPECT_GT(count("dropped_reply"), 0);
    EXPECT_GT(count("ok"), 0);
    // A dropped reply still counts as applied, since only its answer was lost. With 6 dropped
    // requests, for example, 14 sends are applied and filed must lie between 15 and 27: some
    // entries doubled, but not all.
    const size_t applied = 20 - count("dropped_request");
    EXPECT_GT(filed, applied);  // some entries filed twice
    EXPECT_LT(filed, 2 * applied);

    // Default-constructed faults are the control run: 20 sends, 20 times "ok" and exactly 20
    // entries.
    const auto [clean, clean_filed] = run(messenger_peer::Random_Faults{});
    EXPECT_EQ(std::count(clean.begin(), clean.end(), "ok"), 20);
    EXPECT_EQ(clean_filed, 20u);
}

}  // namespace
