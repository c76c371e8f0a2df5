/*
 * Implements the shared records' larger functions: naming result codes, merging repeated headers
 * and ordering connection keys.
 */
#include "corvehttp/http_types.h"

#include <array>

namespace com::corvelant::http {

std::string error_name(int32_t code) {
  // Indexed by code, so the order must follow IOResultCode.
  static constexpr std::array<const char*, 15> names = {
      "OK",      "UNKNOWN_ERROR", "RESOLVE_ERROR",      "CONNECT_ERROR",  "CONNECT_TIMEOUT",
      "IO_ERROR", "SSL_ERROR",    "TIMEOUT",            "CANCELED",       "RESPONSE_TOO_LARGE",
      "PROTOCOL_ERROR", "PROXY_ERROR", "STATE_ERROR",   "INVALID_REQUEST", "INVALID_URL"};
  if (code >= 0 && code < static_cast<int32_t>(names.size())) return names[code];
  return "unknown error " + std::to_string(code);
}

// Names are matched exactly; "a" then "b" under one name gives "a, b".
void Response::add_header(const std::string& name, const std::string& value) {
  auto [it, inserted] = headers.emplace(name, value);
  if (!inserted) {
    it->second += ", ";
    it->second += value;
  }
}

bool ConnectionIdentifier::operator<(const ConnectionIdentifier& o) const {
  if (int c = connect_host.compare(o.connect_host)) return c < 0;
  if (connect_port != o.connect_port) return connect_port < o.connect_port;
  if (tls != o.tls) return !tls;
  // Both are plain here, so the keys count as equal even when their targets differ.
  if (!tls) return false;
  if (int c = target_host.compare(o.target_host)) return c < 0;
  return target_port < o.target_port;
}

}  // namespace com::corvelant::http
