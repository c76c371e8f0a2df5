// HTTPS against the loopback TLS server: verification outcomes, the end of a close-delimited body,
// small reads of a large record, and tunnels through the CONNECT proxy.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>

#include "corvehttp/native_http.h"
#include "corvehttp/ssl_stream.h"
#include "corvehttp/tls_error_categories.h"
#include "http/http_peers.h"
#include "test_support.h"

namespace nh = com::corvelant::native_http;
namespace http = com::corvelant::http;
using cvtest::http::HttpServer;
using cvtest::http::Reply;
using cvtest::http::ReceivedRequest;
using cvtest::http::response;

namespace {

using cvtest::Got;

class Tls : public ::testing::Test {
 protected:
  Got fetch(const std::string& url, nh::Proxy_Settings proxy = {}) {
    nh::Client_Settings settings;
    settings.ca_file = certs.ca_file();
    auto client = nh::Http_Client::make(io.io, proxy, 10, settings);
    cvtest::Inbox<Got> inbox;
    EXPECT_TRUE(client.get(url, {}, cvtest::collect(inbox)));
    EXPECT_TRUE(inbox.wait_for(1));
    return inbox.items().empty() ? Got{} : inbox.at(0);
  }
  static std::string local_url(const HttpServer& s, const std::string& path = "/") {
    return "https://localhost:" + std::to_string(s.port()) + path;
  }

  cvtest::http::TestCertificates certs;
  cvtest::IoThread io;
};

Reply hello(const ReceivedRequest& r) { return Reply::send(response(200, "secure " + r.target)); }

TEST_F(Tls, GetOverTlsReusesTheSecureConnection) {
  HttpServer server(hello, certs.issue({"localhost"}));
  nh::Client_Settings settings;
  settings.ca_file = certs.ca_file();
  auto client = nh::Http_Client::make(io.io, {}, 10, settings);
  cvtest::Inbox<std::string> bodies;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(client.get(local_url(server, "/" + std::to_string(i)), {},
                           [&](const nh::Http_Reply& r) { bodies.push(r.ok() ? r.body() : r.error_message()); }));
  ASSERT_TRUE(bodies.wait_for(3));
  EXPECT_EQ(bodies.items(), (std::vector<std::string>{"secure /0", "secure /1", "secure /2"}));
  EXPECT_EQ(server.connections_accepted(), 1u);
  // An address literal is checked against the certificate's address entries.
  EXPECT_TRUE(fetch(server.url("/ip")).ok);
}

TEST_F(Tls, ClientDestroyedOnItsIoThreadSaysGoodbyeWithoutWaiting) {
  HttpServer server(hello, certs.issue({"localhost"}));
  nh::Client_Settings settings;
  settings.ca_file = certs.ca_file();
  auto client = std::make_unique<nh::Http_Client>(nh::Http_Client::make(io.io, {}, 10, settings));
  cvtest::Inbox<Got> got;
  ASSERT_TRUE(client->get(local_url(server), {}, cvtest::collect(got)));
  ASSERT_TRUE(got.wait_for(1));
  ASSERT_TRUE(got.at(0).ok) << got.at(0).error;
  // The kept TLS connection is idle. Destroyed on the I/O thread, the client must not wait for
  // work that only that thread could do (a wait of its own would last 3 s, the bounded waits for
  // a drain): the destruction's bound below only catches such a hang. It must also have sent its
  // close_notify before that thread runs anything else: the handler waits for the peer to see it
  // while still holding the thread.
  cvtest::Inbox<std::pair<std::chrono::steady_clock::duration, bool>> seen;
  boost::asio::post(io.io, [&] {
    const auto began = std::chrono::steady_clock::now();
    client.reset();
    const auto took = std::chrono::steady_clock::now() - began;
    seen.push({took, server.wait_for_close_notifies(1)});
  });
  ASSERT_TRUE(seen.wait_for(1, std::chrono::seconds(30)));
  EXPECT_LT(seen.at(0).first, std::chrono::seconds(2));
  EXPECT_TRUE(seen.at(0).second);
}

TEST_F(Tls, FailedVerificationIsAnSslErrorWithTheAlert) {
  struct Case {
    const char* name;
    cvtest::http::TlsIdentity identity;
    std::string text;
  };
  const Case cases[] = {
      {"wrong name", certs.issue({"other.test"}), "SSL_ERROR: SNI or certificate check failed: bad_certificate (42)"},
      {"untrusted CA", certs.issue_untrusted({"localhost"}), "SSL_ERROR: SNI or certificate check failed: unknown_ca (48)"},
      {"expired", certs.issue({"localhost"}, /*expired=*/true),
       "SSL_ERROR: SNI or certificate check failed: certificate_expired (45)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(hello, c.identity);
    Got got = fetch(local_url(server));
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.ssl_error);
    EXPECT_EQ(got.error, c.text);
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(Tls, AlertFromTheServerIsNamed) {
  auto identity = certs.issue({"localhost"});
  identity.demand_client_certificate = true;
  HttpServer server(hello, identity);
  Got got = fetch(local_url(server));
  EXPECT_TRUE(got.ssl_error);
  EXPECT_EQ(got.error, "SSL_ERROR: Alert on protocol: TLS 1.2 level: fatal error: handshake_failure (40)");
}

TEST_F(Tls, CloseDelimitedBodyNeedsCloseNotify) {
  for (bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "close_notify" : "bare TCP close");
    HttpServer server(
        [&](const ReceivedRequest&) {
          Reply r = Reply::send(cvtest::http::close_delimited_response("body"), Reply::After::close);
          r.close_notify = notify;
          return r;
        },
        certs.issue({"localhost"}));
    Got got = fetch(local_url(server));
    EXPECT_EQ(got.ok, notify) << got.error;
    if (notify) {
      EXPECT_EQ(got.body, "body");
    } else {
      EXPECT_EQ(got.error.rfind("IO_ERROR", 0), 0u) << got.error;
    }
  }
}

TEST_F(Tls, RecordThatFailsToDecryptIsAnError) {
  HttpServer server(
      [](const ReceivedRequest&) {
        // An application-data record of 32 bytes that no key produced.
        Reply r = Reply::send(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x5a'));
        r.bypass_tls = true;
        return r;
      },
      certs.issue({"localhost"}));
  Got got = fetch(local_url(server));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error.rfind("IO_ERROR: ", 0), 0u) << got.error;
  EXPECT_NE(got.error.find("bad record mac"), std::string::npos) << got.error;
}

TEST_F(Tls, LargeRecordArrivesThroughSmallReads) {
  const std::string body(16000, 'r');
  HttpServer server([&](const ReceivedRequest&) { return Reply::send(response(200, body), Reply::After::close); },
                    certs.issue({"localhost"}));
  auto context = std::make_shared<http::tls_context>(certs.ca_file());
  http::ssl_stream stream(io.io, context);
  boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), server.port());
  stream.socket().connect(ep);
  stream.set_target("localhost", server.port());
  cvtest::Inbox<boost::system::error_code> steps;
  stream.async_handshake([&](boost::system::error_code ec) { steps.push(ec); });
  ASSERT_TRUE(steps.wait_for(1));
  ASSERT_FALSE(steps.at(0)) << steps.at(0).message();
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  stream.async_write_some(request.data(), request.size(),
                          [&](boost::system::error_code ec, size_t n) {
                            EXPECT_EQ(n, request.size());
                            steps.push(ec);
                          });
  ASSERT_TRUE(steps.wait_for(2));
  ASSERT_FALSE(steps.at(1));

