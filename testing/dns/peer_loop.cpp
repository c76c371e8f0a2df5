#include "dns/peer_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace cvtest {

Peer_Loop::Peer_Loop() : wake_(::eventfd(0, EFD_CLOEXEC)) {}

Peer_Loop::~Peer_Loop() {
    stop();
    for (const auto& c : connections_) ::close(c.fd);
    ::close(wake_);
}

void Peer_Loop::start(std::vector<int> listen_fds, std::vector<int> datagram_fds, Callbacks callbacks) {
    listen_fds_ = std::move(listen_fds);
    datagram_fds_ = std::move(datagram_fds);
    callbacks_ = std::move(callbacks);
    thread_ = std::thread([this] { run(); });
}

void Peer_Loop::stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
}

bool Peer_Loop::is_open(int fd) const {
    return std::any_of(connections_.begin(), connections_.end(), [fd](const Peer_Connection& c) { return c.fd == fd; });
}

void Peer_Loop::run() {
    while (true) {
        std::vector<pollfd> fds = {{wake_, POLLIN, 0}};
        for (int fd : listen_fds_) fds.push_back({fd, POLLIN, 0});
        for (int fd : datagram_fds_) fds.push_back({fd, POLLIN, 0});
        const size_t first_connection = fds.size();
        for (const auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), callbacks_.next_timeout_ms ? callbacks_.next_timeout_ms() : -1);
        if (fds[0].revents) return;
        for (size_t i = 1; i < first_connection; ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            if (i <= listen_fds_.size()) {
                const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) connections_.push_back({fd, {}, false});
            } else if (callbacks_.on_datagram) {
                callbacks_.on_datagram(fds[i].fd);
            }
        }
        for (size_t i = first_connection; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto it = std::find_if(connections_.begin(), connections_.end(),
                                   [&](const Peer_Connection& c) { return c.fd == fds[i].fd; });
            if (it != connections_.end() && !callbacks_.on_readable(*it)) {
                ::close(it->fd);
                connections_.erase(it);
            }
        }
        if (callbacks_.on_tick) callbacks_.on_tick();
    }
}

}  // namespace cvtest
