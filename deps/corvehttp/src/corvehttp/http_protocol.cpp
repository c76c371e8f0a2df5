#include "corvehttp/http_protocol.h"

#include "corvehttp/http_request_writer.h"

namespace com::corvelant::http {
namespace {

// The first reservation for a body never exceeds this, whatever Content-Length announces.
constexpr size_t kMaxBodyReservation = 1 << 20;

std::string method_of(const std::string& request_text) {
  return request_text.substr(0, request_text.find(' '));
}

}  // namespace

HttpProtocol::HttpProtocol(std::string request_text, Url url, HttpOptions options,
                           std::shared_ptr<ExecutorInterface> executor,
                           std::weak_ptr<HttpConnectionPool> pool, ResponseCallback on_response)
    : request_text_(std::move(request_text)),
      url_(std::move(url)),
      options_(std::move(options)),
      executor_(std::move(executor)),
      pool_(std::move(pool)),
      on_response_(std::move(on_response)),
      idempotent_(is_idempotent_method(method_of(request_text_))) {}

HttpProtocol::~HttpProtocol() = default;

void HttpProtocol::start(bool fresh_connection) {
  if (auto pool = pool_.lock()) {
    auto self = shared_from_this();
    pool->get_connection(url_.host, url_.port, url_.scheme == HTTPS, fresh_connection, options_,
                         [self](std::shared_ptr<HttpConnectionInfo>& info, IOResult r) {
                           self->on_connection(info, std::move(r));
                         });
    return;
  }
  bool report = false;
  std::shared_ptr<HttpConnectionInfo> connection;
  {
    std::lock_guard lock(mutex_);
    if (!canceled_) {
      canceled_ = true;
      if (waiting_for_connection_) report = finished_ = true;
      connection = std::move(connection_);
    }
  }
  if (connection) connection->connection->close();
  if (report) finish(IOResult(CANCELED));
}

void HttpProtocol::on_connection(std::shared_ptr<HttpConnectionInfo>& info, IOResult result) {
  {
    std::lock_guard lock(mutex_);
    if (!canceled_ && result.ok()) connection_ = info;
    waiting_for_connection_ = false;
  }
  // An offer that arrives after a cancel is dropped here and goes back to the pool.
  info.reset();
  if (!check(std::move(result))) return;
  auto connection = current_connection();
  if (!connection) return (void)check(IOResult(OK));
  auto self = shared_from_this();
  connection->connect([self](IOResult r) { self->on_connected(std::move(r)); }, options_);
}

std::shared_ptr<HttpConnection> HttpProtocol::current_connection() {
  std::lock_guard lock(mutex_);
  return connection_ ? connection_->connection : nullptr;
}

bool HttpProtocol::check(IOResult result) {
  std::shared_ptr<HttpConnectionInfo> dropped;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    if (result.ok() && !canceled_ && connection_) return true;
    if (canceled_) result = IOResult(CANCELED);
    else if (result.ok()) result = IOResult(STATE_ERROR, "no connection");
    dropped = std::move(connection_);
    report = !finished_;
    finished_ = true;
  }
  // Closed rather than released, so the pool does not take it back.
  if (dropped) dropped->connection->close();
  dropped.reset();
  if (report) finish(std::move(result));
  return false;
}

bool HttpProtocol::claim_report(IOResult& result) {
  std::lock_guard lock(mutex_);
  if (finished_) return false;
  finished_ = true;
  if (canceled_) result = IOResult(CANCELED);
  return true;
}

void HttpProtocol::finish(IOResult result) {
  auto response = std::make_shared<Response>();
  response->error = std::move(result);
  deliver(response);
}

void HttpProtocol::deliver(const std::shared_ptr<Response>& response) {
  auto callback = std::move(on_response_);
  on_response_ = nullptr;
  if (callback) callback(response);
}

void HttpProtocol::on_connected(IOResult result) {
  if (!check(std::move(result))) return;
  auto connection = current_connection();
  if (!connection) return (void)check(IOResult(OK));
  auto self = shared_from_this();
  if (url_.scheme == HTTPS && !connection->is_secure()) {
    if (!options_.proxy_host.empty())
      send_connect();
    else
      connection->handshake([self](IOResult r) { self->write_request(std::move(r)); });
    return;
  }
  write_request(IOResult(OK));
}

void HttpProtocol::write_request(IOResult result) {
  if (!check(std::move(result))) return;
  auto connection = current_connection();
  if (!connection) return (void)check(IOResult(OK));
  auto self = shared_from_this();
  connection->write(request_text_.data(), request_text_.size(),
                    [self](IOResult r) { self->on_request_written(std::move(r)); });
}

bool HttpProtocol::retry_on_fresh_connection() {
  std::shared_ptr<HttpConnectionInfo> dropped;
  {
    std::lock_guard lock(mutex_);
    if (canceled_ || retried_ || !idempotent_ || !connection_) return false;
    retried_ = true;
    dropped = std::move(connection_);
    waiting_for_connection_ = true;
  }
  dropped->connection->close();
  dropped.reset();
  start(/*fresh_connection=*/true);
  return true;
}

void HttpProtocol::on_request_written(IOResult result) {
  if (result.code == IO_ERROR || result.code == SSL_ERROR) {
    // Bytes of a failed write may have reached the server, so only an idempotent request goes
    // out again.
    auto connection = current_connection();
    if (connection && connection->use_count() > 1 && retry_on_fresh_connection()) return;
  }
  if (!check(std::move(result))) return;
  begin_response();
}

