#include "corvehttp/boost_factory.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "corvehttp/boost_connection.h"

namespace com::corvelant::http {

using boost::asio::ip::tcp;

BoostResolver::BoostResolver(boost::asio::io_context& io) : resolver_(io) {}

namespace {
bool family_allowed(const boost::asio::ip::address& a, uint32_t ip_version) {
  return a.is_v4() ? (ip_version == 0 || ip_version == 2) : (ip_version == 1 || ip_version == 2);
}
}  // namespace

void BoostResolver::resolve(const HttpOptions& options, const ConnectionIdentifier& identifier,
                            Callback callback) {
  const uint32_t ip_version = options.ip_version;
  // An address literal needs no lookup, and so no trip through the lookup thread.
  boost::system::error_code literal_error;
  auto literal = boost::asio::ip::make_address(identifier.connect_host, literal_error);
  if (!literal_error) {
    auto endpoints = std::make_shared<std::vector<tcp::endpoint>>();
    if (family_allowed(literal, ip_version)) endpoints->emplace_back(literal, identifier.connect_port);
    boost::asio::post(resolver_.get_executor(),
                      [callback = std::move(callback), endpoints] { callback(IOResult(OK), endpoints); });
    return;
  }
  auto on_resolved = [ip_version, callback = std::move(callback)](
                         const boost::system::error_code& ec, tcp::resolver::results_type results) {
    auto endpoints = std::make_shared<std::vector<tcp::endpoint>>();
    if (ec == boost::asio::error::operation_aborted) return callback(IOResult(CANCELED), endpoints);
    if (ec) return callback(IOResult(RESOLVE_ERROR, ec.message()), endpoints);
    for (const auto& entry : results)
      if (family_allowed(entry.endpoint().address(), ip_version)) endpoints->push_back(entry.endpoint());
    callback(IOResult(OK), endpoints);
  };
  std::lock_guard lock(mutex_);
  resolver_.async_resolve(identifier.connect_host, std::to_string(identifier.connect_port),
                          tcp::resolver::numeric_service, std::move(on_resolved));
}

void BoostResolver::cancel() {
  std::lock_guard lock(mutex_);
  resolver_.cancel();
}

std::function<void(size_t, IOResult)> BoostExecutorInterface::wrap(
    std::function<void(size_t, IOResult)> cb) {
  return [&io = io_, cb = std::move(cb)](size_t n, IOResult r) {
    boost::asio::dispatch(io, [cb, n, r = std::move(r)]() mutable { cb(n, std::move(r)); });
  };
}

std::function<void(IOResult)> BoostExecutorInterface::wrap(std::function<void(IOResult)> cb) {
  return [&io = io_, cb = std::move(cb)](IOResult r) {
    boost::asio::dispatch(io, [cb, r = std::move(r)]() mutable { cb(std::move(r)); });
  };
}

std::function<void(const std::shared_ptr<Response>&)> BoostExecutorInterface::wrap(
    std::function<void(const std::shared_ptr<Response>&)> cb) {
  return [&io = io_, cb = std::move(cb)](const std::shared_ptr<Response>& r) {
    boost::asio::dispatch(io, [cb, r] { cb(r); });
  };
}

void BoostExecutorInterface::post(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }

bool BoostConnectionTracker::add(BoostHttpConnectionSock* connection) {
  std::lock_guard lock(mutex_);
  if (!running_) return false;
  active_.insert(connection);
  return true;
}

void BoostConnectionTracker::release(BoostHttpConnectionSock* connection) {
  std::lock_guard lock(mutex_);
  active_.erase(connection);
  if (connection->is_idle() && connection->is_secure()) {
    closing_.insert(connection);
    auto self = shared_from_this();
    // The close may complete at once; on_closed takes this lock, so it always comes posted.
    connection->shutdown(0, [self, connection](IOResult) {
      boost::asio::post(self->io_, [self, connection] { self->on_closed(connection); });
    });
    return;
  }
  delete connection;
  signal_if_drained_locked();
}

void BoostConnectionTracker::on_closed(BoostHttpConnectionSock* connection) {
  std::lock_guard lock(mutex_);
  if (closing_.erase(connection) != 0) delete connection;
  signal_if_drained_locked();
}

void BoostConnectionTracker::signal_if_drained_locked() {
  if (!running_ && active_.empty() && closing_.empty()) drained_.notify_all();
}

void BoostConnectionTracker::shutdown() {
  std::unique_lock lock(mutex_);
  running_ = false;
  auto empty = [this] { return active_.empty() && closing_.empty(); };
  while (!empty()) {
    if (!drained_.wait_for(lock, std::chrono::seconds(2), empty)) break;
  }
  if (empty()) return;
  // Closing a socket is done on the I/O context, where its operations run; a connection that is
  // deleted before then is skipped.
  for (auto* set : {&active_, &closing_}) {
    for (auto* connection : *set) {
      std::weak_ptr<HttpConnection> weak = connection->weak_from_this();
      boost::asio::post(io_, [weak] {
        if (auto c = weak.lock()) static_cast<BoostHttpConnectionSock*>(c.get())->close_socket();
      });
    }
  }
  while (!empty()) {
    if (!drained_.wait_for(lock, std::chrono::seconds(1), empty)) break;
  }
}

size_t BoostConnectionTracker::tracked() {
  std::lock_guard lock(mutex_);
  return active_.size() + closing_.size();
}

BoostHttpConnectionFactory::BoostHttpConnectionFactory(boost::asio::io_context& io,
                                                       boost::system::error_code& ec,
                                                       const std::string& ca_file)
    : io_(io),
      resolver_(std::make_shared<BoostResolver>(io)),
      tls_context_(std::make_shared<tls_context>(ca_file)),
      tracker_(std::make_shared<BoostConnectionTracker>(io)),
      executor_(std::make_shared<BoostExecutorInterface>(io)) {
  ec = boost::system::error_code();
}

BoostHttpConnectionFactory::~BoostHttpConnectionFactory() { resolver_->cancel(); }

void BoostHttpConnectionFactory::create_connection(const HttpOptions& options,
                                                   const ConnectionIdentifier& id,
                                                   CreateCallback callback) {
  auto* raw = new BoostHttpConnectionHTTPS(io_, tls_context_, options, id, resolver_);
  if (!tracker_->add(raw)) {
    delete raw;
    boost::asio::post(io_, [callback = std::move(callback)] {
      std::shared_ptr<HttpConnection> none;
      callback(none, IOResult(STATE_ERROR));
    });
    return;
  }
  ++created_;
  auto tracker = tracker_;
  std::shared_ptr<HttpConnection> connection(
      static_cast<HttpConnection*>(raw),
      [tracker, raw](HttpConnection*) { tracker->release(raw); });
  boost::asio::post(io_, [callback = std::move(callback), connection]() mutable {
    callback(connection, IOResult(OK));
  });
}

std::shared_ptr<ExecutorInterface> BoostHttpConnectionFactory::get_executor() { return executor_; }

void BoostHttpConnectionFactory::shutdown() { tracker_->shutdown(); }

}  // namespace com::corvelant::http
