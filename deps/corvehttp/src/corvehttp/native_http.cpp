/*
 * Offers an asynchronous HTTP client in two layers: Client passes each request on at once, while
 * Http_Client queues requests and keeps one current at a time. A submitted request becomes a
 * stored start function; start_next_locked() runs it, its completion is posted to the I/O context,
 * and complete() calls the user's callback and then starts the next. The queue, the current
 * request and the callback state are guarded by the mutex in Shared. Callbacks run without that
 * mutex, so they can submit, cancel or destroy the client.
 */
#include "corvehttp/native_http.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
// GCC 12 reports its own std::regex internals as maybe-uninitialized at -O1 with sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <thread>

#include "corvehttp/boost_factory.h"
#include "corvehttp/http_client.h"

namespace com::corvelant::native_http {
namespace {

class Native_Http_Error_Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "native_http"; }
  std::string message(int v) const override {
    switch (v) {
      case 0: return "No error";
      case 1: return "Canceled";
      case 2: return "SSL error";
      default: return "Unknown error";
    }
  }
};

// Keeps the library's own number while callers compare against Error_Type: http::CANCELED equals
// Error_Type::Canceled through default_error_condition. A code without a counterpart, such as
// TIMEOUT (7), becomes a condition of this category and matches no Error_Type.
class CorveHttp_Error_Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "corvehttp"; }
  std::string message(int v) const override { return http::error_name(v); }
  std::error_condition default_error_condition(int v) const noexcept override {
    switch (v) {
      case http::OK: return make_error_condition(Error_Type::No_Error);
      case http::CANCELED: return make_error_condition(Error_Type::Canceled);
      case http::SSL_ERROR: return make_error_condition(Error_Type::Ssl_Error);
      default: return std::error_condition(v, *this);
    }
  }
};

}  // namespace

// Categories compare by address, so there must be one instance for all users.
const std::error_category& native_http_category() {
  static const Native_Http_Error_Category instance;
  return instance;
}

const std::error_category& corvehttp_category() {
  static const CorveHttp_Error_Category instance;
  return instance;
}

// The enum's number passes through unchanged, so it must agree with the cases in
// Native_Http_Error_Category::message.
std::error_condition make_error_condition(Error_Type e) {
  return std::error_condition(static_cast<int>(e), native_http_category());
}

