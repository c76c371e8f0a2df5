// For the benchmark programs that drive the real page engine from their own (UI) thread: the wait
// in the engine's loop, and the top-level window that holds the page's browser view.
#pragma once

#include <glib.h>

#include <functional>

#include "cef/cef_views.h"

namespace cvbench {

// Runs the UI loop until `done` holds; `timeout_s` only bounds a hang. Returns whether it holds.
inline bool runUntil(const std::function<bool()>& done, int timeout_s = 60) {
  bool expired = false;
  guint id = g_timeout_add_seconds(
      static_cast<guint>(timeout_s),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(id);
  return done();
}

// The window of one browser view, with the system's frame or without one.
class PageWindow : public CefWindowDelegate {
 public:
  explicit PageWindow(CefRefPtr<CefBrowserView> v, bool frameless = false) : view(v), frameless_(frameless) {}
  void OnWindowCreated(CefRefPtr<CefWindow> w) override { w->AddChildView(view); }
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override { view = nullptr; }
  bool IsFrameless(CefRefPtr<CefWindow>) override { return frameless_; }
  CefRefPtr<CefBrowserView> view;

 private:
  const bool frameless_;
  IMPLEMENT_REFCOUNTING(PageWindow);
};

}  // namespace cvbench
