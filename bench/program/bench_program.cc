// The staged program's figures, under a virtual display (the program runs itself under
// xvfb-run, as the staged-program runner does):
//   - exec to the page's first answered call (a fresh program and data folder per repetition);
//   - the proportional memory (PSS) of all the program's processes once the page has answered;
//   - the page's fetch of a 20 MB file through "cvui", timed by the page, beside the same page
//     and body served from memory by the engine's own scheme interface (bench_bare_scheme_fetch,
//     the yardstick: what the engine itself allows);
//   - the "cvui" file handler alone, Open to the last Read, against plain reads of the same file
//     in the same piece size (the yardstick).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "cef/cef_request.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "staged_program.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kFileBytes = 20u << 20;
constexpr int kPieceBytes = 64 << 10;

// The PSS of a process and all its descendants, in bytes.
double pss_bytes_of_tree(pid_t root) {
    std::vector<pid_t> pending = {root};
    double total = 0;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line))
            if (line.rfind("Pss:", 0) == 0) total += std::atof(line.c_str() + 4) * 1024;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            std::ifstream children(task.path() / "children");
            pid_t child;
            while (children >> child) pending.push_back(child);
        }
    }
    return total;
}

pid_t pid_from_file(const std::string& file) {
    std::ifstream in(file);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

double number_after(const std::string& text, const std::string& marker) {
    const auto at = text.rfind(marker);
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + marker.size());
}

double realtime_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// From the exec of the program (its shell writes the id file just before it execs the program,
// once the virtual display is up) to the page's console line after its first answered call.
void BM_ExecToFirstAnsweredCall(benchmark::State& state) {
    for (auto _ : state) {
        cv_testing::StagedProgram program(CV_STAGE_DIR);
        program.Start({});
        if (!program.WaitForPage("cv-first-answer", 60)) {
            cvbench::fail(state, "the page did not answer");
            break;
        }
        const double seen = realtime_now();
        struct stat info {};
        if (::stat((program.root() + "/program.pid").c_str(), &info) != 0) {
            cvbench::fail(state, "no id file");
            break;
        }
        const double seconds = seen - (static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec * 1e-9);
        state.SetIterationTime(seconds);
        state.counters["pss_bytes"] = pss_bytes_of_tree(pid_from_file(program.root() + "/program.pid"));
        program.Terminate();
    }
}
BENCHMARK(BM_ExecToFirstAnsweredCall)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

const char kFetchPage[] = R"(<!DOCTYPE html><title>fetch</title><script>
  var rounds = 6, rates = [];
  function once() {
    var start = performance.now();
    return fetch('cvui://default/big.bin', {cache: 'no-store'}).then(function (r) { return r.arrayBuffer(); })
      .then(function (b) {
        var seconds = (performance.now() - start) / 1000;
        if (b.byteLength !== 20 * 1024 * 1024) { console.log('cv-fetch-wrong-size ' + b.byteLength); return; }
        rates.push(b.byteLength / seconds);
      });
  }
  var chain = Promise.resolve();
  for (var i = 0; i < rounds; ++i) chain = chain.then(once);
  chain.then(function () {
    rates.shift();  // the first round warms the caches
    rates.sort(function (a, b) { return a - b; });
    console.log('cv-fetch-rate ' + rates[Math.floor(rates.length / 2)]);
  });
</script>)";

