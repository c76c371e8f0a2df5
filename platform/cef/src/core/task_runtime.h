// Internal: the runners behind CefTaskRunner and the registry of named threads.
#ifndef CV_PLATFORM_CEF_TASK_RUNTIME_H
#define CV_PLATFORM_CEF_TASK_RUNTIME_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "cef/cef_task.h"

typedef struct _GMainContext GMainContext;

namespace cef_internal {

class RunnerBase : public CefTaskRunner {
 public:
  bool IsSame(CefRefPtr<CefTaskRunner> that) override { return that.get() == this; }
  bool BelongsToThread(CefThreadId thread_id) override;
};

// Worker thread with an ordered queue and a timer list.
class ThreadLoop : public std::enable_shared_from_this<ThreadLoop> {
 public:
  explicit ThreadLoop(std::string name) : name_(std::move(name)) {}
  // False when the thread cannot be started.
  bool Start();
  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms);
  // Runs what is queued, ends the loop and joins (or detaches when called on the loop itself).
  void Stop();
  bool OnThread() const { return std::this_thread::get_id() == thread_id_; }
  bool Running();
  long tid() const { return tid_; }
  CefRefPtr<CefTaskRunner> runner() const { return runner_; }

 private:
  void Run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CefRefPtr<CefTask>> ready_;
  // (due time, sequence) keeps equal due times in posting order.
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, CefRefPtr<CefTask>> delayed_;
  uint64_t seq_ = 0;
  bool stopping_ = false;
  bool running_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
  long tid_ = 0;
  CefRefPtr<CefTaskRunner> runner_;
};

// Runner over a GLib main context (the UI thread, or the web process's main thread).
class MainContextRunner : public RunnerBase {
 public:
  MainContextRunner(GMainContext* context, std::thread::id owner);
  ~MainContextRunner() override;
  bool BelongsToCurrentThread() override { return std::this_thread::get_id() == owner_; }
  bool PostTask(CefRefPtr<CefTask> task) override { return PostDelayedTask(task, 0); }
  bool PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms) override;
  // Drops queued tasks and removes this runner's sources; later posts fail.
  void Stop();

 private:
  struct Source;
  static int Dispatch(void* data);
  static void FreeSource(void* data);
  void RunReady();
  // Attaches the source that drains the ready queue. Under mutex_.
  void ScheduleReadyLocked();

  GMainContext* context_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<CefRefPtr<CefTask>> ready_;
  bool idle_scheduled_ = false;
  bool stopped_ = false;
  std::set<unsigned> sources_;
  IMPLEMENT_REFCOUNTING(MainContextRunner);
};

// How many queued tasks one dispatch of a main-context runner runs. The loop's other sources of
// the same priority (the browser engine's messages from its web process among them) get their
// turn between batches, so a flood of posts cannot hold them back.
inline constexpr std::size_t kMainContextBatch = 64;

// An ordered outbox for the UI thread: closures put in run there in the order put, also one the
// UI thread puts in while closures from other threads still wait. The UI thread runs what is
// queued at once when it puts something in (unless it is running the outbox already, further up
// its stack); another thread posts one drain. One drain runs at most kMainContextBatch closures
// and posts another for the rest, so a thread that keeps putting cannot hold back the loop's other
// sources. Closures that can no longer run (the UI thread is gone) are dropped. Any thread.
class UiOutbox : public std::enable_shared_from_this<UiOutbox> {
 public:
  static std::shared_ptr<UiOutbox> Create() { return std::shared_ptr<UiOutbox>(new UiOutbox()); }
  // False when the closure was dropped.
  bool Put(std::function<void()> closure);

 private:
  UiOutbox() = default;
  void Drain();
  // Posts one drain to the UI thread unless one is posted already; false when it cannot run.
  bool PostDrain();
  void Discard();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool drain_posted_ = false;                // guarded by mutex_
  bool draining_ = false;                    // UI thread only
};

void RegisterThread(CefThreadId id, CefRefPtr<CefTaskRunner> runner);
void UnregisterThread(CefThreadId id);

// Browser process threads: UI on the calling thread's default main context, plus the workers.
void StartBrowserThreads();
void StopBrowserThreads();
// Web process: TID_RENDERER on the calling thread's default main context.
void StartRendererThread();
void StopRendererThread();

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_TASK_RUNTIME_H
