// Evaluates the named-lookup service's answer for a nickname: usable address lines become the
// result, the first host-name line is resolved through the DNS chain, and anything unusable falls
// back to resolving the nickname itself as a host name.
#pragma once

#include <string>
#include <vector>

#include "client/address_checker.h"
#include "client/server_name_query.h"

namespace com::corvelant::cvdns {

class CVDNSClient;

class named_lookup_answer_handler {
public:
    named_lookup_answer_handler(Address_Checker::Parse_Result nickname, std::string address, CVDNSClient& client,
                                CVDNSResultCallback callback);

    // Runs on the lookup thread; the result callback runs later.
    void operator()(const std::vector<std::string>& lines, servernames::Error error) const;

private:
    void fall_back() const;

    Address_Checker::Parse_Result nickname_;
    std::string address_;
    CVDNSClient* client_;
    CVDNSResultCallback callback_;
};

}  // namespace com::corvelant::cvdns
