// Tasks and the runners that run them on named threads.
//
// Threads of the browser process: TID_UI is the thread that called cef_initialize and runs the
// GLib main loop (cef_run_message_loop); TID_FILE_BACKGROUND, TID_FILE_USER_VISIBLE,
// TID_FILE_USER_BLOCKING and TID_PROCESS_LAUNCHER share one worker thread ("cef_file"), TID_IO
// has its own ("cef_io"); they exist from cef_initialize to cef_shutdown. In the web process
// TID_RENDERER is the web process's main thread and the browser-process ids have no runner.
//
// Tasks posted to one runner run in posting order. A delayed task runs no earlier than its
// delay. Posting to a thread that does not run (before start-up, after shutdown) returns false
// and the task is dropped. Tasks still queued at shutdown are dropped without running.
#ifndef CV_PLATFORM_CEF_TASK_H
#define CV_PLATFORM_CEF_TASK_H

#include <cstdint>
#include <functional>

#include "cef/cef_base.h"

typedef enum {
  TID_UI = 0,
  TID_FILE_BACKGROUND = 1,
  TID_FILE_USER_VISIBLE = 2,
  TID_FILE_USER_BLOCKING = 3,
  TID_PROCESS_LAUNCHER = 4,
  TID_IO = 5,
  TID_RENDERER = 6,
} cef_thread_id_t;
using CefThreadId = cef_thread_id_t;

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

class CefTaskRunner : public virtual CefBaseRefCounted {
 public:
  // The runner of the calling thread, or null when the thread has none.
  static CefRefPtr<CefTaskRunner> GetForCurrentThread();
  static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId thread_id);

  virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
  virtual bool BelongsToCurrentThread() = 0;
  virtual bool BelongsToThread(CefThreadId thread_id) = 0;
  virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
  virtual bool PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms) = 0;
};

bool CefCurrentlyOn(CefThreadId thread_id);
bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms);

// Wraps a closure as a task.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);
inline bool CefPostTask(CefThreadId thread_id, std::function<void()> closure) {
  return CefPostTask(thread_id, CefCreateClosureTask(std::move(closure)));
}
inline bool CefPostDelayedTask(CefThreadId thread_id, std::function<void()> closure, int64_t delay_ms) {
  return CefPostDelayedTask(thread_id, CefCreateClosureTask(std::move(closure)), delay_ms);
}

namespace cef_internal {
// Runs `closure` at once when called on `thread_id`, else posts it there; false when the thread
// does not run (the closure is then dropped).
bool RunOnThread(CefThreadId thread_id, std::function<void()> closure);
}  // namespace cef_internal

// The C spellings: 1 for true, 0 for false.
inline int cef_currently_on(CefThreadId thread_id) { return CefCurrentlyOn(thread_id) ? 1 : 0; }
inline int cef_post_task(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  return CefPostTask(thread_id, task) ? 1 : 0;
}
inline int cef_post_delayed_task(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  return CefPostDelayedTask(thread_id, task, delay_ms) ? 1 : 0;
}

#endif  // CV_PLATFORM_CEF_TASK_H
