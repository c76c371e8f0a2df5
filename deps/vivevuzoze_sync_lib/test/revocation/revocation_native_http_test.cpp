#include <gtest/gtest.h>

#include <future>

#include "http/http_peers.h"
#include "revocation/revocation_native_http.h"
#include "revocation/revoke_list.h"
#include "signed_list.h"
#include "threads/io_service_handler.h"

using namespace com::corvelant3::cv_common;
using namespace revocation_test;

// A whole download cycle over TLS against a loopback list service.
TEST(RevocationNativeHttp, DownloadsAndVerifiesOverHttps) {
    cvtest::http::TestCertificates certificates;
    const std::string body = list_body({key_bytes(3), key_bytes(4, 16)});
    std::unique_ptr<Signer> signer;
    cvtest::http::HttpServer server(
        [&](const cvtest::http::ReceivedRequest&) {
            return cvtest::http::Reply::send(cvtest::http::response(
                200, body,
                "X-Corvelant-Cv3-Signature: " + signer->signature(body) + "\r\nX-Corvelant-Cv3-Certificate: " +
                    signer->certificate() + "\r\nCache-Control: max-age=900\r\n"));
        },
        certificates.issue({"localhost"}));
    // The port is part of the host text the certificate chain must name.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    signer = std::make_unique<Signer>(host);

    std::promise<std::pair<bool, uint32_t>> finished;
    bool revoked = false;
    size_t size = 0;
    uint64_t next = 0;
    {
        IO_Service_Handler io;
        com::corvelant::native_http::Client_Settings settings;
        settings.ca_file = certificates.ca_file();
        auto getter = std::make_unique<Revocation_List_HTTP_Get_Data_Corve_Native_Http>(io.get_io_context(), settings);
        auto fetcher = std::make_unique<Get_Revocation_List_HTTP>("https://" + host + "/revocation-mycorvelantid",
                                                                  std::move(getter), signer->issuer.root());
        auto list = std::make_shared<Revoke_List>(
            io.get_io_context(), std::move(fetcher),
            [&](bool ok, uint32_t failures) { finished.set_value({ok, failures}); }, std::chrono::seconds(3600),
            std::chrono::seconds(2592000));
        list->check_refresh();
        auto result = finished.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), std::make_pair(true, 0u));
        list->stop();
        revoked = list->is_revoked(key_of(3));
        size = list->revoked()->size();
        next = list->next_download_unix_seconds();
    }
    EXPECT_TRUE(revoked);
    EXPECT_EQ(size, 1u);
    EXPECT_NEAR(static_cast<double>(next), static_cast<double>(unix_now() + 900), 2);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/revocation-mycorvelantid");
}

TEST(RevocationNativeHttp, RefusedConnectionIsAFailedDownload) {
    cvtest::http::HttpServer server([](const cvtest::http::ReceivedRequest&) {
        return cvtest::http::Reply::send({}, cvtest::http::Reply::After::reset);
    });
    const std::string url = server.url("/revocation-certificates");
    IO_Service_Handler io;
    Get_Revocation_List_HTTP fetcher(url, std::make_unique<Revocation_List_HTTP_Get_Data_Corve_Native_Http>(io.get_io_context()),
                                     chain_issuer::Chain_Issuer().root());
    std::promise<bool> got;
    fetcher.get_list([&](std::shared_ptr<const Revoked_Set> set, std::chrono::seconds interval) {
        got.set_value(set == nullptr && interval == std::chrono::seconds(3600));
    },
                     std::chrono::seconds(3600));
    auto result = got.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}
