// A 256 MiB loopback download through the file-transfer manager (unlimited) beside a plain TCP
// copy of the same bytes from the same endpoint: one thread reading the socket in 16 KiB blocks
// and pwriting them. Both write into the temporary folder; SHA-256 of each result is checked
// after its timed run.
#include "corvelant_client_lib/src/filetransfer/file_manager.h"

#include "bench_report.h"
#include "file_endpoint.h"
#include "tempdir/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>

namespace {

constexpr size_t kFileBytes = 256u << 20;
constexpr size_t kBlockBytes = 16384;

const std::shared_ptr<const std::string>& source() {
    static const auto data = [] {
        auto s = std::make_shared<std::string>(kFileBytes, '\0');
        std::mt19937_64 rng(7);
        for (size_t i = 0; i + 8 <= s->size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(s->data() + i, &v, 8);
        }
        return std::shared_ptr<const std::string>(std::move(s));
    }();
    return data;
}

std::string sha256(const void* data, size_t size) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string fileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    return sha256(content.data(), content.size());
}

const std::string& sourceSha256() {
    static const std::string digest = sha256(source()->data(), source()->size());
    return digest;
}

void finish(benchmark::State& state, double seconds, const std::string& path) {
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = kFileBytes / 1e6 / seconds;
    state.counters["ns_per_16KiB_block"] = seconds * 1e9 / (kFileBytes / kBlockBytes);
    if (fileSha256(path) != sourceSha256()) cvbench::fail(state, "SHA-256 of the received file differs");
}

void BM_ManagerDownload(benchmark::State& state) {
    for (auto _ : state) {
        cvtest::TempDir dir;
        cvtest::FileEndpoint endpoint;
        cvtest::FileJob job;
        job.sharedData = source();
        endpoint.offer("bench-key", job);
        std::mutex lock;
        std::condition_variable done;
        std::optional<uint32_t> status;
        FileManager manager([&](uint16_t, uint32_t code, const char*, uint64_t, uint64_t) {
            std::lock_guard<std::mutex> guard(lock);
            status = code;
            done.notify_all();
        });
        manager.registerConnection(1);
        auto opened = std::make_shared<std::promise<void>>();
        uint16_t id = 0;
        if (manager.requestDownload(dir.path() + "/", "big.bin", "/", 1, false, false, &id,
                                    [opened](auto, auto) { opened->set_value(); }) != 0) {
            cvbench::fail(state, "request refused");
            return;
        }
        opened->get_future().wait();
        const auto start = std::chrono::steady_clock::now();
        manager.startDownload(1, id, kFileBytes, 1, "bench-key", "127.0.0.1", endpoint.port(), 1, "127.0.0.1");
        {
            std::unique_lock<std::mutex> guard(lock);
            done.wait(guard, [&] { return status.has_value(); });
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (*status != 2065) {
            cvbench::fail(state, "transfer failed");
            return;
        }
        finish(state, seconds, dir.file("big.bin"));
    }
}

void BM_PlainCopy(benchmark::State& state) {
    for (auto _ : state) {
        cvtest::TempDir dir;
        cvtest::FileEndpoint endpoint;
        cvtest::FileJob job;
        job.sharedData = source();
        endpoint.offer("bench-key", job);
        const std::string path = dir.file("big.bin");
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const auto start = std::chrono::steady_clock::now();
        const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(endpoint.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::send(sock, "bench-key", 9, MSG_NOSIGNAL) == 9;
        std::vector<char> block(kBlockBytes);
        uint64_t offset = 0;
        while (ok) {
            const ssize_t n = ::recv(sock, block.data(), block.size(), 0);
            if (n <= 0) break;
            ok = ::pwrite(file, block.data(), static_cast<size_t>(n), static_cast<off_t>(offset)) == n;
            offset += static_cast<uint64_t>(n);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::close(sock);
        ::close(file);
        if (!ok || offset != kFileBytes) {
            cvbench::fail(state, "plain copy failed");
            return;
        }
        finish(state, seconds, path);
    }
}

BENCHMARK(BM_ManagerDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    source();
    sourceSha256();
    cvbench::Report report(argc, argv);
    report.run();
    const auto ours = report.spread("BM_ManagerDownload", "MB_per_s");
    const auto plain = report.spread("BM_PlainCopy", "MB_per_s");
    report.row("256 MiB loopback download, unlimited", ours, "MB/s", {}, "plain TCP copy, 16 KiB pwrite", plain, "MB/s",
               cvbench::Report::ratioOfMedians(ours, plain), cvbench::Bound::atLeast(0.25));
    report.figure("download cost per 16 KiB block", report.spread("BM_ManagerDownload", "ns_per_16KiB_block"), "ns");
    report.figure("plain copy cost per 16 KiB block", report.spread("BM_PlainCopy", "ns_per_16KiB_block"), "ns");
    return 0;
}
