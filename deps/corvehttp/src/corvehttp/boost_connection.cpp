/*
 * Runs the connection's state machine on Asio completion handlers. connect() either takes an idle
 * connection back into use or resolves the host and tries its addresses in turn; handshake() then
 * switches reads and writes from the bare socket to the TLS stream. Handlers that touch the
 * connection hold it by weak pointer, so a pending operation does not keep it alive. Connect,
 * read, write and handshake check the state under the lock before using their own result, which is
 * how a request time-out reaches the caller: the timer marks the state and closes the socket, and
 * the aborted operation reports it.
 */
#include "corvehttp/boost_connection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <poll.h>

#include <stdexcept>

#include "corvehttp/boost_factory.h"

namespace com::corvelant::http {

using boost::asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {
constexpr size_t kMaxWriteStep = 65536;

std::chrono::milliseconds request_duration(const HttpOptions& o) {
  if (o.timeout_ms_for_tests != 0) return std::chrono::milliseconds(o.timeout_ms_for_tests);
  // Widened to 64 bits before the multiplication, so a large number of seconds does not wrap: 30
  // becomes 30000 ms. Zero stays zero, which start_request_timer_locked() takes as no time limit.
  return std::chrono::milliseconds(uint64_t{o.timeout} * 1000);
}
}  // namespace

BoostHttpConnectionBase::BoostHttpConnectionBase(boost::asio::io_context& io,
                                                 const HttpOptions& options,
                                                 const ConnectionIdentifier& identifier,
                                                 const std::shared_ptr<BoostResolver>& resolver)
    : io_(io),
      options_(options),
      identifier_(identifier),
      resolver_(resolver),
      request_timer_(io),
      idle_timer_(io) {}

BoostHttpConnectionBase::~BoostHttpConnectionBase() {
  request_timer_.cancel();
  idle_timer_.cancel();
}

void BoostHttpConnectionBase::set_idle_timeout_callback(std::function<void(HttpConnection*)> cb) {
  std::lock_guard lock(mutex_);
  on_idle_timeout_ = std::move(cb);
}

bool BoostHttpConnectionBase::is_idle() {
  std::lock_guard lock(mutex_);
  return state_ == IDLE;
}

unsigned BoostHttpConnectionBase::use_count() {
  std::lock_guard lock(mutex_);
  return use_count_;
}

ConnectionState BoostHttpConnectionBase::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

// Callers hold mutex_ and test the result as a condition, so this relies on OK being zero. The
// four states that are not final all give OK; whether an operation fits the current one is for the
// caller to check.
int BoostHttpConnectionBase::state_code_locked() const {
  switch (state_) {
    case CLOSED: return CANCELED;
    case TIMED_OUT: return establishing_ ? CONNECT_TIMEOUT : TIMEOUT;
    case TOO_LARGE: return RESPONSE_TOO_LARGE;
    default: return OK;
  }
}

// An operation can finish successfully just as the timer fires or close() runs. The state check on
// the second line then still turns it into a time-out or a cancellation, so a final state wins
// over a late success.
int BoostHttpConnectionBase::completion_code_locked(const boost::system::error_code& ec) const {
  if (ec == boost::asio::error::operation_aborted) return state_ == TIMED_OUT ? state_code_locked() : CANCELED;
  return state_code_locked();
}

void BoostHttpConnectionBase::start_request_timer_locked() {
  auto duration = request_duration(options_);
  if (duration.count() == 0) return;
  request_timer_.expires_after(duration);
  // A strong pointer here would keep an abandoned connection alive until the timer ran out.
  std::weak_ptr<HttpConnection> weak = weak_from_this();
  request_timer_.async_wait([weak](const error_code& ec) {
    if (ec) return;
    auto self = std::static_pointer_cast<BoostHttpConnectionBase>(weak.lock());
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // Cancelling a timer does not recall a handler that is already queued, so it can arrive
      // without an error after release() or close(). The state shows whether a request is still
      // running.
      if (self->state_ != CONNECTING && self->state_ != ACTIVE) return;
      self->state_ = TIMED_OUT;
    }
    // Called after the lock is dropped, because close() takes the same non-recursive mutex.
    // Closing the socket is what makes the outstanding operation complete.
    self->close_after_timeout();
  });
}

