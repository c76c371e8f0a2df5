// The named-lookup endpoint for tests, on the loopback HTTP test server: answers
// "GET <path>lookup?name=<percent-encoded nickname>" from a table (status and body); unknown
// nicknames get 404. Records the request targets it received.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/http_peers.h"

namespace cvtest {

class Named_Lookup_Test_Server {
public:
    Named_Lookup_Test_Server();

    // Base address to configure ("http://127.0.0.1:<port>/api"), without the trailing "/".
    std::string base() const;
    void set(const std::string& nickname, int status, const std::string& body);
    // The raw request targets, in order.
    std::vector<std::string> targets() const;

private:
    struct Table {
        std::mutex lock;
        std::map<std::string, std::pair<int, std::string>> answers;
        std::vector<std::string> targets;
    };
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
    std::unique_ptr<http::HttpServer> server_;
};

}  // namespace cvtest
