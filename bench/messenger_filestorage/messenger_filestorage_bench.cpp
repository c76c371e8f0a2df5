// The file-storage service's two heavy paths on 9 MiB:
//   HTTPS upload to a loopback TLS target, from the first body byte to the completion event, vs
//   a blocking OpenSSL client sending the same request to the same target (body start to answer)
//   compute_file_hash on the file (page cache) vs OpenSSL's MD5 over the same bytes in memory
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "bench_report.h"
#include "filestorage/File_Storage_Messages.h"
#include "filestorage/File_Storage_Service.h"
#include "filestorage/File_Storage_Types.h"
#include "filestorage/Upload_Preparation.h"
#include "http/http_peers.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;
using Clock = std::chrono::steady_clock;

// 9 x 1,048,576 = 9,437,184 bytes. The benchmark names and the report labels spell out 9 MiB, so
// they have to change along with this.
constexpr size_t kBytes = 9u << 20;

// Shared setup for all the benchmarks here: the test file and its copy in memory, a loopback TLS
// server, and a running client whose upload events are turned into timestamps. The callbacks and
// upload() exchange first_byte, completed and error under the mutex.
struct World {
    World() : bytes(kBytes, '\0') {
        // Fills the buffer with a repeatable, varied pattern by keeping eight bits from the middle
        // of a product: index 0 gives 0 and index 1 gives 0xBB.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        path = folder.file("upload.bin");
        // The temporary stream is flushed and closed at the end of this statement, so the complete
        // file is on disk before anything opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        server = std::make_unique<cvtest::http::HttpServer>(
            [](const cvtest::http::ReceivedRequest&) {
                // Closing after the empty 200 reply matters to raw_tls_upload, which reads until
                // the connection ends.
                return cvtest::http::Reply::send(cvtest::http::response(200, ""), cvtest::http::Reply::After::close);
            },
            certs.issue({"localhost"}));
        root = std::make_unique<lib::Client_Root>(folder.file("data"), folder.path(), true, "");
        root->initialise("system");
        // Progress events repeat, so only the first one with a nonzero byte count sets the start
        // time. A default time_point means that no start has been recorded yet.
        root->register_ui_callback("upload_progress_updated", [this](lib::Message_Ptr m) {
            auto* e = dynamic_cast<lib::External_Message_UI_Upload_Progress_Updated*>(m.get());
            std::lock_guard lock(mutex);
            if (e->bytes_uploaded > 0 && first_byte == Clock::time_point{}) first_byte = Clock::now();
        });
        // Storing the error code is what releases upload(), which waits for it to become zero or
        // more. The time is stamped under the same lock, so the waiter sees both together.
        root->register_ui_callback("upload_completed", [this](lib::Message_Ptr m) {
            auto* e = dynamic_cast<lib::External_Message_UI_Upload_Completed*>(m.get());
            std::lock_guard lock(mutex);
            completed = Clock::now();
            error = e->error.value();
            changed.notify_all();
        });
        // Started only after both callbacks are registered, so the handlers are in place before
        // the first upload is queued.
        root->start();
        service = &dynamic_cast<lib::filestorage::File_Storage_Service&>(root->get_service(lib::Service_Kind::FILE_STORAGE));
        lib::filestorage::Upload_Settings settings;
        std::ifstream ca(certs.ca_file());
        // Gives the service the test authority's certificate, the same file the raw client loads,
        // so that it can verify the server's certificate. The empty braces are the end-of-stream
        // iterator.
        settings.trusted_roots.assign(std::istreambuf_iterator<char>(ca), {});
        service->set_upload_settings(settings);
    }

    // One upload of the file; the seconds from the first body byte to the completion, or NAN.
    double upload() {
        // Builds by hand the reply that tells the client where to upload. The verb, path and query
        // match the request line in raw_tls_upload, so both clients send the same kind of request.
        auto reply = std::make_shared<api::UploadFileReply>();
        reply->mutable_upload()->set_uri("https://localhost:" + std::to_string(server->port()) + "/up?k=v");
        reply->mutable_upload()->set_verb("PUT");
        // Each upload gets its own id: "file-1", "file-2" and so on.
        reply->mutable_id()->set_id("file-" + std::to_string(++next));
        auto job = std::make_shared<lib::filestorage::Upload_Job>();
        job->service = service;
        job->source = path;
        job->size = kBytes;
        job->reply = reply;
        std::unique_lock lock(mutex);
        // The previous run's values must be cleared before the job is queued. An old error of 0
        // would satisfy the wait below at once, and an old first_byte would stop the callback from
        // recording a new one.
        first_byte = completed = Clock::time_point{};
        error = -1;
        // Released before queueing because the callbacks take the same mutex, and held again for
        // the wait.
        lock.unlock();
        service->queue_upload(job);
        lock.lock();
        // Since the condition is tested before sleeping, a completion that arrives before this
        // line isn't missed. -1 means pending, 0 success, and a positive value an error.
        changed.wait(lock, [&] { return error >= 0; });
        if (error != 0) return NAN;
        return std::chrono::duration<double>(completed - first_byte).count();
    }

    cvtest::TempDir folder;
    cvtest::http::TestCertificates certs;
    std::string bytes;
    std::string path;
    std::unique_ptr<cvtest::http::HttpServer> server;
    std::unique_ptr<lib::Client_Root> root;
    lib::filestorage::File_Storage_Service* service = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point first_byte, completed;
    int error = -1;
    int next = 0;
};

