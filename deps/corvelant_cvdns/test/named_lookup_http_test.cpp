// The named-lookup request over the real HTTP client against the loopback named-lookup endpoint.
#include <gtest/gtest.h>

#include "client/server_name_query_http.h"
#include "dns/named_lookup_test_server.h"
#include "lookup_harness.h"

namespace cvdns_test {
namespace {

using cvdns::servernames::Error;

struct Name_Answer {
    std::vector<std::string> lines;
    Error error = Error::success;
};

class CvdnsNamedLookupHttp : public ::testing::Test {
protected:
    CvdnsNamedLookupHttp() { runner = std::thread([this] { io.run(); }); }
    ~CvdnsNamedLookupHttp() override {
        guard.reset();
        runner.join();
    }

    Name_Answer ask(cvdns::IServer_Name_Query_Request& request, const std::string& name) {
        auto promise = std::make_shared<std::promise<Name_Answer>>();
        auto future = promise->get_future();
        request.request(name, [promise](const std::vector<std::string>& lines, Error error) {
            promise->set_value({lines, error});
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    cvtest::Named_Lookup_Test_Server server;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
    std::thread runner;
};

TEST_F(CvdnsNamedLookupHttp, RequestsAndReplies) {
    server.set("my server", 200, "127.0.0.3:9001\n[::1]\n");
    server.set("blank", 200, "\n\n");
    server.set("broken", 500, "127.0.0.3");
    cvdns::Server_Name_Query_Request_Http request(io, {server.base()}, 10);
    EXPECT_EQ(request.base_address(), server.base() + "/");

    auto a = ask(request, "my server");
    EXPECT_EQ(a.error, Error::success);
    EXPECT_EQ(a.lines, (std::vector<std::string>{"127.0.0.3:9001", "[::1]"}));
    EXPECT_EQ(ask(request, "blank").error, Error::not_found);
    EXPECT_EQ(ask(request, "unknown").error, Error::not_found);
    EXPECT_EQ(ask(request, "broken").error, Error::request_failed);
    ASSERT_FALSE(server.targets().empty());
    EXPECT_EQ(server.targets().front(), "/api/lookup?name=my%20server");
}

TEST_F(CvdnsNamedLookupHttp, RefusedAndCancelledRequestsAnswerOnce) {
    // A base address the HTTP client cannot parse: the request is refused and answered as failed.
    cvdns::Server_Name_Query_Request_Http refused(io, {"not a url"}, 10);
    EXPECT_EQ(ask(refused, "my server").error, Error::request_failed);

    cvdns::Server_Name_Query_Request_Http request(io, {server.base()}, 10);
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto failed = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 5; ++i) {
        request.request("n" + std::to_string(i), [answers, failed](const std::vector<std::string>&, Error e) {
            ++*answers;
            if (e == Error::request_failed) ++*failed;
        });
    }
    request.cancel();
    EXPECT_TRUE(eventually([&] { return answers->load() == 5; }));
    EXPECT_GE(failed->load(), 1);
    EXPECT_EQ(ask(request, "after").error, Error::request_failed);  // a cancelled client refuses
}

TEST_F(CvdnsNamedLookupHttp, NicknameThroughTheClient) {
    server.set("my server", 200, "127.0.0.3:9001\n");
    // No scripted request: the client builds its HTTP request from the configured base address.
    Lookup_Harness h({true, false}, [](cvdns::Lookup_Settings& s) { s.make_name_request = nullptr; }, {server.base()});
    const auto out = h.resolve_address("my server");
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.results, (std::vector<cvdns::CVDNSHostTuple>{{"127.0.0.3", 9001}}));
    EXPECT_EQ(out.text, "my server");
    EXPECT_TRUE(out.on_lookup_thread);
}

}  // namespace
}  // namespace cvdns_test
