#include "corveprotobufrpc/rpc/channel.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "corvelog/log.h"

namespace com::corvelant::rpc {

namespace {
const std::string kLogChannel = "ProtobufRPC";
constexpr const char* kTerminatingText = "Terminating RPC channel";

void log(int level, const std::string& text) { writeLogEntry(text, level, kLogChannel, 0); }
}  // namespace

// One call in flight, a first-in first-out queue behind it. `mutex_` guards the queue, the
// hand-over into `current_`, `busy_`, `terminating_`, the drain and the unblock wake-up;
// `current_`, `current_server_` and `start_server_` belong to the single call in flight and are
// touched by one step at a time.
class RequestHandler {
 public:
  RequestHandler(std::vector<std::string> urls, std::unique_ptr<HttpClient> http,
                 StatusCodeCheck check, std::chrono::milliseconds block_unit)
      : http_(std::move(http)),
        urls_(std::move(urls)),
        drained_(drained_promise_.get_future().share()),
        check_(std::move(check)),
        block_unit_(block_unit) {}

  ~RequestHandler() {
    shutdown();
    {
      std::lock_guard lock(mutex_);
      unblock_wake_ = true;
    }
    unblock_signal_.notify_all();
    if (unblock_thread_.joinable()) unblock_thread_.join();
  }

  const std::vector<std::string>& urls() const { return urls_; }

  void add_request(RequestParams params) {
    std::unique_lock lock(mutex_);
    if (!terminating_) {
      queue_.push_back(std::move(params));
      process_next(lock, false);
      return;
    }
    lock.unlock();
    params.done->error_code = kRpcTerminating;
    params.done->error_text = kTerminatingText;
    auto refused = std::make_shared<RequestParams>(std::move(params));
    http_->post_task([refused] { run_closure(*refused->done); });
  }

  // On the I/O thread (a closure that shuts down or destroys its own client) the drain cannot
  // be waited for, since it runs on that thread: it is started, and `wait` is false.
  void shutdown(bool wait = true) {
    {
      std::unique_lock lock(mutex_);
      if (!terminating_) {
        terminating_ = true;
        http_->cancel();
        process_next(lock, false);
      }
    }
    if (!wait) return;
    drained_.wait();
    // The drain is fulfilled under the lock: taking it once more makes sure the thread that
    // fulfilled it has let go of this handler before the caller may destroy it.
    std::lock_guard lock(mutex_);
  }

  bool on_io_thread() const {
    auto* impl = dynamic_cast<const detail::HttpClientImpl*>(http_.get());
    return impl != nullptr && impl->on_io_thread();
  }

