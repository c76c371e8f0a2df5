#include "corvehttp/http_url.h"

#include <cctype>
#include <locale>
// GCC 12 reports its own std::regex internals as maybe-uninitialized at -O1 with sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

namespace com::corvelant::http {
namespace {

const std::regex& url_pattern() {
  // Groups: 2 scheme, 3 host, 5 port digits, 6 path with its "/", 8 query.
  static const std::regex pattern(
      R"((([httpsw]{2,5})://)?([^/ :]+)(:(\d+))?(/([^ ?]+)?)?/?\??([^/ ]+\=[^/ ]+)?)",
      std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

bool split(const std::string& text, UrlParts& parts) {
  std::smatch m;
  if (!std::regex_match(text, m, url_pattern())) return false;
  if (m[2].matched) {
    std::locale loc;
    for (char c : m[2].str()) parts.scheme += std::tolower(c, loc);
  } else {
    parts.scheme = "http";
  }
  parts.host = m[3].str();
  if (m[5].matched)
    parts.port = m[5].str();
  else
    parts.port = (parts.scheme == "https" || parts.scheme == "wss") ? "443" : "80";
  parts.path = m[6].matched ? m[6].str() : "/";
  parts.query = m[8].matched ? m[8].str() : "";
  return true;
}

}  // namespace

UrlParts split_url(const std::string& text) {
  UrlParts parts;
  if (!split(text, parts)) return UrlParts{};
  return parts;
}

Url parse_url(const std::string& text) {
  UrlParts parts;
  if (!split(text, parts)) return Url{};
  // The pattern lets any run of digits through; a port beyond 65535 cannot be meant, so it is
  // refused rather than cut down to its low 16 bits.
  uint32_t port = 0;
  for (char c : parts.port) {
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > 65535) return Url{};
  }
  Url url;
  url.scheme = parts.scheme == "https" ? HTTPS : HTTP;
  url.host = std::move(parts.host);
  url.port = static_cast<uint16_t>(port);
  url.path = std::move(parts.path);
  url.query = std::move(parts.query);
  url.valid = true;
  return url;
}

std::string Url::to_string(bool with_query) const {
  std::string s = scheme == HTTPS ? "https://" : "http://";
  s += bracketed ? "[" + host + "]" : host;
  if (!default_port()) s += ":" + std::to_string(port);
  s += path;
  if (with_query) {
    if (!query.empty()) s += "?" + query;
    if (!fragment.empty()) s += "#" + fragment;
  }
  return s;
}

std::string Url::host_header() const {
  std::string s = bracketed ? "[" + host + "]" : host;
  if (!default_port()) s += ":" + std::to_string(port);
  return s;
}

}  // namespace com::corvelant::http
