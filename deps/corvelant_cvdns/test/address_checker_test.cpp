#include "client/address_checker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <sstream>

namespace cvdns = com::corvelant::cvdns;
using cvdns::Address_Checker::Address_Type;

namespace {

struct Parse_Case {
    std::string text;
    Address_Type kind;
    std::string host;
    uint16_t port;
};

std::string kind_name(Address_Type t) {
    std::ostringstream out;
    out << t;
    return out.str();
}

TEST(CvdnsAddressChecker, ParseTable) {
    const std::string long_nick(64, 'n');
    const std::vector<Parse_Case> cases = {
        {"abc", Address_Type::CVServerName, "abc", 9987},
        {"my server", Address_Type::CVServerName, "my server", 9987},
        {"1234", Address_Type::CVServerName, "1234", 9987},
        {"Grüße Server", Address_Type::CVServerName, "Grüße Server", 9987},
        {long_nick, Address_Type::CVServerName, long_nick, 9987},
        {long_nick + "n", Address_Type::DNS, long_nick + "n", 9987},
        {"ab", Address_Type::DNS, "ab", 9987},
        {"LocalHost", Address_Type::DNS, "LocalHost", 9987},
        {"example.com:1234", Address_Type::DNS, "example.com", 1234},
        {"abc:1234", Address_Type::DNS, "abc", 1234},
        {"  example.com  ", Address_Type::DNS, "example.com", 9987},
        {"anyscheme://example.com?x=1", Address_Type::DNS, "example.com", 9987},
        {"1.2.3.4:5000", Address_Type::IPv4, "1.2.3.4", 5000},
        {"::1", Address_Type::IPv6, "::1", 9987},
        {"[::1]:5000", Address_Type::IPv6, "::1", 5000},
        {"[2001:db8::7]", Address_Type::IPv6, "2001:db8::7", 9987},
        {"[1.2.3.4]", Address_Type::Invalid, "", 9987},
        {"[::1]x", Address_Type::Invalid, "", 9987},
        {"[::1", Address_Type::Invalid, "", 9987},
        {"example.com:0", Address_Type::Invalid, "", 9987},
        {"example.com:65536", Address_Type::Invalid, "", 9987},
        {"example.com:", Address_Type::Invalid, "", 9987},
        {"-abc.com", Address_Type::Invalid, "", 9987},
        {"_abc.com", Address_Type::Invalid, "", 9987},
        {"exa mple.com", Address_Type::Invalid, "", 9987},
        {"", Address_Type::DNS, "", 9987},
        {"   ", Address_Type::DNS, "", 9987},
        // The port is read like a string-to-int conversion: sign, leading blank, trailing junk.
        {"example.com:+80", Address_Type::DNS, "example.com", 80},
        {"example.com: 80", Address_Type::DNS, "example.com", 80},
        {"example.com:80x", Address_Type::DNS, "example.com", 80},
        {"example.com:99999999999", Address_Type::Invalid, "", 9987},
    };
    for (const auto& c : cases) {
        const auto r = cvdns::Address_Checker::parse(c.text);
        EXPECT_EQ(kind_name(r.kind), kind_name(c.kind)) << c.text;
        EXPECT_EQ(r.host, c.host) << c.text;
        EXPECT_EQ(r.port, c.port) << c.text;
    }
}

TEST(CvdnsAddressChecker, ServerNameLimitsAndForbiddenCodePoints) {
    EXPECT_FALSE(cvdns::Address_Checker::is_server_name(""));
    EXPECT_FALSE(cvdns::Address_Checker::is_server_name("xy"));
    EXPECT_TRUE(cvdns::Address_Checker::is_server_name("xyz"));
    EXPECT_FALSE(cvdns::Address_Checker::is_server_name("localhost"));
    EXPECT_FALSE(cvdns::Address_Checker::is_server_name("LOCALHOST"));
    for (const char* forbidden : {"a.bc", "a\xE3\x80\x82" "bc", "a\xEF\xBC\x8E" "bc", "a\xEF\xBD\xA1" "bc",
                                  "ab:c", "ab\tc", "ab\xC2\x85", "ab\xEF\xBB\xBF"}) {
        EXPECT_FALSE(cvdns::Address_Checker::is_server_name(forbidden)) << forbidden;
    }
    EXPECT_FALSE(cvdns::Address_Checker::is_server_name("ab\xFF"));  // malformed UTF-8
}

TEST(CvdnsAddressChecker, IpVersionAndBrackets) {
    EXPECT_EQ(cvdns::Address_Checker::ip_version("1.2.3.4"), 1);
    EXPECT_EQ(cvdns::Address_Checker::ip_version(" 10.0.0.1 "), 1);
    EXPECT_EQ(cvdns::Address_Checker::ip_version("1234"), 0);
    EXPECT_EQ(cvdns::Address_Checker::ip_version("fe80::1"), 2);
    EXPECT_EQ(cvdns::Address_Checker::ip_version("example.com"), 0);
    EXPECT_EQ(cvdns::Address_Checker::ip_version(""), 0);
    EXPECT_EQ(cvdns::Address_Checker::bracket_ipv6(" ::1 "), "[::1]");
    EXPECT_EQ(cvdns::Address_Checker::bracket_ipv6("[::1]"), "[::1]");
}

cvdns::Local_Address address(const char* text) {
    cvdns::Local_Address a;
    a.family = std::string(text).find(':') != std::string::npos ? AF_INET6 : AF_INET;
    EXPECT_EQ(inet_pton(a.family, text, a.bytes), 1) << text;
    return a;
}

TEST(CvdnsAddressChecker, UsableFamilies) {
    struct Case {
        std::vector<const char*> addresses;
        bool v4;
        bool v6;
    };
    const std::vector<Case> cases = {
        {{}, false, false},
        {{"127.0.0.1", "169.254.3.4", "::1", "fe80::1"}, false, false},
        {{"224.0.0.5", "ff02::1", "fec0::1", "fd00::1", "2001:0:1::1"}, false, false},
        {{"192.168.1.7"}, true, false},
        {{"127.0.0.1", "2a01:4f8::1"}, false, true},
        {{"10.0.0.2", "2001:db8::1"}, true, true},
    };
    for (const auto& c : cases) {
        std::vector<cvdns::Local_Address> list;
        for (const char* a : c.addresses) list.push_back(address(a));
        const auto [v4, v6] = cvdns::usable_families(list);
        EXPECT_EQ(v4, c.v4) << (c.addresses.empty() ? "" : c.addresses[0]);
        EXPECT_EQ(v6, c.v6) << (c.addresses.empty() ? "" : c.addresses[0]);
    }
}

}  // namespace
