// Capture-to-playback delay of voice between two library instances through the loopback peer, each
// instance in its own process, the file plug-in moving 10 ms blocks in real time on both sides.
// The talker (this process) captures clicks followed by syllables; the listener process writes
// what it plays. Each device records the CLOCK_MONOTONIC time of its first block, so a sample's
// index in either WAV is a time on one clock, and a click's delay is the time its onset is played
// minus the time it was captured. The peer runs in a third process, so neither side's CPU time
// includes the relay. Opus voice at quality 10; pings every 20 ms, talking only after both sides
// have their ping statistics (more than 5 answers).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "clientlib_api/cv3client.h"
#include "file_backend_harness.h"
#include "talk_common.h"
#include "wav_file.h"

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLeadSeconds = 1.0;    // before the first click: the voice stream is running
constexpr double kClickPeriod = 0.75;   // click, then a syllable 0.3 s to 0.6 s after it
constexpr int kClicks = 16;
constexpr double kTailSeconds = 0.5;
constexpr double kSearchSeconds = 0.3;  // a click is looked for this long after its capture
constexpr double kGoalSeconds = 0.100;
constexpr double kYardstickSeconds = 0.0643;  // the stepped sound path without a network

std::vector<double> g_allDelays;  // every heard click of every repetition

double clickAt(int k) { return kLeadSeconds + k * kClickPeriod; }

// Clicks (a 2 ms burst at 2 kHz) each followed by a syllable: harmonics of a gliding pitch under a
// raised-cosine envelope, well below the click's level so that the click's onset stands out.
std::vector<int16_t> talkerInput() {
    const size_t frames = static_cast<size_t>((clickAt(kClicks - 1) + kClickPeriod + kTailSeconds) * kRate);
    std::vector<int16_t> s(frames, 0);
    double phase = 0;
    for (int k = 0; k < kClicks; ++k) {
        const size_t at = static_cast<size_t>(clickAt(k) * kRate);
        for (int i = 0; i < 96; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * kPi * i / 96.0);
            s[at + i] = static_cast<int16_t>(std::lround(26000 * window * std::sin(2 * kPi * 2000.0 * i / kRate)));
        }
        const double length = 0.3, amplitude = 2000 + 1000 * (k % 4);
        const size_t from = at + static_cast<size_t>(0.3 * kRate);
        for (size_t i = 0; i < static_cast<size_t>(length * kRate); ++i) {
            const double t = double(i) / kRate;
            phase += 2 * kPi * (120 + 40 * t / length + 10 * (k % 3)) / kRate;
            double v = 0;
            for (int h = 1; h <= 20; ++h) v += std::sin(h * phase) / h * (h < 6 ? 1.0 : 0.5);
            const double ramp = std::min({1.0, t / 0.02, (length - t) / 0.02});
            s[from + i] = static_cast<int16_t>(std::lround(amplitude * 0.5 * v * (0.5 - 0.5 * std::cos(kPi * ramp))));
        }
    }
    return s;
}

// First sample in [from, to) whose magnitude reaches half of the largest there; `peak` is set.
size_t onset(const std::vector<int16_t>& x, size_t from, size_t to, double& peak) {
    peak = 0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(double(x[i])));
    for (size_t i = from; i < to; ++i)
        if (std::fabs(double(x[i])) >= peak / 2) return i;
    return to;
}

// The last "<direction> <ns>" of a clock file, in seconds.
double clockOf(const std::string& path, const std::string& direction) {
    std::ifstream file(path);
    std::string word;
    long long ns = -1;
    long long value = 0;
    while (file >> word >> value)
        if (word == direction) ns = value;
    if (ns < 0) throw std::runtime_error(path + ": no " + direction + " start time");
    return double(ns) * 1e-9;
}

