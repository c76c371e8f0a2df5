/*
 * Runs tasks on threads known by id: a registry maps each id to a runner, and CefPostTask and its
 * kin look the runner up and post to it. A ThreadRunner feeds a ThreadLoop with a thread of its
 * own, while a MainContextRunner feeds the GLib main context. Runners must be registered by the
 * start functions first, since a post to an id without one returns false. UiOutbox builds on this
 * to run closures on the UI thread in the order they were put in, whichever thread they come from.
 */
#include <glib.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "cef/cef_thread.h"
#include "task_runtime.h"

namespace cef_internal {
namespace {

std::mutex g_registry_mutex;
// Indexed directly by thread id, with TID_RENDERER as the last slot. An empty slot means that the
// thread isn't running in this process.
std::array<CefRefPtr<CefTaskRunner>, TID_RENDERER + 1> g_registry;
// A raw pointer that holds no reference, so it must be cleared or restored before its runner can
// go away.
thread_local CefTaskRunner* t_current_runner = nullptr;

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> f) : f_(std::move(f)) {}
  void Execute() override {
    if (f_) f_();
  }

 private:
  std::function<void()> f_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

class ThreadRunner : public RunnerBase {
 public:
  explicit ThreadRunner(std::weak_ptr<ThreadLoop> loop) : loop_(std::move(loop)) {}
  bool BelongsToCurrentThread() override {
    auto l = loop_.lock();
    return l && l->OnThread();
  }
  bool PostTask(CefRefPtr<CefTask> task) override { return PostDelayedTask(task, 0); }
  bool PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms) override {
    auto l = loop_.lock();
    return l && l->Post(task, delay_ms);
  }

 private:
  // Weak because the loop holds this runner in runner_; a strong pointer would be a cycle. Once
  // the loop is gone, posts return false.
  std::weak_ptr<ThreadLoop> loop_;
  IMPLEMENT_REFCOUNTING(ThreadRunner);
};

std::shared_ptr<ThreadLoop> g_file_loop;
std::shared_ptr<ThreadLoop> g_io_loop;
CefRefPtr<MainContextRunner> g_main_runner;

}  // namespace

// Compares identity, so a runner registered under several ids belongs to each of them.
bool RunnerBase::BelongsToThread(CefThreadId thread_id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return g_registry[thread_id].get() == this;
}

void RegisterThread(CefThreadId id, CefRefPtr<CefTaskRunner> runner) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_registry[id] = runner;
}

void UnregisterThread(CefThreadId id) {
  // Declared before the lock so that it is destroyed after it: the runner's last reference may go
  // here, and its destructor then runs with the registry unlocked.
  CefRefPtr<CefTaskRunner> old;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  old.swap(g_registry[id]);
}

// ---- ThreadLoop ----

bool ThreadLoop::Start() {
  // Made before the thread starts because Run reads runner_ without the lock. weak_from_this needs
  // the loop to be owned by a shared_ptr already.
  runner_ = new ThreadRunner(weak_from_this());
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    // The captured reference keeps the loop alive until Run returns, even when its other owners
    // have let go.
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  // The new thread can't pass its first lock until the wait below releases the mutex, so both
  // fields are set before a task can run.
  running_ = true;
  thread_id_ = thread_.get_id();
  // Once Start returns true, tid() has the kernel's thread id.
  cv_.wait(lock, [this] { return tid_ != 0; });
  return true;
}

void ThreadLoop::Run() {
  // Linux allows 15 characters plus the terminator and refuses a longer name outright, hence the
  // cut.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  t_current_runner = runner_.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tid_ = static_cast<long>(syscall(SYS_gettid));
  }
  cv_.notify_all();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    // Due tasks go behind those already in ready_. The key pairs the due time with a sequence
    // number, so tasks due at the same instant keep their posting order.
    while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
      ready_.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
    if (!ready_.empty()) {
      CefRefPtr<CefTask> task = std::move(ready_.front());
      ready_.pop_front();
      // Execute runs unlocked so that the task can post to this same loop, which takes mutex_.
      lock.unlock();
      task->Execute();
      task = nullptr;  // released outside the lock: it may hold the last thread reference
      lock.lock();
      continue;
    }
    // Tested only when ready_ is empty, so tasks accepted before Stop still run. Delayed tasks
    // that aren't due yet don't hold up the exit.
    if (stopping_) break;
    if (delayed_.empty())
      cv_.wait(lock);
    else
      cv_.wait_until(lock, delayed_.begin()->first.first);
  }
  delayed_.clear();
  running_ = false;
  lock.unlock();
  t_current_runner = nullptr;
}