void BM_PageFetchThroughScheme(benchmark::State& state) {
    for (auto _ : state) {
        cv_testing::StagedProgram program(CV_STAGE_DIR);
        program.AddFile("html/client_ui/fetch.html", kFetchPage);
        program.AddFile("html/client_ui/big.bin", std::string(kFileBytes, 'x'));
        program.Start({.args = {"--initial-url-override=cvui://default/fetch.html"}});
        if (!program.WaitForPage("cv-fetch-rate ", 120)) {
            cvbench::fail(state, "the page did not fetch");
            break;
        }
        const double rate = number_after(program.Output(), "cv-fetch-rate ");
        state.SetIterationTime(kFileBytes / rate);
        state.counters["bytes_per_second"] = rate;
        program.Terminate();
    }
}
BENCHMARK(BM_PageFetchThroughScheme)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The yardstick: the bare engine program prints "cv-fetch-rate <B/s>" and ends by itself.
void BM_BareSchemeFetch(benchmark::State& state) {
    for (auto _ : state) {
        const std::string command = std::string("xvfb-run -a -s '-screen 0 1280x1024x24 -nolisten tcp' ") +
                                    CV_BARE_FETCH + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char chunk[256];
            while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
            ::pclose(pipe);
        }
        const double rate = number_after(out, "cv-fetch-rate ");
        if (!(rate > 0)) {
            cvbench::fail(state, "the bare page did not fetch");
            break;
        }
        state.SetIterationTime(kFileBytes / rate);
        state.counters["bytes_per_second"] = rate;
    }
}
BENCHMARK(BM_BareSchemeFetch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

class NoCallback : public CefCallback {
public:
    void Continue() override {}
    void Cancel() override {}
    IMPLEMENT_REFCOUNTING(NoCallback);
};

struct BigFile {
    BigFile() {
        folder = fs::temp_directory_path() / ("cvbench_program_" + std::to_string(getpid()));
        fs::create_directories(folder);
        std::ofstream(folder / "big.bin", std::ios::binary) << std::string(kFileBytes, 'y');
    }
    ~BigFile() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};
BigFile& big_file() {
    static BigFile file;
    return file;
}

void BM_HandlerOpenToLastRead(benchmark::State& state) {
    const fs::path folder = big_file().folder;
    std::vector<char> buffer(kPieceBytes);
    for (auto _ : state) {
        using namespace com::corvelant::client::ui;
        CefRefPtr<UIResourceHandler> handler(
            new UIResourceHandler(folder, [](std::function<void()> step) { step(); }));
        auto request = CefRequest::Create();
        request->SetURL("cvui://default/big.bin");
        bool at_once = false;
        handler->Open(request, at_once, new NoCallback());
        auto response = CefResponse::Create();
        int64_t length = 0;
        CefString redirect;
        handler->GetResponseHeaders(response, length, redirect);
        size_t total = 0;
        int got = 0;
        while (handler->Read(buffer.data(), kPieceBytes, got, nullptr)) total += static_cast<size_t>(got);
        if (total != kFileBytes) cvbench::fail(state, "short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_HandlerOpenToLastRead)->Unit(benchmark::kMillisecond);

void BM_PlainReads(benchmark::State& state) {
    const fs::path file = big_file().folder / "big.bin";
    std::vector<char> buffer(kPieceBytes);
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        size_t total = 0;
        ssize_t n;
        while ((n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total))) > 0) total += static_cast<size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_PlainReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    report.figure("exec to the first answered page call (Xvfb)",
                  report.spread("BM_ExecToFirstAnsweredCall", "real_ns").scaled(1e-9), "s",
                  cvbench::Bound::atMost(1.5));
    report.figure("PSS of all the program's processes after start",
                  report.spread("BM_ExecToFirstAnsweredCall", "pss_bytes"), "B");
    const auto fetch = report.spread("BM_PageFetchThroughScheme", "bytes_per_second");
    const auto bare = report.spread("BM_BareSchemeFetch", "bytes_per_second");
    report.row("page fetch of a 20 MB file through cvui", fetch, "B/s", cvbench::Bound::atLeast(200e6),
               "the same fetch from a bare engine scheme, body in memory", bare, "B/s",
               cvbench::Report::ratioOfMedians(fetch, bare), {});
    const auto handler = report.spread("BM_HandlerOpenToLastRead", "bytes_per_second");
    const auto plain = report.spread("BM_PlainReads", "bytes_per_second");
    report.row("cvui handler alone, Open to last Read", handler, "B/s", {}, "plain 64 KiB reads", plain, "B/s",
               cvbench::Report::ratioOfMedians(handler, plain), {});
    return 0;
}