// Code 10 with a detail gives "PROTOCOL_ERROR: upgrade not supported"; without one, just the name.
std::string Error::message() const {
  std::string text = code.message();
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// The HTTP status is not consulted: a reply with status 404 and no error counts as ok.
bool Http_Reply_Impl::ok() const { return error.code == Error_Type::No_Error; }

// The lookup is exact and stored names are lower case, so name must be too. A missing header and
// an empty one look alike.
std::string Http_Reply_Impl::header(const std::string& name) const {
  auto it = response.headers.find(name);
  return it == response.headers.end() ? std::string() : it->second;
}

// The pattern must cover the whole name: "x-.*" finds "x-id", "x-" does not. A pattern that does
// not compile gives an empty list, not an exception.
std::vector<std::pair<std::string, std::string>> Http_Reply_Impl::headers_matching(
    const std::string& pattern) const {
  std::vector<std::pair<std::string, std::string>> out;
  std::regex re;
  try {
    re.assign(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return out;
  }
  for (const auto& [name, value] : response.headers)
    if (std::regex_match(name, re)) out.emplace_back(name, value);
  return out;
}

// ---- Transaction and Client ----

struct Transaction::Impl {
  // Weak, so a kept Transaction does not prolong the exchange, and cancelling after its end does
  // nothing.
  std::weak_ptr<http::HttpProtocol> protocol;
};

void Transaction::cancel() {
  if (!impl_) return;
  if (auto p = impl_->protocol.lock()) p->cancel();
}

struct Client::Impl {
  std::unique_ptr<http::HttpClient> client;

  // Headers and body are moved out of r, and the Response handed to done is a local that dies when
  // done returns, so a receiver that needs it later must take its contents.
  static std::function<void(const std::shared_ptr<http::Response>&)> wrap_completion(Completion done) {
    return [done = std::move(done)](const std::shared_ptr<http::Response>& r) {
      Error error{std::error_code(r->error.code, corvehttp_category()), r->error.message};
      Response response;
      response.status = r->status;
      response.status_text = r->status_text;
      response.headers = std::move(r->headers);
      response.body = std::move(r->body);
      done(std::move(error), &response);
    };
  }

  http::HttpOptions make_options(const Request_Options& o) const {
    http::HttpOptions h;
    if (!o.user_agent.empty()) h.user_agent = o.user_agent;
    h.keep_alive = o.keep_alive;
    h.max_response_size = o.max_response_size;
    // A negative time-out becomes 0, which means none, instead of wrapping to a huge number.
    h.timeout = o.timeout > 0 ? static_cast<uint32_t>(o.timeout) : 0;
    h.timeout_ms_for_tests = o.timeout_ms_for_tests;
    h.ip_version = 2;
    if (o.proxy) {
      h.proxy_host = o.proxy->host;
      h.proxy_port = o.proxy->port;
    }
    return h;
  }

  Transaction send(const std::string& method, const http::Url& url, const Request_Options& options,
                   const char* body, size_t body_length, const std::string& content_type,
                   Completion done) {
    http::HttpRequest request(url);
    request.headers = options.headers;
    auto protocol = client->send_request(request, make_options(options), method, body, body_length,
                                         content_type, wrap_completion(std::move(done)));
    auto impl = std::make_shared<Transaction::Impl>();
    impl->protocol = protocol;
    return Transaction(std::move(impl));
  }
};

Client::Client(boost::asio::io_context& io, const Client_Settings& settings)
    : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  http::NameLookup lookup;
  if (settings.name_lookup_for_tests) {
    // A failure of the fake is reported as host_not_found whatever its code, and texts that do not
    // parse as addresses are skipped.
    lookup = [fake = settings.name_lookup_for_tests](const std::string& host,
                                                     std::vector<boost::asio::ip::address>& out) {
      std::vector<std::string> texts;
      std::error_code e = fake(host, texts);
      if (e) return boost::system::error_code(boost::asio::error::host_not_found);
      for (const auto& t : texts) {
        boost::system::error_code bad;
        auto a = boost::asio::ip::make_address(t, bad);
        if (!bad) out.push_back(a);
      }
      return boost::system::error_code();
    };
  }
  auto factory = std::make_unique<http::BoostHttpConnectionFactory>(io, ec, settings.ca_file,
                                                                    std::move(lookup));
  // Leaves the constructor by exception, which also passes through Http_Client::make and create to
  // their callers.
  if (ec) throw boost::system::system_error(ec, "Error creating HTTP connection factory");
  impl_->client = std::make_unique<http::HttpClient>(std::move(factory));
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Transaction Client::get(const http::Url& url, const Request_Options& options, Completion done) {
  return impl_->send("GET", url, options, nullptr, 0, "", std::move(done));
}

Transaction Client::post(const http::Url& url, const Request_Options& options, const char* body,
                         size_t body_length, const std::string& content_type, Completion done) {
  return impl_->send("POST", url, options, body, body_length, content_type, std::move(done));
}

Transaction Client::put(const http::Url& url, const Request_Options& options, const char* body,
                        size_t body_length, const std::string& content_type, Completion done) {
  return impl_->send("PUT", url, options, body, body_length, content_type, std::move(done));
}

// ---- Http_Client ----

namespace {
// One queued call. transaction stays empty until start has run, and start owns the body bytes,
// which live as long as it does.
struct Request {
  Transaction transaction;
  Http_Client::Callback callback;
  std::function<Transaction()> start;
};
}  // namespace

// What completions hold: the client's lock and a pointer to the client that is cleared, under
// that lock, before the client goes. A late completion finds nothing to call.
struct Http_Client::Shared {
  std::mutex mutex;
  std::condition_variable callback_done;
  Impl* impl = nullptr;
  // With callback_thread, lets close() tell a callback on another thread, which it waits for, from
  // one it was called by.
  bool in_callback = false;
  std::thread::id callback_thread;
};

struct Http_Client::Impl {
  Impl(boost::asio::io_context& io_context, const Proxy_Settings& p, int t, const Client_Settings& s)
      : io(io_context), client(io_context, s), timeout(t), proxy(p), settings(s) {}

  boost::asio::io_context& io;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::deque<std::shared_ptr<Request>> queue;  // guarded by shared->mutex
  Client client;
  std::shared_ptr<Request> current;  // guarded by shared->mutex
  // Set by cancel_all() and close() and never reset, so from then on requests are refused for
  // good.
  std::atomic<bool> cancelled{false};
  int timeout;
  Proxy_Settings proxy;
  Client_Settings settings;

  Request_Options make_request_options(const Headers& headers) const {
    Request_Options o;
    for (const auto& [name, value] : headers) o.headers.emplace(name, value);  // first one wins
    o.keep_alive = true;
    o.timeout = timeout;
    o.timeout_ms_for_tests = settings.timeout_ms_for_tests;
    if (proxy.used()) o.proxy = proxy;
    o.max_response_size = settings.max_response_size;
    return o;
  }

  // Holds weak references only, so a pending completion keeps neither client nor request alive,
  // and does nothing if either is gone when the posted function runs. The io_context is a plain
  // pointer and must outlive the completion.
  Client::Completion on_complete(const std::shared_ptr<Request>& request) {
    std::weak_ptr<Shared> weak = shared;
    std::weak_ptr<Request> weak_request = request;
    boost::asio::io_context* context = &io;
    // Always posted: the completion may come inside a start or a cancel that holds the lock.
    return [weak, weak_request, context](Error error, const Response* response) {
      // The response is the completion's own local (see wrap_completion), so it may be moved.
      boost::asio::post(*context, [weak, weak_request, error = std::move(error),
                                   response = std::move(*const_cast<Response*>(response))]() mutable {
        auto s = weak.lock();
        auto r = weak_request.lock();
        if (s && r) complete(*s, r, std::move(error), std::move(response));
      });
    };
  }

  static void complete(Shared& shared, const std::shared_ptr<Request>& request, Error error,
                       Response response) {
    std::unique_lock lock(shared.mutex);
    // Drops a completion whose client has closed or whose request is no longer current, such as a
    // second one for the same request.
    if (!shared.impl || shared.impl->current != request) return;
    auto callback = request->callback;
    shared.in_callback = true;
    shared.callback_thread = std::this_thread::get_id();
    // The mutex is not recursive, and the callback may call get() or cancel(), which lock it.
    // current still holds this request meanwhile, so a request submitted from the callback only
    // joins the queue.
    lock.unlock();
    {
      Http_Reply_Impl reply(std::move(error), std::move(response));
      callback(reply);
    }
    lock.lock();
    shared.in_callback = false;
    shared.callback_done.notify_all();
    // Read again after relocking: the client may have been closed during the callback, and the
    // Impl may already be destroyed.
    Impl* impl = shared.impl;
    if (!impl) return;
    if (impl->current == request) impl->current.reset();
    impl->start_next_locked();
  }

  // The caller must hold shared->mutex. A request that is current blocks the next one, which keeps
  // the requests in order.
  void start_next_locked() {
    if (current || queue.empty() || !shared->impl) return;
    // Must be set before start() runs, because the start function passes current to on_complete().
    current = queue.front();
    queue.pop_front();
    current->transaction = current->start();
  }

  // On an idle client the request is started inside this call, on the caller's thread.
  bool enqueue(std::shared_ptr<Request> request) {
    if (cancelled.load()) return false;
    std::lock_guard lock(shared->mutex);
    queue.push_back(std::move(request));
    start_next_locked();
    return true;
  }

  // Queued requests are dropped without their callbacks being run. The one in flight stays
  // current, so its completion still reaches complete(), which then moves on to requests submitted
  // since.
  void cancel() {
    // Declared outside the locked block so that the dropped requests die after the mutex is
    // released; a callback's captured object whose destructor used the client would otherwise
    // deadlock.
    std::deque<std::shared_ptr<Request>> dropped;
    Transaction in_flight;
    {
      std::lock_guard lock(shared->mutex);
      dropped.swap(queue);
      if (current) in_flight = current->transaction;
    }
    in_flight.cancel();
  }

  bool submit(const char* method, const std::string& text, const Headers& headers, std::string body,
              std::string content_type, Callback callback) {
    http::Url url = http::parse_url(text);
    if (!url.valid || !callback) return false;
    auto request = std::make_shared<Request>();
    request->callback = std::move(callback);
    std::string m = method;
    // Run only by start_next_locked() of this same Impl, so the captured this is alive at that
    // time. The body pointer passed on points into the captured string, not a copy made for the
    // call.
    request->start = [this, m, url, headers, body = std::move(body),
                      content_type = std::move(content_type)]() -> Transaction {
      auto options = make_request_options(headers);
      auto done = on_complete(current);
      if (m == "GET") return client.get(url, options, std::move(done));
      if (m == "POST")
        return client.post(url, options, body.data(), body.size(), content_type, std::move(done));
      // Whatever is neither GET nor POST goes out as PUT, so a further method needs its own branch
      // above.
      return client.put(url, options, body.data(), body.size(), content_type, std::move(done));
    };
    return enqueue(std::move(request));
  }
};

Http_Client::Http_Client(std::shared_ptr<Impl> impl, boost::asio::io_context& io)
    : impl_(std::move(impl)), io_(&io) {
  // Completions reach the Impl through this pointer, and start_next_locked() starts nothing while
  // it is null.
  impl_->shared->impl = impl_.get();
}

// Only the pointer changes hands. The Impl keeps its address, so queued requests and pending
// completions carry on under the new owner, and other keeps io_, which refuse_moved_from() needs.
Http_Client::Http_Client(Http_Client&& other) noexcept
    : impl_(std::move(other.impl_)), io_(other.io_) {}

Http_Client& Http_Client::operator=(Http_Client&& other) noexcept {
  if (this != &other) {
    // The requests this object already had are dropped or cancelled before it takes over the
    // other's.
    close();
    impl_ = std::move(other.impl_);
    io_ = other.io_;
  }
  return *this;
}

// True means the callback will be called, here with INVALID_REQUEST. Posting keeps that call out
// of the caller's stack, as with ordinary completions.
bool Http_Client::refuse_moved_from(Callback callback) {
  if (!callback) return false;
  boost::asio::post(*io_, [callback = std::move(callback)] {
    Error error{std::error_code(http::INVALID_REQUEST, corvehttp_category()),
                "the client was moved from"};
    Http_Reply_Impl reply(std::move(error), Response{});
    callback(reply);
  });
  return true;
}

Http_Client::~Http_Client() { close(); }

// The order matters: clearing shared->impl under the lock keeps later completions away from the
// Impl, a callback running on another thread is then waited for, and only after that is the
// transfer cancelled and the Impl released.
void Http_Client::close() {
  if (!impl_) return;
  std::deque<std::shared_ptr<Request>> dropped;
  Transaction in_flight;
  {
    std::unique_lock lock(impl_->shared->mutex);
    impl_->shared->impl = nullptr;
    dropped.swap(impl_->queue);
    if (impl_->current) in_flight = impl_->current->transaction;
    // The wait gives up the mutex, which complete() needs to finish. A callback that destroys its
    // own client would wait for itself forever, so its thread passes straight through.
    impl_->shared->callback_done.wait(lock, [&] {
      return !impl_->shared->in_callback ||
             impl_->shared->callback_thread == std::this_thread::get_id();
    });
  }
  impl_->cancelled = true;
  in_flight.cancel();
  dropped.clear();
  impl_.reset();
}

Http_Client Http_Client::make(boost::asio::io_context& io, const Proxy_Settings& proxy, int timeout,
                              const Client_Settings& settings) {
  return Http_Client(std::make_shared<Impl>(io, proxy, timeout, settings), io);
}

Http_Client Http_Client::create(boost::asio::io_context& io, int timeout) {
  return make(io, Proxy_Settings{}, timeout);
}

// False means the callback will not be called: the URL did not parse, the callback is empty or the
// client was cancelled for good.
bool Http_Client::get(const std::string& url, const Headers& headers, Callback callback) {
  if (!impl_) return refuse_moved_from(std::move(callback));
  return impl_->submit("GET", url, headers, {}, {}, std::move(callback));
}

bool Http_Client::post(const std::string& url, const Headers& headers, std::string body,
                       std::string content_type, Callback callback) {
  if (!impl_) return refuse_moved_from(std::move(callback));
  return impl_->submit("POST", url, headers, std::move(body), std::move(content_type),
                       std::move(callback));
}

bool Http_Client::put(const std::string& url, const Headers& headers, std::string body,
                      std::string content_type, Callback callback) {
  if (!impl_) return refuse_moved_from(std::move(callback));
  return impl_->submit("PUT", url, headers, std::move(body), std::move(content_type),
                       std::move(callback));
}

void Http_Client::cancel() {
  if (impl_) impl_->cancel();
}

void Http_Client::cancel_all() {
  if (!impl_) return;
  // Set before the queue is emptied, so a get(), post() or put() begun after this returns false.
  impl_->cancelled.exchange(true);
  impl_->cancel();
}

}  // namespace com::corvelant::native_http