  std::string received;
  char buffer[100];
  size_t reads = 0;
  for (;;) {
    cvtest::Inbox<std::pair<boost::system::error_code, size_t>> read;
    http::ssl_stream::RecvParam p;
    p.data = buffer;
    p.size = sizeof buffer;
    p.handler = [&](boost::system::error_code ec, size_t n) { read.push({ec, n}); };
    stream.async_read_some(std::move(p), true);
    ASSERT_TRUE(read.wait_for(1));
    auto [ec, n] = read.at(0);
    ASSERT_FALSE(ec) << ec.message();
    if (n == 0) break;
    EXPECT_LE(n, sizeof buffer);
    received.append(buffer, n);
    ++reads;
  }
  EXPECT_EQ(received.substr(received.size() - body.size()), body);
  EXPECT_GT(reads, 160u);
}

TEST_F(Tls, StreamRefusesWriteBeforeHandshakeAndNamesThatAreNotUtf8) {
  auto context = std::make_shared<http::tls_context>();
  http::ssl_stream stream(io.io, context);
  cvtest::Inbox<boost::system::error_code> result;
  stream.async_write_some("x", 1, [&](boost::system::error_code ec, size_t) { result.push(ec); });
  stream.set_target("bad\xff\xfename", 443);
  stream.async_handshake([&](boost::system::error_code ec) { result.push(ec); });
  ASSERT_TRUE(result.wait_for(2));
  EXPECT_EQ(result.at(0), boost::system::error_code(305, http::ssl_category()));
  EXPECT_EQ(result.at(1), boost::system::error_code(306, http::ssl_category()));
}

TEST_F(Tls, TunnelThroughTheProxy) {
  HttpServer server(hello, certs.issue({"localhost"}));
  cvtest::http::ConnectProxy proxy(200);
  Got got = fetch(local_url(server, "/t"), {"127.0.0.1", proxy.port()});
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.body, "secure /t");
  const std::string port = std::to_string(server.port());
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], "CONNECT localhost:" + port + " HTTP/1.1\r\nHost: localhost:" + port +
                                     "\r\nUser-Agent: CorveHttp/1.1\r\n\r\n");
  // Inside the tunnel the request names only the path.
  EXPECT_EQ(server.requests().at(0).target, "/t");
}

TEST_F(Tls, ProxyRefusalIsAProxyErrorWithItsResponse) {
  HttpServer server(hello, certs.issue({"localhost"}));
  cvtest::http::ConnectProxy proxy(407);
  Got got = fetch(local_url(server), {"127.0.0.1", proxy.port()});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "PROXY_ERROR");
  EXPECT_EQ(got.status, 407);
  EXPECT_EQ(got.headers["proxy-authenticate"], "Basic realm=\"loopback\"");
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(Tls, PlainRequestThroughAProxyNamesTheAbsoluteUrl) {
  HttpServer proxy_like([](const ReceivedRequest& r) { return Reply::send(response(200, r.target)); });
  Got got = fetch("http://example.test:8080/p?q=1", {"127.0.0.1", proxy_like.port()});
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.body, "http://example.test:8080/p?q=1");
  EXPECT_EQ(proxy_like.requests().at(0).headers.at("host"), "example.test:8080");
}

}  // namespace
