/*
 * Covers time formatting, the clocks, the periodic timer and thread priorities. Formatting is
 * checked against fixed instants under a chosen time zone. The timer is driven in two ways: with a
 * fake clock, where the test sets the time and calls runDue() itself, and with its own thread,
 * where the test waits for ticks. The priority test works on a short-lived thread so that its
 * changes end with that thread.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvelant_common_lib/src/time/thread_priority.h"
#include "corvelant_common_lib/src/time/time_text.h"
#include "corvelant_common_lib/src/time/timer_thread.h"

namespace {

using namespace std::chrono;

// Counts microseconds from the Unix epoch; negative values lie before it.
system_clock::time_point at(int64_t micros) { return system_clock::time_point(microseconds(micros)); }

TEST(TimeText, LocalTimeWithMicrosecondsAndItsFileNameForm) {
    ::setenv("TZ", "UTC", 1);  // each test case runs in a process of its own
    ::tzset();
    struct Case {
        int64_t micros;
        const char* text;
        const char* file_name;
    };
    // The value -1 shows that the split into seconds and fraction rounds down: it is .999999 of
    // the second before the epoch, not a negative fraction. The row ending in 000001 checks the
    // zero padding. In the file name form the space becomes two underscores and each colon one.
    const Case cases[] = {
        {1709647629123456, "2024-03-05 14:07:09.123456", "2024-03-05__14_07_09.123456"},
        {0, "1970-01-01 00:00:00.000000", "1970-01-01__00_00_00.000000"},
        {-1, "1969-12-31 23:59:59.999999", "1969-12-31__23_59_59.999999"},
        {1709647629000001, "2024-03-05 14:07:09.000001", "2024-03-05__14_07_09.000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localTimeText(at(c.micros)), c.text);
        EXPECT_EQ(localTimeFileNameText(at(c.micros)), c.file_name);
    }
    EXPECT_EQ(localTimeText().size(), 26u);

    ::setenv("TZ", "CET-1", 1);  // the text is local time
    ::tzset();
    // In a POSIX zone string the sign is reversed, so "CET-1" is one hour ahead of UTC. With the
    // added second, 14:07:09 becomes 15:07:10.
    EXPECT_EQ(localTimeText(at(1709647629123456 + 1000000)), "2024-03-05 15:07:10.123456");
}

TEST(Clocks, UnixTimeAndReplaceableMonotonicClock) {
    const int64_t before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const int64_t now = unixTime();
    EXPECT_GE(now, before);
    // The clock may pass a second boundary between the two readings, hence the allowance of one.
    EXPECT_LE(now, before + 1);

    const uint64_t a = get_monotonic_milliseconds();
    EXPECT_GE(get_monotonic_milliseconds(), a);
    setMonotonicClockForTesting([] { return uint64_t{42}; });
    EXPECT_EQ(get_monotonic_milliseconds(), 42u);
    // A null argument puts the real clock back, so later readings are no longer fixed at 42.
    setMonotonicClockForTesting(nullptr);
    EXPECT_GE(get_monotonic_milliseconds(), a);
}

TEST(TimerThread, FakeClockRunsDueTicksInOrderWithoutCatchUpBursts) {
    uint64_t now = 0;
    // The clock reads now by reference, so assigning to it moves time. start() is not called, and
    // ticks run inside runDue() on the test's thread.
    TimerThread timers([&] { return now; });
    std::string ran;
    timers.addPeriodic(100, [&] { ran += 'A'; });
    timers.addPeriodic(250, [&] { ran += 'B'; });
    // Due times stay on the grid of the period: A, due at 200, runs late at 250 and again at 300,
    // not at 350. At 1000, A has been due since 400 and B since 500; each runs once, and A is next
    // due at 1100.
    const struct {
        uint64_t now;
        const char* total;
    } steps[] = {{99, ""},        {100, "A"},       {100, "A"},
                 {250, "AAB"},     {299, "AAB"},     {300, "AABA"},
                 {1000, "AABAAB"},  // late: each runs once, not once per missed period
                 {1099, "AABAAB"}, {1100, "AABAABA"}};
    for (const auto& s : steps) {
        now = s.now;
        timers.runDue();
        EXPECT_EQ(ran, s.total) << s.now;
    }
}

TEST(TimerThread, TicksMayCancelThemselvesAndAddOthers) {
    uint64_t now = 0;
    TimerThread timers([&] { return now; });
    int self = 0;
    int added = 0;
    TimerThread::TimerId id = 0;
    // id is declared beforehand and captured by reference because the callback needs the value
    // that addPeriodic returns. The callback goes on using its captures after cancelling itself,
    // so the timer must keep the callable alive until it returns.
    id = timers.addPeriodic(10, [&] {
        ++self;
        timers.cancel(id);
        timers.addPeriodic(10, [&] { ++added; });
    });
    now = 10;
    // runDue() returns the number of ticks it ran. The timer added at 10 is first due at 20, so it
    // is not part of this round.
    EXPECT_EQ(timers.runDue(), 1);
    now = 100;
    timers.runDue();
    EXPECT_EQ(self, 1);
    EXPECT_EQ(added, 1);
    timers.cancel(12345);  // unknown: ignored
}

TEST(TimerThread, RealThreadTicksUntilCancelledAndStopJoins) {
    TimerThread timers;
    timers.start();
    std::mutex mutex;
    std::condition_variable cv;
    int ticks = 0;
    std::thread::id tickThread;
    const auto id = timers.addPeriodic(1, [&] {
        std::lock_guard lock(mutex);
        ++ticks;
        tickThread = std::this_thread::get_id();
        cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // Waiting for a count rather than sleeping for a fixed time keeps the test independent of
        // how fast the machine schedules the thread.
        cv.wait(lock, [&] { return ticks >= 3; });
    }
    timers.cancel(id);
    // The count is read without the mutex, which relies on cancel() leaving no tick running once
    // it has returned.
    const int afterCancel = ticks;
    EXPECT_NE(tickThread, std::this_thread::get_id());
    timers.stop();
    EXPECT_EQ(ticks, afterCancel);
}

TEST(ThreadPriority, NiceLevelsOnlyAndNoRealtimeByDefault) {
    std::promise<std::tuple<bool, int, bool, int, int>> result;
    // On Linux the nice value belongs to a single thread, addressed by its thread id. A separate
    // thread keeps the test's own value untouched for the final check.
    std::thread([&] {
        const bool above = setThreadPriorityAboveNormal();
        const int aboveNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        const bool critical = setThreadPriorityTimeCritical();
        const int criticalNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        result.set_value({above, aboveNice, critical, criticalNice, sched_getscheduler(0)});
    }).join();
    const auto [above, aboveNice, critical, criticalNice, policy] = result.get_future().get();
    // Raising the priority needs a privilege that the process may lack, so the level is compared
    // only when the call reported success.
    if (above) {
        EXPECT_EQ(aboveNice, -5);
    }
    if (critical) {
        EXPECT_EQ(criticalNice, -15);
    }
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 0) << "only the calling thread changes";
}

}  // namespace
