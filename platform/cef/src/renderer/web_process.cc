// The web-process side: WebKit loads the module that contains this file into its web process.
// It builds the renderer application (CefCreateWebProcessApp), gives every page a CefBrowser with
// WebKit's page id, every frame's script context a CefV8Context, and carries process messages
// as WebKit user messages both ways.
//
// Context lifetime: WebKit has no context-released signal. A frame's context is released when
// the frame gets its next "window-object-cleared" (a new document), when the frame object goes,
// and when its page goes.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "cef/cef_app.h"
#include "console_bound.h"
#include "task_runtime.h"
#include "v8_impl.h"
#include "value_codec.h"

namespace cef_internal {
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line);
}

namespace cef_internal {
namespace {

class RendererBrowser;
void SendToView(CefRefPtr<RendererBrowser> browser, const std::string& name, GVariant* params);

// WebKit marks this deprecated (frames may live in other processes with site isolation); the
// pages here are single-process, and there is no replacement call.
WebKitFrame* MainFrameOf(WebKitWebPage* page) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
}

CefRefPtr<CefRenderProcessHandler> g_handler;
CefRefPtr<CefApp> g_app;
std::map<guint64, RendererBrowser*>* g_browsers;

class RendererFrame : public CefFrame {
 public:
  RendererFrame(RendererBrowser* browser, WebKitFrame* frame);

  bool IsValid() override { return frame_ != nullptr; }
  bool IsMain() override { return is_main_; }
  int64_t GetIdentifier() override { return static_cast<int64_t>(id_); }
  CefString GetURL() override {
    const char* uri = frame_ ? webkit_frame_get_uri(frame_) : nullptr;
    return uri ? CefString(uri) : CefString();
  }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override {
    CefRefPtr<CefV8Value> r;
    CefRefPtr<CefV8Exception> e;
    if (context_) context_->Eval(code, script_url, start_line, r, e);
  }
  CefRefPtr<CefV8Context> GetV8Context() override { return context_.get(); }

  WebKitFrame* frame() const { return frame_; }
  CefRefPtr<V8ContextImpl> context() const { return context_; }
  void set_context(CefRefPtr<V8ContextImpl> c) { context_ = c; }
  void Detach() { frame_ = nullptr; }

