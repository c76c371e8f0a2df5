// The HTTP side of the RPC channel: one request at a time, a completion without arguments, and
// the outcome of the last request read back through getters once that completion has run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvehttp/native_http.h"

namespace boost::asio {
class io_context;
}

namespace com::corvelant::rpc {

class HttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using Completion = std::function<void()>;

  virtual ~HttpClient() = default;
  // Each starts one request; the completion runs once on the I/O thread when it has ended in
  // any way, never inside the call that started it.
  virtual void get(const std::string& url, const Headers& headers, Completion done) = 0;
  virtual void post(const std::string& url, const Headers& headers, const std::vector<char>& body,
                    const std::string& content_type, Completion done) = 0;
  virtual void post(const std::string& url, const Headers& headers, const std::string& body,
                    const std::string& content_type, Completion done) = 0;
  // The request in flight completes with "Canceled"; nothing happens when none is in flight.
  virtual void cancel() = 0;
  // Valid inside and after the last completion, until the next request completes.
  virtual bool is_ok() const = 0;
  virtual bool was_canceled() const = 0;
  virtual std::string error_string() const = 0;
  virtual int status() const = 0;
  virtual std::string status_text() const = 0;
  virtual std::string content_type() const = 0;  // the header stored as "content-type" only
  virtual std::string header(const std::string& name) const = 0;
  virtual std::string body() const = 0;
  virtual void post_task(std::function<void()> task) = 0;
  // Destroys the native client and the stored outcome; afterwards only post_task and the
  // destructor may be called.
  virtual void release_client() = 0;
};

namespace detail {

// Bodies above this fail with the HTTP client's response-too-large error.
inline constexpr uint64_t kMaxRpcResponseSize = 3145728;

class HttpClientImpl final : public HttpClient {
 public:
  // `settings` carries extra trusted roots and, for tests, a time-out in milliseconds that
  // replaces `timeout_seconds`. Its response limit is replaced by kMaxRpcResponseSize.
  HttpClientImpl(boost::asio::io_context& io, int timeout_seconds,
                 const native_http::Client_Settings& settings = {});
  ~HttpClientImpl() override;

  void get(const std::string& url, const Headers& headers, Completion done) override;
  void post(const std::string& url, const Headers& headers, const std::vector<char>& body,
            const std::string& content_type, Completion done) override;
  void post(const std::string& url, const Headers& headers, const std::string& body,
            const std::string& content_type, Completion done) override;
  void cancel() override;
  bool is_ok() const override;
  bool was_canceled() const override;
  std::string error_string() const override;
  int status() const override;
  std::string status_text() const override;
  std::string content_type() const override;
  std::string header(const std::string& name) const override;
  std::string body() const override;
  void post_task(std::function<void()> task) override;
  void release_client() override;
  // True on a thread that is running the I/O context right now.
  bool on_io_thread() const;

  struct State;

 private:
  void start(const char* method, const std::string& url, const Headers& headers, const char* body,
             size_t body_length, const std::string& content_type, Completion done);

  std::shared_ptr<State> state_;
  boost::asio::io_context& io_;
};

}  // namespace detail
}  // namespace com::corvelant::rpc
