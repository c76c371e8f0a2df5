#include "corvehttp/http_pool.h"

#include <utility>
#include <vector>

namespace com::corvelant::http {

HttpConnectionPool::HttpConnectionPool(std::unique_ptr<HttpConnectionFactory> factory)
    : factory_(std::move(factory)) {}

HttpConnectionPool::~HttpConnectionPool() {
  std::multimap<ConnectionIdentifier, std::shared_ptr<HttpConnection>> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_connections_);
  }
}

std::shared_ptr<HttpConnectionInfo> HttpConnectionPool::make_handle(
    std::shared_ptr<HttpConnection> c, const ConnectionIdentifier& id,
    std::weak_ptr<HttpConnectionPool> pool) {
  auto* info = new HttpConnectionInfo{std::move(c), id};
  return std::shared_ptr<HttpConnectionInfo>(
      info, [pool = std::move(pool)](HttpConnectionInfo* p) { return_connection(p, pool); });
}

void HttpConnectionPool::get_connection(const std::string& target_host, uint16_t target_port,
                                        bool tls, bool fresh, const HttpOptions& options,
                                        Callback callback) {
  ConnectionIdentifier id;
  id.target_host = target_host;
  id.target_port = target_port;
  id.tls = tls;
  if (!options.proxy_host.empty()) {
    id.connect_host = options.proxy_host;
    id.connect_port = options.proxy_port;
  } else {
    id.connect_host = target_host;
    id.connect_port = target_port;
  }

  if (!fresh) {
    std::shared_ptr<HttpConnectionInfo> handle;
    std::vector<std::shared_ptr<HttpConnection>> stale;  // closed after the lock is dropped
    {
      std::lock_guard lock(mutex_);
      auto it = idle_connections_.lower_bound(id);
      while (!handle && it != idle_connections_.end() && !(id < it->first)) {
        if (it->second->has_input_or_closed()) {
          stale.push_back(std::move(it->second));
        } else {
          handle = make_handle(it->second, id, weak_from_this());
        }
        it = idle_connections_.erase(it);
      }
    }
    for (auto& connection : stale) connection->close();
    stale.clear();
    if (handle) {
      callback(handle, IOResult(OK));
      return;
    }
  }

  auto info = std::make_shared<ConnectionCreatedInfo>();
  info->identifier = id;
  info->callback = std::move(callback);
  info->pool = shared_from_this();
  factory_->create_connection(options, id,
                              [info](std::shared_ptr<HttpConnection>& c, IOResult r) {
                                on_connection_created(c, std::move(r), info);
                              });
}

void HttpConnectionPool::on_connection_created(std::shared_ptr<HttpConnection>& connection,
                                               IOResult result,
                                               const std::shared_ptr<ConnectionCreatedInfo>& info) {
  std::shared_ptr<HttpConnectionInfo> handle;
  auto pool = info->pool.lock();
  if (!pool) {
    result = IOResult(CANCELED);
  } else if (result.ok() && connection) {
    std::weak_ptr<HttpConnectionPool> weak = pool;
    connection->set_idle_timeout_callback(
        [id = info->identifier, weak](HttpConnection* c) { remove_idle_connection(c, id, weak); });
    handle = make_handle(connection, info->identifier, weak);
  }
  pool.reset();
  auto callback = std::move(info->callback);
  callback(handle, std::move(result));
}

void HttpConnectionPool::return_connection(HttpConnectionInfo* info,
                                           const std::weak_ptr<HttpConnectionPool>& weak) {
  if (auto pool = weak.lock()) {
    if (info->connection && info->connection->is_idle()) {
      std::lock_guard lock(pool->mutex_);
      // A request may have come back after the pool stopped taking connections.
      if (pool->accepting_) {
        pool->idle_connections_.emplace_hint(pool->idle_connections_.upper_bound(info->identifier),
                                             info->identifier, info->connection);
      }
    }
  }
  delete info;
}

void HttpConnectionPool::remove_idle_connection(HttpConnection* connection,
                                                const ConnectionIdentifier& id,
                                                const std::weak_ptr<HttpConnectionPool>& weak) {
  auto pool = weak.lock();
  if (!pool) return;
  std::shared_ptr<HttpConnection> removed;  // destroyed after the lock is dropped
  {
    std::lock_guard lock(pool->mutex_);
    auto [begin, end] = pool->idle_connections_.equal_range(id);
    for (auto it = begin; it != end; ++it) {
      if (it->second.get() == connection) {
        removed = std::move(it->second);
        pool->idle_connections_.erase(it);
        break;
      }
    }
  }
}

void HttpConnectionPool::shutdown() {
  std::multimap<ConnectionIdentifier, std::shared_ptr<HttpConnection>> idle;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    idle.swap(idle_connections_);
  }
  idle.clear();
  factory_->shutdown();
}

size_t HttpConnectionPool::idle_count() {
  std::lock_guard lock(mutex_);
  return idle_connections_.size();
}

}  // namespace com::corvelant::http
