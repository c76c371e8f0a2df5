// The protocol engine and the connection, driven end to end through the facade against the
// loopback server: keep-alive decisions, response parsing failures, size limits and retries.
#include <gtest/gtest.h>

#include "corvehttp/boost_factory.h"
#include "corvehttp/http_client.h"
#include "corvehttp/native_http.h"
#include "http/http_peers.h"
#include "test_support.h"

namespace nh = com::corvelant::native_http;
namespace http = com::corvelant::http;
using cvtest::http::HttpServer;
using cvtest::http::Reply;
using cvtest::http::ReceivedRequest;
using cvtest::http::response;
using After = Reply::After;

namespace {

using cvtest::Got;

class Engine : public ::testing::Test {
 protected:
  Got fetch(nh::Http_Client& client, const std::string& url, const std::string& method = "GET") {
    cvtest::Inbox<Got> inbox;
    auto cb = cvtest::collect(inbox);
    bool queued = method == "GET" ? client.get(url, {}, cb) : client.post(url, {}, "data", "text/plain", cb);
    EXPECT_TRUE(queued);
    EXPECT_TRUE(inbox.wait_for(1));
    return inbox.items().empty() ? Got{} : inbox.at(0);
  }

  cvtest::IoThread io;
};

TEST_F(Engine, KeepAliveReuseFollowsTheServer) {
  struct Case {
    const char* name;
    std::string extra_headers;
    int requests;
    size_t connections;
  };
  const Case cases[] = {
      {"default use limit: 14 requests per connection", "", 15, 2},
      {"server use limit lowers it", cvtest::http::keep_alive_header(5, 3), 3, 2},
      {"server limit above ours is capped", cvtest::http::keep_alive_header(30, 200), 15, 2},
      {"unparsable Keep-Alive leaves the defaults", "Keep-Alive: max = 2\r\n", 14, 1},
      {"Connection: close", "Connection: close\r\n", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const ReceivedRequest&) {
      bool close = c.extra_headers.find("close") != std::string::npos;
      return Reply::send(response(200, "x", c.extra_headers), close ? After::close : After::keep_open);
    });
    auto client = nh::Http_Client::create(io.io, 10);
    for (int i = 0; i < c.requests; ++i) EXPECT_TRUE(fetch(client, server.url()).ok);
    EXPECT_EQ(server.connections_accepted(), c.connections);
  }
}

TEST_F(Engine, Http10WithoutKeepAliveIsNotReused) {
  HttpServer server([](const ReceivedRequest&) {
    return Reply::send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", After::close);
  });
  auto client = nh::Http_Client::create(io.io, 10);
  EXPECT_EQ(fetch(client, server.url()).body, "ok");
  EXPECT_EQ(fetch(client, server.url()).body, "ok");
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(Engine, ResponseShapesAndFailures) {
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    std::string error_prefix;
    std::string body;
  };
  Reply cut_close = Reply::send(response(200, std::string(100, 'b')), After::close);
  cut_close.cut_after = 60;
  Reply cut_reset = Reply::send(response(200, std::string(100, 'b')), After::reset);
  cut_reset.cut_after = 60;
  Reply huge_length = Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 999999999999999\r\n\r\nabc", After::close);
  const Case cases[] = {
      {"chunked with trailers", Reply::send(cvtest::http::chunked_response({"ab", "cde"}, "X-Trailer: t\r\n")),
       true, "OK", "abcde"},
      {"body delimited by close", Reply::send(cvtest::http::close_delimited_response("until close"), After::close),
       true, "OK", "until close"},
      // The first answer is whole; what follows it only costs the connection (see below).
      {"two responses in one segment", Reply::send(response(200, "a") + response(200, "b")), true, "OK", "a"},
      {"interim answers, then the final one",
       Reply::send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" +
                   response(200, "final")),
       true, "OK", "final"},
      {"upgrade", Reply::send("HTTP/1.1 101 Switching\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\nxyz"), false,
       "PROTOCOL_ERROR: upgrade not supported", ""},
      {"upgrade with nothing after it", Reply::send("HTTP/1.1 101 Switching\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n"),
       false, "PROTOCOL_ERROR: upgrade not supported", ""},
      {"bad status line", Reply::send("HTTP/1.1 abc OK\r\n\r\n", After::close), false, "PROTOCOL_ERROR: ", ""},
      {"close mid-body", cut_close, false, "PROTOCOL_ERROR: stream ended at an unexpected time", ""},
      {"reset mid-body", cut_reset, false, "IO_ERROR", ""},
      {"close before any byte", Reply::send("", After::close), false, "IO_ERROR: connection closed before", ""},
      // Beyond the client's limit: refused at the headers.
      {"announced length far beyond the body", huge_length, false, "RESPONSE_TOO_LARGE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const ReceivedRequest&) { return c.reply; });
    auto client = nh::Http_Client::create(io.io, 10);
    Got got = fetch(client, server.url());
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.error.rfind(c.error_prefix, 0), 0u) << got.error;
    EXPECT_EQ(got.body, c.body);
    if (!c.ok) {
      EXPECT_EQ(got.status, 0);
      EXPECT_TRUE(got.headers.empty());
    }
    if (std::string(c.name) == "chunked with trailers") {
      EXPECT_EQ(got.headers["x-trailer"], "t");
    }
  }
}

