/*
 * Checks the UTF-8 and UTF-16 conversion functions and the CefString class built around the same
 * encodings. The C functions return 1 for valid input and 0 when something had to be replaced by
 * U+FFFD, yet they still fill the output in both cases.
 */
#include <gtest/gtest.h>

#include "cef/cef_string.h"

namespace {

TEST(CefStringConversion, Utf8ToUtf16AndBack) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA4", u"\u00E4"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    std::u16string u;
    // Sizes are passed explicitly, so the last case keeps its embedded null: three units go in and
    // three come out.
    EXPECT_EQ(1, cef_string_utf8_to_utf16(c.utf8.data(), c.utf8.size(), &u));
    EXPECT_EQ(c.utf16, u);
    std::string back;
    EXPECT_EQ(1, cef_string_utf16_to_utf8(u.data(), u.size(), &back));
    EXPECT_EQ(c.utf8, back);
  }
}

TEST(CefStringConversion, InvalidInputIsReplacedAndReported) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                   // truncated sequence
      {"\xC0\xAF", u"\uFFFD"},                 // overlong
      {"\xED\xA0\x80", u"\uFFFD"},             // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},         // beyond U+10FFFF
      {"\xE2\x82x", u"\uFFFDx"},
  };
  for (const auto& c : cases) {
    std::u16string u;
    EXPECT_EQ(0, cef_string_utf8_to_utf16(c.utf8.data(), c.utf8.size(), &u)) << c.utf8;
    EXPECT_EQ(c.expected, u);
  }
  // A high surrogate followed by 'b' has no partner. Only that unit is replaced; its neighbours
  // survive.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  std::string out;
  EXPECT_EQ(0, cef_string_utf16_to_utf8(lone, 3, &out));
  EXPECT_EQ("a\xEF\xBF\xBD" "b", out);
}

TEST(CefString, KeepsUtf16AndConverts) {
  CefString s("Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(4u, s.length());
  EXPECT_EQ("Gr\xC3\xBC\xC3\x9F", s.ToString());
  EXPECT_EQ(std::wstring(L"Gr\u00FC\u00DF"), s.ToWString());
  EXPECT_EQ(s, CefString(std::wstring(L"Gr\u00FC\u00DF")));
  // A null char pointer gives an empty string.
  EXPECT_TRUE(CefString(static_cast<const char*>(nullptr)).empty());
}

}  // namespace
