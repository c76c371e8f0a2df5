// What every benchmark program of bench/ shares so that its figures can be trusted on a loaded
// machine: it runs each benchmark at least kMinRepetitions times, with the repetitions of all its
// benchmarks interleaved in random order (a load that comes and goes then hits a figure and its
// yardstick alike), keeps every repetition's counters, and states each goal as a ratio to a
// yardstick measured in the same process as well as an absolute figure.
//
// Rows of the summary table are printed as "@table|figure|value|yardstick|ratio|goal|met" lines,
// which scripts/bench.sh gathers from every program into one table at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>  // program_invocation_short_name
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace cvbench {

constexpr int kMinRepetitions = 5;

// Median and range of one value over the repetitions.
struct Spread {
    double median = NAN;
    double min = NAN;
    double max = NAN;
    size_t n = 0;
    bool ok() const { return n > 0; }

    static Spread of(std::vector<double> values) {
        Spread s;
        values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
                     values.end());
        if (values.empty()) return s;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        s.min = values.front();
        s.max = values.back();
        s.n = n;
        return s;
    }
    Spread scaled(double factor) const {
        Spread s = *this;
        s.median *= factor;
        s.min *= factor;
        s.max *= factor;
        if (factor < 0) std::swap(s.min, s.max);
        return s;
    }
};

// A bound that a figure (or a ratio) must meet; NAN when there is none.
struct Bound {
    enum Kind { AtLeast, AtMost, Exactly } kind = AtLeast;
    double value = NAN;
    bool set() const { return std::isfinite(value); }
    bool holds(double v) const {
        if (!set()) return true;
        if (kind == Exactly) return std::fabs(v - value) < 0.5;
        return kind == AtLeast ? v >= value : v <= value;
    }
    const char* op() const { return kind == AtLeast ? ">=" : kind == AtMost ? "<=" : "="; }
    static Bound atLeast(double v) { return {AtLeast, v}; }
    static Bound atMost(double v) { return {AtMost, v}; }
    static Bound exactly(double v) { return {Exactly, v}; }
    static Bound none() { return {}; }
};

// A figure with three significant digits and an SI prefix: 3.14M, 412, 18.6m, 8.80n ("u" for micro).
inline std::string si(double v) {
    if (!std::isfinite(v)) return "?";
    const char* prefix = "";
    const double a = std::fabs(v);
    if (a >= 1e9) v /= 1e9, prefix = "G";
    else if (a >= 1e6) v /= 1e6, prefix = "M";
    else if (a >= 1e3) v /= 1e3, prefix = "k";
    else if (a == 0 || a >= 1) prefix = "";
    else if (a >= 1e-3) v *= 1e3, prefix = "m";
    else if (a >= 1e-6) v *= 1e6, prefix = "u";
    else v *= 1e9, prefix = "n";
    char text[32];
    const double b = std::fabs(v);
    std::snprintf(text, sizeof text, b >= 100 ? "%.0f%s" : b >= 10 ? "%.1f%s" : "%.2f%s", v, prefix);
    return text;
}

// "3.14M/s [3.02M-3.20M]": the median and the range over the repetitions.
inline std::string describe(const Spread& s, const std::string& unit) {
    if (!s.ok()) return "not measured";
    return si(s.median) + unit + " [" + si(s.min) + "-" + si(s.max) + "]";
}

inline std::string describe(const Bound& b, const std::string& unit) {
    if (!b.set()) return "";
    return std::string(b.op()) + " " + si(b.value) + unit;
}

// A failed repetition: one clear line says what failed, and the program ends at once with 1.
// The later repetitions would only wait out the same failure (a connect that never comes waits
// its whole bound each time), and a table without the figure says nothing a failure does not.
[[noreturn]] inline void fail(benchmark::State&, const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nbench: %s: a repetition failed: %s; no further repetition is run\n",
                 program_invocation_short_name, why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Keeps every repetition of every benchmark: its adjusted real and CPU time per iteration in
// nanoseconds ("real_ns", "cpu_ns") and its counters, rates already per second.
class Recorder : public benchmark::ConsoleReporter {
public:
    // A benchmark with many repetitions (the start-up ones) shows only its aggregates.
    static constexpr size_t kShownRepetitions = 10;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> aggregates;
        size_t repetitions = 0;
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) {
                aggregates.push_back(run);
                continue;
            }
            ++repetitions;
            if (run.error_occurred) continue;
            auto& values = m_values[run.run_name.str()];
            const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            values["real_ns"].push_back(run.GetAdjustedRealTime() * to_ns);
            values["cpu_ns"].push_back(run.GetAdjustedCPUTime() * to_ns);
            for (const auto& [name, counter] : run.counters) values[name].push_back(counter.value);
        }
        ConsoleReporter::ReportRuns(repetitions > kShownRepetitions ? aggregates : runs);
    }

    // `benchmark` is the name as printed, or its start up to a "/" (so "BM_X" finds
    // "BM_X/iterations:1/repeats:5").
    Spread spread(const std::string& benchmark, const std::string& value) const {
        for (const auto& [name, values] : m_values) {
            if (name != benchmark && name.rfind(benchmark + "/", 0) != 0) continue;
            auto it = values.find(value);
            if (it != values.end()) return Spread::of(it->second);
        }
        return {};
    }

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> m_values;
};