std::vector<int16_t> readMono(const std::string& path) {
    WavData wav;
    std::string error;
    if (!readWavFile(path, wav, error)) throw std::runtime_error(path + ": " + error);
    if (wav.format.bits != 16 || wav.format.channels != 1 || wav.format.sample_rate != kRate)
        throw std::runtime_error(path + ": not 16-bit mono at 48 kHz");
    const auto* s = reinterpret_cast<const int16_t*>(wav.bytes.data());
    return std::vector<int16_t>(s, s + wav.frames());
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

// A process of talk_bench_peer with pipes on its stdin and stdout; ended by its pid if it outlives
// the run.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("no pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        args.insert(args.begin(), TALK_BENCH_PEER);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&m_pid, TALK_BENCH_PEER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (failed != 0) {
            m_pid = 0;
            close(m_in);
            close(m_out);
            throw std::runtime_error("cannot start " TALK_BENCH_PEER);
        }
    }
    ~Child() {
        closeInput();
        finish();
        // Still running after the bound: ended by its own pid (finish() clears it once reaped).
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::string line() { return talkbench::readLine(m_out); }
    void send(const std::string& text) { talkbench::writeLine(m_in, text); }
    void closeInput() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }
    // Waits (bounded) for the exit; true when it ended with 0.
    bool finish() {
        const auto limit = std::chrono::steady_clock::now() + talkbench::kHangBound;
        while (m_pid > 0) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = 0;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
};

struct TempFolder {
    std::string path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talkbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct Run {
    std::vector<double> delays;
    int missed = 0;
    double talkSeconds = 0;
    double talkerCpu = 0;
    double listenerCpu = 0;
};

Run talkOnce(cvtest::FileBackendHarness& plugin, const std::vector<int16_t>& input) {
    TempFolder dir;
    const std::string in = dir.path + "/talker.wav";
    if (!writeWavFile(in, WavFormat{kRate, 1, 16, 0}, input.data(), static_cast<uint32_t>(input.size())))
        throw std::runtime_error("cannot write the talker's input");

    Child peer({"peer"});
    const std::string portLine = peer.line();
    if (portLine.rfind("port ", 0) != 0) throw std::runtime_error("peer: " + portLine);
    std::istringstream words(portLine.substr(5));
    unsigned port = 0;
    std::string root;
    if (!(words >> port >> root)) throw std::runtime_error("peer: " + portLine);
    talkbench::trustRoot(root);

    if (plugin.configure("device mic capture in=" + in + " clock=" + dir.path +
                         "/talker.clock\ndevice spk playback channels=1\ndefault capture mic\ndefault playback spk\n") !=
        0)
        throw std::runtime_error("plug-in settings refused");
    Run run;
    {
        talkbench::Session talker(dir.path, static_cast<uint16_t>(port), "Talker");
        talker.awaitPingStatistics();
        const std::string listenerFolder = dir.path + "/listener";
        std::filesystem::create_directory(listenerFolder);
        Child listener({"listener", std::to_string(port), root, listenerFolder});
        const std::string ready = listener.line();
        if (ready != "ready") throw std::runtime_error("listener: " + ready);

        char* mode = nullptr;
        if (cv3client_getDefaultCaptureMode(&mode) != 0) throw std::runtime_error("no capture mode");
        const double cpuBefore = talkbench::processCpuSeconds();
        const double wallBefore = talkbench::monotonicSeconds();
        const unsigned opened = cv3client_openCaptureDevice(talker.connection(), mode, "mic");
        cv3client_freeMemory(mode);
        if (opened != 0) throw std::runtime_error("capture device did not open");
        // Real time is the point here: the input plays out at its own pace.
        std::this_thread::sleep_for(std::chrono::duration<double>(double(input.size()) / kRate + 0.3));
        if (cv3client_closeCaptureDevice(talker.connection()) != 0) throw std::runtime_error("capture did not close");
        run.talkerCpu = talkbench::processCpuSeconds() - cpuBefore;
        run.talkSeconds = talkbench::monotonicSeconds() - wallBefore;

        listener.send("stop");
        const std::string cpu = listener.line();
        if (cpu.rfind("cpu ", 0) != 0) throw std::runtime_error("listener: " + cpu);
        run.listenerCpu = std::stod(cpu.substr(4));
        if (!listener.finish()) throw std::runtime_error("listener failed");
    }
    peer.closeInput();
    if (!peer.finish()) throw std::runtime_error("peer failed");

    const double captureStart = clockOf(dir.path + "/talker.clock", "capture");
    const double playbackStart = clockOf(dir.path + "/listener/listener.clock", "playback");
    const std::vector<int16_t> out = readMono(dir.path + "/listener/listener.wav");
    for (int k = 0; k < kClicks; ++k) {
        double peakIn = 0, peakOut = 0;
        const size_t at = static_cast<size_t>(clickAt(k) * kRate);
        const size_t clickIn = onset(input, at - kRate / 20, at + kRate / 20, peakIn);
        const double capturedAt = captureStart + double(clickIn) / kRate;
        const double from = (capturedAt - playbackStart) * kRate;
        if (from < 0) throw std::runtime_error("the listener's playback started after a click");
        const auto first = static_cast<size_t>(from);
        const size_t clickOut = onset(out, first, first + static_cast<size_t>(kSearchSeconds * kRate), peakOut);
        // Not heard: nothing near the click's level in the window.
        if (peakOut < peakIn / 8 || clickOut >= out.size()) {
            std::fprintf(stderr, "click %d (captured at %.3f s) not heard within %.0f ms\n", k, double(clickIn) / kRate,
                         kSearchSeconds * 1000);
            ++run.missed;
            continue;
        }
        run.delays.push_back(playbackStart + double(clickOut) / kRate - capturedAt);
    }
    return run;
}

cvtest::FileBackendHarness* g_plugin = nullptr;

void BM_TalkDelayBetweenProcesses(benchmark::State& state) {
    static const std::vector<int16_t> input = talkerInput();
    for (auto _ : state) {
        try {
            const Run run = talkOnce(*g_plugin, input);
            if (!run.delays.empty())
                std::fprintf(stderr, "run: %zu clicks heard, delay %.1f to %.1f ms\n", run.delays.size(),
                             1e3 * *std::min_element(run.delays.begin(), run.delays.end()),
                             1e3 * *std::max_element(run.delays.begin(), run.delays.end()));
            g_allDelays.insert(g_allDelays.end(), run.delays.begin(), run.delays.end());
            state.counters["delay_median_s"] = percentile(run.delays, 0.5);
            state.counters["delay_p95_s"] = percentile(run.delays, 0.95);
            state.counters["clicks_heard"] = double(run.delays.size());
            state.counters["clicks_missed"] = run.missed;
            state.counters["talker_cpu_per_s"] = run.talkerCpu / run.talkSeconds;
            state.counters["listener_cpu_per_s"] = run.listenerCpu / run.talkSeconds;
        } catch (const std::exception& e) {
            cvbench::fail(state, e.what());
            return;
        }
    }
}
BENCHMARK(BM_TalkDelayBetweenProcesses)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    cvtest::FileBackendHarness plugin;
    g_plugin = &plugin;
    cvbench::Report report(argc, argv);
    report.run();

