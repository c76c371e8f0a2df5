// Result names, TLS error texts and the Keep-Alive parameter parser.
#include <gtest/gtest.h>

#include "corvehttp/http_response_parser.h"
#include "corvehttp/http_types.h"
#include "corvehttp/tls_error_categories.h"

namespace http = com::corvelant::http;

namespace {

TEST(HttpTexts, ResultNames) {
  EXPECT_EQ(http::error_name(0), "OK");
  EXPECT_EQ(http::error_name(9), "RESPONSE_TOO_LARGE");
  EXPECT_EQ(http::error_name(14), "INVALID_URL");
  EXPECT_EQ(http::error_name(15), "unknown error 15");
  EXPECT_EQ(http::error_name(-1), "unknown error -1");
}

TEST(HttpTexts, SslAndTlsCategoryMessages) {
  const auto& ssl = http::ssl_category();
  const auto& tls = http::tls_category();
  EXPECT_EQ(ssl.message(300), "SNI or certificate check failed");
  EXPECT_EQ(ssl.message(300 | 42 << 16), "SNI or certificate check failed: bad_certificate (42)");
  EXPECT_EQ(ssl.message(301 | 5 << 16), "SSL/TLS read error on lower level");
  EXPECT_EQ(ssl.message(308), "Unknown error");
  EXPECT_EQ(ssl.default_error_condition(308).value(), 1);
  EXPECT_EQ(ssl.default_error_condition(305).value(), 300);
  EXPECT_EQ(ssl.default_error_condition(200).value(), 200);
  EXPECT_TRUE(ssl.equivalent(boost::system::error_code(304, ssl), 300));
  EXPECT_FALSE(ssl.equivalent(boost::system::error_code(304, tls), 300));
  EXPECT_EQ(tls.message(3 << 24 | 3 << 16 | 2 << 8 | 40),
            "Alert on protocol: TLS 1.2 level: fatal error: handshake_failure (40)");
  EXPECT_EQ(tls.message(3 << 24 | 4 << 16 | 1 << 8 | 0),
            "Alert on protocol: unknown TLS version(3,4) level: warning error: close_notify (0)");
  EXPECT_EQ(tls.message(3 << 24 | 0 << 16 | 3 << 8 | 5),
            "Alert on protocol: SSL 3.0 level: unknown (3) error: unknown (5)");
  EXPECT_TRUE(tls.equivalent(boost::system::error_code(7, tls), 1));
  EXPECT_STREQ(ssl.name(), "com::corvelant::http::ssl");
  EXPECT_STREQ(tls.name(), "com::corvelant::http::tls");
  EXPECT_EQ(http::openssl_category().message(0), "No error");
}

TEST(HttpTexts, KeepAliveParameters) {
  struct Case {
    const char* value;
    uint32_t timeout;
    uint32_t max;
  };
  const Case cases[] = {
      {"timeout=30, max=200", 30, 200}, {"TIMEOUT=7", 7, 0},        {"timeout=0", 0, 0},
      {"timeout=-5", 0, 0},             {"timeout = 5", 0, 0},      {"timeout=5s", 5, 0},
      {"max=3,timeout=2", 2, 3},        {"a=\"x,y\", max=4", 0, 4}, {"a=\"open, max=4", 0, 0},
      {"max=4,,timeout=1", 0, 0},       {"timeout=99999999999999999999", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    http::Response r;
    r.add_header("keep-alive", c.value);
    uint32_t timeout = 1, max = 1;
    http::read_keep_alive_parameters(r, timeout, max);
    EXPECT_EQ(timeout, c.timeout);
    EXPECT_EQ(max, c.max);
  }
}

TEST(HttpTexts, ResponseParserSurvivesAnySplit) {
  const std::string wire =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nset-cookie: b\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n";
  for (size_t split = 0; split <= wire.size(); ++split) {
    http::Response r;
    http::ResponseParser parser(r, false, 1024);
    ASSERT_TRUE(parser.feed(wire.data(), split).ok());
    ASSERT_TRUE(parser.feed(wire.data() + split, wire.size() - split).ok());
    ASSERT_TRUE(parser.message_complete());
    EXPECT_EQ(r.body, "abcde");
    EXPECT_EQ(r.headers["set-cookie"], "a, b");
    EXPECT_EQ(r.headers["x-t"], "1");
    EXPECT_EQ(r.status, 200);
  }
}

}  // namespace