bool ThreadLoop::Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refusing posts once stopping_ is set also lets the final drain end, as running tasks can't
    // add more.
    if (stopping_ || !running_) return false;
    if (delay_ms <= 0)
      ready_.push_back(task);
    else
      delayed_.emplace(std::make_pair(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), seq_++),
                       task);
  }
  cv_.notify_one();
  return true;
}

bool ThreadLoop::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stopping_;
}

void ThreadLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first call goes on to join; a repeated one returns at once, without waiting for the
    // thread.
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_one();
  if (!thread_.joinable()) return;
  // A thread can't join itself, so a stop from one of its own tasks detaches. Run then finishes on
  // the reference it captured.
  if (OnThread())
    thread_.detach();
  else
    thread_.join();
}

// ---- MainContextRunner ----

struct MainContextRunner::Source {
  // Keeps the runner alive as long as GLib holds the source.
  CefRefPtr<MainContextRunner> runner;
  CefRefPtr<CefTask> task;  // null for the source that drains the ready queue
  unsigned id = 0;
};

MainContextRunner::MainContextRunner(GMainContext* context, std::thread::id owner)
    : context_(g_main_context_ref(context)), owner_(owner) {}

MainContextRunner::~MainContextRunner() { g_main_context_unref(context_); }

bool MainContextRunner::PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task) return false;
  // Held until the source id is stored. The context may dispatch the source on another thread
  // right after the attach, and Dispatch must wait here before it reads the id.
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  if (delay_ms <= 0) {
    ready_.push_back(task);
    // One source serves the whole queue, so further posts only append until RunReady clears the
    // flag.
    if (!idle_scheduled_) ScheduleReadyLocked();
    return true;
  }
  auto* s = new Source{this, task, 0};
  // GLib takes an unsigned int, so a longer delay is capped and not wrapped to a short one.
  GSource* source = g_timeout_source_new(static_cast<guint>(std::min<int64_t>(delay_ms, G_MAXUINT)));
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainContextRunner::Dispatch), s,
                        &MainContextRunner::FreeSource);
  s->id = g_source_attach(source, context_);
  sources_.insert(s->id);
  g_source_unref(source);
  return true;
}

void MainContextRunner::ScheduleReadyLocked() {
  idle_scheduled_ = true;
  auto* s = new Source{this, nullptr, 0};
  GSource* source = g_idle_source_new();
  // Idle sources have a lower priority by default; this puts posted tasks level with ordinary
  // sources, so that a busy loop doesn't starve them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainContextRunner::Dispatch), s,
                        &MainContextRunner::FreeSource);
  s->id = g_source_attach(source, context_);
  sources_.insert(s->id);
  g_source_unref(source);
}

int MainContextRunner::Dispatch(void* data) {
  auto* s = static_cast<Source*>(data);
  MainContextRunner* self = s->runner.get();
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first and Stop won't look
    // for it.
    self->sources_.erase(s->id);
  }
  // Saved and restored because a task may run a nested main loop that dispatches again.
  CefTaskRunner* previous = t_current_runner;
  t_current_runner = self;
  if (s->task) {
    CefRefPtr<CefTask> task = std::move(s->task);
    task->Execute();
  } else {
    self->RunReady();
  }
  t_current_runner = previous;
  return G_SOURCE_REMOVE;
}

void MainContextRunner::RunReady() {
  std::deque<CefRefPtr<CefTask>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the tasks run, so a post from inside the batch can schedule a new source if
    // none is pending.
    idle_scheduled_ = false;
    // The cap gives other sources of the context a turn when many tasks are queued.
    const std::size_t count = std::min(ready_.size(), kMainContextBatch);
    for (std::size_t i = 0; i < count; ++i) {
      batch.push_back(std::move(ready_.front()));
      ready_.pop_front();
    }
    // The rest waits for the next dispatch, behind the sources that are ready now.
    if (!ready_.empty() && !stopped_) ScheduleReadyLocked();
  }
  // Tasks posted while the batch runs queue behind the rest, in order.
  while (!batch.empty()) {
    CefRefPtr<CefTask> task = std::move(batch.front());
    batch.pop_front();
    task->Execute();
  }
}

