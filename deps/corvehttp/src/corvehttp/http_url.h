// The parsed URL record and its parser. parse_url never throws; text it rejects gives a Url whose
// valid flag is false. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace com::corvelant::http {

enum UrlScheme : int32_t { HTTP = 0, HTTPS = 1 };

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::string query;
};

struct Url {
  bool valid = false;
  UrlScheme scheme = HTTP;
  std::string host;
  uint16_t port = 80;
  std::string path;
  std::string query;
  std::string fragment;
  bool bracketed = false;

  // scheme://host[:port]path[?query][#fragment]; the port only when it is not the default.
  std::string to_string(bool with_query) const;
  // The host as a Host header carries it: brackets for an address literal, and ":port" when the
  // port is not the scheme's default.
  std::string host_header() const;
  bool default_port() const { return port == (scheme == HTTPS ? 443 : 80); }
};

UrlParts split_url(const std::string& text);
Url parse_url(const std::string& text);

}  // namespace com::corvelant::http
