// Internal: a browser of the browser process and its frames.
#ifndef CV_PLATFORM_CEF_BROWSER_IMPL_H
#define CV_PLATFORM_CEF_BROWSER_IMPL_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "browser_runtime.h"
#include "task_runtime.h"

namespace cef_internal {

// Wraps one WebKitWebView as a browser that is also its own host, with frames as small counted
// handles that carry an id and a reference to the browser. Commands such as Reload and GoBack
// travel through OnUi to the UI thread, while page events come back through the static callbacks,
// whose self argument is the browser. A frame holds its browser by a counted reference, but the
// browser's table holds bare frame pointers, so the table never keeps a frame alive. Looking up a
// frame and removing a dying one both rely on frames_mutex_.
class FrameImpl : public CefFrame {
 public:
  FrameImpl(BrowserImpl* browser, uint64_t id);
  bool IsValid() override;
  // Id 0 is reserved for the main frame; GetMainFrame looks up the same number.
  bool IsMain() override { return id_ == 0; }
  int64_t GetIdentifier() override { return static_cast<int64_t>(id_); }
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  // There is no script context to hand out here, so callers must expect null.
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
  void LoadURL(const CefString& url) override;

  // Counted by hand: the browser's table of frames must lose the frame in the same step in which
  // its count reaches zero, so a lookup never revives a dying frame.
  void AddRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
  bool Release() const override;
  // A snapshot only: another thread may change the count before the caller acts on the answer.
  bool HasOneRef() const override { return count_.load() == 1; }
  bool HasAtLeastOneRef() const override { return count_.load() > 0; }

 private:
  // Keeps the browser, and with it the frame table and its mutex, alive for as long as the frame
  // has to take itself out of that table.
  CefRefPtr<BrowserImpl> browser_;
  uint64_t id_;
  // Starts at zero, so the first CefRefPtr makes it one. Mutable because AddRef and Release are
  // const.
  mutable std::atomic<int> count_{0};
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  // The view must not be null: its page id becomes the browser's id. No signal is connected here;
  // Connect is a separate step.
  BrowserImpl(CefRefPtr<CefClient> client, WebKitWebView* view, const std::string& url)
      : client_(client), view_(view), url_(url), id_(static_cast<int>(webkit_web_view_get_page_id(view))) {}
  ~BrowserImpl() override { Detach(); }

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  // Compares ids, not pointers; null gives false.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return view_ && webkit_web_view_get_uri(view_); }
  bool IsLoading() override { return view_ && webkit_web_view_is_loading(view_); }
  // The temporary reference lives until the returned one has taken its own count, so the frame
  // cannot die in between.
  CefRefPtr<CefFrame> GetMainFrame() override { return FrameById(0).get(); }
  void Reload() override {
    OnUi([](WebKitWebView* v) { webkit_web_view_reload(v); });
  }
  void ReloadIgnoreCache() override {
    OnUi([](WebKitWebView* v) { webkit_web_view_reload_bypass_cache(v); });
  }
  void StopLoad() override {
    OnUi([](WebKitWebView* v) { webkit_web_view_stop_loading(v); });
  }
  bool CanGoBack() override { return view_ && webkit_web_view_can_go_back(view_); }
  void GoBack() override {
    OnUi([](WebKitWebView* v) { webkit_web_view_go_back(v); });
  }

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  CefWindowHandle GetWindowHandle() override {
    if (!view_) return nullptr;
    // For a widget that is in no window GTK returns the topmost ancestor, or the widget itself,
    // hence the check on the next line.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    return gtk_widget_is_toplevel(top) ? top : nullptr;
  }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                     const std::vector<CefString>& accept_filters, int selected_accept_filter,
                     CefRefPtr<CefRunFileDialogCallback> callback) override;

  WebKitWebView* view() const { return view_; }
  bool closed() const { return state_ == kClosed; }
  // Not counted: the view holds a counted reference to the browser, and a second one in this
  // direction would keep both alive for good.
  BrowserViewImpl* browser_view = nullptr;

  void Connect();
  void Start();
  void Destroy();
  // Messages and scripts for the page go through one outbox, so they reach it in the order they
  // were sent, whichever thread sent them. Any thread.
  void Send(uint64_t frame_id, CefRefPtr<CefProcessMessage> message);
  void ExecuteScript(std::string code, std::string script_url);
  // Any thread.
  CefRefPtr<FrameImpl> FrameById(uint64_t id);
  // Called with frames_mutex_ held by a frame whose count reached zero.
  void ForgetFrame(uint64_t id) { frames_.erase(id); }
  // Guards frames_. A std::mutex cannot be locked again by the thread that holds it, so don't drop
  // what may be a frame's last reference while holding it.
  std::mutex frames_mutex_;

 private:
  enum State { kOpen, kClosing, kClosed };

  // Runs f with the web view on the UI thread. The task holds a counted reference, so the browser
  // outlives the wait, and view_ is read when the task runs, so a view gone by then is skipped. f
  // is copied and may run after the caller has returned: it must not capture references to locals.
  template <class F>
  void OnUi(F f) {
    CefRefPtr<BrowserImpl> self = this;
    auto run = [self, f] {
      if (self->view_) f(self->view_);
    };
    RunOnThread(TID_UI, run);
  }
  void Detach();

  static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self);
  void SendHistoryState();
  void DeliverConsoleMessage(const CefListValue& args);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void OnTitle(WebKitWebView*, GParamSpec*, gpointer self);
  static void OnUri(WebKitWebView*, GParamSpec*, gpointer self);
  static void OnProgress(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean OnFullscreen(WebKitWebView*, gpointer self);
  static gboolean OnUnfullscreen(WebKitWebView*, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                gpointer self);
  static gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self);
  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void OnScriptClose(WebKitWebView*, gpointer self);
  static gboolean OnDragMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void OnDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean OnDragDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  // Asks the drag handler once per drag whether a drag from outside the view is refused; the
  // view's own drags (the page's) are never refused.
  bool DragRefused(GdkDragContext* ctx);

  CefRefPtr<CefClient> client_;
  WebKitWebView* view_;
  std::string url_;
  int id_;
  State state_ = kOpen;
  bool drag_entered_ = false;
  bool drag_refused_ = false;
  // Counted pointers here would form a ring with FrameImpl::browser_, and neither side would be
  // freed.
  std::map<uint64_t, FrameImpl*> frames_;  // not counted; see FrameImpl::Release
  // The pointer is const, so threads can read it without a lock.
  const std::shared_ptr<UiOutbox> outbox_ = UiOutbox::Create();
  IMPLEMENT_REFCOUNTING_DELETE_ON_UI_THREAD(BrowserImpl);
};

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_BROWSER_IMPL_H
