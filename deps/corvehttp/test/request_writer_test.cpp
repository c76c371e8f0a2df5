#include <gtest/gtest.h>

#include "corvehttp/http_request_writer.h"

namespace http = com::corvelant::http;

namespace {

http::Url url_of(const char* text) { return http::parse_url(text); }

struct TextCase {
  const char* name;
  const char* method;
  http::Url url;
  std::map<std::string, std::string> headers;
  http::HttpOptions options;
  std::string body;
  const char* content_type;
  const char* expected;
};

http::HttpOptions opts(bool keep_alive, std::string user_agent = "CorveHttp/1.1",
                       std::string proxy = "") {
  http::HttpOptions o;
  o.keep_alive = keep_alive;
  o.user_agent = std::move(user_agent);
  o.proxy_host = std::move(proxy);
  return o;
}

TEST(HttpRequestWriter, WritesExactRequestTexts) {
  http::Url bracketed = url_of("http://h:8080/p?q=1");
  bracketed.host = "::1";
  bracketed.bracketed = true;
  const TextCase cases[] = {
      {"get with query and header", "GET", url_of("http://h/p?a=1"), {{"X-One", "1"}}, opts(true), "", "",
       "GET /p?a=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: CorveHttp/1.1\r\nConnection: keep-alive\r\n"
       "X-One: 1\r\n\r\n"},
      {"post with body", "POST", url_of("http://h/p"), {}, opts(false, ""), "abc", "text/plain",
       "POST /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: text/plain\r\n"
       "Content-Length: 3\r\n\r\nabc"},
      {"put with empty body and type", "PUT", url_of("http://h/"), {}, opts(true, ""), "", "",
       "PUT / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nContent-Type: \r\n"
       "Content-Length: 0\r\n\r\n"},
      {"lower-case post gets no content lines", "post", url_of("http://h/"), {}, opts(true, ""), "", "x",
       "post / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
      {"any method with a body gets them", "DELETE", url_of("http://h/"), {}, opts(true, ""), "z", "a/b",
       "DELETE / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nContent-Type: a/b\r\n"
       "Content-Length: 1\r\n\r\nz"},
      {"non-default port in Host", "GET", url_of("http://h:8080/p"), {}, opts(true, ""), "", "",
       "GET /p HTTP/1.1\r\nHost: h:8080\r\nConnection: keep-alive\r\n\r\n"},
      {"https default port", "GET", url_of("https://h/p"), {}, opts(true, ""), "", "",
       "GET /p HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
      {"plain through proxy: absolute target, query appended", "GET", url_of("http://h:8080/p?q=1"), {},
       opts(true, "", "proxy"), "", "",
       "GET http://h:8080/p?q=1 HTTP/1.1\r\nHost: h:8080\r\nConnection: keep-alive\r\n\r\n"},
      {"address literal through proxy", "GET", bracketed, {}, opts(true, "", "proxy"), "", "",
       "GET http://[::1]:8080/p?q=1 HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: keep-alive\r\n\r\n"},
      {"https through proxy: path only", "GET", url_of("https://h/p?q=1"), {}, opts(true, "", "proxy"), "",
       "", "GET /p?q=1 HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
      {"caller headers in byte order, capitals first", "GET", url_of("h"),
       {{"b", "2"}, {"a", "1"}, {"Z", "0"}}, opts(true, ""), "", "",
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nZ: 0\r\na: 1\r\nb: 2\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = http::write_request_text(c.method, c.url, c.headers, c.options,
                                      c.body.empty() ? nullptr : c.body.data(), c.body.size(),
                                      c.content_type);
    ASSERT_TRUE(r.result.ok()) << r.result.message;
    EXPECT_EQ(r.text, c.expected);
  }
}

TEST(HttpRequestWriter, RefusesLineBreaksAndInvalidUrls) {
  http::Url u = url_of("http://h/");
  const std::map<std::string, std::string> bad_headers[] = {
      {{"X-A", "1\r\nX-Injected: 2"}}, {{"X-A\n", "1"}}, {{"X:A", "1"}}, {{"", "1"}}};
  for (const auto& h : bad_headers)
    EXPECT_EQ(http::write_request_text("GET", u, h, opts(true), nullptr, 0, "").result.code,
              http::INVALID_REQUEST);
  EXPECT_EQ(http::write_request_text("GET", u, {}, opts(true, "agent\r\n"), nullptr, 0, "").result.code,
            http::INVALID_REQUEST);
  EXPECT_EQ(http::write_request_text("POST", u, {}, opts(true), "x", 1, "a\nb").result.code,
            http::INVALID_REQUEST);
  EXPECT_EQ(http::write_request_text("GET", http::Url{}, {}, opts(true), nullptr, 0, "").result.code,
            http::INVALID_URL);
}

TEST(HttpRequestWriter, ConnectCarriesThePortInItsHost) {
  EXPECT_EQ(http::write_connect_text("h", 8443, "UA"),
            "CONNECT h:8443 HTTP/1.1\r\nHost: h:8443\r\nUser-Agent: UA\r\n\r\n");
  EXPECT_EQ(http::write_connect_text("h", 443, ""), "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n");
}

}  // namespace
