/*
 * Splits URL text into components, joins components back into text, and looks up a MIME type for a
 * file extension. Parsing cuts pieces off one string in a fixed order (scheme, fragment, query,
 * then authority and path) and rebuilds a spec from them with scheme and host in lower case.
 * Percent escapes and dot segments pass through unchanged in both directions.
 */
#include "cef/cef_url.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so a char holding a byte of 0x80 or more must go
  // through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
  // The output is reset before any check, so a failed parse leaves the caller with empty parts
  // rather than the previous URL.
  parts = CefURLParts();
  std::string u = url.ToString();
  // Leading and trailing blanks and control characters are not part of a URL.
  size_t b = 0, e = u.size();
  while (b < e && static_cast<unsigned char>(u[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(u[e - 1]) <= 0x20) --e;
  u = u.substr(b, e - b);

  size_t colon = u.find(':');
  // An empty string has no colon, so the first test also guards the read of u[0].
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(u[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = u[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string scheme = Lower(u.substr(0, colon));
  std::string rest = u.substr(colon + 1);

  std::string fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment must be cut before the query, because a '?' after '#' belongs to the fragment:
  // "a:b#c?d" has fragment "c?d" and no query.
  if (size_t h = rest.find('#'); h != std::string::npos) {
    fragment = rest.substr(h + 1);
    rest.resize(h);
    has_fragment = true;
  }
  if (size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
    has_query = true;
  }

  std::string user, password, host, port, path;
  bool has_authority = rest.compare(0, 2, "//") == 0;
  if (has_authority) {
    size_t end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    path = end == std::string::npos ? "" : rest.substr(end);
    // The last '@' ends the user info, so "a@b@h" gives user "a@b" and host "h". Within the user
    // info the first ':' starts the password.
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
      std::string userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t pc = userinfo.find(':');
      user = userinfo.substr(0, pc);
      if (pc != std::string::npos) password = userinfo.substr(pc + 1);
    }
    size_t port_colon = std::string::npos;
    // Colons inside brackets belong to the host, so only one right after ']' starts a port: in
    // "[::1]:80" the bracket closes at 4 and the port colon is at 5.
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string::npos) return false;
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return false;
        port_colon = close + 1;
      }
    } else {
      port_colon = authority.rfind(':');
    }
    if (port_colon != std::string::npos) {
      port = authority.substr(port_colon + 1);
      authority.resize(port_colon);
      // At most five digits reach stoi, which keeps its result within int; 65535 passes and 65536
      // fails. An empty port, as in "h:", is accepted and its colon is dropped from the spec.
      if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
      if (!port.empty() && std::stoi(port) > 65535) return false;
    }
    host = Lower(authority);
    if (path.empty()) path = "/";
  } else {
    path = rest;
  }

  std::string spec = scheme + ":";
  if (has_authority) {
    spec += "//";
    if (!user.empty() || !password.empty()) spec += user + (password.empty() ? "" : ":" + password) + "@";
    spec += host + (port.empty() ? "" : ":" + port);
  }
  spec += path;
  // The flags, not the text, decide here, so a bare trailing '?' or '#' survives in the spec
  // although the query or fragment is empty.
  if (has_query) spec += "?" + query;
  if (has_fragment) spec += "#" + fragment;

  parts.spec = spec;
  parts.scheme = scheme;
  parts.username = user;
  parts.password = password;
  parts.host = host;
  parts.port = port;
  // The origin leaves out user name and password, and stays empty for URLs without a host.
  if (!host.empty()) parts.origin = scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
  parts.path = path;
  parts.query = query;
  parts.fragment = fragment;
  return true;
}

// Builds from the separate components and ignores spec and origin. Nothing is validated or
// lowercased, and url is left untouched when the scheme is missing.
bool CefCreateURL(const CefURLParts& parts, CefString& url) {
  if (parts.scheme.empty()) return false;
  std::string s = parts.scheme.ToString() + ":";
  if (!parts.host.empty()) {
    s += "//";
    if (!parts.username.empty()) {
      s += parts.username.ToString();
      if (!parts.password.empty()) s += ":" + parts.password.ToString();
      s += "@";
    }
    s += parts.host.ToString();
    if (!parts.port.empty()) s += ":" + parts.port.ToString();
  }
  s += parts.path.ToString();
  if (!parts.query.empty()) s += "?" + parts.query.ToString();
  if (!parts.fragment.empty()) s += "#" + parts.fragment.ToString();
  url = s;
  return true;
}

CefString CefGetMimeType(const CefString& extension) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {
      {"html", "text/html"}, {"htm", "text/html"}, {"shtml", "text/html"}, {"xhtml", "application/xhtml+xml"},
      {"css", "text/css"}, {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"txt", "text/plain"}, {"xml", "text/xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"bmp", "image/bmp"}, {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"svg", "image/svg+xml"}, {"svgz", "image/svg+xml"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"wav", "audio/wav"},
      {"opus", "audio/ogg"}, {"mp4", "video/mp4"}, {"webm", "video/webm"}, {"ogv", "video/ogg"},
      {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"gz", "application/gzip"},
      {"map", "application/json"},
  };
  // The table is in lower case and without dots, so "PNG" matches while ".png" yields the empty
  // result.
  std::string ext = Lower(extension.ToString());
  for (const auto& t : kTypes)
    if (ext == t.ext) return t.type;
  return CefString();
}
