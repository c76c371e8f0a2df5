#include "corvehttp/http_request_writer.h"

#include <algorithm>

namespace com::corvelant::http {
namespace {

bool has_line_break(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

void add_line(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

RequestText write_request_text(const std::string& method, const Url& url,
                               const std::map<std::string, std::string>& headers,
                               const HttpOptions& options, const char* body, size_t body_length,
                               const std::string& content_type) {
  RequestText r;
  if (!url.valid) {
    r.result = IOResult(INVALID_URL);
    return r;
  }
  bool bad = method.empty() || has_line_break(method) || method.find(' ') != std::string::npos ||
             has_line_break(options.user_agent) || has_line_break(content_type) ||
             has_line_break(url.host) || has_line_break(url.path) || has_line_break(url.query);
  for (const auto& [name, value] : headers)
    bad = bad || name.empty() || has_line_break(name) || has_line_break(value) ||
          name.find(':') != std::string::npos;
  if (bad) {
    r.result = IOResult(INVALID_REQUEST, "line break in request line or header");
    return r;
  }

  std::string& out = r.text;
  out.reserve(256 + body_length);
  out += method;
  out += ' ';
  // Through a proxy a plain request names the absolute URL; a tunnelled one only the path.
  if (!options.proxy_host.empty() && url.scheme != HTTPS)
    out += url.to_string(/*with_query=*/false);
  else
    out += url.path;
  if (!url.query.empty()) {
    out += '?';
    out += url.query;
  }
  out += " HTTP/1.1\r\n";
  add_line(out, "Host", url.host_header());
  if (!options.user_agent.empty()) add_line(out, "User-Agent", options.user_agent);
  out += options.keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (body_length != 0 || method == "POST" || method == "PUT") {
    add_line(out, "Content-Type", content_type);
    add_line(out, "Content-Length", std::to_string(body_length));
  }
  out += "\r\n";
  if (body != nullptr) out.append(body, body_length);
  return r;
}

std::string write_connect_text(const std::string& target_host, uint16_t target_port,
                               const std::string& user_agent) {
  std::string port = std::to_string(target_port);
  std::string out = "CONNECT " + target_host + ":" + port + " HTTP/1.1\r\n";
  // The authority of a CONNECT always carries its port, so its Host line does too.
  out += "Host: " + target_host + ":" + port + "\r\n";
  if (!user_agent.empty()) out += "User-Agent: " + user_agent + "\r\n";
  out += "\r\n";
  return out;
}

bool is_idempotent_method(const std::string& method) {
  static const char* const methods[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
  return std::any_of(std::begin(methods), std::end(methods),
                     [&](const char* m) { return method == m; });
}

}  // namespace com::corvelant::http
