// The staged program's figures, under a virtual display (the program runs itself under
// xvfb-run, as the staged-program runner does):
//   - exec to the page's first answered call (a fresh program and data folder per repetition);
//   - the proportional memory (PSS) of all the program's processes once the page has answered;
//   - the page's fetch of a 20 MB file through "cvui", timed by the page, beside the same page
//     and body served from memory by the engine's own scheme interface (bench_bare_scheme_fetch,
//     the yardstick: what the engine itself allows);
//   - the "cvui" file handler alone, Open to the last Read, against plain reads of the same file
//     in the same piece size (the yardstick);
//   - the program at rest: the CPU time its processes (the program and the engine's web and
//     network processes) use over 30 s while it is idle and disconnected, 40 s after its start,
//     with our page as shipped, with our page whose message pump does not run on every animation
//     frame, and on a blank page (the yardstick: the program and the engine with nothing on the
//     page).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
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

// A process and all its descendants (a process that ends meanwhile is left out).
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> pending = {root}, tree;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        tree.push_back(pid);
        std::error_code gone;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
            std::ifstream children(task.path() / "children");
            pid_t child;
            while (children >> child) pending.push_back(child);
        }
    }
    return tree;
}

// The PSS of a process and all its descendants, in bytes.
double pss_bytes_of_tree(pid_t root) {
    double total = 0;
    for (const pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line))
            if (line.rfind("Pss:", 0) == 0) total += std::atof(line.c_str() + 4) * 1024;
    }
    return total;
}

// The user and system CPU time of a process and all its descendants, in seconds, each process's
// own share by its name ("comm") added to `by_name`.
double cpu_seconds_of_tree(pid_t root, std::map<std::string, double>* by_name = nullptr) {
    static const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const pid_t pid : process_tree(root)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The name is in parentheses and may hold blanks: the fields after its ")" start at 3.
        const auto close = text.rfind(')');
        const auto open = text.find('(');
        if (close == std::string::npos || open == std::string::npos || close + 2 > text.size()) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) utime = std::atof(field.c_str());
            if (n == 15) stime = std::atof(field.c_str());
        }
        const double seconds = (utime + stime) / ticks_per_second;
        total += seconds;
        if (by_name) (*by_name)[text.substr(open + 1, close - open - 1)] += seconds;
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

constexpr int kIdleSeconds = 30;
constexpr int kSettleSeconds = 40;

// The program at rest for kIdleSeconds once the page has settled: the share of one core its
// processes used (counters "core_share", and "browser_share" / "web_share" for the program and
// its web process). Argument: 0 our page, 1 a blank page (the yardstick).
void BM_IdleCpu(benchmark::State& state) {
    const int page = static_cast<int>(state.range(0));
    for (auto _ : state) {
        cv_testing::StagedProgram program(CV_STAGE_DIR);
        std::vector<std::string> args;
        if (page == 1) {
            program.AddFile("html/client_ui/blank.html", "<!DOCTYPE html><title>blank</title>");
            args.push_back("--initial-url-override=cvui://default/blank.html");
        }
        program.Start({.args = args});
        const bool settled = page == 1 ? program.WaitForLog("main window: ", 60) : program.WaitForPage("cv-first-answer", 60);
        if (!settled) {
            state.SkipWithError("the page did not load");
            break;
        }
        // The start's own work (the page's first calls, the engine's caches, the first attempts
        // of the back ends that find no network) is over by then.
        std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
        const pid_t pid = pid_from_file(program.root() + "/program.pid");
        std::map<std::string, double> before, after;
        const double start = cpu_seconds_of_tree(pid, &before);
        const auto wall_start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const double end = cpu_seconds_of_tree(pid, &after);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        state.SetIterationTime(end - start);
        state.counters["core_share"] = (end - start) / wall;
        double web = 0;
        for (const auto& [name, seconds] : after)
            if (name.rfind("WebKitWebProces", 0) == 0) web += seconds - before[name];
        state.counters["web_share"] = web / wall;
        state.counters["browser_share"] = (after["cvclient"] - before["cvclient"]) / wall;
        program.Terminate();
    }
}
// Three repetitions: each takes more than a minute.
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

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
    const auto idle = report.spread("BM_IdleCpu/0", "core_share").scaled(100);
    const auto idle_blank = report.spread("BM_IdleCpu/1", "core_share").scaled(100);
    report.row("idle program, CPU of its processes over 30 s (our page)", idle, "% of a core",
               cvbench::Bound::atMost(1.0), "the program on a blank page", idle_blank, "% of a core",
               cvbench::Report::ratioOfMedians(idle, idle_blank), {});
    report.figure("idle program, web process alone (our page)",
                  report.spread("BM_IdleCpu/0", "web_share").scaled(100), "% of a core");
    report.figure("idle program, program process alone (our page)",
                  report.spread("BM_IdleCpu/0", "browser_share").scaled(100), "% of a core");
    return 0;
}
