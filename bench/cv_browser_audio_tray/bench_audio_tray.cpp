// The level meter and the tray on the real voice library: the binding object connects to the
// loopback voice peer and captures a speech-like WAV file through the file sound plug-in.
// - The meter's worker, started by the page's "startPowerDbMeter" and reading the level of the
//   capturing connection from the library: the share of a core its own thread takes while the
//   connection captures and sends, against a thread that only sleeps 20 ms per cycle over the same
//   second; beside it the levels the page was sent and the worker's waits in that second (about 50
//   at one pause a cycle).
// - The tray: the delay from the library's talk-status report (its callback into the binding, as
//   the own input is switched on and off) to the tray's icon change through the UI thread, against a
//   bare hop to that thread.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "bench_report.h"
#include "binding_host.h"
#include "file_backend_harness.h"
#include "speech_fixture.h"
#include "tray/tray_menus.h"
#include "voice_server_script/peer_server.h"
#include "wav_file.h"

namespace ui = com::corvelant::client::ui;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHangBound = std::chrono::seconds(60);
constexpr std::size_t kInputDeactivated = 10;  // own client variable: the input sends nothing
constexpr int kRateHz = 48000;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// --- the library's talk-status reports, stamped where the library calls the binding ---

ClientUIFunctions g_binding_functions{};
std::atomic<std::int64_t> g_talk_reported_ns[2] = {0, 0};  // by status 0 and 1: the latest report

void stamped_talk_status(cv3_scHandlerID id, int status, int whisper, uint16_t client) {
    if (status == 0 || status == 1) g_talk_reported_ns[status].store(now_ns());
    g_binding_functions.onTalkStatusChangeEvent(id, status, whisper, client);
}

// The library's start as the binding calls it, with the talk-status slot passing through the stamp.
unsigned int init_with_stamps(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rare, int log_types,
                              const char* log_folder, const char* resources_folder) {
    g_binding_functions = *functions;
    ClientUIFunctions stamped = *functions;
    if (stamped.onTalkStatusChangeEvent) stamped.onTalkStatusChangeEvent = &stamped_talk_status;
    return ui::real_voice_lib_api().initClientLib(&stamped, rare, log_types, log_folder, resources_folder);
}

// --- threads and their CPU clocks ---

std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return ids;
}

// The CPU-time clock of thread `tid` of this process (the kernel's encoding of a per-thread clock).
clockid_t thread_clock(pid_t tid) {
    constexpr unsigned kPerThreadScheduler = 6;
    return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | kPerThreadScheduler);
}

// How often thread `tid` of this process has given up the processor of its own accord (a wait or a
// sleep); nothing when it cannot be read.
std::optional<long> voluntary_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return std::nullopt;
}

std::optional<double> cpu_seconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return std::nullopt;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The shares of a core two threads take over the same second of wall time, by their CPU clocks;
// NaN where a clock cannot be read.
struct CoreShares {
    double first = NAN;
    double second = NAN;
    bool read() const { return std::isfinite(first) && std::isfinite(second); }
};
CoreShares core_shares_over_a_second(clockid_t first, clockid_t second) {
    const auto first_before = cpu_seconds(first);
    const auto second_before = cpu_seconds(second);
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto first_after = cpu_seconds(first);
    const auto second_after = cpu_seconds(second);
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    CoreShares shares;
    if (first_before && first_after) shares.first = (*first_after - *first_before) / wall;
    if (second_before && second_after) shares.second = (*second_after - *second_before) / wall;
    return shares;
}

