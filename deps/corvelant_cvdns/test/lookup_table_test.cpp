// One table of address texts, each looked up end to end against the loopback DNS and cvdns peers:
// the DNS questions asked, the cvdns names asked, and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lookup_harness.h"

namespace cvdns_test {
namespace {

using Tuples = std::vector<cvdns::CVDNSHostTuple>;

struct Lookup_Case {
    std::string address;
    cvdns::Address_Families families;
    std::set<std::string> dns_questions;
    std::vector<std::string> cvdns_names;
    std::vector<std::string> named_names;
    Tuples results;  // "$CVDNS" as host stands for the cvdns peer's own address and port
    std::string text;
    bool from_cvdns;
    bool at_candidate;
    uint32_t code;
};

void fill_zone(Lookup_Harness& h) {
    auto& dns = h.dns;
    // A voice server found by its "_cv3._udp." record; the host's own address must not win.
    dns.set_srv("_cv3._udp.srv.test", {{10, 0, 9000, "voice.srv.test"}});
    dns.set_a("voice.srv.test", {"127.0.0.5"});
    dns.set_aaaa("voice.srv.test", {"::1"});
    dns.set_a("srv.test", {"127.0.0.6"});
    // Only an address record; the candidate cvdns server at that address does not listen.
    dns.set_a("plain.test", {"127.0.0.9"});
    // A cvdns server at the registered domain's address.
    dns.set_a("cv.test", {"127.0.0.1"});
    h.cvdns_server.set_answer("cv.test", "127.0.0.7:9100,[::1]:$PORT");
    dns.set_a("nf.test", {"127.0.0.1"});  // its cvdns server does not know "www.nf.test"
    // cvdns servers named by the domain's "_cvdns._tcp." record.
    dns.set_srv("_cvdns._tcp.game.test", {{0, 0, h.cvdns_server.port(), "cvdns.game.test"}});
    dns.set_a("cvdns.game.test", {"127.0.0.1"});
    h.cvdns_server.set_answer("sub.game.test", "127.0.0.8:9200");
    // An internationalised name: DNS sees the ASCII form, cvdns the lower-cased UTF-8 form.
    dns.set_a("xn--bcher-kva.test", {"127.0.0.1"});
    h.cvdns_server.set_answer("bücher.test", "127.0.0.4");
    dns.set_a("x", {"127.0.0.11"});
    // Named lookups.
    (*h.named)["my server"] = {{"127.0.0.3:9001"}, cvdns::servernames::Error::success};
    (*h.named)["two lines"] = {{"127.0.0.3", "[::3]:9000"}, cvdns::servernames::Error::success};
    (*h.named)["to host"] = {{"127.0.0.3", "voice.srv.test:9988"}, cvdns::servernames::Error::success};
    (*h.named)["bad third"] = {{"127.0.0.3", "127.0.0.4", "bad.example:0"}, cvdns::servernames::Error::success};
    (*h.named)["refused"] = {{}, cvdns::servernames::Error::request_failed};
    dns.set_a("refused", {"127.0.0.12"});
}

std::set<std::string> asked_for(std::initializer_list<std::string> names, bool a, bool aaaa) {
    std::set<std::string> out;
    for (const auto& n : names) {
        if (a) out.insert(n + "/A");
        if (aaaa) out.insert(n + "/AAAA");
    }
    return out;
}

std::set<std::string> merge(std::initializer_list<std::set<std::string>> sets) {
    std::set<std::string> out;
    for (const auto& s : sets) out.insert(s.begin(), s.end());
    return out;
}

TEST(CvdnsLookupTable, AddressTextsEndToEnd) {
    const cvdns::Address_Families v4{true, false};
    const cvdns::Address_Families both{true, true};
    const std::vector<Lookup_Case> cases = {
        {"1.2.3.4:5000", v4, {}, {}, {}, {{"1.2.3.4", 5000}}, "1.2.3.4:5000", false, false, 0},
        {" [::1]:5000", both, {}, {}, {}, {{"[::1]", 5000}}, " [::1]:5000", false, false, 0},
        {"2001:db8::1", both, {}, {}, {}, {{"[2001:db8::1]", 9987}}, "2001:db8::1", false, false, 0},
        {"::1", v4, {}, {}, {}, {}, "", false, false, 2},
        {"1.2.3.4", {false, true}, {}, {}, {}, {}, "", false, false, 2},
        {"-bad.test", v4, {}, {}, {}, {}, "", false, false, 2},
        {"example.com:0", v4, {}, {}, {}, {}, "", false, false, 2},
        {"localhost", v4, {}, {}, {}, {{"127.0.0.1", 9987}}, "localhost", false, false, 0},
        {"srv.test",
         both,
         merge({{"_cv3._udp.srv.test/SRV", "_cvdns._tcp.srv.test/SRV"},
                asked_for({"srv.test", "voice.srv.test"}, true, true)}),
         {},
         {},
         {{"::1", 9000}, {"127.0.0.5", 9000}},
         "srv.test",
         false,
         false,
         0},
        {"plain.test:1234",
         v4,
         {"_cv3._udp.plain.test/SRV", "_cvdns._tcp.plain.test/SRV", "plain.test/A"},
         {},
         {},
         {{"127.0.0.9", 1234}},
         "plain.test",
         false,
         false,
         0},
        {"cv.test:4000",
         v4,
         {"_cv3._udp.cv.test/SRV", "_cvdns._tcp.cv.test/SRV", "cv.test/A"},
         {"cv.test"},
         {},
         {{"127.0.0.7", 9100}},
         "cv.test",
         true,
         true,
         0},
        {"www.nf.test",
         v4,
         {"_cv3._udp.www.nf.test/SRV", "_cvdns._tcp.nf.test/SRV", "nf.test/A", "www.nf.test/A"},
         {"www.nf.test"},
         {},
         {{"$CVDNS", 0}},
         "www.nf.test",
         true,
         true,
         1},
        {"sub.game.test",
         v4,
         {"_cv3._udp.sub.game.test/SRV", "_cvdns._tcp.game.test/SRV", "game.test/A", "sub.game.test/A",
          "cvdns.game.test/A"},
         {"sub.game.test"},
         {},
         {{"127.0.0.8", 9200}},
         "sub.game.test",
         true,
         false,
         0},
        {"Bücher.TEST",
         v4,
         {"_cv3._udp.xn--bcher-kva.test/SRV", "_cvdns._tcp.xn--bcher-kva.test/SRV", "xn--bcher-kva.test/A"},
         {"bücher.test"},
         {},
         {{"127.0.0.4", 9987}},
         "bücher.test",
         true,
         true,
         0},
        {"unknown.test",
         v4,
         {"_cv3._udp.unknown.test/SRV", "_cvdns._tcp.unknown.test/SRV", "unknown.test/A"},
         {},
         {},
         {},
         "unknown.test",
         false,
         false,
         2},
        {"x:7000", v4, {"_cv3._udp.x/SRV", "x/A"}, {}, {}, {{"127.0.0.11", 7000}}, "x", false, false, 0},
        {"my server", v4, {}, {}, {"my server"}, {{"127.0.0.3", 9001}}, "my server", false, false, 0},
        {"two lines", both, {}, {}, {"two lines"}, {{"::3", 9000}, {"127.0.0.3", 9987}}, "two lines", false, false, 0},
        {"two lines", v4, {}, {}, {"two lines"}, {{"127.0.0.3", 9987}}, "two lines", false, false, 0},
        // A host-name line is resolved through the DNS chain with its own port; the address is dropped.
        {"to host",
         v4,
         {"_cv3._udp.voice.srv.test/SRV", "_cvdns._tcp.srv.test/SRV", "srv.test/A", "voice.srv.test/A"},
         {},
         {"to host"},
         {{"127.0.0.5", 9988}},
         "voice.srv.test",
         false,
         false,
         0},
        // An invalid third line falls back to resolving the nickname itself as a host name.
        {"bad third", v4, {"_cv3._udp.bad third/SRV", "bad third/A"}, {}, {"bad third"}, {}, "bad third", false, false, 2},
        {"refused", v4, {"_cv3._udp.refused/SRV", "refused/A"}, {}, {"refused"}, {{"127.0.0.12", 9987}}, "refused", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Peers of its own for each case: steps of a case ranked below its winner may still ask
        // (or ask again) after its result, and must not count for the next case.
        Lookup_Harness h;
        fill_zone(h);
        h.set_families(c.families);
        const size_t cvdns_before = h.cvdns_server.names().size();

        const auto outcome = h.resolve_address(c.address);

        // Steps ranked below the winner may still be on their way to the peers when the result arrives.
        const auto asked = [&] {
            const auto questions = h.dns.questions();
            return std::set<std::string>(questions.begin(), questions.end());
        };
        const auto cvdns_asked = [&] {
            const auto names = h.cvdns_server.names();
            return std::vector<std::string>(names.begin() + static_cast<long>(cvdns_before), names.end());
        };
        eventually([&] { return asked() == c.dns_questions && cvdns_asked() == c.cvdns_names; });
        EXPECT_EQ(asked(), c.dns_questions);
        EXPECT_EQ(cvdns_asked(), c.cvdns_names);
        EXPECT_EQ(*h.named_asked, c.named_names);
        Tuples expected = c.results;
        for (auto& t : expected) {
            if (t.host == "$CVDNS") t = {"127.0.0.1", h.cvdns_server.port()};
        }
        EXPECT_EQ(outcome.results, expected);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.from_cvdns, c.from_cvdns);
        EXPECT_EQ(outcome.at_candidate, c.at_candidate);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_TRUE(outcome.on_lookup_thread);
    }
}

}  // namespace
}  // namespace cvdns_test
