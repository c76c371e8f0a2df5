/*
 * Asks a list of servers for a name over TCP, one after another, and turns the first non-empty
 * answer into host and port pairs. An exchange runs connect, write and repeated reads as a chain
 * of handlers on a strand, beside a deadline timer, and whichever side ends last reports. The loop
 * function is both start and continuation: the end of an exchange enters it again to judge the
 * answer or move on. Question and answer share one buffer, so reading starts only after the
 * question is fully written.
 */
#include "client/cvdns_protocol.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "strings/strings_idna.h"
#include "strings/strings_text.h"
#include "strings/strings_utf8.h"
#include "corvelog/log.h"

namespace com::corvelant::cvdns {

namespace {

void log_info(const std::string& text) { writeLogEntry(text, LogLevel_INFO, "CVDNS", 0); }

constexpr char question_end[] = {'\n', '\r', '\r', '\r', '\n'};

// While ok is false the other fields mean nothing. address is used for connecting; text is the
// address printed back in standard form, so "0:0:0:0:0:0:0:1" becomes "::1".
struct Literal_Address {
    bool ok = false;
    bool ipv6 = false;
    boost::asio::ip::address address;
    std::string text;
};

// A literal IPv6 address (with an optional "%scope", numeric or an interface name) or, failing
// that, a literal IPv4 address.
Literal_Address parse_literal(const std::string& host) {
    Literal_Address out;
    // The C parsers below stop at a NUL, which would make "1.2.3.4<NUL>junk" an address.
    if (host.find('\0') != std::string::npos) return out;
    const size_t percent = host.find('%');
    const std::string bare = host.substr(0, percent);
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
        uint32_t scope = 0;
        if (percent != std::string::npos) {
            const std::string scope_text = host.substr(percent + 1);
            if (scope_text.empty()) return out;
            if (scope_text.find_first_not_of("0123456789") == std::string::npos) {
                // The largest 32-bit value, 4294967295, has ten digits, so this limit keeps stoull
                // from overflowing and throwing. "4294967296" passes here and is refused two lines
                // below.
                if (scope_text.size() > 10) return out;
                const unsigned long long value = std::stoull(scope_text);
                if (value > UINT32_MAX) return out;
                scope = static_cast<uint32_t>(value);
            } else {
                // A scope that is not a number must name an interface of this machine; 0 means
                // there is none with that name.
                scope = if_nametoindex(scope_text.c_str());
                if (scope == 0) return out;
            }
        }
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &v6, 16);
        out.address = boost::asio::ip::address_v6(bytes, scope);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        out.text = text;
        // The scope is written as a number even if it came as a name: "fe80::1%eth0" becomes
        // "fe80::1%2" when that interface has index 2. Scope 0 is left out.
        if (scope != 0) out.text += "%" + std::to_string(scope);
        out.ok = true;
        out.ipv6 = true;
        return out;
    }
    in_addr v4{};
    if (percent == std::string::npos && inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // inet_pton stores network byte order, while this address_v4 constructor takes host order.
        out.address = boost::asio::ip::address_v4(ntohl(v4.s_addr));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v4, text, sizeof text);
        out.text = text;
        out.ok = true;
    }
    return out;
}

// "[+|-]digits" as an unsigned 16-bit value ("-" negates modulo 65536); anything else is refused.
bool parse_cvdns_port(const std::string& text, uint16_t& port) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // At most five digits are left, so value stays at or below 99999 and cannot overflow before
    // the range check.
    if (i == text.size() || text.size() - i > 5) return false;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (value > 65535) return false;
    // "-1" gives 65535 and "-55549" gives 9987. The second modulo is for "-0", where 65536 would
    // not fit and must become 0.
    port = static_cast<uint16_t>(negative ? (65536 - value) % 65536 : value);
    return true;
}

}  // namespace

// The timer and the socket are built from strand_, so it must stay declared before them in the
// class.
CVDNSProtocol::CVDNSProtocol(boost::asio::io_context& io)
    : io_(io), strand_(boost::asio::make_strand(io)), timer_(strand_), socket_(strand_) {}

CVDNSProtocol::~CVDNSProtocol() {
    done_ = nullptr;
    boost::system::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
}

