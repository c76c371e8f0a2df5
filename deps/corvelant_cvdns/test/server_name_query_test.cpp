#include "client/server_name_query.h"

#include <gtest/gtest.h>

namespace cvdns = com::corvelant::cvdns;
using cvdns::servernames::Error;

namespace {

TEST(CvdnsNamedLookupRequest, UrlAndBaseAddress) {
    EXPECT_EQ(cvdns::named_lookup_base("http://127.0.0.1:8080/api"), "http://127.0.0.1:8080/api/");
    EXPECT_EQ(cvdns::named_lookup_base("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/");
    EXPECT_EQ(cvdns::named_lookup_base("").back(), '/');
    EXPECT_EQ(cvdns::named_lookup_url("http://h/", "my Server-1._~ü"), "http://h/lookup?name=my%20Server-1._~%C3%BC");
}

TEST(CvdnsNamedLookupRequest, ReplyEvaluation) {
    struct Case {
        uint32_t status;
        std::string body;
        std::vector<std::string> lines;
        Error error;
    };
    const std::vector<Case> cases = {
        {200, "1.2.3.4\nexample.com:9000\n", {"1.2.3.4", "example.com:9000"}, Error::success},
        {200, "\n\na\n\nb\n\n", {"a", "", "b"}, Error::success},
        {200, "a\r\nb", {"a\r", "b"}, Error::success},
        {200, "", {}, Error::not_found},
        {200, "\n\n\n", {}, Error::not_found},
        {404, "1.2.3.4", {}, Error::not_found},
        {500, "1.2.3.4", {}, Error::request_failed},
        {403, "", {}, Error::request_failed},
        {0, "", {}, Error::request_failed},
    };
    for (const auto& c : cases) {
        const auto [lines, error] = cvdns::evaluate_named_lookup_reply(c.status, c.body);
        EXPECT_EQ(lines, c.lines) << c.status << " " << c.body;
        EXPECT_EQ(error, c.error) << c.status << " " << c.body;
    }
}

}  // namespace
