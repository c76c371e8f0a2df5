// Connection handler figures: the time from the start of a connection to status 4 against the
// scripted server on the loopback voice peer (UDP on 127.0.0.1, INIT1 puzzle, both sides' crypto),
// and the cost of one received command from the transport's packet to its handler.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "encryption/cryptlib.h"
#include "encryption/crypto_provider.h"
#include "encryption/ed25519.h"
#include "encryption/key_manager.h"
#include "net/udp_client.h"
#include "schandler/packet_handler_transport.h"
#include "schandler/server_connection_handler.h"
#include "voice_server_script/peer_server.h"
#include "voice_server_script/voice_server_script.h"

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
int g_status = 0;

void onStatus(uint64_t, int status, unsigned) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_status = status;
    g_changed.notify_all();
}
void waitStatus(int status) {
    std::unique_lock<std::mutex> guard(g_lock);
    g_changed.wait(guard, [&] { return g_status == status; });
}

struct Setup {
    Setup() { chaincrypto_install_hash(std::make_shared<Cryptlib>()); }
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ClientUIFunctionsHidden hidden{};
    std::set<std::string, std::less<>> names;
    voice_script::ScriptTransportFactory factory;

    std::unique_ptr<ServerConnectionHandler> handler() {
        ui.onConnectStatusChangeEvent = onStatus;
        ScHandlerContext context;
        context.ui = &ui;
        context.uiRare = &rare;
        context.uiHidden = &hidden;
        context.notificationNames = &names;
        context.transportFactory = factory.make();
        uint32_t error = 0;
        return std::make_unique<ServerConnectionHandler>(1, context, error);
    }
};

Setup& setup() {
    static Setup s;
    if (!s.factory.script) s.factory.script = std::make_shared<voice_script::ServerScript>();
    return s;
}

void BM_StartToEstablished(benchmark::State& state) {
    Setup& s = setup();
    s.ui.onConnectStatusChangeEvent = onStatus;
    UDPClient udp(2);
    ScHandlerContext context;
    context.ui = &s.ui;
    context.uiRare = &s.rare;
    context.uiHidden = &s.hidden;
    context.notificationNames = &s.names;
    context.transportFactory = [&udp](SCBody& body, int port) { return makePacketHandlerTransport(udp, body, port); };
    uint32_t error = 0;
    ServerConnectionHandler handler(1, context, error);
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<voice_script::PeerServer>();
        auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
        state.ResumeTiming();
        auto begin = std::chrono::steady_clock::now();
        uint32_t rc = handler.startConnection(std::move(key), 1, "127.0.0.1", server->port(), "", "Bench", "", "", "",
                                              "hw", nullptr);
        if (rc != 0) state.SkipWithError("start failed");
        waitStatus(4);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        (void)handler.stopConnection("");
        waitStatus(0);
    }
}
BENCHMARK(BM_StartToEstablished)->Iterations(1)->Repetitions(100)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReceivedCommandToHandler(benchmark::State& state) {
    // A fresh script: each script installs its own test root for the chains it issues.
    setup().factory.script = std::make_shared<voice_script::ServerScript>();
    auto handler = setup().handler();
    auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    (void)handler->startConnection(std::move(key), 1, "127.0.0.1", 9987, "", "Bench", "", "", "", "hw", nullptr);
    waitStatus(4);
    const std::string text = "error id=0 msg=ok return_code=12345";
    std::vector<uint8_t> datagram(11, 0);
    datagram[10] = 2;
    datagram.insert(datagram.end(), text.begin(), text.end());
    const SourceEndpoint source = toSourceEndpoint(*parseAddressLiteral("127.0.0.1", 9987));
    for (auto _ : state) {
        handler->onCommandPacket(std::make_unique<IncomingPacket>(datagram, source, 0));
    }
    state.SetItemsProcessed(state.iterations());
    (void)handler->stopConnection("");
    waitStatus(0);
}
BENCHMARK(BM_ReceivedCommandToHandler);
}  // namespace

BENCHMARK_MAIN();