// Ends one use of the connection. Final states are left alone, so releasing after a time-out or
// close() does nothing, while releasing a connection that is not in use throws. The socket is not
// closed here: when the state becomes DISCONNECTED, connect_step() closes the old socket before
// the next connect.
void BoostHttpConnectionBase::release(bool keep_alive, unsigned timeout, unsigned max) {
  std::lock_guard lock(mutex_);
  if (state_ == CLOSED || state_ == TIMED_OUT || state_ == TOO_LARGE) return;
  if (state_ != ACTIVE) throw std::runtime_error("state error in BoostHttpConnectionBase");
  request_timer_.cancel();
  establishing_ = false;
  if (keep_alive) {
    // The server's Keep-Alive values can lower the limits but not raise them past 5 seconds and 15
    // uses: timeout=30 gives 5, timeout=3 gives 3. Zero means the parameter was not given and
    // keeps the present limit.
    if (timeout != 0) idle_timeout_ = std::min(timeout, 5u);
    if (max != 0) max_uses_ = std::min(max, 15u);
  }
  if (!keep_alive || use_count_ >= max_uses_) {
    state_ = DISCONNECTED;
    return;
  }
  state_ = IDLE;
  if (idle_timeout_ == 0) return;
  idle_timer_.expires_after(std::chrono::seconds(idle_timeout_));
  std::weak_ptr<HttpConnection> weak = weak_from_this();
  idle_timer_.async_wait([weak](const error_code& ec) {
    if (ec) return;
    auto self = std::static_pointer_cast<BoostHttpConnectionBase>(weak.lock());
    if (!self) return;
    std::function<void(HttpConnection*)> callback;
    {
      std::lock_guard lock(self->mutex_);
      // A connect() may have taken the connection back while this handler was queued; it must not
      // be reported as idle then.
      if (self->state_ != IDLE) return;
      callback = self->on_idle_timeout_;
    }
    // The callback was copied under the lock and runs without it, so it may call close() or
    // is_idle(). self keeps the raw pointer valid during the call.
    if (callback) callback(self.get());
  });
}

BoostHttpConnectionSock::BoostHttpConnectionSock(boost::asio::io_context& io,
                                                 std::shared_ptr<tls_context> tls,
                                                 const HttpOptions& options,
                                                 const ConnectionIdentifier& identifier,
                                                 const std::shared_ptr<BoostResolver>& resolver)
    : BoostHttpConnectionBase(io, options, identifier, resolver), stream_(io, std::move(tls)) {}

BoostHttpConnectionSock::~BoostHttpConnectionSock() = default;

// The connection must already be owned by a shared_ptr, or shared_from_this() throws. An IDLE
// connection is reused without touching the network, a DISCONNECTED one starts afresh, and a call
// while CONNECTING or ACTIVE throws.
void BoostHttpConnectionSock::connect(ResultCallback callback, const HttpOptions& options) {
  std::weak_ptr<HttpConnection> weak = shared_from_this();
  std::unique_lock lock(mutex_);
  if (int code = state_code_locked()) return post([callback, code] { callback(IOResult(code)); });
  options_ = options;
  if (state_ == IDLE) {
    ++use_count_;
    state_ = ACTIVE;
    bytes_read_ = 0;
    // A reused connection gets the request timer too, or a server that stays silent on it would
    // hold the request for ever.
    idle_timer_.cancel();
    start_request_timer_locked();
    post([callback] { callback(IOResult(OK)); });
    return;
  }
  if (state_ != DISCONNECTED) throw std::runtime_error("invalid state");
  // The resolver is held weakly, so once its owner has gone a fresh connect is cancelled. This is
  // checked before any state changes, so the connection stays DISCONNECTED and no timer is
  // started.
  auto resolver = resolver_.lock();
  if (!resolver) return post([callback] { callback(IOResult(CANCELED)); });
  idle_timer_.cancel();
  start_request_timer_locked();
  ++use_count_;
  state_ = CONNECTING;
  establishing_ = true;
  // mutex_ is held during this call and on_resolved() takes it again, so the resolver must deliver
  // its result later and never from inside resolve().
  resolver->resolve(options_, identifier_, [weak, callback](IOResult r, BoostResolver::Endpoints e) {
    auto self = std::static_pointer_cast<BoostHttpConnectionSock>(weak.lock());
    if (!self || r.code == CANCELED) return callback(IOResult(CANCELED));
    self->on_resolved(std::move(r), std::move(e), callback);
  });
}

