/*
 * Checks URL splitting and MIME type lookup through their public calls, mostly with tables whose
 * expected text is compared as CefString.
 */
#include <gtest/gtest.h>

#include "cef/cef_url.h"

namespace {

// The rows pin the normalising: scheme and host are lowercased, a missing path becomes "/" when
// there is a host, user info is dropped, and port 80 stays in the origin. "/../" is kept as
// written. Without "//" after the scheme, as in the cvif row, the rest is path and the origin is
// empty.
TEST(CefParseURL, SplitsTheParts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
    const char* origin;
  } cases[] = {
      {"cvui://default/index.html#/loading", "cvui", "default", "", "/index.html", "", "/loading", "cvui://default/"},
      {"HTTPS://Example.COM:8443?a=1", "https", "example.com", "8443", "/", "a=1", "", "https://example.com:8443/"},
      {"cv3image://icon.png?server=5&path=x", "cv3image", "icon.png", "", "/", "server=5&path=x", "", "cv3image://icon.png/"},
      {"cvif:C:/Users/a b.png", "cvif", "", "", "C:/Users/a b.png", "", "", ""},
      {"http://user:pw@[::1]:80/p", "http", "[::1]", "80", "/p", "", "", "http://[::1]:80/"},
      {"cvui://default/../secret", "cvui", "default", "", "/../secret", "", "", "cvui://default/"},
  };
  for (const auto& c : cases) {
    CefURLParts p;
    ASSERT_TRUE(CefParseURL(c.url, p)) << c.url;
    EXPECT_EQ(CefString(c.scheme), p.scheme) << c.url;
    EXPECT_EQ(CefString(c.host), p.host) << c.url;
    EXPECT_EQ(CefString(c.port), p.port) << c.url;
    EXPECT_EQ(CefString(c.path), p.path) << c.url;
    EXPECT_EQ(CefString(c.query), p.query) << c.url;
    EXPECT_EQ(CefString(c.fragment), p.fragment) << c.url;
    EXPECT_EQ(CefString(c.origin), p.origin) << c.url;
  }
}

TEST(CefParseURL, RejectsWhatIsNoURL) {
  // Port 99999 is above 65535, "8x" is not a number, a scheme cannot start with a digit, and the
  // last address lacks its closing bracket.
  for (const char* bad : {"", "no-scheme", "://x", "1abc:x", "http://h:99999/", "http://h:8x/", "http://[::1/"}) {
    CefURLParts p;
    EXPECT_FALSE(CefParseURL(bad, p)) << bad;
  }
}

TEST(CefGetMimeType, ByExtensionAnyCase) {
  EXPECT_EQ(CefString("text/html"), CefGetMimeType("HTML"));
  EXPECT_EQ(CefString("image/png"), CefGetMimeType("png"));
  // An unknown or empty extension gives an empty string, not a default type.
  EXPECT_TRUE(CefGetMimeType("unknownext").empty());
  EXPECT_TRUE(CefGetMimeType("").empty());
}

}  // namespace
