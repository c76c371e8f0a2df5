// The message-handler thread's watchdog: a call that stalls past the bound is reported once, while
// it runs, with the stack of the thread that holds what it waits for; a call inside the bound is
// not reported.
#include "page_binding/call_watchdog.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using com::corvelant::client::ui::CallWatchdog;

// Runs a real watchdog against threads that block on each other and checks the texts it reports.
// Reports gathers the texts under its mutex, and Gate lets the test decide how long the awaited
// lock is held. The stall must be reported before the test opens the gate, and the end of the call
// after it.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;

    // The returned function keeps a pointer to this object, so Reports must outlive the watchdog;
    // both tests declare it first.
    CallWatchdog::Report sink() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
            changed.notify_all();
        };
    }
    // Bounds only a hang.
    bool wait_for_count(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers reports that came before the wait began.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return texts.size() >= count; });
    }
};

// "held" tells the test that the store lock is taken, "released" lets the holder go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
};

// Kept out of line so that its name appears as a frame in the reported stack.
__attribute__((noinline)) void HoldsTheStoreLockUntilReleased(std::mutex& store, Gate& gate) {
    std::lock_guard<std::mutex> hold(store);
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.held = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [&] { return gate.released; });
}

__attribute__((noinline)) void WaitsForTheStoreLock(std::mutex& store) { std::lock_guard<std::mutex> wait(store); }

TEST(CallWatchdog, AStalledCallIsReportedOnceWithTheStackOfTheThreadThatHoldsItsLock) {
    Reports reports;
    CallWatchdog watchdog(/*bound_ms=*/1, reports.sink());
    std::mutex store;
    Gate gate;
    std::thread holder([&] {
        pthread_setname_np(pthread_self(), "cv-store-owner");
        HoldsTheStoreLockUntilReleased(store, gate);
    });
    {
        // Without this wait the handler could take the store lock first and never stall.
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.held; });
    }
    std::thread handler([&] {
        CallWatchdog::Scope watched(watchdog, "page call applySyncableItemActions");
        WaitsForTheStoreLock(store);
    });
    // Waiting before the release proves that the report is made while the call is still blocked.
    ASSERT_TRUE(reports.wait_for_count(1));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.released = true;
    }
    gate.changed.notify_all();
    holder.join();
    handler.join();
    ASSERT_TRUE(reports.wait_for_count(2));

    std::lock_guard<std::mutex> lock(reports.mutex);
    ASSERT_EQ(reports.texts.size(), 2u);
    const std::string& stall = reports.texts[0];
    EXPECT_NE(stall.find("page call applySyncableItemActions has run for"), std::string::npos) << stall;
    EXPECT_NE(stall.find("\"cv-store-owner\""), std::string::npos) << stall;
    EXPECT_NE(stall.find("HoldsTheStoreLockUntilReleased"), std::string::npos) << stall;
    EXPECT_NE(stall.find("WaitsForTheStoreLock"), std::string::npos) << stall;
    EXPECT_EQ(reports.texts[1].find("page call applySyncableItemActions ended after"), 0u) << reports.texts[1];
    // Two texts but one report: the text about the end of the call is not counted.
    EXPECT_EQ(watchdog.reports(), 1u);
}

TEST(CallWatchdog, ACallInsideTheBoundAndAnUnarmedWatchdogReportNothing) {
    Reports reports;
    {
        CallWatchdog watchdog(/*bound_ms=*/3600 * 1000, reports.sink());
        for (int i = 0; i < 100; ++i) CallWatchdog::Scope watched(watchdog, "page call getBookmarks");
        CallWatchdog unarmed(/*bound_ms=*/0, reports.sink());
        CallWatchdog::Scope watched(unarmed, "page call getBookmarks");
    }
    // Both watchdogs are destroyed by now, so a report made during their shutdown would be seen
    // too.
    std::lock_guard<std::mutex> lock(reports.mutex);
    EXPECT_TRUE(reports.texts.empty());
}

}  // namespace