TEST_F(Engine, ResponseSizeLimitIsAClientSetting) {
  HttpServer server([](const ReceivedRequest& r) {
    return Reply::send(response(200, std::string(r.target == "/big" ? 5000 : 10, 'x')));
  });
  nh::Client_Settings settings;
  settings.max_response_size = 1000;
  auto client = nh::Http_Client::make(io.io, {}, 10, settings);
  EXPECT_EQ(fetch(client, server.url("/big")).error, "RESPONSE_TOO_LARGE");
  EXPECT_TRUE(fetch(client, server.url("/small")).ok);
  EXPECT_EQ(nh::kDefaultMaxResponseSize, 64u * 1024 * 1024);
}

// A body announced above the limit is refused at its headers: nothing of it is waited for.
TEST_F(Engine, ABodyAnnouncedAboveTheLimitIsRefusedBeforeItsBytes) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/announced")
      return Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", Reply::After::silence);
    return Reply::send(response(200, std::string(500, 'x')));
  });
  nh::Client_Settings settings;
  settings.max_response_size = 1000;
  // The server never sends the body: only a refusal at the headers ends the request before its
  // time-out.
  settings.timeout_ms_for_tests = 60000;
  auto client = nh::Http_Client::make(io.io, {}, 10, settings);
  EXPECT_EQ(fetch(client, server.url("/announced")).error, "RESPONSE_TOO_LARGE");
  const Got small = fetch(client, server.url("/small"));
  EXPECT_TRUE(small.ok) << small.error;
}

TEST_F(Engine, ReusedConnectionClosedByServerIsRetriedOnlyWhenIdempotent) {
  // The server keeps the connection after its first answer, then closes it when the next
  // request arrives on it, like one whose idle timer ran out just as that request was sent.
  HttpServer server([](const ReceivedRequest& r) {
    if (r.request_index > 0) return Reply::send("", After::close);
    return Reply::send(response(200, r.method));
  });
  auto client = nh::Http_Client::create(io.io, 10);
  EXPECT_TRUE(fetch(client, server.url()).ok);
  Got second = fetch(client, server.url());
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.body, "GET");
  Got post = fetch(client, server.url(), "POST");
  EXPECT_FALSE(post.ok);
  EXPECT_EQ(post.error.rfind("IO_ERROR", 0), 0u) << post.error;
  // The POST went out at most once.
  size_t posts = 0;
  for (auto& r : server.requests()) posts += r.method == "POST";
  EXPECT_LE(posts, 1u);
}

