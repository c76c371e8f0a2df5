// The HTTP facade. Client: a thin adapter over the HTTP client that starts each request at once
// and returns a handle that can cancel it. Http_Client: the callback facade that runs one
// client's requests strictly one after another in submission order; every callback runs on a
// thread of the client's I/O context, never under the client's lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "corvehttp/http_url.h"

namespace com::corvelant::native_http {

namespace http = com::corvelant::http;

enum class Error_Type : int { No_Error = 0, Canceled = 1, Ssl_Error = 2 };

// "native_http": the conditions callers test against (success, cancellation, TLS failure).
const std::error_category& native_http_category();
// "corvehttp": the HTTP library's result codes; 0, 8 and 6 map onto the conditions above.
const std::error_category& corvehttp_category();
std::error_condition make_error_condition(Error_Type e);

// Bodies larger than this end with RESPONSE_TOO_LARGE unless the owner sets another limit.
inline constexpr uint64_t kDefaultMaxResponseSize = 64ull * 1024 * 1024;

struct Proxy_Settings {
  std::string host;
  uint16_t port = 0;
  bool used() const { return !host.empty() && port != 0; }
};

// Settings of a client beyond its time-out.
struct Client_Settings {
  std::string ca_file;  // extra trusted roots (PEM) beside the system store
  uint64_t max_response_size = kDefaultMaxResponseSize;  // 0: no limit
  uint32_t timeout_ms_for_tests = 0;  // replaces the time-out in seconds when non-zero
  // Answers host-name lookups in place of the system resolver (tests stay off the network);
  // called on the I/O context, must not block. Empty: the system resolver.
  std::function<std::error_code(const std::string& host, std::vector<std::string>& addresses)>
      name_lookup_for_tests;
};

struct Request_Options {
  std::map<std::string, std::string> headers;
  std::string user_agent;
  bool keep_alive = false;
  std::optional<Proxy_Settings> proxy;
  int timeout = 60;  // seconds
  uint64_t max_response_size = kDefaultMaxResponseSize;  // 0: no limit
  uint32_t timeout_ms_for_tests = 0;
};

struct Error {
  std::error_code code;
  std::string detail;
  std::string message() const;
};

struct Response {
  int status = 0;
  std::string status_text;
  std::map<std::string, std::string> headers;
  std::string body;
};

class Http_Reply {
 public:
  virtual ~Http_Reply() = default;
  virtual bool ok() const = 0;
  virtual std::string error_message() const = 0;
  virtual int status() const = 0;
  virtual std::string status_text() const = 0;
  virtual std::string header(const std::string& name) const = 0;
  virtual std::string body() const = 0;
  virtual std::vector<std::pair<std::string, std::string>> headers_matching(
      const std::string& pattern) const = 0;
};

class Http_Reply_Impl : public Http_Reply {
 public:
  Http_Reply_Impl(Error e, Response r) : error(std::move(e)), response(std::move(r)) {}
  bool ok() const override;
  std::string error_message() const override { return error.message(); }
  int status() const override { return response.status; }
  std::string status_text() const override { return response.status_text; }
  std::string header(const std::string& name) const override;
  std::string body() const override { return response.body; }
  // An invalid pattern matches nothing.
  std::vector<std::pair<std::string, std::string>> headers_matching(
      const std::string& pattern) const override;

  Error error;
  Response response;
};

class Transaction {
 public:
  struct Impl;
  Transaction() = default;
  explicit Transaction(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void cancel();

 private:
  std::shared_ptr<Impl> impl_;
};

class Client {
 public:
  using Completion = std::function<void(Error, const Response*)>;

  // Throws boost::system::system_error "Error creating HTTP connection factory" on failure.
  explicit Client(boost::asio::io_context& io, const Client_Settings& settings = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  Transaction get(const http::Url& url, const Request_Options& options, Completion done);
  Transaction post(const http::Url& url, const Request_Options& options, const char* body,
                   size_t body_length, const std::string& content_type, Completion done);
  Transaction put(const http::Url& url, const Request_Options& options, const char* body,
                  size_t body_length, const std::string& content_type, Completion done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class Http_Client {
 public:
  using Callback = std::function<void(const Http_Reply&)>;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  static Http_Client make(boost::asio::io_context& io, const Proxy_Settings& proxy, int timeout,
                          const Client_Settings& settings = {});
  static Http_Client create(boost::asio::io_context& io, int timeout);

  Http_Client(Http_Client&&) noexcept;
  Http_Client& operator=(Http_Client&&) noexcept;
  // Drops what is waiting, cancels what is in flight and waits for a callback running on another
  // thread; no callback of this client runs afterwards.
  ~Http_Client();

  // true: queued, the callback will run exactly once (unless a cancel drops it while waiting).
  // false: invalid URL, empty callback or cancel_all() before; nothing is sent.
  // On a client that was moved from, nothing is sent and the callback gets INVALID_REQUEST,
  // posted to the I/O context.
  bool get(const std::string& url, const Headers& headers, Callback callback);
  bool post(const std::string& url, const Headers& headers, std::string body,
            std::string content_type, Callback callback);
  bool put(const std::string& url, const Headers& headers, std::string body,
           std::string content_type, Callback callback);
  // Drops every waiting request (no callback) and cancels the one in flight (callback: Canceled).
  // Nothing on a client that was moved from.
  void cancel();
  // cancel(), and every later request is refused.
  void cancel_all();

  struct Impl;
  struct Shared;

 private:
  Http_Client(std::shared_ptr<Impl> impl, boost::asio::io_context& io);
  void close();
  bool refuse_moved_from(Callback callback);
  std::shared_ptr<Impl> impl_;
  // Kept by a client that was moved from, so that it can still report through its callbacks.
  boost::asio::io_context* io_;
};

}  // namespace com::corvelant::native_http

template <>
struct std::is_error_condition_enum<com::corvelant::native_http::Error_Type> : std::true_type {};