 private:
  RendererBrowser* browser_;  // the browser outlives its frames' use (cleared on page end)
  WebKitFrame* frame_;
  guint64 id_;
  bool is_main_;
  CefRefPtr<V8ContextImpl> context_;
  IMPLEMENT_REFCOUNTING(RendererFrame);
};

class RendererBrowser : public CefBrowser {
 public:
  explicit RendererBrowser(WebKitWebPage* page) : page_(page), id_(webkit_web_page_get_id(page)) {}

  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  int GetIdentifier() override { return static_cast<int>(id_); }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == GetIdentifier(); }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return page_ != nullptr; }
  // The web process sees the load of its document, not the view's: loading until the main
  // frame's document is complete.
  bool IsLoading() override { return AskMainDocument("document.readyState !== 'complete'"); }
  CefRefPtr<CefFrame> GetMainFrame() override {
    if (!page_) return nullptr;
    return FrameFor(MainFrameOf(page_));
  }
  void Reload() override { RunInMain("location.reload()"); }
  // Only the browser process can reload past the cache; it is asked to.
  void ReloadIgnoreCache() override {
    if (!page_) return;
    GVariant* params = g_variant_ref_sink(EncodeMessageParameters(0, *CefListValue::Create()));
    SendToView(this, kReloadBypassingCacheMessage, params);
    g_variant_unref(params);
  }
  void StopLoad() override { RunInMain("window.stop()"); }
  // The session history is the view's; the browser process reports it (see OnPageMessage).
  bool CanGoBack() override { return can_go_back_; }
  void set_can_go_back(bool v) { can_go_back_ = v; }
  void GoBack() override { RunInMain("history.back()"); }

  WebKitWebPage* page() const { return page_; }
  ConsoleRateBound& console_bound() { return console_bound_; }
  // A report of the console messages left out is on its way (sent when the window ends).
  bool drop_report_pending = false;

  CefRefPtr<RendererFrame> FrameFor(WebKitFrame* frame) {
    if (!frame) return nullptr;
    auto it = frames_.find(frame);
    if (it != frames_.end()) return it->second;
    CefRefPtr<RendererFrame> f = new RendererFrame(this, frame);
    frames_[frame] = f;
    g_object_weak_ref(G_OBJECT(frame), &RendererBrowser::OnFrameGone, this);
    return f;
  }

  CefRefPtr<RendererFrame> FrameById(guint64 id) {
    if (id == 0) return page_ ? FrameFor(MainFrameOf(page_)) : nullptr;
    for (auto& [wf, f] : frames_)
      if (static_cast<guint64>(f->GetIdentifier()) == id) return f;
    return nullptr;
  }

  // A new document in `frame`: the old context goes, a new one comes.
  void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitFrame* frame) {
    CefRefPtr<RendererFrame> f = FrameFor(frame);
    ReleaseContext(f);
    JSCContext* jsc = webkit_frame_get_js_context_for_script_world(frame, world);
    CefRefPtr<V8ContextImpl> ctx = new V8ContextImpl(jsc, this, f.get());
    g_object_unref(jsc);
    f->set_context(ctx);
    // Entered, so that the handler can make script values right away.
    ctx->Enter();
    if (g_handler) g_handler->OnContextCreated(this, f.get(), ctx.get());
    ctx->Exit();
  }

  void ReleaseContext(const CefRefPtr<RendererFrame>& f) {
    CefRefPtr<V8ContextImpl> old = f->context();
    if (!old) return;
    f->set_context(nullptr);
    old->Enter();
    if (g_handler) g_handler->OnContextReleased(this, f.get(), old.get());
    old->Exit();
    old->Invalidate();
  }

  void OnPageGone() {
    // Release every context while the browser is still whole, then drop the frames.
    for (auto& [wf, f] : frames_) {
      ReleaseContext(f);
      g_object_weak_unref(G_OBJECT(wf), &RendererBrowser::OnFrameGone, this);
      f->Detach();
    }
    frames_.clear();
    if (g_handler) g_handler->OnBrowserDestroyed(this);
    page_ = nullptr;
  }

 private:
  static void OnFrameGone(gpointer data, GObject* gone) {
    auto* self = static_cast<RendererBrowser*>(data);
    auto it = self->frames_.find(reinterpret_cast<WebKitFrame*>(gone));
    if (it == self->frames_.end()) return;
    CefRefPtr<RendererFrame> f = it->second;
    self->frames_.erase(it);
    self->ReleaseContext(f);
    f->Detach();
  }

  void RunInMain(const char* script) {
    CefRefPtr<CefFrame> main = GetMainFrame();
    if (main) main->ExecuteJavaScript(script, "", 1);
  }

  // A yes-or-no question about the main frame's document, asked in a script world of its own, so
  // that the page's script cannot change the answer. False without a document.
  bool AskMainDocument(const char* script) {
    WebKitFrame* main = page_ ? MainFrameOf(page_) : nullptr;
    if (!main) return false;
    static WebKitScriptWorld* world = webkit_script_world_new();
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(main, world);
    JSCValue* v = jsc_context_evaluate(ctx, script, -1);
    bool yes = v && jsc_value_to_boolean(v);
    if (v) g_object_unref(v);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
    return yes;
  }

  WebKitWebPage* page_;
  guint64 id_;
  bool can_go_back_ = false;
  ConsoleRateBound console_bound_;
  std::map<WebKitFrame*, CefRefPtr<RendererFrame>> frames_;
  IMPLEMENT_REFCOUNTING(RendererBrowser);
};

RendererFrame::RendererFrame(RendererBrowser* browser, WebKitFrame* frame)
    : browser_(browser), frame_(frame), id_(webkit_frame_get_id(frame)), is_main_(webkit_frame_is_main_frame(frame)) {}

CefRefPtr<CefBrowser> RendererFrame::GetBrowser() { return frame_ ? browser_ : nullptr; }

void SendToView(CefRefPtr<RendererBrowser> browser, const std::string& name, GVariant* params) {
  if (!browser->page()) return;
  WebKitUserMessage* m = webkit_user_message_new(name.c_str(), params);
  webkit_web_page_send_message_to_view(browser->page(), m, nullptr, nullptr, nullptr);
}

void RendererFrame::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_BROWSER || !message || !frame_) return;
  // Encoded now: the caller's message may change or go once this returns.
  std::shared_ptr<GVariant> params(
      g_variant_ref_sink(EncodeMessageParameters(is_main_ ? 0 : id_, *message->GetArgumentList())), g_variant_unref);
  std::string name = message->GetName().ToString();
  CefRefPtr<RendererBrowser> browser = browser_;
  RunOnThread(TID_RENDERER, [browser, name, params] { SendToView(browser, name, params.get()); });
}

