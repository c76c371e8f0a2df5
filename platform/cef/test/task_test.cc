#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cef/cef_thread.h"
#include "task_runtime.h"

namespace {

// Runs the browser-process threads with this test's thread as the UI thread.
class UiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cef_internal::StartBrowserThreads();
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  void TearDown() override {
    cef_internal::StopBrowserThreads();
    g_main_loop_unref(loop_);
  }
  // Runs the UI loop until `done` is posted, with a generous guard against a hang.
  void RunUntilQuit() {
    guint guard = g_timeout_add_seconds(20, [](gpointer l) -> gboolean {
      ADD_FAILURE() << "UI loop time-out";
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop_);
    g_main_loop_run(loop_);
    g_source_remove(guard);
  }
  void Quit() { g_main_loop_quit(loop_); }
  GMainLoop* loop_ = nullptr;
};

TEST_F(UiThreadTest, TasksPostedFromOtherThreadsRunOnTheUiThreadInOrder) {
  std::vector<int> order;
  std::atomic<bool> all_on_ui{true};
  const int kTasks = 200;
  std::thread poster([&] {
    EXPECT_FALSE(CefCurrentlyOn(TID_UI));
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(CefPostTask(TID_UI, [&, i] {
        if (!CefCurrentlyOn(TID_UI)) all_on_ui = false;
        order.push_back(i);
        if (i == kTasks - 1) Quit();
      }));
    }
  });
  RunUntilQuit();
  poster.join();
  ASSERT_EQ(static_cast<size_t>(kTasks), order.size());
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(i, order[i]);
  EXPECT_TRUE(all_on_ui);
}

// Each round the UI thread has another thread put one closure in and then puts the next one in
// itself: the other thread's waits for the UI loop while the UI thread's could run at once.
TEST_F(UiThreadTest, AnOutboxRunsWhatTheUiThreadAndAnotherThreadPutInInTheOrderPut) {
  auto outbox = cef_internal::UiOutbox::Create();
  std::vector<int> order;  // UI thread only
  const int kRounds = 50;
  ASSERT_TRUE(CefPostTask(TID_UI, [&] {
    for (int round = 0; round < kRounds; ++round) {
      std::thread other([&] { EXPECT_TRUE(outbox->Put([&, round] { order.push_back(2 * round); })); });
      other.join();
      EXPECT_TRUE(outbox->Put([&, round] { order.push_back(2 * round + 1); }));
    }
    EXPECT_TRUE(outbox->Put([&] { Quit(); }));
  }));
  RunUntilQuit();
  ASSERT_EQ(order.size(), static_cast<size_t>(2 * kRounds));
  for (int i = 0; i < 2 * kRounds; ++i) EXPECT_EQ(order[i], i);
}

// A closure that puts another one in from inside the drain is run after it, not inside it; one
// put in after the UI loop is gone is dropped without running.
TEST_F(UiThreadTest, AnOutboxPutFromInsideItsDrainRunsNextAndNothingRunsAfterTheLoopIsGone) {
  auto outbox = cef_internal::UiOutbox::Create();
  std::vector<std::string> seen;
  ASSERT_TRUE(CefPostTask(TID_UI, [&] {
    EXPECT_TRUE(outbox->Put([&] {
      EXPECT_TRUE(outbox->Put([&] { seen.push_back("inner"); }));
      seen.push_back("outer");
    }));
    Quit();
  }));
  RunUntilQuit();
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
  cef_internal::StopBrowserThreads();
  auto held = std::make_shared<int>(0);
  std::thread late([&] { EXPECT_FALSE(outbox->Put([held] { ++*held; })); });
  late.join();
  EXPECT_EQ(*held, 0);
  EXPECT_EQ(held.use_count(), 1);  // the dropped closure let go of what it held
  cef_internal::StartBrowserThreads();
}