void HttpProtocol::begin_response() {
  response_ = std::make_shared<Response>();
  size_t reserve_limit = kMaxBodyReservation;
  if (options_.max_response_size != 0 && options_.max_response_size < reserve_limit)
    reserve_limit = static_cast<size_t>(options_.max_response_size);
  auto kind = connect_pending_ ? ResponseParser::RequestKind::connect
             : method_of(request_text_) == "HEAD" ? ResponseParser::RequestKind::head
                                                  : ResponseParser::RequestKind::ordinary;
  parser_ = std::make_unique<ResponseParser>(*response_, kind, reserve_limit, options_.max_response_size);
  if (options_.keep_alive || connect_pending_) {
    read_more();
    return;
  }
  auto connection = current_connection();
  if (!connection) return (void)check(IOResult(OK));
  auto self = shared_from_this();
  connection->shutdown(1, [self](IOResult r) {
    if (self->check(std::move(r))) self->read_more();
  });
}

void HttpProtocol::read_more() {
  auto connection = current_connection();
  if (!connection) return (void)check(IOResult(OK));
  auto self = shared_from_this();
  connection->read_some(read_buffer_.data(), read_buffer_.size(),
                        [self](size_t n, IOResult r) { self->on_read(n, std::move(r)); });
}

void HttpProtocol::on_read(size_t count, IOResult result) {
  const bool closed = result.ok() && count == 0;
  if ((closed || result.code == IO_ERROR) && parser_ && !parser_->any_bytes()) {
    // The server closed or reset the connection before answering. On a reused kept-alive
    // connection it may have dropped it as idle just as the request went out, so an idempotent
    // request gets one fresh connection.
    auto connection = current_connection();
    if (connection && connection->use_count() > 2 && retry_on_fresh_connection()) return;
    if (closed) result = IOResult(IO_ERROR, "connection closed before the response");
  }
  if (!check(std::move(result))) return;
  if (!check(parser_->feed(count == 0 ? nullptr : read_buffer_.data(), count))) return;
  if (!parser_->message_complete()) {
    if (count == 0) {
      check(IOResult(IO_ERROR, "connection closed before the response was complete"));
      return;
    }
    read_more();
    return;
  }
  if (connect_pending_) {
    on_connect_response();
    return;
  }
  // A kept-alive connection is back in the pool before the callback runs, so a request started
  // from the callback can reuse it.
  release_connection();
  parser_.reset();
  auto response = std::move(response_);
  IOResult outcome(OK);
  if (!claim_report(outcome)) return;
  if (!outcome.ok()) return finish(std::move(outcome));
  deliver(response);
}

void HttpProtocol::release_connection() {
  // Bytes past the answer mean the server and this client disagree about where messages end;
  // such a connection is never used again.
  bool keep = options_.keep_alive && parser_->should_keep_alive() && !parser_->trailing_bytes();
  uint32_t timeout = 0, max = 0;
  if (keep) read_keep_alive_parameters(*response_, timeout, max);
  std::shared_ptr<HttpConnectionInfo> released;
  {
    std::lock_guard lock(mutex_);
    released = std::move(connection_);
  }
  if (released) released->connection->release(keep, timeout, max);
}

void HttpProtocol::send_connect() {
  std::shared_ptr<HttpConnectionInfo> info;
  {
    std::lock_guard lock(mutex_);
    info = connection_;
  }
  if (!info) return (void)check(IOResult(OK));
  connect_text_ = write_connect_text(info->identifier.target_host, info->identifier.target_port,
                                     options_.user_agent);
  connect_pending_ = true;
  auto self = shared_from_this();
  info->connection->write(connect_text_.data(), connect_text_.size(),
                          [self](IOResult r) { self->on_request_written(std::move(r)); });
}

void HttpProtocol::on_connect_response() {
  connect_pending_ = false;
  // Bytes after the proxy's 200 would be lost before the handshake; such a tunnel is refused.
  if (response_->status == 200 && !parser_->trailing_bytes()) {
    parser_.reset();
    response_.reset();
    auto connection = current_connection();
    if (!connection) return (void)check(IOResult(OK));
    auto self = shared_from_this();
    connection->handshake([self](IOResult r) { self->write_request(std::move(r)); });
    return;
  }
  std::shared_ptr<HttpConnectionInfo> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(connection_);
  }
  if (dropped) dropped->connection->close();
  dropped.reset();
  IOResult outcome(PROXY_ERROR);
  if (!claim_report(outcome)) return;
  if (!outcome.ok() && outcome.code != PROXY_ERROR) return finish(std::move(outcome));
  response_->error = std::move(outcome);
  deliver(std::move(response_));
}

void HttpProtocol::cancel() {
  bool report = false;
  std::shared_ptr<HttpConnection> to_close;
  {
    std::lock_guard lock(mutex_);
    if (canceled_) return;
    canceled_ = true;
    if (waiting_for_connection_ && !finished_) report = finished_ = true;
    if (connection_) to_close = connection_->connection;
  }
  if (to_close) to_close->close();
  if (report) finish(IOResult(CANCELED));
}

}  // namespace com::corvelant::http
