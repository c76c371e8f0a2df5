#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include "revocation/refresh_timer.h"
#include "signed_list.h"

using com::corvelant3::cv_common::Refresh_Timer;
using revocation_test::poll;
using revocation_test::run_one;
using revocation_test::unix_now;

namespace {
struct TimerFixture : ::testing::Test {
    boost::asio::io_context io;
    std::vector<boost::system::error_code> calls;
    std::unique_ptr<Refresh_Timer> timer =
        std::make_unique<Refresh_Timer>(io, [this](const boost::system::error_code& ec) { calls.push_back(ec); });
    int64_t due_in() const { return static_cast<int64_t>(timer->expiry_unix_seconds()) - static_cast<int64_t>(unix_now()); }
};
}  // namespace

TEST_F(TimerFixture, DueWaitFiresWithSuccessAndCancelledOneAborts) {
    timer->schedule_in(0);
    ASSERT_EQ(run_one(io), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0]);

    timer->schedule_in(3600);
    timer->cancel();
    poll(io);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], boost::asio::error::operation_aborted);
    EXPECT_NEAR(due_in(), 3600, 1);  // cancel keeps the due time
}

TEST_F(TimerFixture, RunIfDueCallsOnTheCallersThreadOnlyWhenDue) {
    EXPECT_EQ(timer->expiry_unix_seconds(), 0u);
    timer->run_if_due();  // never scheduled
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0]);

    timer->schedule_in(600);
    timer->run_if_due();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(poll(io), 1u);  // the replaced wait completes aborted...
    EXPECT_EQ(calls.back(), boost::asio::error::operation_aborted);
    EXPECT_NEAR(due_in(), 600, 1);  // ...and the new one waits for the same time
}

TEST_F(TimerFixture, ScheduleAtAndBackoff) {
    timer->schedule_at(unix_now() + 1000);
    EXPECT_NEAR(due_in(), 1000, 1);
    timer->schedule_at(unix_now() - 1000);
    EXPECT_NEAR(due_in(), 1, 1);
    for (uint32_t i = 1; i <= 17; ++i) {
        timer->schedule_with_backoff(10);
        EXPECT_EQ(timer->backoff(), std::min(i, Refresh_Timer::MAX_BACKOFF));
    }
    EXPECT_NEAR(due_in(), 150, 1);
    timer->reset_backoff();
    timer->schedule_with_backoff(10);
    EXPECT_NEAR(due_in(), 10, 1);
}

TEST_F(TimerFixture, ResumeFiresAtOnceWhenThePassedDueTimeWasMissed) {
    timer->schedule_in(0);
    timer->cancel();
    poll(io);
    calls.clear();
    timer->resume();
    ASSERT_EQ(run_one(io), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0]);
}

TEST_F(TimerFixture, WaitEndingAfterDestructionCallsNothing) {
    timer->schedule_in(0);
    timer.reset();
    poll(io);
    EXPECT_TRUE(calls.empty());
}
