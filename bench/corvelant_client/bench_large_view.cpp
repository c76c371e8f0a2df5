// The time from "initserver" to status 4 for a server of 2,000 channels and 5,000 clients: one
// channel list, then one enter view per channel holding clients (1,000 of them, five clients
// each), all before "channellistfinished". Over UDP from the loopback voice peer with the
// peer's commands compressed or not, and in-process over the scripted transport, which leaves
// the handlers' share (parse, tree, callbacks); the difference is the transport's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench_report.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "voice_server_script/peer_server.h"
#include "voice_server_script/voice_server_script.h"

namespace {
using Clock = std::chrono::steady_clock;

std::vector<std::string> largeView() {
    std::vector<std::string> out;
    // 200 top-level channels with 9 sub-channels each.
    std::string list = "channellist";
    uint64_t cid = 0;
    auto channel = [&](uint64_t id, uint64_t parent) {
        list += (id == 1 ? " " : "|");
        list += "cid=" + std::to_string(id) + " cpid=" + std::to_string(parent) + " channel_name=Channel\\s" +
                std::to_string(id) + " channel_order=0 channel_codec=4 channel_codec_quality=6 "
                "channel_needed_talk_power=0 channel_flag_permanent=1";
    };
    for (int top = 0; top < 200; ++top) {
        const uint64_t parent = ++cid;
        channel(parent, 0);
        for (int sub = 0; sub < 9; ++sub) channel(++cid, parent);
    }
    out.push_back(std::move(list));
    uint32_t clid = 100;
    for (uint64_t target = 1; target <= 1000; ++target) {
        std::string enter = "notifycliententerview cfid=0 ctid=" + std::to_string(target) + " reasonid=0";
        for (int i = 0; i < 5; ++i, ++clid) {
            enter += (i == 0 ? " " : "|");
            enter += "clid=" + std::to_string(clid) + " client_nickname=User\\s" + std::to_string(clid) +
                     " client_unique_identifier=uid" + std::to_string(clid) + "AAAAAAAAAAAAAAAAAAAAAAA=" +
                     " client_input_hardware=1 client_output_hardware=1 client_talk_power=25 "
                     "client_servergroups=8 client_channel_group_id=5 client_away=0";
        }
        out.push_back(std::move(enter));
    }
    return out;
}

std::mutex g_lock;
std::condition_variable g_changed;
int g_status = 0;
Clock::time_point g_connected;    // status 2: "initserver" handled
Clock::time_point g_established;  // status 4

void onStatus(uint64_t, int status, unsigned) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(g_lock);
    if (status == 2) g_connected = now;
    if (status == 4) g_established = now;
    g_status = status;
    g_changed.notify_all();
}
bool waitStatus(int status) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(60), [&] { return g_status == status; });
}

// One library with one handler; `run` makes each connect and returns the port to connect to.
template <typename Connect>
void measure(benchmark::State& state, Connect prepare) {
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = onStatus;
    ClientUIFunctionsRare rare{};
    uint64_t id = 0;
    char* identity = nullptr;
    if (cv3client_initClientLib(&ui, &rare, 0, nullptr, "") != 0 || cv3client_spawnNewServerConnectionHandler(0, &id) != 0 ||
        cv3client_createIdentity(&identity) != 0) {
        cvbench::fail(state, "library set-up failed");
        cv3client_destroyClientLib();
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto [port, keep] = prepare();
        state.ResumeTiming();
        if (cv3client_startConnection(id, identity, "127.0.0.1", port, nullptr, "Bench", nullptr, 0, "", "", "hw") != 0 ||
            !waitStatus(4)) {
            cvbench::fail(state, "connect failed");
            break;
        }
        {
            std::lock_guard<std::mutex> guard(g_lock);
            state.SetIterationTime(std::chrono::duration<double>(g_established - g_connected).count());
        }
        (void)cv3client_stopConnection(id, "");
        (void)waitStatus(0);
        keep.reset();
    }
    cv3client_freeMemory(identity);
    cv3client_destroyClientLib();
}

void BM_LargeViewOverPeer(benchmark::State& state) {
    const bool compress = state.range(0) != 0;
    const std::vector<std::string> view = largeView();
    measure(state, [&] {
        voice_script::Faults faults;
        // The build decides whether the client compresses too.
        faults.serverVersion = compress ? "3.0.0 [Build: 1600000000" : "3.0.0 [Build: 1300000000";
        voicepeer::Options options;
        options.compressCommands = compress;
        auto server = std::make_shared<voice_script::PeerServer>(faults, options);
        server->script().setChannelView(view);
        return std::make_pair(server->port(), std::shared_ptr<void>(server));
    });
}
BENCHMARK(BM_LargeViewOverPeer)->Arg(1)->Arg(0)->Iterations(1)->Repetitions(10)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargeViewInProcess(benchmark::State& state) {
    voice_script::ScriptTransportFactory factory;
    factory.script = std::make_shared<voice_script::ServerScript>();
    factory.script->setChannelView(largeView());
    ClientLibPrivate::setTransportFactory(factory.make());
    measure(state, [] { return std::make_pair(uint16_t{9987}, std::shared_ptr<void>()); });
    ClientLibPrivate::setTransportFactory(nullptr);
}
BENCHMARK(BM_LargeViewInProcess)->Iterations(1)->Repetitions(10)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
}  // namespace