    const std::string bm = "BM_TalkDelayBetweenProcesses";
    const cvbench::Spread median = report.spread(bm, "delay_median_s");
    const cvbench::Spread yard = cvbench::Spread::of({kYardstickSeconds});
    report.row("capture-to-playback delay between processes, median of clicks", median, "s",
               cvbench::Bound::atMost(kGoalSeconds), "stepped sound path without network (earlier figure)", yard, "s",
               cvbench::Report::ratioOfMedians(median, yard), cvbench::Bound::none());
    report.row("  the same median / goal 100 ms", median.scaled(1 / kGoalSeconds), "", cvbench::Bound::atMost(1), "",
               {}, "", {}, cvbench::Bound::none());
    const cvbench::Spread p95 = report.spread(bm, "delay_p95_s");
    report.row("capture-to-playback delay, 95th percentile of clicks", p95, "s", cvbench::Bound::none(),
               "stepped sound path without network (earlier figure)", yard, "s",
               cvbench::Report::ratioOfMedians(p95, yard), cvbench::Bound::none());
    report.figure("  pooled over all clicks: median", cvbench::Spread::of({percentile(g_allDelays, 0.5)}), "s");
    report.figure("  pooled over all clicks: 95th percentile", cvbench::Spread::of({percentile(g_allDelays, 0.95)}),
                  "s");
    report.figure("clicks heard per run (of " + std::to_string(kClicks) + ")", report.spread(bm, "clicks_heard"), "");
    report.figure("clicks missed per run", report.spread(bm, "clicks_missed"), "", cvbench::Bound::atMost(0));
    report.figure("talker CPU time per talker-second", report.spread(bm, "talker_cpu_per_s"), "s/s");
    report.figure("listener CPU time per talker-second", report.spread(bm, "listener_cpu_per_s"), "s/s");
    return 0;
}
