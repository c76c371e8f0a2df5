#include "client/dns_query_chain.h"

#include <gtest/gtest.h>

#include <set>

#include "log_capture.h"
#include "lookup_harness.h"

namespace cvdns_test {
namespace {

using cvdns::Step_Kind;

TEST(CvdnsQueryPlan, StepsByName) {
    struct Case {
        std::string name;
        std::vector<cvdns::Planned_Step> steps;
    };
    const std::vector<Case> cases = {
        {"d.test",
         {{Step_Kind::srv_udp, "_cv3._udp.d.test"}, {Step_Kind::srv_cvdns, "_cvdns._tcp.d.test"},
          {Step_Kind::cvdns_candidate, "d.test"}, {Step_Kind::address, "d.test"}}},
        {"v.d.test",
         {{Step_Kind::srv_udp, "_cv3._udp.v.d.test"}, {Step_Kind::srv_cvdns, "_cvdns._tcp.d.test"},
          {Step_Kind::cvdns_candidate, "d.test"}, {Step_Kind::cvdns_candidate, "v.d.test"},
          {Step_Kind::address, "v.d.test"}}},
        {"a.b.d.test",
         {{Step_Kind::srv_udp, "_cv3._udp.a.b.d.test"}, {Step_Kind::srv_cvdns, "_cvdns._tcp.d.test"},
          {Step_Kind::cvdns_candidate, "d.test"}, {Step_Kind::cvdns_candidate, "b.d.test"},
          {Step_Kind::address, "a.b.d.test"}}},
        // A registered domain below a two-label public suffix.
        {"www.example.co.uk",
         {{Step_Kind::srv_udp, "_cv3._udp.www.example.co.uk"}, {Step_Kind::srv_cvdns, "_cvdns._tcp.example.co.uk"},
          {Step_Kind::cvdns_candidate, "example.co.uk"}, {Step_Kind::cvdns_candidate, "www.example.co.uk"},
          {Step_Kind::address, "www.example.co.uk"}}},
        {"x", {{Step_Kind::srv_udp, "_cv3._udp.x"}, {Step_Kind::address, "x"}}},
        {"localhost", {{Step_Kind::address, "localhost"}}},
        {"co.uk", {{Step_Kind::address, "co.uk"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(cvdns::plan_query_steps(c.name), c.steps) << c.name;
}

TEST(CvdnsQueryChain, RankingAndDelivery) {
    Lookup_Harness h({true, true});
    // The SRV answer comes last, yet it wins over the host's own address.
    cvtest::Dns_Entry late_srv;
    late_srv.srv = {{1, 1, 9100, "t.late.test"}};
    late_srv.delay = std::chrono::milliseconds(80);
    h.dns.set("_cv3._udp.late.test", cvtest::Dns_Test_Server::type_srv, late_srv);
    h.dns.set_a("t.late.test", {"127.0.0.21"});
    h.dns.set_aaaa("t.late.test", {"::1"});
    h.dns.set_a("late.test", {"127.0.0.22"});
    auto out = h.resolve("late.test", 0);
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.results, (std::vector<cvdns::CVDNSHostTuple>{{"::1", 9100}, {"127.0.0.21", 9100}}));
    EXPECT_GE(out.elapsed, std::chrono::milliseconds(80));

    // A winning SRV record whose targets do not resolve is final: code 2, the address is not used.
    h.dns.set_srv("_cv3._udp.dead.test", {{1, 1, 9100, "gone.dead.test"}});
    h.dns.set_a("dead.test", {"127.0.0.23"});
    out = h.resolve("dead.test", 9987);
    EXPECT_EQ(out.code, 2u);
    EXPECT_TRUE(out.results.empty());
    EXPECT_EQ(out.text, "dead.test");

    // The address step's port 0 becomes the caller's port, or 9987 when the caller gave none.
    h.set_families({true, false});
    h.dns.set_a("addr.test", {"127.0.0.24"});
    EXPECT_EQ(h.resolve("addr.test", 0).results, (std::vector<cvdns::CVDNSHostTuple>{{"127.0.0.24", 9987}}));
    EXPECT_EQ(h.resolve("addr.test", 4242).results, (std::vector<cvdns::CVDNSHostTuple>{{"127.0.0.24", 4242}}));
}

TEST(CvdnsQueryChain, InputsAnsweredWithoutQuestions) {
    Lookup_Harness h({true, true});
    const std::string label(63, 'a');
    const std::string name255 = label + "." + label + "." + label + "." + std::string(62, 'b') + "x";  // 255 chars
    ASSERT_EQ(name255.size(), 255u);
    struct Case {
        std::string host;
        int port;
        std::vector<cvdns::CVDNSHostTuple> results;
        std::string text;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"", 9987, {}, "", 2},
        {".a.test", 9987, {}, "", 2},
        {"a.test.", 9987, {}, "", 2},
        {"10.1.2.3", 0, {{"10.1.2.3", 9987}}, "10.1.2.3", 0},
        {"10.1.2.3:4000", 9987, {{"10.1.2.3", 4000}}, "10.1.2.3:4000", 0},
        {"[2001:db8::9]:$PORT", 5000, {{"2001:db8::9", 5000}}, "[2001:db8::9]:$PORT", 0},
        {"[10.1.2.3]", 9987, {}, "", 2},
        {"[voice.test]:9000", 9987, {}, "", 2},
        {"voice.test:9000", 9987, {}, "", 2},
        {"bad\xFF.test", 9987, {}, "bad\xFF.test", 2},
        {name255 + "c", 9987, {}, "", 2},
    };
    for (const auto& c : cases) {
        const auto out = h.resolve(c.host, c.port);
        EXPECT_EQ(out.results, c.results) << c.host;
        EXPECT_EQ(out.text, c.text) << c.host;
        EXPECT_EQ(out.code, c.code) << c.host;
        EXPECT_TRUE(out.on_lookup_thread) << c.host;
    }
    EXPECT_TRUE(h.dns.questions().empty());
    // 255 characters still go to the DNS steps (the run's text is the name; the wire form is too
    // long for DNS, so the steps fail there).
    const auto long_name = h.resolve(name255, 9987);
    EXPECT_EQ(long_name.text, name255);
    EXPECT_EQ(long_name.code, 2u);
}

TEST(CvdnsQueryChain, StepTimeOuts) {
    Lookup_Harness h({true, false}, [](cvdns::Lookup_Settings& s) {
        s.resolver.try_timeout_ms = 40;
        s.cvdns_timeout_ms = 120;
    });
    // A silent DNS server for the SRV questions: the address step's result waits for their time-out.
    cvtest::Dns_Entry silent;
    silent.silent = true;
    h.dns.set("_cv3._udp.quiet.test", cvtest::Dns_Test_Server::type_srv, silent);
    h.dns.set("_cvdns._tcp.quiet.test", cvtest::Dns_Test_Server::type_srv, silent);
    h.dns.set_a("quiet.test", {"127.0.0.26"});
    auto out = h.resolve("quiet.test", 9987);
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.results, (std::vector<cvdns::CVDNSHostTuple>{{"127.0.0.26", 9987}}));
    EXPECT_GE(out.elapsed, std::chrono::milliseconds(40));
    EXPECT_LT(out.elapsed, std::chrono::milliseconds(3000));

    // A cvdns server that never closes costs the exchange's time-out before the address step wins.
    h.dns.set_a("held.test", {"127.0.0.1"});
    h.cvdns_server.set("held.test", {"127.0.0.27", cvtest::Cvdns_Entry::Mode::answer_and_hold});
    out = h.resolve("held.test", 9987);
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.results, (std::vector<cvdns::CVDNSHostTuple>{{"127.0.0.1", 9987}}));
    EXPECT_FALSE(out.from_cvdns);
    EXPECT_GE(out.elapsed, std::chrono::milliseconds(120));
}

TEST(CvdnsQueryChain, SrvTargetsBeyondTheLimitAreDroppedWithOneWarning) {
    LogCapture log;
    Lookup_Harness h({true, false});
    ASSERT_EQ(h.settings.max_srv_targets, 32u);
    // 40 targets of distinct priorities, each with an address.
    cvtest::Dns_Entry many;
    std::vector<cvdns::CVDNSHostTuple> kept;
    for (uint16_t i = 1; i <= 40; ++i) {
        const std::string target = "t" + std::to_string(i) + ".many.test";
        const std::string address = "127.0.1." + std::to_string(i);
        many.srv.push_back({i, 0, 9000, target});
        h.dns.set_a(target, {address});
        if (i <= 32) kept.push_back({address, 9000});
    }
    many.truncate_udp = true;
    h.dns.set("_cv3._udp.many.test", cvtest::Dns_Test_Server::type_srv, many);
    const auto out = h.resolve("many.test", 9987);
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.results, kept);
    std::set<std::string> targets_asked;
    for (const auto& q : h.dns.questions())
        if (q.find(".many.test/") != std::string::npos && q[0] == 't') targets_asked.insert(q);
    std::set<std::string> expected;
    for (int i = 1; i <= 32; ++i) expected.insert("t" + std::to_string(i) + ".many.test/A");
    EXPECT_EQ(targets_asked, expected);
    size_t warnings = 0;
    for (const auto& e : log.entries())
        warnings += e.level == LogLevel_WARNING && e.message.find("lists 40 targets") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

TEST(CvdnsQueryChain, LookupEndsAtItsDeadline) {
    LogCapture log;
    // Every question goes unanswered and a try lasts a minute: only the deadline ends the lookup.
    Lookup_Harness h({true, false}, [](cvdns::Lookup_Settings& s) {
        s.resolver.try_timeout_ms = 60000;
        s.lookup_deadline_ms = 200;
    });
    cvtest::Dns_Entry silent;
    silent.silent = true;
    for (const char* name : {"_cv3._udp.slow.test", "_cvdns._tcp.slow.test", "slow.test"})
        for (int type : {cvtest::Dns_Test_Server::type_a, cvtest::Dns_Test_Server::type_srv})
            h.dns.set(name, type, silent);
    const auto out = h.resolve("slow.test", 9987);
    EXPECT_EQ(out.code, 2u);
    EXPECT_TRUE(out.results.empty());
    EXPECT_EQ(out.text, "slow.test");
    EXPECT_TRUE(out.on_lookup_thread);
    EXPECT_TRUE(log.has(LogLevel_WARNING, "CVDNS", "Lookup of \"slow.test\" ran out of time"));
}

TEST(CvdnsLookupSettings, DeadlineDefaultsToTheSumOfTheStageTimeOuts) {
    cvdns::Lookup_Settings s;
    EXPECT_EQ(cvdns::lookup_deadline_ms(s), 2 * 7 * 2000 + 2000);
    s.resolver.try_timeout_ms = 100;
    s.cvdns_timeout_ms = 50;
    EXPECT_EQ(cvdns::lookup_deadline_ms(s), 1450);
    s.lookup_deadline_ms = 300;
    EXPECT_EQ(cvdns::lookup_deadline_ms(s), 300);
}

TEST(CvdnsClient, EveryLookupAnswersOnceAlsoAcrossStop) {
    Lookup_Harness h({true, false}, [](cvdns::Lookup_Settings& s) { s.resolver.try_timeout_ms = 5000; });
    cvtest::Dns_Entry silent;
    silent.silent = true;
    for (int type : {cvtest::Dns_Test_Server::type_a, cvtest::Dns_Test_Server::type_srv}) {
        h.dns.set("_cv3._udp.stuck", type, silent);
        h.dns.set("stuck", type, silent);
    }
    // Started before stop, waiting on a silent server: stop answers it with a failure.
    auto promise = std::make_shared<std::promise<uint32_t>>();
    h.client->start_resolve_address("stuck:9000", [promise](const auto&, const auto&, bool, bool, uint32_t code) {
        promise->set_value(code);
    });
    ASSERT_TRUE(eventually([&] { return h.dns.questions().size() >= 2; }));  // both questions in flight
    h.client->stop();
    auto before = promise->get_future();
    ASSERT_EQ(before.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(before.get(), 2u);
    // Started after stop: host names and nicknames are still answered, with a failure.
    EXPECT_EQ(h.resolve_address("after.stop.test").code, 2u);
    EXPECT_EQ(h.resolve_address("a nickname").code, 2u);
    EXPECT_EQ(h.resolve_address("127.0.0.1").code, 0u);
}

}  // namespace
}  // namespace cvdns_test
