// The level meter's worker: the share of a core it takes while a connection captures, against a
// thread that only sleeps 20 ms per cycle. The tray: the delay from a talk-status report to the
// tray's icon change through the UI thread, against a bare hop to that thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <deque>
#include <mutex>
#include <thread>

#include "bench_report.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/power_meter.h"
#include "tray/tray_menus.h"

namespace {

using namespace com::corvelant::client::ui;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `body` in the background for one second of wall time; reports the process's CPU share.
template <class Start, class Stop>
void cpu_share(benchmark::State& state, Start start, Stop stop) {
    for (auto _ : state) {
        start();
        const double cpu_before = process_cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu = process_cpu_seconds() - cpu_before;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        stop();
        state.counters["core_share"] = cpu / wall;
    }
}

void BM_MeterWorkerCpu(benchmark::State& state) {
    // A capturing connection whose level changes a little every reading, so the window works.
    float level = -30.0f;
    PowerMeter meter(system_shell_clock(), [&level] {
        level = level > -20.0f ? -30.0f : level + 0.5f;
        return std::optional<float>(level);
    }, [](float db) { benchmark::DoNotOptimize(db); });
    cpu_share(state, [&] { (void)meter.start(); }, [&] { (void)meter.stop(); });
}
BENCHMARK(BM_MeterWorkerCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareSleeperCpu(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::thread sleeper;
    cpu_share(state,
              [&] {
                  stop = false;
                  sleeper = std::thread([&] {
                      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  });
              },
              [&] {
                  stop = true;
                  sleeper.join();
              });
}
BENCHMARK(BM_BareSleeperCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// A tray that signals each icon change.
class SignallingTray : public cvplatform::I_Tray {
public:
    std::uint32_t add_menu_item(const std::string& text, std::function<void()> action, std::uint32_t position) override {
        return model_.add(text, std::move(action), position);
    }
    void set_menu_item_enabled(std::uint32_t id, bool enabled) override { model_.set_enabled(id, enabled); }
    void set_menu_item_text(std::uint32_t id, const std::string& text) override { model_.set_text(id, text); }
    void set_icon(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex);
        icon = name;
        ++changes;
        changed.notify_all();
    }
    std::string get_icon() const override { return icon; }
    bool remove_menu_item(std::uint32_t id) override { return model_.remove(id); }

    std::mutex mutex;
    std::condition_variable changed;
    std::string icon;
    int changes = 0;

private:
    cvplatform::TrayMenuModel model_{"Exit", nullptr};
};

void BM_TalkStatusToTrayIcon(benchmark::State& state) {
    BindingSetup setup;
    CefRefPtr<CVBindingBrowser> binding(new CVBindingBrowser(setup));
    SignallingTray tray;
    UiThread ui;
    auto menus = tray_add_menus(tray, *binding, [&ui](std::function<void()> job) { ui.post(std::move(job)); });
    const TalkStatusListener listener = binding->talkStatusListener();
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(tray.mutex);
        const int before = tray.changes;
        lock.unlock();
        listener(1, 1);
        lock.lock();
        tray.changed.wait(lock, [&] { return tray.changes != before; });
    }
    std::promise<void> done;
    ui.post([&] {
        menus.reset();
        done.set_value();
    });
    done.get_future().wait();
}
BENCHMARK(BM_TalkStatusToTrayIcon)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareHopToUiThread(benchmark::State& state) {
    UiThread ui;
    std::mutex mutex;
    std::condition_variable ran;
    int count = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        const int before = count;
        lock.unlock();
        ui.post([&] {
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

// Goals: the meter's worker under 1 % of a core while capturing; a talk-status report changes the
// tray's icon within 50 ms.
int main(int argc, char** argv) {
    cvbench::Report report(argc, argv);
    report.run();
    const auto meter = report.spread("BM_MeterWorkerCpu/iterations:1", "core_share");
    const auto sleeper = report.spread("BM_BareSleeperCpu/iterations:1", "core_share");
    report.row("level meter worker while capturing, share of a core", meter, "", cvbench::Bound::atMost(0.01),
               "a thread sleeping 20 ms per cycle", sleeper, "", cvbench::Report::ratioOfMedians(meter, sleeper),
               cvbench::Bound::none());
    const auto talk = report.spread("BM_TalkStatusToTrayIcon/real_time", "real_ns").scaled(1e-9);
    const auto hop = report.spread("BM_BareHopToUiThread/real_time", "real_ns").scaled(1e-9);
    report.row("talk status to tray icon", talk, "s", cvbench::Bound::atMost(0.050), "bare hop to the UI thread", hop,
               "s", cvbench::Report::ratioOfMedians(talk, hop), cvbench::Bound::none());
    return 0;
}
