// Capture-to-playback delay through the desktop's sound server, between two programs: a player
// process hands a click to the sound-server plug-in's playback (a null sink, 48 kHz stereo) every
// 200 ms and writes the CLOCK_MONOTONIC time of each click's block; this process captures the sink's
// monitor through the plug-in and takes the time at which the block holding each click's onset is
// delivered. The difference is what the sound server's path adds to a talk (the playback buffer,
// the sink's own latency and the capture fragment), the part that the sound mode decides. The sink
// is a null sink, which adds no device latency of its own; a sound card adds its own on top, with
// either plug-in.
//
// Beside it, the ALSA plug-in's share of the same path: its configured playback buffer (it keeps the
// buffer full, so a block waits that long) plus one capture period, as ALSA grants them for the
// plug-in's parameters on the "null" device (there is no sound card here to loop through).
#include <alsa/asoundlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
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
constexpr int kClickEveryBlocks = 20;  // 200 ms
constexpr int kClicks = 20;
constexpr double kPi = 3.14159265358979323846;
constexpr int16_t kThreshold = 8000;
constexpr uint32_t kAlsaLatencyUs = 40000;  // the ALSA plug-in's buffer request

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string config() {
    return "load-module module-null-sink sink_name=spk rate=48000 channels=2 "
           "sink_properties=device.description=Speakers\nset-default-sink spk\n";
}

struct Silent : SoundBackendNotifyInterface {
    void on_device_event(const char*, uint32_t, const char*, uint32_t) override {}
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock*) override { return 0; }
    void on_capture_data(const char*, const char*, const SoundBackendBlock*, const SoundBackendBlock*) override {}
    void on_backend_log(const char*, const char*, const char*, int32_t) override {}
};

// The player: a click (2 ms at 2 kHz) at the start of every kClickEveryBlocks-th block; prints
// "<ns>" per click on stdout until stdin closes.
struct Player : Silent {
    int64_t blocks = 0;
    uint32_t on_playback_request(const char*, const char*, SoundBackendBlock* block) override {
        auto* s = static_cast<int16_t*>(block->samples);
        std::memset(s, 0, size_t(block->frames) * 2 * sizeof(int16_t));
        if (blocks++ % kClickEveryBlocks == kClickEveryBlocks - 1) {
            const int64_t at = nowNs();
            for (int i = 0; i < 96 && i < block->frames; ++i) {
                const auto v = static_cast<int16_t>(std::lround(26000 * std::sin(2 * kPi * 2000.0 * i / kRate)));
                s[2 * i] = s[2 * i + 1] = v;
            }
            const std::string line = std::to_string(at) + "\n";
            if (::write(1, line.data(), line.size()) < 0) return 0;
        }
        return static_cast<uint32_t>(block->frames);
    }
};

int runPlayer() {
    Player player;
    SoundBackend backend(PULSE_BACKEND_PATH, &player);
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    if (!backend.initialize() || backend.openDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1, ch, bits, rate, mask) != 0 ||
        bits != 16 || ch != 2 || backend.startDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1) != 0)
        return 1;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    (void)backend.stopDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1);
    (void)backend.closeDevice(CV3SB_DEVICETYPE_PLAYBACK, "spk", 1);
    return 0;
}

// The listener: the delivery time of each block in which a click's onset appears.
struct Listener : Silent {
    std::mutex mutex;
    std::vector<int64_t> onsets;
    bool loud = false;
    void on_capture_data(const char*, const char*, const SoundBackendBlock* block, const SoundBackendBlock*) override {
        const int64_t at = nowNs();
        const auto* s = static_cast<const int16_t*>(block->samples);
        bool any = false;
        for (int32_t i = 0; i < block->frames * 2; ++i) any = any || std::abs(int(s[i])) >= kThreshold;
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

std::vector<double> measureOnce() {
    pulsetest::PulseServer server(config());
    Listener listener;
    SoundBackend backend(PULSE_BACKEND_PATH, &listener);
    uint32_t ch = 0, bits = 0, rate = 0, mask = 0;
    if (!backend.initialize() || backend.openDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 1, ch, bits, rate, mask) != 0 ||
        bits != 16 || ch != 2 || backend.startDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 1) != 0)
        throw std::runtime_error("cannot capture the sink's monitor");

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv{g_self.data(), const_cast<char*>("--player"), nullptr};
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
    (void)backend.stopDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 1);
    (void)backend.closeDevice(CV3SB_DEVICETYPE_CAPTURE, "spk.monitor", 1);

    // Each onset belongs to the latest click played before it, within one click period.
    std::vector<double> delays;
    std::lock_guard lock(listener.mutex);
    for (int64_t onset : listener.onsets) {
        auto it = std::upper_bound(clicks.begin(), clicks.end(), onset);
        if (it == clicks.begin()) continue;
        const double d = double(onset - *(it - 1)) * 1e-9;
        if (d < kClickEveryBlocks * 0.010) delays.push_back(d);
    }
    return delays;
}

void BM_SoundServerDelayBetweenProcesses(benchmark::State& state) {
    for (auto _ : state) {
        try {
            const auto delays = measureOnce();
            if (delays.size() < kClicks / 2) throw std::runtime_error("too few clicks heard");
            state.counters["delay_median_s"] = percentile(delays, 0.5);
            state.counters["delay_p95_s"] = percentile(delays, 0.95);
            state.counters["clicks_heard"] = double(delays.size());
        } catch (const std::exception& e) {
            cvbench::fail(state, e.what());
        }
    }
}
BENCHMARK(BM_SoundServerDelayBetweenProcesses)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The ALSA plug-in's playback buffer plus one capture period, in seconds, as granted on "null".
double alsaShare() {
    double total = 0;
    for (auto stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "null", stream, 0) < 0) return NAN;
        snd_pcm_uframes_t buffer = 0, period = 0;
        const bool playback = stream == SND_PCM_STREAM_PLAYBACK;
        const bool ok = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, playback ? 2 : 1,
                                           kRate, 1, kAlsaLatencyUs) == 0 &&
                        snd_pcm_get_params(pcm, &buffer, &period) == 0;
        snd_pcm_close(pcm);
        if (!ok) return NAN;
        total += double(playback ? buffer : period) / kRate;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc > 1 && std::strcmp(argv[1], "--player") == 0) return runPlayer();
    cvbench::Report report(argc, argv);
    report.run();
    const std::string bm = "BM_SoundServerDelayBetweenProcesses";
    const cvbench::Spread alsa = cvbench::Spread::of({alsaShare()});
    const cvbench::Spread median = report.spread(bm, "delay_median_s");
    report.row("sound-server path delay between processes (playback to capture), median of clicks", median, "s",
               cvbench::Bound::atMost(alsa.median), "ALSA plug-in's buffering (playback buffer + capture period)", alsa,
               "s", cvbench::Report::ratioOfMedians(median, alsa), cvbench::Bound::atMost(1));
    const cvbench::Spread p95 = report.spread(bm, "delay_p95_s");
    report.row("sound-server path delay, 95th percentile of clicks", p95, "s", cvbench::Bound::none(),
               "ALSA plug-in's buffering (playback buffer + capture period)", alsa, "s",
               cvbench::Report::ratioOfMedians(p95, alsa), cvbench::Bound::none());
    report.figure("clicks heard per run (of " + std::to_string(kClicks) + ")", report.spread(bm, "clicks_heard"), "");
    return 0;
}
