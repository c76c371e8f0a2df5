// Two figures of sound through the desktop's sound server, each measured the same way for the
// sound-server plug-in and for the ALSA plug-in (whose device "pulse" leads to the same server, as a
// desktop user of the ALSA mode has it), on a null sink at 48 kHz stereo.
//
// The delay between processes: a player process hands a click to the mode's playback every 200 ms
// and writes the CLOCK_MONOTONIC time at which the click's block was asked for; this process
// captures the sink's monitor through the same mode and takes the time at which the block holding
// each click's onset is delivered. The difference is what the sound mode's path adds to a talk (the
// playback buffer, the sink's own latency, the capture fragment). A null sink adds no device latency
// of its own; a sound card adds its own on top, in either mode.
//
// Clicks under load: with 8 busy loops beside it, the mode plays a steady tone for kLoadedSeconds
// while the server's own recorder (with a generous buffer of its own) records the monitor; every
// break in the tone (a hole, a repeated or lost piece) is a click. The two modes' ratio is that of
// their clicks in all runs together, a run of either often having none.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "pulse_server.h"
#include "soundbackend/sound_backend.h"
#include "soundbackend/sound_backend_notify.h"

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr int kClickEveryFrames = kRate / 5;  // 200 ms
constexpr int kClicks = 20;
constexpr double kPi = 3.14159265358979323846;
constexpr int16_t kThreshold = 8000;
constexpr int kBusyLoops = 8;
constexpr int kLoadedSeconds = 15;
constexpr double kToneHz = 441;
constexpr double kToneLevel = 10000;

// A sound mode as the program uses it: its plug-in, and the devices it plays on and records from.
struct Mode {
    const char* name;
    const char* plugin;
    const char* playback;
    const char* capture;
};
const Mode kModes[] = {
    {"pulse", PULSE_BACKEND_PATH, "spk", "spk.monitor"},
    {"alsa", ALSA_BACKEND_PATH, "pulse", "pulse"},  // ALSA's device to the server's defaults
};
const Mode* modeNamed(const std::string& name) {
    for (const Mode& m : kModes)
        if (name == m.name) return &m;
    return nullptr;
}

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string config() {
    return "load-module module-null-sink sink_name=spk rate=48000 channels=2 "
           "sink_properties=device.description=Speakers\nset-default-sink spk\nset-default-source spk.monitor\n";
}

struct Silent : SoundBackendNotifyInterface {
    void on_device_event(const char*, uint32_t, const char*, uint32_t) override {}
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock*) override { return 0; }
    void on_capture_data(const char*, const char*, const SoundBackendBlock*, const SoundBackendBlock*) override {}
    void on_backend_log(const char*, const char*, const char*, int32_t) override {}
};

// Opens and starts the mode's device; false when it does not open as 16-bit at 48 kHz.
bool startDevice(SoundBackend& backend, uint8_t type, const char* device, uint32_t& channels) {
    uint32_t bits = 0, rate = 0, mask = 0;
    return backend.initialize() && backend.openDevice(type, device, 1, channels, bits, rate, mask) == 0 && bits == 16 &&
           rate == kRate && backend.startDevice(type, device, 1) == 0;
}

void endDevice(SoundBackend& backend, uint8_t type, const char* device) {
    (void)backend.stopDevice(type, device, 1);
    (void)backend.closeDevice(type, device, 1);
}

// The player: a click (2 ms at 2 kHz) every kClickEveryFrames frames; prints "<ns>" per click on
// stdout (the time its block was asked for, plus its place in the block) until stdin closes.
struct Player : Silent {
    uint32_t channels = 2;
    int64_t frames = 0;
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock* block) override {
        const int64_t asked = nowNs();
        auto* s = static_cast<int16_t*>(block->samples);
        std::memset(s, 0, size_t(block->frames) * channels * sizeof(int16_t));
        for (int32_t f = 0; f < block->frames; ++f, ++frames) {
            const int64_t in_click = frames % kClickEveryFrames;
            if (in_click == 0) {
                const std::string line = std::to_string(asked + int64_t(f) * 1000000000 / kRate) + "\n";
                if (::write(1, line.data(), line.size()) < 0) return 0;
            }
            if (in_click < 96) {
                const auto v = static_cast<int16_t>(std::lround(26000 * std::sin(2 * kPi * 2000.0 * double(in_click) / kRate)));
                for (uint32_t c = 0; c < channels; ++c) s[f * channels + c] = v;
            }
        }
        return static_cast<uint32_t>(block->frames);
    }
};

