#include "client/impl/resolver_impl_cares.h"

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>

#include <fstream>
#include <type_traits>
#include <sstream>

#include "client/dns_error.h"
#include "client/dns_server_list.h"
#include "corvelog/log.h"

namespace com::corvelant::cvdns {

namespace {

constexpr int read_interest = 1;
constexpr int write_interest = 2;

void log_error(const std::string& text) { writeLogEntry(text, LogLevel_ERROR, "CVDNS", 0); }

std::vector<Dns_Server> system_servers(const Resolver_Settings& settings) {
    if (settings.servers) return *settings.servers;
    std::ifstream in(settings.resolv_conf_path);
    std::stringstream text;
    text << in.rdbuf();
    return parse_resolv_conf(text.str());
}

// Parses an A (ares_addrttl) or AAAA (ares_addr6ttl) answer of at most 16 records and keeps one
// address, picked uniformly, as the only result with port 0.
template <class Record, class Pick>
int pick_address(const unsigned char* answer, int length, Pick pick, std::vector<CVDNSHostTuple>& results) {
    Record records[16];
    int count = 16;
    int parsed = 0;
    int family = 0;
    const void* address = nullptr;
    if constexpr (std::is_same_v<Record, ares_addrttl>) {
        parsed = ares_parse_a_reply(answer, length, nullptr, records, &count);
        family = AF_INET;
    } else {
        parsed = ares_parse_aaaa_reply(answer, length, nullptr, records, &count);
        family = AF_INET6;
    }
    if (parsed != ARES_SUCCESS || count <= 0) return parsed;
    const Record& chosen = records[pick(count)];
    if constexpr (std::is_same_v<Record, ares_addrttl>) {
        address = &chosen.ipaddr;
    } else {
        address = &chosen.ip6addr;
    }
    char text[47] = {};
    ares_inet_ntop(family, address, text, sizeof text);
    results.push_back({text, 0});
    return ARES_SUCCESS;
}

}  // namespace

struct Resolver_Impl_CAres::State {
    explicit State(Resolver_Settings s) : settings(std::move(s)), random(std::random_device{}()) {}

    Resolver_Settings settings;
    ares_channel channel = nullptr;
    std::mutex channel_lock;
    std::mutex queue_lock;
    std::condition_variable wake;
    std::vector<std::unique_ptr<Search_Info_Base>> pending;
    std::map<ares_socket_t, int> interest;
    std::mt19937 random;
    std::atomic<bool> stop{false};
    bool busy = false;
    bool library_ready = false;
    size_t server_count = 0;
    std::thread thread;

    void run();
    bool set_up_channel(int& status);
    void submit(std::vector<std::unique_ptr<Search_Info_Base>>& batch);
    void pump();
    void complete(Search_Info_Base& request, std::vector<CVDNSHostTuple> results, std::error_code ec);

