// The two interfaces of the connection layer: a factory that makes connections, and one TCP
// connection with optional TLS. The pool and the protocol engine depend only on these.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "corvehttp/http_types.h"

namespace com::corvelant::http {

class HttpConnection;

class HttpConnectionFactory {
 public:
  using CreateCallback = std::function<void(std::shared_ptr<HttpConnection>&, IOResult)>;
  virtual ~HttpConnectionFactory() = default;
  // Hands a new, unconnected connection to the callback later, from the I/O context (never inside
  // the call); after shutdown the callback gets STATE_ERROR and no connection.
  virtual void create_connection(const HttpOptions& options, const ConnectionIdentifier& id,
                                 CreateCallback callback) = 0;
  virtual std::shared_ptr<ExecutorInterface> get_executor() = 0;
  // Refuses further connections, waits a bounded time for those handed out, closes the rest.
  virtual void shutdown() = 0;
};

// All callbacks run on the I/O context. At most one read and one write may be outstanding.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using ResultCallback = std::function<void(IOResult)>;
  using ReadCallback = std::function<void(size_t, IOResult)>;

  virtual ~HttpConnection() = default;
  virtual void set_idle_timeout_callback(std::function<void(HttpConnection*)> callback) = 0;
  virtual void connect(ResultCallback callback, const HttpOptions& options) = 0;
  virtual void handshake(ResultCallback callback) = 0;
  // The end of the stream is a successful read of 0 bytes.
  virtual void read_some(char* buffer, size_t size, ReadCallback callback) = 0;
  virtual void write(const char* buffer, size_t size, ResultCallback callback) = 0;
  // direction 0 receive, 1 send, other both; a secure connection sends its TLS close instead.
  virtual void shutdown(int direction, ResultCallback callback) = 0;
  virtual void close() = 0;
  virtual bool is_idle() = 0;
  // For an idle connection: the peer sent bytes or closed it since the last answer, so it is out
  // of step or going away and must not carry another request. Never blocks.
  virtual bool has_input_or_closed() = 0;
  virtual unsigned use_count() = 0;
  // Ends a use: idle for reuse or disconnected. timeout (seconds) and max of 0 keep the current.
  virtual void release(bool keep_alive, unsigned timeout, unsigned max) = 0;
  virtual bool is_secure() = 0;
};

}  // namespace com::corvelant::http