// Posts that flood the UI runner run in batches: a source of the loop at the same priority (as
// the browser engine's own messages are) runs after at most one batch, not after the whole flood.
TEST_F(UiThreadTest, AFloodOfPostsLetsTheLoopsOtherSourcesRunAfterOneBatch) {
  const int kPosts = 5000;
  int ran = 0;
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(CefPostTask(TID_UI, [&] { ++ran; }));
  });
  poster.join();
  struct Seen {
    int* ran;
    int at;
  } seen{&ran, -1};
  GSource* other = g_idle_source_new();
  g_source_set_priority(other, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      other,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        s->at = *s->ran;
        return G_SOURCE_REMOVE;
      },
      &seen, nullptr);
  g_source_attach(other, g_main_context_default());
  g_source_unref(other);
  ASSERT_TRUE(CefPostTask(TID_UI, [&] { Quit(); }));
  RunUntilQuit();
  EXPECT_EQ(ran, kPosts);
  EXPECT_GE(seen.at, 0);
  EXPECT_LE(seen.at, static_cast<int>(cef_internal::kMainContextBatch));
}

// Two threads keep putting into one outbox while the UI loop runs it: a source of the loop at
// the same priority runs after at most about a batch of the outbox's closures, not after all that
// the flood has queued by then.
TEST_F(UiThreadTest, AnOutboxFloodedFromTwoThreadsLetsTheLoopsOtherSourcesRun) {
  auto outbox = cef_internal::UiOutbox::Create();
  const int kQueuedBeforeTheLoop = 20000;  // per thread
  const int kMostPerThread = 200000;       // so that even a drain without a bound ends
  std::atomic<int> ran{0};
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  struct Seen {
    std::atomic<int>* ran;
    std::atomic<bool>* stop;
    GMainLoop* loop;
    int at_attach = -1;
    int at_run = -1;
  } seen{&ran, &stop, loop_};
  // Put first, so that the whole flood queued before the loop runs waits behind it.
  auto attach_other_source = [&] {
    seen.at_attach = ran;
    GSource* other = g_idle_source_new();
    g_source_set_priority(other, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        other,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Seen*>(data);
          s->at_run = *s->ran;
          *s->stop = true;
          g_main_loop_quit(s->loop);
          return G_SOURCE_REMOVE;
        },
        &seen, nullptr);
    g_source_attach(other, g_main_context_default());
    g_source_unref(other);
  };
  std::vector<std::thread> producers;
  for (int t = 0; t < 2; ++t) {
    producers.emplace_back([&, t] {
      if (t == 0) EXPECT_TRUE(outbox->Put(attach_other_source));
      ++ready;
      while (ready < 3) std::this_thread::yield();
      for (int i = 0; i < kMostPerThread && !stop; ++i) {
        if (!outbox->Put([&] { ++ran; })) return;
        if (i + 1 == kQueuedBeforeTheLoop) ++ready;
      }
    });
  }
  while (ready < 2) std::this_thread::yield();
  ++ready;  // both started, the first closure put
  while (ready < 5) std::this_thread::yield();
  RunUntilQuit();
  stop = true;
  for (auto& p : producers) p.join();
  ASSERT_GE(seen.at_attach, 0);
  ASSERT_GE(seen.at_run, 0);
  EXPECT_LE(seen.at_run - seen.at_attach, 2 * static_cast<int>(cef_internal::kMainContextBatch))
      << "closures run between the other source's attach and its run";
}

TEST_F(UiThreadTest, DelayedTaskRunsAfterImmediateOnes) {
  std::vector<std::string> order;
  CefPostDelayedTask(TID_UI, [&] { order.push_back("delayed"); Quit(); }, 30);
  CefPostTask(TID_UI, [&] { order.push_back("now"); });
  RunUntilQuit();
  EXPECT_EQ((std::vector<std::string>{"now", "delayed"}), order);
}

