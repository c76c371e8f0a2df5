#include "dns/cvdns_test_server.h"

#include "dns/peer_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace cvtest {

namespace {
constexpr char terminator[] = "\n\r\r\r\n";
}

struct Cvdns_Test_Server::Impl {
    int listener4 = -1;
    int listener6 = -1;
    uint16_t port = 0;
    mutable std::mutex lock;
    std::map<std::string, Cvdns_Entry> table;
    std::vector<std::string> raw;
    Peer_Loop loop;

    // Returns false when the connection is to be closed.
    bool on_readable(Peer_Connection& c) {
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        if (c.answered) return true;
        c.buffer.append(buf, static_cast<size_t>(n));
        const size_t end = c.buffer.find(terminator);
        if (end == std::string::npos) return c.buffer.size() < 8192;
        const std::string name = c.buffer.substr(0, end);
        Cvdns_Entry entry{"404", Cvdns_Entry::Mode::answer_and_close};
        {
            std::lock_guard<std::mutex> guard(lock);
            raw.push_back(c.buffer.substr(0, end + 5));
            const auto it = table.find(name);
            if (it != table.end()) entry = it->second;
        }
        if (entry.mode == Cvdns_Entry::Mode::close_silently) return false;
        (void)::send(c.fd, entry.answer.data(), entry.answer.size(), MSG_NOSIGNAL);
        c.answered = true;
        return entry.mode == Cvdns_Entry::Mode::answer_and_hold;
    }

};

Cvdns_Test_Server::Cvdns_Test_Server() : impl_(std::make_unique<Impl>()) {
    auto& s = *impl_;
    s.listener4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s.listener4, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.listener4, 64) != 0 ||
        ::getsockname(s.listener4, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cvdns test server: cannot listen");
    }
    s.port = ntohs(addr.sin_port);
    s.listener6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_loopback;
    addr6.sin6_port = htons(s.port);
    const int one = 1;
    if (s.listener6 >= 0) ::setsockopt(s.listener6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (s.listener6 < 0 || ::bind(s.listener6, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) != 0 ||
        ::listen(s.listener6, 64) != 0) {
        if (s.listener6 >= 0) ::close(s.listener6);
        s.listener6 = -1;
    }
    std::vector<int> listeners = {s.listener4};
    if (s.listener6 >= 0) listeners.push_back(s.listener6);
    s.loop.start(listeners, {}, {[&s](Peer_Connection& c) { return s.on_readable(c); }, {}, {}, {}});
}

Cvdns_Test_Server::~Cvdns_Test_Server() {
    impl_->loop.stop();
    ::close(impl_->listener4);
    if (impl_->listener6 >= 0) ::close(impl_->listener6);
}

uint16_t Cvdns_Test_Server::port() const { return impl_->port; }
bool Cvdns_Test_Server::has_ipv6() const { return impl_->listener6 >= 0; }

void Cvdns_Test_Server::set(const std::string& name, Cvdns_Entry entry) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->table[name] = std::move(entry);
}

void Cvdns_Test_Server::set_answer(const std::string& name, const std::string& answer) {
    set(name, {answer, Cvdns_Entry::Mode::answer_and_close});
}

std::vector<std::string> Cvdns_Test_Server::raw_questions() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->raw;
}

std::vector<std::string> Cvdns_Test_Server::names() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    std::vector<std::string> out;
    for (const auto& r : impl_->raw) out.push_back(r.substr(0, r.size() - 5));
    return out;
}

}  // namespace cvtest
