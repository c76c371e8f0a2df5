// One TCP connection with optional TLS, over Asio: resolves and connects, runs the TLS handshake
// when asked, reads and writes for the protocol engine, and after each use is kept idle under an
// idle timer or returned to the disconnected state.
//
// States: DISCONNECTED -connect-> CONNECTING -tcp up-> ACTIVE -release(keep)-> IDLE -connect->
// ACTIVE; release without keep-alive (or at the use limit) -> DISCONNECTED; close -> CLOSED;
// request timer -> TIMED_OUT; size limit -> TOO_LARGE. The last three are final and make every
// later operation report CANCELED, TIMEOUT (CONNECT_TIMEOUT before the connection was
// established) or RESPONSE_TOO_LARGE.
//
// Any thread may call; completions run on the I/O context. One mutex guards state, counters and
// timers; no callback runs while it is held. A result known at once is posted, never run inside
// the initiating call; a completion calls its callback after dropping the lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "corvehttp/http_connection.h"
#include "corvehttp/ssl_stream.h"

namespace com::corvelant::http {

class BoostResolver;

enum ConnectionState : uint32_t {
  DISCONNECTED = 0,
  CONNECTING = 1,
  ACTIVE = 2,
  IDLE = 3,
  CLOSED = 4,
  TIMED_OUT = 5,
  TOO_LARGE = 6,
};

class BoostHttpConnectionBase : public HttpConnection {
 public:
  BoostHttpConnectionBase(boost::asio::io_context& io, const HttpOptions& options,
                          const ConnectionIdentifier& identifier,
                          const std::shared_ptr<BoostResolver>& resolver);
  ~BoostHttpConnectionBase() override;

  void set_idle_timeout_callback(std::function<void(HttpConnection*)> callback) override;
  bool is_idle() override;
  unsigned use_count() override;
  void release(bool keep_alive, unsigned timeout, unsigned max) override;
  bool is_secure() override { return secure_.load(); }
  ConnectionState state();

 protected:
  // The code of the state check: OK, CANCELED, TIMEOUT/CONNECT_TIMEOUT or RESPONSE_TOO_LARGE.
  int state_code_locked() const;
  // The code that ends a completion before its own result counts: for an aborted operation the
  // time-out when the request timer cut it off (else CANCELED), otherwise the state check.
  int completion_code_locked(const boost::system::error_code& ec) const;
  template <class F>
  void post(F&& f) {
    boost::asio::post(io_, std::forward<F>(f));
  }
  void start_request_timer_locked();
  virtual void close_after_timeout() = 0;

  boost::asio::io_context& io_;
  HttpOptions options_;
  const ConnectionIdentifier identifier_;
  std::weak_ptr<BoostResolver> resolver_;
  boost::asio::steady_timer request_timer_;
  boost::asio::steady_timer idle_timer_;
  unsigned use_count_ = 0;
  unsigned idle_timeout_ = 5;
  unsigned max_uses_ = 15;
  uint64_t bytes_read_ = 0;
  std::mutex mutex_;
  std::function<void(HttpConnection*)> on_idle_timeout_;
  ConnectionState state_ = DISCONNECTED;
  bool establishing_ = false;  // from a fresh connect until the exchange with the target begins
  std::atomic<bool> secure_{false};
};

class BoostHttpConnectionSock : public BoostHttpConnectionBase {
 public:
  BoostHttpConnectionSock(boost::asio::io_context& io, std::shared_ptr<tls_context> tls,
                          const HttpOptions& options, const ConnectionIdentifier& identifier,
                          const std::shared_ptr<BoostResolver>& resolver);
  ~BoostHttpConnectionSock() override;

  void connect(ResultCallback callback, const HttpOptions& options) override;
  void read_some(char* buffer, size_t size, ReadCallback callback) override;
  void write(const char* buffer, size_t size, ResultCallback callback) override;
  void close() override;
  bool has_input_or_closed() override;
  // Queues a TLS close_notify without waiting and closes the socket; for a connection with no
  // operation outstanding.
  void send_close_notify_and_close();
  // Closes the TCP socket at once, leaving state and timers; used at factory shutdown.
  void close_socket();

 protected:
  using Endpoints = std::shared_ptr<std::vector<boost::asio::ip::tcp::endpoint>>;
  void on_resolved(IOResult result, Endpoints endpoints, ResultCallback callback);
  void connect_step(Endpoints endpoints, size_t index, ResultCallback callback);
  void write_tls(const char* buffer, size_t size, size_t done,
                 std::function<void(const boost::system::error_code&)> callback);
  void close_after_timeout() override { close(); }

  ssl_stream stream_;
};

class BoostHttpConnectionHTTPS : public BoostHttpConnectionSock {
 public:
  using BoostHttpConnectionSock::BoostHttpConnectionSock;
  void handshake(ResultCallback callback) override;
  void shutdown(int direction, ResultCallback callback) override;
};

}  // namespace com::corvelant::http