  // Destruction on the I/O thread with the drain still running: the handler outlives its
  // channel and deletes itself once drained. Returns false when it was drained already.
  static bool orphan(std::unique_ptr<RequestHandler>& self) {
    self->shutdown(false);
    std::lock_guard lock(self->mutex_);
    if (self->drained_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return false;
    self->orphaned_ = true;
    (void)self.release();
    return true;
  }

  // A call with a method name of 128 bytes or more cannot be framed; exported for the tests'
  // benefit of the limit.
  static constexpr size_t kMaxNameLength = 127;

 private:
  static void run_closure(ClosureBase& done) {
    try {
      done.Run();
    } catch (const std::exception& e) {
      log(LogLevel_ERROR, std::string("Exception occurred while running RPC callback: ") + e.what());
    } catch (...) {
      log(LogLevel_ERROR, "Unknown exception occurred while running RPC callback");
    }
  }

  // Called with `lock` held; returns with it released when it started a call or drained.
  void process_next(std::unique_lock<std::mutex>& lock, bool on_io_thread) {
    if (!lock.owns_lock()) {
      logAssertionFailure("lock.owns_lock()", "deps/corveprotobufrpc/rpc/channel", 61, {}, kLogChannel);
    }
    if (busy_) return;
    if (!queue_.empty()) {
      busy_ = true;
      current_ = std::move(queue_.front());
      queue_.pop_front();
      start_server_ = current_server_;
      lock.unlock();
      send_http_request();
      return;
    }
    current_ = RequestParams{};
    if (terminating_ && !released_) {
      released_ = true;
      if (on_io_thread) {
        // Still inside the HTTP client's completion: the client goes in a task of its own.
        http_->post_task([this] {
          http_->release_client();
          bool orphaned;
          {
            std::lock_guard guard(mutex_);
            drained_promise_.set_value();
            orphaned = orphaned_;
          }
          if (orphaned) delete this;
        });
      } else {
        http_->release_client();
        drained_promise_.set_value();
      }
      lock.unlock();
    }
  }

  void fail_later(int32_t code, const char* text) {
    current_.done->error_code = code;
    current_.done->error_text = text;
    http_->post_task([this] { finish_request(); });
  }

  // Runs without the lock on the caller's thread (first attempt) or the I/O thread (retries).
  void send_http_request() {
    if (blocked_.load()) return fail_later(kRpcBlocked, "Request was blocked by rpc handling");
    std::string body;
    bool framed = false;
    try {
      const std::string& name = current_.method->name();
      // The length travels in one byte whose top bit stays clear.
      if (name.size() <= kMaxNameLength && current_.request->IsInitialized()) {
        body.reserve(1024);
        body.push_back(static_cast<char>(name.size()));
        body.append(name);
        framed = current_.request->AppendToString(&body);
      }
    } catch (...) {
      framed = false;
    }
    if (!framed) return fail_later(kRpcSerializing, "Error serializing protocol buffer");

    std::unique_lock lock(mutex_);
    if (terminating_) {
      lock.unlock();
      return fail_later(kRpcTerminating, kTerminatingText);
    }
    http_->post(urls_[current_server_], {}, body, kContentType, [this] { reply(); });
  }

  void reply() {
    const std::string& url = urls_[current_server_];
    if (http_->is_ok()) {
      const int status = http_->status();
      if (status != 200) {
        log(LogLevel_WARNING, "Server at URL " + url + " responded: " + std::to_string(status) + " " +
                                  http_->status_text());
        int code = 0;
        std::string text;
        unsigned int seconds = 0;
        if (check_ && check_(status, code, text, seconds)) {
          if (seconds != 0 && !blocked_.load()) start_block(seconds);
          current_.done->error_code = code;
          current_.done->error_text = std::move(text);
          return finish_request();
        }
        return try_next_server();
      }
      bool parsed = false;
      try {
        parsed = current_.response->ParseFromString(http_->body());
      } catch (...) {
        parsed = false;
      }
      if (parsed) return finish_request();
      log(LogLevel_WARNING, "Invalid protocol buffer received from URL " + url);
      return try_next_server();
    }
    bool terminating;
    {
      std::lock_guard lock(mutex_);
      terminating = terminating_;
    }
    if (http_->was_canceled() && terminating) {
      current_.done->error_code = kRpcTerminating;
      current_.done->error_text = kTerminatingText;
      return finish_request();
    }
    log(LogLevel_WARNING, "Error contacting URL " + url + ": " + http_->error_string());
    try_next_server();
  }

  void try_next_server() {
    current_server_ = current_server_ + 1 == urls_.size() ? 0 : current_server_ + 1;
    if (current_server_ != start_server_) return send_http_request();
    current_.done->error_code = kRpcAllServersFailed;
    current_.done->error_text = "All servers failed";
    finish_request();
  }

  // On the I/O thread only.
  void finish_request() {
    run_closure(*current_.done);
    std::unique_lock lock(mutex_);
    busy_ = false;
    process_next(lock, true);
  }

  // On the I/O thread (from reply); the destructor joins the last thread.
  void start_block(unsigned int seconds) {
    if (unblock_thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        unblock_wake_ = true;
      }
      unblock_signal_.notify_all();
      unblock_thread_.join();
    }
    {
      std::lock_guard lock(mutex_);
      unblock_wake_ = false;
    }
    blocked_.store(true);
    const auto length = block_unit_ * seconds;
    unblock_thread_ = std::thread([this, length] {
      std::unique_lock lock(mutex_);
      unblock_signal_.wait_for(lock, length, [this] { return unblock_wake_; });
      blocked_.store(false);
    });
  }

  std::unique_ptr<HttpClient> http_;
  std::deque<RequestParams> queue_;
  RequestParams current_;
  bool busy_ = false;
  bool terminating_ = false;
  bool released_ = false;
  bool orphaned_ = false;  // the channel is gone; the handler deletes itself when drained
  std::vector<std::string> urls_;
  uint64_t current_server_ = 0;
  uint64_t start_server_ = 0;
  std::mutex mutex_;
  std::promise<void> drained_promise_;
  std::shared_future<void> drained_;
  std::atomic<bool> blocked_{false};
  std::thread unblock_thread_;
  std::condition_variable unblock_signal_;
  bool unblock_wake_ = false;
  StatusCodeCheck check_;
  std::chrono::milliseconds block_unit_;
};

Channel::Channel(std::vector<std::string> server_urls, std::unique_ptr<HttpClient> http,
                 StatusCodeCheck check, Channel_Options options) {
  if (server_urls.empty()) {
    logAssertionFailure("!serverUrls.empty()", "deps/corveprotobufrpc/rpc/channel", 41, {}, kLogChannel);
  }
  std::mt19937 engine(options.shuffle_seed ? *options.shuffle_seed : std::random_device{}());
  std::shuffle(server_urls.begin(), server_urls.end(), engine);
  handler_ = std::make_unique<RequestHandler>(std::move(server_urls), std::move(http),
                                              std::move(check), options.block_unit);
}

Channel::~Channel() {
  if (handler_->on_io_thread() && RequestHandler::orphan(handler_)) return;
  handler_.reset();
}

void Channel::CallMethod(const google::protobuf::MethodDescriptor* method,
                         google::protobuf::RpcController*, const google::protobuf::Message* request,
                         google::protobuf::Message* response, google::protobuf::Closure* done) {
  auto* base = dynamic_cast<ClosureBase*>(done);
  if (base == nullptr) {
    logAssertionFailure("done != nullptr", "deps/corveprotobufrpc/rpc/channel", 34, {}, kLogChannel);
  }
  RequestParams params;
  params.method = method;
  params.request = request;
  params.response = response;
  params.done.reset(base);
  handler_->add_request(std::move(params));
}

void Channel::shutdown() { handler_->shutdown(!handler_->on_io_thread()); }

const std::vector<std::string>& Channel::server_urls() const { return handler_->urls(); }

}  // namespace com::corvelant::rpc
