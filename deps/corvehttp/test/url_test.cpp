/*
 * Runs the URL parser over a table of accepted and refused texts, then checks the text writer on a
 * Url filled in by hand, so a parser fault cannot hide in the writer's test.
 */
#include <gtest/gtest.h>

#include "corvehttp/http_url.h"

namespace http = com::corvelant::http;

namespace {

struct UrlCase {
  const char* text;
  bool valid;
  http::UrlScheme scheme;
  const char* host;
  uint16_t port;
  const char* path;
  const char* query;
};

TEST(HttpUrl, ParsesTheTable) {
  const UrlCase cases[] = {
      {"h", true, http::HTTP, "h", 80, "/", ""},
      {"HTTPS://Host:8443/a/b?x=1", true, http::HTTPS, "Host", 8443, "/a/b", "x=1"},
      {"https://host", true, http::HTTPS, "host", 443, "/", ""},
      {"host/a/?x=1", true, http::HTTP, "host", 80, "/a/", "x=1"},
      {"host?x=1", true, http::HTTP, "host?x=1", 80, "/", ""},
      {"http://h/p#f", true, http::HTTP, "h", 80, "/p#f", ""},
      {"http://h/p?a=b#f", true, http::HTTP, "h", 80, "/p", "a=b#f"},
      {"wss://host", true, http::HTTP, "host", 443, "/", ""},
      {"ws://host", true, http::HTTP, "host", 80, "/", ""},
      {"http://h:0/", true, http::HTTP, "h", 0, "/", ""},
      {"http://h:0080/", true, http::HTTP, "h", 80, "/", ""},
      {"http://127.0.0.1:65535/x", true, http::HTTP, "127.0.0.1", 65535, "/x", ""},
      // Refused.
      {"host/a?x", false, http::HTTP, "", 80, "", ""},
      {"http://h/p?a=b/c", false, http::HTTP, "", 80, "", ""},
      {"http://h/a b", false, http::HTTP, "", 80, "", ""},
      {"http://u:p@h/", false, http::HTTP, "", 80, "", ""},
      {"http://[::1]:80/", false, http::HTTP, "", 80, "", ""},
      {"ftp://host", false, http::HTTP, "", 80, "", ""},
      {"http://h:65536/", false, http::HTTP, "", 80, "", ""},
      {"http://h:99999999999/", false, http::HTTP, "", 80, "", ""},
      {"", false, http::HTTP, "", 80, "", ""},
  };
  for (const auto& c : cases) {
    // Names the row's text in a failure, since all rows share the same expectation lines.
    SCOPED_TRACE(c.text);
    http::Url u = http::parse_url(c.text);
    EXPECT_EQ(u.valid, c.valid);
    // A refused row is checked for its valid flag alone; its remaining columns are fillers and
    // promise nothing about the fields of a refused Url.
    if (!c.valid) continue;
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.query, c.query);
  }
}

TEST(HttpUrl, WritesBackAsText) {
  http::Url u;
  u.valid = true;
  u.host = "h";
  u.path = "/p";
  u.query = "q=1";
  // The argument decides whether the query is written: it is already set here, yet false leaves
  // out "?q=1".
  EXPECT_EQ(u.to_string(false), "http://h/p");
  EXPECT_EQ(u.to_string(true), "http://h/p?q=1");
  u.port = 8080;
  EXPECT_EQ(u.to_string(false), "http://h:8080/p");
  u.scheme = http::HTTPS;
  // 443 is the usual port for HTTPS, so it is expected to vanish from the text, whereas 8080 under
  // HTTP was written out.
  u.port = 443;
  EXPECT_EQ(u.to_string(false), "https://h/p");
  u.bracketed = true;
  // The host is held without brackets; the flag makes the writer add them.
  u.host = "::1";
  EXPECT_EQ(u.to_string(false), "https://[::1]/p");
}

}  // namespace
