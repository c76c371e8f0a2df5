// The downloader against the loopback HTTP server, plain and over TLS: statuses, the request it
// sends, the caps, both time-outs and each TLS failure. After every outcome but success the
// download folder is empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "http/http_peers.h"
#include "tempdir/temp_dir.h"
#include "update_client/downloader.h"

namespace client::updater {
namespace {

namespace fs = std::filesystem;
using cvtest::http::HttpServer;
using cvtest::http::Reply;
using cvtest::http::response;

// The outcome of one download: the result, or the text of the exception.
struct Outcome {
    // Empty when the download ended with an exception, whose text is then in error, or when it did
    // not end in time.
    std::optional<Download_Result> result;
    std::string error;
    bool ok() const { return result && std::holds_alternative<Download_Success>(*result); }
    const Download_Failed* failed() const { return result ? std::get_if<Download_Failed>(&*result) : nullptr; }
};

// Runs the downloader's event loop on its own thread while the test body waits on the future. Each
// test gets a fresh folder, certificates and limits, and may change the limits before it calls
// fetch.
class Downloading : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while no download is pending. The thread starts
    // last, when the loop and the guard already exist.
    Downloading() : work(loop.get_executor()), thread([this] { loop.run(); }) {
        limits.folder = fs::path(dir.path()) / "update";
        fs::create_directory(limits.folder);
        // Short windows so the time-out cases end quickly; nothing here depends on speed.
        limits.connect_timeout = std::chrono::milliseconds(500);
        // A transfer needs 1024 bytes per 500 ms here; tests with slow replies depend on this pair
        // or override it.
        limits.progress_window = std::chrono::milliseconds(500);
        limits.min_bytes_per_window = 1024;
    }
    ~Downloading() override {
        // The thread must be joined before the members go: destroying a joinable std::thread ends
        // the process, and run() still uses the loop.
        work.reset();
        loop.stop();
        thread.join();
    }

    Update_Server_Config config_for(const HttpServer& server, const std::string& scheme) {
        return Update_Server_Config{scheme, "127.0.0.1:" + std::to_string(server.port()), "/up/", std::nullopt,
                                    "latest", certificates.ca_file()};
    }
    Outcome fetch(const Update_Server_Config& config, const std::string& target = "linux/x64/latest/info.json") {
        auto downloader = download(loop, Download_Request{config, target}, limits);
        Outcome outcome;
        // Only bounds a hang: every case ends by itself well before.
        if (downloader->result().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // A non-fatal failure, since the fatal assertions cannot be used in a function that
            // returns a value. The returned outcome has neither result nor error.
            ADD_FAILURE() << "the download did not end";
            return outcome;
        }
        try {
            // get() rethrows the exception stored by a failed download. A status other than 200
            // arrives here as a result instead, so the tests can tell the two kinds of failure
            // apart.
            outcome.result = downloader->result().get();
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        return outcome;
    }
    // Counts every entry in the download folder, so a partial file under any name shows up.
    size_t files_left() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(limits.folder)) ++n;
        return n;
    }

    // Declared first and therefore destroyed last, after the loop and its thread.
    cvtest::TempDir dir;
    cvtest::http::TestCertificates certificates;
    Download_Limits limits;
    boost::asio::io_context loop;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread thread;
};

