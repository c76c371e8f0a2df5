/*
 * Tests the hand-over of named records from pushing threads to a polling one, and the adapter that
 * turns a protobuf message into such a record. A poll blocks until a record arrives, then fills
 * the caller's object and marks it valid; an interrupt or a stop flag ends it with valid still
 * false. Where a helper thread polls into a shared object, the test joins that thread before it
 * reads the object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "app/Callback_Queue.h"
#include "app/Program_Callbacks.h"
#include "app_test_support.h"
#include "web_api.pb.h"

namespace {

using namespace std::string_literals;

using messenger::web::Callback_Data;
using messenger::web::Callback_Queue;
namespace wpb = com::corvelant::messenger::web;

std::unique_ptr<Callback_Data> record(const std::string& name) {
    auto r = std::make_unique<Callback_Data>();
    r->name = name;
    return r;
}

TEST(CallbackQueue, RecordsFromThreeThreadsLeaveOncePerPushInEachThreadsOrder) {
    Callback_Queue queue;
    constexpr int kPerThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&queue, t] {
            for (int i = 0; i < kPerThread; ++i) queue.push(record(std::to_string(t) + ":" + std::to_string(i)));
        });
    }
    // next[t] holds the index due from thread t. Threads may interleave freely, but "1:7" arriving
    // before "1:6" fails, and so does a lost or doubled record.
    std::vector<int> next(3, 0);
    for (int n = 0; n < 3 * kPerThread; ++n) {
        Callback_Data out;
        queue.poll_callback(out);
        ASSERT_TRUE(out.valid);
        const int t = out.name[0] - '0';
        EXPECT_EQ(out.name, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(queue.size(), 0u);
}

TEST(CallbackQueue, PollWaitsForAPushThenFillsTheRecord) {
    Callback_Queue queue;
    Callback_Data out;
    // Either thread may win. If the push comes first, the record is already waiting when the poll
    // starts, and the same checks hold.
    std::thread poller([&] { queue.poll_callback(out); });
    auto r = record("on_login");
    r->error = "e";
    r->return_id = "js_1";
    r->payload = "AAA=";
    queue.push(std::move(r));
    poller.join();
    EXPECT_TRUE(out.valid);
    EXPECT_EQ(out.error, "e");
    EXPECT_EQ(out.name, "on_login");
    EXPECT_EQ(out.return_id, "js_1");
    EXPECT_EQ(out.payload, "AAA=");
}

TEST(CallbackQueue, InterruptEndsAWaitingPollWithoutTouchingTheRecord) {
    Callback_Queue queue;
    Callback_Data out;
    out.name = "before";
    std::atomic<bool> returned{false};
    std::thread poller([&] {
        queue.poll_callback(out);
        returned = true;
    });
    // Interrupts until the poll has returned: one may land before the poll starts and be cleared.
    while (!returned) {
        queue.interrupt_poll();
        std::this_thread::yield();
    }
    poller.join();
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.name, "before");
}

TEST(CallbackQueue, InterruptWithoutAPollDoesNotAffectTheNextPoll) {
    Callback_Queue queue;
    // An interrupt is not saved up for later: the next poll clears it on starting, so "a" is still
    // delivered.
    queue.interrupt_poll();
    queue.push(record("a"));
    Callback_Data out;
    queue.poll_callback(out);
    EXPECT_TRUE(out.valid);
    EXPECT_EQ(out.name, "a");
}

TEST(CallbackQueue, AStopFlagSetBeforeThePollEndsItAtOnce) {
    Callback_Queue queue;
    queue.push(record("kept"));
    std::atomic<bool> stop{true};
    Callback_Data out;
    queue.poll_callback(out, &stop);
    EXPECT_FALSE(out.valid);
    // The flag is looked at before a record is taken, so "kept" stays queued for a later poll.
    EXPECT_EQ(queue.size(), 1u);
}

TEST(CallbackQueue, AStopBetweenTheWorkersCheckAndItsPollIsNotLost) {
    // The worker's loop checks its flag, then polls. The stop (flag, then interrupt) lands right
    // between the two: the poll that starts after it clears the interrupt, and only the flag,
    // read under the queue's lock, can still end that poll.
    Callback_Queue queue;
    std::atomic<bool> stop{false};
    // The two promises force the interleaving: the worker passes its check, the main thread sets
    // the flag and interrupts, and then the worker polls. Without them this order would come up
    // only by chance.
    std::promise<void> checked;
    std::promise<void> stopped;
    std::promise<bool> polled;  // the record's `valid`
    std::thread worker([&] {
        if (stop.load()) return polled.set_value(false);  // the worker's own check
        checked.set_value();
        stopped.get_future().wait();
        Callback_Data out;
        queue.poll_callback(out, &stop);
        polled.set_value(out.valid);
    });
    checked.get_future().wait();
    stop = true;
    queue.interrupt_poll();
    stopped.set_value();
    auto result = polled.get_future();
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;  // bounds a hang
    if (!ended) queue.push(std::make_unique<Callback_Data>());  // frees a poll that lost the stop
    worker.join();
    // Asserted after the join, because leaving the test with a joinable thread would terminate the
    // process.
    ASSERT_TRUE(ended) << "the stop was lost";
    EXPECT_FALSE(result.get());
}

TEST(ProgramCallbacks, QueuesAnEventRecordWhosePayloadParsesAsTheMessage) {
    Callback_Queue queue;
    messenger::web::Program_Callbacks callbacks(queue);
    // A message with no field set serializes to zero bytes, hence the empty payload of the first
    // record.
    wpb::OnLoginReturn defaults;
    callbacks.queue_callback("on_login", defaults);
    wpb::OnLoginReturn login;
    login.set_error(2001);
    // The s suffix keeps the embedded NUL; a plain literal would be cut there. The quote and the
    // NUL show that the payload's encoding carries such characters through.
    login.set_domain("d\"o\0m"s);
    callbacks.queue_callback("on_login", login);

    Callback_Data first, second;
    queue.poll_callback(first);
    queue.poll_callback(second);
    EXPECT_EQ(first.name, "on_login");
    EXPECT_TRUE(first.error.empty());
    EXPECT_TRUE(first.return_id.empty());
    EXPECT_TRUE(first.payload.empty());
    const auto parsed = app_test::payload_as<wpb::OnLoginReturn>(second);
    EXPECT_EQ(parsed.error(), 2001);
    EXPECT_EQ(parsed.domain(), "d\"o\0m"s);
}

}  // namespace