void MainContextRunner::FreeSource(void* data) { delete static_cast<Source*>(data); }

void MainContextRunner::Stop() {
  std::set<unsigned> sources;
  // Declared outside the locked block, so the dropped tasks are destroyed after the unlock and
  // their destructors may call back into the runner.
  std::deque<CefRefPtr<CefTask>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    sources.swap(sources_);
    dropped.swap(ready_);
  }
  // Destroying a source runs FreeSource, which releases its task, so this too happens without the
  // lock. A source that has ended in the meantime isn't found and is skipped.
  for (unsigned id : sources) {
    GSource* source = g_main_context_find_source_by_id(context_, id);
    if (source) g_source_destroy(source);
  }
}

// ---- start and stop ----

void StartBrowserThreads() {
  g_main_runner = new MainContextRunner(g_main_context_default(), std::this_thread::get_id());
  t_current_runner = g_main_runner.get();
  RegisterThread(TID_UI, g_main_runner.get());
  g_file_loop = std::make_shared<ThreadLoop>("cef_file");
  // If the thread can't start, its ids stay empty and posts to them return false. The four ids
  // share one thread, so their tasks run one after another.
  if (g_file_loop->Start()) {
    for (CefThreadId id : {TID_FILE_BACKGROUND, TID_FILE_USER_VISIBLE, TID_FILE_USER_BLOCKING, TID_PROCESS_LAUNCHER})
      RegisterThread(id, g_file_loop->runner());
  }
  g_io_loop = std::make_shared<ThreadLoop>("cef_io");
  if (g_io_loop->Start()) RegisterThread(TID_IO, g_io_loop->runner());
}

void StopBrowserThreads() {
  // These ids go first so that no new work reaches the loops by id; Stop then waits for the tasks
  // they had accepted.
  for (CefThreadId id : {TID_FILE_BACKGROUND, TID_FILE_USER_VISIBLE, TID_FILE_USER_BLOCKING, TID_PROCESS_LAUNCHER, TID_IO})
    UnregisterThread(id);
  if (g_file_loop) g_file_loop->Stop();
  if (g_io_loop) g_io_loop->Stop();
  g_file_loop.reset();
  g_io_loop.reset();
  // The UI runner is taken down last because tasks still finishing on the other threads may post
  // to it.
  UnregisterThread(TID_UI);
  if (g_main_runner) g_main_runner->Stop();
  if (t_current_runner == g_main_runner.get()) t_current_runner = nullptr;
  g_main_runner = nullptr;
}

void StartRendererThread() {
  g_main_runner = new MainContextRunner(g_main_context_default(), std::this_thread::get_id());
  t_current_runner = g_main_runner.get();
  RegisterThread(TID_RENDERER, g_main_runner.get());
}

void StopRendererThread() {
  UnregisterThread(TID_RENDERER);
  if (g_main_runner) g_main_runner->Stop();
  t_current_runner = nullptr;
  g_main_runner = nullptr;
}

// Runs the closure before returning if already on the thread, so the caller must not hold a lock
// the closure needs. False means that it didn't run and never will.
bool RunOnThread(CefThreadId thread_id, std::function<void()> closure) {
  if (CefCurrentlyOn(thread_id)) {
    closure();
    return true;
  }
  return CefPostTask(thread_id, std::move(closure));
}

bool UiOutbox::Put(std::function<void()> closure) {
  {
    // Queued even on the UI thread, so that it can't overtake closures that other threads put in
    // earlier.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(closure));
  }
  if (CefCurrentlyOn(TID_UI)) {
    // Further up the stack a drain runs already: it takes this one in its turn.
    if (!draining_) Drain();
    return true;
  }
  return PostDrain();
}

