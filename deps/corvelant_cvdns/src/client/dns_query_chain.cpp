#include "client/dns_query_chain.h"

#include <arpa/inet.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <utility>

#include "client/dns_error.h"
#include "strings/strings_idna.h"
#include "strings/strings_text.h"
#include "strings/strings_utf8.h"
#include "client/public_suffix.h"
#include "corvelog/log.h"

namespace com::corvelant::cvdns {

namespace {

void log_info(const std::string& text) { writeLogEntry(text, LogLevel_INFO, "CVDNS", 0); }
void log_warning(const std::string& text) { writeLogEntry(text, LogLevel_WARNING, "CVDNS", 0); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// "<kind> DNS resolve successful, "<q>" =<list>" or "... unsuccessful, "<q>" <message>".
void log_answer(const char* kind, const std::string& q, const std::vector<CVDNSHostTuple>& r, std::error_code e) {
    log_info(e ? std::string(kind) + " DNS resolve unsuccessful, " + quoted(q) + " " + e.message()
               : std::string(kind) + " DNS resolve successful, " + quoted(q) + " =" + format_host_list(r));
}

// A success without records is a failure of its own kind.
void normalise_answer(const std::vector<CVDNSHostTuple>& results, std::error_code& ec) {
    if (!ec && results.empty()) ec = make_dns_error(no_usable_records);
}

void post_result(boost::asio::io_context& io, const CVDNSResultCallback& callback, std::vector<CVDNSHostTuple> results,
                 std::string text, bool from_cvdns, bool at_candidate, uint32_t code) {
    boost::asio::post(io, [callback, results = std::move(results), text = std::move(text), from_cvdns, at_candidate,
                           code] { callback(results, text, from_cvdns, at_candidate, code); });
}

bool is_literal_address(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

bool is_ipv4_literal(const std::string& text) {
    unsigned char bytes[4];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

struct Ministate {
    std::mutex lock;
    int finished = 0;
    std::vector<CVDNSHostTuple> merged;
    std::error_code error;
};

struct MiniState2 {
    std::mutex lock;
    uint64_t finished = 0;
    std::vector<CVDNSHostTuple> targets;
    std::vector<CVDNSHostTuple> slots;
};

// Arguments of the winning step's delivery, handed on through target resolution and cvdns queries.
struct Cleanup {
    std::shared_ptr<const Chain_Context> context;
    std::string name;
    Address_Families families;
    uint16_t port = default_voice_port;
    CVDNSResultCallback callback;
};

void log_cvdns_outcome(const DnsQueryHandlerData& record, const CVDNSHostTuple& server, const std::string& name,
                       bool candidate) {
    const std::string where = server.host + ":" + std::to_string(server.port);
    if (record.code == 0 && !record.results.empty()) {
        log_info("CVDNS found at " + where + " and queried successfully. Result: " + format_host_list(record.results));
    } else if (record.code == 0) {
        log_info(candidate ? "Queried possible CVDNS at " + where + " but queried unsuccessfully. Result empty."
                           : "CVDNS found at " + where + " but queried unsuccessfully. Result empty.");
    } else if (record.code == 1) {
        log_info("CVDNS found at " + where + ", but reports 404 (can't find " + quoted(name) + ")");
    } else {
        log_info("No CVDNS found");
    }
}

void callback_cleanup(std::vector<CVDNSHostTuple>& results, bool from_cvdns, bool at_candidate, bool srv_targets,
                      uint32_t code, const Cleanup& cleanup) {
    const Chain_Context& ctx = *cleanup.context;
    if (code == 0 && srv_targets && !results.empty()) {
        if (results.size() > ctx.max_srv_targets) {
            log_warning("SRV answer for " + quoted(cleanup.name) + " lists " + std::to_string(results.size()) +
                        " targets; only the first " + std::to_string(ctx.max_srv_targets) + " are tried");
            results.resize(ctx.max_srv_targets);
            if (results.empty()) return callback_cleanup(results, from_cvdns, at_candidate, srv_targets, 2, cleanup);
        }
        auto state = std::make_shared<MiniState2>();
        state->targets = results;
        state->slots.assign(results.size() * 4, CVDNSHostTuple{});
        for (size_t t = 0; t < state->targets.size(); ++t) {
            ctx.resolver.resolve_addresses(
                state->targets[t].host, cleanup.families,
                [state, t, from_cvdns, at_candidate, cleanup](std::vector<CVDNSHostTuple>& r, const std::string& q,
                                                              std::error_code e) {
                    normalise_answer(r, e);
                    std::vector<CVDNSHostTuple> remaining;
                    {
                        std::lock_guard<std::mutex> guard(state->lock);
                        log_answer("A/AAAA", q, r, e);
                        if (!e) {
                            for (size_t i = 0; i < std::min<size_t>(r.size(), 4); ++i) {
                                state->slots[t * 4 + i] = {r[i].host, state->targets[t].port};
                            }
                        }
                        if (++state->finished < state->targets.size()) return;
                        for (auto& slot : state->slots) {
                            if (!slot.host.empty()) remaining.push_back(std::move(slot));
                        }
                    }
                    const uint32_t next_code = remaining.empty() ? 2 : 0;
                    callback_cleanup(remaining, from_cvdns, at_candidate, /*srv_targets=*/false, next_code, cleanup);
                });
        }
        return;
    }
    if (code == 0 && srv_targets) code = 2;
    if (code == 0 && from_cvdns && !at_candidate) {
        auto record = std::make_shared<DnsQueryHandlerData>();
        auto candidates = std::make_shared<std::deque<CVDNSHostTuple>>(std::make_move_iterator(results.begin()),
                                                                      std::make_move_iterator(results.end()));
        cvdns_query_cvdns_servers(
            ctx.io, record, cleanup.name, cleanup.families, cleanup.port,
            [record, cleanup](const CVDNSHostTuple& server) {
                log_cvdns_outcome(*record, server, cleanup.name, /*candidate=*/false);
                if (record->code == 0 && record->results.empty()) record->code = 2;
                // Posted, not called: the loop's first turn may still run on the resolver thread.
                post_result(cleanup.context->io, cleanup.callback, record->results, cleanup.name, true, false,
                            record->code);
            },
            candidates, nullptr, ctx.factory, ctx.cvdns);
        return;
    }
    std::vector<CVDNSHostTuple> delivered = results;
    for (auto& r : delivered) {
        if (r.port == 0) r.port = cleanup.port;
    }
    post_result(ctx.io, cleanup.callback, std::move(delivered), cleanup.name, from_cvdns, at_candidate, code);
}

// The handler of a step whose record is the DNS answer itself (the SRV steps and the address step).
Dns_Handler record_answer(std::shared_ptr<DnsQueryHandlerData> record, Step_Completion completion, const char* kind,
                          bool from_cvdns, bool srv_targets) {
    return [record, completion, kind, from_cvdns, srv_targets](std::vector<CVDNSHostTuple>& r, const std::string& q,
                                                              std::error_code e) {
        normalise_answer(r, e);
        log_answer(kind, q, r, e);
        record->code = e ? 2 : 0;
        record->from_cvdns = from_cvdns;
        record->srv_targets = srv_targets;
        record->results = r;
        completion();
    };
}

Query_Step make_srv_query(std::shared_ptr<const Chain_Context> context, std::string question, bool cvdns) {
    return [context, question, cvdns](std::shared_ptr<DnsQueryHandlerData> record, Step_Completion completion) {
        context->resolver.async_resolve(question, dns_type_srv,
                                        record_answer(record, std::move(completion), "SRV", cvdns, /*srv_targets=*/true));
    };
}

Query_Step make_srv_udp_query(std::shared_ptr<const Chain_Context> context, const std::string& name) {
    return make_srv_query(std::move(context), "_cv3._udp." + name, /*cvdns=*/false);
}

Query_Step make_cvdns_query_dns(std::shared_ptr<const Chain_Context> context, const std::string& domain) {
    return make_srv_query(std::move(context), "_cvdns._tcp." + domain, /*cvdns=*/true);
}

Query_Step make_A_AAAA_cvdns_query_dns(std::shared_ptr<const Chain_Context> context, std::string domain,
                                       std::string n8, Address_Families families, uint16_t port) {
    return [context, domain, n8, families, port](std::shared_ptr<DnsQueryHandlerData> record,
                                                 Step_Completion completion) {
        context->resolver.resolve_addresses(
            domain, families,
            [context, record, completion, n8, families, port](std::vector<CVDNSHostTuple>& r, const std::string& q,
                                                              std::error_code e) {
                normalise_answer(r, e);
                record->srv_targets = false;
                if (e) {
                    log_answer("A/AAAA", q, r, e);
                    record->from_cvdns = false;
                    record->results = r;
                    record->code = 2;
                    completion();
                    return;
                }
                log_info("A/AAAA DNS resolve for possible CVDNS successful, " + quoted(q) + " =" + format_host_list(r));
                auto candidates = std::make_shared<std::deque<CVDNSHostTuple>>();
                for (const auto& a : r) candidates->push_back({a.host, context->cvdns_port});
                cvdns_query_cvdns_servers(
                    context->io, record, n8, families, port,
                    [record, completion, n8](const CVDNSHostTuple& server) {
                        log_cvdns_outcome(*record, server, n8, /*candidate=*/true);
                        if (record->code == 0 && record->results.empty()) {
                            record->code = 2;
                        } else if (record->code == 0 || record->code == 1) {
                            record->cvdns_at_candidate = true;
                        }
                        completion();
                    },
                    candidates, nullptr, context->factory, context->cvdns);
            });
    };
}

Query_Step make_udp_query(std::shared_ptr<const Chain_Context> context, std::string name, Address_Families families) {
    return [context, name, families](std::shared_ptr<DnsQueryHandlerData> record, Step_Completion completion) {
        context->resolver.resolve_addresses(
            name, families, record_answer(record, std::move(completion), "A/AAAA", false, /*srv_targets=*/false));
    };
}

// Numeric hosts: answered at once, refused, or handed on to the DNS steps (empty optional).
enum class Numeric_Outcome { not_numeric, refused, answered };

Numeric_Outcome check_numeric_host(const std::string& host, uint16_t port, CVDNSHostTuple& answer) {
    const auto entry = parse_cvdns_entry(host, {true, true}, port);
    if (!entry.tuple.host.empty()) {
        answer = entry.tuple;
        return Numeric_Outcome::answered;
    }
    if (host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos || (close + 1 < host.size() && host[close + 1] != ':')) {
            return Numeric_Outcome::not_numeric;  // malformed bracket form: asked in DNS as it is
        }
        const std::string inner = host.substr(1, close - 1);
        if (is_ipv4_literal(inner) || !is_literal_address(inner.substr(0, inner.find('%')))) {
            return Numeric_Outcome::refused;
        }
        return Numeric_Outcome::not_numeric;
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos && !is_literal_address(host.substr(0, colon))) return Numeric_Outcome::refused;
    return Numeric_Outcome::not_numeric;
}

// The callback of one lookup, called once: with the chain's result, or with code 2 when the
// lookup's deadline comes first. Steps still running after that end unheard.
CVDNSResultCallback with_deadline(const std::shared_ptr<const Chain_Context>& context, const std::string& name,
                                  CVDNSResultCallback callback) {
    struct Once {
        std::mutex lock;
        CVDNSResultCallback callback;
        boost::asio::steady_timer timer;
        Once(boost::asio::io_context& io, CVDNSResultCallback cb) : callback(std::move(cb)), timer(io) {}
        CVDNSResultCallback take() {
            std::lock_guard<std::mutex> guard(lock);
            timer.cancel();
            return std::exchange(callback, nullptr);
        }
    };
    auto once = std::make_shared<Once>(context->io, std::move(callback));
    {
        std::lock_guard<std::mutex> guard(once->lock);
        once->timer.expires_after(context->lookup_deadline);
        // The timer holds only a weak reference, so a finished lookup does not wait for it.
        once->timer.async_wait([weak = std::weak_ptr<Once>(once), name](const boost::system::error_code& ec) {
            if (ec) return;
            auto o = weak.lock();
            if (!o) return;
            auto cb = o->take();
            if (!cb) return;
            log_warning("Lookup of " + quoted(name) + " ran out of time");
            cb({}, name, false, false, 2);
        });
    }
    return [once](const std::vector<CVDNSHostTuple>& results, const std::string& text, bool from_cvdns,
                  bool at_candidate, uint32_t code) {
        if (auto cb = once->take()) cb(results, text, from_cvdns, at_candidate, code);
    };
}

}  // namespace

void Resolver::async_resolve(const std::string& name, int type, Dns_Handler handler) {
    impl_->enqueue(std::make_unique<Search_Info<Dns_Handler>>(name, type, impl_.get(), std::move(handler)));
}

void Resolver::async_resolve_a_and_aaaa(const std::string& name, Dns_Handler handler) {
    auto state = std::make_shared<Ministate>();
    auto shared_handler = std::make_shared<Dns_Handler>(std::move(handler));
    const auto merge = [state, shared_handler](bool aaaa) {
        return [state, shared_handler, aaaa](std::vector<CVDNSHostTuple>& r, const std::string& q, std::error_code e) {
            std::vector<CVDNSHostTuple> merged;
            std::error_code error;
            {
                std::lock_guard<std::mutex> guard(state->lock);
                if (!e) {
                    if (state->merged.empty()) {
                        state->merged = r;
                        state->error = {};
                    } else if (!aaaa) {
                        state->merged.insert(state->merged.end(), r.begin(), r.end());
                    } else if (!r.empty()) {
                        r.insert(r.end(), state->merged.begin(), state->merged.end());
                        state->merged = r;
                    }
                } else if (state->finished == 0) {
                    state->error = e;
                }
                if (++state->finished < 2) return;
                merged = std::move(state->merged);
                error = state->error;
            }
            (*shared_handler)(merged, q, error);
        };
    };
    async_resolve(name, dns_type_a, merge(false));
    async_resolve(name, dns_type_aaaa, merge(true));
}

void Resolver::resolve_addresses(const std::string& name, Address_Families families, Dns_Handler handler) {
    if (families.first && !families.second) return async_resolve(name, dns_type_a, std::move(handler));
    if (!families.first && families.second) return async_resolve(name, dns_type_aaaa, std::move(handler));
    async_resolve_a_and_aaaa(name, std::move(handler));
}

std::vector<Planned_Step> plan_query_steps(const std::string& n) {
    std::string suffix = find_public_suffix(n);
    if (suffix.empty()) {
        const size_t dot = n.rfind('.');
        if (dot != std::string::npos && dot != 0) suffix = n.substr(dot + 1);
    }
    std::vector<Planned_Step> steps;
    if (suffix == n || n == "localhost") return {{Step_Kind::address, n}};
    steps.push_back({Step_Kind::srv_udp, "_cv3._udp." + n});
    if (!suffix.empty() && n.size() > suffix.size() + 1) {
        const size_t k = n.size() - suffix.size() - 2;
        const size_t dot1 = n.rfind('.', k);
        const size_t d1_start = dot1 == std::string::npos ? 0 : dot1 + 1;
        const std::string d1 = n.substr(d1_start);
        steps.push_back({Step_Kind::srv_cvdns, "_cvdns._tcp." + d1});
        steps.push_back({Step_Kind::cvdns_candidate, d1});
        if (d1_start >= 2) {
            const size_t dot2 = n.rfind('.', d1_start - 2);
            steps.push_back({Step_Kind::cvdns_candidate, dot2 == std::string::npos ? n : n.substr(dot2 + 1)});
        }
    }
    steps.push_back({Step_Kind::address, n});
    return steps;
}

void start_dns_chain(const std::shared_ptr<const Chain_Context>& context, const std::string& host, int port,
                     CVDNSResultCallback callback) {
    auto& io = context->io;
    if (host.empty() || host.front() == '.' || host.back() == '.') {
        return post_result(io, callback, {}, "", false, false, 2);
    }
    const auto port16 = static_cast<uint16_t>(port);
    CVDNSHostTuple numeric;
    switch (check_numeric_host(host, port16, numeric)) {
        case Numeric_Outcome::answered: return post_result(io, callback, {numeric}, host, false, false, 0);
        case Numeric_Outcome::refused: return post_result(io, callback, {}, "", false, false, 2);
        case Numeric_Outcome::not_numeric: break;
    }
    std::error_code ec;
    const std::string n8 = utf8::to_lower(host, ec);
    if (ec) return post_result(io, callback, {}, host, false, false, 2);
    const std::string n = idna::to_ascii(n8, ec);
    if (ec) return post_result(io, callback, {}, host, false, false, 2);
    if (n.size() >= 256) return post_result(io, callback, {}, "", false, false, 2);

    const Address_Families families = context->probe();
    std::vector<Query_Step> steps;
    for (const auto& planned : plan_query_steps(n)) {
        switch (planned.kind) {
            case Step_Kind::srv_udp: steps.push_back(make_srv_udp_query(context, n)); break;
            case Step_Kind::srv_cvdns:
                steps.push_back(make_cvdns_query_dns(context, planned.name.substr(std::string("_cvdns._tcp.").size())));
                break;
            case Step_Kind::cvdns_candidate:
                steps.push_back(make_A_AAAA_cvdns_query_dns(context, planned.name, n8, families, port16));
                break;
            case Step_Kind::address: steps.push_back(make_udp_query(context, n, families)); break;
        }
    }
    Cleanup cleanup{context, n8, families, port16 == 0 ? default_voice_port : port16,
                    with_deadline(context, n8, std::move(callback))};
    auto run = std::make_shared<DnsQueryHandler2>(
        io, n8,
        [cleanup](std::vector<CVDNSHostTuple>& results, const std::string&, bool from_cvdns, bool at_candidate,
                  bool srv_targets, uint32_t code) {
            callback_cleanup(results, from_cvdns, at_candidate, srv_targets, code, cleanup);
        });
    run->start(steps);
}

}  // namespace com::corvelant::cvdns
