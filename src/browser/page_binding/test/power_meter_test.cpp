// The level meter's smoothing as a table, and its worker on a fake clock: one reading per 20 ms,
// also while nothing captures, and a clean stop.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "clock/fake_clock.h"
#include "page_binding/power_meter.h"

namespace com::corvelant::client::ui {
namespace {

TEST(MeterWindow, EmitsTheMeanOfSixReadingsWhenItChanged) {
    struct Case {
        const char* name;
        std::vector<float> readings;
        std::vector<float> events;
    };
    const Case cases[] = {
        {"fewer than six readings", {-10, -10, -10, -10, -10}, {}},
        {"steady -60 dB counts as the floor", std::vector<float>(30, -60.0f), {-50.0f}},
        {"the mean of six", {-10, -20, -30, -40, -20, -30}, {-25.0f}},
        {"after an event five new readings complete the window", {-10, -10, -10, -10, -10, -10, -40, -40, -40, -40, -40},
         {-10.0f, -35.0f}},
        {"a change within 0.01 dB is no event", {-20, -20, -20, -20, -20, -20, -20, -20, -20, -20, -20.005f}, {-20.0f}},
        {"a broken reading is skipped", {-10, NAN, -10, -10, -10, -10, -10}, {-10.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterWindow window;
        std::vector<float> events;
        for (const float reading : c.readings)
            if (const auto due = window.add(reading)) events.push_back(*due);
        ASSERT_EQ(events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) EXPECT_NEAR(events[i], c.events[i], 1e-4);
    }
}

class PowerMeterTest : public ::testing::Test {
protected:
    std::vector<float> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return emitted;
    }
    int reads() {
        std::lock_guard<std::mutex> lock(mutex);
        return read_count;
    }
    void set_level(std::optional<float> value) {
        std::lock_guard<std::mutex> lock(mutex);
        level = value;
    }
    // Lets the worker finish the cycle that waits for `cycle` pauses from the start.
    void cycle(int n) {
        clock.await_wait_for(ShellClock::steady_time{} + n * PowerMeter::kPause);
        clock.advance(PowerMeter::kPause);
    }

    FakeClock clock;
    std::mutex mutex;
    std::optional<float> level;
    int read_count = 0;
    std::vector<float> emitted;
    PowerMeter meter{clock,
                     [this] {
                         std::lock_guard<std::mutex> lock(mutex);
                         ++read_count;
                         return level;
                     },
                     [this](float db) {
                         std::lock_guard<std::mutex> lock(mutex);
                         emitted.push_back(db);
                     }};
};

TEST_F(PowerMeterTest, OneReadingPerPauseAndEventsOnlyWhileACaptureIsRead) {
    EXPECT_EQ(meter.start(), 0u);
    // Nothing captures: no event, and the pause still follows every attempt.
    for (int n = 1; n <= 3; ++n) cycle(n);
    clock.await_wait_for(ShellClock::steady_time{} + 4 * PowerMeter::kPause);
    EXPECT_EQ(reads(), 4);
    EXPECT_TRUE(events().empty());
    // A connection starts capturing: events come without a new start.
    set_level(-60.0f);
    for (int n = 4; n <= 13; ++n) cycle(n);
    clock.await_wait_for(ShellClock::steady_time{} + 14 * PowerMeter::kPause);
    EXPECT_EQ(reads(), 14);
    EXPECT_EQ(events(), std::vector<float>{-50.0f});
    EXPECT_EQ(meter.stop(), 0u);
    EXPECT_FALSE(meter.running());
}

TEST_F(PowerMeterTest, StartsAreCountedBeyondAnyLimitAndTheLastStopEndsTheWorker) {
    EXPECT_EQ(meter.stop(), 3u);  // none outstanding
    for (int i = 0; i < 300; ++i) EXPECT_EQ(meter.start(), 0u);
    for (int i = 0; i < 299; ++i) EXPECT_EQ(meter.stop(), 3u);
    EXPECT_TRUE(meter.running());
    EXPECT_EQ(meter.stop(), 0u);
    EXPECT_FALSE(meter.running());
    EXPECT_EQ(meter.start(), 0u);  // left running: the destructor stops and joins it
}

}  // namespace
}  // namespace com::corvelant::client::ui
