#include "client/impl/resolver_impl_cares.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "client/dns_error.h"
#include "client/dns_query_chain.h"
#include "client/dns_server_list.h"
#include "dns/dns_test_server.h"
#include "lookup_harness.h"

namespace cvdns = com::corvelant::cvdns;

namespace {

TEST(CvdnsDnsServerList, SystemServersThenFallbacks) {
    const std::vector<cvdns::Dns_Server> fallbacks = {{"192.0.2.1"}, {"192.0.2.2"}, {"2001:db8::1"}, {"2001:db8::2"}};
    const auto addresses = [](const std::vector<cvdns::Dns_Server>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.address);
        return out;
    };
    struct Case {
        std::vector<std::string> system;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, {"192.0.2.1", "192.0.2.2"}},
        {{"10.0.0.1"}, {"10.0.0.1", "192.0.2.1", "192.0.2.2"}},
        {{"fd00::1"}, {"fd00::1", "2001:db8::1", "2001:db8::2"}},
        {{"fd00::1", "10.0.0.1"}, {"fd00::1", "10.0.0.1", "192.0.2.1", "192.0.2.2", "2001:db8::1", "2001:db8::2"}},
        {{"192.0.2.2", "10.0.0.1", "10.0.0.1"}, {"192.0.2.2", "10.0.0.1", "192.0.2.1"}},
        {{"fec0:0:0:ffff::1", "not an address"}, {"192.0.2.1", "192.0.2.2"}},
    };
    for (const auto& c : cases) {
        std::vector<cvdns::Dns_Server> system;
        for (const auto& a : c.system) system.push_back({a});
        EXPECT_EQ(addresses(cvdns::build_dns_server_list(system, fallbacks)), c.expected);
    }
    const auto parsed = cvdns::parse_resolv_conf(
        "# comment\nnameserver 10.0.0.53\nsearch example\nnameserver fe80::1%eth0\nnameserver bogus\n");
    EXPECT_EQ(addresses(parsed), (std::vector<std::string>{"10.0.0.53", "fe80::1"}));
}

TEST(CvdnsResolver, WeightedChoice) {
    // Weights 0 and 0 count 0.0001 each: the first half of the draw range picks the first target.
    EXPECT_EQ(cvdns::Resolver_Impl_CAres::pick_weighted({0, 0}, 0, 0), 0);
    EXPECT_EQ(cvdns::Resolver_Impl_CAres::pick_weighted({0, 0}, 0, 0x7FFFFFFF), 0);
    EXPECT_EQ(cvdns::Resolver_Impl_CAres::pick_weighted({0, 0}, 0, 0x80000001), 1);
    // Weights 0 and 10: the zero weight wins only at the very bottom of the range.
    EXPECT_EQ(cvdns::Resolver_Impl_CAres::pick_weighted({0, 10}, 0, 0), 0);
    EXPECT_EQ(cvdns::Resolver_Impl_CAres::pick_weighted({0, 10}, 0, 0x00100000), 1);
    // The top draw rounds to 1.0: the walk ends without a choice and the priority gives no target.
    EXPECT_EQ(cvdns::Resolver_Impl_CAres::pick_weighted({5, 5}, 0xFFFFFFFF, 0xFFFFFFFF), -1);
}

struct Answer {
    std::vector<cvdns::CVDNSHostTuple> results;
    std::error_code ec;
    std::thread::id thread;
};

class CvdnsResolverPeer : public ::testing::Test {
protected:
    explicit CvdnsResolverPeer(int try_timeout_ms = 300) {
        cvdns::Resolver_Settings settings;
        settings.servers = std::vector<cvdns::Dns_Server>{{"127.0.0.1", dns.port(), dns.port()}};
        settings.fallback_servers.clear();
        settings.try_timeout_ms = try_timeout_ms;
        resolver = std::make_unique<cvdns::Resolver>(std::make_unique<cvdns::Resolver_Impl_CAres>(settings));
    }
    ~CvdnsResolverPeer() override { resolver->shutdown(); }