void BoostHttpConnectionSock::on_resolved(IOResult result, Endpoints endpoints,
                                          ResultCallback callback) {
  std::lock_guard lock(mutex_);
  // The request timer also covers the lookup; if it fired or close() ran meanwhile, no socket may
  // be opened any more.
  if (int code = state_code_locked()) return post([callback, code] { callback(IOResult(code)); });
  if (!result.ok()) return post([callback, result] { callback(result); });
  if (endpoints->empty())
    return post([callback] { callback(IOResult(RESOLVE_ERROR, "no address of the wanted family")); });
  connect_step(std::move(endpoints), 0, std::move(callback));
}

// Tries the address at index and, on failure, the next one. With three addresses, failures at 0
// and 1 are dropped and only an error at 2 reaches the caller. It takes no lock itself, since both
// callers already hold mutex_.
void BoostHttpConnectionSock::connect_step(Endpoints endpoints, size_t index, ResultCallback callback) {
  error_code ignored;
  // Asio opens a closed socket for the family of the endpoint given to async_connect. Closing
  // first lets an IPv4 address follow an IPv6 one, and also drops a socket left over from an
  // earlier use.
  if (stream_.socket().is_open()) stream_.socket().close(ignored);
  std::weak_ptr<HttpConnection> weak = weak_from_this();
  auto endpoint = (*endpoints)[index];
  stream_.socket().async_connect(endpoint, [weak, endpoints, index, callback](const error_code& ec) {
    auto self = std::static_pointer_cast<BoostHttpConnectionSock>(weak.lock());
    if (!self) return callback(IOResult(CANCELED));
    IOResult result;
    {
      std::lock_guard lock(self->mutex_);
      // Checked before moving on to the next address, so that a time-out or close() ends the whole
      // series and not just this attempt.
      if (int code = self->completion_code_locked(ec)) {
        result = IOResult(code);
      } else if (ec && index + 1 < endpoints->size()) {
        return self->connect_step(endpoints, index + 1, callback);
      } else if (ec) {
        result = IOResult(CONNECT_ERROR, ec.message());
      } else {
        error_code ignored;
        self->stream_.socket().set_option(tcp::no_delay(true), ignored);
        ++self->use_count_;
        // establishing_ stays true although TCP is up, so a time-out during a following TLS
        // handshake is still reported as CONNECT_TIMEOUT.
        self->state_ = ACTIVE;
        self->bytes_read_ = 0;
      }
    }
    callback(std::move(result));
  });
}

