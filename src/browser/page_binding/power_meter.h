// The capture level meter: a worker thread that reads the level of the capturing connection about
// every 20 ms, smooths it over six readings and reports the smoothed level when it changed.
//
// MeterWindow is the pure smoothing step. PowerMeter owns the worker: start() and stop() count the
// outstanding starts (a plain counter: any number of starts), the worker runs while one is
// outstanding, and the destructor stops and joins a worker still running. start, stop and
// stop_worker are called from one thread at a time (the message-handler thread, and the shut-down);
// the level reader and the emitter run on the worker.
//
// Cycle: read the level (nothing when no connection captures or the read fails), feed the window,
// emit when due, then pause 20 ms on the injected clock; a stop ends the pause at once. The pause
// follows every cycle, also when nothing could be read.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "clock/clock.h"

namespace com::corvelant::client::ui {

class MeterWindow {
public:
    static constexpr std::size_t kSize = 6;
    static constexpr float kFloorDb = -50.0f;
    static constexpr float kMinChangeDb = 0.01f;

    // Adds one reading (floored at -50 dB). Once six readings are held their mean is taken and
    // only the newest stays; the mean comes back when it differs from the last level sent by more
    // than 0.01 dB, else it refills the window four times and nothing comes back.
    std::optional<float> add(float reading_db);
    float last_db() const { return last_db_; }
    std::size_t size() const { return size_; }

private:
    void push(float value);

    std::array<float, kSize> readings_{};  // oldest first
    std::size_t size_ = 0;
    float last_db_ = -127.0f;
};

class PowerMeter {
public:
    // The current capture level in dB; nothing when no connection captures or the read fails.
    using LevelReader = std::function<std::optional<float>()>;
    using Emitter = std::function<void(float level_db)>;
    static constexpr std::chrono::milliseconds kPause{20};

    PowerMeter(ShellClock& clock, LevelReader read_level, Emitter emit);
    ~PowerMeter();
    PowerMeter(const PowerMeter&) = delete;
    PowerMeter& operator=(const PowerMeter&) = delete;

    // Counts a start and starts the worker for the first; always 0.
    std::uint32_t start();
    // Withdraws a start: 0 when it was the last one (the worker has ended on return), else 3.
    std::uint32_t stop();
    // Ends the worker whatever the count, which becomes 0.
    void stop_worker();
    bool running() const { return worker_.joinable(); }

private:
    void loop();

    ShellClock& clock_;
    const LevelReader read_level_;
    const Emitter emit_;
    std::uint64_t users_ = 0;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_requested_ = false;  // guarded by mutex_
    MeterWindow window_;           // the worker's while it runs; kept across stop and start
};

}  // namespace com::corvelant::client::ui