// Draggable regions: WebKit has no draggable-region style, so the page marks them with the CSS
// custom property "--app-region" ("drag" or "no-drag"). After each document load, and on every
// resize, the elements whose value differs from their parent's are measured (in document order,
// so a later no-drag region cuts into an earlier drag region) and, when the list changed, sent
// to the browser process as "x,y,w,h,d;..." in the internal regions message.
const char kRegionsScript[] = R"JS((function (report) {
  var last = '';
  function value(el) { return el ? getComputedStyle(el).getPropertyValue('--app-region').trim() : ''; }
  function scan() {
    var out = [], all = document.querySelectorAll('*');
    for (var i = 0; i < all.length; i++) {
      var v = value(all[i]);
      if (!v || v === value(all[i].parentElement)) continue;
      var r = all[i].getBoundingClientRect();
      out.push([Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height),
                v === 'drag' ? 1 : 0].join(','));
    }
    var s = out.join(';');
    if (s !== last) { last = s; report(s); }
  }
  window.addEventListener('resize', scan);
  scan();
}))JS";

void OnRegionsReport(const char* text, gpointer page_id) {
  auto it = g_browsers->find(static_cast<guint64>(reinterpret_cast<uintptr_t>(page_id)));
  if (it == g_browsers->end() || !text) return;
  CefRefPtr<CefListValue> regions = CefListValue::Create();
  gchar** items = g_strsplit(text, ";", -1);
  for (gchar** item = items; *item; ++item) {
    int v[5];
    if (std::sscanf(*item, "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) continue;
    CefRefPtr<CefListValue> r = CefListValue::Create();
    for (int k = 0; k < 4; ++k) r->SetInt(static_cast<size_t>(k), v[k]);
    r->SetBool(4, v[4] != 0);
    regions->SetList(regions->GetSize(), r);
  }
  g_strfreev(items);
  GVariant* params = g_variant_ref_sink(EncodeMessageParameters(0, *regions));
  SendToView(it->second, kRegionsMessage, params);
  g_variant_unref(params);
}

void OnDocumentLoaded(WebKitWebPage* page, gpointer) {
  WebKitFrame* main = MainFrameOf(page);
  if (!main) return;
  // An isolated world: the page's own script sees nothing of this.
  static WebKitScriptWorld* world = webkit_script_world_new();
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(main, world);
  gpointer id = reinterpret_cast<gpointer>(static_cast<uintptr_t>(webkit_web_page_get_id(page)));
  JSCValue* report =
      jsc_value_new_function(ctx, nullptr, G_CALLBACK(OnRegionsReport), id, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* installer = jsc_context_evaluate(ctx, kRegionsScript, -1);
  JSCValue* r = jsc_value_function_call(installer, JSC_TYPE_VALUE, report, G_TYPE_NONE);
  if (r) g_object_unref(r);
  jsc_context_clear_exception(ctx);
  g_object_unref(installer);
  g_object_unref(report);
  g_object_unref(ctx);
}

gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  auto it = g_browsers->find(webkit_web_page_get_id(page));
  if (it == g_browsers->end()) return FALSE;
  uint64_t frame_id = 0;
  CefRefPtr<CefListValue> args;
  if (!DecodeMessageParameters(webkit_user_message_get_parameters(message), &frame_id, &args)) {
    std::fprintf(stderr, "cvcef: dropped a browser message with malformed parameters\n");
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), kHistoryStateMessage) == 0) {
    it->second->set_can_go_back(args->GetSize() == 1 && args->GetBool(0));
    return TRUE;
  }
  CefRefPtr<RendererFrame> frame = it->second->FrameById(frame_id);
  if (!frame) return TRUE;  // the frame has gone
  CefRefPtr<CefProcessMessage> msg = MakeProcessMessage(webkit_user_message_get_name(message), args);
  if (g_handler) g_handler->OnProcessMessageReceived(it->second, frame.get(), PID_BROWSER, msg);
  return TRUE;
}

