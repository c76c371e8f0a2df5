// The HTTP/1.1 client: writes each request's text and runs one protocol engine for it over the
// keep-alive pool it owns. Any thread may start requests; outcomes arrive on the I/O context.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "corvehttp/http_connection.h"
#include "corvehttp/http_pool.h"
#include "corvehttp/http_protocol.h"
#include "corvehttp/http_types.h"
#include "corvehttp/http_url.h"

namespace com::corvelant::http {

struct HttpRequest {
  std::map<std::string, std::string> headers;
  Url url;
  explicit HttpRequest(Url u) : url(std::move(u)) {}
};

class HttpClient {
 public:
  using Callback = std::function<void(const std::shared_ptr<Response>&)>;

  explicit HttpClient(std::unique_ptr<HttpConnectionFactory> factory);
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Each returns the request's engine, or an empty pointer when the request was refused (the
  // callback then reports INVALID_URL or INVALID_REQUEST).
  std::shared_ptr<HttpProtocol> get(const HttpRequest& request, const HttpOptions& settings,
                                    Callback callback);
  std::shared_ptr<HttpProtocol> post(const HttpRequest& request, const HttpOptions& settings,
                                     const char* body, size_t body_length,
                                     const std::string& content_type, Callback callback);
  std::shared_ptr<HttpProtocol> put(const HttpRequest& request, const HttpOptions& settings,
                                    const char* body, size_t body_length,
                                    const std::string& content_type, Callback callback);
  std::shared_ptr<HttpProtocol> send_request(const HttpRequest& request, const HttpOptions& settings,
                                             const std::string& method, const char* body,
                                             size_t body_length, const std::string& content_type,
                                             Callback callback);
  HttpConnectionPool& pool() { return *pool_; }

 protected:
  virtual std::shared_ptr<HttpProtocol> create_protocol(std::string request_text, const Url& url,
                                                        const HttpOptions& options,
                                                        std::shared_ptr<ExecutorInterface> executor,
                                                        std::weak_ptr<HttpConnectionPool> pool,
                                                        Callback callback);

 private:
  std::shared_ptr<HttpConnectionPool> pool_;
  std::shared_ptr<ExecutorInterface> executor_;
};

}  // namespace com::corvelant::http
