/*
 * Adapts the callback-based native HTTP client to the interface the RPC channel uses. start()
 * sends a request; its callback stores the reply and error in a shared State and posts the
 * completion, which then reads the outcome through the accessors. State holds one outcome and one
 * completion, so requests must follow one another. After release_client() the accessors return
 * empty or zero values and start() does nothing.
 */
#include "corveprotobufrpc/rpc/http_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <mutex>

#include "corvehttp/http_url.h"

namespace com::corvelant::rpc::detail {

namespace nh = native_http;

// Shared so that a running call can keep it alive past release_client(). client is declared first
// and so destroyed last, after the transaction.
struct HttpClientImpl::State {
  State(boost::asio::io_context& io, const nh::Client_Settings& settings) : client(io, settings) {}

  nh::Client client;
  nh::Response last_reply;
  nh::Error last_error;
  Completion completion;
  nh::Transaction transaction;
  std::mutex mutex;
  nh::Request_Options options;
};

namespace {
// Takes a copy, so the response limit replaces the caller's without touching the caller's
// settings.
nh::Client_Settings rpc_settings(nh::Client_Settings settings) {
  settings.max_response_size = kMaxRpcResponseSize;
  return settings;
}
}  // namespace

HttpClientImpl::HttpClientImpl(boost::asio::io_context& io, int timeout_seconds,
                               const nh::Client_Settings& settings)
    : state_(std::make_shared<State>(io, rpc_settings(settings))), io_(io) {
  auto& o = state_->options;
  o.keep_alive = true;
  // The value travels in 16 bits, so the timeout must lie between 0 and 65535.
  o.timeout = static_cast<uint16_t>(timeout_seconds);
  o.max_response_size = kMaxRpcResponseSize;
  o.timeout_ms_for_tests = settings.timeout_ms_for_tests;
}

HttpClientImpl::~HttpClientImpl() { release_client(); }

void HttpClientImpl::start(const char* method, const std::string& url, const Headers& headers,
                           const char* body, size_t body_length, const std::string& content_type,
                           Completion done) {
  // The local copy keeps the state alive to the end of this call even if state_ is reset.
  auto state = state_;
  if (!state) return;
  nh::Request_Options options = state->options;
  options.headers.clear();
  for (const auto& [name, value] : headers) options.headers[name] = value;
  // Stored before the request goes out, since the callback takes it from the state.
  state->completion = std::move(done);
  // The native client calls back on the I/O thread; a released adapter is not called.
  std::weak_ptr<State> weak = state;
  // io_ is a reference, so this captures the address of the io_context itself and the callback
  // does not depend on the adapter.
  auto on_done = [weak, io = &io_](nh::Error error, const nh::Response* response) {
    auto s = weak.lock();
    if (!s) return;
    if (response) {
      s->last_reply = std::move(*const_cast<nh::Response*>(response));
    } else {
      // Without a response the previous one is cleared, so its status and body are not taken for
      // this call's.
      s->last_reply = nh::Response{};
    }
    s->last_error = std::move(error);
    // Posted: the HTTP client dispatches, so a start or cancel on the I/O thread could otherwise
    // run the completion inside that call, where the channel holds its lock. A copy, since the
    // completion may release this adapter's state while it runs.
    if (s->completion) boost::asio::post(*io, [completion = s->completion] { completion(); });
  };
  // An address that does not parse goes to the HTTP client all the same: it refuses it with
  // INVALID_URL through the completion, posted, like any transport error.
  const auto parsed = http::parse_url(url);
  // Held until the transaction is stored. The completion may already run on the I/O thread and
  // start the next request; that one waits here, so this assignment cannot overwrite the newer
  // transaction. cancel() takes the same lock.
  std::lock_guard lock(state->mutex);
  if (std::string(method) == "GET") {
    state->transaction = state->client.get(parsed, options, std::move(on_done));
  } else {
    state->transaction =
        state->client.post(parsed, options, body, body_length, content_type, std::move(on_done));
  }
}

void HttpClientImpl::get(const std::string& url, const Headers& headers, Completion done) {
  start("GET", url, headers, nullptr, 0, "", std::move(done));
}

void HttpClientImpl::post(const std::string& url, const Headers& headers,
                          const std::vector<char>& body, const std::string& content_type,
                          Completion done) {
  start("POST", url, headers, body.data(), body.size(), content_type, std::move(done));
}

void HttpClientImpl::post(const std::string& url, const Headers& headers, const std::string& body,
                          const std::string& content_type, Completion done) {
  start("POST", url, headers, body.data(), body.size(), content_type, std::move(done));
}

void HttpClientImpl::cancel() {
  auto state = state_;
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->transaction.cancel();
}

// Tells about transport only: a 404 answer is still ok here, and the channel checks status()
// separately.
bool HttpClientImpl::is_ok() const {
  return state_ && state_->last_error.code == nh::make_error_condition(nh::Error_Type::No_Error);
}

bool HttpClientImpl::was_canceled() const {
  return state_ && state_->last_error.code == nh::make_error_condition(nh::Error_Type::Canceled);
}

std::string HttpClientImpl::error_string() const {
  if (!state_) return {};
  std::string text = state_->last_error.code.message();
  if (!state_->last_error.detail.empty()) text += ": " + state_->last_error.detail;
  return text;
}

int HttpClientImpl::status() const { return state_ ? state_->last_reply.status : 0; }

std::string HttpClientImpl::status_text() const {
  return state_ ? state_->last_reply.status_text : std::string();
}

std::string HttpClientImpl::content_type() const { return header("content-type"); }

// A missing header and an empty one give the same result.
std::string HttpClientImpl::header(const std::string& name) const {
  if (!state_) return {};
  auto it = state_->last_reply.headers.find(name);
  return it == state_->last_reply.headers.end() ? std::string() : it->second;
}

std::string HttpClientImpl::body() const { return state_ ? state_->last_reply.body : std::string(); }

// Uses io_ rather than the state, so it still works after release_client(). Posting never runs the
// task inside this call, which lets the channel post while holding its lock.
void HttpClientImpl::post_task(std::function<void()> task) {
  boost::asio::post(io_, std::move(task));
}

// Drops the adapter's own reference; once the last one is gone, a late callback finds its weak
// pointer expired and returns.
void HttpClientImpl::release_client() { state_.reset(); }

bool HttpClientImpl::on_io_thread() const { return io_.get_executor().running_in_this_thread(); }

}  // namespace com::corvelant::rpc::detail
