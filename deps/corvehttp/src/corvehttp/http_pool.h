// The keep-alive pool of one HTTP client: hands out an idle connection with an equivalent key or
// has the factory create one. Idle connections leave when handed out, when their own idle timer
// expires, or at shutdown; one that has unread bytes or a peer close when it would be handed out
// is closed instead. Must be owned by a shared pointer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corvehttp/http_connection.h"
#include "corvehttp/http_types.h"

namespace com::corvelant::http {

// What a request holds while it uses a connection. Dropping the last reference returns the
// connection to the pool when it is idle.
struct HttpConnectionInfo {
  std::shared_ptr<HttpConnection> connection;
  ConnectionIdentifier identifier;
};

class HttpConnectionPool : public std::enable_shared_from_this<HttpConnectionPool> {
 public:
  using Callback = std::function<void(std::shared_ptr<HttpConnectionInfo>&, IOResult)>;

  explicit HttpConnectionPool(std::unique_ptr<HttpConnectionFactory> factory);
  virtual ~HttpConnectionPool();

  // Calls back exactly once: synchronously on a reuse hit, else from the I/O context.
  virtual void get_connection(const std::string& target_host, uint16_t target_port, bool tls,
                              bool fresh, const HttpOptions& options, Callback callback);
  void shutdown();
  HttpConnectionFactory& factory() { return *factory_; }
  size_t idle_count();

 private:
  struct ConnectionCreatedInfo {
    ConnectionIdentifier identifier;
    Callback callback;
    std::weak_ptr<HttpConnectionPool> pool;
  };
  static std::shared_ptr<HttpConnectionInfo> make_handle(std::shared_ptr<HttpConnection> c,
                                                         const ConnectionIdentifier& id,
                                                         std::weak_ptr<HttpConnectionPool> pool);
  static void on_connection_created(std::shared_ptr<HttpConnection>& connection, IOResult result,
                                    const std::shared_ptr<ConnectionCreatedInfo>& info);
  static void return_connection(HttpConnectionInfo* info, const std::weak_ptr<HttpConnectionPool>& pool);
  static void remove_idle_connection(HttpConnection* connection, const ConnectionIdentifier& id,
                                     const std::weak_ptr<HttpConnectionPool>& pool);

  std::unique_ptr<HttpConnectionFactory> factory_;
  std::multimap<ConnectionIdentifier, std::shared_ptr<HttpConnection>> idle_connections_;
  std::mutex mutex_;
  bool accepting_ = true;
};

}  // namespace com::corvelant::http