int runPlayer(const Mode& mode) {
    Player player;
    SoundBackend backend(mode.plugin, &player);
    if (!startDevice(backend, CV3SB_DEVICETYPE_PLAYBACK, mode.playback, player.channels)) return 1;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    endDevice(backend, CV3SB_DEVICETYPE_PLAYBACK, mode.playback);
    return 0;
}

// The listener: the delivery time of each block in which a click's onset appears.
struct Listener : Silent {
    std::mutex mutex;
    uint32_t channels = 2;
    std::vector<int64_t> onsets;
    bool loud = false;
    void on_capture_data(const char*, const char*, const SoundBackendBlock* block, const SoundBackendBlock*) override {
        const int64_t at = nowNs();
        const auto* s = static_cast<const int16_t*>(block->samples);
        bool any = false;
        for (int32_t i = 0; i < block->frames * int32_t(channels); ++i) any = any || std::abs(int(s[i])) >= kThreshold;
        std::lock_guard lock(mutex);
        if (any && !loud) onsets.push_back(at);
        loud = any;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const size_t lo = static_cast<size_t>(at), hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

std::string g_self;

std::vector<double> measureDelays(const Mode& mode) {
    pulsetest::PulseServer server(config());
    Listener listener;
    SoundBackend backend(mode.plugin, &listener);
    if (!startDevice(backend, CV3SB_DEVICETYPE_CAPTURE, mode.capture, listener.channels))
        throw std::runtime_error("cannot capture the sink's monitor");

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv{g_self.data(), const_cast<char*>("--player"), const_cast<char*>(mode.name), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, g_self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start the player");

    // Click times from the player, until kClicks arrived (bounded by the wait below).
    std::vector<int64_t> clicks;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[256];
    while (clicks.size() < kClicks && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            clicks.push_back(std::stoll(pending.substr(0, nl)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last click's capture
    ::close(in[1]);
    int status = 0;
    pulsetest::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5)) ||
        (::kill(pid, SIGKILL), ::waitpid(pid, &status, 0));
    ::close(out[0]);
    endDevice(backend, CV3SB_DEVICETYPE_CAPTURE, mode.capture);

    // Each onset belongs to the latest click played before it, within one click period.
    std::vector<double> delays;
    std::lock_guard lock(listener.mutex);
    for (int64_t onset : listener.onsets) {
        auto it = std::upper_bound(clicks.begin(), clicks.end(), onset);
        if (it == clicks.begin()) continue;
        const double d = double(onset - *(it - 1)) * 1e-9;
        if (d < double(kClickEveryFrames) / kRate) delays.push_back(d);
    }
    return delays;
}

void BM_DelayBetweenProcesses(benchmark::State& state, const Mode* mode) {
    for (auto _ : state) {
        try {
            const auto delays = measureDelays(*mode);
            if (delays.size() < kClicks / 2) throw std::runtime_error("too few clicks heard");
            state.counters["delay_median_s"] = percentile(delays, 0.5);
            state.counters["delay_p95_s"] = percentile(delays, 0.95);
            state.counters["clicks_heard"] = double(delays.size());
        } catch (const std::exception& e) {
            cvbench::fail(state, e.what());
        }
    }
}
BENCHMARK_CAPTURE(BM_DelayBetweenProcesses, pulse, &kModes[0])->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DelayBetweenProcesses, alsa, &kModes[1])->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A steady tone on every channel.
struct Tone : Silent {
    uint32_t channels = 2;
    int64_t position = 0;
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock* block) override {
        auto* s = static_cast<int16_t*>(block->samples);
        for (int32_t f = 0; f < block->frames; ++f, ++position) {
            const auto v = static_cast<int16_t>(std::lround(kToneLevel * std::sin(2 * kPi * kToneHz * double(position) / kRate)));
            for (uint32_t c = 0; c < channels; ++c) s[f * channels + c] = v;
        }
        return static_cast<uint32_t>(block->frames);
    }
};

// Breaks in a steady tone: a sine's next sample follows from the two before it, so a sample that
// does not (by more than rounding) is a break; breaks within 10 ms of each other are one click.
int countClicks(const std::vector<int16_t>& stereo) {
    const double k = 2 * std::cos(2 * kPi * kToneHz / kRate);
    int clicks = 0;
    size_t last = 0;
    for (size_t f = 2; f < stereo.size() / 2; ++f) {
        const double predicted = k * stereo[(f - 1) * 2] - stereo[(f - 2) * 2];
        if (std::fabs(stereo[f * 2] - predicted) < 200) continue;
        if (last == 0 || f - last > kRate / 100) ++clicks;
        last = f;
    }
    return clicks;
}

// Busy loops on as many processes, ended (by their ids) when this goes.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
                for (;;) __asm__ volatile("" ::: "memory");
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : m_pids) ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// What a loaded run heard: the clicks in a tone the mode played beside kBusyLoops busy loops, over
// so many minutes of it.
struct Heard {
    int clicks = 0;
    double minutes = 0;
    double perMinute() const { return minutes > 0 ? clicks / minutes : NAN; }
};

// Every loaded run's clicks, by mode (and of the compared build): a click is rare enough that a
// run of either mode often has none, so the ratio between the modes is taken over all runs together.
Heard g_heard[3];

// Another build of the sound-server plug-in (a path in CV_BENCH_PULSE_COMPARED, e.g. one from an
// earlier commit), whose clicks under load are measured in the same repetitions: the change from it
// to this build under the same load.
const char* comparedPlugin() {
    const char* path = std::getenv("CV_BENCH_PULSE_COMPARED");
    return path && *path ? path : nullptr;
}

// The ratio of a's clicks per minute over all runs to b's; b's none taken as one click (the ratio
// shown is then a floor of the true one).
cvbench::Spread ratioOfAllRuns(const Heard& a, const Heard& b, size_t runs) {
    cvbench::Spread ratio;
    if (runs == 0 || a.minutes <= 0 || b.minutes <= 0) return ratio;
    ratio.median = ratio.min = ratio.max = a.perMinute() / (std::max(b.clicks, 1) / b.minutes);
    ratio.n = runs;
    return ratio;
}

std::string allRuns(const Heard& a, const std::string& b_name, const Heard& b) {
    return " (all runs: " + std::to_string(a.clicks) + " clicks, " + b_name + " " + std::to_string(b.clicks) +
           (b.clicks ? "" : ", taken as 1") + ")";
}

Heard clicksUnderLoad(const Mode& mode) {
    pulsetest::PulseServer server(config());
    BusyLoops load(kBusyLoops);
    Tone tone;
    SoundBackend backend(mode.plugin, &tone);
    if (!startDevice(backend, CV3SB_DEVICETYPE_PLAYBACK, mode.playback, tone.channels))
        throw std::runtime_error("cannot play on the sink");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the tone is under way
    FILE* p = ::popen(("timeout " + std::to_string(kLoadedSeconds + 10) + " parec --server=unix:" + server.socket() +
                       " -d spk.monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=200 2>/dev/null")
                          .c_str(),
                      "r");
    if (!p) throw std::runtime_error("cannot record the monitor");
    std::vector<int16_t> heard(size_t(kLoadedSeconds) * kRate * 2);
    size_t got = 0;
    for (size_t n; got < heard.size() && (n = std::fread(heard.data() + got, 2, heard.size() - got, p)) > 0;) got += n;
    ::pclose(p);
    endDevice(backend, CV3SB_DEVICETYPE_PLAYBACK, mode.playback);
    if (got < heard.size()) throw std::runtime_error("the recording of the monitor ended early");
    // The recorder's first moments are left out: it may start within a block.
    const std::vector<int16_t> steady(heard.begin() + kRate / 10 * 2, heard.end());
    return {countClicks(steady), double(steady.size()) / 2 / kRate / 60};
}

// Both modes in each repetition, one after the other, under the same load.
void BM_ClicksUnderLoad(benchmark::State& state) {
    for (auto _ : state) {
        try {
            const Heard pulse = clicksUnderLoad(kModes[0]);
            const Heard alsa = clicksUnderLoad(kModes[1]);
            state.counters["pulse_clicks_per_min"] = pulse.perMinute();
            state.counters["alsa_clicks_per_min"] = alsa.perMinute();
            Heard compared;
            if (const char* plugin = comparedPlugin()) {
                compared = clicksUnderLoad(Mode{"compared", plugin, kModes[0].playback, kModes[0].capture});
                state.counters["compared_clicks_per_min"] = compared.perMinute();
            }
            for (auto [total, run] : {std::pair{&g_heard[0], pulse}, std::pair{&g_heard[1], alsa}, std::pair{&g_heard[2], compared}}) {
                total->clicks += run.clicks;
                total->minutes += run.minutes;
            }
        } catch (const std::exception& e) {
            cvbench::fail(state, e.what());
        }
    }
}
BENCHMARK(BM_ClicksUnderLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc > 2 && std::strcmp(argv[1], "--player") == 0) {
        const Mode* mode = modeNamed(argv[2]);
        return mode ? runPlayer(*mode) : 2;
    }
    cvbench::Report report(argc, argv);
    report.run();
    const std::string pulse = "BM_DelayBetweenProcesses/pulse", alsa = "BM_DelayBetweenProcesses/alsa";
    const cvbench::Spread pulse_median = report.spread(pulse, "delay_median_s");
    const cvbench::Spread alsa_median = report.spread(alsa, "delay_median_s");
    report.row("sound-server path delay between processes (playback to capture), median of clicks", pulse_median, "s",
               cvbench::Bound::atMost(alsa_median.median), "the ALSA mode's, measured the same way", alsa_median, "s",
               cvbench::Report::ratioOfMedians(pulse_median, alsa_median), cvbench::Bound::atMost(1));
    const cvbench::Spread pulse_p95 = report.spread(pulse, "delay_p95_s");
    const cvbench::Spread alsa_p95 = report.spread(alsa, "delay_p95_s");
    report.row("sound-server path delay, 95th percentile of clicks", pulse_p95, "s", cvbench::Bound::none(),
               "the ALSA mode's, measured the same way", alsa_p95, "s", cvbench::Report::ratioOfMedians(pulse_p95, alsa_p95),
               cvbench::Bound::none());
    report.figure("clicks heard per run (of " + std::to_string(kClicks) + "), sound-server mode",
                  report.spread(pulse, "clicks_heard"), "");
    const cvbench::Spread pulse_clicks = report.spread("BM_ClicksUnderLoad", "pulse_clicks_per_min");
    const cvbench::Spread alsa_clicks = report.spread("BM_ClicksUnderLoad", "alsa_clicks_per_min");
    const std::string loaded = "clicks per minute of a tone beside " + std::to_string(kBusyLoops) + " busy loops, ";
    report.row(loaded + "sound-server mode" + allRuns(g_heard[0], "the ALSA mode", g_heard[1]), pulse_clicks, "/min",
               cvbench::Bound::atMost(alsa_clicks.median), "the ALSA mode's in the same runs", alsa_clicks, "/min",
               ratioOfAllRuns(g_heard[0], g_heard[1], std::min(pulse_clicks.n, alsa_clicks.n)), cvbench::Bound::none());
    if (comparedPlugin()) {
        const cvbench::Spread compared_clicks = report.spread("BM_ClicksUnderLoad", "compared_clicks_per_min");
        report.row(loaded + "sound-server mode against the compared build" + allRuns(g_heard[0], "the compared", g_heard[2]),
                   pulse_clicks, "/min", cvbench::Bound::none(), "the compared build's in the same runs", compared_clicks,
                   "/min", ratioOfAllRuns(g_heard[0], g_heard[2], std::min(pulse_clicks.n, compared_clicks.n)),
                   cvbench::Bound::none());
    }
    return 0;
}