// One program's run and its rows of the summary table.
class Report {
public:
    // Adds at least kMinRepetitions repetitions and random interleaving unless the command line
    // sets them; a benchmark that sets its own repetitions keeps them.
    Report(int argc, char** argv) {
        m_args.assign(argv, argv + argc);
        auto given = [&](const char* flag) {
            return std::any_of(m_args.begin(), m_args.end(),
                               [&](const std::string& a) { return a.rfind(flag, 0) == 0; });
        };
        if (!given("--benchmark_repetitions"))
            m_args.push_back("--benchmark_repetitions=" + std::to_string(kMinRepetitions));
        if (!given("--benchmark_enable_random_interleaving"))
            m_args.push_back("--benchmark_enable_random_interleaving=true");
    }

    void run() {
        std::vector<char*> argv;
        for (auto& a : m_args) argv.push_back(a.data());
        int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        benchmark::Initialize(&argc, argv.data());
        benchmark::RunSpecifiedBenchmarks(&m_recorder);
        benchmark::Shutdown();
        std::printf("\n");
    }

    Spread spread(const std::string& benchmark, const std::string& value) const {
        return m_recorder.spread(benchmark, value);
    }

    // A row: the figure and its absolute goal, the yardstick, and the ratio figure / yardstick
    // (given as its own spread where it was taken pairwise per repetition) with its goal.
    void row(const std::string& figure, const Spread& value, const std::string& unit, Bound absolute,
             const std::string& yardstick, const Spread& yard, const std::string& yard_unit, const Spread& ratio,
             Bound ratio_goal) {
        const bool has_ratio = ratio.ok();
        std::string goal = describe(absolute, unit);
        if (ratio_goal.set()) {
            char text[48];
            std::snprintf(text, sizeof text, "ratio %s %.2f", ratio_goal.op(), ratio_goal.value);
            goal += (goal.empty() ? "" : ", ") + std::string(text);
        }
        std::string met = "-";
        if (absolute.set() || ratio_goal.set()) {
            const bool abs_ok = value.ok() && absolute.holds(value.median);
            const bool ratio_ok = !ratio_goal.set() || (has_ratio && ratio_goal.holds(ratio.median));
            met = abs_ok && ratio_ok ? "yes" : !abs_ok && !ratio_ok ? "no" : abs_ok ? "no (ratio)" : "no (absolute)";
        }
        char ratio_text[64] = "-";
        if (has_ratio) std::snprintf(ratio_text, sizeof ratio_text, "%.2f [%.2f-%.2f]", ratio.median, ratio.min, ratio.max);
        const std::string yard_text = yardstick.empty() ? "-" : yardstick + " " + describe(yard, yard_unit);
        std::printf("@table|%s|%s|%s|%s|%s|%s\n", figure.c_str(), describe(value, unit).c_str(), yard_text.c_str(),
                    ratio_text, goal.empty() ? "-" : goal.c_str(), met.c_str());
        std::fflush(stdout);
    }

    // The ratio of two medians, for figures not taken in pairs.
    static Spread ratioOfMedians(const Spread& a, const Spread& b) {
        if (!a.ok() || !b.ok() || b.median == 0) return {};
        Spread r;
        r.median = a.median / b.median;
        r.min = a.min / b.max;
        r.max = a.max / b.min;
        r.n = std::min(a.n, b.n);
        return r;
    }

    // A row without a yardstick: a figure reported for its own sake.
    void figure(const std::string& figure, const Spread& value, const std::string& unit, Bound absolute = {}) {
        row(figure, value, unit, absolute, "", {}, "", {}, {});
    }

private:
    std::vector<std::string> m_args;
    Recorder m_recorder;
};

}  // namespace cvbench
