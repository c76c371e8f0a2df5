// Message figures: sealing one copy of a 1 KB chat message and opening it at the recipient (with its
// key lookups, keys already read once) against the bare library chain doing the same crypto on the
// same bytes (crypto_box_seal and crypto_sign_detached; crypto_sign_verify_detached and
// crypto_box_seal_open); and 1,000 messages from Alice to Bob over TLS through the loopback back
// end, with the program's own timers: the rate the back end accepted them (Alice's outbox empty),
// the rate Bob showed them, and the median and 95th percentile from the send to Bob's
// "chat_new_event". The flow is measured once without faults and once under the back end's random
// faults (a tenth of the requests and replies dropped, a tenth of the entries filed twice, pages
// shuffled) with one disconnect.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "Chat_Pair.h"
#include "bench_report.h"
#include "http/http_peers.h"
#include "incoming/Container_Opening.h"
#include "keys/Keys_Service.h"
#include "messages/Message_Sealing.h"
#include "tempdir/temp_dir.h"

namespace {

using namespace e2e;
using com::corvelant::messenger::crypto::Key_Usage;
namespace ckeys = com::corvelant::messenger::keys;

// Times three things: sealing and opening one message through the messaging library, the same work
// done with bare libsodium calls, and a full run of messages between two clients. The clean and
// faulty worlds are built on first use. The sealing and opening figures borrow their keys from the
// clean world, so asking for the shared sample starts that world too. The flow runs send from one
// client and poll the other until every text has been shown. The main function initialises
// libsodium, runs the benchmarks, turns their results into report rows, and then releases the
// shared objects.
constexpr int kFlowMessages = 1000;
// Openings are grouped so that the hand-over to Bob's worker is spread over 64 of them. The bare
// loop uses the same count, and main divides both times by it: an iteration of 6.4 ms is reported
// as 100 us per opening.
constexpr int kOpensPerRun = 64;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct World {
    explicit World(bool faults) {
        // Issued before the pair is built, because the pair takes the certificate and key text in
        // its constructor.
        identity = certificates.issue({"dc1.test", "messenger-lookup.test"});
        pair = std::make_unique<Chat_Pair>(identity.cert_pem, identity.key_pem, read_file(certificates.ca_file()),
                                           folder_a.path(), folder_b.path(), /*short_timers=*/false);
        // An empty string means success. Anything else is the reason for the failure, and the run
        // aborts because no later figure could be measured.
        const std::string failed = pair->start();
        if (!failed.empty()) {
            std::fprintf(stderr, "set-up failed: %s\n", failed.c_str());
            std::abort();
        }
        // Faults are switched on only after a successful start, so the set-up itself runs without
        // them. They are limited to the three methods named here.
        if (faults) {
            messenger_peer::Random_Faults random;
            random.seed = 57;
            random.drop_request_percent = 10;
            random.drop_reply_percent = 10;
            random.duplicate_entry_percent = 10;
            random.reorder_pages = true;
            random.methods = {"sendMessage", "getInboxUpdates", "updateInboxReceiveStates"};
            pair->peer.set_random_faults(random);
        }
    }
    // The pair is stopped before any member is destroyed. It is also declared after the
    // certificates and folders it was given, so it is destroyed before them.
    ~World() { pair->stop(); }

    cvtest::http::TestCertificates certificates;
    cvtest::http::TlsIdentity identity;
    cvtest::TempDir folder_a;
    cvtest::TempDir folder_b;
    std::unique_ptr<Chat_Pair> pair;
    // Kept in the world rather than in a run, so texts stay distinct when the same world is used
    // again: "r1 0" in the first round, "r2 0" in the second.
    int rounds = 0;
};

// Made at first use, ended before the program ends (their clients' threads must not outlive main).
std::unique_ptr<World> g_clean;
std::unique_ptr<World> g_faulty;
World& clean_world() {
    if (!g_clean) g_clean = std::make_unique<World>(false);
    return *g_clean;
}
World& faulty_world() {
    if (!g_faulty) g_faulty = std::make_unique<World>(true);
    return *g_faulty;
}

// Reads the keys on the client's worker and returns a copy of the first pair with the wanted
// usage, so the result does not depend on the looked-up entries. An error or a missing key ends
// the program.
ckeys::Public_Private_Key_Pair own_key(Chat_Client& c, Key_Usage usage) {
    return c.on_worker([&] {
        auto [error, entries] = c.root().get_keys_service().get_private_keys_for_identities({c.id});
        for (auto& entry : entries)
            for (auto& pair : entry.key_pairs)
                if (!error && pair.key_usage == usage) return pair;
        std::fprintf(stderr, "no own key\n");
        std::abort();
        return ckeys::Public_Private_Key_Pair();
    });
}

// One copy of a 1 KB chat message from Alice to Bob, and the keys of both ends.
struct Sealing {
    // The keys follow the direction of the message: Alice's signing pair and Bob's encryption
    // pair. Swapping them would produce a container that doesn't match the sender and recipient
    // set in the copy.
    Sealing() {
        Chat_Pair& p = *clean_world().pair;
        sign = own_key(p.a, Key_Usage::IDENTITY_SIGN);
        encrypt = own_key(p.b, Key_Usage::IDENTITY_ENCRYPT);
        api::Message copy = lib::messages::make_outgoing_message(api::MessageId(), p.chat, p.a.id, p.b.id, "device",
                                                                 false, lib::messages::kNotifyMessage);
        copy.mutable_id()->set_message_id("bench-1");
        content = lib::messages::make_message_content(copy, lib::messages::kChatMessageDescription);
        api::ChatMessageExtraContent extra;
        extra.set_message_text(std::string(1024, 'x'));
        content.mutable_extra_content()->PackFrom(extra);
        // Sealed once with the real keys. The parsed container is then the input of every opening
        // in BM_Open.
        auto [bytes, error] = lib::messages::seal_message_content(
            content, sign, ckeys::Public_Key{encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT});
        if (error || !container.ParseFromString(bytes)) std::abort();
        // The bare benchmarks get the whole serialised content, not just the 1,024 characters of
        // text, so the wrapping fields are encrypted there as well.
        plain = content.SerializeAsString();
        // The bare side has key pairs of its own, which need no lookup in a client's key service.
        crypto_box_keypair(bare_box_public, bare_box_secret);
        crypto_sign_keypair(bare_sign_public, bare_sign_secret);
    }
    ckeys::Public_Private_Key_Pair sign;
    ckeys::Public_Private_Key_Pair encrypt;
    api::MessageContent content;
    api::CryptoContainer container;
    std::string plain;
    unsigned char bare_box_public[crypto_box_PUBLICKEYBYTES];
    unsigned char bare_box_secret[crypto_box_SECRETKEYBYTES];
    unsigned char bare_sign_public[crypto_sign_PUBLICKEYBYTES];
    unsigned char bare_sign_secret[crypto_sign_SECRETKEYBYTES];
};

std::unique_ptr<Sealing> g_sealing;
Sealing& sealing() {
    if (!g_sealing) g_sealing = std::make_unique<Sealing>();
    return *g_sealing;
}

void BM_Seal(benchmark::State& state) {
    // Fetched before the loop, so starting the clients and reading the keys is not timed.
    Sealing& s = sealing();
    const ckeys::Public_Key recipient{s.encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT};
    for (auto _ : state) {
        // The copy is made inside the timed loop, so its cost is part of the figure. The shared
        // content stays as it was built for later iterations.
        api::MessageContent content = s.content;
        auto [bytes, error] = lib::messages::seal_message_content(content, s.sign, recipient);
        if (error) cvbench::fail(state, "seal");
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_Seal_Bare(benchmark::State& state) {
    Sealing& s = sealing();
    // A sealed box is longer than its input by a fixed crypto_box_SEALBYTES, so one buffer fits
    // every iteration and no allocation is timed.
    std::vector<unsigned char> sealed(s.plain.size() + crypto_box_SEALBYTES);
    unsigned char signature[crypto_sign_BYTES];
    for (auto _ : state) {
        crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(s.plain.data()), s.plain.size(),
                        s.bare_box_public);
        // The signature covers the sealed bytes, not the plain text, so this step has to follow
        // the sealing. The null argument skips the length output, as a detached signature has a
        // fixed size.
        crypto_sign_detached(signature, nullptr, sealed.data(), sealed.size(), s.bare_sign_secret);
        benchmark::DoNotOptimize(signature);
    }
}

// On Bob's worker (his key service belongs to it): kOpensPerRun openings per iteration.
void BM_Open(benchmark::State& state) {
    Sealing& s = sealing();
    Chat_Client& bob = clean_world().pair->b;
    lib::Log_Source logger("Incoming_Service");
    for (auto _ : state) {
        const bool ok = bob.on_worker([&] {
            bool all = true;
            for (int i = 0; i < kOpensPerRun; ++i) {
                auto [error, content] = lib::incoming::decrypt_and_validate_crypto_container(
                    s.container, bob.root().get_keys_service(), logger);
                // A failure is remembered, but the loop goes on, so each iteration still does all
                // 64 openings.
                all = all && !error;
                benchmark::DoNotOptimize(content);
            }
            return all;
        });
        if (!ok) cvbench::fail(state, "open");
    }
}

void BM_Open_Bare(benchmark::State& state) {
    Sealing& s = sealing();
    std::vector<unsigned char> sealed(s.plain.size() + crypto_box_SEALBYTES);
    std::vector<unsigned char> opened(s.plain.size());
    unsigned char signature[crypto_sign_BYTES];
    // Sealing and signing happen once, ahead of the loop, which leaves only verification and
    // opening in the measured time.
    crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(s.plain.data()), s.plain.size(),
                    s.bare_box_public);
    crypto_sign_detached(signature, nullptr, sealed.data(), sealed.size(), s.bare_sign_secret);
    for (auto _ : state) {
        for (int i = 0; i < kOpensPerRun; ++i) {
            // Verification comes first, and the short-circuit skips the opening when it fails.
            if (crypto_sign_verify_detached(signature, sealed.data(), sealed.size(), s.bare_sign_public) != 0 ||
                crypto_box_seal_open(opened.data(), sealed.data(), sealed.size(), s.bare_box_public,
                                     s.bare_box_secret) != 0)
                cvbench::fail(state, "bare open");
            benchmark::DoNotOptimize(opened.data());
        }
    }
}

// Takes its own copy because it sorts. The index is the share times the count, rounded down and
// capped at the last element: 0.5 of 1,000 values gives index 500, the 501st smallest, while a
// share of 1.0 would give 1,000 and is capped to 999. An empty list gives NaN.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

// 1,000 messages from Alice as fast as she can send them; the figures as counters.
void flow(benchmark::State& state, World& world, bool disconnect) {
    Chat_Pair& p = *world.pair;
    for (auto _ : state) {
        const std::string round = "r" + std::to_string(++world.rounds) + " ";
        std::map<std::string, Clock::time_point> sent_at;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kFlowMessages; ++i) {
            // The link goes down before message 333 and comes back before message 353, so 20
            // messages are handed to Alice while it is down. Before reconnecting, the loop waits
            // for a sendMessage to be counted as unavailable, so that the outage is actually met.
            // That wait falls within the time both rates are computed from.
            if (disconnect && i == kFlowMessages / 3) p.peer.set_disconnected(true);
            if (disconnect && i == kFlowMessages / 3 + 20) {
                (void)eventually([&] { return p.peer.count("sendMessage", "unavailable") > 0; });
                p.peer.set_disconnected(false);
            }
            const std::string text = round + std::to_string(i);
            // Stamped before the call, so the latency includes the time spent in send itself.
            sent_at[text] = Clock::now();
            if (p.a.send(p.chat, text) != 0) cvbench::fail(state, "send");
        }
        // The default time point stands for "not yet" and is tested as such in the polling below.
        Clock::time_point accepted{};
        Clock::time_point received{};
        std::vector<double> latencies;
        const bool done = eventually([&] {
            // Latched at the first poll that finds the outbox empty, so its precision is that of
            // the polling. The received time comes from Bob's own stamps instead.
            if (accepted == Clock::time_point{} && p.a.count_rows("Messages_To_Send") == 0) accepted = Clock::now();
            std::set<std::string> seen;
            // Each poll walks Bob's whole list again. Without clearing, messages counted in an
            // earlier poll would be counted twice.
            latencies.clear();
            for (const Shown& shown : p.b.shown()) {
                auto found = sent_at.find(shown.text);
                // Skips texts that are not from this round, and any repeat of a text already seen,
                // so a message shown twice adds one latency.
                if (found == sent_at.end() || !seen.insert(shown.text).second) continue;
                latencies.push_back(std::chrono::duration<double>(shown.at - found->second).count());
                received = std::max(received, shown.at);
            }
            return accepted != Clock::time_point{} && seen.size() == sent_at.size();
        });
        // Leaves before the figures are computed, since either end time may still be unset.
        if (!done) {
            cvbench::fail(state, "messages missing");
            break;
        }
        // Both rates count from the first send. If the outbox is found empty 2 s after the start,
        // the rate is 500 per second.
        state.counters["sent_per_s"] = kFlowMessages / std::chrono::duration<double>(accepted - start).count();
        state.counters["received_per_s"] = kFlowMessages / std::chrono::duration<double>(received - start).count();
        state.counters["median_s"] = percentile(latencies, 0.5);
        state.counters["p95_s"] = percentile(latencies, 0.95);
    }
}

