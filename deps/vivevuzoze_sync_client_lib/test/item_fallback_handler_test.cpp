// The item fallback's run handler on its own: one result per run, steps in order, failures,
// nothing to do, a call during a run, the step time-out, abort, and late completions of an ended
// run that must not drive the next one.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "vivevuzoze_sync_client_lib/src/lib/account/item_fallback_handler.h"

namespace com::corvelant::common {
// A payload cut down to a number, so a delivered result can be matched to the start() that brought
// it: started with 5, it is recorded as {ok, 5}.
class Payload {
 public:
  explicit Payload(int id) : id(id) {}
  int id;
};
}  // namespace com::corvelant::common

namespace {

using namespace std::chrono_literals;
namespace ca = com::corvelant::account;
using ca::Fallback_Error;
using Payload = com::corvelant::common::Payload;

struct Harness {
  // The one-hour default keeps the step time-out out of the tests that are not about it.
  explicit Harness(std::chrono::milliseconds timeout = 1h)
      : guard(io.get_executor()),
        handler(io, [this](bool ok, ca::Item_Fallback_Handler::Payload_Ptr p) { delivered(ok, std::move(p)); },
                timeout),
        worker([this] { io.run(); }) {}
  ~Harness() {
    // Without stop(), io.run() would go on waiting for a timer that is still pending. The join has
    // to come before the members are destroyed, since callbacks use them and a std::thread that is
    // still joinable terminates the program.
    guard.reset();
    io.stop();
    worker.join();
  }
  void delivered(bool ok, ca::Item_Fallback_Handler::Payload_Ptr p) {
    std::lock_guard g(m);
    // A null payload is recorded as -1, not dereferenced.
    results.emplace_back(ok, p ? p->id : -1);
    cv.notify_all();
  }
  void ran(const std::string& step, uint64_t run) {
    std::lock_guard g(m);
    steps.push_back(step);
    runs.push_back(run);
    cv.notify_all();
  }
  // Returns once at least n results exist, or false after 20 s, so a missing result fails the test
  // and does not hang it. A surplus result passes here; the later comparison of the whole list
  // catches it.
  bool wait_results(size_t n) {
    std::unique_lock g(m);
    return cv.wait_for(g, 20s, [&] { return results.size() >= n; });
  }
  bool wait_steps(size_t n) {
    std::unique_lock g(m);
    return cv.wait_for(g, 20s, [&] { return steps.size() >= n; });
  }
  // A step that records itself and then does `then` (with its run).
  ca::Item_Fallback_Handler::Step step(std::string name, std::function<ca::Account_Error(uint64_t)> then) {
    return [this, name, then](uint64_t run) {
      // Recorded before `then` runs, so wait_steps() can return while the step is still executing.
      ran(name, run);
      return then(run);
    };
  }
  ca::Item_Fallback_Handler::Step passes(std::string name) {
    return step(name, [this](uint64_t run) {
      // Reports from inside the step, so the handler gets the completion before the step has
      // returned.
      handler.on_step_result(run, Fallback_Error::no_error);
      return ca::Account_Error::no_error;
    });
  }
  // Starts well but never reports, so the run stays open until a reply from the test, an abort or
  // the time-out.
  ca::Item_Fallback_Handler::Step waits(std::string name) {
    return step(name, [](uint64_t) { return ca::Account_Error::no_error; });
  }
  // The single worker reaches this post after what was queued before it. Call it from the test
  // thread only: on the worker it would wait for itself.
  void drain() {
    std::promise<void> p;
    boost::asio::post(io, [&] { p.set_value(); });
    p.get_future().wait();
  }

