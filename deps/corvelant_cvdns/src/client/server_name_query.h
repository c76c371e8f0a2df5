// The named-lookup request: asks the product's named-lookup service which addresses are registered
// under a server nickname (HTTP GET <base>lookup?name=<nickname>), and turns the reply into answer
// lines and an error value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace com::corvelant::cvdns {

namespace servernames {
enum class Error : int {
    success = 0,
    request_failed = 1,  // a status other than 200 and 404, or the request could not be sent
    not_found = 2,       // 404, or a 200 answer without any line
};
}  // namespace servernames

// Called exactly once per request, on the lookup thread; no lines unless the error is success.
using Name_Answer_Callback = std::function<void(const std::vector<std::string>&, servernames::Error)>;

class IServer_Name_Query_Request {
public:
    virtual ~IServer_Name_Query_Request() = default;
    virtual void request(const std::string& name, Name_Answer_Callback callback) = 0;
    // Ends every pending request; none of their callbacks reaches the caller afterwards except
    // with an error.
    virtual void cancel() = 0;
};

inline constexpr const char* default_named_lookup_base = "https://named.corvelant.com/";

// The configured base address, or the default when empty, always ending in "/".
std::string named_lookup_base(const std::string& configured);
std::string named_lookup_url(const std::string& base, const std::string& name);

// The answer for an HTTP status and body: 200 gives the body's lines (line feeds removed from
// both ends, blank lines inside kept), 404 not_found, anything else request_failed.
std::pair<std::vector<std::string>, servernames::Error> evaluate_named_lookup_reply(uint32_t status,
                                                                                   const std::string& body);

}  // namespace com::corvelant::cvdns
