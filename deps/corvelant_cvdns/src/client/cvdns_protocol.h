// The cvdns exchange: one TCP connection per question. The client sends the name followed by
// LF CR CR CR LF; the server answers with comma-separated fields and closes the connection. At
// most 2048 bytes are read; an answer counts only when the server closed within those bytes and
// before the deadline.
//
// Exchange states: connecting, sending, receiving, finished, with the deadline timer beside them.
// `done` is posted once, after both the timer and the connection chain have reported.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "client/cvdns_types.h"
#include "client/query_step_runner.h"

namespace com::corvelant::cvdns {

inline constexpr size_t cvdns_buffer_bytes = 2048;

class ICVDNSProtocol {
public:
    virtual ~ICVDNSProtocol() = default;
    // Starts one exchange; `done` is posted to the I/O context exactly once when it is over. Fails
    // at once with invalid_argument ("cvdns query exceeds buffer size") when text + 5 > 2048, and
    // `done` is then never called.
    [[nodiscard]] virtual std::error_code query(const boost::asio::ip::tcp::endpoint& endpoint,
                                                std::chrono::steady_clock::time_point deadline,
                                                const std::string& text, std::function<void()> done) = 0;
    // The answer split at ",", empty fields dropped; empty when the exchange failed.
    virtual std::vector<std::string> answer_fields() const = 0;
};

class CVDNSProtocol final : public ICVDNSProtocol, public std::enable_shared_from_this<CVDNSProtocol> {
public:
    explicit CVDNSProtocol(boost::asio::io_context& io);
    ~CVDNSProtocol() override;

    [[nodiscard]] std::error_code query(const boost::asio::ip::tcp::endpoint& endpoint,
                                        std::chrono::steady_clock::time_point deadline, const std::string& text,
                                        std::function<void()> done) override;
    std::vector<std::string> answer_fields() const override;

private:
    void on_timer();
    void read_more();
    void finish(const boost::system::error_code& ec);
    void report();

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer timer_;
    boost::asio::ip::tcp::socket socket_;
    std::function<void()> done_;
    int64_t pending_ = 0;
    size_t received_ = 0;
    std::array<char, cvdns_buffer_bytes> buffer_{};
};

std::vector<std::string> split_cvdns_answer(std::string_view answer);

struct Cvdns_Entry_Result {
    CVDNSHostTuple tuple;  // empty host: the field gives nothing
    bool ipv6 = false;
};

// One answer field: "a.b.c.d[:port]" or "[v6][:port]"; the port "$PORT" stands for the caller's
// port; no port gives the caller's port (9987 when that is 0).
Cvdns_Entry_Result parse_cvdns_entry(const std::string& field, Address_Families families, uint16_t port);

// The candidate list of one cvdns loop: literal addresses with their ports, front asked next.
using Cvdns_Candidates = std::shared_ptr<std::deque<CVDNSHostTuple>>;

struct Cvdns_Loop_Settings {
    std::chrono::milliseconds timeout{2000};  // per candidate: connect, question and answer
};

// One turn of the candidate loop: evaluates the exchange that just ended (when `protocol` is set),
// otherwise asks the next candidate. Writes code (0 found, 1 "404" or nothing usable, 2 nobody
// answered), results and from_cvdns into `data`, then calls `done` with the answering server.
void cvdns_query_cvdns_servers(boost::asio::io_context& io, std::shared_ptr<DnsQueryHandlerData> data,
                               const std::string& name, Address_Families families, uint16_t port,
                               std::function<void(const CVDNSHostTuple&)> done, Cvdns_Candidates candidates,
                               std::shared_ptr<ICVDNSProtocol> protocol, const Protocol_Factory& factory,
                               Cvdns_Loop_Settings settings = {});

}  // namespace com::corvelant::cvdns
