// The bounds on a page's console messages: cut at a character, and a share per window.
#include "console_bound.h"

#include <gtest/gtest.h>

namespace cef_internal {
namespace {

TEST(ConsoleBoundTest, CutsAtACharacter) {
  struct Case {
    std::string text;
    size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"a\xC3\xA9", 2, "a"},                 // inside a two-byte letter
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // inside a three-byte sign
      {"\xF0\x9F\x98\x80", 3, ""},            // inside a four-byte one
      {"\xC3\xA9x", 2, "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cut, CutUtf8(c.text, c.max)) << c.text << " to " << c.max;
}

TEST(ConsoleBoundTest, AdmitsAShareEachWindowAndCountsTheRest) {
  ConsoleRateBound bound;
  const int64_t start = 5000000;
  for (int i = 0; i < ConsoleRateBound::kPerWindow; ++i) EXPECT_TRUE(bound.Admit(start + i)) << i;
  EXPECT_FALSE(bound.Admit(start + 100));
  EXPECT_FALSE(bound.Admit(start + ConsoleRateBound::kWindowUs - 1));
  EXPECT_EQ(2u, bound.TakeDropped());
  EXPECT_EQ(0u, bound.TakeDropped());
  // The next window starts with the first message after the last one ended.
  const int64_t next = start + ConsoleRateBound::kWindowUs + 300000;
  for (int i = 0; i < ConsoleRateBound::kPerWindow; ++i) EXPECT_TRUE(bound.Admit(next + i)) << i;
  EXPECT_FALSE(bound.Admit(start + 2 * ConsoleRateBound::kWindowUs));  // still inside the new window
  EXPECT_TRUE(bound.Admit(next + ConsoleRateBound::kWindowUs));
  EXPECT_EQ(1u, bound.TakeDropped());
}

}  // namespace
}  // namespace cef_internal
