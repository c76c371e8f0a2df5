#include "client/cvdns_protocol.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include "dns/cvdns_test_server.h"

namespace cvdns = com::corvelant::cvdns;

namespace {

TEST(CvdnsProtocol, EntryConversion) {
    struct Case {
        std::string field;
        cvdns::Address_Families families;
        uint16_t port;
        std::string host;  // empty: the field gives nothing
        uint16_t out_port;
        bool ipv6;
    };
    const cvdns::Address_Families both{true, true};
    const std::vector<Case> cases = {
        {"10.0.0.1", both, 9988, "10.0.0.1", 9988, false},
        {"10.0.0.1", both, 0, "10.0.0.1", 9987, false},
        {"10.0.0.2:10000", both, 9988, "10.0.0.2", 10000, false},
        {"[2001:db8::1]:$PORT", both, 9988, "2001:db8::1", 9988, true},
        {"[2001:db8::1]", both, 0, "2001:db8::1", 9987, true},
        {"[fe80::1%3]:5", both, 0, "fe80::1%3", 5, true},
        {"10.0.0.1:+7", both, 0, "10.0.0.1", 7, false},
        {"10.0.0.1:-1", both, 0, "10.0.0.1", 65535, false},
        {"10.0.0.1:", both, 9988, "10.0.0.1", 9988, false},
        {"[10.0.0.1]", both, 0, "", 0, false},             // IPv4 in brackets
        {"[2001:db8::1]", {true, false}, 0, "", 0, false},  // IPv6 not usable
        {"10.0.0.1", {false, true}, 0, "", 0, false},       // IPv4 not usable
        {"2001:db8::1", both, 0, "", 0, false},             // IPv6 without brackets
        {"voice.example", both, 0, "", 0, false},           // host name
        {"10.0.0.1:0", both, 0, "", 0, false},
        {"10.0.0.1:80 ", both, 0, "", 0, false},             // trailing blank in the port
        {"10.0.0.1:8\n", both, 0, "", 0, false},
        {"10.0.0.1:$PORT", both, 0, "", 0, false},          // placeholder without a caller's port
        {"10.0.0.1:70000", both, 0, "", 0, false},
        {"[2001:db8::1]x", both, 0, "", 0, false},
        {"[2001:db8::1", both, 0, "", 0, false},
        {" 10.0.0.1", both, 0, "", 0, false},
        // An embedded NUL ends no text here: the whole field is not an address.
        {std::string("10.0.0.1\0junk", 13), both, 0, "", 0, false},
        {std::string("10.0.0.1\0:9000", 14), both, 0, "", 0, false},
        {std::string("[2001:db8::1\0x]", 16), both, 0, "", 0, false},
        {std::string("10.0.0.1:90\0", 12), both, 0, "", 0, false},
    };
    for (const auto& c : cases) {
        const auto r = cvdns::parse_cvdns_entry(c.field, c.families, c.port);
        EXPECT_EQ(r.tuple.host, c.host) << c.field;
        if (!c.host.empty()) {
            EXPECT_EQ(r.tuple.port, c.out_port) << c.field;
            EXPECT_EQ(r.ipv6, c.ipv6) << c.field;
        }
    }
    EXPECT_EQ(cvdns::split_cvdns_answer(",,a,,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(cvdns::split_cvdns_answer(",,,").empty());
}

// Runs candidate loops against the loopback cvdns peer on an I/O context run by the test thread.
class CvdnsLoop : public ::testing::Test {
protected:
    struct Outcome {
        bool done = false;
        cvdns::CVDNSHostTuple server;
        std::shared_ptr<cvdns::DnsQueryHandlerData> data = std::make_shared<cvdns::DnsQueryHandlerData>();
    };

    Outcome ask(const std::string& name, std::vector<cvdns::CVDNSHostTuple> candidates,
                cvdns::Address_Families families = {true, true}, uint16_t port = 9988,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        Outcome out;
        auto list = std::make_shared<std::deque<cvdns::CVDNSHostTuple>>(candidates.begin(), candidates.end());
        cvdns::cvdns_query_cvdns_servers(
            io, out.data, name, families, port,
            [&out](const cvdns::CVDNSHostTuple& server) {
                out.done = true;
                out.server = server;
            },
            list, nullptr, factory, cvdns::Cvdns_Loop_Settings{timeout});
        io.run_for(std::chrono::seconds(5));
        io.restart();
        return out;
    }

    cvdns::CVDNSHostTuple peer() const { return {"127.0.0.1", server.port()}; }

    boost::asio::io_context io;
    cvtest::Cvdns_Test_Server server;
    cvdns::Protocol_Factory factory = [](boost::asio::io_context& context) -> std::shared_ptr<cvdns::ICVDNSProtocol> {
        return std::make_shared<cvdns::CVDNSProtocol>(context);
    };
};

TEST_F(CvdnsLoop, AnswerOrderAndWireForm) {
    server.set_answer("voice.example", "10.0.0.1,10.0.0.2:10000,[2001:db8::3]:$PORT");
    const auto out = ask("voice.example", {peer()});
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.server, peer());
    EXPECT_EQ(out.data->code, 0u);
    EXPECT_TRUE(out.data->from_cvdns);
    EXPECT_EQ(out.data->results, (std::vector<cvdns::CVDNSHostTuple>{
                                     {"2001:db8::3", 9988}, {"10.0.0.1", 9988}, {"10.0.0.2", 10000}}));
    ASSERT_EQ(server.raw_questions().size(), 1u);
    EXPECT_EQ(server.raw_questions()[0], std::string("voice.example\n\r\r\r\n"));
}

TEST_F(CvdnsLoop, NotFoundAndUnusableAnswersStopTheLoop) {
    server.set_answer("a", "404,10.0.0.1");
    server.set_answer("b", "voice.example,[10.0.0.1]");
    server.set_answer("c", "10.0.0.1");
    const auto second = cvdns::CVDNSHostTuple{"127.0.0.1", server.port()};
    for (const auto& [name, families] : std::vector<std::pair<std::string, cvdns::Address_Families>>{
             {"a", {true, true}}, {"b", {true, true}}, {"c", {false, true}}}) {
        const auto out = ask(name, {peer(), second}, families);
        ASSERT_TRUE(out.done) << name;
        EXPECT_EQ(out.data->code, 1u) << name;
        EXPECT_EQ(out.data->results, (std::vector<cvdns::CVDNSHostTuple>{peer()})) << name;
        EXPECT_TRUE(out.data->from_cvdns);
    }
    EXPECT_EQ(server.names().size(), 3u);  // the second candidate was never asked
}

TEST_F(CvdnsLoop, UnansweringCandidatesAreSkippedInOrder) {
    server.set_answer("x", "10.0.0.9");
    // Refused (nothing listens on 127.0.0.2), not a literal address, then the peer.
    const auto out = ask("x", {{"127.0.0.2", server.port()}, {"voice.example", server.port()}, peer()});
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.server, peer());
    EXPECT_EQ(out.data->code, 0u);
    EXPECT_EQ(out.data->results, (std::vector<cvdns::CVDNSHostTuple>{{"10.0.0.9", 9988}}));
}

TEST_F(CvdnsLoop, NoAnswerCountsAsUnsuccessful) {
    server.set("silent", {"", cvtest::Cvdns_Entry::Mode::close_silently});
    server.set("commas", {",,,", cvtest::Cvdns_Entry::Mode::answer_and_close});
    server.set("huge", {std::string(2100, '1'), cvtest::Cvdns_Entry::Mode::answer_and_close});
    for (const char* name : {"silent", "commas", "huge"}) {
        const auto out = ask(name, {peer()});
        ASSERT_TRUE(out.done) << name;
        EXPECT_EQ(out.data->code, 2u) << name;
        EXPECT_EQ(out.server, cvdns::CVDNSHostTuple{}) << name;
        EXPECT_FALSE(out.data->from_cvdns) << name;
    }
    const auto none = ask("x", {});
    EXPECT_TRUE(none.done);
    EXPECT_EQ(none.data->code, 2u);
}

TEST_F(CvdnsLoop, ServerThatNeverClosesCostsTheTimeOut) {
    server.set("held", {"10.0.0.1", cvtest::Cvdns_Entry::Mode::answer_and_hold});
    const auto began = std::chrono::steady_clock::now();
    const auto out = ask("held", {peer()}, {true, true}, 9988, std::chrono::milliseconds(150));
    const auto elapsed = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.data->code, 2u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

TEST_F(CvdnsLoop, QuestionLengthLimit) {
    auto protocol = std::make_shared<cvdns::CVDNSProtocol>(io);
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    EXPECT_EQ(protocol->query(endpoint, deadline, std::string(2044, 'a'), [] {}),
              std::make_error_code(std::errc::invalid_argument));
    bool done = false;
    EXPECT_FALSE(protocol->query(endpoint, deadline, std::string(2043, 'a'), [&done] { done = true; }));
    io.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(done);
    ASSERT_EQ(server.raw_questions().size(), 1u);
    EXPECT_EQ(server.raw_questions()[0].size(), 2048u);
}

}  // namespace
