#include "client/named_lookup_answer.h"

#include <boost/asio/post.hpp>
#include <sstream>

#include "client/cvdns_client.h"
#include "corvelog/log.h"

namespace com::corvelant::cvdns {

namespace {
void log_info(const std::string& text) { writeLogEntry(text, LogLevel_INFO, "CVDNS", 0); }
}  // namespace

named_lookup_answer_handler::named_lookup_answer_handler(Address_Checker::Parse_Result nickname, std::string address,
                                                         CVDNSClient& client, CVDNSResultCallback callback)
    : nickname_(std::move(nickname)), address_(std::move(address)), client_(&client), callback_(std::move(callback)) {}

void named_lookup_answer_handler::fall_back() const {
    client_->start_resolve(nickname_.host, nickname_.port, callback_);
}

void named_lookup_answer_handler::operator()(const std::vector<std::string>& lines, servernames::Error error) const {
    using Address_Checker::Address_Type;
    if (error != servernames::Error::success || lines.empty()) {
        log_info("Failed to resolve server nickname: " + nickname_.host);
        return fall_back();
    }
    log_info("Server name successfully resolved");
    std::vector<CVDNSHostTuple> v4;
    std::vector<CVDNSHostTuple> v6;
    std::vector<CVDNSHostTuple> names;
    for (const auto& line : lines) {
        const auto parsed = Address_Checker::parse(line);
        std::ostringstream entry;
        entry << "Lookup: " << line << ", parse result: " << parsed.kind << " " << parsed.host << " " << parsed.port;
        log_info(entry.str());
        switch (parsed.kind) {
            case Address_Type::Invalid:
                log_info("Server name resolved to invalid result");
                return fall_back();
            case Address_Type::CVServerName:
                log_info("Server name resolved with another servername, ignore");
                return fall_back();
            case Address_Type::IPv4: v4.push_back({parsed.host, parsed.port}); break;
            case Address_Type::IPv6: v6.push_back({parsed.host, parsed.port}); break;
            case Address_Type::DNS: names.push_back({parsed.host, parsed.port}); break;
        }
    }
    if (!names.empty()) {
        log_info("Server name resolved to host: " + names.front().host + " " + std::to_string(names.front().port));
        return client_->start_resolve(names.front().host, names.front().port, callback_);
    }
    const auto [v4_usable, v6_usable] = client_->probe();
    std::vector<CVDNSHostTuple> result;
    if (v6_usable) result = v6;
    if (v4_usable) result.insert(result.end(), v4.begin(), v4.end());
    if (result.empty()) {
        log_info("Server name resolved to no IPs, ignore");
        return fall_back();
    }
    log_info("Server name resolved to IPs");
    boost::asio::post(client_->io(), [callback = callback_, result, address = address_] {
        callback(result, address, false, false, 0);
    });
}

}  // namespace com::corvelant::cvdns
