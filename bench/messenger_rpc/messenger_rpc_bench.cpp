// Sequential getIdentities calls to the loopback back end, one at a time, through the datacenter
// client (queue, token, callback on the I/O context) and through the bare generated stub over
// the same kind of channel; and the datacenter client's login round trip.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bench_report.h"
#include "messenger_peer/messenger_peer.h"
#include "messenger_client_lib/src/lib/rpc/Rpc_Grpc.h"
#include "user.grpc.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;

// Compares sequential calls through the client with the same calls through a plain stub, and times
// the client's login. One shared setting holds the back end, the client and the thread that runs
// its callbacks. The benchmark thread starts a call and blocks until the callback hands over the
// result, so one call is in flight at a time.
constexpr int kBatch = 200;

struct Setting {
    messenger_peer::Peer peer;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    // Keeps run() from returning while no call is pending. Members are initialised in the order
    // declared, so the context and this guard both exist before the thread below starts.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io->get_executor()};
    std::thread io_thread{[this] { io->run(); }};
    std::unique_ptr<lib::Rpc_Grpc> client;
    std::string token;

    Setting() {
        messenger_peer::Account account;
        account.username = "alice";
        account.password_hash = "hash-a";
        account.identities = {{"alice-id", "Alice"}};
        peer.add_account(account);
        token = peer.issue_token("alice");
        lib::Backend_Endpoints endpoints;
        // The client is set up under a made-up host name, and this entry leads it to the loopback
        // address of the peer.
        endpoints.resolve["dc1.test:9000"] = peer.address();
        client = std::make_unique<lib::Rpc_Grpc>(io, "dc1.test:9000", true, "", endpoints);
        // The token is given a lifetime of a day, far longer than a run.
        client->setup_channel({"alice", "hash-a"},
                              {token, std::chrono::time_point_cast<lib::Ticks>(std::chrono::system_clock::now() +
                                                                               std::chrono::hours(24))},
                              13);
    }
    ~Setting() {
        // The order matters. The client goes first, while the I/O thread still runs; releasing the
        // guard then lets run() return, and the join waits for that. With the guard still held,
        // the join would never end.
        client.reset();
        work.reset();
        io_thread.join();
    }
};

Setting& setting() {
    // Built by the first benchmark that asks and shared by the rest, so the set-up is done once.
    static Setting s;
    return s;
}

// Waits for one callback at a time.
struct Turn {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    int error = 0;
    // Needed before each call, or the next wait would return at once with the previous result. The
    // old error can stay, because wait reads it only after a new answer has overwritten it.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        answered = false;
    }
    void answer(int e) {
        std::lock_guard<std::mutex> lock(mutex);
        answered = true;
        error = e;
        // Notified with the lock held, so the waiter cannot return, and let its Turn go out of
        // scope, before this call is finished.
        done.notify_one();
    }
    int wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition also covers an answer that arrives before the wait begins.
        done.wait(lock, [this] { return answered; });
        return error;
    }
};

void BM_Client_Identities(benchmark::State& state) {
    Setting& s = setting();
    Turn turn;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            turn.reset();
            s.client->get_identities(std::make_unique<google::protobuf::Empty>(),
                                     [&turn](const std::error_code& e, std::shared_ptr<api::GetIdentitiesReply>) {
                                         turn.answer(e.value());
                                     });
            if (turn.wait() != 0) cvbench::fail(state, "call failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Bare_Stub_Identities(benchmark::State& state) {
    Setting& s = setting();
    // The bare side opens its own channel to the same peer, outside the timed loop.
    auto stub = api::User::NewStub(grpc::CreateChannel(s.peer.address(), grpc::InsecureChannelCredentials()));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // A gRPC client context serves a single call, so each call gets a new one, with the
            // token and deadline set by hand.
            grpc::ClientContext context;
            context.AddMetadata("authorization", "Bearer " + s.token);
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
            api::GetIdentitiesReply reply;
            if (!stub->getIdentities(&context, {}, &reply).ok()) cvbench::fail(state, "call failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Client_Login(benchmark::State& state) {
    Setting& s = setting();
    Turn turn;
    for (auto _ : state) {
        turn.reset();
        s.client->login([&turn](const std::error_code& e) { turn.answer(e.value()); });
        if (turn.wait() != 0) cvbench::fail(state, "login failed");
    }
}

BENCHMARK(BM_Client_Identities)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bare_Stub_Identities)->Unit(benchmark::kMillisecond)->UseRealTime();
// A login is timed singly, not in batches, so main does not divide or invert this figure.
BENCHMARK(BM_Client_Login)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    auto rate_of = [](const cvbench::Spread& batch_ns) {
        cvbench::Spread rate = batch_ns;
        // Turns nanoseconds per batch into calls per second: 200 calls in 50 ms, or 5e7 ns, make
        // 4,000 per second. Minimum and maximum trade places because a longer batch means a lower
        // rate.
        rate.median = kBatch * 1e9 / batch_ns.median;
        rate.min = kBatch * 1e9 / batch_ns.max;
        rate.max = kBatch * 1e9 / batch_ns.min;
        return rate;
    };
    const auto client = rate_of(report.spread("BM_Client_Identities", "real_ns"));
    const auto bare = rate_of(report.spread("BM_Bare_Stub_Identities", "real_ns"));
    // These are rates, so a higher ratio is better for the client: 8,000 against 10,000 per second
    // gives 0.8, above the limit.
    report.row("sequential get_identities through the datacenter client", client, "/s", {},
               "bare stub", bare, "/s", cvbench::Report::ratioOfMedians(client, bare),
               cvbench::Bound::atLeast(0.70));
    report.figure("login round trip (median)", report.spread("BM_Client_Login", "real_ns").scaled(1e-3), "us");
    return 0;
}