    static void on_socket_state(void* data, ares_socket_t socket, int readable, int writable);
    static void on_answer(void* arg, int status, int timeouts, unsigned char* answer, int length);
};

Resolver_Impl_CAres::Resolver_Impl_CAres(Resolver_Settings settings)
    : state_(std::make_unique<State>(std::move(settings))) {
    state_->library_ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

Resolver_Impl_CAres::~Resolver_Impl_CAres() {
    if (state_->thread.joinable()) shutdown();
    if (state_->library_ready) ares_library_cleanup();
}

void Resolver_Impl_CAres::enqueue(std::unique_ptr<Search_Info_Base> request) {
    {
        std::lock_guard<std::mutex> lock(state_->queue_lock);
        if (!state_->stop) {
            state_->pending.push_back(std::move(request));
            state_->wake.notify_one();
            return;
        }
    }
    // After shutdown nothing would ever answer: complete it here so its lookup still ends.
    std::vector<CVDNSHostTuple> none;
    request->on_result(none, request->name, make_dns_error(dns_cancelled));
}

void Resolver_Impl_CAres::shutdown() {
    std::vector<std::unique_ptr<Search_Info_Base>> taken;
    {
        std::lock_guard<std::mutex> lock(state_->queue_lock);
        state_->stop = true;
        taken.swap(state_->pending);
        state_->wake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(state_->channel_lock);
        if (state_->busy && state_->channel != nullptr) ares_cancel(state_->channel);
    }
    for (auto& request : taken) {
        std::vector<CVDNSHostTuple> none;
        request->on_result(none, request->name, make_dns_error(dns_cancelled));
    }
    if (state_->thread.joinable()) state_->thread.join();
}

void Resolver_Impl_CAres::State::run() {
    while (true) {
        std::vector<std::unique_ptr<Search_Info_Base>> batch;
        {
            std::unique_lock<std::mutex> lock(queue_lock);
            wake.wait(lock, [this] { return stop.load() || !pending.empty(); });
            if (stop) return;
            batch.swap(pending);
        }
        std::lock_guard<std::mutex> lock(channel_lock);
        busy = true;
        int status = ARES_SUCCESS;
        if (!set_up_channel(status)) {
            // A channel that cannot be set up fails this batch's questions; the next batch tries again.
            log_error("DNS resolver set-up failed: " + std::string(ares_strerror(status)));
            for (auto& request : batch) complete(*request, {}, make_dns_error(status));
            busy = false;
            continue;
        }
        submit(batch);
        while (!interest.empty()) {
            pump();
            std::vector<std::unique_ptr<Search_Info_Base>> more;
            {
                std::lock_guard<std::mutex> queue(queue_lock);
                more.swap(pending);
            }
            submit(more);
            if (stop) {
                // Shutdown may have come while this thread held the channel: its questions end as
                // cancelled here, as they would under shutdown's own cancel, never as destroyed.
                ares_cancel(channel);
                break;
            }
        }
        ares_destroy(channel);
        channel = nullptr;
        interest.clear();
        busy = false;
    }
}

bool Resolver_Impl_CAres::State::set_up_channel(int& status) {
    ares_options options{};
    options.timeout = settings.try_timeout_ms;
    options.sock_state_cb = &State::on_socket_state;
    options.sock_state_cb_data = this;
    options.servers = nullptr;
    options.nservers = 0;
    status = ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_SOCK_STATE_CB | ARES_OPT_SERVERS);
    if (status != ARES_SUCCESS) {
        channel = nullptr;
        return false;
    }
    const auto servers = build_dns_server_list(system_servers(settings), settings.fallback_servers);
    server_count = servers.size();
    std::vector<ares_addr_port_node> nodes(servers.size());
    for (size_t i = 0; i < servers.size(); ++i) {
        auto& node = nodes[i];
        node.next = i + 1 < servers.size() ? &nodes[i + 1] : nullptr;
        node.udp_port = servers[i].udp_port;
        node.tcp_port = servers[i].tcp_port;
        if (inet_pton(AF_INET, servers[i].address.c_str(), &node.addr.addr4) == 1) {
            node.family = AF_INET;
        } else {
            node.family = AF_INET6;
            inet_pton(AF_INET6, servers[i].address.c_str(), &node.addr.addr6);
        }
    }
    status = ares_set_servers_ports(channel, nodes.empty() ? nullptr : nodes.data());
    if (status != ARES_SUCCESS) {
        ares_destroy(channel);
        channel = nullptr;
        return false;
    }
    return true;
}

void Resolver_Impl_CAres::State::submit(std::vector<std::unique_ptr<Search_Info_Base>>& batch) {
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        auto& request = *it;
        if (request->name == "localhost" && (request->type == dns_type_a || request->type == dns_type_aaaa)) {
            complete(*request, {{request->type == dns_type_a ? "127.0.0.1" : "::1", 0}}, {});
            request.reset();
            continue;
        }
        if (server_count == 0) {
            // Asked without any server, the resolver library fails the question but keeps its buffer.
            complete(*request, {}, make_dns_error(ARES_ESERVFAIL));
            request.reset();
            continue;
        }
        Search_Info_Base* raw = request.release();
        ares_query(channel, raw->name.c_str(), /*dnsclass=*/1, raw->type, &State::on_answer, raw);
    }
    batch.clear();
}