  // Declared first because guard and handler are built from it.
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  ca::Item_Fallback_Handler handler;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<bool, int>> results;
  std::vector<std::string> steps;
  std::vector<uint64_t> runs;
  // Declared last, so the mutex, the lists and the handler exist before the thread can run a
  // callback.
  std::thread worker;
};

TEST(ItemFallbackHandler, OneResultPerRun) {
  struct Case {
    const char* name;
    Fallback_Error second_step;  // what the second of three steps reports
    bool success;
    std::vector<std::string> ran;
  } cases[] = {
      {"all pass", Fallback_Error::no_error, true, {"a", "b", "c"}},
      {"nothing to do", Fallback_Error::nothing_to_do, true, {"a", "b"}},
      {"critical", Fallback_Error::critical, false, {"a", "b"}},
      {"session expired", Fallback_Error::session_expired, false, {"a", "b"}},
      {"try again", Fallback_Error::try_again, false, {"a", "b"}},
      {"invalid proto data", Fallback_Error::invalid_proto_data, false, {"a", "b"}},
  };
  for (const auto& c : cases) {
    Harness h;
    auto second = h.step("b", [&h, e = c.second_step](uint64_t run) {
      h.handler.on_step_result(run, static_cast<Fallback_Error>(77));  // outside the enum: ignored
      h.handler.on_step_result(run, e);
      return ca::Account_Error::no_error;
    });
    // The list runs from its back: {c, b, a} executes a, b, c. In the "nothing to do" row, b ends
    // the run as a success and c is skipped.
    ASSERT_TRUE(h.handler.start(std::make_shared<Payload>(5), {h.passes("c"), second, h.passes("a")})) << c.name;
    ASSERT_TRUE(h.wait_results(1)) << c.name;
    // Gives a second result that is already queued the chance to show up before the lists are
    // compared.
    h.drain();
    EXPECT_EQ(h.results, (std::vector<std::pair<bool, int>>{{c.success, 5}})) << c.name;
    EXPECT_EQ(h.steps, c.ran) << c.name;
    EXPECT_FALSE(h.handler.running()) << c.name;
  }
}

TEST(ItemFallbackHandler, AStepThatCannotStartFailsTheRun) {
  Harness h;
  // Refuses through its return value and never calls on_step_result(); that alone must end the
  // run, with the payload still handed back.
  auto refuses = h.step("b", [](uint64_t) { return ca::Account_Error::invalid_data; });
  ASSERT_TRUE(h.handler.start(std::make_shared<Payload>(1), {h.passes("c"), refuses, h.passes("a")}));
  ASSERT_TRUE(h.wait_results(1));
  h.drain();
  EXPECT_EQ(h.results, (std::vector<std::pair<bool, int>>{{false, 1}}));
  EXPECT_EQ(h.steps, (std::vector<std::string>{"a", "b"}));
}

TEST(ItemFallbackHandler, ASecondStartDuringARunIsRefusedAndAbortEndsTheRunOnce) {
  Harness h;
  ASSERT_TRUE(h.handler.start(std::make_shared<Payload>(1), {h.waits("a")}));
  // Makes sure "a" has been entered before the abort, as the last check expects it among the
  // steps.
  ASSERT_TRUE(h.wait_steps(1));
  EXPECT_FALSE(h.handler.start(std::make_shared<Payload>(2), {h.passes("x")}));
  h.handler.abort();
  h.handler.abort();
  ASSERT_TRUE(h.wait_results(1));
  h.drain();
  EXPECT_EQ(h.results, (std::vector<std::pair<bool, int>>{{false, 1}}));
  EXPECT_EQ(h.steps, std::vector<std::string>{"a"});
}

TEST(ItemFallbackHandler, ALateReplyOfATimedOutRunDoesNotDriveTheNextRun) {
  Harness h(20ms);
  ASSERT_TRUE(h.handler.start(std::make_shared<Payload>(1), {h.passes("old-2"), h.waits("old-1")}));
  ASSERT_TRUE(h.wait_results(1));  // the waiting step timed out
  EXPECT_EQ(h.results[0], std::make_pair(false, 1));
  const uint64_t old_run = h.runs[0];

  // The next run waits in its first step; the old run's reply arrives now.
  ASSERT_TRUE(h.handler.start(std::make_shared<Payload>(2), {h.passes("new-2"), h.step("new-1", [](uint64_t) {
                                                                return ca::Account_Error::no_error;
                                                              })}));
  ASSERT_TRUE(h.wait_steps(2));
  const uint64_t new_run = h.runs[1];
  // Both late calls carry the old run's number, which is all that tells them from the new run's
  // own. Neither may start "new-2" or end the run.
  h.handler.on_step_result(old_run, Fallback_Error::no_error);
  h.handler.on_step_done(old_run, false);
  h.drain();
  EXPECT_EQ(h.steps, (std::vector<std::string>{"old-1", "new-1"}));
  EXPECT_TRUE(h.handler.running());
  // The new run's own reply moves it on.
  h.handler.on_step_result(new_run, Fallback_Error::no_error);
  ASSERT_TRUE(h.wait_results(2));
  h.drain();
  EXPECT_EQ(h.results[1], std::make_pair(true, 2));
  EXPECT_EQ(h.steps, (std::vector<std::string>{"old-1", "new-1", "new-2"}));
}

}  // namespace
