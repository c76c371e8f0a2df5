// The thread and poll loop shared by the loopback DNS and cvdns peers: listening sockets whose
// connections are accepted and read, datagram sockets handed over when readable, and a wake
// descriptor that ends the loop. The callbacks run on the peer's thread.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace cvtest {

struct Peer_Connection {
    int fd = -1;
    std::string buffer;
    bool answered = false;
};

class Peer_Loop {
public:
    struct Callbacks {
        // A connection has bytes (or was closed by the peer); false closes it.
        std::function<bool(Peer_Connection&)> on_readable;
        // A datagram socket of `datagram_fds` is readable.
        std::function<void(int fd)> on_datagram;
        // Time until the next scheduled work in milliseconds, or -1; then called after each wake-up.
        std::function<int()> next_timeout_ms;
        std::function<void()> on_tick;
    };

    Peer_Loop();
    ~Peer_Loop();  // stops the thread and closes every accepted connection
    Peer_Loop(const Peer_Loop&) = delete;
    Peer_Loop& operator=(const Peer_Loop&) = delete;

    void start(std::vector<int> listen_fds, std::vector<int> datagram_fds, Callbacks callbacks);
    void stop();
    // Only on the peer's thread: whether the connection is still open.
    bool is_open(int fd) const;

private:
    void run();

    int wake_ = -1;
    std::vector<int> listen_fds_;
    std::vector<int> datagram_fds_;
    Callbacks callbacks_;
    std::vector<Peer_Connection> connections_;
    std::thread thread_;
};

}  // namespace cvtest
