// A connection on loopback from the page's startConnection to the status-4 listener: the page call
// arrives at the binding object as from the program's page, goes through the Server family, the
// real voice library and the loopback voice peer over UDP, and ends when the binding's listener
// hears status 4 (after the channel tree and the own channel's clients were sent). Yardstick: the
// library's own connect, from cv3client_startConnection to its status-4 callback, in the same
// process against the same peer. One connect per repetition, 20 repetitions each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench_report.h"
#include "binding_host.h"
#include "clientlib_api/cv3client.h"
#include "voice_server_script/peer_server.h"

namespace ui = com::corvelant::client::ui;

namespace {

constexpr int kRepetitions = 20;

// The statuses one connection reports.
binding_host::Signal g_library;

voice_script::PeerServer& peer() {
    static voice_script::PeerServer server;
    return server;
}

std::string make_identity() { return binding_host::new_identity(cv3client_createIdentity, cv3client_freeMemory); }

void BM_LibraryConnect(benchmark::State& state) {
    ClientUIFunctions ui_functions{};
    ClientUIFunctionsRare rare{};
    ui_functions.onConnectStatusChangeEvent = [](cv3_scHandlerID, int status, unsigned int) {
        g_library.set(status);
    };
    if (cv3client_initClientLib(&ui_functions, &rare, 0, nullptr, "") != 0) {
        cvbench::fail(state, "the library did not start");
        return;
    }
    static const std::string identity = make_identity();
    const char* path[] = {""};
    for (auto _ : state) {
        std::uint64_t id = 0;
        (void)cv3client_spawnNewServerConnectionHandler(0, &id);
        g_library.reset();
        const auto start = std::chrono::steady_clock::now();
        const unsigned int error = cv3client_startConnection(id, identity.c_str(), "127.0.0.1", peer().port(),
                                                             "127.0.0.1", "Bench", path, 0, "", "", "");
        const bool established = error == 0 && g_library.wait(4);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!established) cvbench::fail(state, "the library did not connect");
        (void)cv3client_stopConnection(id, "");
        g_library.wait(0);
        (void)cv3client_destroyServerConnectionHandler(id);
    }
    (void)cv3client_destroyClientLib();
}
BENCHMARK(BM_LibraryConnect)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_PageStartConnection(benchmark::State& state) {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cv-bench-connect-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ui::BindingSetup setup;
    setup.folders = binding_host::folders_in(folder);
    binding_host::PageBinding<> page(std::move(setup), new binding_host::HomeFrame());
    binding_host::Signal statuses;
    page.binding->setConnectStatusListener([&statuses](std::uint64_t, int status, int, bool) { statuses.set(status); });
    static const std::string identity = [] {
        // The library is running now (started by the binding object).
        return make_identity();
    }();
    page.binding->identitySync().add({"bench-uuid", identity, "Default", "Bench", "", true});
    for (auto _ : state) {
        std::uint64_t id = 0;
        (void)page.binding->voiceLib().spawnNewServerConnectionHandler(0, &id);
        statuses.reset();
        auto message = binding_host::start_connection(id, peer().port());
        const auto start = std::chrono::steady_clock::now();
        page.Call(message);
        const bool established = statuses.wait(4);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!established) cvbench::fail(state, "the page's connection did not reach status 4");
        (void)page.binding->voiceLib().stopConnection(id, "");
        statuses.wait(0);
        (void)page.binding->voiceLib().destroyServerConnectionHandler(id);
    }
    page.Close();
}
BENCHMARK(BM_PageStartConnection)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Goal: the page's connect takes under 100 ms more than the library's own connect (medians of 20).
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto page = report.spread("BM_PageStartConnection", "real_ns").scaled(1e-9);
    const auto library = report.spread("BM_LibraryConnect", "real_ns").scaled(1e-9);
    report.row("page startConnection to status-4 listener, loopback (median of 20)", page, "s",
               cvbench::Bound::atMost(library.median + 0.100), "library's own connect", library, "s",
               cvbench::Report::ratioOfMedians(page, library), cvbench::Bound::none());
    std::printf("page minus library (medians): %.1f ms\n", (page.median - library.median) * 1e3);
    return 0;
}