// The page's warnings and errors (its console calls, uncaught exceptions, security and network
// errors) go to the browser process, within the caps of console_bound.h. Those left out are
// counted and reported once the window that left them out has ended.
gboolean ReportConsoleDropped(gpointer page_id) {
  auto it = g_browsers->find(static_cast<guint64>(reinterpret_cast<uintptr_t>(page_id)));
  if (it == g_browsers->end()) return G_SOURCE_REMOVE;
  it->second->drop_report_pending = false;
  const uint64_t dropped = it->second->console_bound().TakeDropped();
  if (dropped == 0) return G_SOURCE_REMOVE;
  CefRefPtr<CefListValue> args = CefListValue::Create();
  args->SetDouble(0, static_cast<double>(dropped));
  GVariant* params = g_variant_ref_sink(EncodeMessageParameters(0, *args));
  SendToView(it->second, kConsoleDroppedMessage, params);
  g_variant_unref(params);
  return G_SOURCE_REMOVE;
}

void OnConsoleMessageSent(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  const WebKitConsoleMessageLevel level = webkit_console_message_get_level(message);
  if (level != WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR && level != WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING) return;
  const guint64 id = webkit_web_page_get_id(page);
  auto it = g_browsers->find(id);
  if (it == g_browsers->end()) return;
  RendererBrowser* browser = it->second;
  if (!browser->console_bound().Admit(g_get_monotonic_time())) {
    if (!browser->drop_report_pending) {
      browser->drop_report_pending = true;
      g_timeout_add(static_cast<guint>(ConsoleRateBound::kWindowUs / 1000), ReportConsoleDropped,
                    reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
    }
    return;
  }
  const char* text = webkit_console_message_get_text(message);
  const char* source = webkit_console_message_get_source_id(message);
  CefRefPtr<CefListValue> args = CefListValue::Create();
  args->SetInt(0, level == WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR ? LOGSEVERITY_ERROR : LOGSEVERITY_WARNING);
  args->SetString(1, CutUtf8(text ? text : "", kMaxConsoleTextBytes));
  args->SetString(2, CutUtf8(source ? source : "", kMaxConsoleSourceBytes));
  const guint line = webkit_console_message_get_line(message);
  args->SetInt(3, line > static_cast<guint>(INT32_MAX) ? 0 : static_cast<int>(line));
  GVariant* params = g_variant_ref_sink(EncodeMessageParameters(0, *args));
  SendToView(browser, kConsoleMessage, params);
  g_variant_unref(params);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  auto it = g_browsers->find(webkit_web_page_get_id(page));
  if (it != g_browsers->end()) it->second->OnWindowObjectCleared(world, frame);
}

void OnPageGone(gpointer data, GObject*) {
  auto id = static_cast<guint64>(reinterpret_cast<uintptr_t>(data));
  auto it = g_browsers->find(id);
  if (it == g_browsers->end()) return;
  CefRefPtr<RendererBrowser> browser = it->second;
  g_browsers->erase(it);
  browser->OnPageGone();
  browser->Release();  // the map's reference
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  guint64 id = webkit_web_page_get_id(page);
  auto* browser = new RendererBrowser(page);
  browser->AddRef();  // held by the map until the page goes
  (*g_browsers)[id] = browser;
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
  g_signal_connect(page, "document-loaded", G_CALLBACK(OnDocumentLoaded), nullptr);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessageSent), nullptr);
  g_object_weak_ref(G_OBJECT(page), OnPageGone, reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
  if (g_handler) g_handler->OnBrowserCreated(browser, CefDictionaryValue::Create());
}

class NoRegistrar : public CefSchemeRegistrar {
 public:
  // The browser process registers the schemes with WebKit; here the call only has to succeed.
  bool AddCustomScheme(const CefString& scheme_name, int) override { return !scheme_name.empty(); }
};

}  // namespace
}  // namespace cef_internal

using namespace cef_internal;

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  g_browsers = new std::map<guint64, RendererBrowser*>();
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  std::vector<std::string> argv;
  GVariant* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* iter = nullptr;
    const char* arg = nullptr;
    g_variant_get(data, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &arg)) argv.emplace_back(arg);
    g_variant_iter_free(iter);
  }
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  command_line->InitFromArgv(static_cast<int>(args.size()), args.data());
  command_line->AppendSwitchWithValue("type", "renderer");
  SetGlobalCommandLine(command_line);
  StartRendererThread();

  g_app = CefCreateWebProcessApp(command_line);
  if (g_app) {
    NoRegistrar registrar;
    g_app->OnRegisterCustomSchemes(&registrar);
    g_handler = g_app->GetRenderProcessHandler();
  }
  if (g_handler) {
    g_handler->OnRenderThreadCreated(CefListValue::Create());
    g_handler->OnWebKitInitialized();
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