// Reads up to size bytes into a buffer that must stay valid until the callback. The end of the
// stream is reported as success with 0 bytes, and errors also carry 0 bytes.
void BoostHttpConnectionSock::read_some(char* buffer, size_t size, ReadCallback callback) {
  std::weak_ptr<HttpConnection> weak = shared_from_this();
  std::lock_guard lock(mutex_);
  if (int code = state_code_locked()) return post([callback, code] { callback(0, IOResult(code)); });
  if (options_.max_response_size != 0) {
    if (bytes_read_ >= options_.max_response_size) {
      state_ = TOO_LARGE;
      return post([callback] { callback(0, IOResult(RESPONSE_TOO_LARGE)); });
    }
    // Cuts the read to what the limit still allows: with a limit of 100 and 90 bytes read, a
    // 64-byte buffer is filled with at most 10. The limit is therefore never overshot, and the
    // next read after reaching it is the one that fails.
    size = static_cast<size_t>(std::min<uint64_t>(size, options_.max_response_size - bytes_read_));
  }
  auto done = [weak, callback](const error_code& ec, size_t n) {
    auto self = std::static_pointer_cast<BoostHttpConnectionSock>(weak.lock());
    if (!self) return callback(0, IOResult(CANCELED));
    IOResult result;
    {
      std::lock_guard lock(self->mutex_);
      // The state comes before the abort check, so a read cut off by the request timer reports the
      // time-out and not CANCELED.
      if (int code = self->state_code_locked()) {
        result = IOResult(code);
      } else if (ec == boost::asio::error::operation_aborted) {
        result = IOResult(CANCELED);
      } else if (ec && ec != boost::asio::error::eof) {
        result = IOResult(IO_ERROR, ec.message());
      } else {
        if (ec) n = 0;  // the end of the stream
        self->bytes_read_ += n;
      }
    }
    callback(result.ok() ? n : 0, std::move(result));
  };
  if (secure_) {
    ssl_stream::RecvParam p;
    p.data = buffer;
    p.size = size;
    p.handler = std::move(done);
    stream_.async_read_some(std::move(p), /*try_pending=*/true);
  } else {
    stream_.socket().async_read_some(boost::asio::buffer(buffer, size), std::move(done));
  }
}

void BoostHttpConnectionSock::write(const char* buffer, size_t size, ResultCallback callback) {
  std::weak_ptr<HttpConnection> weak = shared_from_this();
  std::lock_guard lock(mutex_);
  if (int code = state_code_locked()) return post([callback, code] { callback(IOResult(code)); });
  // For a plain target the exchange with it starts here; a TLS target's starts after its handshake.
  if (!identifier_.tls) establishing_ = false;
  if (size == 0) return post([callback] { callback(IOResult(OK)); });
  auto done = [weak, callback](const error_code& ec) {
    auto self = std::static_pointer_cast<BoostHttpConnectionSock>(weak.lock());
    if (!self) return callback(IOResult(CANCELED));
    IOResult result;
    {
      std::lock_guard lock(self->mutex_);
      if (int code = self->completion_code_locked(ec))
        result = IOResult(code);
      else if (ec)
        result = IOResult(IO_ERROR, ec.message());
    }
    callback(std::move(result));
  };
  if (secure_) {
    write_tls(buffer, size, 0, std::move(done));
  } else {
    boost::asio::async_write(stream_.socket(), boost::asio::buffer(buffer, size),
                             [done = std::move(done)](const error_code& ec, size_t) { done(ec); });
  }
}

// A sequence of write-some steps of at most 64 KiB each, until every byte is out or one fails.
void BoostHttpConnectionSock::write_tls(const char* buffer, size_t size, size_t done_bytes,
                                        std::function<void(const error_code&)> done) {
  // The first call comes from write() with mutex_ held, where running done inline would deadlock.
  // write() answers an empty buffer itself, so this line is reached only from a later completion.
  // As an example, 150000 bytes go out as 65536, 65536 and 18928.
  if (done_bytes == size) return done(error_code());
  std::weak_ptr<HttpConnection> weak = weak_from_this();
  size_t step = std::min(size - done_bytes, kMaxWriteStep);
  stream_.async_write_some(buffer + done_bytes, step,
                           [weak, buffer, size, done_bytes, done](error_code ec, size_t n) {
                             auto self = std::static_pointer_cast<BoostHttpConnectionSock>(weak.lock());
                             if (!self) ec = boost::asio::error::operation_aborted;
                             // A step that moved nothing would be repeated with the same offset
                             // without end, so it counts as a broken connection.
                             if (!ec && n == 0) ec = boost::asio::error::broken_pipe;
                             if (ec) return done(ec);
                             self->write_tls(buffer, size, done_bytes + n, done);
                           });
}