bool UiOutbox::PostDrain() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A drain on its way will take the new closure as well, so one post covers many Puts.
    if (drain_posted_) return true;
    drain_posted_ = true;
  }
  // A drain that never runs (the UI loop stopped first) drops what waits, so that no closure
  // keeps what it holds alive for good.
  struct Drainer {
    std::shared_ptr<UiOutbox> box;
    bool ran = false;
    ~Drainer() {
      if (!ran) box->Discard();
    }
  };
  // Shared between this scope and the posted closure. If the post is refused, both references go
  // and the destructor discards the queue.
  auto drainer = std::make_shared<Drainer>();
  drainer->box = shared_from_this();
  return CefPostTask(TID_UI, [drainer] {
    drainer->ran = true;
    {
      std::lock_guard<std::mutex> lock(drainer->box->mutex_);
      // Cleared before draining, so a Put that arrives meanwhile posts a new drain and isn't left
      // waiting.
      drainer->box->drain_posted_ = false;
    }
    if (!drainer->box->draining_) drainer->box->Drain();
  });
}

void UiOutbox::Drain() {
  // Read and written on the UI thread only, so it needs no lock. It stops a closure that calls
  // Put, or runs a nested loop, from starting a second drain and breaking the order.
  draining_ = true;
  bool more = false;
  for (std::size_t ran = 0;; ++ran) {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) break;
      // Tested after the empty check, so a queue that ends exactly at the limit doesn't post
      // another drain.
      if (ran == kMainContextBatch) {
        more = true;
        break;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called without the lock, since the closure may call Put on this same outbox.
    next();
  }
  draining_ = false;
  // The rest runs in a later dispatch, after the loop's other sources that are ready now.
  if (more) (void)PostDrain();
}

void UiOutbox::Discard() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(queue_);
  drain_posted_ = false;
  // `dropped` goes after the lock (declared before it): a closure's captures may call back in.
}

void DeleteOnUiThread(std::function<void()> deleter) {
  // Shared so that the deleter survives a refused post, which destroys the closure handed over. It
  // then runs on the calling thread.
  auto shared = std::make_shared<std::function<void()>>(std::move(deleter));
  if (!RunOnThread(TID_UI, [shared] { (*shared)(); })) (*shared)();
}

}  // namespace cef_internal

using namespace cef_internal;

// Null on a thread that has no runner.
CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() { return t_current_runner; }

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId thread_id) {
  // Checked before the array is indexed; an id out of range gives null, which the functions below
  // treat as a thread that isn't running.
  if (thread_id < 0 || thread_id > TID_RENDERER) return nullptr;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return g_registry[thread_id];
}

bool CefCurrentlyOn(CefThreadId thread_id) {
  // The lookup returns a counted reference and releases the registry lock, so the runner stays
  // valid even if it is unregistered during the call.
  CefRefPtr<CefTaskRunner> r = CefTaskRunner::GetForThread(thread_id);
  return r && r->BelongsToCurrentThread();
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  CefRefPtr<CefTaskRunner> r = CefTaskRunner::GetForThread(thread_id);
  return r && r->PostTask(task);
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  CefRefPtr<CefTaskRunner> r = CefTaskRunner::GetForThread(thread_id);
  return r && r->PostDelayedTask(task, delay_ms);
}

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) { return new ClosureTask(std::move(closure)); }

// ---- CefThread ----

CefRefPtr<CefThread> CefThread::CreateThread(const CefString& display_name, cef_thread_priority_t,
                                             cef_message_loop_type_t, bool stoppable, cef_com_init_mode_t) {
  // Only the name and the stoppable flag have an effect; priority, loop type and COM mode are
  // ignored.
  auto loop = std::make_shared<ThreadLoop>(display_name.ToString());
  if (!loop->Start()) return nullptr;
  return new CefThread(loop, stoppable);
}

CefThread::~CefThread() {
  // Without the flag the thread outlives this object, as Run holds its own reference to the loop.
  if (stoppable_) loop_->Stop();
}

CefRefPtr<CefTaskRunner> CefThread::GetTaskRunner() { return loop_->runner(); }
cef_platform_thread_id_t CefThread::GetPlatformThreadId() { return loop_->tid(); }

void CefThread::Stop() {
  // Does nothing on a thread created as not stoppable. Otherwise it waits for the accepted tasks,
  // unless called from the thread itself.
  if (stoppable_) loop_->Stop();
}

bool CefThread::IsRunning() { return loop_->Running(); }
