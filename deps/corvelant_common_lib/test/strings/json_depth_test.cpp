// The nesting check run before stored or outside JSON is parsed.
#include <gtest/gtest.h>

#include <string>

#include "strings/strings_json.h"

namespace {

// nested(2, "5") gives "[[5]]" and nested(3) gives "[[[]]]", where the empty innermost array still
// counts as a level. A negative count would become a huge size in the cast.
std::string nested(int levels, const std::string& inside = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + inside + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonDepth, CountsArraysAndObjectsOutsideStrings) {
    struct Case {
        const char* what;
        std::string text;
        int limit;
        bool within;
    };
    // The object case opens four levels, {[{[, against a limit of 3. The sibling case opens four
    // arrays but is never deeper than 2. In the escaped backslash case the string closes before
    // [[1]], giving depth 3; a scan that took that quote as escaped would miss those brackets.
    const Case cases[] = {
        {"no nesting", "5", 0, true},
        {"at the limit", nested(3), 3, true},
        {"one past the limit", nested(4), 3, false},
        {"objects and arrays count alike", R"({"a":[{"b":[1]}]})", 3, false},
        {"siblings do not add up", "[[1],[2],[3]]", 2, true},
        {"brackets in a string", R"(["[[[[{{{{"])", 1, true},
        {"an escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
        {"an escaped backslash ends before the quote", R"(["\\",[[1]]])", 2, false},
        {"the default limit", nested(strings::kStoredJsonMaxDepth), strings::kStoredJsonMaxDepth, true},
        {"deep enough to overflow a copy", nested(100000), strings::kStoredJsonMaxDepth, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(strings::json_depth_within(c.text, c.limit), c.within);
    }
    // Leaving out the limit must apply the same default constant, so one level more is refused.
    EXPECT_FALSE(strings::json_depth_within(nested(strings::kStoredJsonMaxDepth + 1)));
}

}  // namespace
