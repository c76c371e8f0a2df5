// A login of the messenger account against the loopback back end, from the login command to its
// answer (services started, keys backed up and published): for a new account (fresh folder) and
// for a re-login with the stored token (one identity). Each login runs two 64 MiB Argon2id
// computations (the account's local key, and the backup's outer key of the one identity); the
// yardstick is one such computation measured in the same process.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <unistd.h>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "bench_report.h"
#include "crypto/Crypto_Provider.h"
#include "messenger_peer/messenger_peer.h"
#include "root/Client_Root.h"

namespace {

using namespace com::corvelant::messenger::lib;

struct Backend {
    Backend() {
        peer.add_account({"alice", "hash", "dc1.test", {{"alice-id", "Alice"}}});
        peer.set_lookup("alice", 1, "dc1.test");
        messenger_peer::Login_Script script;
        script.client_minimal_version = 13;
        peer.script_login(script);
        endpoints.resolve["messenger-lookup.test:9200"] = peer.address();
        endpoints.resolve["dc1.test:9000"] = peer.address();
    }
    messenger_peer::Peer peer;
    Backend_Endpoints endpoints;
};

Backend& backend() {
    static Backend instance;
    return instance;
}

std::filesystem::path folder_for(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("cv_account_bench_" + std::to_string(getpid()) + "_" + name);
}

std::unique_ptr<Client_Root> make_root(const std::filesystem::path& folder) {
    auto root = std::make_unique<Client_Root>(folder.string(), folder.string(), true, "", Client_Root::Service_Factory{},
                                              backend().endpoints);
    root->initialise("system");
    root->start();
    return root;
}

int send(Client_Root& root, Message_Ptr command) {
    std::promise<int> done;
    root.send_message(std::move(command), [&done](Message_Ptr reply) {
        done.set_value(static_cast<External_Message_Empty&>(*reply).error.value());
    });
    return done.get_future().get();
}

int login(Client_Root& root, bool new_account) {
    return send(root, std::make_shared<External_Message_Login>("alice", "hash", "test", "bench-secret", new_account));
}

void BM_Login_New_Account(benchmark::State& state) {
    const auto folder = folder_for("new");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        auto root = make_root(folder);
        state.ResumeTiming();
        if (login(*root, /*new_account=*/true) != 0) cvbench::fail(state, "login failed");
        state.PauseTiming();
        send(*root, std::make_shared<External_Message_Logout>());
        root.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}

void BM_Relogin_Stored_Token(benchmark::State& state) {
    const auto folder = folder_for("stored");
    std::filesystem::remove_all(folder);
    {
        auto root = make_root(folder);
        if (login(*root, /*new_account=*/true) != 0) cvbench::fail(state, "first login failed");
        send(*root, std::make_shared<External_Message_Logout>());
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto root = make_root(folder);
        state.ResumeTiming();
        if (login(*root, /*new_account=*/false) != 0) cvbench::fail(state, "login failed");
        state.PauseTiming();
        send(*root, std::make_shared<External_Message_Logout>());
        root.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}

// The key-derivation engine the login uses.
void BM_Argon2id(benchmark::State& state) {
    auto& engine = com::corvelant::messenger::crypto::get_crypto_provider().get_key_derivation_hash_engine();
    const std::vector<uint8_t> secret(12, 'b');
    const std::vector<uint8_t> salt(32, 's');
    for (auto _ : state) {
        auto result = engine.hash(secret, salt);
        benchmark::DoNotOptimize(result.hash.data());
    }
}

BENCHMARK(BM_Login_New_Account)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Relogin_Stored_Token)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Argon2id)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto argon2 = report.spread("BM_Argon2id", "real_ns").scaled(1e-6);
    const auto fresh = report.spread("BM_Login_New_Account", "real_ns").scaled(1e-6);
    const auto stored = report.spread("BM_Relogin_Stored_Token", "real_ns").scaled(1e-6);
    const auto two_argon2 = argon2.scaled(2);
    report.row("login of a new account to its answer", fresh, "ms", cvbench::Bound::none(), "two Argon2id",
               two_argon2, "ms", cvbench::Report::ratioOfMedians(fresh, two_argon2), cvbench::Bound::none());
    report.row("re-login with the stored token, one identity", stored, "ms", cvbench::Bound::atMost(1000),
               "two Argon2id", two_argon2, "ms", cvbench::Report::ratioOfMedians(stored, two_argon2),
               cvbench::Bound::none());
    // The share of each login spent in its two Argon2id computations.
    report.figure("share of the new account's login in Argon2id",
                  cvbench::Report::ratioOfMedians(two_argon2, fresh).scaled(100), "%");
    report.figure("share of the re-login in Argon2id",
                  cvbench::Report::ratioOfMedians(two_argon2, stored).scaled(100), "%");
    return 0;
}
