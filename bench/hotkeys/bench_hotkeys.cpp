// Hotkeys: the delay from a key injected into the X server to the input service's hotkey listener
// (the X source, the keyboard provider, the input pass and the matching; the listener is where the
// hotkey family raises "onHotkey"), next to the delay of the same key to the X source alone; and
// the cost of one input pass with 200 active hotkeys, next to a pass with none. Needs a display
// (runs itself under xvfb-run without one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "bench_report.h"
#include "input/x11_input.h"
#include "input/x11_input_source.h"
#include "virtual_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <thread>

namespace {

namespace in = com::corvelant::client::ui::input;
using Clock = std::chrono::steady_clock;

constexpr unsigned kX11A = 38;  // the A key on the virtual display's keyboard map

// Signals each arrival with its time.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    Clock::time_point last;
    void arrive() {
        std::lock_guard<std::mutex> guard(mutex);
        ++count;
        last = Clock::now();
        cv.notify_all();
    }
    // The time of arrival number `n`; false when it did not come (the deadline only bounds a hang).
    bool wait(int n, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; })) return false;
        at = last;
        return true;
    }
};

struct Injector {
    Display* display = XOpenDisplay(nullptr);
    ~Injector() {
        if (display) XCloseDisplay(display);
    }
    void key(bool down) {
        XTestFakeKeyEvent(display, kX11A, down ? True : False, CurrentTime);
        XFlush(display);
    }
};

void BM_InjectedKeyToHotkeyListener(benchmark::State& state) {
    std::string error;
    auto x11 = in::X11Input::open("", error);
    Injector inject;
    if (!x11 || !inject.display) {
        cvbench::fail(state, ("no X display: " + error).c_str());
        return;
    }
    Arrivals fired;
    in::InputManager manager;
    auto& keyboard = manager.addProvider(std::make_unique<in::X11KeyboardInputProvider>(manager, x11));
    manager.addListener([&](const in::HotKey&, bool) { fired.arrive(); });
    in::HotKey hotkey;
    hotkey.keys = {"Keyboard:65"};
    hotkey.event_mode = "Down";
    manager.addHotkey(hotkey);
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        inject.key(true);
        Clock::time_point at;
        if (!fired.wait(++n, at)) {
            cvbench::fail(state, "the hotkey did not fire");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(at - start).count());
        inject.key(false);
        // Not timed: the release reaches the service before the next press.
        while (!keyboard.pressed().empty()) std::this_thread::yield();
        manager.runPass();
    }
}
BENCHMARK(BM_InjectedKeyToHotkeyListener)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The yardstick: the same key's raw event reaching the X source's callback.
void BM_InjectedKeyToXSource(benchmark::State& state) {
    Arrivals arrived;
    std::string error;
    auto source = cvplatform::X11InputSource::open(
        "", {[&](uint32_t, bool released) {
                 if (!released) arrived.arrive();
             },
             {}},
        error);
    Injector inject;
    if (!source || !inject.display) {
        cvbench::fail(state, ("no X display: " + error).c_str());
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        inject.key(true);
        Clock::time_point at;
        if (!arrived.wait(++n, at)) {
            cvbench::fail(state, "the key did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(at - start).count());
        inject.key(false);
        XSync(inject.display, False);
    }
}
BENCHMARK(BM_InjectedKeyToXSource)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// One pass that sees a key go down or up, with `hotkeys` active two-key hotkeys of which none
// matches (every one is examined in full).
void BM_InputPass(benchmark::State& state) {
    in::InputManagerOptions options;
    options.start_thread = false;
    in::InputManager manager(options);
    auto& keyboard = manager.addProvider(std::make_unique<in::InputProvider>(manager, "Keyboard", 0));
    manager.addProvider(std::make_unique<in::InputProvider>(manager, "Mouse", 0));
    int fired = 0;
    manager.addListener([&](const in::HotKey&, bool) { ++fired; });
    for (int i = 0; i < state.range(0); ++i) {
        in::HotKey hotkey;
        hotkey.keys = {"Keyboard:" + std::to_string(160 + i % 4), "Keyboard:" + std::to_string(1000 + i)};
        hotkey.event_mode = i % 2 ? "Up" : "Down";
        manager.addHotkey(hotkey);
    }
    bool down = false;
    for (auto _ : state) {
        down = !down;
        keyboard.onKey("65", !down);
        manager.runPass();
    }
    benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_InputPass)->Arg(200)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
    if (!cvbench::ensureDisplay(argc, argv, "CV_BENCH_HOTKEYS_UNDER_XVFB")) return 1;
    cvbench::Report report(argc, argv);
    report.run();
    const auto hotkey = report.spread("BM_InjectedKeyToHotkeyListener", "real_ns").scaled(1e-9);
    const auto source = report.spread("BM_InjectedKeyToXSource", "real_ns").scaled(1e-9);
    report.row("injected key to the hotkey listener", hotkey, "s", cvbench::Bound::atMost(30e-3),
               "key to the X source", source, "s", cvbench::Report::ratioOfMedians(hotkey, source),
               cvbench::Bound::none());
    const auto busy = report.spread("BM_InputPass/200", "real_ns").scaled(1e-9);
    const auto idle = report.spread("BM_InputPass/0", "real_ns").scaled(1e-9);
    report.row("one input pass, 200 hotkeys", busy, "s", cvbench::Bound::none(), "a pass with none", idle, "s",
               cvbench::Report::ratioOfMedians(busy, idle), cvbench::Bound::none());
    return 0;
}
