#include "corvehttp/http_client.h"

#include "corvehttp/http_request_writer.h"

namespace com::corvelant::http {

HttpClient::HttpClient(std::unique_ptr<HttpConnectionFactory> factory)
    : pool_(std::make_shared<HttpConnectionPool>(std::move(factory))),
      executor_(pool_->factory().get_executor()) {}

HttpClient::~HttpClient() {
  pool_->shutdown();
  executor_.reset();
  pool_.reset();
}

std::shared_ptr<HttpProtocol> HttpClient::get(const HttpRequest& request, const HttpOptions& settings,
                                              Callback callback) {
  return send_request(request, settings, "GET", nullptr, 0, "", std::move(callback));
}

std::shared_ptr<HttpProtocol> HttpClient::post(const HttpRequest& request, const HttpOptions& settings,
                                               const char* body, size_t body_length,
                                               const std::string& content_type, Callback callback) {
  return send_request(request, settings, "POST", body, body_length, content_type, std::move(callback));
}

std::shared_ptr<HttpProtocol> HttpClient::put(const HttpRequest& request, const HttpOptions& settings,
                                              const char* body, size_t body_length,
                                              const std::string& content_type, Callback callback) {
  return send_request(request, settings, "PUT", body, body_length, content_type, std::move(callback));
}

std::shared_ptr<HttpProtocol> HttpClient::send_request(const HttpRequest& request,
                                                       const HttpOptions& settings,
                                                       const std::string& method, const char* body,
                                                       size_t body_length,
                                                       const std::string& content_type,
                                                       Callback callback) {
  auto wrapped = executor_->wrap(std::move(callback));
  RequestText text = write_request_text(method, request.url, request.headers, settings, body,
                                        body_length, content_type);
  if (!text.result.ok()) {
    // Posted, so a caller on the I/O thread never sees its completion inside this call.
    auto response = std::make_shared<Response>();
    response->error = text.result;
    executor_->post([wrapped = std::move(wrapped), response] { wrapped(response); });
    return nullptr;
  }
  auto protocol = create_protocol(std::move(text.text), request.url, settings, executor_, pool_,
                                  std::move(wrapped));
  protocol->start(/*fresh_connection=*/false);
  return protocol;
}

std::shared_ptr<HttpProtocol> HttpClient::create_protocol(std::string request_text, const Url& url,
                                                          const HttpOptions& options,
                                                          std::shared_ptr<ExecutorInterface> executor,
                                                          std::weak_ptr<HttpConnectionPool> pool,
                                                          Callback callback) {
  return std::make_shared<HttpProtocol>(std::move(request_text), url, options, std::move(executor),
                                        std::move(pool), std::move(callback));
}

}  // namespace com::corvelant::http