// The yardstick of the meter's worker: a thread that only sleeps 20 ms per cycle.
class Sleeper {
public:
    Sleeper()
        : thread_([this] {
              while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }) {}
    ~Sleeper() {
        stop_ = true;
        thread_.join();
    }
    std::optional<clockid_t> clock() {
        clockid_t clock{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0) return std::nullopt;
        return clock;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A UI thread: runs posted jobs in order.
class UiThread {
public:
    UiThread() : thread_([this] { run(); }) {}
    ~UiThread() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }
    // Runs `job` there and waits for it.
    void run_and_wait(std::function<void()> job) {
        std::promise<void> done;
        post([&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            if (!job) return;
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// A tray that stamps the first change to an awaited icon.
class StampingTray : public cvplatform::I_Tray {
public:
    std::uint32_t add_menu_item(const std::string& text, std::function<void()> action,
                                std::uint32_t position) override {
        return model_.add(text, std::move(action), position);
    }
    void set_menu_item_enabled(std::uint32_t id, bool enabled) override { model_.set_enabled(id, enabled); }
    void set_menu_item_text(std::uint32_t id, const std::string& text) override { model_.set_text(id, text); }
    void set_icon(const std::string& name) override {
        const std::int64_t at = now_ns();
        std::lock_guard<std::mutex> lock(mutex_);
        icon_ = name;
        if (name == awaited_ && changed_ns_ == 0) {
            changed_ns_ = at;
            changed_.notify_all();
        }
    }
    std::string get_icon() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return icon_;
    }
    bool remove_menu_item(std::uint32_t id) override { return model_.remove(id); }

    // From now on, the first change to `name` is stamped.
    void await(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        awaited_ = name;
        changed_ns_ = 0;
    }
    // When the awaited icon was set; nothing when it was not within the hang bound.
    std::optional<std::int64_t> changed_at() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kHangBound, [&] { return changed_ns_ != 0; })) return std::nullopt;
        return changed_ns_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string icon_;
    std::string awaited_;
    std::int64_t changed_ns_ = 0;
    cvplatform::TrayMenuModel model_{"Exit", nullptr};
};

// The home page's frame: the code of each page call's reply, and the meter's events counted.
class PageFrame : public binding_host::HomeFrame {
public:
    binding_host::Signal reply;
    std::atomic<long> meter_events{0};

private:
    void Sent(CefRefPtr<CefProcessMessage> message) override {
        const std::string name = message->GetName().ToString();
        auto arguments = message->GetArgumentList();
        if (name == "cvclient_callback") reply.set(arguments->GetInt(2));
        if (name == "cvclient_event" && arguments->GetString(0).ToString() == "onCapturePowerDecibelMeterEvent")
            ++meter_events;
    }
};

// The binding object on the real library, connected to the loopback peer, capturing the WAV file
// with its input off; the tray follows it. `failure` says what went wrong when it is not ready.
class LiveConnection {
public:
    LiveConnection() : folder_(std::filesystem::temp_directory_path() / folder_name()) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        failure = start();
    }
    ~LiveConnection() {
        if (menus_) ui_.run_and_wait([&] { menus_.reset(); });
        if (page_) {
            const ui::VoiceLibApi& api = page_->binding->voiceLib();
            if (id_ != 0) {
                (void)api.closeCaptureDevice(id_);
                (void)api.stopConnection(id_, "");
                wait_for_status(0);
                (void)api.destroyServerConnectionHandler(id_);
            }
            page_->Close();
            page_.reset();
        }
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    std::string failure;

    // Switches the own input on (talking) or off and waits for the tray's icon to follow; the delay
    // from the library's talk-status report to the icon's change. Nothing after the hang bound, or
    // when the icon changed without a report of this switch before it.
    std::optional<double> talk(bool on) {
        const ui::VoiceLibApi& api = page_->binding->voiceLib();
        tray_.await(on ? "client_talking.ico" : "client_normal.ico");
        const std::int64_t switched_ns = now_ns();
        if (api.setClientSelfVariableAsInt(id_, kInputDeactivated, on ? 0 : 1) != 0) return std::nullopt;
        (void)api.flushClientSelfUpdates(id_, nullptr);
        const auto changed_ns = tray_.changed_at();
        if (!changed_ns) return std::nullopt;
        const std::int64_t reported_ns = g_talk_reported_ns[on ? 1 : 0].load();
        if (reported_ns < switched_ns || *changed_ns < reported_ns) return std::nullopt;
        return static_cast<double>(*changed_ns - reported_ns) * 1e-9;
    }

    // A page call without arguments; the reply's code, or -1 after the hang bound.
    int call(const std::string& name) {
        page_->frame->reply.reset();
        page_->Call(binding_host::page_call(name, ++callback_id_));
        return page_->frame->reply.wait_any();
    }

    long meter_events() const { return page_->frame->meter_events.load(); }

private:
    static std::string folder_name() { return "cv-bench-audio-tray-" + std::to_string(getpid()); }

    std::string start() {
        const std::string speech = (folder_ / "speech.wav").string();
        WavFormat format;
        format.sample_rate = kRateHz;
        format.channels = 1;
        format.bits = 16;
        const auto samples = speech_fixture::clickThenSyllables(kRateHz, 4.0);
        if (!writeWavFile(speech, format, samples.data(), static_cast<uint32_t>(samples.size())))
            return "the speech file could not be written";
        const std::string settings = "device mic capture in=" + speech + " loop=1\n" +
                                     "device spk playback out=" + (folder_ / "out.wav").string() +
                                     " channels=1 rate=48000 bits=16\n" + "default capture mic\ndefault playback spk\n";
        if (sound_.configure(settings) != 0) return "the file sound plug-in refused its settings";

        ui::BindingSetup setup = binding_host::setup_in_temp(folder_name());
        setup.folders.program = cvtest::FileBackendHarness::resources();
        setup.voice_lib.initClientLib = &init_with_stamps;
        page_.emplace(std::move(setup), new PageFrame);
        const ui::VoiceLibApi& api = page_->binding->voiceLib();

        const std::string identity = binding_host::new_identity(api.createIdentity, api.freeMemory);
        if (identity.empty()) return "the library made no identity";
        if (api.spawnNewServerConnectionHandler(0, &id_) != 0) return "the library made no connection";
        const char* path[] = {""};
        if (api.startConnection(id_, identity.c_str(), "127.0.0.1", peer_.port(), "127.0.0.1", "Bench", path, 0, "", "",
                                "") != 0)
            return "the connection did not start";
        if (!wait_for_status(4)) return "the connection was not established";
        if (api.setClientSelfVariableAsInt(id_, kInputDeactivated, 1) != 0)
            return "the input could not be switched off";
        (void)api.flushClientSelfUpdates(id_, nullptr);
        if (api.openCaptureDevice(id_, "file", "mic") != 0) return "the file plug-in's capture did not open";
        ui_.run_and_wait([&] {
            menus_ = ui::tray_add_menus(tray_, *page_->binding,
                                        [this](std::function<void()> job) { ui_.post(std::move(job)); });
        });
        return "";
    }

    bool wait_for_status(int wanted) {
        const auto deadline = Clock::now() + kHangBound;
        for (;;) {
            int status = -1;
            if (page_->binding->voiceLib().getConnectionStatus(id_, &status) == 0 && status == wanted) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::filesystem::path folder_;
    cvtest::FileBackendHarness sound_;
    voice_script::PeerServer peer_;
    std::optional<binding_host::PageBinding<PageFrame>> page_;
    std::uint64_t id_ = 0;
    int callback_id_ = 0;
    UiThread ui_;
    StampingTray tray_;
    std::unique_ptr<ui::TrayMenus> menus_;
};

LiveConnection* g_live = nullptr;

LiveConnection* live(benchmark::State& state) {
    if (!g_live || !g_live->failure.empty()) {
        cvbench::fail(state, g_live ? g_live->failure.c_str() : "no connection");
        return nullptr;
    }
    return g_live;
}

// The meter's worker while the connection captures and sends: the page starts the meter, the
// thread that appears is its worker; its CPU time over one second, and in the same second that of a
// thread that only sleeps 20 ms per cycle (so that the machine's load meets both alike); then the
// page stops the meter.
void BM_MeterWorkerCpu(benchmark::State& state) {
    LiveConnection* c = live(state);
    if (!c) return;
    if (!c->talk(true)) {
        cvbench::fail(state, "the input did not start talking");
        return;
    }
    for (auto _ : state) {
        Sleeper sleeper;
        const std::set<pid_t> before = thread_ids();
        if (c->call("startPowerDbMeter") != 0) {
            cvbench::fail(state, "startPowerDbMeter failed");
            break;
        }
        std::set<pid_t> added;
        for (const pid_t tid : thread_ids())
            if (before.count(tid) == 0) added.insert(tid);
        const long events_before = c->meter_events();
        const pid_t worker = added.size() == 1 ? *added.begin() : 0;
        const auto sleeper_clock = sleeper.clock();
        const auto switches_before = worker != 0 ? voluntary_switches(worker) : std::nullopt;
        const CoreShares shares = worker != 0 && sleeper_clock
                                      ? core_shares_over_a_second(thread_clock(worker), *sleeper_clock)
                                      : CoreShares{};
        const auto switches_after = worker != 0 ? voluntary_switches(worker) : std::nullopt;
        const long events = c->meter_events() - events_before;
        if (c->call("stopPowerDbMeter") != 0) {
            cvbench::fail(state, "stopPowerDbMeter failed");
            break;
        }
        if (!shares.read()) {
            cvbench::fail(state, "the CPU clock of the meter's worker or of the sleeper could not be read");
            break;
        }
        if (events == 0) {
            cvbench::fail(state, "the meter reported no level while capturing");
            break;
        }
        state.counters["core_share"] = shares.first;
        state.counters["sleeper_share"] = shares.second;
        state.counters["ratio"] = shares.second > 0 ? shares.first / shares.second : NAN;
        state.counters["meter_events"] = static_cast<double>(events);
        if (switches_before && switches_after)
            state.counters["worker_waits"] = static_cast<double>(*switches_after - *switches_before);
    }
    (void)c->talk(false);
}
BENCHMARK(BM_MeterWorkerCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// Each iteration switches the input once (on and off in turn) and times the report-to-icon delay.
void BM_LibraryTalkToTrayIcon(benchmark::State& state) {
    LiveConnection* c = live(state);
    if (!c) return;
    bool on = false;
    for (auto _ : state) {
        on = !on;
        const auto delay = c->talk(on);
        if (!delay) {
            cvbench::fail(state, "the tray's icon did not follow the talk status");
            break;
        }
        state.SetIterationTime(*delay);
    }
    if (on) (void)c->talk(false);
}
BENCHMARK(BM_LibraryTalkToTrayIcon)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_BareHopToUiThread(benchmark::State& state) {
    UiThread ui_thread;
    std::mutex mutex;
    std::condition_variable ran;
    int count = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        const int before = count;
        lock.unlock();
        ui_thread.post([&] {
            std::lock_guard<std::mutex> guard(mutex);
            ++count;
            ran.notify_all();
        });
        lock.lock();
        ran.wait(lock, [&] { return count != before; });
    }
}
BENCHMARK(BM_BareHopToUiThread)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Goals: the meter's worker under 1 % of a core while capturing; a talk-status report of the library
// changes the tray's icon within 50 ms.
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    {
        LiveConnection connection;
        if (!connection.failure.empty()) std::fprintf(stderr, "bench_audio_tray: %s\n", connection.failure.c_str());
        g_live = &connection;
        report.run();
        g_live = nullptr;
    }
    const auto meter = report.spread("BM_MeterWorkerCpu/iterations:1", "core_share");
    const auto sleeper = report.spread("BM_MeterWorkerCpu/iterations:1", "sleeper_share");
    report.row("level meter worker (library's level reader) while capturing, share of a core", meter, "",
               cvbench::Bound::atMost(0.01), "a thread sleeping 20 ms per cycle, same second", sleeper, "",
               report.spread("BM_MeterWorkerCpu/iterations:1", "ratio"), cvbench::Bound::none());
    const auto talk = report.spread("BM_LibraryTalkToTrayIcon", "real_ns").scaled(1e-9);
    const auto hop = report.spread("BM_BareHopToUiThread/real_time", "real_ns").scaled(1e-9);
    report.row("library talk status to tray icon", talk, "s", cvbench::Bound::atMost(0.050),
               "bare hop to the UI thread", hop, "s", cvbench::Report::ratioOfMedians(talk, hop),
               cvbench::Bound::none());
    return 0;
}
