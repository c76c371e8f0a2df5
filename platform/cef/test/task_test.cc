#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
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
