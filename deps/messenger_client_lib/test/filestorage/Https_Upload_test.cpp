/*
 * Runs real uploads through the client's file storage service against local HTTPS servers and
 * checks the events, the stored status and the requests that arrive. The fixture starts a client
 * root, turns its two UI callbacks into per-file event lists, and queues jobs by hand in place of
 * the uploadFile reply handler. Events are recorded under one mutex, which also guards the
 * substitute clock and the per-test event handler, while the test body waits on a condition
 * variable. A test sets the upload settings and any handler first, then queues, waits for
 * completion and compares. The client is destroyed in TearDown, after the locals of the test body
 * have gone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "filestorage/File_Storage_Messages.h"
#include "certs/Root_Ca_Bundle.h"
#include "filestorage/File_Storage_Service.h"
#include "filestorage/File_Storage_Types.h"
#include "filestorage/Upload_Preparation.h"
#include "http/http_peers.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;
using lib::filestorage::File_Storage_Service;
using lib::filestorage::Upload_Job;
using lib::filestorage::Upload_Settings;
using lib::filestorage::Upload_Status;
using namespace std::chrono_literals;
namespace http = cvtest::http;

// Bounds a wait that should end much sooner. It is longer than the 30s upload limit that most
// tests use, so an upload that runs into that limit still ends before the test gives up on it.
constexpr auto kHangBound = 120s;

// One recorded callback. A progress event carries the byte counts and leaves error at -1, so it
// can't pass for a success, which is 0. A completion carries the error and has both counts at 0,
// so loops over the counts have to skip it.
struct Event {
    bool completion = false;
    int64_t sent = 0, total = 0;
    int error = -1;
};

// Reads the raw bytes without skipping whitespace or translating line ends. A file that can't be
// opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HttpsUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<lib::Client_Root>(folder_.file("data"), folder_.path(), true, "");
        root_->initialise("system");
        // Both callbacks are in place before start(), and both reduce their message to an Event
        // for record(). They capture this, so they depend on the fixture's mutex, map and handler
        // being alive.
        root_->register_ui_callback("upload_progress_updated", [this](lib::Message_Ptr m) {
            auto* e = dynamic_cast<lib::External_Message_UI_Upload_Progress_Updated*>(m.get());
            record(e->file_id.id(), {false, e->bytes_uploaded, e->bytes_total, -1});
        });
        root_->register_ui_callback("upload_completed", [this](lib::Message_Ptr m) {
            auto* e = dynamic_cast<lib::External_Message_UI_Upload_Completed*>(m.get());
            record(e->file_id.id(), {true, 0, 0, e->error.value()});
        });
        root_->start();
        // The reference form of dynamic_cast throws std::bad_cast if the service is of another
        // type. The pointer is borrowed and must not be used once root_ has been reset.
        service_ = &dynamic_cast<File_Storage_Service&>(root_->get_service(lib::Service_Kind::FILE_STORAGE));
        configure(30s, 0s);
    }
    // The callbacks and the clock use mutex_, events_ and on_event_, which are declared after
    // root_ and would therefore be destroyed before it. Resetting root_ here ends the client while
    // they still exist.
    void TearDown() override { root_.reset(); }

    // Each read of the clock moves it on by `step`.
    void configure(std::chrono::milliseconds limit, std::chrono::milliseconds step) {
        // This clock paces the progress events and does not drive the time limit: the stall rows
        // run with a step of 0 and a limit of 300ms and still end. With a step of 0 the reported
        // progress is the first step and the final count; with 1s each step is reported.
        Upload_Settings settings;
        settings.trusted_roots = read_file(certs_.ca_file());
        settings.time_limit = limit;
        settings.clock = [this, step] {
            // The clock is read from the client's side while the test body may be calling
            // configure(). The value carries on from one configure() to the next, so it never runs
            // backwards between table rows.
            std::lock_guard lock(mutex_);
            clock_ += step;
            return clock_;
        };
        service_->set_upload_settings(std::move(settings));
    }

    void record(const std::string& id, Event e) {
        // The handler runs with mutex_ held, on the thread that delivers the event. std::mutex is
        // not recursive, so a handler must not call events(), set_on_event() or anything that
        // records an event or reads the clock on the same thread.
        std::lock_guard lock(mutex_);
        events_[id].push_back(e);
        on_event_(id, e);
        changed_.notify_all();
    }
    void set_on_event(std::function<void(const std::string&, const Event&)> f) {
        // Taking the lock means no earlier handler is still running when this returns. A test can
        // then let go of the locals that the old handler captured by reference.
        std::lock_guard lock(mutex_);
        on_event_ = std::move(f);
    }
    std::vector<Event> events(const std::string& id) {
        // Returns a copy, so the caller can examine it while more events arrive. An id with no
        // events gives an empty list, which the shut-down test uses to show that a job left no
        // trace.
        std::lock_guard lock(mutex_);
        return events_[id];
    }
    // The completion event, and then its record in the status (written right after the event).
    bool wait_completed(const std::string& id) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first wait, so a completion that came before this
        // call is found at once. On a time-out it yields false and the test fails instead of
        // hanging.
        const bool event = changed_.wait_for(lock, kHangBound, [&] {
            for (const auto& e : events_[id])
                if (e.completion) return true;
            return false;
        });
        // record() and the clock need this mutex, so holding it during the poll below would block
        // the upload that is being waited for.
        lock.unlock();
        const auto end = std::chrono::steady_clock::now() + kHangBound;
        Upload_Status status;
        // Nothing signals the write of the status, so it is polled, with a fresh time bound of its
        // own.
        while (!(service_->upload_status(id, status) && status.completed) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return event && status.completed;
    }

    // Queues an upload as the uploadFile reply handler does: the first progress event, then the job.
    std::string queue(const std::string& uri, const std::string& verb, const std::map<std::string, std::string>& headers,
                      bool is_file, const std::string& source, uint64_t size) {
        // Each test has a new fixture, so its first upload is "file-1" and its second "file-2".
        // Some tests name "file-1" in their handlers, so the numbering must stay as it is.
        const std::string id = "file-" + std::to_string(++next_id_);
        auto reply = std::make_shared<api::UploadFileReply>();
        reply->mutable_upload()->set_uri(uri);
        reply->mutable_upload()->set_verb(verb);
        for (const auto& [k, v] : headers) (*reply->mutable_upload()->mutable_headers())[k] = v;
        reply->mutable_download()->set_uri("https://localhost/download/" + id);
        reply->mutable_id()->set_id(id);
        Upload_Status status;
        // The size is narrowed to 32 bits here. The largest body in these tests is 8 << 20 =
        // 8388608 bytes, which fits.
        status.bytes_total = static_cast<int32_t>(size);
        status.content_type = "image/png";
        status.download = reply->download();
        // Reported before the job is queued so that the first event is this one, with 0 bytes
        // sent. The tests' event counts include it, and their handlers tell it from the send
        // loop's events by sent == 0.
        service_->report_upload_progress(reply->id(), status);
        auto job = std::make_shared<Upload_Job>();
        // With is_file set, source is a path and goes into the job's source; otherwise it is the
        // body itself and goes into data. The size is whatever the caller states, not measured
        // here.
        job->is_file = is_file;
        job->service = service_;
        job->size = size;
        job->reply = reply;
        (is_file ? job->source : job->data) = source;
        service_->queue_upload(job);
        return id;
    }

    cvtest::TempDir folder_;
    http::TestCertificates certs_;
    std::unique_ptr<lib::Client_Root> root_;
    File_Storage_Service* service_ = nullptr;
    // Guards events_, on_event_ and clock_, which the client's threads and the test body share.
    // next_id_ is outside it because queue() is called from the test body alone.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<Event>> events_;
    // Starts as a function that does nothing, because record() calls it without a check and an
    // empty std::function would throw std::bad_function_call.
    std::function<void(const std::string&, const Event&)> on_event_ = [](const std::string&, const Event&) {};
    std::chrono::steady_clock::time_point clock_{};
    int next_id_ = 0;
};

// Sends one upload per row through the same client, each to a server of its own. Since the service
// is not restarted between rows, the table also shows that a failed upload leaves the queue able
// to run the next.
TEST_F(HttpsUploadTest, UploadTable) {
    const http::TlsIdentity localhost = certs_.issue({"localhost"});
    const std::string body(1 << 20, 'b');
    // 300000 bytes is more than one send step of 262144, so the file row needs more than a single
    // step.
    const std::string file_body(300000, 'f');
    ::mkfifo(folder_.file("pipe").c_str(), 0600);
    {
        // The inner block closes the stream, and so flushes it, before any upload opens the file.
        std::ofstream(folder_.file("photo.png"), std::ios::binary) << file_body;
    }
    const auto ok = [](const http::ReceivedRequest&) { return http::Reply::send(http::response(200, "")); };
    const auto status = [](int code) {
        return [code](const http::ReceivedRequest&) { return http::Reply::send(http::response(code, "", "", "X")); };
    };

    // The defaults describe a PUT that succeeds, so a row names just what differs. Designated
    // initialisers must follow the order of declaration, so a new field's place here decides where
    // rows may set it.
    struct Row {
        std::string name;
        std::string uri = "https://localhost:{port}/upload/x?k=v";  // {port}: the server's
        std::string verb = "PUT";
        std::map<std::string, std::string> headers = {};
        http::Handler handler = nullptr;
        std::optional<http::TlsIdentity> identity = std::nullopt;
        bool is_file = false;
        std::string source = {};
        // In this table 0 is success, 1403 answers status 403, and 1001 covers the other statuses,
        // unusable verbs, plain http and unusable files. Malformed addresses, certificate
        // failures, dropped connections and time-outs give 1251.
        int error = 0;
        bool accept_only = false;
        std::chrono::milliseconds limit = 30s;
        std::chrono::milliseconds clock_step = 0ms;
        std::function<void(const http::HttpServer&, const std::vector<Event>&)> check = nullptr;
    };
    // Wraps a check of the request itself. ASSERT_EQ returns from this lambda alone, so
    // requests[0] is not touched when the count is wrong, and the table goes on with the next row.
    const auto one_request = [](const std::function<void(const http::ReceivedRequest&)>& check) {
        return [check](const http::HttpServer& server, const std::vector<Event>&) {
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            check(requests[0]);
        };
    };
    // For jobs that must be turned down before any network use. The send loop never starts, so no
    // progress event comes between the two that are expected.
    const auto no_connection = [](const http::HttpServer& server, const std::vector<Event>& events) {
        EXPECT_EQ(server.connections_accepted(), 0u);
        EXPECT_EQ(events.size(), 2u);  // the queued progress and the completion
    };

    // The checks capture body and file_body by reference, which works because the table lives no
    // longer than they do. Rows without an identity use the localhost certificate.
    const std::vector<Row> rows = {
        {.name = "success, fixed clock: 0 of total, first step, final, completion",
         .verb = "put", .handler = ok, .source = body,
         .check = [&](const http::HttpServer& server, const std::vector<Event>& events) {
             // The body is 1048576 bytes, at least four steps of 262144. With the clock standing
             // still the steps in the middle are not reported, which leaves the queued event, the
             // first step, the final count and the completion.
             ASSERT_EQ(events.size(), 4u);
             EXPECT_EQ(events[0].sent, 0);
             EXPECT_GT(events[1].sent, 0);
             EXPECT_LT(events[1].sent, int64_t(body.size()));
             EXPECT_EQ(events[2].sent, int64_t(body.size()));
             // The completion is skipped because its total is 0.
             for (const auto& e : events) {
                 if (!e.completion) {
                     EXPECT_EQ(e.total, int64_t(body.size()));
                 }
             }
             const auto requests = server.requests();
             ASSERT_EQ(requests.size(), 1u);
             EXPECT_EQ(requests[0].method, "PUT");
             EXPECT_EQ(requests[0].target, "/upload/x?k=v");
             EXPECT_EQ(requests[0].body, body);
         }},
        {.name = "moving clock: a progress event per step, never past the total, header bytes counted",
         .handler = ok, .source = body, .clock_step = 1s,
         .check = [&](const http::HttpServer&, const std::vector<Event>& events) {
             // At least seven events: the queued one, the completion and five or more between
             // them. This size also keeps the unsigned index arithmetic below from wrapping round.
             ASSERT_GT(events.size(), 6u);
             // Stops before the completion, whose sent count of 0 would break the rising order.
             for (size_t i = 1; i + 1 < events.size(); ++i) {
                 EXPECT_GE(events[i].sent, events[i - 1].sent);
                 EXPECT_LE(events[i].sent, int64_t(body.size()));
             }
             // Steps of at most 262144 bytes.
             for (size_t i = 2; i + 2 < events.size(); ++i) EXPECT_LE(events[i].sent - events[i - 1].sent, 262144);
             // The last progress event equals the body size exactly, although header bytes are
             // counted on the way, so the reported figure is capped at the total.
             EXPECT_EQ(events[events.size() - 2].sent, int64_t(body.size()));
         }},
        {.name = "target without query keeps its ?, Host always has the port, POST",
         .uri = "https://localhost:{port}/x", .verb = "Post", .handler = ok, .source = "abc",
         .check = one_request([](const http::ReceivedRequest& r) {
             EXPECT_EQ(r.method, "POST");
             EXPECT_EQ(r.target, "/x?");
             // rfind with position 0 tests for a prefix; the port itself differs from run to run.
             EXPECT_EQ(r.headers.at("host").rfind("localhost:", 0), 0u);
             // queue() puts image/png in the status, but the request gets a Content-Type only when
             // the reply's headers hold one.
             EXPECT_EQ(r.headers.count("content-type"), 0u);
         })},
        {.name = "server-given fields: Host kept, User-Agent and framing replaced, unsafe ones left out",
         .headers = {{"User-Agent", "other"}, {"Content-Length", "5"}, {"Host", "given.example"},
                     {"Content-Type", "image/png"}, {"Transfer-Encoding", "chunked"},
                     {"X-Bad", "a\r\nX-Injected: 1"}, {"X-Good", "yes"}},
         .handler = ok, .source = "0123456789",
         .check = one_request([](const http::ReceivedRequest& r) {
             EXPECT_EQ(r.headers.at("host"), "given.example");
             EXPECT_EQ(r.headers.at("user-agent"), "Boost.Beast/181");
             // The length is that of the ten-byte body, not the 5 given in the headers, which
             // would have cut the body short for the receiver.
             EXPECT_EQ(r.headers.at("content-length"), "10");
             EXPECT_EQ(r.headers.at("content-type"), "image/png");
             EXPECT_EQ(r.headers.at("x-good"), "yes");
             EXPECT_EQ(r.headers.count("transfer-encoding"), 0u);
             // The value holds a CR LF that would end the line and begin another field. The whole
             // field is dropped, not trimmed, so neither name may arrive.
             EXPECT_EQ(r.headers.count("x-bad"), 0u);
             EXPECT_EQ(r.headers.count("x-injected"), 0u);
             EXPECT_EQ(r.body, "0123456789");
             // The server's fields, then User-Agent and Content-Length.
             EXPECT_LT(r.raw.find("X-Good:"), r.raw.find("User-Agent:"));
             EXPECT_LT(r.raw.find("User-Agent:"), r.raw.find("Content-Length:"));
         })},
        {.name = "empty body: Content-Length 0, progress 0 of 0", .handler = ok, .source = "",
         .check = [](const http::HttpServer& server, const std::vector<Event>& events) {
             ASSERT_EQ(server.requests().size(), 1u);
             EXPECT_EQ(server.requests()[0].headers.at("content-length"), "0");
             for (const auto& e : events) {
                 if (!e.completion) {
                     // Neither count is negative here, so a sum of 0 means that both are 0.
                     EXPECT_EQ(e.sent + e.total, 0);
                 }
             }
         }},
        {.name = "file body", .handler = ok, .is_file = true, .source = folder_.file("photo.png"),
         .check = one_request([&](const http::ReceivedRequest& r) { EXPECT_EQ(r.body, file_body); })},
        {.name = "201", .handler = status(201), .source = "x", .error = 1001},
        {.name = "403", .handler = status(403), .source = "x", .error = 1403},
        {.name = "500", .handler = status(500), .source = "x", .error = 1001},
        {.name = "no answer", .handler = [](const http::ReceivedRequest&) { return http::Reply::send("", http::Reply::After::reset); },
         .source = "x", .error = 1251},
        {.name = "verb PATCH", .verb = "PATCH", .handler = ok, .source = "x", .error = 1001, .check = no_connection},
        {.name = "empty verb", .verb = "", .handler = ok, .source = "x", .error = 1001, .check = no_connection},
        {.name = "plain http refused with a completion", .uri = "http://localhost:{port}/x", .handler = ok,
         .source = "x", .error = 1001, .check = no_connection},
        {.name = "ftp address", .uri = "ftp://localhost:{port}/x", .handler = ok, .source = "x", .error = 1251,
         .check = no_connection},
        {.name = "query without =", .uri = "https://localhost:{port}/x?flag", .handler = ok, .source = "x",
         .error = 1251, .check = no_connection},
        {.name = "port 0", .uri = "https://localhost:0/x", .handler = ok, .source = "x", .error = 1251,
         .check = no_connection},
        {.name = "port 99999999", .uri = "https://localhost:99999999/x", .handler = ok, .source = "x",
         .error = 1251, .check = no_connection},
        {.name = "CR LF in the address", .uri = "https://localhost:{port}/x\r\nX-Injected:1?k=v", .handler = ok,
         .source = "x", .error = 1251, .check = no_connection},
        {.name = "host of 300 characters", .uri = "https://" + std::string(300, 'h') + ":{port}/x", .handler = ok,
         .source = "x", .error = 1251, .check = no_connection},
        {.name = "certificate for another name", .handler = ok, .identity = certs_.issue({"other.test"}),
         .source = "x", .error = 1251},
        {.name = "expired certificate", .handler = ok, .identity = certs_.issue({"localhost"}, true), .source = "x",
         .error = 1251},
        {.name = "unknown CA", .handler = ok, .identity = certs_.issue_untrusted({"localhost"}), .source = "x",
         .error = 1251},
        {.name = "address with the loopback in the certificate", .uri = "https://127.0.0.1:{port}/x", .handler = ok,
         .identity = certs_.issue({"other.test"}), .source = "x"},
        {.name = "address missing from the certificate", .uri = "https://127.0.0.1:{port}/x", .handler = ok,
         .identity = certs_.issue({"localhost"}, false, false), .source = "x", .error = 1251},
        {.name = "stall in the handshake", .handler = ok, .source = "x", .error = 1251, .accept_only = true,
         .limit = 300ms},
        {.name = "stall in the response", .handler = [](const http::ReceivedRequest&) { return http::Reply::silence(); },
         .source = "x", .error = 1251, .limit = 300ms},
        {.name = "missing file", .handler = ok, .is_file = true, .source = folder_.file("missing"), .error = 1001,
         .check = no_connection},
        {.name = "directory", .handler = ok, .is_file = true, .source = folder_.path(), .error = 1001,
         .check = no_connection},
        {.name = "FIFO", .handler = ok, .is_file = true, .source = folder_.file("pipe"), .error = 1001,
         .check = no_connection},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row makes its connection and request counts start at 0, so the
        // checks see this row's traffic alone.
        http::HttpServer server(row.handler, row.identity.value_or(localhost));
        // Has to be set before the job is queued, since the upload may connect straight away.
        server.set_accept_only(row.accept_only);
        configure(row.limit, row.clock_step);
        std::string uri = row.uri;
        // 6 is the length of "{port}". Rows that give a port of their own have no placeholder and
        // keep their address unchanged.
        if (const size_t at = uri.find("{port}"); at != std::string::npos)
            uri.replace(at, 6, std::to_string(server.port()));
        // Each file row states 300000 bytes, also those whose source is missing, a directory or a
        // FIFO. They show that the source is judged by what it is, not by the stated size.
        const uint64_t size = row.is_file ? file_body.size() : row.source.size();
        const std::string id = queue(uri, row.verb, row.headers, row.is_file, row.source, size);
        ASSERT_TRUE(wait_completed(id));
        const auto got = events(id);
        // Exactly one completion, the last event, with the row's code; the status records it.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.front().sent, 0);
        EXPECT_EQ(got.front().total, int64_t(size));
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Event& e) { return e.completion; }), 1);
        EXPECT_TRUE(got.back().completion);
        EXPECT_EQ(got.back().error, row.error);
        Upload_Status stored;
        ASSERT_TRUE(service_->upload_status(id, stored));
        EXPECT_TRUE(stored.completed);
        EXPECT_EQ(stored.error.value(), row.error);
        // The content type set when the upload was queued must survive the later updates of the
        // status.
        EXPECT_EQ(stored.content_type, "image/png");
        if (row.check) row.check(server, got);
    }
}

TEST_F(HttpsUploadTest, DeletingDuringTheSendInterruptsIt) {
    http::HttpServer server([](const http::ReceivedRequest&) { return http::Reply::send(http::response(200, "")); },
                            certs_.issue({"localhost"}));
    // The first progress event of the send loop (on the I/O thread) deletes the file.
    set_on_event([this](const std::string& id, const Event& e) {
        // Passes over the queued event, which has 0 bytes sent. With the clock standing still, the
        // first step is then the one event that triggers the deletion.
        if (e.completion || e.sent == 0) return;
        api::FileId file;
        file.set_id(id);
        // Called from inside record(), so the test relies on delete_file() not reporting an event
        // on this same thread.
        service_->delete_file({"me", "dc"}, file, [](std::error_code) {});
    });
    const std::string body(1 << 20, 'd');
    const std::string id =
        queue("https://localhost:" + std::to_string(server.port()) + "/x", "PUT", {}, false, body, body.size());
    ASSERT_TRUE(wait_completed(id));
    const auto got = events(id);
    // The queued event, the first step and the completion. A fourth would mean that the send had
    // gone on to its final count after the deletion.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_LT(got[1].sent, int64_t(body.size()));
    EXPECT_EQ(got[2].error, 1251);
    api::FileId file;
    file.set_id(id);
    // The cancellation stays on record after the upload has ended.
    EXPECT_TRUE(service_->is_upload_cancelled(file));
}

TEST_F(HttpsUploadTest, ChangesDuringTheSend) {
    // The file grows after the first step: the body is the file as it was opened. The server
    // goes away in the middle of the next body: the upload is interrupted.
    const std::string original(1 << 20, 'g');
    const std::string path = folder_.file("growing.bin");
    std::ofstream(path, std::ios::binary) << original;
    http::HttpServer grows([](const http::ReceivedRequest&) { return http::Reply::send(http::response(200, "")); },
                           certs_.issue({"localhost"}));
    auto vanishing = std::make_unique<http::HttpServer>(
        [](const http::ReceivedRequest&) { return http::Reply::send(http::response(200, "")); },
        certs_.issue({"localhost"}));
    // The handler compares ids with this, so it must be set before queue() is called. queue()
    // returns the id only after the first events may already have come.
    std::string growing_id;
    set_on_event([&](const std::string& id, const Event& e) {
        if (e.completion || e.sent == 0) return;
        // The temporary stream closes at the end of the statement, so the four extra bytes are in
        // the file while later steps are still being read.
        if (id == growing_id) std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        else if (vanishing) vanishing->stop();
    });
    growing_id = "file-1";
    const std::string a =
        queue("https://localhost:" + std::to_string(grows.port()) + "/x", "PUT", {}, true, path, original.size());
    ASSERT_TRUE(wait_completed(a));
    EXPECT_EQ(events(a).back().error, 0);
    ASSERT_EQ(grows.requests().size(), 1u);
    EXPECT_EQ(grows.requests()[0].body, original);

    // A peer that stops reading leaves the writes to the time limit.
    configure(1s, 0ms);
    // A step is at most 262144 of these 8388608 bytes, so nearly all of the body is still unsent
    // when the first progress event stops the server.
    const std::string big(8 << 20, 'v');
    const std::string b = queue("https://localhost:" + std::to_string(vanishing->port()) + "/x", "PUT", {}, false,
                                big, big.size());
    ASSERT_TRUE(wait_completed(b));
    EXPECT_EQ(events(b).back().error, 1251);
    // The old handler refers to locals of this test, and the client lives on until TearDown, so it
    // is replaced before they go.
    set_on_event([](const std::string&, const Event&) {});
}

TEST_F(HttpsUploadTest, ShuttingDownInterruptsTheUploadWithoutEvents) {
    // A server that never answers and a limit far beyond the test's: only the shut-down ends it.
    http::HttpServer server([](const http::ReceivedRequest&) { return http::Reply::silence(); },
                            certs_.issue({"localhost"}));
    configure(std::chrono::hours(1), 0ms);
    std::promise<void> sent;
    // A second set_value() on the promise would throw std::future_error inside the callback, so
    // only the first matching event may reach it.
    bool once = false;
    set_on_event([&sent, &once](const std::string&, const Event& e) {
        // The queued event is 0 of 3 and a completion has 0 sent, so this matches just when the
        // full body is reported as sent.
        if (e.sent > 0 && e.sent == e.total && !once) {
            once = true;
            sent.set_value();
        }
    });
    const std::string id =
        queue("https://localhost:" + std::to_string(server.port()) + "/x", "PUT", {}, false, "abc", 3);
    // From here the upload is waiting for a response that won't come, which is the state the
    // shut-down has to interrupt.
    ASSERT_EQ(sent.get_future().wait_for(kHangBound), std::future_status::ready);
    set_on_event([](const std::string&, const Event&) {});
    std::promise<std::error_code> done;
    service_->on_client_shutdown([&done](std::error_code e) { done.set_value(e); });
    // An error_code converts to false when there is no error. The checks below read the events and
    // status without waiting, so they depend on this answer coming after the upload has ended.
    EXPECT_FALSE(done.get_future().get());
    // No completion event; the status still records the interruption.
    const auto got = events(id);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Event& e) { return e.completion; }), 0);
    Upload_Status stored;
    ASSERT_TRUE(service_->upload_status(id, stored));
    EXPECT_TRUE(stored.completed);
    EXPECT_EQ(stored.error.value(), 1251);
    // A job queued after the shut-down never runs.
    const std::string later =
        queue("https://localhost:" + std::to_string(server.port()) + "/x", "PUT", {}, false, "abc", 3);
    // Not even the queued progress event is recorded: after the shut-down, reports no longer reach
    // the UI callback.
    EXPECT_EQ(events(later).size(), 0u);
    // The one connection is that of the interrupted upload.
    EXPECT_EQ(server.connections_accepted(), 1u);

    // The next start (a new login) serves uploads again; the earlier queue is gone.
    http::HttpServer next([](const http::ReceivedRequest&) { return http::Reply::send(http::response(200, "")); },
                          certs_.issue({"localhost"}));
    // Replaces the one-hour limit, so that a fault in the next upload shows up as a time-out
    // within the test's own bound.
    configure(30s, 0ms);
    std::promise<std::error_code> started;
    service_->on_client_init([&started](std::error_code e) { started.set_value(e); });
    EXPECT_FALSE(started.get_future().get());
    const std::string again =
        queue("https://localhost:" + std::to_string(next.port()) + "/x", "PUT", {}, false, "abc", 3);
    ASSERT_TRUE(wait_completed(again));
    EXPECT_EQ(events(again).back().error, 0);
    EXPECT_EQ(events(later).size(), 0u);
}

TEST_F(HttpsUploadTest, AFileMessageNobodyTakesIsRefused) {
    // No chats service has started, so nothing takes the file-message command.
    api::FileId id;
    id.set_id("file-x");
    Upload_Status status;
    status.download.set_uri("https://localhost/download/file-x");
    status.bytes_total = 3;
    // Gives the service a status with a download address for this id, so the refusal is about the
    // message and not about an unknown file.
    service_->report_upload_progress(id, status);
    std::promise<std::error_code> done;
    // The call is made on the client's I/O context, while the test body waits for its callback.
    // That wait also keeps id and done, captured by reference, alive.
    boost::asio::post(*root_->io_context(), [&] {
        service_->send_upload_message({"me", "dc"}, {"chat", "dc"}, id, "text", "", 0, 0, "",
                                      [&done](std::error_code e) { done.set_value(e); });
    });
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(kHangBound), std::future_status::ready);
    // The refusal must reach the callback as an error; without an answer the sender would wait for
    // ever.
    EXPECT_EQ(answer.get().value(), 1001);
}

// The name lookup counts within the upload's time limit: one that hangs ends the upload, with
// no connection made; one that answers in time is what the upload connects to.
TEST_F(HttpsUploadTest, TheLookupCountsWithinTheTimeLimit) {
    const http::TlsIdentity localhost = certs_.issue({"localhost"});
    http::HttpServer server([](const http::ReceivedRequest&) { return http::Reply::send(http::response(200, "")); },
                            localhost);
    const std::string uri = "https://localhost:" + std::to_string(server.port()) + "/x";
    auto answer = std::make_shared<std::promise<void>>();
    // The lookup holds its own copy of the shared future, because it may still be waiting after
    // the upload that asked for it has ended.
    std::shared_future<void> answered = answer->get_future().share();
    Upload_Settings settings;
    settings.trusted_roots = read_file(certs_.ca_file());
    settings.time_limit = 300ms;  // the lookup below never answers within it
    settings.lookup = [answered](const std::string&) {
        answered.wait();
        return std::vector<std::string>{"127.0.0.1"};
    };
    service_->set_upload_settings(settings);
    const std::string hung = queue(uri, "PUT", {}, false, "abc", 3);
    ASSERT_TRUE(wait_completed(hung));
    // Done after the completion, which proves that the upload ended through its time limit and not
    // through a late answer.
    answer->set_value();  // the lookup's own thread ends
    EXPECT_EQ(events(hung).back().error, 1251);
    EXPECT_EQ(server.connections_accepted(), 0u);

    const struct {
        std::vector<std::string> addresses;
        int error;
    } cases[] = {{{"not an address", "127.0.0.1"}, 0}, {{}, 1003}, {{"::zz"}, 1003}};
    for (const auto& c : cases) {
        settings.time_limit = 30s;
        // Capturing c by reference holds because the loop waits for the upload to complete before
        // it moves on.
        settings.lookup = [&c](const std::string& host) {
            // The lookup gets the bare host name, without scheme or port.
            EXPECT_EQ(host, "localhost");
            return c.addresses;
        };
        service_->set_upload_settings(settings);
        const std::string id = queue(uri, "PUT", {}, false, "abc", 3);
        ASSERT_TRUE(wait_completed(id));
        // The number of addresses is 2, 0 or 1 and differs for each case, so it tells which one
        // failed.
        EXPECT_EQ(events(id).back().error, c.error) << c.addresses.size();
    }
    // An exception from the lookup must end this upload with an error of its own, 1251, as
    // distinct from the 1003 of a lookup that finds nothing.
    settings.lookup = [](const std::string&) -> std::vector<std::string> { throw std::runtime_error("no resolver"); };
    service_->set_upload_settings(settings);
    const std::string failed = queue(uri, "PUT", {}, false, "abc", 3);
    ASSERT_TRUE(wait_completed(failed));
    EXPECT_EQ(events(failed).back().error, 1251);
    // Five uploads ran here and one connected: the case whose list held a usable address.
    EXPECT_EQ(server.connections_accepted(), 1u);
}

// A storage host may hold a certificate from a public root: those are trusted beside the pinned one.
TEST_F(HttpsUploadTest, ThePublicRootsAndThePinnedCertificateAreTrusted) {
    const auto count = [](const std::string& pem) {
        size_t n = 0;
        // Counts the opening lines of the PEM blocks. Searching on from at + 1 steps past the
        // match just found, so the loop always advances.
        for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
             at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
            ++n;
        return n;
    };
    const std::string pinned = read_file(certs_.ca_file());
    // The sum below adds exactly one for the pinned file, so that file must hold a single
    // certificate.
    ASSERT_EQ(count(pinned), 1u);
    const std::string trusted = service_->settings().trusted_roots;
    // With an empty bundle the next comparison would still hold, so its size is checked first.
    EXPECT_GT(lib::root_ca_bundle_size(), 0u);
    EXPECT_EQ(count(trusted), lib::root_ca_bundle_size() + 1);
    // The count alone could be met by other certificates; these two searches show that both texts
    // are present whole and unaltered.
    EXPECT_NE(trusted.find(pinned), std::string::npos);
    EXPECT_NE(trusted.find(lib::make_root_ca_bundle()), std::string::npos);
    // Without a pinned certificate of its own the root's (none here) are added: the bundle alone.
    service_->set_upload_settings({});
    // Passing empty settings replaces those from SetUp(), so the test's pinned certificate is no
    // longer in the list.
    EXPECT_EQ(count(service_->settings().trusted_roots), lib::root_ca_bundle_size());
}

TEST_F(HttpsUploadTest, ASecondUploadWaitsForTheFirst) {
    const http::TlsIdentity identity = certs_.issue({"localhost"});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Lets the first server go on whatever happens below, before the servers stop.
    auto release_at_exit = std::shared_ptr<void>(nullptr, [&release](void*) {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    });
    http::HttpServer first(
        [released](const http::ReceivedRequest&) {
            // Holds back the response, so the first upload has sent its body but can't complete
            // until the test says so.
            released.wait();
            return http::Reply::send(http::response(200, ""));
        },
        identity);
    // Whether the first upload had completed when the second one's request arrived.
    std::atomic<int> first_done_at_second{-1};
    http::HttpServer second(
        [this, &first_done_at_second](const http::ReceivedRequest&) {
            const auto first = events("file-1");
            // Sampled on the server's side as the request arrives, so it doesn't depend on when
            // the test body looks. The value becomes 0 or 1; -1 remains if no request came.
            first_done_at_second = std::any_of(first.begin(), first.end(), [](const Event& e) { return e.completion; });
            return http::Reply::send(http::response(200, ""));
        },
        identity);
    std::promise<void> first_sent;
    bool once = false;
    set_on_event([&first_sent, &once](const std::string& id, const Event& e) {
        // 3 is the whole of "abc". The id check keeps the second upload's events out.
        if (id == "file-1" && e.sent == 3 && !once) {
            once = true;
            first_sent.set_value();
        }
    });
    const std::string a = queue("https://localhost:" + std::to_string(first.port()) + "/x", "PUT", {}, false, "abc", 3);
    ASSERT_EQ(first_sent.get_future().wait_for(kHangBound), std::future_status::ready);
    const std::string b = queue("https://localhost:" + std::to_string(second.port()) + "/x", "PUT", {}, false, "d", 1);
    // The first is waiting for its answer: the second has not connected.
    EXPECT_EQ(second.connections_accepted(), 0u);
    // The one event is the progress report made by queue(); the send loop has not touched this
    // job.
    EXPECT_EQ(events(b).size(), 1u);
    release.set_value();
    // Waiting for the second is enough, since the first must have ended before it could start.
    ASSERT_TRUE(wait_completed(b));
    EXPECT_EQ(events(a).back().error, 0);
    EXPECT_EQ(events(b).back().error, 0);
    EXPECT_EQ(second.connections_accepted(), 1u);
    // Its request came only once the first upload had ended.
    EXPECT_EQ(first_done_at_second.load(), 1);
}

}  // namespace
