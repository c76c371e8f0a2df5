// Carries one request from start to finish: takes a connection from the pool, connects it, opens
// a proxy tunnel and runs the TLS handshake where needed, writes the request, parses the response
// and hands the connection back with the server's keep-alive decision. Reports exactly once
// through its callback. cancel() may come from any thread.
//
// States: waiting for a connection -> connecting -> [tunnelling] -> [securing] -> writing ->
// [half-closing] -> reading -> done. Any failing step releases the connection unkept and reports.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "corvehttp/http_pool.h"
#include "corvehttp/http_response_parser.h"
#include "corvehttp/http_types.h"
#include "corvehttp/http_url.h"

namespace com::corvelant::http {

class HttpProtocol : public std::enable_shared_from_this<HttpProtocol> {
 public:
  using ResponseCallback = std::function<void(const std::shared_ptr<Response>&)>;

  HttpProtocol(std::string request_text, Url url, HttpOptions options,
               std::shared_ptr<ExecutorInterface> executor, std::weak_ptr<HttpConnectionPool> pool,
               ResponseCallback on_response);
  virtual ~HttpProtocol();

  virtual void start(bool fresh_connection);
  void cancel();

 private:
  void on_connection(std::shared_ptr<HttpConnectionInfo>& info, IOResult result);
  bool check(IOResult result);
  void on_connected(IOResult result);
  void write_request(IOResult result);
  void on_request_written(IOResult result);
  bool retry_on_fresh_connection();
  void begin_response();
  void read_more();
  void on_read(size_t count, IOResult result);
  void release_connection();
  void send_connect();
  void on_connect_response();
  void finish(IOResult result);
  void deliver(const std::shared_ptr<Response>& response);
  // true once for the one report; turns the result into CANCELED after a cancel.
  bool claim_report(IOResult& result);
  std::shared_ptr<HttpConnection> current_connection();

  std::string request_text_;
  Url url_;
  HttpOptions options_;
  std::shared_ptr<ExecutorInterface> executor_;
  std::weak_ptr<HttpConnectionPool> pool_;
  ResponseCallback on_response_;
  bool idempotent_;
  std::string connect_text_;
  std::array<char, 8192> read_buffer_{};
  std::shared_ptr<Response> response_;
  std::unique_ptr<ResponseParser> parser_;
  bool connect_pending_ = false;

  std::mutex mutex_;  // guards the fields below against cancel() from other threads
  std::shared_ptr<HttpConnectionInfo> connection_;
  bool retried_ = false;
  bool canceled_ = false;
  bool waiting_for_connection_ = true;
  bool finished_ = false;
};

}  // namespace com::corvelant::http
