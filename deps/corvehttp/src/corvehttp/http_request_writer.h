// Writes the complete text of one HTTP/1.1 request (request line, headers, body) into one string.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "corvehttp/http_types.h"
#include "corvehttp/http_url.h"

namespace com::corvelant::http {

struct RequestText {
  IOResult result;  // INVALID_URL or INVALID_REQUEST when nothing was written
  std::string text;
};

// A header name or value, a method, a user agent or a target with CR or LF would let the caller's
// text start a new header line or a second request, so such a request is refused whole.
RequestText write_request_text(const std::string& method, const Url& url,
                               const std::map<std::string, std::string>& headers,
                               const HttpOptions& options, const char* body, size_t body_length,
                               const std::string& content_type);

// The text of the CONNECT request that opens a tunnel to target_host:target_port.
std::string write_connect_text(const std::string& target_host, uint16_t target_port,
                               const std::string& user_agent);

// GET, HEAD, PUT, DELETE, OPTIONS and TRACE may be sent twice without changing the outcome.
bool is_idempotent_method(const std::string& method);

}  // namespace com::corvelant::http
