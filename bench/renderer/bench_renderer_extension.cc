// Renderer side of the page API benchmark: the page API as the program hosts it, plus a bare
// "bench.ping" -> "bench.pong" answer (the yardstick) and, for every new context, the time
// installing "cvclient_internal" took, sent as "bench.install" [microseconds]. The main frame's
// script also gets "benchCollect()": a full collection of the script engine's heap soon after
// (from the web process's next idle turn), so that a benchmark can tell memory the page holds
// from garbage the engine has not collected yet. It returns whether the engine offers one.
// "benchHeap()" answers the engine's own account of its heap as a JSON text (its size and its
// objects counted by kind), or "" where the engine offers none: unlike the process's resident
// memory, it holds neither the allocator's slack nor the document's own memory.
#include <dlfcn.h>
#include <malloc.h>
#include <jsc/jsc.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cef/cef_app.h"
#include "cv_api_binding_renderer.h"

namespace {

// The engine's collection for debugging, looked up at run time: not part of its interface, so a
// build without it still loads (benchCollect then answers false).
using CollectFn = void (*)(JSCContext*, bool);
CollectFn EngineCollect() {
    static CollectFn collect =
        reinterpret_cast<CollectFn>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
    return collect;
}

// The engine's heap statistics, also looked up at run time (the same reason).
using ContextRef = const void*;
using StatsFn = void* (*)(ContextRef);
using ContextOfFn = ContextRef (*)(JSCContext*);
using JsonFn = void* (*)(ContextRef, const void*, unsigned, void**);
using StringSizeFn = size_t (*)(void*);
using StringUtf8Fn = size_t (*)(void*, char*, size_t);
using ReleaseFn = void (*)(void*);

std::string EngineHeap(JSCContext* context) {
    static auto stats = reinterpret_cast<StatsFn>(dlsym(RTLD_DEFAULT, "JSGetMemoryUsageStatistics"));
    static auto context_of = reinterpret_cast<ContextOfFn>(dlsym(RTLD_DEFAULT, "_Z22jscContextGetJSContextP11_JSCContext"));
    static auto json = reinterpret_cast<JsonFn>(dlsym(RTLD_DEFAULT, "JSValueCreateJSONString"));
    static auto size = reinterpret_cast<StringSizeFn>(dlsym(RTLD_DEFAULT, "JSStringGetMaximumUTF8CStringSize"));
    static auto utf8 = reinterpret_cast<StringUtf8Fn>(dlsym(RTLD_DEFAULT, "JSStringGetUTF8CString"));
    static auto release = reinterpret_cast<ReleaseFn>(dlsym(RTLD_DEFAULT, "JSStringRelease"));
    if (!stats || !context_of || !json || !size || !utf8 || !release || !context) return "";
    ContextRef ref = context_of(context);
    void* object = ref ? stats(ref) : nullptr;
    void* text = object ? json(ref, object, 0, nullptr) : nullptr;
    if (!text) return "";
    std::string out(size(text), '\0');
    out.resize(utf8(text, out.data(), out.size()) ? std::strlen(out.c_str()) : 0);
    release(text);
    return out;
}

class HeapHandler : public CefV8Handler {
 public:
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>& retval,
               CefString&) override {
    std::string heap = EngineHeap(jsc_context_get_current());
    // The C allocator's own count beside it (what the process's libraries and this extension
    // hold through malloc; the engine's heaps and the document's memory are not in it).
    if (!heap.empty() && heap.back() == '}') {
      const struct mallinfo2 info = mallinfo2();
      heap.insert(heap.size() - 1, ",\"mallocInUse\":" + std::to_string(info.uordblks) +
                                       ",\"mallocArena\":" + std::to_string(info.arena + info.hblkhd));
    }
    retval = CefV8Value::CreateString(heap);
    return true;
  }
  IMPLEMENT_REFCOUNTING(HeapHandler);
};

class CollectHandler : public CefV8Handler {
 public:
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>& retval,
               CefString&) override {
    JSCContext* context = jsc_context_get_current();
    const bool can = EngineCollect() != nullptr && context != nullptr;
    if (can) {
      // Outside the script that asked: the collection then sees no values of its running call.
      g_timeout_add(0, [](gpointer data) -> gboolean {
        EngineCollect()(JSC_CONTEXT(data), true);
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      }, g_object_ref(context));
    }
    retval = CefV8Value::CreateBool(can);
    return true;
  }
  IMPLEMENT_REFCOUNTING(CollectHandler);
};

class BenchRendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  BenchRendererApp() : binding_(new cv_renderer::CVApiBindingRenderer(CV_RENDERER_HOME_ORIGIN)) {}

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    auto t0 = std::chrono::steady_clock::now();
    binding_->OnContextCreated(browser, frame, context);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (!frame->IsMain()) return;
    context->GetGlobal()->SetValue("benchCollect", CefV8Value::CreateFunction("benchCollect", new CollectHandler()),
                                   V8_PROPERTY_ATTRIBUTE_READONLY);
    context->GetGlobal()->SetValue("benchHeap", CefV8Value::CreateFunction("benchHeap", new HeapHandler()),
                                   V8_PROPERTY_ATTRIBUTE_READONLY);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("bench.install");
    m->GetArgumentList()->SetDouble(0, us);
    frame->SendProcessMessage(PID_BROWSER, m);
  }
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    binding_->OnContextReleased(browser, frame, context);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == CefString("bench.ping")) {
      frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("bench.pong"));
      return true;
    }
    return binding_->OnProcessMessageReceived(browser, frame, source, message);
  }

 private:
  CefRefPtr<cv_renderer::CVApiBindingRenderer> binding_;
  IMPLEMENT_REFCOUNTING(BenchRendererApp);
};

}  // namespace

CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line) {
  if (command_line->GetSwitchValue("type") != CefString("renderer")) return nullptr;
  return new BenchRendererApp();
}
