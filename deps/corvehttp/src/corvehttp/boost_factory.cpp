/*
 * Creates connections and controls how long they live. create_connection() registers a new
 * connection with the tracker and hands it out in a shared_ptr whose deleter leads back there, so
 * the tracker can wait for the ones still in use at shutdown. The connections share one resolver,
 * which they hold only weakly, and one TLS context. Results are posted to the I/O context and not
 * delivered inside the initiating call.
 */
#include "corvehttp/boost_factory.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "corvehttp/boost_connection.h"

namespace com::corvelant::http {

using boost::asio::ip::tcp;

BoostResolver::BoostResolver(boost::asio::io_context& io, NameLookup lookup)
    : resolver_(io), lookup_(std::move(lookup)) {}

namespace {
// ip_version 0 admits IPv4 only, 1 IPv6 only and 2 both; any other value admits nothing.
bool family_allowed(const boost::asio::ip::address& a, uint32_t ip_version) {
  return a.is_v4() ? (ip_version == 0 || ip_version == 2) : (ip_version == 1 || ip_version == 2);
}
}  // namespace

// Takes one of three routes: an address literal, the injected lookup or the system resolver. None
// of them runs the callback inside this call, which the connection depends on because it calls
// with its own mutex held.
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
  if (lookup_) {
    std::vector<boost::asio::ip::address> addresses;
    // Runs on the calling thread while the connection's mutex is held, so the lookup must not call
    // back into that connection.
    boost::system::error_code ec = lookup_(identifier.connect_host, addresses);
    auto endpoints = std::make_shared<std::vector<tcp::endpoint>>();
    for (const auto& a : addresses)
      if (family_allowed(a, ip_version)) endpoints->emplace_back(a, identifier.connect_port);
    IOResult result = ec ? IOResult(RESOLVE_ERROR, ec.message()) : IOResult(OK);
    boost::asio::post(resolver_.get_executor(), [callback = std::move(callback), result, endpoints] {
      callback(result, endpoints);
    });
    return;
  }
  // Captures no this, so the handler may run after the resolver object has been destroyed.
  auto on_resolved = [ip_version, callback = std::move(callback)](
                         const boost::system::error_code& ec, tcp::resolver::results_type results) {
    auto endpoints = std::make_shared<std::vector<tcp::endpoint>>();
    // Kept apart from real lookup failures so that the connection reports a cancellation and not
    // RESOLVE_ERROR.
    if (ec == boost::asio::error::operation_aborted) return callback(IOResult(CANCELED), endpoints);
    if (ec) return callback(IOResult(RESOLVE_ERROR, ec.message()), endpoints);
    for (const auto& entry : results)
      if (family_allowed(entry.endpoint().address(), ip_version)) endpoints->push_back(entry.endpoint());
    callback(IOResult(OK), endpoints);
  };
  // An Asio resolver must not be used from two threads at once, and cancel() may come from another
  // thread than resolve().
  std::lock_guard lock(mutex_);
  resolver_.async_resolve(identifier.connect_host, std::to_string(identifier.connect_port),
                          tcp::resolver::numeric_service, std::move(on_resolved));
}

void BoostResolver::cancel() {
  std::lock_guard lock(mutex_);
  resolver_.cancel();
}

// The wrapper refers to the I/O context and not to this object, so it may outlive the executor but
// not the context. dispatch() runs the callback at once when already on an I/O thread and queues
// it otherwise. cb is copied for each call, so the wrapper can be used repeatedly.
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
    // Copying the pointer keeps the response alive until the queued callback has run.
    boost::asio::dispatch(io, [cb, r] { cb(r); });
  };
}

void BoostExecutorInterface::post(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }

// Returns false once shutdown has begun; the connection then still belongs to the caller.
bool BoostConnectionTracker::add(BoostHttpConnectionSock* connection) {
  std::lock_guard lock(mutex_);
  if (!running_) return false;
  active_.insert(connection);
  return true;
}

