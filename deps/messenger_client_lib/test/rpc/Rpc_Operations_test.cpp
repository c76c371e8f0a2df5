// The 44 service operations: refused with a default reply while the client is not running, and
// one call of every service carried through the loopback back end under its method.
#include "messenger_client_lib/src/lib/rpc/Rpc_Grpc.h"

#include <set>
#include <string>
#include <vector>

#include "Rpc_Fixture.h"

namespace rpc_test {
namespace {

namespace protobuf = google::protobuf;

std::unique_ptr<lib::Rpc_Grpc> client_of(Io_Thread& io, const messenger_peer::Peer& peer) {
    lib::Backend_Endpoints endpoints;
    endpoints.resolve["dc1.test:9000"] = peer.address();
    return std::make_unique<lib::Rpc_Grpc>(io.io, "dc1.test:9000", true, "", endpoints);
}

// Each operation once; `check` sees its method name, error and whether the reply was given and
// holds only default fields.
template <typename Check>
void call_every_operation(lib::IRpc& client, Check check) {
#define CV_CALL_OPERATION(OP, STUB, METHOD, REQUEST, REPLY)                                   \
    {                                                                                        \
        Waiter<api::REPLY> waiter;                                                           \
        client.OP(std::make_unique<api::REQUEST>(), waiter.callback());                      \
        auto got = waiter.get();                                                             \
        check(#METHOD, got.error, got.reply && got.reply->ByteSizeLong() == 0, got.calls);   \
    }
    CV_RPC_SERVICE_OPERATIONS(CV_CALL_OPERATION)
#undef CV_CALL_OPERATION
}

TEST(Rpc_Operations, EveryOperationBeforeSetUpAndAfterShutdownIsRefused) {
    Io_Thread io;
    messenger_peer::Peer peer;
    auto client = client_of(io, peer);
    int operations = 0;
    auto refused = [&](const char* method, const std::error_code& error, bool default_reply, int calls) {
        ++operations;
        EXPECT_EQ(error.value(), 1001) << method;
        EXPECT_EQ(&error.category(), &lib::messenger_client_error_category()) << method;
        EXPECT_TRUE(default_reply) << method;
        EXPECT_EQ(calls, 1) << method;
    };
    call_every_operation(*client, refused);
    EXPECT_EQ(operations, 44);

    ASSERT_FALSE(client->setup_channel({"alice", "hash-a"}, {}, 13));
    ASSERT_FALSE(client->shutdown_channel({}));
    call_every_operation(*client, refused);
    EXPECT_TRUE(peer.calls().empty());
}

TEST(Rpc_Operations, EveryOperationReachesItsMethod) {
    Io_Thread io;
    messenger_peer::Peer peer;
    peer.add_account(alice());
    auto client = client_of(io, peer);
    ASSERT_FALSE(client->setup_channel({"alice", "hash-a"}, {}, 13));
    api::PrivateDataContainer stored;  // without one, getPrivateData answers NOT_FOUND
    stored.set_version(2);
    peer.set_private_data("alice", stored.SerializeAsString());
    std::vector<std::string> expected{"login"};
    std::vector<int> errors{0};
    call_every_operation(*client, [&](const char* method, const std::error_code& error, bool, int) {
        expected.push_back(method);
        errors.push_back(error.value());
    });
    std::vector<std::string> seen;
    std::set<std::string> authorizations;
    const auto calls = peer.calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        seen.push_back(calls[i].method);
        if (calls[i].method != "login") authorizations.insert(calls[i].authorization);
        // Default requests name no identity or chat of the account: the back end's models refuse
        // them, and the client reports that refusal; everything else succeeds.
        ASSERT_LT(i, errors.size());
        if (calls[i].outcome == "ok")
            EXPECT_EQ(errors[i], 0) << calls[i].method;
        else
            EXPECT_TRUE(calls[i].outcome == "refused" && errors[i] != 0) << calls[i].method;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(authorizations, std::set<std::string>{"Bearer " + client->get_auth_data().token});
}

}  // namespace
}  // namespace rpc_test