void BM_Flow_Clean(benchmark::State& state) { flow(state, clean_world(), false); }
void BM_Flow_Faults(benchmark::State& state) { flow(state, faulty_world(), true); }

BENCHMARK(BM_Seal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Seal_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open_Bare)->Unit(benchmark::kMicrosecond);
// One iteration is already a full pass of 1,000 messages. Real time is used because the work
// happens largely on other threads, which this thread's CPU time would not show.
BENCHMARK(BM_Flow_Clean)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flow_Faults)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Zero and one both mean the library is ready, one being "already initialised", so only a
    // negative result stops the program.
    if (sodium_init() < 0) return 1;
    cvbench::Report report(argc, argv);
    report.run();
    const auto seal = report.spread("BM_Seal", "real_ns").scaled(1e-9);
    const auto seal_bare = report.spread("BM_Seal_Bare", "real_ns").scaled(1e-9);
    // Only the ratio has a limit. The absolute times are reported without one.
    report.row("seal one copy of a 1 KB message", seal, "s", cvbench::Bound::none(),
               "crypto_box_seal + crypto_sign_detached", seal_bare, "s",
               cvbench::Report::ratioOfMedians(seal, seal_bare), cvbench::Bound::atMost(1.5));
    const auto open = report.spread("BM_Open", "real_ns").scaled(1e-9 / kOpensPerRun);
    const auto open_bare = report.spread("BM_Open_Bare", "real_ns").scaled(1e-9 / kOpensPerRun);
    report.row("open and check one 1 KB copy (keys looked up)", open, "s", cvbench::Bound::none(),
               "crypto_sign_verify_detached + crypto_box_seal_open", open_bare, "s",
               cvbench::Report::ratioOfMedians(open, open_bare), cvbench::Bound::atMost(1.5));
    // Limits apply to the clean run alone; the figures under faults are reported without any.
    for (const auto& [name, label] : {std::pair<const char*, const char*>{"BM_Flow_Clean", "1,000 A to B"},
                                      {"BM_Flow_Faults", "1,000 A to B under faults"}}) {
        const bool clean = std::string(name) == "BM_Flow_Clean";
        report.figure(std::string(label) + ": accepted by the back end", report.spread(name, "sent_per_s"), "/s");
        report.figure(std::string(label) + ": shown at B", report.spread(name, "received_per_s"), "/s",
                      clean ? cvbench::Bound::atLeast(100) : cvbench::Bound::none());
        report.figure(std::string(label) + ": send to shown, median", report.spread(name, "median_s"), "s",
                      clean ? cvbench::Bound::atMost(1.0) : cvbench::Bound::none());
        report.figure(std::string(label) + ": send to shown, 95th percentile", report.spread(name, "p95_s"), "s");
    }
    // The sample holds only copies of keys and messages, so it can go before the worlds. A reset
    // does nothing for an object that was not built, for instance when a filter left its
    // benchmarks out.
    g_sealing.reset();
    g_faulty.reset();
    g_clean.reset();
    return 0;
}
