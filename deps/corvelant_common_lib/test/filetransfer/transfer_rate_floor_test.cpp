/*
 * Feeds a rate floor with made-up clock readings and byte totals, so no test waits in real time.
 * The steps of a case go to one object in order, because a verdict depends on the earlier calls.
 */
#include "corvelant_common_lib/src/filetransfer/transfer_rate_floor.h"

#include <gtest/gtest.h>

#include <vector>

using com::corvelant::commonlib::Transfer_Rate_Floor;

namespace {

// Nanoseconds in a millisecond; too_slow takes its time in nanoseconds.
constexpr int64_t kMs = 1000000;

// One case a line: (milliseconds since the start, bytes so far) in order, and the verdicts.
TEST(TransferRateFloor, EndsATrickleAndNothingElse) {
    struct Step {
        int64_t at_ms;
        // The running total since the start, not the gain since the last step.
        uint64_t bytes;
        bool slow;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // A gain of exactly 4096 in a window passes. In the fast start, the second window gains only 1
    // byte and fails despite the large total. After the clock goes back to 1000, the window runs
    // from there: 60999 is 59999 ms in, 61000 completes it.
    const Case cases[] = {
        {"a steady transfer", {{0, 0, false}, {60000, 4096, false}, {120000, 8192, false}}},
        {"a byte every 9 s", {{0, 0, false}, {9000, 1, false}, {54000, 6, false}, {60000, 7, true}}},
        {"judged per whole window", {{0, 0, false}, {59999, 0, false}, {60000, 0, true}}},
        {"a fast start does not cover a slow window", {{0, 0, false}, {60000, 1 << 20, false}, {120000, (1 << 20) + 1, true}}},
        {"a clock that goes back starts afresh", {{60000, 0, false}, {1000, 0, false}, {60999, 0, false}, {61000, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transfer_Rate_Floor floor(/*window_ms=*/60000, /*min_bytes=*/4096);
        for (const Step& s : c.steps) EXPECT_EQ(floor.too_slow(s.at_ms * kMs, s.bytes), s.slow) << s.at_ms;
    }
}

}  // namespace