std::error_code CVDNSProtocol::query(const boost::asio::ip::tcp::endpoint& endpoint,
                                     std::chrono::steady_clock::time_point deadline, const std::string& text,
                                     std::function<void()> done) {
    // Checked before anything is stored or started, so a refused question leaves no handler
    // behind. The longest name that fits has 2043 bytes.
    if (text.size() + sizeof question_end > buffer_.size()) return std::make_error_code(std::errc::invalid_argument);
    std::memcpy(buffer_.data(), text.data(), text.size());
    std::memcpy(buffer_.data() + text.size(), question_end, sizeof question_end);
    const size_t question_bytes = text.size() + sizeof question_end;
    done_ = std::move(done);
    // One count for the timer and one for the connection chain, each taken off once. With an
    // answer, finish() leaves 1 and cancels the timer, whose handler reports. On a timeout,
    // on_timer() leaves 1 and closes the socket, and the failing operation reports through
    // finish().
    pending_ = 2;
    // Each handler holds this reference, so the exchange lives on even if the caller drops its
    // pointer. The object must already be owned by a shared_ptr.
    auto self = shared_from_this();
    timer_.expires_at(deadline);
    // The error code is ignored on purpose of the count: an expired and a cancelled timer both
    // take off one.
    timer_.async_wait(boost::asio::bind_executor(strand_, [self](const boost::system::error_code&) { self->on_timer(); }));
    socket_.async_connect(endpoint, boost::asio::bind_executor(strand_, [self, question_bytes](
                                                                            const boost::system::error_code& ec) {
        if (ec) return self->finish(ec);
        boost::asio::async_write(self->socket_, boost::asio::buffer(self->buffer_.data(), question_bytes),
                                 boost::asio::bind_executor(self->strand_, [self](const boost::system::error_code& wec,
                                                                                  size_t) {
                                     if (wec) return self->finish(wec);
                                     self->read_more();
                                 }));
    }));
    return {};
}

// Each read appends behind the bytes already received. The first one starts at offset 0 and
// overwrites the question.
void CVDNSProtocol::read_more() {
    auto self = shared_from_this();
    socket_.async_read_some(
        boost::asio::buffer(buffer_.data() + received_, buffer_.size() - received_),
        boost::asio::bind_executor(strand_, [self](const boost::system::error_code& ec, size_t bytes) {
            if (ec) {
                if (ec == boost::asio::error::eof) self->received_ += bytes;
                return self->finish(ec);
            }
            self->received_ += bytes;
            // A full buffer ends the exchange without end of file, so finish() drops the answer:
            // 2047 bytes followed by a close count, 2048 do not.
            if (self->received_ >= self->buffer_.size()) return self->finish({});
            self->read_more();
        }));
}

void CVDNSProtocol::on_timer() {
    if (--pending_ == 0) return report();
    boost::system::error_code ignored;
    // Closing makes the outstanding connect, write or read complete with an error, which is what
    // brings the chain to finish().
    socket_.close(ignored);
}

void CVDNSProtocol::finish(const boost::system::error_code& ec) {
    if (socket_.is_open()) {
        boost::system::error_code ignored;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
        socket_.close(ignored);
    }
    // Only a close by the server marks an answer as complete. After a timeout, a network error or
    // a full buffer the partial bytes are discarded, and answer_fields() then returns nothing.
    if (ec != boost::asio::error::eof) received_ = 0;
    if (--pending_ == 0) return report();
    timer_.cancel();
}

void CVDNSProtocol::report() {
    // The posted call keeps this exchange alive until `done` has read its answer.
    if (done_) boost::asio::post(io_, [self = shared_from_this(), done = std::move(done_)] { done(); });
    // A moved-from std::function has no specified content, so it is emptied explicitly.
    done_ = nullptr;
}

std::vector<std::string> CVDNSProtocol::answer_fields() const {
    return split_cvdns_answer(std::string_view(buffer_.data(), received_));
}

std::vector<std::string> split_cvdns_answer(std::string_view answer) {
    return strings::to_strings(strings::split(answer, ',', /*skip_empty=*/true));
}