    std::future<Answer> ask(const std::string& name, int type) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        resolver->async_resolve(name, type, [promise](std::vector<cvdns::CVDNSHostTuple>& r, const std::string&,
                                                      std::error_code ec) {
            promise->set_value({r, ec, std::this_thread::get_id()});
        });
        return future;
    }

    Answer answer(const std::string& name, int type) {
        auto f = ask(name, type);
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return f.get();
    }

    cvtest::Dns_Test_Server dns;
    std::unique_ptr<cvdns::Resolver> resolver;
};

TEST_F(CvdnsResolverPeer, LocalhostIsAnsweredWithoutTraffic) {
    const auto a = answer("localhost", cvdns::dns_type_a);
    EXPECT_EQ(a.results, (std::vector<cvdns::CVDNSHostTuple>{{"127.0.0.1", 0}}));
    EXPECT_FALSE(a.ec);
    const auto aaaa = answer("localhost", cvdns::dns_type_aaaa);
    EXPECT_EQ(aaaa.results, (std::vector<cvdns::CVDNSHostTuple>{{"::1", 0}}));
    EXPECT_TRUE(dns.questions().empty());
    answer("LocalHost", cvdns::dns_type_a);
    answer("localhost.", cvdns::dns_type_a);
    EXPECT_EQ(dns.questions().size(), 2u);
}

TEST_F(CvdnsResolverPeer, AddressAndServiceAnswers) {
    dns.set_a("three.test", {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto a = answer("three.test", cvdns::dns_type_a);
        ASSERT_EQ(a.results.size(), 1u);
        EXPECT_EQ(a.results[0].port, 0);
        seen.insert(a.results[0].host);
    }
    EXPECT_TRUE(seen.size() >= 2 && std::includes(std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}.begin(),
                                                  std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}.end(),
                                                  seen.begin(), seen.end()));

    dns.set_srv("_s.test", {{20, 5, 3000, "c.test"}, {10, 0, 1000, "a.test"}, {10, 0, 2000, "b.test"}});
    const auto srv = answer("_s.test", cvdns::dns_type_srv);
    ASSERT_FALSE(srv.ec);
    ASSERT_EQ(srv.results.size(), 2u);
    EXPECT_TRUE(srv.results[0].host == "a.test" || srv.results[0].host == "b.test");
    EXPECT_EQ(srv.results[1], (cvdns::CVDNSHostTuple{"c.test", 3000}));

    const auto missing = answer("missing.test", cvdns::dns_type_a);
    EXPECT_EQ(missing.ec, cvdns::make_dns_error(4));  // not found
    EXPECT_TRUE(missing.results.empty());
}

TEST_F(CvdnsResolverPeer, TruncatedUdpAnswerIsAskedAgainOverTcp) {
    cvtest::Dns_Entry entry;
    entry.addresses = {"127.0.0.7"};
    entry.truncate_udp = true;
    dns.set("big.test", cvtest::Dns_Test_Server::type_a, entry);
    const auto a = answer("big.test", cvdns::dns_type_a);
    EXPECT_EQ(a.results, (std::vector<cvdns::CVDNSHostTuple>{{"127.0.0.7", 0}}));
    EXPECT_GE(dns.tcp_questions(), 1u);
}

