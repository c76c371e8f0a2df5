// Log lines per second through one file sink, from 1 and 8 threads at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_report.h"
#include "corvelog/log.h"

namespace {

// One sink for the whole run; the file is removed at exit.
struct FileSinkFixture {
    std::string dir;
    std::string path;
    LogFile file;
    FileSinkFixture() {
        std::string pattern = "/tmp/bench_corvelog_XXXXXX";
        dir = ::mkdtemp(pattern.data());
        path = dir + "/bench.log";
        file.open(path);
    }
    ~FileSinkFixture() {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
};

FileSinkFixture& fixture() {
    static FileSinkFixture f;
    return f;
}

void BM_LogLineToFile(benchmark::State& state) {
    fixture();
    const std::string message = "Received packet of 512 bytes from server, sequence 12345, ok";
    const uint64_t id = static_cast<uint64_t>(state.thread_index());
    for (auto _ : state) writeLogEntry(message, LogLevel_INFO, "SCHandler", id);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineToFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogLineBelowThreshold(benchmark::State& state) {
    setLogThreshold(LogLevel_INFO);
    for (auto _ : state) writeLogEntry("dropped", LogLevel_DEVELOP, "SCHandler", 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineBelowThreshold);

}  // namespace

int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    report.figure("log lines to one file sink, 1 thread", report.spread("BM_LogLineToFile/real_time/threads:1", "items_per_second"), "/s");
    report.figure("log lines to one file sink, 8 threads", report.spread("BM_LogLineToFile/real_time/threads:8", "items_per_second"), "/s");
    report.figure("log entry below the threshold", report.spread("BM_LogLineBelowThreshold", "real_ns").scaled(1e-9), "s");
    return 0;
}
