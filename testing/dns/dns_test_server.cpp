#include "dns/dns_test_server.h"

#include "dns/peer_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace cvtest {

namespace {

std::string normalise(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

std::string type_name(int type) {
    switch (type) {
        case Dns_Test_Server::type_a: return "A";
        case Dns_Test_Server::type_aaaa: return "AAAA";
        case Dns_Test_Server::type_srv: return "SRV";
        default: return std::to_string(type);
    }
}

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

void put_name(std::string& out, const std::string& name) {
    size_t start = 0;
    const std::string n = name.empty() || name.back() != '.' ? name : name.substr(0, name.size() - 1);
    while (start < n.size()) {
        size_t dot = n.find('.', start);
        if (dot == std::string::npos) dot = n.size();
        out += static_cast<char>(dot - start);
        out += n.substr(start, dot - start);
        start = dot + 1;
    }
    out += '\0';
}

struct Question {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string name;
    int type = 0;
    size_t question_end = 0;  // offset after QTYPE/QCLASS
};

bool parse_question(const std::string& msg, Question& q) {
    if (msg.size() < 12) return false;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(msg[i]); };
    q.id = static_cast<uint16_t>(byte(0) << 8 | byte(1));
    q.flags = static_cast<uint16_t>(byte(2) << 8 | byte(3));
    if ((byte(4) << 8 | byte(5)) < 1) return false;
    size_t pos = 12;
    std::string name;
    while (true) {
        if (pos >= msg.size()) return false;
        const size_t len = byte(pos++);
        if (len == 0) break;
        if (len > 63 || pos + len > msg.size()) return false;
        if (!name.empty()) name += '.';
        name += msg.substr(pos, len);
        pos += len;
    }
    if (pos + 4 > msg.size()) return false;
    q.name = name;
    q.type = byte(pos) << 8 | byte(pos + 1);
    q.question_end = pos + 4;
    return true;
}

}  // namespace

struct Dns_Test_Server::Impl {
    int udp = -1;
    int listener = -1;
    uint16_t port = 0;
    mutable std::mutex lock;
    std::map<std::pair<std::string, int>, Dns_Entry> table;
    std::vector<std::string> asked;
    size_t tcp_count = 0;
    Peer_Loop loop;  // stopped by the destructor before any member goes

    struct Delayed {
        std::chrono::steady_clock::time_point due;
        int tcp_fd;  // -1 for UDP
        sockaddr_in to;
        std::string bytes;
    };
    std::vector<Delayed> delayed;