void BoostHttpConnectionSock::close() {
  std::lock_guard lock(mutex_);
  idle_timer_.cancel();
  request_timer_.cancel();
  // A time-out or size overrun must survive the close, or the aborted operation would report
  // CANCELED and hide the cause.
  if (state_ != TIMED_OUT && state_ != TOO_LARGE) state_ = CLOSED;
  error_code ignored;
  if (stream_.socket().is_open()) stream_.socket().close(ignored);
}

// Tells whether an idle connection is unfit for reuse. Nothing should arrive between requests, so
// waiting bytes are as disqualifying as a closed peer. The zero time-out makes poll() return at
// once, so holding the lock across it is short.
bool BoostHttpConnectionSock::has_input_or_closed() {
  std::lock_guard lock(mutex_);
  if (state_ != IDLE || !stream_.socket().is_open()) return true;
  if (stream_.holds_input()) return true;
  pollfd p{};
  p.fd = stream_.socket().native_handle();
  p.events = POLLIN | POLLRDHUP;
  int ready = ::poll(&p, 1, /*timeout_ms=*/0);
  return ready != 0;  // readable, closed, failed, or poll itself failed
}

void BoostHttpConnectionSock::send_close_notify_and_close() {
  std::lock_guard lock(mutex_);
  stream_.close_now();
}

void BoostHttpConnectionSock::close_socket() {
  error_code ignored;
  stream_.socket().close(ignored);
}

void BoostHttpConnectionHTTPS::handshake(ResultCallback callback) {
  std::weak_ptr<HttpConnection> weak = shared_from_this();
  // The target's name is used, not connect_host, because the TLS session is with the target even
  // when the TCP connection leads to another host.
  stream_.set_target(identifier_.target_host, identifier_.target_port);
  stream_.async_handshake([weak, callback](const error_code& ec) {
    auto self = std::static_pointer_cast<BoostHttpConnectionHTTPS>(weak.lock());
    if (!self) return callback(IOResult(CANCELED));
    IOResult result;
    {
      std::lock_guard lock(self->mutex_);
      if (int code = self->completion_code_locked(ec)) {
        result = IOResult(code);
      } else if (ec) {
        result = IOResult(SSL_ERROR, ec.message());
      } else {
        // From here read_some() and write() go through the TLS stream. Clearing establishing_
        // makes later time-outs count as TIMEOUT.
        self->secure_ = true;
        self->establishing_ = false;
      }
    }
    callback(std::move(result));
  });
}

// On a secure connection this shuts down the TLS session and ignores direction. Otherwise 0 stops
// receiving, 1 stops sending and any other value does both.
void BoostHttpConnectionHTTPS::shutdown(int direction, ResultCallback callback) {
  if (is_secure()) {
    stream_.async_shutdown([callback](const error_code& ec) {
      callback(ec ? IOResult(IO_ERROR, ec.message()) : IOResult(OK));
    });
    return;
  }
  std::lock_guard lock(mutex_);
  if (int code = state_code_locked()) return post([callback, code] { callback(IOResult(code)); });
  auto how = direction == 0   ? tcp::socket::shutdown_receive
             : direction == 1 ? tcp::socket::shutdown_send
                              : tcp::socket::shutdown_both;
  error_code ec;
  stream_.socket().shutdown(how, ec);
  if (ec) return post([callback, m = ec.message()] { callback(IOResult(IO_ERROR, m)); });
  post([callback] { callback(IOResult(OK)); });
}

}  // namespace com::corvelant::http
