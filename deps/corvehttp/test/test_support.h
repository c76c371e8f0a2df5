// A small wait for callbacks that arrive on a test's I/O thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <map>
#include <string>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "corvehttp/native_http.h"
#include "http/io_thread.h"

namespace cvtest {

// Collects values pushed from other threads; waits (bounded) until n have arrived.
template <class T>
class Inbox {
 public:
  void push(T v) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
  }
  std::vector<T> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  T at(size_t i) {
    std::lock_guard lock(mutex_);
    return items_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// What a facade callback saw, copied out of the reply (which lives only during the call).
struct Got {
  bool ok = false;
  bool canceled = false;
  bool ssl_error = false;
  std::string error;
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  std::string tag;
};

inline Got record_of(const com::corvelant::native_http::Http_Reply& r, std::string tag = {}) {
  namespace nh = com::corvelant::native_http;
  const auto& impl = dynamic_cast<const nh::Http_Reply_Impl&>(r);
  Got g{r.ok(), impl.error.code == nh::Error_Type::Canceled, impl.error.code == nh::Error_Type::Ssl_Error,
        r.error_message(), r.status(), r.body(), impl.response.headers, std::move(tag)};
  return g;
}

inline com::corvelant::native_http::Http_Client::Callback collect(Inbox<Got>& inbox, std::string tag = {}) {
  return [&inbox, tag](const com::corvelant::native_http::Http_Reply& r) { inbox.push(record_of(r, tag)); };
}

}  // namespace cvtest
