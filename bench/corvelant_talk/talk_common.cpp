#include "talk_common.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <cstdlib>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "file_backend_harness.h"
#include "schandler/server_connection_handler.h"

namespace talkbench {
namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::map<uint64_t, int> g_status;

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

std::string trustedRootHex() {
    const auto root = com::corvelant3::cv3cert::getRootKeyRecord();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : root.key) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

void trustRoot(const std::string& hex) {
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::runtime_error("not a root key: " + hex);
    uint8_t key[32];
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    com::corvelant3::cv3cert::setRootKeyRecord(com::corvelant3::cv3cert::Root_Key_Record::held(key));
}

double processCpuSeconds() { return seconds(CLOCK_PROCESS_CPUTIME_ID); }
double monotonicSeconds() { return seconds(CLOCK_MONOTONIC); }

Session::Session(const std::string& folder, uint16_t port, const char* nickname) {
    const std::filesystem::path backends = std::filesystem::path(folder) / "soundbackends";
    std::filesystem::create_directories(backends);
    std::filesystem::remove(backends / "file_linux64.so");
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), backends / "file_linux64.so");

    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t id, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status[id] = status;
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    TransportTiming timing;
    timing.endpoint.ping_interval_ms = kPingIntervalMs;
    ClientLibPrivate::setTransportTiming(timing);
    if (cv3client_initClientLib(&ui, &rare, getenv("TALKBENCH_LOG") ? 2 : 0, nullptr, folder.c_str()) != 0)
        throw std::runtime_error("the library did not start");
    if (cv3client_spawnNewServerConnectionHandler(0, &m_connection) != 0) {
        cv3client_destroyClientLib();
        throw std::runtime_error("no connection handler");
    }
    char* identity = nullptr;
    unsigned started = cv3client_createIdentity(&identity);
    if (started == 0) {
        started = cv3client_startConnection(m_connection, identity, "127.0.0.1", port, nullptr, nickname, nullptr, 0,
                                            "", "", "hw");
        cv3client_freeMemory(identity);
    }
    std::unique_lock<std::mutex> guard(g_lock);
    const uint64_t id = m_connection;
    if (started != 0 || !g_changed.wait_for(guard, kHangBound, [id] { return g_status[id] == 4; })) {
        guard.unlock();
        cv3client_destroyClientLib();
        throw std::runtime_error(std::string(nickname) + " did not connect (start " + std::to_string(started) +
                                 ", status " + std::to_string(g_status[id]) + ")");
    }
}

Session::~Session() {
    cv3client_destroyClientLib();
    ClientLibPrivate::setTransportTiming(TransportTiming{});
}

void Session::awaitPingStatistics() {
    std::shared_ptr<ServerConnectionHandler> handler;
    if (ClientLibPrivate::instance()->getServerConnectionHandler(m_connection, handler) != 0)
        throw std::runtime_error("connection handler gone");
    const auto limit = std::chrono::steady_clock::now() + kHangBound;
    for (;;) {
        double deviation = 0;
        if (static_cast<SoundConnection&>(*handler).getConnectionVariableAsDouble(0, "connection_ping_deviation",
                                                                                  deviation) == 0)
            return;
        if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("no ping statistics");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string readLine(int fd) {
    std::string line;
    const auto limit = std::chrono::steady_clock::now() + kHangBound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("no line from the other process");
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) throw std::runtime_error("the other process ended its output");
        if (c == '\n') return line;
        line += c;
    }
}

void writeLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write to the other process");
        done += static_cast<size_t>(n);
    }
}

}  // namespace talkbench
