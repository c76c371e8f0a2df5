// The contact-lookup client against the loopback back end: answers, refusals, unreachable and
// silent servers, and a shutdown that must not wait for any outstanding lookup.
#include "messenger_client_lib/src/lib/rpc/Lookup_Grpc.h"

#include <string>

#include "../support/Log_Capture.h"
#include "Rpc_Fixture.h"

namespace rpc_test {
namespace {

template <typename Reply>
class Lookup_Waiter {
public:
    lib::ILookup_Rpc::Callback<Reply> callback() {
        auto state = state_;
        return [state](const std::error_code& error, const Reply& reply) {
            if (state->calls.fetch_add(1) == 0) state->promise.set_value({error, reply});
        };
    }
    std::pair<std::error_code, Reply> get() {
        auto future = state_->promise.get_future();
        if (future.wait_for(kHangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "lookup callback never ran";
            return {};
        }
        return future.get();
    }
    int calls() const { return state_->calls.load(); }

private:
    struct State {
        std::promise<std::pair<std::error_code, Reply>> promise;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

api::LookupContactRequest identity(const std::string& name) {
    api::LookupContactRequest request;
    request.mutable_request()->set_name(name);
    request.mutable_request()->set_domain("example.test");
    return request;
}

struct Lookup {
    Io_Thread io;
    messenger_peer::Peer peer;
    std::unique_ptr<lib::Lookup_Grpc> client;

    explicit Lookup(std::chrono::milliseconds deadline = std::chrono::seconds(10),
                    std::string address = {}) {
        lib::Backend_Endpoints endpoints;
        endpoints.resolve["messenger-lookup.example.test:9200"] = address.empty() ? peer.address() : address;
        endpoints.call_deadline = deadline;
        client = std::make_unique<lib::Lookup_Grpc>(io.io, "messenger-lookup.example.test:9200", true, "",
                                                    endpoints);
    }
};

TEST(Lookup_Grpc, BeforeSetUpAnswersIllegalStateAtOnce) {
    Lookup lookup;
    Lookup_Waiter<api::LookupContactReply> waiter;
    lookup.client->lookup_identity(identity("carol"), waiter.callback());
    EXPECT_EQ(waiter.calls(), 1);  // on the caller's thread
    auto [error, reply] = waiter.get();
    EXPECT_EQ(error.value(), 1001);
    EXPECT_EQ(reply.ByteSizeLong(), 0u);
    EXPECT_TRUE(lookup.peer.calls().empty());
    EXPECT_FALSE(lookup.client->setup_channel());
    EXPECT_EQ(lookup.client->setup_channel().value(), 1001);
}

TEST(Lookup_Grpc, AnswersEachCallWithItsOwnReply) {
    Lookup lookup;
    lookup.peer.set_lookup("carol", 1, "dc7.test");
    ASSERT_FALSE(lookup.client->setup_channel());
    messenger_test::Log_Capture log;
    Lookup_Waiter<api::LookupContactReply> found, missing;
    lookup.client->lookup_identity(identity("carol"), found.callback());
    lookup.client->lookup_identity(identity("nobody"), missing.callback());
    auto [found_error, found_reply] = found.get();
    EXPECT_FALSE(found_error);
    EXPECT_EQ(found_reply.reply().datacenter(), "dc7.test");
    auto [missing_error, missing_reply] = missing.get();
    EXPECT_FALSE(missing_error);
    EXPECT_EQ(missing_reply.reply().result(), api::CONTACT_LOOKUP_NOT_FOUND);
    EXPECT_EQ(log.count("lookup_rpc::AsyncClientCall_Base", "Received: result=2 datacenter="), 1u);

    api::LookupUserRequest user;
    user.mutable_request()->set_username("carol");
    Lookup_Waiter<api::LookupUserReply> user_waiter;
    lookup.client->lookup_user(user, user_waiter.callback());
    EXPECT_EQ(user_waiter.get().second.reply().datacenter(), "dc7.test");
}

TEST(Lookup_Grpc, ReservationTokenNeverReachesTheLog) {
    Lookup lookup;
    ASSERT_FALSE(lookup.client->setup_channel());
    messenger_test::Log_Capture log;
    api::ReserveAccountRequest request;
    request.set_username("dave");
    Lookup_Waiter<api::ReserveAccountReply> waiter;
    lookup.client->reserve_account(request, waiter.callback());
    auto [error, reply] = waiter.get();
    ASSERT_FALSE(error);
    ASSERT_FALSE(reply.token().empty());
    EXPECT_EQ(log.count("lookup_rpc::AsyncClientCall_Base", "Received: result=1"), 1u);
    for (const auto& record : log.records()) EXPECT_EQ(record.message.find(reply.token()), std::string::npos);
}

TEST(Lookup_Grpc, RefusedOrUnreachableGivesRpcErrorAndDefaultReply) {
    {
        Lookup lookup;
        lookup.peer.set_lookup("carol", 1, "dc7.test");
        lookup.peer.set_fault("lookupIdentity", [] {
            messenger_peer::Fault fault;
            fault.reject_code = 5;
            return fault;
        }());
        ASSERT_FALSE(lookup.client->setup_channel());
        Lookup_Waiter<api::LookupContactReply> waiter;
        lookup.client->lookup_identity(identity("carol"), waiter.callback());
        auto [error, reply] = waiter.get();
        EXPECT_EQ(error.value(), 2010);
        EXPECT_EQ(reply.ByteSizeLong(), 0u);
    }
    {
        // A port that was open once and is closed now.
        std::string closed;
        {
            messenger_peer::Peer gone;
            closed = gone.address();
        }
        Lookup lookup(std::chrono::seconds(10), closed);
        ASSERT_FALSE(lookup.client->setup_channel());
        messenger_test::Log_Capture log;
        Lookup_Waiter<api::LookupContactReply> waiter;
        lookup.client->lookup_identity(identity("carol"), waiter.callback());
        EXPECT_EQ(waiter.get().first.value(), 2010);
        EXPECT_EQ(log.count("lookup_rpc::AsyncClientCall_Base", "RPC failed"), 1u);
    }
}

TEST(Lookup_Grpc, SilentServerMeetsTheDeadline) {
    Lookup lookup(std::chrono::milliseconds(500));
    messenger_peer::Fault silent;
    silent.drop_request = true;
    lookup.peer.set_fault("lookupIdentity", silent);
    ASSERT_FALSE(lookup.client->setup_channel());
    Lookup_Waiter<api::LookupContactReply> waiter;
    lookup.client->lookup_identity(identity("carol"), waiter.callback());
    EXPECT_EQ(waiter.get().first.value(), 2010);
}

TEST(Lookup_Grpc, ShutdownCancelsEveryOutstandingLookup) {
    // The deadline is far beyond the hang limit: only the shutdown can end these calls.
    Lookup lookup(std::chrono::hours(1));
    messenger_peer::Fault silent;
    silent.drop_request = true;
    lookup.peer.set_fault("lookupIdentity", silent);
    ASSERT_FALSE(lookup.client->setup_channel());
    Lookup_Waiter<api::LookupContactReply> older, newer;
    lookup.client->lookup_identity(identity("carol"), older.callback());
    lookup.client->lookup_identity(identity("erin"), newer.callback());
    ASSERT_TRUE(lookup.peer.wait_for_calls("lookupIdentity", 2));

    std::promise<std::error_code> completed;
    auto shutdown = std::async(std::launch::async, [&] {
        return lookup.client->shutdown_channel([&](const std::error_code& e) { completed.set_value(e); });
    });
    ASSERT_EQ(shutdown.wait_for(kHangLimit), std::future_status::ready) << "shutdown hangs";
    EXPECT_FALSE(shutdown.get());
    EXPECT_FALSE(completed.get_future().get());
    EXPECT_EQ(older.get().first.value(), 2010);
    EXPECT_EQ(newer.get().first.value(), 2010);
    EXPECT_EQ(lookup.client->shutdown_channel({}).value(), 1001);
    EXPECT_FALSE(lookup.client->setup_channel());
}

}  // namespace
}  // namespace rpc_test
