#include "schandler/background_subscriptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using corvelant3::integrations::Background_Subscriptions;

// Runs every handler that is ready now (a zero-second wait is ready once processed).
void drain(boost::asio::io_context& io) {
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
}

TEST(BackgroundSubscriptions, LaterScheduleReplacesThePendingOne) {
    boost::asio::io_context io;
    Background_Subscriptions subscriptions(io);
    std::string ran;
    subscriptions.schedule(3600, [&] { ran += "first"; });
    subscriptions.schedule(0, [&] { ran += "second"; });
    drain(io);
    EXPECT_EQ(ran, "second");
}

TEST(BackgroundSubscriptions, StopDropsThePendingRetryAndResumeDoesNotBringItBack) {
    boost::asio::io_context io;
    Background_Subscriptions subscriptions(io);
    int runs = 0;
    subscriptions.schedule(0, [&] { ++runs; });
    subscriptions.stop();
    EXPECT_FALSE(subscriptions.active());
    subscriptions.schedule(0, [&] { ++runs; });  // ignored while stopped
    drain(io);
    EXPECT_EQ(runs, 0);

    subscriptions.resume();
    EXPECT_TRUE(subscriptions.active());
    drain(io);
    EXPECT_EQ(runs, 0);
    subscriptions.schedule(0, [&] { ++runs; });
    drain(io);
    EXPECT_EQ(runs, 1);
}

TEST(BackgroundSubscriptions, PauseStopsAndDestructionRunsNothing) {
    boost::asio::io_context io;
    int runs = 0;
    {
        Background_Subscriptions subscriptions(io);
        subscriptions.pause();
        EXPECT_FALSE(subscriptions.active());
        subscriptions.resume();
        subscriptions.schedule(0, [&] { ++runs; });
    }
    drain(io);
    EXPECT_EQ(runs, 0);
}

}  // namespace