TEST_F(Engine, RefusedConnectionIsAConnectError) {
  uint16_t port;
  {
    HttpServer gone([](const ReceivedRequest&) { return Reply::silence(); });
    port = gone.port();
  }
  auto client = nh::Http_Client::create(io.io, 10);
  Got got = fetch(client, "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(got.error.rfind("CONNECT_ERROR: ", 0), 0u) << got.error;
}

TEST_F(Engine, UnknownHostIsAResolveError) {
  HttpServer server([](const ReceivedRequest&) { return Reply::send(response(200, "found")); });
  // The lookup stays on this machine: it knows one name and fails every other.
  std::vector<std::string> asked;
  nh::Client_Settings settings;
  settings.name_lookup_for_tests = [&asked](const std::string& host, std::vector<std::string>& out) {
    asked.push_back(host);
    if (host != "known.test") return std::make_error_code(std::errc::no_such_device_or_address);
    out = {"127.0.0.1"};
    return std::error_code();
  };
  auto client = nh::Http_Client::make(io.io, {}, 10, settings);
  Got got = fetch(client, "http://no-such-host.invalid/");
  EXPECT_EQ(got.error.rfind("RESOLVE_ERROR", 0), 0u) << got.error;
  got = fetch(client, "http://known.test:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(got.body, "found") << got.error;
  EXPECT_EQ(asked, (std::vector<std::string>{"no-such-host.invalid", "known.test"}));
}

TEST_F(Engine, InterimAnswersKeepTheKeptConnectionInStep) {
  // Every answer comes after an interim one, in the same segment.
  HttpServer server([](const ReceivedRequest& r) {
    return Reply::send("HTTP/1.1 100 Continue\r\n\r\n" + response(200, r.target));
  });
  auto client = nh::Http_Client::create(io.io, 10);
  for (const char* path : {"/1", "/2", "/3"}) {
    Got got = fetch(client, server.url(path));
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(got.body, path);
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(Engine, ConnectionOutOfStepIsNeverReused) {
  // A second answer nobody asked for follows the first on its connection. (An idle connection
  // that the peer has closed is refused as well: see the connection and pool tests.)
  HttpServer server([](const ReceivedRequest& r) {
    if (r.request_index > 0) return Reply::send(response(200, "stale"));
    return Reply::send(response(200, "a") + "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz");
  });
  auto client = nh::Http_Client::create(io.io, 10);
  Got first = fetch(client, server.url());
  EXPECT_EQ(first.body, "a") << first.error;
  // A POST is never sent twice, so it succeeds only if it did not go out on the stale connection.
  Got second = fetch(client, server.url(), "POST");
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.body, "a");
  EXPECT_EQ(server.connections_accepted(), 2u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.request_index, 0u);
}

TEST_F(Engine, BodilessAnswersEndAtTheirHead) {
  HttpServer server([](const ReceivedRequest& r) {
    if (r.method == "HEAD") return Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    if (r.target == "/204") return Reply::send("HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n");
    if (r.target == "/304") return Reply::send("HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n");
    return Reply::send(response(200, "after"));
  });
  boost::system::error_code ec;
  http::HttpClient client(std::make_unique<http::BoostHttpConnectionFactory>(io.io, ec));
  http::HttpOptions options;
  options.keep_alive = true;
  options.timeout = 5;  // what a body that never comes would end in
  struct Step {
    std::string method, path;
    int status;
    std::string body;
  };
  const Step steps[] = {{"HEAD", "/", 200, ""}, {"GET", "/204", 204, ""}, {"GET", "/304", 304, ""}, {"GET", "/", 200, "after"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.method + " " + step.path);
    cvtest::Inbox<std::shared_ptr<http::Response>> got;
    http::HttpRequest request(http::parse_url(server.url(step.path)));
    client.send_request(request, options, step.method, nullptr, 0, "",
                        [&](const std::shared_ptr<http::Response>& r) { got.push(r); });
    ASSERT_TRUE(got.wait_for(1));
    auto r = got.at(0);
    EXPECT_TRUE(r->error.ok()) << r->error.message << " " << http::error_name(r->error.code);
    EXPECT_EQ(r->status, step.status);
    EXPECT_EQ(r->body, step.body);
  }
  // Each answer ended where it should, so one connection carried them all.
  EXPECT_EQ(server.connections_accepted(), 1u);
}

}  // namespace
