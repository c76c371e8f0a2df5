// What the talking benchmark's processes share: a library with one connection on the loopback peer,
// its file plug-in devices, and line-based talk between the processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace talkbench {

// Bounds every wait, so that a broken side ends the run instead of hanging it.
constexpr auto kHangBound = std::chrono::seconds(30);
// Pings this often: more than 5 answers arrive within a fraction of a second.
constexpr uint32_t kPingIntervalMs = 20;

// The peer's chains are signed under a test root that lives in the peer's process: it hands the
// root on as hex, and each library process trusts it before connecting.
std::string trustedRootHex();
void trustRoot(const std::string& hex);

// Process CPU time (all threads) in seconds.
double processCpuSeconds();
// CLOCK_MONOTONIC in seconds.
double monotonicSeconds();

// The library of this process with one connection on the peer at 127.0.0.1:`port`, the file
// plug-in linked into `folder`/soundbackends (configure it before). Throws std::runtime_error.
class Session {
public:
    Session(const std::string& folder, uint16_t port, const char* nickname);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    uint64_t connection() const { return m_connection; }
    // Until the connection has a ping deviation, i.e. more than 5 ping answers.
    void awaitPingStatistics();

private:
    uint64_t m_connection = 0;
};

// One line from `fd` without its newline; throws on end of input or after kHangBound.
std::string readLine(int fd);
void writeLine(int fd, const std::string& line);

}  // namespace talkbench
