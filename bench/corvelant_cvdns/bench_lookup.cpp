// Lookups per second against the loopback DNS peer: whole lookups through the client (parse, step
// plan, resolver batches, ranking, SRV target resolution), one at a time and 16 in flight.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench_report.h"
#include "client/cvdns_client.h"
#include "corvelog/log.h"
#include "dns/dns_test_server.h"

namespace cvdns = com::corvelant::cvdns;

namespace {

class Bench_Lookup {
public:
    Bench_Lookup() {
        setLogThreshold(LogLevel_WARNING);  // measure the lookup, not the console
        dns.set_srv("_cv3._udp.voice.bench", {{10, 0, 9000, "t.voice.bench"}});
        dns.set_a("t.voice.bench", {"127.0.0.5"});
        dns.set_a("plain.bench", {"127.0.0.6"});
        cvdns::Lookup_Settings settings;
        settings.resolver.servers = std::vector<cvdns::Dns_Server>{{"127.0.0.1", dns.port(), dns.port()}};
        settings.resolver.fallback_servers.clear();
        settings.probe = [] { return cvdns::Address_Families{true, false}; };
        client = std::make_unique<cvdns::CVDNSClient>(io, cvdns::Named_Server_Lookup_Info{}, settings);
        runner = std::thread([this] { io.run(); });
    }
    ~Bench_Lookup() {
        client->stop();
        guard.reset();
        runner.join();
    }

    // Starts `count` lookups of `address` and waits for all; returns how many failed.
    int run(const std::string& address, int count) {
        std::mutex lock;
        std::condition_variable all_done;
        int remaining = count;
        int failed = 0;
        for (int i = 0; i < count; ++i) {
            client->start_resolve_address(address, [&](const auto& results, const auto&, bool, bool, uint32_t code) {
                std::lock_guard<std::mutex> g(lock);
                if (code != 0 || results.empty()) ++failed;
                if (--remaining == 0) all_done.notify_one();
            });
        }
        std::unique_lock<std::mutex> g(lock);
        all_done.wait(g, [&] { return remaining == 0; });
        return failed;
    }

    cvtest::Dns_Test_Server dns;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
    std::unique_ptr<cvdns::CVDNSClient> client;
    std::thread runner;
};

void lookups(benchmark::State& state, const char* address) {
    Bench_Lookup bench;
    const int in_flight = static_cast<int>(state.range(0));
    int failed = 0;
    for (auto _ : state) failed += bench.run(address, in_flight);
    if (failed != 0) cvbench::fail(state, "a lookup failed");
    state.SetItemsProcessed(state.iterations() * in_flight);
}

void BM_LookupSrvHost(benchmark::State& state) { lookups(state, "voice.bench"); }
void BM_LookupAddressRecordHost(benchmark::State& state) { lookups(state, "plain.bench:9987"); }
void BM_LookupNumericAddress(benchmark::State& state) { lookups(state, "127.0.0.1:9987"); }

BENCHMARK(BM_LookupSrvHost)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_LookupAddressRecordHost)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_LookupNumericAddress)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    for (const char* kind : {"SrvHost", "AddressRecordHost", "NumericAddress"}) {
        for (const char* in_flight : {"1", "16"}) {
            report.figure(std::string("lookups, ") + kind + ", " + in_flight + " in flight",
                          report.spread(std::string("BM_Lookup") + kind + "/" + in_flight + "/real_time", "items_per_second"),
                          "/s");
        }
    }
    return 0;
}
