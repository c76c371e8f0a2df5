// Records shared by every layer of the HTTP library: the result record, the per-request settings,
// the buffered response, the connection key and the executor that brings completions onto the
// I/O context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace com::corvelant::http {

enum IOResultCode : int32_t {
  OK = 0,
  UNKNOWN_ERROR = 1,
  RESOLVE_ERROR = 2,
  CONNECT_ERROR = 3,
  CONNECT_TIMEOUT = 4,
  IO_ERROR = 5,
  SSL_ERROR = 6,
  TIMEOUT = 7,
  CANCELED = 8,
  RESPONSE_TOO_LARGE = 9,
  PROTOCOL_ERROR = 10,
  PROXY_ERROR = 11,
  STATE_ERROR = 12,
  INVALID_REQUEST = 13,
  INVALID_URL = 14,
};

// The name of a result code; "unknown error <n>" outside the table.
std::string error_name(int32_t code);

struct IOResult {
  int32_t code = OK;
  std::string message;

  IOResult() = default;
  IOResult(int32_t c, std::string m = {}) : code(c), message(std::move(m)) {}
  bool ok() const { return code == OK; }
};

// Settings of one request. 0 means "none" for the size limit and the time-out.
struct HttpOptions {
  uint64_t max_response_size = 0;
  uint32_t timeout = 0;  // seconds
  uint32_t ip_version = 2;  // 0 IPv4, 1 IPv6, 2 both
  uint16_t proxy_port = 8080;
  bool keep_alive = false;
  std::string user_agent = "CorveHttp/1.1";
  std::string proxy_host;
  // Milliseconds in place of the seconds above when non-zero; a seam for tests only.
  uint32_t timeout_ms_for_tests = 0;

  void set_max_response_size(uint64_t v) { max_response_size = v; }
  void set_timeout(uint32_t v) { timeout = v; }
  void set_ip_version(uint32_t v) { ip_version = v; }
  void set_proxy_port(uint16_t v) { proxy_port = v; }
  void set_keep_alive(bool v) { keep_alive = v; }
  void set_user_agent(std::string v) { user_agent = std::move(v); }
  void set_proxy_host(std::string v) { proxy_host = std::move(v); }
  std::string get_proxy_host() const { return proxy_host; }
  uint16_t get_proxy_port() const { return proxy_port; }
};

// A buffered response. Header names are lower case; repeated names are joined with ", ".
struct Response {
  IOResult error;
  int32_t status = 0;
  std::string status_text;
  std::map<std::string, std::string> headers;
  std::string body;

  void set_error(int32_t code, std::string message) { error = IOResult(code, std::move(message)); }
  void set_status(int32_t s, std::string text) {
    status = s;
    status_text = std::move(text);
  }
  void add_header(const std::string& name, const std::string& value);
  void append_body(const char* data, size_t length) { body.append(data, length); }
  void reserve_body(size_t length) { body.reserve(length); }
};

// The key under which kept-alive connections are pooled. Plain connections to one connect host
// and port are interchangeable; TLS ones also need the same target.
struct ConnectionIdentifier {
  std::string connect_host;
  std::string target_host;
  uint16_t connect_port = 0;
  uint16_t target_port = 0;
  bool tls = false;

  bool operator<(const ConnectionIdentifier& other) const;
};

// Wraps callbacks so that they run on the I/O context: at once when the calling thread runs it,
// queued otherwise.
class ExecutorInterface {
 public:
  virtual ~ExecutorInterface() = default;
  virtual std::function<void(size_t, IOResult)> wrap(std::function<void(size_t, IOResult)> cb) = 0;
  virtual std::function<void(IOResult)> wrap(std::function<void(IOResult)> cb) = 0;
  virtual std::function<void(const std::shared_ptr<Response>&)> wrap(
      std::function<void(const std::shared_ptr<Response>&)> cb) = 0;
  // Queues the function on the I/O context; it never runs inside this call.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace com::corvelant::http
