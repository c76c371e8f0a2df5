#include "client/public_suffix.h"

#include <gtest/gtest.h>

#include "client/suffix_table_builder.h"

namespace cvdns = com::corvelant::cvdns;

namespace {

constexpr const char* fixture_list = R"(// a small list in the published format
st
s.st
*.w.st
!x.w.st
one.two.deep
tt
*.wc
bücher.st
  // indented comment
)";

TEST(CvdnsPublicSuffix, FixtureCases) {
    const auto build = cvdns::build_suffix_table(fixture_list);
    ASSERT_TRUE(build.error.empty()) << build.error;
    EXPECT_EQ(build.rule_count, 4u);  // s.st, w.st, one.two.deep, xn--bcher-kva.st
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.b.s.st", "s.st"},
        {"s.st", "s.st"},
        {"x.st", "st"},                 // top label known only as the first step of longer rules
        {"st", "st"},
        {"h.w.st", "w.st"},             // the wildcard level is not represented
        {"x.w.st", "w.st"},             // nor is the exception below it
        {"x.two.deep", "two.deep"},     // intermediate nodes match like rules
        {"a.one.two.deep", "one.two.deep"},
        {"a.tt", ""},                   // only a one-label rule
        {"tt", ""},
        {"a.wc", ""},                   // only a wildcard directly below the top label
        {"A.S.ST", ""},                 // no case folding
        {"a.s.st.", ""},                // empty last label
        {"a..s.st", "s.st"},            // an empty label stops the walk there
        {"", ""},
        {"x.xn--bcher-kva.st", "xn--bcher-kva.st"},
    };
    for (const auto& [host, suffix] : cases) {
        EXPECT_EQ(cvdns::find_public_suffix_in(build.bytes, host), suffix) << host;
    }
}

TEST(CvdnsPublicSuffix, LargeListKeepsEveryRuleReachable) {
    std::string list;
    for (int i = 0; i < 3000; ++i) list += "l" + std::to_string(i) + ".big\n";
    for (int i = 0; i < 300; ++i) list += "x" + std::to_string(i) + ".l7.big\n";
    const auto build = cvdns::build_suffix_table(list);
    ASSERT_TRUE(build.error.empty()) << build.error;
    for (int i = 0; i < 3000; ++i) {
        const std::string rule = "l" + std::to_string(i) + ".big";
        ASSERT_EQ(cvdns::find_public_suffix_in(build.bytes, "host." + rule), rule);
    }
    EXPECT_EQ(cvdns::find_public_suffix_in(build.bytes, "a.x299.l7.big"), "x299.l7.big");
    EXPECT_EQ(cvdns::find_public_suffix_in(build.bytes, "a.l3000.big"), "big");
}

TEST(CvdnsPublicSuffix, TruncatedTableEndsTheWalk) {
    auto build = cvdns::build_suffix_table(fixture_list);
    for (size_t cut = 0; cut < build.bytes.size(); cut += 7) {
        std::vector<uint8_t> partial(build.bytes.begin(), build.bytes.begin() + cut);
        (void)cvdns::find_public_suffix_in(partial, "a.b.s.st");
    }
}

TEST(CvdnsPublicSuffix, BuiltInTable) {
    EXPECT_GT(cvdns::builtin_public_suffix_table().size(), 1000u);
    EXPECT_EQ(cvdns::find_public_suffix("www.example.co.uk"), "co.uk");
    EXPECT_EQ(cvdns::find_public_suffix("WWW.EXAMPLE.CO.UK"), "");
    EXPECT_EQ(cvdns::find_public_suffix("example.invalid-tld-zz"), "");
}

}  // namespace