void Resolver_Impl_CAres::State::pump() {
    timeval max_wait{0, settings.max_poll_wait_ms * 1000};
    timeval wait{};
    const timeval* next = ares_timeout(channel, &max_wait, &wait);
    const int wait_ms = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000);
    std::vector<pollfd> fds;
    for (const auto& [socket, bits] : interest) {
        short events = 0;
        if (bits & read_interest) events |= POLLIN;
        if (bits & write_interest) events |= POLLOUT;
        fds.push_back({socket, events, 0});
    }
    channel_lock.unlock();
    poll(fds.data(), fds.size(), wait_ms);
    channel_lock.lock();
    bool processed = false;
    for (const auto& fd : fds) {
        if (fd.revents == 0) continue;
        const bool readable = (fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool writable = (fd.revents & POLLOUT) != 0;
        ares_process_fd(channel, readable ? fd.fd : ARES_SOCKET_BAD, writable ? fd.fd : ARES_SOCKET_BAD);
        processed = true;
    }
    if (!processed) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
}

void Resolver_Impl_CAres::State::complete(Search_Info_Base& request, std::vector<CVDNSHostTuple> results,
                                          std::error_code ec) {
    request.on_result(results, request.name, ec);
}

void Resolver_Impl_CAres::State::on_socket_state(void* data, ares_socket_t socket, int readable, int writable) {
    auto* state = static_cast<State*>(data);
    if (!readable && !writable) {
        state->interest.erase(socket);
    } else {
        state->interest[socket] = (readable ? read_interest : 0) | (writable ? write_interest : 0);
    }
}

int Resolver_Impl_CAres::pick_weighted(const std::vector<uint16_t>& weights, uint32_t d1, uint32_t d2) {
    double total = 0;
    for (uint16_t w : weights) total += w == 0 ? 0.0001 : w;
    const double u = (static_cast<double>(d1) + static_cast<double>(d2) * 4294967296.0) / 18446744073709551616.0;
    double x = u * total;
    for (size_t i = 0; i < weights.size(); ++i) {
        const double count = weights[i] == 0 ? 0.0001 : weights[i];
        if (x < count) return static_cast<int>(i);
        x -= count;
    }
    return -1;
}

void Resolver_Impl_CAres::State::on_answer(void* arg, int status, int, unsigned char* answer, int length) {
    std::unique_ptr<Search_Info_Base> request(static_cast<Search_Info_Base*>(arg));
    auto* resolver = static_cast<Resolver_Impl_CAres*>(request->resolver);
    State* state = resolver != nullptr ? resolver->state_.get() : nullptr;
    std::vector<CVDNSHostTuple> results;
    if (status != ARES_SUCCESS) {
        request->on_result(results, request->name, make_dns_error(status));
        return;
    }
    const auto pick = [&](int count) {
        return state == nullptr ? 0 : std::uniform_int_distribution<int>(0, count - 1)(state->random);
    };
    switch (request->type) {
        case dns_type_a:
        case dns_type_aaaa: {
            const int parsed = request->type == dns_type_a ? pick_address<ares_addrttl>(answer, length, pick, results)
                                                           : pick_address<ares_addr6ttl>(answer, length, pick, results);
            if (parsed != ARES_SUCCESS) {
                request->on_result(results, request->name, make_dns_error(parsed));
                return;
            }
            break;
        }
        case dns_type_srv: {
            ares_srv_reply* list = nullptr;
            const int parsed = ares_parse_srv_reply(answer, length, &list);
            if (parsed != ARES_SUCCESS) {
                request->on_result(results, request->name, make_dns_error(parsed));
                return;
            }
            struct Target {
                uint16_t weight;
                std::string host;
                uint16_t port;
            };
            std::map<uint16_t, std::vector<Target>> groups;
            for (const ares_srv_reply* r = list; r != nullptr; r = r->next) {
                groups[r->priority].push_back({r->weight, r->host, r->port});
            }
            ares_free_data(list);
            for (const auto& [_, group] : groups) {
                int chosen = 0;
                if (group.size() > 1) {
                    std::vector<uint16_t> weights;
                    for (const auto& t : group) weights.push_back(t.weight);
                    const uint32_t d1 = state != nullptr ? state->random() : 0;
                    const uint32_t d2 = state != nullptr ? state->random() : 0;
                    chosen = pick_weighted(weights, d1, d2);
                }
                if (chosen >= 0) results.push_back({group[chosen].host, group[chosen].port});
            }
            break;
        }
        default:
            // Only A, AAAA and SRV are ever asked; anything else fails instead of hanging its lookup.
            request->on_result(results, request->name, make_dns_error(ARES_ENOTIMP));
            return;
    }
    request->on_result(results, request->name, {});
}

}  // namespace com::corvelant::cvdns