// Built on the first call and then reused. Each benchmark calls this before its loop, so the setup
// is never timed.
World& world() {
    static World w;
    return w;
}

void BM_Https_Upload_9MiB(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        const double seconds = w.upload();
        // NAN marks a failed upload. Returning here keeps it from being recorded as an iteration
        // time.
        if (!std::isfinite(seconds)) {
            cvbench::fail(state, "upload failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // The rate counter divides the total by the measured time, which here is the sum of the manual
    // times. Three uploads are 28,311,552 bytes, so 0.2 s in total would give about 141.6 MB/s.
    state.counters["bytes_per_second"] =
        benchmark::Counter(double(kBytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Compute_File_Hash_9MiB(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        std::error_code error;
        // Opens and reads the file by path in each iteration, so file access is included here but
        // not in the MD5 yardstick.
        benchmark::DoNotOptimize(lib::filestorage::compute_file_hash(w.path, error));
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(double(kBytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Openssl_Md5_Memory_9MiB(benchmark::State& state) {
    auto& w = world();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(w.bytes.data(), w.bytes.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(double(kBytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The yardstick: the same request written with blocking SSL_write calls of 16 KiB and the answer
// read to the end of the connection.
double raw_tls_upload(World& w) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, w.certs.ca_file().c_str(), nullptr);
    // With peer verification on, SSL_connect fails unless the server's certificate chains to the
    // authority loaded above.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(w.server->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double seconds = NAN;
    // A failed connect or handshake skips the transfer and leaves seconds as NAN, while the
    // cleanup at the end still runs.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        if (SSL_connect(ssl) == 1) {
            const std::string head = "PUT /up?k=v HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                     std::to_string(w.bytes.size()) + "\r\n\r\n";
            size_t done = 0;
            SSL_write_ex(ssl, head.data(), head.size(), &done);
            // The clock starts after the handshake and the request head, to line up with the first
            // body byte in World::upload.
            const auto start = Clock::now();
            bool ok = true;
            // Sends 16 KiB at a time, the most one TLS record can carry, so 9 MiB takes 576 full
            // writes. The position advances by the count actually written, and the minimum would
            // cover a shorter last piece.
            for (size_t at = 0; ok && at < w.bytes.size(); at += done)
                ok = SSL_write_ex(ssl, w.bytes.data() + at, std::min<size_t>(16384, w.bytes.size() - at), &done) == 1;
            char buffer[4096];
            size_t got = 0, total = 0;
            while (SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1) total += got;
            // A time is reported only if the whole body was written and at least one byte of an
            // answer came back.
            if (ok && total > 0) seconds = std::chrono::duration<double>(Clock::now() - start).count();
            SSL_shutdown(ssl);
        }
        // SSL_set_fd leaves the socket in the caller's hands, so freeing the SSL object doesn't
        // close it and a separate close follows.
        SSL_free(ssl);
    }
    ::close(fd);
    SSL_CTX_free(ctx);
    return seconds;
}

void BM_Openssl_Client_Upload_9MiB(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        const double seconds = raw_tls_upload(w);
        if (!std::isfinite(seconds)) {
            cvbench::fail(state, "upload failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["bytes_per_second"] =
        benchmark::Counter(double(kBytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Manual time makes the library use the seconds passed to SetIterationTime. The count is fixed at
// three uploads instead of being chosen by the library.
BENCHMARK(BM_Https_Upload_9MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Openssl_Client_Upload_9MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compute_File_Hash_9MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Openssl_Md5_Memory_9MiB)->Unit(benchmark::kMillisecond);

}  // namespace

// Goals: the upload at least 100 MB/s (reported against a blocking OpenSSL client); hashing the file at least 300 MB/s, reported against
// OpenSSL's MD5 over the same bytes in memory.
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto upload = report.spread("BM_Https_Upload_9MiB", "bytes_per_second");
    const auto raw = report.spread("BM_Openssl_Client_Upload_9MiB", "bytes_per_second");
    // These figures are rates, so higher is better and the goal is a lower bound on the upload
    // itself. The ratio to the OpenSSL client is shown without a goal.
    report.row("HTTPS upload 9 MiB, first body byte to completion", upload, "B/s", cvbench::Bound::atLeast(100e6),
               "blocking OpenSSL client", raw, "B/s", cvbench::Report::ratioOfMedians(upload, raw),
               cvbench::Bound::none());
    const auto hash = report.spread("BM_Compute_File_Hash_9MiB", "bytes_per_second");
    const auto md5 = report.spread("BM_Openssl_Md5_Memory_9MiB", "bytes_per_second");
    // Same shape as the upload row: the 300 MB/s bound applies to compute_file_hash, and the ratio
    // to the in-memory MD5 is for information.
    report.row("compute_file_hash 9 MiB", hash, "B/s", cvbench::Bound::atLeast(300e6), "OpenSSL MD5 in memory", md5, "B/s",
               cvbench::Report::ratioOfMedians(hash, md5), cvbench::Bound::none());
    return 0;
}
