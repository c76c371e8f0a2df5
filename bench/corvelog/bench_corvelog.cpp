// Log lines per second through one file sink, from 1 and 8 threads at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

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

BENCHMARK_MAIN();
