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
    http::ResponseParser parser(r, http::ResponseParser::RequestKind::ordinary, 1024);
    ASSERT_TRUE(parser.feed(wire.data(), split).ok());
    ASSERT_TRUE(parser.feed(wire.data() + split, wire.size() - split).ok());
    ASSERT_TRUE(parser.message_complete());
    EXPECT_EQ(r.body, "abcde");
    EXPECT_EQ(r.headers["set-cookie"], "a, b");
    EXPECT_EQ(r.headers["x-t"], "1");
    EXPECT_EQ(r.status, 200);
  }
}

TEST(HttpTexts, InterimAnswersAreSkippedAndBodilessAnswersEndAtTheirHead) {
  using Kind = http::ResponseParser::RequestKind;
  struct Case {
    const char* name;
    Kind kind;
    std::string wire;
    bool ok;
    int status;
    std::string body;
    bool trailing;
  };
  const std::string ok2 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const Case cases[] = {
      {"100 before the answer", Kind::ordinary, "HTTP/1.1 100 Continue\r\n\r\n" + ok2, true, 200, "ok", false},
      {"103 with headers, then 100", Kind::ordinary,
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\nContent-Length: 4\r\n\r\n"
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
       true, 201, "x", false},
      {"HEAD answer announcing a body", Kind::head, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, 200,
       "", false},
      {"HEAD answer announcing chunks", Kind::head,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, 200, "", false},
      {"204 announcing a length", Kind::ordinary, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", true,
       204, "", false},
      {"304 announcing chunks", Kind::ordinary,
       "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", true, 304, "", false},
      {"CONNECT's 200", Kind::connect, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", true, 200, "", false},
      {"a second answer nobody asked for", Kind::ordinary, ok2 + ok2, true, 200, "ok", true},
      {"101 without bytes after it", Kind::ordinary,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n", false, 0, "", false},
      {"101 without upgrade headers", Kind::ordinary, "HTTP/1.1 101 Switching Protocols\r\n\r\n" + ok2, false, 0,
       "", false},
  };
  for (const auto& c : cases) {
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      http::Response r;
      http::ResponseParser parser(r, c.kind, 1024);
      http::IOResult result = parser.feed(c.wire.data(), split);
      if (result.ok()) result = parser.feed(c.wire.data() + split, c.wire.size() - split);
      if (!c.ok) {
        EXPECT_EQ(result.message, "upgrade not supported");
        continue;
      }
      ASSERT_TRUE(result.ok()) << result.message;
      ASSERT_TRUE(parser.message_complete());
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.headers.count("link"), 0u);  // the interim answer's headers are gone
      EXPECT_EQ(parser.trailing_bytes(), c.trailing);
    }
  }
}

}  // namespace
