// Its own process: what is checked is the order of teardown at exit, which depends on what the
// process did with OpenSSL before. The leak check at exit (sanitizer build) is the verdict; a
// client whose library state outlived the library's own cleanup shows up there as lost memory.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "corvehttp/native_http.h"
#include "http/http_peers.h"

namespace {

namespace native_http = com::corvelant::native_http;
namespace http = com::corvelant::http;
using cvtest::http::HttpServer;
using cvtest::http::Reply;

// A client owned by a function-local static and served by its own I/O thread, made before the
// process has touched OpenSSL: the way a long-lived service holds it.
class Service {
 public:
  static Service& get() {
    static Service service;
    return service;
  }
  native_http::Client& client() { return *client_; }

 private:
  Service() : guard_(io_.get_executor()), client_(std::make_unique<native_http::Client>(io_)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Service() {
    boost::asio::post(io_, [this] { client_.reset(); });
    guard_.reset();
    thread_.join();
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::unique_ptr<native_http::Client> client_;
  std::thread thread_;
};

std::error_code fetch(const std::string& url) {
  std::promise<std::error_code> result;
  Service::get().client().get(http::parse_url(url), native_http::Request_Options{},
                              [&result](native_http::Error error, const native_http::Response*) {
                                result.set_value(error.code);
                              });
  return result.get_future().get();
}

TEST(ClientAtExit, FailedHandshakeAfterPlainRequestsLeavesNothingBehind) {
  Service::get();
  HttpServer plain([](const cvtest::http::ReceivedRequest&) {
    return Reply::send(cvtest::http::response(200, "x"));
  });
  EXPECT_EQ(fetch(plain.url()), native_http::Error_Type::No_Error);
  EXPECT_EQ(fetch(plain.url()), native_http::Error_Type::No_Error);

  cvtest::http::TestCertificates certificates;
  HttpServer untrusted([](const cvtest::http::ReceivedRequest&) {
    return Reply::send(cvtest::http::response(200, "x"));
  }, certificates.issue_untrusted({"localhost"}));
  EXPECT_EQ(fetch(untrusted.url()), native_http::Error_Type::Ssl_Error);
}

}  // namespace