// Each refusal returns an empty host, which the caller skips, so one bad field does not spoil the
// rest of the answer.
Cvdns_Entry_Result parse_cvdns_entry(const std::string& field, Address_Families families, uint16_t port) {
    Cvdns_Entry_Result nothing;
    if (field.find('\0') != std::string::npos) return nothing;
    std::string host;
    std::string port_text;
    bool has_port = false;
    const bool bracketed = !field.empty() && field[0] == '[';
    if (bracketed) {
        const size_t close = field.find(']');
        if (close == std::string::npos) return nothing;
        host = field.substr(1, close - 1);
        if (close + 1 < field.size()) {
            if (field[close + 1] != ':') return nothing;
            port_text = field.substr(close + 2);
            has_port = true;
        }
    } else {
        // Without brackets the first colon ends the host. "2001:db8::1" is cut to "2001", which is
        // no literal address, so the field gives nothing.
        const size_t colon = field.find(':');
        host = field.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = field.substr(colon + 1);
            has_port = true;
        }
    }
    const Literal_Address literal = parse_literal(host);
    if (!literal.ok) return nothing;
    // Brackets must match the family: a bare IPv6 address and a bracketed IPv4 address are both
    // refused, as is a family the machine cannot use.
    if (literal.ipv6 && !(families.second && bracketed)) return nothing;
    if (!literal.ipv6 && !(families.first && !bracketed)) return nothing;

    uint16_t value = 0;
    if (!has_port || port_text.empty()) {
        value = port != 0 ? port : default_voice_port;
    } else if (port_text == "$PORT") {
        // Unlike a missing port, "$PORT" has no default to fall back on when the caller gave none.
        if (port == 0) return nothing;
        value = port;
    } else if (!parse_cvdns_port(port_text, value)) {
        return nothing;
    }
    // Catches a written "0" or "-0", so a result with a host has a nonzero port.
    if (value == 0) return nothing;
    return {{literal.text, value}, literal.ipv6};
}

void cvdns_query_cvdns_servers(boost::asio::io_context& io, std::shared_ptr<DnsQueryHandlerData> data,
                               const std::string& name, Address_Families families, uint16_t port,
                               std::function<void(const CVDNSHostTuple&)> done, Cvdns_Candidates candidates,
                               std::shared_ptr<ICVDNSProtocol> protocol, const Protocol_Factory& factory,
                               Cvdns_Loop_Settings settings) {
    // protocol is null on the first call. On later turns the front candidate is still the one just
    // asked, because it is removed only after its exchange has been judged.
    if (protocol && !candidates->empty()) {
        const CVDNSHostTuple server = candidates->front();
        const auto fields = protocol->answer_fields();
        if (fields.empty()) {
            log_info("CVDNS queried unsuccessfully " + server.host + ":" + std::to_string(server.port));
            // With this candidate gone, control falls through to the loop below, which asks the
            // next one.
            candidates->pop_front();
        } else {
            // Any non-empty answer ends the search, even a "404": the remaining candidates are not
            // asked, and the answering server itself goes into the results.
            if (fields.front() == "404") {
                data->code = 1;
                data->results.push_back(server);
            } else {
                std::vector<CVDNSHostTuple> v6;
                std::vector<CVDNSHostTuple> v4;
                for (const auto& field : fields) {
                    const auto entry = parse_cvdns_entry(field, families, port);
                    if (entry.tuple.host.empty()) continue;
                    (entry.ipv6 ? v6 : v4).push_back(entry.tuple);
                }
                if (v6.empty() && v4.empty()) {
                    data->code = 1;
                    data->results.push_back(server);
                } else {
                    data->code = 0;
                    data->results = std::move(v6);
                    data->results.insert(data->results.end(), v4.begin(), v4.end());
                }
            }
            data->from_cvdns = true;
            done(server);
            return;
        }
    }
    while (!candidates->empty()) {
        const CVDNSHostTuple& candidate = candidates->front();
        const Literal_Address literal = parse_literal(candidate.host);
        // A host that is not a literal address, or an empty factory, leaves next null, and the
        // candidate is dropped as unanswered.
        std::shared_ptr<ICVDNSProtocol> next = literal.ok && factory ? factory(io) : nullptr;
        if (next) {
            const boost::asio::ip::tcp::endpoint endpoint(literal.address, candidate.port);
            // A weak reference: the exchange keeps itself alive until its done call has run, and a
            // strong one here would make a cycle through the exchange's stored done handler.
            std::weak_ptr<ICVDNSProtocol> weak = next;
            auto turn = [&io, data, name, families, port, done, candidates, weak, factory, settings] {
                auto ended = weak.lock();
                if (!ended) return;
                cvdns_query_cvdns_servers(io, data, name, families, port, done, candidates, ended, factory, settings);
            };
            // The deadline starts anew for each candidate, so three silent servers at the default
            // 2000 ms take about six seconds.
            const auto ec = next->query(endpoint, std::chrono::steady_clock::now() + settings.timeout, name, turn);
            // The exchange is running; turn continues the loop when it ends.
            if (!ec) return;
        }
        // A candidate that cannot even be asked counts like one that did not answer.
        log_info("CVDNS queried unsuccessfully " + candidate.host + ":" + std::to_string(candidate.port));
        candidates->pop_front();
    }
    // Reached when the list is used up or was empty from the start. done is called directly, so if
    // no candidate could be asked it runs inside the starting call. The empty tuple means that no
    // server answered.
    data->code = 2;
    done(CVDNSHostTuple{});
}

}  // namespace com::corvelant::cvdns