TEST_F(UiThreadTest, FileThreadRunsItsTasksAndKnowsItself) {
  std::promise<bool> on_file;
  ASSERT_TRUE(CefPostTask(TID_FILE_BACKGROUND, [&] {
    on_file.set_value(CefCurrentlyOn(TID_FILE_BACKGROUND) && !CefCurrentlyOn(TID_UI) &&
                      CefTaskRunner::GetForCurrentThread()->BelongsToThread(TID_FILE_BACKGROUND));
  }));
  EXPECT_TRUE(on_file.get_future().get());
}

struct UiDeleted : public CefBaseRefCounted {
  explicit UiDeleted(std::atomic<bool>* on_ui) : on_ui_(on_ui) {}
  ~UiDeleted() override { *on_ui_ = CefCurrentlyOn(TID_UI); }
  std::atomic<bool>* on_ui_;
  IMPLEMENT_REFCOUNTING_DELETE_ON_UI_THREAD(UiDeleted);
};

TEST_F(UiThreadTest, LastReleaseOffTheUiThreadDeletesOnTheUiThread) {
  std::atomic<bool> deleted_on_ui{false};
  CefRefPtr<UiDeleted> obj = new UiDeleted(&deleted_on_ui);
  std::thread t([o = std::move(obj)]() mutable { o = nullptr; });
  t.join();
  CefPostTask(TID_UI, [&] { Quit(); });
  RunUntilQuit();
  EXPECT_TRUE(deleted_on_ui);
}

TEST(CefTaskAfterShutdown, PostingFailsAndDropsTheTask) {
  EXPECT_FALSE(CefPostTask(TID_UI, [] { FAIL(); }));
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_EQ(nullptr, CefTaskRunner::GetForThread(TID_FILE_BACKGROUND).get());
}

TEST(CefThread, RunsTasksInOrderWithDelaysAndStops) {
  CefRefPtr<CefThread> t = CefThread::CreateThread("CV_Message_Handler", TP_NORMAL, ML_TYPE_DEFAULT,
                                                    /*stoppable=*/true, COM_INIT_MODE_NONE);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->IsRunning());
  EXPECT_NE(0, t->GetPlatformThreadId());
  CefRefPtr<CefTaskRunner> runner = t->GetTaskRunner();
  EXPECT_FALSE(runner->BelongsToCurrentThread());
  std::mutex m;
  std::vector<int> order;
  auto record = [&](int v) {
    return CefCreateClosureTask([&, v] {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(v);
    });
  };
  runner->PostDelayedTask(record(3), 40);
  runner->PostDelayedTask(record(4), 40);
  for (int i = 0; i < 3; ++i) runner->PostTask(record(i));
  std::promise<void> delayed_done;
  runner->PostDelayedTask(CefCreateClosureTask([&] { delayed_done.set_value(); }), 60);
  delayed_done.get_future().wait();
  t->Stop();
  EXPECT_FALSE(t->IsRunning());
  EXPECT_FALSE(runner->PostTask(record(9)));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
}

TEST(CefThread, StopRunsTasksAlreadyQueued) {
  CefRefPtr<CefThread> t = CefThread::CreateThread("queued");
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) t->GetTaskRunner()->PostTask(CefCreateClosureTask([&] { ++ran; }));
  t->Stop();
  EXPECT_EQ(50, ran.load());
}

TEST(CefThread, LastReferenceDroppedOnItselfDoesNotJoinItself) {
  CefRefPtr<CefThread> t = CefThread::CreateThread("self_release");
  std::promise<void> released;
  CefRefPtr<CefTaskRunner> runner = t->GetTaskRunner();
  runner->PostTask(CefCreateClosureTask([held = t]() mutable {
    held = nullptr;  // not the last one yet
  }));
  auto* raw = t.get();
  raw->AddRef();  // keep it alive into the task
  t = nullptr;
  runner->PostTask(CefCreateClosureTask([raw, &released] {
    raw->Release();  // the last reference goes here, on the thread itself
    released.set_value();
  }));
  EXPECT_EQ(std::future_status::ready, released.get_future().wait_for(std::chrono::seconds(20)));
}

}  // namespace
