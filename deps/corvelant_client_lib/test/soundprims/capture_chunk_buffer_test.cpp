/*
 * Covers two helpers of the capture path. Capture_Chunk_Buffer cuts pushes of any size into chunks
 * of 480 samples and hands them to a callback, keeping the remainder for the next push.
 * Log_Throttle limits how often a key may log, counting time in ticks that the caller advances.
 * Log output is observed through a LogUser sink that lives as long as the test needs it.
 */
#include "soundprims/capture_chunk_buffer.h"

#include <gtest/gtest.h>

#include "corvelog/log.h"

#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {
// Collects the messages logged while it lives.
struct LogCapture {
    std::vector<std::string> messages;
    // Declared after messages, so it is destroyed first and its callback cannot reach a dead
    // vector.
    LogUser sink{[this](const char* message, int, const char*, uint64_t, const char*, const char*) {
        messages.emplace_back(message);
    }};
};

// Keeps a copy of each chunk and also its start address, which tells whether the chunk was passed
// on without copying. The callback captures this, so a Recorder has to outlive the buffer that
// uses it.
struct Recorder {
    std::vector<std::vector<int16_t>> chunks;
    std::vector<const int16_t*> starts;
    Capture_Chunk_Buffer::Callback callback() {
        return [this](std::span<const int16_t> chunk) {
            chunks.emplace_back(chunk.begin(), chunk.end());
            starts.push_back(chunk.data());
        };
    }
};

std::vector<int16_t> ramp(size_t n, int16_t first) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}
}  // namespace

TEST(CaptureChunkBuffer, WholeChunksPassStraightFromTheInput) {
    Recorder rec;
    Capture_Chunk_Buffer buffer(1920, 480, rec.callback());
    // Held in a variable so that the chunk addresses can be compared with it. 1000 samples make
    // two chunks and leave 40.
    auto first = ramp(1000, 0);
    buffer.push(first);
    ASSERT_EQ(rec.chunks.size(), 2u);
    EXPECT_EQ(rec.starts[0], first.data());
    EXPECT_EQ(rec.starts[1], first.data() + 480);
    EXPECT_EQ(buffer.fill(), 40u);
    buffer.push(ramp(440, 1000));
    ASSERT_EQ(rec.chunks.size(), 3u);
    EXPECT_EQ(rec.chunks[2], ramp(480, 960));  // the 40 waiting samples, then the new ones
}

TEST(CaptureChunkBuffer, OverflowKeepsTheNewestSamplesAndLogs) {
    LogCapture log;
    Recorder rec;
    Capture_Chunk_Buffer buffer(1920, 480, rec.callback());
    buffer.push(ramp(100, 0));
    // 100 waiting plus 2000 new samples exceed the capacity of 1920 by 180. What remains, 180 to
    // 2099, makes exactly four chunks.
    buffer.push(ramp(2000, 100));
    ASSERT_EQ(log.messages, (std::vector<std::string>{"capture chunk buffer overflow: 180"}));
    ASSERT_EQ(rec.chunks.size(), 4u);
    EXPECT_EQ(rec.chunks[0].front(), 180);  // 80 input samples and the 100 waiting ones were lost
    EXPECT_EQ(rec.chunks[3].back(), 2099);
}

TEST(CaptureChunkBuffer, EmptyPushCallsBackWithEmptySpan) {
    Recorder rec;
    Capture_Chunk_Buffer buffer(1920, 480, rec.callback());
    buffer.push({});
    // An empty push is not swallowed: the callback runs once, with nothing in it.
    ASSERT_EQ(rec.chunks.size(), 1u);
    EXPECT_TRUE(rec.chunks[0].empty());
}

TEST(LogThrottle, OncePerIntervalPerKeyAndLevelZeroAlways) {
    LogCapture log;
    Log_Throttle throttle(1000);
    throttle.log("48", "a", 5);
    throttle.log("39", "b", 5);
    for (int i = 0; i < 1000; ++i) throttle.tick();
    throttle.log("48", "c", 5);  // tick 1000 is not past the interval yet
    // Tick 1001 is more than 1000 past the first entry, so "d" is written.
    throttle.tick();
    throttle.log("48", "d", 5);
    EXPECT_EQ(log.messages, (std::vector<std::string>{"a", "b", "d"}));
}

TEST(LogThrottleDeathTest, LevelZeroIsNeverHeldBack) {
    // Level 0 is CRITICAL: written even right after the same key, and then the process ends.
    auto run = [] {
        LogUser sink([](const char* message, int, const char*, uint64_t, const char*, const char*) {
            // EXPECT_EXIT matches the child process's stderr; a message stored in memory there
            // would be lost to the test.
            std::fprintf(stderr, "%s\n", message);
        });
        Log_Throttle throttle(1000);
        throttle.log("x", "first", 2);
        throttle.log("x", "fatal entry", 0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "fatal entry");
}

TEST(LogThrottle, WrapFlushesRememberedEntriesAndRestarts) {
    LogCapture log;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // The second argument is the starting tick, placed so that two ticks reach the wrap.
    Log_Throttle throttle(1000, max - 1);
    throttle.log("a", "first", 2);
    throttle.tick();  // reaches the largest value
    EXPECT_EQ(throttle.currentTick(), max);
    throttle.tick();  // wraps
    EXPECT_EQ(throttle.currentTick(), 0u);
    // Written once when logged and once more when the wrap flushes the table.
    EXPECT_EQ(log.messages, (std::vector<std::string>{"first", "first"}));
    throttle.log("a", "again", 2);  // the table was emptied: written at once
    EXPECT_EQ(log.messages.back(), "again");
}
