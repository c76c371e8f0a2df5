#include <gtest/gtest.h>

#include "schandler/sc_address.h"
#include "schandler/sc_parsing.h"

namespace {
constexpr uint64_t kNone = ~uint64_t{0};

TEST(ServerBuild, ReadsTheDigitsAfterColonAndBlank) {
    struct Case {
        const char* version;
        uint64_t build;
    } cases[] = {
        {"3.0.0 [Build: 1600000000", 1600000000},
        {"1.2.3 [Build: 99]", kNone},  // a bracketed build tag ends in "]"
        {"1.2.3 [Build: 14000", 14000},
        {"1.2.3 [Build: 0014783", 14783},
        {"x123", 123},                // no ":": from the second character
        {"", kNone},
        {"a:", kNone},
        {"a: ", kNone},
        {"a: -5", kNone},
        {"a: 18446744073709551616", kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(serverBuildFromVersion(c.version), c.build) << c.version;
}

TEST(InternalReturnCode, SplitsNumberAndCallerCode) {
    auto plain = parseInternalReturnCode("__7_");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->number, 7);
    EXPECT_EQ(plain->callerCode, "");
    auto withCaller = parseInternalReturnCode("__00012_abc_d");
    ASSERT_TRUE(withCaller);
    EXPECT_EQ(withCaller->number, 12);
    EXPECT_EQ(withCaller->callerCode, "abc_d");
    for (const char* bad : {"__", "__7", "___", "__x_", "__70000_", "__-1_"})
        EXPECT_FALSE(parseInternalReturnCode(bad)) << bad;
}

TEST(ServerAddress, ParsesLiteralsAndDropsBrackets) {
    auto v4 = parseAddressLiteral("192.0.2.1", 9987);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->family, ScFamily::IPv4);
    EXPECT_EQ(addressText(*v4), "192.0.2.1");
    auto v6 = parseAddressLiteral("[::1]", 1);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->family, ScFamily::IPv6);
    EXPECT_EQ(addressText(*v6), "::1");
    auto scoped = parseAddressLiteral("fe80::1%3", 1);
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->scopeId, 3u);
    EXPECT_FALSE(parseAddressLiteral("voice.example", 1));
    EXPECT_FALSE(parseAddressLiteral("[]", 1));
    EXPECT_FALSE(parseAddressLiteral("1.2.3.4%1", 1));
    // Same address, other port or scope: another endpoint.
    EXPECT_FALSE(*parseAddressLiteral("fe80::1%3", 1) == *parseAddressLiteral("fe80::1%4", 1));
    EXPECT_FALSE(*parseAddressLiteral("::1", 1) == *parseAddressLiteral("::1", 2));
}

TEST(ServerAddress, LocalAddressesAreNotNamedInTheFirstCommand) {
    for (const char* local : {"127.0.0.1", "10.1.2.3", "192.168.0.5", "::1", "fe80::1%3", "FE80::1"})
        EXPECT_EQ(clientInitIvIpValue(local), "") << local;
    for (const char* other : {"172.16.0.1", "198.51.100.7", "voice.example", "[::1]"})
        EXPECT_EQ(clientInitIvIpValue(other), other) << other;
}
}  // namespace
