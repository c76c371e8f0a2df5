// A thread of the program's own with a task runner (e.g. the page-call handler thread).
//
// Priority, message-loop type and COM mode are accepted and have no effect on Linux (every
// thread runs the same task loop). Stop() runs the tasks already queued, then ends and joins the
// thread; it does nothing for a thread created with stoppable = false. Dropping the last
// reference stops a stoppable thread; when that happens on the thread itself (a task held the
// last reference), the thread ends after the current task and is not joined, since a thread
// cannot join itself.
#ifndef CV_PLATFORM_CEF_THREAD_H
#define CV_PLATFORM_CEF_THREAD_H

#include <memory>

#include "cef/cef_base.h"
#include "cef/cef_string.h"
#include "cef/cef_task.h"

typedef enum {
  TP_BACKGROUND = 0,
  TP_NORMAL = 1,
  TP_DISPLAY = 2,
  TP_REALTIME_AUDIO = 3,
} cef_thread_priority_t;

typedef enum {
  ML_TYPE_DEFAULT = 0,
  ML_TYPE_UI = 1,
  ML_TYPE_IO = 2,
} cef_message_loop_type_t;

typedef enum {
  COM_INIT_MODE_NONE = 0,
  COM_INIT_MODE_STA = 1,
  COM_INIT_MODE_MTA = 2,
} cef_com_init_mode_t;

using cef_platform_thread_id_t = long;

namespace cef_internal {
class ThreadLoop;
}

class CefThread : public CefBaseRefCounted {
 public:
  // Null when the thread cannot be started.
  static CefRefPtr<CefThread> CreateThread(const CefString& display_name,
                                           cef_thread_priority_t priority = TP_NORMAL,
                                           cef_message_loop_type_t message_loop_type = ML_TYPE_DEFAULT,
                                           bool stoppable = true,
                                           cef_com_init_mode_t com_init_mode = COM_INIT_MODE_NONE);
  ~CefThread() override;

  CefRefPtr<CefTaskRunner> GetTaskRunner();
  // The kernel thread id.
  cef_platform_thread_id_t GetPlatformThreadId();
  void Stop();
  bool IsRunning();

 private:
  CefThread(std::shared_ptr<cef_internal::ThreadLoop> loop, bool stoppable)
      : loop_(std::move(loop)), stoppable_(stoppable) {}
  std::shared_ptr<cef_internal::ThreadLoop> loop_;
  bool stoppable_;
  IMPLEMENT_REFCOUNTING(CefThread);
};

#endif  // CV_PLATFORM_CEF_THREAD_H
