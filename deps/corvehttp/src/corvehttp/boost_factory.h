// The connection factory over one Asio I/O context, with the shared name resolver, the tracker of
// every connection handed out and the executor that brings completions onto the I/O context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "corvehttp/http_connection.h"
#include "corvehttp/ssl_stream.h"

namespace com::corvelant::http {

class BoostHttpConnectionSock;

// Answers a host-name lookup at once, in place of the system resolver: a seam for tests, which
// must stay off the network. An error fails the lookup.
using NameLookup = std::function<boost::system::error_code(
    const std::string& host, std::vector<boost::asio::ip::address>& addresses)>;

class BoostResolver : public std::enable_shared_from_this<BoostResolver> {
 public:
  using Endpoints = std::shared_ptr<std::vector<boost::asio::ip::tcp::endpoint>>;
  using Callback = std::function<void(IOResult, Endpoints)>;

  explicit BoostResolver(boost::asio::io_context& io, NameLookup lookup = {});
  // Looks up connect_host:connect_port; keeps the addresses ip_version allows, in resolver order.
  void resolve(const HttpOptions& options, const ConnectionIdentifier& identifier, Callback callback);
  void cancel();

 private:
  std::mutex mutex_;
  boost::asio::ip::tcp::resolver resolver_;
  NameLookup lookup_;
};

class BoostExecutorInterface : public ExecutorInterface {
 public:
  explicit BoostExecutorInterface(boost::asio::io_context& io) : io_(io) {}
  std::function<void(size_t, IOResult)> wrap(std::function<void(size_t, IOResult)> cb) override;
  std::function<void(IOResult)> wrap(std::function<void(IOResult)> cb) override;
  std::function<void(const std::shared_ptr<Response>&)> wrap(
      std::function<void(const std::shared_ptr<Response>&)> cb) override;
  void post(std::function<void()> fn) override;

 private:
  boost::asio::io_context& io_;
};

// Knows every connection handed out and deletes each when its last owner lets go; an idle TLS
// one queues its close_notify first and closes without waiting for the peer's.
// Shutdown off the I/O thread waits (2 s) for the connections still out, closes their sockets
// and waits once more (1 s); on the I/O thread, whose work those waits would need, it only has
// their sockets closed and returns.
class BoostConnectionTracker : public std::enable_shared_from_this<BoostConnectionTracker> {
 public:
  explicit BoostConnectionTracker(boost::asio::io_context& io) : io_(io) {}
  bool add(BoostHttpConnectionSock* connection);
  void release(BoostHttpConnectionSock* connection);
  void shutdown();
  size_t tracked();

 private:
  void signal_if_drained_locked();
  void close_sockets_locked();

  boost::asio::io_context& io_;
  std::mutex mutex_;
  std::condition_variable drained_;
  std::set<BoostHttpConnectionSock*> active_;
  bool running_ = true;
};

class BoostHttpConnectionFactory : public HttpConnectionFactory {
 public:
  BoostHttpConnectionFactory(boost::asio::io_context& io, boost::system::error_code& ec,
                             const std::string& ca_file = {}, NameLookup lookup = {});
  ~BoostHttpConnectionFactory() override;

  void create_connection(const HttpOptions& options, const ConnectionIdentifier& id,
                         CreateCallback callback) override;
  std::shared_ptr<ExecutorInterface> get_executor() override;
  void shutdown() override;
  // Connections created so far; a figure for tests and the benchmark.
  size_t connections_created() const { return created_.load(); }

 private:
  boost::asio::io_context& io_;
  std::shared_ptr<BoostResolver> resolver_;
  std::shared_ptr<tls_context> tls_context_;
  std::shared_ptr<BoostConnectionTracker> tracker_;
  std::shared_ptr<BoostExecutorInterface> executor_;
  std::atomic<size_t> created_{0};
};

}  // namespace com::corvelant::http