TEST_F(Downloading, StatusesOtherThan200AreFailuresAndLeaveNoFile) {
    struct Case {
        int status;
        std::string reason;
        std::string extra;
        // The server's own text is expected back, as "Gone Fishing" for 404 shows, and 299, which
        // has no standard text, gives "<unknown-status>".
        std::string expected_reason;
    };
    const Case cases[] = {
        {404, "Gone Fishing", "", "Gone Fishing"},
        {404, "", "", "Not Found"},
        {301, "Moved Permanently", "Location: http://127.0.0.1:1/x\r\n", "Moved Permanently"},
        {302, "Found", "Location: /elsewhere\r\n", "Found"},
        {204, "No Content", "", "No Content"},
        {206, "Partial Content", "Content-Range: bytes 0-1/10\r\n", "Partial Content"},
        {500, "", "", "Internal Server Error"},
        {299, "", "", "<unknown-status>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A new server for each row keeps the request count below to that row alone. The handler
        // may capture the row by reference because the server ends within the same pass.
        HttpServer server([&](const auto&) {
            // Two body bytes follow each header, so an empty folder afterwards shows that the body
            // of a refused status is not kept.
            std::string head = "HTTP/1.1 " + std::to_string(c.status) + " " + c.reason +
                               "\r\n" + c.extra + "Content-Length: 2\r\n\r\nno";
            return Reply::send(head, Reply::After::close);
        });
        const Outcome outcome = fetch(config_for(server, "http"));
        // Fatal, because the next lines dereference the pointer, which is null for a success or an
        // exception.
        ASSERT_TRUE(outcome.failed()) << outcome.error;
        EXPECT_EQ(outcome.failed()->code, c.status);
        EXPECT_EQ(outcome.failed()->reason, c.expected_reason);
        EXPECT_EQ(server.requests().size(), 1u);  // a redirect is not followed
        EXPECT_EQ(files_left(), 0u);
    }
}

TEST_F(Downloading, A200BodyBecomesTheFileEvenWhenEmpty) {
    for (const std::string& body : std::vector<std::string>{"{\"timestamp\":1}", ""}) {
        HttpServer server([&](const auto&) { return Reply::send(response(200, body)); });
        const Outcome outcome = fetch(config_for(server, "http"));
        ASSERT_TRUE(outcome.ok()) << outcome.error;
        // A successful download leaves its file to the receiver, so the test removes it itself
        // before the next pass.
        const fs::path path = std::get<Download_Success>(*outcome.result).path;
        EXPECT_TRUE(path.is_absolute());
        EXPECT_EQ(path.parent_path(), limits.folder);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
        fs::remove(path);
    }
}

// Each row fetches the same target and compares the request as the server recorded it. Credentials
// may appear only in the rows that use https.
TEST_F(Downloading, TheRequestCarriesTargetHostAgentAndCredentialsOnlyOverTls) {
    auto identity = certificates.issue({"localhost"});
    struct Case {
        const char* scheme;
        std::optional<Update_Credentials> credentials;
        const char* authorization;  // nullptr: no field
    };
    const Case cases[] = {
        {"http", std::nullopt, nullptr},
        {"http", Update_Credentials{"corvelant5", "secret"}, nullptr},  // never in the clear
        {"https", std::nullopt, nullptr},
        {"https", Update_Credentials{"corvelant5", "secret"}, "Basic Y29ydmVsYW50NTpzZWNyZXQ="},
        {"https", Update_Credentials{"", ""}, "Basic Og=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + (c.credentials ? " with credentials" : ""));
        const bool tls = std::string(c.scheme) == "https";
        // Both servers answer through the same handler; passing the identity is what makes one of
        // them speak TLS.
        auto server = tls ? std::make_unique<HttpServer>(cvtest::http::echo, identity)
                          : std::make_unique<HttpServer>(cvtest::http::echo);
        Update_Server_Config config = config_for(*server, c.scheme);
        config.credentials = c.credentials;
        const Outcome outcome = fetch(config);
        ASSERT_TRUE(outcome.ok()) << outcome.error;
        fs::remove(std::get<Download_Success>(*outcome.result).path);
        // at() throws when no request was recorded, which fails the test instead of reading past
        // the end.
        const auto request = server->requests().at(0);
        EXPECT_EQ(request.method, "GET");
        // The configured path "/up/" is put in front of the target given to fetch.
        EXPECT_EQ(request.target, "/up/linux/x64/latest/info.json");
        EXPECT_EQ(request.headers.at("host"), config.host);
        EXPECT_EQ(request.headers.at("user-agent"), "corvelant.downloader/1.0");
        EXPECT_EQ(request.headers.count("connection"), 0u);
        if (c.authorization)
            EXPECT_EQ(request.headers.at("authorization"), c.authorization);
        else
            EXPECT_EQ(request.headers.count("authorization"), 0u);
    }
}

TEST_F(Downloading, CapsAndBrokenAnswersEndWithAnErrorAndNoFile) {
    // Low enough for the oversized replies to cross quickly, while the 900-byte bodies stay below
    // it and have to fail for another reason.
    limits.body_limit_bytes = 1000;
    struct Case {
        const char* name;
        std::function<Reply()> reply;
    };
    const Case cases[] = {
        {"length over the cap", [] { return Reply::send(response(200, std::string(1001, 'x'))); }},
        {"endless chunked",
         [] {
             Reply r = Reply::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Reply::After::close);
             // Chunk sizes are hexadecimal, so "100" announces 256 bytes. Three chunks make 768
             // bytes and the fourth makes 1024, which crosses the cap of 1000 without any
             // announced length.
             r.more = [] { return "100\r\n" + std::string(256, 'x') + "\r\n"; };
             return r;
         }},
        {"endless close-delimited",
         [] {
             Reply r = Reply::send("HTTP/1.1 200 OK\r\n\r\n", Reply::After::close);
             // With neither a length nor chunks, only closing the connection would end this body,
             // so the cap has to be applied to the bytes as they arrive.
             r.more = [] { return std::string(256, 'x'); };
             return r;
         }},
        {"header over 8192 bytes",
         [] { return Reply::send(response(200, "x", "X-Pad: " + std::string(8200, 'p') + "\r\n")); }},
        {"reset mid-body",
         [] {
             Reply r = Reply::send(response(200, std::string(900, 'x')), Reply::After::reset);
             // The header announces 900 bytes but the reply is cut short, so the download must
             // notice the missing rest and not take the part for a whole file.
             r.cut_after = 300;
             return r;
         }},
        {"close mid-body",
         [] {
             Reply r = Reply::send(response(200, std::string(900, 'x')), Reply::After::close);
             r.cut_after = 300;
             return r;
         }},
        {"garbage instead of a status line", [] { return Reply::send("\x16\x03\x01garbage\r\n\r\n", Reply::After::close); }},
        {"silence after connecting", [] { return Reply::silence(); }},
        {"one byte per interval",
         [] {
             Reply r = Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n", Reply::After::close);
             r.more = [] { return std::string(1, 'x'); };
             // One byte every 50 ms is about 10 bytes in a 500 ms window, far below the floor of
             // 1024, although the connection is never idle for long.
             r.more_interval = std::chrono::milliseconds(50);
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const auto&) { return c.reply(); });
        const Outcome outcome = fetch(config_for(server, "http"));
        // No result at all is expected: a broken transfer ends as an exception, even where a 200
        // status had already arrived.
        EXPECT_FALSE(outcome.result);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(files_left(), 0u);
    }
}

// Checks the arithmetic alone, without a server. 100 MiB is 104857600 bytes, which at 16384 a
// second takes 6400 s and beats 30 minutes; 1 MiB would take only 64 s, so 30 minutes stand.
TEST(Download_Deadline, TheLongerOfThirtyMinutesAndTheSizeAt16KiBASecond) {
    using std::chrono::seconds;
    const struct {
        uint64_t body_limit;
        // Zero has its own row because it cannot be used as a divisor.
        uint64_t bytes_per_second;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {1u << 20, 16u << 10, std::chrono::minutes(30)},            // the information file
        {16384u * 1800, 16u << 10, std::chrono::minutes(30)},       // exactly 30 minutes by size
        {16384u * 1800 + 1, 16u << 10, seconds(1801)},              // a part second counts whole
        {100u << 20, 16u << 10, seconds(6400)},                     // 100 MiB
        {100'000'000, 16u << 10, seconds(6104)},                    // 100 MB
        {1u << 30, 16u << 10, seconds(65536)},                      // the largest patch
        {1u << 30, 0, std::chrono::minutes(30)},                    // no rate: only the time
        {UINT64_MAX, 1, seconds(int64_t(1) << 32)},                 // capped
    };
    for (const auto& c : cases) {
        // Only the size and the rate are set, so the 30 minutes in the table come from the default
        // minimum time.
        Download_Limits limits;
        limits.body_limit_bytes = c.body_limit;
        limits.total_bytes_per_second = c.bytes_per_second;
        EXPECT_EQ(total_deadline(limits).count(), c.expected.count()) << c.body_limit << " at " << c.bytes_per_second;
    }
}

TEST_F(Downloading, ATrickleAboveTheProgressFloorEndsAtTheTotalDeadline) {
    // One byte every 20 ms of a 100000-byte body: above a floor of one byte per window, and about
    // half an hour to finish.
    HttpServer server([](const auto&) {
        Reply r = Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", Reply::After::close);
        // At 20 ms a byte, about 250 bytes arrive in a 5 s window, so the floor of one byte set
        // below cannot end the transfer.
        r.more = [] { return std::string(1, 'x'); };
        r.more_interval = std::chrono::milliseconds(20);
        return r;
    });
    limits.body_limit_bytes = 100000;
    limits.progress_window = std::chrono::seconds(5);
    limits.min_bytes_per_window = 1;
    // The deadline is the longer of this and the time by size. 100000 bytes at 2^30 a second round
    // up to 1 s, so it is 1 s, well before the first progress window closes.
    limits.min_total_time = std::chrono::seconds(1);
    limits.total_bytes_per_second = 1u << 30;  // the size adds nothing
    const Outcome outcome = fetch(config_for(server, "http"), "linux/x64/latest/1-2.patch");
    EXPECT_FALSE(outcome.result);
    // The text is checked because any other time-out would also leave the result empty.
    EXPECT_NE(outcome.error.find("total deadline"), std::string::npos) << outcome.error;
    EXPECT_EQ(files_left(), 0u);
}

TEST_F(Downloading, ConnectingFailsOnRefusalDeadlineAndEachTlsFault) {
    auto good = certificates.issue({"localhost"});
    struct Case {
        const char* name;
        // A factory rather than a server, so each one is started only when its row runs; it
        // returns null for the row that needs a port with no server.
        std::function<std::unique_ptr<HttpServer>()> server;
        std::string host;  // "<port>" is replaced
        std::string scheme = "https";
    };
    const Case cases[] = {
        {"untrusted CA", [&] { return std::make_unique<HttpServer>(cvtest::http::echo, certificates.issue_untrusted({"localhost"})); },
         "localhost:<port>"},
        {"name mismatch", [&] { return std::make_unique<HttpServer>(cvtest::http::echo, certificates.issue({"other.test"})); },
         "localhost:<port>"},
        {"expired certificate",
         [&] { return std::make_unique<HttpServer>(cvtest::http::echo, certificates.issue({"localhost"}, true)); },
         "localhost:<port>"},
        {"plain server behind https", [&] { return std::make_unique<HttpServer>(cvtest::http::echo); }, "localhost:<port>"},
        {"handshake never answered",
         [&] {
             // Uses the good certificate, so the unanswered handshake is the only thing that can
             // fail; the 500 ms connect time-out has to end it.
             auto s = std::make_unique<HttpServer>(cvtest::http::echo, good);
             s->set_accept_only(true);
             return s;
         },
         "localhost:<port>"},
        {"port that refuses", [] { return nullptr; }, "127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = c.server();
        std::string host = c.host;
        // The port is known only once the server runs. The null check also skips the row without a
        // placeholder, where find() would return npos and replace() would throw.
        if (server) host.replace(host.find("<port>"), 6, std::to_string(server->port()));
        // Credentials are set in every row, so that sending them too early would show in the
        // recorded requests.
        Update_Server_Config config{c.scheme, host, "/", Update_Credentials{"u", "p"}, "latest", certificates.ca_file()};
        const Outcome outcome = fetch(config);
        EXPECT_FALSE(outcome.result);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(files_left(), 0u);
        // The credentials never reach a server that failed the checks.
        if (server) {
            for (const auto& request : server->requests()) EXPECT_EQ(request.headers.count("authorization"), 0u);
        }
    }
    // The same server with the right name and CA works.
    HttpServer server(cvtest::http::echo, good);
    Update_Server_Config config{"https", "localhost:" + std::to_string(server.port()), "/", std::nullopt, "latest",
                                certificates.ca_file()};
    // A control for the rows above: it shows that their failures come from the changed
    // certificate, name or server and not from the common set-up.
    EXPECT_TRUE(fetch(config).ok());
}

// A channel with "..", a path with a line break and a host with a line break must each be refused
// before any connection is opened.
TEST_F(Downloading, ARequestTheConfigurationCannotBuildSendsNothing) {
    HttpServer server(cvtest::http::echo);
    for (auto change : std::vector<std::function<void(Update_Server_Config&)>>{
             [](auto& c) { c.channel = "../x"; }, [](auto& c) { c.path = "/a\r\nX: 1/"; },
             [](auto& c) { c.host += "\r\n"; }}) {
        // Built anew for each change, so every refusal is caused by one bad field alone.
        Update_Server_Config config = config_for(server, "http");
        change(config);
        const Outcome outcome = fetch(config);
        EXPECT_FALSE(outcome.result);
    }
    // Checked once after the loop, as one server is shared by all three attempts; counting
    // connections is stricter than counting requests.
    EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(Downloading, AnAbandonedDownloadLeavesNoFile) {
    HttpServer server([](const auto&) {
        // Sends 3 of the 100000 announced bytes and then goes silent, which leaves the body's file
        // in the folder and the transfer unfinished.
        Reply r = Reply::send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc", Reply::After::silence);
        return r;
    });
    // Raised to the announced length, so the cap does not refuse the reply before a file is made.
    limits.body_limit_bytes = 100000;
    auto downloader = download(loop, Download_Request{config_for(server, "http"), "x"}, limits);
    // Wait (bounded) until the body's file exists, then drop the download.
    for (int i = 0; i < 3000 && files_left() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without this check the test could pass with no file ever created.
    ASSERT_EQ(files_left(), 1u);
    std::promise<void> dropped;
    // The pointer is dropped on the loop's only thread, so this cannot overlap with one of the
    // download's handlers.
    boost::asio::post(loop, [&] {
        downloader.reset();
        dropped.set_value();
    });
    // Keeps the promise and the pointer, both captured by reference, alive until the posted
    // handler has used them.
    dropped.get_future().wait();
    // Pending operations still hold the downloader; it ends, and removes the file, when they do.
    server.stop();
    // Polls for up to 3000 times 10 ms, about 30 s, and leaves the loop as soon as the folder is
    // empty.
    for (int i = 0; i < 3000 && files_left() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(files_left(), 0u);
}

}  // namespace
}  // namespace client::updater