    // Builds the answer to one question; empty when the entry stays silent.
    std::string answer(const std::string& msg, bool over_tcp, std::chrono::milliseconds& delay) {
        Question q;
        if (!parse_question(msg, q)) return {};
        Dns_Entry entry;
        bool known = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            asked.push_back(normalise(q.name) + "/" + type_name(q.type));
            if (over_tcp) ++tcp_count;
            const auto it = table.find({normalise(q.name), q.type});
            if (it != table.end()) {
                entry = it->second;
                known = true;
            }
        }
        if (known && entry.silent) return {};
        delay = known ? entry.delay : std::chrono::milliseconds(0);
        const int rcode = known ? entry.rcode : 3;
        const bool truncate = known && entry.truncate_udp && !over_tcp;
        std::string out;
        put16(out, q.id);
        uint16_t flags = 0x8000 | (q.flags & 0x0100) | 0x0080 | (rcode & 0x0F);
        if (truncate) flags |= 0x0200;
        put16(out, flags);
        put16(out, 1);
        std::string answers;
        uint16_t count = 0;
        if (rcode == 0 && !truncate) {
            const auto header = [&](uint16_t type) {
                put16(answers, 0xC00C);
                put16(answers, type);
                put16(answers, 1);
                put16(answers, 0);
                put16(answers, 60);
            };
            if (q.type == type_a || q.type == type_aaaa) {
                const int family = q.type == type_a ? AF_INET : AF_INET6;
                for (const auto& a : entry.addresses) {
                    unsigned char bytes[16];
                    if (inet_pton(family, a.c_str(), bytes) != 1) continue;
                    header(static_cast<uint16_t>(q.type));
                    const uint16_t size = family == AF_INET ? 4 : 16;
                    put16(answers, size);
                    answers.append(reinterpret_cast<const char*>(bytes), size);
                    ++count;
                }
            } else if (q.type == type_srv) {
                for (const auto& r : entry.srv) {
                    header(type_srv);
                    std::string rdata;
                    put16(rdata, r.priority);
                    put16(rdata, r.weight);
                    put16(rdata, r.port);
                    put_name(rdata, r.target);
                    put16(answers, static_cast<uint16_t>(rdata.size()));
                    answers += rdata;
                    ++count;
                }
            }
        }
        put16(out, count);
        put16(out, 0);
        put16(out, 0);
        out += msg.substr(12, q.question_end - 12);
        out += answers;
        return out;
    }

    void send_tcp(int fd, const std::string& bytes) {
        std::string framed;
        put16(framed, static_cast<uint16_t>(bytes.size()));
        framed += bytes;
        (void)::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
    }

    void flush_delayed() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            if (it->tcp_fd < 0) {
                (void)::sendto(udp, it->bytes.data(), it->bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
            } else if (loop.is_open(it->tcp_fd)) {
                send_tcp(it->tcp_fd, it->bytes);
            }
            it = delayed.erase(it);
        }
    }

    void handle_udp(int) {
        char buf[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) return;
        std::chrono::milliseconds delay{0};
        const std::string reply = answer(std::string(buf, static_cast<size_t>(n)), false, delay);
        if (reply.empty()) return;
        delayed.push_back({std::chrono::steady_clock::now() + delay, -1, from, reply});
    }

    bool handle_tcp(Peer_Connection& c) {
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        c.buffer.append(buf, static_cast<size_t>(n));
        while (c.buffer.size() >= 2) {
            const size_t len = static_cast<unsigned char>(c.buffer[0]) << 8 | static_cast<unsigned char>(c.buffer[1]);
            if (c.buffer.size() < 2 + len) break;
            const std::string msg = c.buffer.substr(2, len);
            c.buffer.erase(0, 2 + len);
            std::chrono::milliseconds delay{0};
            const std::string reply = answer(msg, true, delay);
            if (!reply.empty()) delayed.push_back({std::chrono::steady_clock::now() + delay, c.fd, {}, reply});
        }
        return true;
    }

    int next_timeout_ms() const {
        if (delayed.empty()) return -1;
        auto due = delayed.front().due;
        for (const auto& d : delayed) due = std::min(due, d.due);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, ms.count()));
    }
};

Dns_Test_Server::Dns_Test_Server() : impl_(std::make_unique<Impl>()) {
    auto& s = *impl_;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // UDP and TCP share one port number; retry when the TCP side of a fresh UDP port is taken.
    for (int attempt = 0; attempt < 20 && s.port == 0; ++attempt) {
        s.udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(s.udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(s.udp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("dns test server: cannot bind UDP");
        }
        s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s.listener, 64) == 0) {
            s.port = ntohs(addr.sin_port);
        } else {
            ::close(s.udp);
            ::close(s.listener);
        }
    }
    if (s.port == 0) throw std::runtime_error("dns test server: no free port");
    s.loop.start({s.listener}, {s.udp},
                 {[&s](Peer_Connection& c) { return s.handle_tcp(c); }, [&s](int fd) { s.handle_udp(fd); },
                  [&s] { return s.next_timeout_ms(); }, [&s] { s.flush_delayed(); }});
}

Dns_Test_Server::~Dns_Test_Server() {
    impl_->loop.stop();
    ::close(impl_->udp);
    ::close(impl_->listener);
}

uint16_t Dns_Test_Server::port() const { return impl_->port; }

void Dns_Test_Server::set(const std::string& name, int type, Dns_Entry entry) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->table[{normalise(name), type}] = std::move(entry);
}

void Dns_Test_Server::set_a(const std::string& name, std::vector<std::string> addresses) {
    Dns_Entry e;
    e.addresses = std::move(addresses);
    set(name, type_a, std::move(e));
}

void Dns_Test_Server::set_aaaa(const std::string& name, std::vector<std::string> addresses) {
    Dns_Entry e;
    e.addresses = std::move(addresses);
    set(name, type_aaaa, std::move(e));
}

void Dns_Test_Server::set_srv(const std::string& name, std::vector<Dns_Srv_Record> records) {
    Dns_Entry e;
    e.srv = std::move(records);
    set(name, type_srv, std::move(e));
}

std::vector<std::string> Dns_Test_Server::questions() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->asked;
}

size_t Dns_Test_Server::tcp_questions() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->tcp_count;
}

void Dns_Test_Server::clear_questions() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->asked.clear();
    impl_->tcp_count = 0;
}

}  // namespace cvtest
