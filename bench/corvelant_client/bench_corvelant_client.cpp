// Connection handler figures: the time from cv3client_startConnection to status 4 against the
// scripted server on the loopback voice peer (UDP on 127.0.0.1, INIT1 puzzle, both sides' crypto),
// and the cost of one received command from the encrypted datagram (the transport's receive gate:
// header, replay window, decryption and verification, command reassembly) to its handler.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "bench_report.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "packet/packet_crypto.h"
#include "packet/packet_header.h"
#include "packet/transport_endpoint.h"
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

void BM_StartToEstablished(benchmark::State& state) {
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = onStatus;
    ClientUIFunctionsRare rare{};
    if (cv3client_initClientLib(&ui, &rare, 0, nullptr, "") != 0) {
        cvbench::fail(state, "library init failed");
        return;
    }
    uint64_t id = 0;
    char* identity = nullptr;
    if (cv3client_spawnNewServerConnectionHandler(0, &id) != 0 || cv3client_createIdentity(&identity) != 0) {
        cvbench::fail(state, "handler or identity failed");
        cv3client_destroyClientLib();
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<voice_script::PeerServer>();
        state.ResumeTiming();
        auto begin = std::chrono::steady_clock::now();
        uint32_t rc = cv3client_startConnection(id, identity, "127.0.0.1", server->port(), nullptr, "Bench", nullptr, 0,
                                                "", "", "hw");
        if (rc != 0) {
            cvbench::fail(state, "start failed");
            break;
        }
        waitStatus(4);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        (void)cv3client_stopConnection(id, "");
        waitStatus(0);
    }
    cv3client_freeMemory(identity);
    cv3client_destroyClientLib();
}
BENCHMARK(BM_StartToEstablished)->Iterations(1)->Repetitions(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// Server command datagrams with ids 0..65535 of generation 0, sealed once under agreed keys.
struct SealedCommands {
    static constexpr size_t kCount = 65536;
    explicit SealedCommands(const std::string& text) : size(cvtransport::kServerHeaderSize + text.size()) {
        bytes.resize(size * kCount);
        cvtransport::PacketCrypto crypto;
        startAgreed(crypto);
        for (uint32_t id = 0; id < kCount; ++id) {
            uint8_t* d = &bytes[id * size];
            cvtransport::writeHeader(cvtransport::Role::Server,
                                     {uint16_t(id), 0, uint8_t(cvtransport::PacketType::Command)}, d);
            std::memcpy(d + cvtransport::kServerHeaderSize, text.data(), text.size());
            crypto.seal(cvtransport::Role::Server, 0, d, size);
        }
    }
    static void startAgreed(cvtransport::PacketCrypto& crypto) {
        uint8_t iv[64], secret[64];
        for (int i = 0; i < 64; ++i) iv[i] = uint8_t(i), secret[i] = uint8_t(0x40 + i);
        crypto.startCrypto(2, iv, secret, secret);
    }
    const uint8_t* at(uint32_t n) const { return &bytes[(n % kCount) * size]; }
    size_t size;
    std::vector<uint8_t> bytes;
};

std::unique_ptr<cvtransport::TransportEndpoint> agreedEndpoint() {
    auto endpoint = std::make_unique<cvtransport::TransportEndpoint>(
        cvtransport::Role::Client, cvtransport::kMtuIpv4, cvtransport::EndpointTiming{},
        [](const uint8_t*, size_t) {});  // acknowledgements go nowhere
    SealedCommands::startAgreed(endpoint->crypto());
    return endpoint;
}

// One datagram through the gate and, as the transport's connection does, into an IncomingPacket
// for the handler's dispatch (parse, table lookup, the "error" handler's return-code work).
void BM_ReceivedCommandToHandler(benchmark::State& state) {
    // The library's handler on the in-process scripted transport; a fresh script installs its own
    // test root for the chains it issues.
    voice_script::ScriptTransportFactory factory;
    factory.script = std::make_shared<voice_script::ServerScript>();
    ClientLibPrivate::setTransportFactory(factory.make());
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = onStatus;
    ClientUIFunctionsRare rare{};
    uint64_t id = 0;
    char* identity = nullptr;
    std::shared_ptr<ServerConnectionHandler> handler;
    if (cv3client_initClientLib(&ui, &rare, 0, nullptr, "") != 0 || cv3client_spawnNewServerConnectionHandler(0, &id) != 0 ||
        cv3client_createIdentity(&identity) != 0 ||
        cv3client_startConnection(id, identity, "127.0.0.1", 9987, nullptr, "Bench", nullptr, 0, "", "", "hw") != 0 ||
        ClientLibPrivate::instance()->getServerConnectionHandler(id, handler) != 0) {
        cvbench::fail(state, "connect failed");
        cv3client_destroyClientLib();
        ClientLibPrivate::setTransportFactory(nullptr);
        return;
    }
    cv3client_freeMemory(identity);
    waitStatus(4);
    const SealedCommands sealed("error id=0 msg=ok return_code=12345");
    const SourceEndpoint source = toSourceEndpoint(*parseAddressLiteral("127.0.0.1", 9987));
    auto endpoint = agreedEndpoint();
    std::vector<uint8_t> d(sealed.size);
    cvtransport::Deliveries out;
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(d.data(), sealed.at(n), sealed.size);
        cvtransport::DropReason why;
        if (!endpoint->receive(d.data(), d.size(), 1, out, why) || out.commands.size() != 1) {
            cvbench::fail(state, "datagram dropped");
            break;
        }
        for (auto& c : out.commands) {
            std::vector<uint8_t> bytes(cvtransport::kServerHeaderSize + c.text.size());
            cvtransport::writeHeader(cvtransport::Role::Server,
                                     {c.packet_id, 0, uint8_t(cvtransport::PacketType::Command)}, bytes.data());
            std::memcpy(bytes.data() + cvtransport::kServerHeaderSize, c.text.data(), c.text.size());
            handler->onCommandPacket(std::make_unique<IncomingPacket>(std::move(bytes), source, c.generation));
        }
        out.commands.clear();
        if (++n % SealedCommands::kCount == 0) {
            state.PauseTiming();
            endpoint = agreedEndpoint();  // the same ids come round again
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    handler.reset();
    (void)cv3client_stopConnection(id, "");
    waitStatus(0);
    cv3client_destroyClientLib();
    ClientLibPrivate::setTransportFactory(nullptr);
}
BENCHMARK(BM_ReceivedCommandToHandler);
}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    report.figure("cv3client_startConnection to status 4 on loopback",
                  report.spread("BM_StartToEstablished", "real_ns").scaled(1e-9), "s");
    report.figure("received command, datagram to handler, one core",
                  report.spread("BM_ReceivedCommandToHandler", "items_per_second"), "/s");
    // The large view: over UDP (transport and handlers) against in process (handlers alone).
    const cvbench::Spread handlers = report.spread("BM_LargeViewInProcess", "real_ns").scaled(1e-9);
    for (const auto& [arg, label] : {std::pair{"1", "compressed"}, std::pair{"0", "uncompressed"}}) {
        const cvbench::Spread overUdp =
            report.spread(std::string("BM_LargeViewOverPeer/") + arg, "real_ns").scaled(1e-9);
        report.row(std::string("2,000 channels and 5,000 clients, initserver to status 4 over UDP, ") + label,
                   overUdp, "s", std::string(arg) == "1" ? cvbench::Bound::atMost(0.100) : cvbench::Bound::none(),
                   "handlers alone (in process)", handlers, "s", cvbench::Report::ratioOfMedians(overUdp, handlers),
                   cvbench::Bound::none());
    }
    report.figure("2,000 channels and 5,000 clients, handlers alone (in process)", handlers, "s");
    return 0;
}