// Called by the shared_ptr deleter, on whichever thread dropped the last owner. Weak pointers no
// longer lock by then, so late handlers cannot reach the object. Deleting under the mutex means
// shutdown() sees an empty set only after the destructor has finished.
void BoostConnectionTracker::release(BoostHttpConnectionSock* connection) {
  std::lock_guard lock(mutex_);
  active_.erase(connection);
  // No operation is outstanding on a connection whose last owner let go, so its stream may be
  // closed from this thread.
  if (connection->is_idle() && connection->is_secure()) connection->send_close_notify_and_close();
  delete connection;
  signal_if_drained_locked();
}

void BoostConnectionTracker::signal_if_drained_locked() {
  if (!running_ && active_.empty()) drained_.notify_all();
}

// Closing a socket is done on the I/O context, where its operations run; a connection that is
// deleted before then is skipped.
void BoostConnectionTracker::close_sockets_locked() {
  for (auto* connection : active_) {
    // Only a weak pointer is taken while the mutex is held. A strong one might become the last
    // owner, and its deleter would call release() and lock the same mutex again.
    std::weak_ptr<HttpConnection> weak = connection->weak_from_this();
    boost::asio::post(io_, [weak] {
      if (auto c = weak.lock()) static_cast<BoostHttpConnectionSock*>(c.get())->close_socket();
    });
  }
}

void BoostConnectionTracker::shutdown() {
  std::unique_lock lock(mutex_);
  // Set before waiting, so add() refuses new connections and the set can only shrink.
  running_ = false;
  if (io_.get_executor().running_in_this_thread()) {
    close_sockets_locked();
    return;
  }
  auto empty = [this] { return active_.empty(); };
  if (drained_.wait_for(lock, std::chrono::seconds(2), empty)) return;
  close_sockets_locked();
  // The wait gives up the mutex so that release() can get in. Its result is ignored: shutdown
  // returns after about 3 seconds at most, and a connection still in use is deleted later, its
  // deleter keeping the tracker alive.
  drained_.wait_for(lock, std::chrono::seconds(1), empty);
}

size_t BoostConnectionTracker::tracked() {
  std::lock_guard lock(mutex_);
  return active_.size();
}

BoostHttpConnectionFactory::BoostHttpConnectionFactory(boost::asio::io_context& io,
                                                       boost::system::error_code& ec,
                                                       const std::string& ca_file,
                                                       NameLookup lookup)
    : io_(io),
      resolver_(std::make_shared<BoostResolver>(io, std::move(lookup))),
      tls_context_(std::make_shared<tls_context>(ca_file)),
      tracker_(std::make_shared<BoostConnectionTracker>(io)),
      executor_(std::make_shared<BoostExecutorInterface>(io)) {
  ec = boost::system::error_code();
}

// Pending lookups end with CANCELED. Connections may outlive the factory, but a fresh connect on
// them then finds no resolver.
BoostHttpConnectionFactory::~BoostHttpConnectionFactory() { resolver_->cancel(); }

void BoostHttpConnectionFactory::create_connection(const HttpOptions& options,
                                                   const ConnectionIdentifier& id,
                                                   CreateCallback callback) {
  auto* raw = new BoostHttpConnectionHTTPS(io_, tls_context_, options, id, resolver_);
  if (!tracker_->add(raw)) {
    // No shared_ptr owns the object yet and the tracker did not take it, so it is deleted
    // directly.
    delete raw;
    boost::asio::post(io_, [callback = std::move(callback)] {
      std::shared_ptr<HttpConnection> none;
      callback(none, IOResult(STATE_ERROR));
    });
    return;
  }
  ++created_;
  auto tracker = tracker_;
  // The pointer is built as HttpConnection so that weak_from_this() works on it, while the deleter
  // keeps the concrete pointer that the tracker knows. Holding the tracker in the deleter lets a
  // connection be released after the factory is gone.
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