TEST_F(CvdnsResolverPeer, QuestionJoinsARunningBatch) {
    // The first question's answer is a minute away, and so is its try's time-out: it stays in
    // flight however slow the machine, until shutdown ends it.
    cvdns::Resolver_Settings settings;
    settings.servers = std::vector<cvdns::Dns_Server>{{"127.0.0.1", dns.port(), dns.port()}};
    settings.fallback_servers.clear();
    settings.try_timeout_ms = 60000;
    resolver->shutdown();
    resolver = std::make_unique<cvdns::Resolver>(std::make_unique<cvdns::Resolver_Impl_CAres>(settings));
    cvtest::Dns_Entry slow;
    slow.addresses = {"127.0.0.1"};
    slow.delay = std::chrono::seconds(60);
    dns.set("slow.test", cvtest::Dns_Test_Server::type_a, slow);
    dns.set_a("fast.test", {"127.0.0.2"});
    auto slow_answer = ask("slow.test", cvdns::dns_type_a);
    ASSERT_TRUE(cvdns_test::eventually([&] { return dns.questions().size() == 1; }));  // first batch runs
    auto fast_answer = ask("fast.test", cvdns::dns_type_a);
    ASSERT_EQ(fast_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(fast_answer.get().ec);
    EXPECT_NE(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    resolver->shutdown();
    ASSERT_EQ(slow_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(slow_answer.get().ec, cvdns::make_dns_error(24));
    resolver = std::make_unique<cvdns::Resolver>(std::make_unique<cvdns::Resolver_Impl_CAres>());
}

class CvdnsResolverSilent : public CvdnsResolverPeer {
protected:
    CvdnsResolverSilent() : CvdnsResolverPeer(/*try_timeout_ms=*/30) {}
};

TEST_F(CvdnsResolverSilent, TimeOutAndShutdownCompleteEveryQuestion) {
    cvtest::Dns_Entry silent;
    silent.silent = true;
    dns.set("quiet.test", cvtest::Dns_Test_Server::type_a, silent);
    const auto began = std::chrono::steady_clock::now();
    const auto timed_out = answer("quiet.test", cvdns::dns_type_a);
    EXPECT_EQ(timed_out.ec, cvdns::make_dns_error(12));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(30));

    // Shutdown meets questions still in flight. A resolver whose tries last a minute keeps them
    // there, whatever the machine's speed; one that never waits for its sockets checks for the
    // shutdown between every two steps, so it meets it while holding the channel.
    cvdns::Resolver_Settings settings;
    settings.servers = std::vector<cvdns::Dns_Server>{{"127.0.0.1", dns.port(), dns.port()}};
    settings.fallback_servers.clear();
    settings.try_timeout_ms = 60000;
    settings.max_poll_wait_ms = 0;
    resolver->shutdown();
    resolver = std::make_unique<cvdns::Resolver>(std::make_unique<cvdns::Resolver_Impl_CAres>(settings));
    dns.clear_questions();
    std::vector<std::future<Answer>> pending;
    for (int i = 0; i < 3; ++i) pending.push_back(ask("quiet.test", cvdns::dns_type_a));
    ASSERT_TRUE(cvdns_test::eventually([&] { return dns.questions().size() >= 3; }));  // all in flight
    resolver->shutdown();
    for (auto& f : pending) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(f.get().ec, cvdns::make_dns_error(24));
    }
    // A question after shutdown is still answered, at once.
    auto late = ask("quiet.test", cvdns::dns_type_a);
    ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(late.get().ec, cvdns::make_dns_error(24));
    resolver = std::make_unique<cvdns::Resolver>(std::make_unique<cvdns::Resolver_Impl_CAres>());
}

TEST(CvdnsResolverNoServers, QuestionFailsInsteadOfHanging) {
    cvdns::Resolver_Settings settings;
    settings.servers = std::vector<cvdns::Dns_Server>{};
    settings.fallback_servers.clear();
    cvdns::Resolver resolver(std::make_unique<cvdns::Resolver_Impl_CAres>(settings));
    std::promise<std::error_code> done;
    resolver.async_resolve("any.test", cvdns::dns_type_a,
                           [&done](std::vector<cvdns::CVDNSHostTuple>&, const std::string&, std::error_code ec) {
                               done.set_value(ec);
                           });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(f.get());
    resolver.shutdown();
}

TEST(CvdnsErrorCategory, MessagesAndConditions) {
    const auto& cat = cvdns::dns_error_category();
    EXPECT_STREQ(cat.name(), "com::corvelant::corvedns::dns");
    EXPECT_EQ(cat.message(1000), "The resolved dns name produced no (usable) records");
    EXPECT_EQ(cat.message(24), "DNS query cancelled");
    EXPECT_EQ(cat.message(-1), "Unknown error");
    EXPECT_EQ(cat.message(25), "Unknown error");
    EXPECT_EQ(cat.default_error_condition(12).value(), 0);
    EXPECT_EQ(cat.default_error_condition(1000).value(), 1);
    EXPECT_EQ(cat.default_error_condition(-3).value(), 2);
}

}  // namespace
