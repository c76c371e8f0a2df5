// For the benchmark programs that drive the real page engine: the program's runs, on a display
// and with the engine's data in a temporary folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bench_report.h"
#include "page_environment.h"
#include "virtual_display.h"

namespace cvbench {

// Every measurement of the program, on a display (without one the program runs itself again
// under xvfb-run, with the environment variable `marker` set) and with the data of what it starts
// in a temporary folder (`tmp`, for the benchmarks' set-up); then `close` ends what they started.
// The report of the runs, for the program's figures; nothing when there was no display or no
// folder.
inline std::unique_ptr<Report> runPageBenchmarks(int argc, char** argv, const char* marker, std::string& tmp,
                                                 const std::function<void()>& close) {
    if (!ensureDisplay(argc, argv, marker)) return nullptr;
    PageEnvironment env;
    if (!env.ok()) return nullptr;
    tmp = env.dir();
    auto report = std::make_unique<Report>(argc, argv);
    report->run();
    close();
    return report;
}

}  // namespace cvbench
