// A real page under a virtual display: a custom scheme served by resource handlers, a native
// function installed at context creation, process messages both ways, and the window.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status
#include <gdk/gdkkeysyms.h>
#include <webkit2/webkit2.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_client.h"
#include "cef/cef_thread.h"
#include "cef/cef_url.h"
#include "cef/cef_views.h"
#include "http/http_peers.h"
#include "../full_unwind.h"
#include "page_fixture.h"

// JavaScriptCore keeps lasting state of WebKit's made when the first view is built, beyond the
// functions testing/lsan.supp names; in this process it never runs code of ours (page script
// runs in WebKit's web process), so here it is named whole.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace {

const char kIndex[] = R"(<!DOCTYPE html><html><head><title>start</title>
<script src="cvtest://app/slow.js"></script>
<script src="cvtest://app/cancel.js" onerror="window.cancelFailed = true"></script>
<script src="cvtest://app/refused.js" onerror="window.refusedFailed = true"></script>
</head><body><script>
var r = {slow: window.slowValue, cancelFailed: !!window.cancelFailed, refusedFailed: !!window.refusedFailed};
try { cvtest.call(42, 'x', function () {}); r.err = 'no throw'; }
catch (e) { r.err = e.name + ':' + e.message; r.isError = e instanceof Error; }
try { cvtest = null; } catch (e) {}
r.readOnly = typeof cvtest === 'object';
r.sync = cvtest.call('echo', 'hello', function (v) { r.reply = v; document.title = 'DONE ' + JSON.stringify(r); });
</script></body></html>)";

const char kSecond[] = R"(<!DOCTYPE html><title>second</title>
<style>body { margin: 0 } #bar { --app-region: drag; height: 30px } #btn { --app-region: no-drag; width: 40px }</style>
<div id="bar"><div id="btn">x</div></div>)";
// Page strings with lone surrogates go to the browser process and come back; so does a native
// string with one. The title reports the code points that arrived.
const char kStrings[] = R"(<!DOCTYPE html><title>strings</title><script>
var cases = ['a\uD800b', '\uDC00x', 'x\uD83D', '\uDE00\uD83D', '\uD83D\uDE00!', ''];
var out = {}, left = cases.length + 1;
function codes(v) { return Array.from(v).map(function (c) { return c.codePointAt(0).toString(16); }).join(' '); }
function done() { if (--left === 0) document.title = 'STRINGS ' + JSON.stringify(out); }
cases.forEach(function (s, i) { cvtest.call('echo', s, function (v) { out[i] = codes(v); done(); }); });
cvtest.call('lone', '', function (v) { out.lone = codes(v); done(); });
</script>)";
// A link, a text field and a way to follow a link as a download, at known places.
const char kMenus[] = R"(<!DOCTYPE html><title>menus</title>
<style>body { margin: 0; font: 20px sans-serif } #link, #field { position: absolute; left: 20px }
#link { top: 20px } #field { top: 100px; width: 200px; height: 30px }</style>
<a id="link" href="https://example.org/notes.zip">the meeting notes</a><input id="field">
<script>
document.addEventListener('contextmenu', function (e) { document.title = 'menu on ' + e.target.id; });
function save(address) {
  var a = document.createElement('a');
  a.href = address;
  a.download = 'cv-engine-download-probe-linked.bin';
  document.body.appendChild(a);
  a.click();
}
</script>)";
// Console lines of each level (the error's text is longer than a message carries, and so is the
// warning's of three-byte characters), a rejection nobody handles and an error nobody catches.
const char kConsole[] = R"(<!DOCTYPE html><title>console</title><script>
console.log('a plain line'); console.info('for your information'); console.debug('details');
console.warn('careful: ' + '\u20ac'.repeat(1000));
console.error('broken: ' + 'x'.repeat(5000));
Promise.reject(new Error('nobody handles this'));
throw new Error('nobody catches this');
</script>)";
// Ten thousand errors in a loop; the title says how long the loop took, in milliseconds.
const char kFlood[] = R"(<!DOCTYPE html><title>flood</title><script>
var start = performance.now();
for (var i = 0; i < 10000; i++) console.error('flood ' + i);
document.title = 'flooded ' + Math.ceil(performance.now() - start);
</script>)";
// Its script is held back until the test lets it go, so the document stays loading.
const char kHeld[] = R"(<!DOCTYPE html><title>held</title><script src="cvtest://app/held.js"></script>)";
const char kHeldScript[] = "document.title = 'held done';";

// Served a few bytes per Read, some of them through the asynchronous read callback.
const char kSlowScript[] = "window.slowValue = 'assembled from several reads';";

// Serves a fixed body; every `async_every`-th Read answers later from another thread.
class BodyHandler : public CefResourceHandler {
 public:
  BodyHandler(std::string body, std::string mime, size_t chunk, int async_every)
      : body_(std::move(body)), mime_(std::move(mime)), chunk_(chunk), async_every_(async_every) {}

  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    response->SetMimeType(mime_);
    length = static_cast<int64_t>(body_.size());
  }
  bool Read(void* out, int to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override {
    reads++;
    size_t n = std::min({chunk_, body_.size() - offset_, static_cast<size_t>(to_read)});
    if (n == 0) {
      bytes_read = 0;
      return false;
    }
    if (async_every_ && reads % async_every_ == 0) {
      std::string piece = body_.substr(offset_, n);
      offset_ += n;
      bytes_read = 0;
      std::thread([out, piece, callback] {
        std::memcpy(out, piece.data(), piece.size());
        callback->Continue(static_cast<int>(piece.size()));
      }).detach();
      return true;
    }
    std::memcpy(out, body_.data() + offset_, n);
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return true;
  }
  void Cancel() override { cancels++; }

  std::atomic<int> reads{0};
  std::atomic<int> cancels{0};

 private:
  std::string body_, mime_;
  size_t chunk_;
  int async_every_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(BodyHandler);
};

// Answers only once the test continues the request it keeps.
class HeldHandler : public BodyHandler {
 public:
  using BodyHandler::BodyHandler;
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback> callback) override {
    handle_request = false;
    held = callback;
    return true;
  }
  CefRefPtr<CefCallback> held;
};

// Refuses the request from another thread after Open returned.
class CancellingHandler : public CefResourceHandler {
 public:
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback> callback) override {
    handle_request = false;
    std::thread([callback] { callback->Cancel(); }).detach();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse>, int64_t&, CefString&) override { headers_asked++; }
  void Cancel() override { cancels++; }
  std::atomic<int> headers_asked{0};
  std::atomic<int> cancels{0};
  IMPLEMENT_REFCOUNTING(CancellingHandler);
};

// Refused at once in Open (handled now), then fails its body: the load of the resource fails.
class RefusingHandler : public CefResourceHandler {
 public:
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse>, int64_t&, CefString&) override {}
  bool Read(void*, int, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
    bytes_read = ERR_FAILED;
    return false;
  }
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(RefusingHandler);
};

class Factory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& scheme,
                                       CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    CefParseURL(request->GetURL(), parts);
    std::string path = parts.path.ToString();
    EXPECT_EQ(CefString("cvtest"), scheme);
    if (path == "/index.html") return new BodyHandler(kIndex, "text/html", 4096, 0);
    if (path == "/second.html") return new BodyHandler(kSecond, "text/html", 4096, 0);
    if (path == "/strings.html") return new BodyHandler(kStrings, "text/html", 4096, 0);
    if (path == "/held.html") return new BodyHandler(kHeld, "text/html", 4096, 0);
    if (path == "/console.html") return new BodyHandler(kConsole, "text/html", 4096, 0);
    if (path == "/flood.html") return new BodyHandler(kFlood, "text/html", 4096, 0);
    if (path == "/menus.html") return new BodyHandler(kMenus, "text/html", 4096, 0);
    if (path == "/held.js") return held = new HeldHandler(kHeldScript, "text/javascript", 4096, 0);
    if (path == "/slow.js") return slow = new BodyHandler(kSlowScript, "text/javascript", 7, 2);
    if (path == "/cancel.js") return cancelling = new CancellingHandler();
    if (path == "/refused.js") return new RefusingHandler();
    return nullptr;
  }
  CefRefPtr<BodyHandler> slow;
  CefRefPtr<HeldHandler> held;
  CefRefPtr<CancellingHandler> cancelling;
  IMPLEMENT_REFCOUNTING(Factory);
};

class TestApp : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
    registrar->AddCustomScheme("cvtest", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE |
                                             CEF_SCHEME_OPTION_CORS_ENABLED | CEF_SCHEME_OPTION_FETCH_ENABLED);
  }
  IMPLEMENT_REFCOUNTING(TestApp);
};

class Client : public CefClient,
               public CefLifeSpanHandler,
               public CefDisplayHandler,
               public CefLoadHandler,
               public CefDragHandler,
               public CefRequestHandler {
 public:
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  // Records every navigation; refuses those to a "blocked" page.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request, bool,
                      bool) override {
    std::string url = request->GetURL().ToString();
    navigations.emplace_back(url, request->GetTransitionType());
    return url.find("blocked") != std::string::npos;
  }
  std::vector<std::pair<std::string, cef_transition_type_t>> navigations;
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                 const std::vector<CefDraggableRegion>& r) override {
    EXPECT_TRUE(frame->IsMain());
    regions = r;
  }
  std::vector<CefDraggableRegion> regions;

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
    events.push_back("created");
    browser = b;
  }
  bool DoClose(CefRefPtr<CefBrowser>) override {
    events.push_back("do_close");
    return false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    events.push_back("before_close");
    browser = nullptr;
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& t) override { title = t.ToString(); }
  struct ConsoleLine {
    int level;
    std::string text, source;
    int line;
  };
  bool OnConsoleMessage(CefRefPtr<CefBrowser> b, int level, const CefString& text, const CefString& source,
                        int line) override {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_TRUE(b && browser && b->IsSame(browser));
    console.push_back({level, text.ToString(), source.ToString(), line});
    return false;
  }
  std::vector<ConsoleLine> console;

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_EQ(PID_RENDERER, source);
    std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == "test.context") {
      renderer_browser_ids.push_back(args->GetInt(0));
      browser_ids.push_back(b->GetIdentifier());
      kept_frame = frame;  // as a page API keeps the frame of a pending call
    } else if (name == "test.context_released") {
      released++;
    } else if (name == "test.call") {
      call_args.push_back(args->GetString(2).ToString());
      Answer(frame, args->GetInt(0), args->GetString(1).ToString(), args->GetString(2).ToString());
    } else if (name == "test.nav") {
      nav.emplace_back(args->GetBool(0), args->GetBool(1));
    }
    return true;
  }

  // Posts a run of tasks to the UI thread from another thread, and sends the reply from there.
  void Answer(CefRefPtr<CefFrame> frame, int id, const std::string& call, const std::string& arg) {
    std::thread([this, frame, id, call, arg] {
      for (int i = 0; i < 50; ++i) CefPostTask(TID_UI, [this, i] { task_order.push_back(i); });
      CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("test.reply");
      reply->GetArgumentList()->SetInt(0, id);
      if (call == "lone")
        reply->GetArgumentList()->SetString(1, CefString(std::u16string(u"n\xD800m")));
      else
        reply->GetArgumentList()->SetString(1, "echo:" + arg);
      frame->SendProcessMessage(PID_RENDERER, reply);
      EXPECT_EQ(2u, reply->GetArgumentList()->GetSize());  // sending leaves the message as it was
    }).detach();
  }

  CefRefPtr<CefBrowser> browser;
  std::vector<std::string> events;
  std::string title;
  std::vector<int> renderer_browser_ids, browser_ids, task_order;
  std::vector<std::string> call_args;
  std::vector<std::pair<bool, bool>> nav;  // (IsLoading, CanGoBack) as the renderer saw them
  CefRefPtr<CefFrame> kept_frame;
  int released = 0;
  IMPLEMENT_REFCOUNTING(Client);
};

class Window : public CefWindowDelegate, public CefBrowserViewDelegate {
 public:
  explicit Window(CefRefPtr<CefBrowserView> view) : view_(view) {}
  void OnWindowCreated(CefRefPtr<CefWindow> w) override {
    window = w;
    w->AddChildView(view_);
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override {
    destroyed = true;
    window = nullptr;
    view_ = nullptr;
  }
  bool IsFrameless(CefRefPtr<CefWindow>) override { return true; }
  CefSize GetMinimumSize(CefRefPtr<CefView>) override { return CefSize(372, 400); }
  bool CanClose(CefRefPtr<CefWindow>) override {
    can_close_asked++;
    CefRefPtr<CefBrowser> b = view_ ? view_->GetBrowser() : nullptr;
    return b ? b->GetHost()->TryCloseBrowser() : true;
  }
  bool OnKeyEvent(CefRefPtr<CefWindow>, const CefKeyEvent& e) override {
    keys.push_back(e);
    return false;
  }
  CefRefPtr<CefWindow> window;
  bool destroyed = false;
  int can_close_asked = 0;
  std::vector<CefKeyEvent> keys;

 private:
  CefRefPtr<CefBrowserView> view_;
  IMPLEMENT_REFCOUNTING(Window);
};

class PageTest : public PageFixture {
 protected:
  PageTest() { app_ = new TestApp(); }

  void Open(const std::string& url) {
    factory_ = new Factory();
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("cvtest", "app", factory_.get()));
    client_ = new Client();
    CefBrowserSettings settings;
    settings.background_color = 0xFF333333;
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        client_.get(), url, settings, nullptr, CefRequestContext::GetGlobalContext(), nullptr);
    ASSERT_TRUE(view);
    window_ = new Window(view);
    CefRefPtr<CefWindow> w = CefWindow::CreateTopLevelWindow(window_.get());
    ASSERT_TRUE(w);
    w->CenterWindow(CefSize(640, 480));
    w->Show();
  }

  void CloseAndWait() {
    if (client_->browser) client_->browser->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(RunUntil([&] { return window_->destroyed && !client_->browser; }));
  }

  CefRefPtr<Factory> factory_;
  CefRefPtr<Client> client_;
  CefRefPtr<Window> window_;
};

TEST_F(PageTest, PageCallsNativeFunctionAndReceivesTheBrowserAnswer) {
  Open("cvtest://app/index.html");
  ASSERT_TRUE(RunUntil([&] { return client_->title.rfind("DONE ", 0) == 0; })) << client_->title;
  const std::string& t = client_->title;
  EXPECT_NE(std::string::npos, t.find("\"err\":\"Error:Invalid argument, expected string\"")) << t;
  EXPECT_NE(std::string::npos, t.find("\"isError\":true")) << t;
  EXPECT_NE(std::string::npos, t.find("\"readOnly\":true")) << t;
  EXPECT_NE(std::string::npos, t.find("\"sync\":1")) << t;
  EXPECT_NE(std::string::npos, t.find("\"reply\":\"echo:hello\"")) << t;
  EXPECT_NE(std::string::npos, t.find("\"slow\":\"assembled from several reads\"")) << t;
  EXPECT_NE(std::string::npos, t.find("\"cancelFailed\":true")) << t;
  EXPECT_NE(std::string::npos, t.find("\"refusedFailed\":true")) << t;

  // The browser is named alike on both sides.
  ASSERT_FALSE(client_->renderer_browser_ids.empty());
  EXPECT_EQ(client_->browser_ids, client_->renderer_browser_ids);
  EXPECT_EQ(client_->browser->GetIdentifier(), client_->renderer_browser_ids[0]);

  // Tasks posted from another thread ran in posting order.
  ASSERT_TRUE(RunUntil([&] { return client_->task_order.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i, client_->task_order[i]);

  ASSERT_TRUE(factory_->slow);
  EXPECT_GT(factory_->slow->reads.load(), 3);
  EXPECT_EQ(0, factory_->slow->cancels.load());  // a body read to its end is not cancelled
  ASSERT_TRUE(factory_->cancelling);
  EXPECT_EQ(0, factory_->cancelling->headers_asked.load());
  EXPECT_EQ(1, factory_->cancelling->cancels.load());

  // A clicked link is a TT_LINK navigation; refusing it leaves the page as it was.
  size_t before = client_->navigations.size();
  client_->browser->GetMainFrame()->ExecuteJavaScript(
      "var a = document.createElement('a'); a.href = 'cvtest://app/blocked.html';"
      "document.body.appendChild(a); a.click();", "", 1);
  ASSERT_TRUE(RunUntil([&] { return client_->navigations.size() > before; }));
  EXPECT_EQ("cvtest://app/blocked.html", client_->navigations.back().first);
  EXPECT_EQ(TT_LINK, client_->navigations.back().second);

  // A new document releases the old context.
  client_->browser->GetMainFrame()->ExecuteJavaScript("location.href = 'cvtest://app/second.html'", "", 1);
  ASSERT_TRUE(RunUntil([&] { return client_->released >= 1 && client_->renderer_browser_ids.size() >= 2; }));
  EXPECT_EQ("cvtest://app/second.html", client_->navigations.back().first);
  EXPECT_NE(TT_LINK, client_->navigations.back().second);
  ASSERT_TRUE(RunUntil([&] { return client_->title == "second"; }));

  CloseAndWait();
  EXPECT_EQ((std::vector<std::string>{"created", "do_close", "before_close"}), client_->events);
  EXPECT_GE(window_->can_close_asked, 1);
}

TEST_F(PageTest, FramelessWindowKeepsItsMinimumSizeDragsAndReportsKeys) {
  Open("cvtest://app/second.html");
  ASSERT_TRUE(RunUntil([&] { return client_->title == "second"; }));
  CefRefPtr<CefWindow> w = window_->window;
  auto* gtk_window = static_cast<GtkWidget*>(w->GetWindowHandle());
  ASSERT_TRUE(gtk_window);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(gtk_window)));

  w->SetBounds(CefRect(10, 10, 100, 100));
  ASSERT_TRUE(RunUntil([&] {
    CefRect b = w->GetBounds();
    return b.width == 372 && b.height == 400;
  }, 10)) << w->GetBounds().width << "x" << w->GetBounds().height;

  // The page's marked regions arrive in document order: the bar, then the hole of its button.
  ASSERT_TRUE(RunUntil([&] { return client_->regions.size() == 2; })) << client_->regions.size();
  EXPECT_TRUE(client_->regions[0].draggable);
  EXPECT_EQ(30, client_->regions[0].bounds.height);
  EXPECT_FALSE(client_->regions[1].draggable);
  EXPECT_EQ(40, client_->regions[1].bounds.width);

  // Draggable regions: a press in a draggable point is taken for the move and never reaches
  // the page; a press in the hole cut by the later non-draggable region goes on.
  w->SetDraggableRegions({CefDraggableRegion(CefRect(0, 0, 300, 40), true),
                          CefDraggableRegion(CefRect(250, 0, 50, 40), false)});
  GtkWidget* web_view = gtk_bin_get_child(GTK_BIN(gtk_window));
  ASSERT_TRUE(web_view);
  int reached_page = 0;
  gulong probe = g_signal_connect(web_view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
    ++*static_cast<int*>(n);
    return TRUE;
  }), &reached_page);
  auto press = [&](double x, double y) {
    GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(web_view)));
    e->button.button = 1;
    e->button.x = x;
    e->button.y = y;
    e->button.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gtk_widget_event(web_view, e);
    gdk_event_free(e);
  };
  press(10, 10);
  EXPECT_EQ(0, reached_page);
  press(260, 10);
  EXPECT_EQ(1, reached_page);
  press(10, 100);
  EXPECT_EQ(2, reached_page);
  g_signal_handler_disconnect(web_view, probe);

  // Ctrl+Shift+R reaches the delegate as a raw key-down with the Windows key code.
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_window)));
  key->key.keyval = GDK_KEY_R;
  key->key.state = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(gtk_window, key);
  gdk_event_free(key);
  ASSERT_EQ(1u, window_->keys.size());
  EXPECT_EQ(KEYEVENT_RAWKEYDOWN, window_->keys[0].type);
  EXPECT_EQ(0x52, window_->keys[0].windows_key_code);
  EXPECT_EQ(static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN), window_->keys[0].modifiers);

  // A file dialog: cancelled, or closed by the window system, gives no paths.
  struct Dismissed : public CefRunFileDialogCallback {
    void OnFileDialogDismissed(int, const std::vector<CefString>& file_paths) override {
      calls++;
      paths = file_paths;
    }
    int calls = 0;
    std::vector<CefString> paths;
    IMPLEMENT_REFCOUNTING(Dismissed);
  };
  auto find_dialog = []() -> GtkDialog* {
    GList* tops = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* l = tops; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_DIALOG(l->data);
    g_list_free(tops);
    return found;
  };
  CefRefPtr<Dismissed> dismissed = new Dismissed();
  CefRefPtr<CefBrowserHost> host = client_->browser->GetHost();
  host->RunFileDialog(FILE_DIALOG_OPEN, "Pick", "", {".txt", "image/*"}, 0, dismissed.get());
  GtkDialog* dialog = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (dialog = find_dialog()) != nullptr; }, 10));
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(RunUntil([&] { return dismissed->calls == 1; }, 10));
  EXPECT_TRUE(dismissed->paths.empty());
  host->RunFileDialog(FILE_DIALOG_OPEN_FOLDER, "", tmp_, {}, 0, dismissed.get());
  ASSERT_TRUE(RunUntil([&] { return (dialog = find_dialog()) != nullptr; }, 10));
  EXPECT_EQ(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)));
  gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);  // closed by the window system
  ASSERT_TRUE(RunUntil([&] { return dismissed->calls == 2; }, 10));
  EXPECT_TRUE(dismissed->paths.empty());

  w->Close();  // asks CanClose, which starts closing the browser
  ASSERT_TRUE(RunUntil([&] { return window_->destroyed && !client_->browser; }));
  EXPECT_EQ((std::vector<std::string>{"created", "do_close", "before_close"}), client_->events);
}

// A blinking caret repaints the page in both processes twice a second for as long as a field
// has the focus, which was most of what an idle window cost; the toolkit's default blinks.
TEST_F(PageTest, TextCaretsStayLit) {
  Open("cvtest://app/second.html");
  ASSERT_TRUE(RunUntil([&] { return client_->title == "second"; }));
  gboolean blink = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, nullptr);
  EXPECT_FALSE(blink);
  CloseAndWait();
}

TEST_F(PageTest, RendererSideStringsNavigationStateAndWindowState) {
  cvtest::http::HttpServer server([](const cvtest::http::ReceivedRequest&) {
    return cvtest::http::Reply::send(
        cvtest::http::response(200, "<!DOCTYPE html><title>http</title>", "Content-Type: text/html\r\n"));
  });
  Open("cvtest://app/strings.html");
  ASSERT_TRUE(RunUntil([&] { return client_->title.rfind("STRINGS ", 0) == 0; })) << client_->title;

  // A lone surrogate becomes U+FFFD; what follows it arrives too.
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(client_->call_args, (std::vector<std::string>{"a" + r + "b", r + "x", "x" + r, r + r,
                                                          "\xF0\x9F\x98\x80!", "", ""}));
  const std::string& t = client_->title;
  const char* const echoed[] = {
      R"("0":"65 63 68 6f 3a 61 fffd 62")", R"("1":"65 63 68 6f 3a fffd 78")", R"("2":"65 63 68 6f 3a 78 fffd")",
      R"("3":"65 63 68 6f 3a fffd fffd")", R"("4":"65 63 68 6f 3a 1f600 21")", R"("5":"65 63 68 6f 3a")",
      R"("lone":"6e fffd 6d")"};
  for (const char* e : echoed) EXPECT_NE(std::string::npos, t.find(e)) << e << " in " << t;

  // The renderer's browser answers from its document and history.
  auto ask = [&] {
    size_t before = client_->nav.size();
    client_->browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("test.nav"));
    EXPECT_TRUE(RunUntil([&] { return client_->nav.size() > before; }));
    return client_->nav.empty() ? std::pair<bool, bool>{} : client_->nav.back();
  };
  using State = std::pair<bool, bool>;
  EXPECT_EQ(ask(), (State{false, false}));
  client_->browser->GetMainFrame()->ExecuteJavaScript("location.href = 'cvtest://app/held.html'", "", 1);
  ASSERT_TRUE(RunUntil([&] { return client_->title == "held" && factory_->held && factory_->held->held; }));
  EXPECT_EQ(ask(), (State{true, true}));  // its script is held back; the strings page lies behind
  factory_->held->held->Continue();
  ASSERT_TRUE(RunUntil([&] { return client_->title == "held done"; })) << client_->title;
  ASSERT_TRUE(RunUntil([&] { return !client_->browser->IsLoading(); }));
  EXPECT_EQ(ask(), (State{false, true}));

  // A reload past the cache, asked for by the renderer, is carried out as one.
  client_->browser->GetMainFrame()->ExecuteJavaScript("location.href = '" + server.url("/page.html") + "'", "", 1);
  ASSERT_TRUE(RunUntil([&] { return client_->title == "http"; })) << client_->title;
  client_->browser->GetMainFrame()->SendProcessMessage(PID_RENDERER,
                                                       CefProcessMessage::Create("test.reload_bypassing_cache"));
  auto page_requests = [&] {
    std::vector<cvtest::http::ReceivedRequest> out;
    for (const auto& r : server.requests())
      if (r.target == "/page.html") out.push_back(r);
    return out;
  };
  ASSERT_TRUE(RunUntil([&] { return page_requests().size() >= 2; }));
  auto reload = page_requests()[1];
  EXPECT_EQ("no-cache", reload.headers["cache-control"]) << reload.raw;

  // Maximizing and minimizing are asked of a window manager, and there is none on this display:
  // the window reports the state it really has.
  CefRefPtr<CefWindow> w = window_->window;
  w->Maximize();
  w->Minimize();
  auto* gtk_window = static_cast<GtkWidget*>(w->GetWindowHandle());
  gdk_display_sync(gtk_widget_get_display(gtk_window));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  GdkWindowState real = gdk_window_get_state(gtk_widget_get_window(gtk_window));
  EXPECT_EQ((real & GDK_WINDOW_STATE_MAXIMIZED) != 0, w->IsMaximized());
  EXPECT_EQ((real & GDK_WINDOW_STATE_ICONIFIED) != 0, w->IsMinimized());
  w = nullptr;

  // The client keeps a frame of the closed browser; the browser must not keep the client.
  ASSERT_TRUE(client_->kept_frame);
  CloseAndWait();
  EXPECT_TRUE(RunUntil([&] { return client_->HasOneRef(); }, 10));
  client_->kept_frame = nullptr;
}

// The engine's own menu offers copying a selection and pasting into a field, nothing else (no
// "Download Linked File", no "Open Link in New Window"); a right-click on a plain link opens no
// menu at all. Each download the engine starts by itself is cancelled before it writes a byte,
// and logged.
class EngineUiTest : public PageTest {
 protected:
  // The browser layer's lines go to a file the test reads.
  void Configure(CefSettings& settings) override { settings.log_file = tmp_ + "/cvcef.log"; }
};

TEST_F(EngineUiTest, TheEnginesMenuOffersOnlyCopyAndPasteAndItsDownloadsAreCancelled) {
  // Named by the server, one name per address.
  auto probe = [](const std::string& target) { return "cv-engine-download-probe" + target.substr(1) + ".bin"; };
  cvtest::http::HttpServer server([&](const cvtest::http::ReceivedRequest& r) {
    return cvtest::http::Reply::send(cvtest::http::response(
        200, std::string(64 * 1024, 'x'),
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + probe(r.target) +
            "\"\r\n"));
  });
  Open("cvtest://app/menus.html");
  ASSERT_TRUE(RunUntil([&] { return client_->title == "menus"; })) << client_->title;
  auto* gtk_window = static_cast<GtkWidget*>(window_->window->GetWindowHandle());
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_window)));
  ASSERT_TRUE(view);

  // Every emission is counted; what reaches a handler after the browser layer's own is the menu
  // the engine would show (this one shows none: it answers TRUE).
  struct Menus {
    int emitted = 0;
    std::vector<std::vector<WebKitContextMenuAction>> shown;
  } menus;
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        ++static_cast<Menus*>(data)->emitted;
        return TRUE;
      },
      &menus, nullptr);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer data) -> gboolean {
                     std::vector<WebKitContextMenuAction> actions;
                     for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
                       actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
                     static_cast<Menus*>(data)->shown.push_back(actions);
                     return TRUE;
                   }),
                   &menus);

  Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x);
  auto right_click = [&](int page_x, int page_y) {
    int left = 0, top = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &left, &top);
    XTestFakeMotionEvent(x, -1, left + page_x, top + page_y, CurrentTime);
    XTestFakeButtonEvent(x, 3, True, CurrentTime);
    XTestFakeButtonEvent(x, 3, False, CurrentTime);
    XSync(x, False);
  };
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  struct Case {
    int x, y;
    const char* target;
    std::vector<WebKitContextMenuAction> allowed;  // empty: no menu
  } cases[] = {
      {40, 32, "link", {}},
      {60, 115, "field", {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
  };
  for (const auto& c : cases) {
    const int before = menus.emitted;
    const size_t shown_before = menus.shown.size();
    right_click(c.x, c.y);
    ASSERT_TRUE(RunUntil([&] { return menus.emitted > before && client_->title == std::string("menu on ") + c.target; },
                         20))
        << c.target << ": " << client_->title;
    if (c.allowed.empty()) EXPECT_EQ(menus.shown.size(), shown_before) << c.target << ": a menu was shown";
    for (size_t i = shown_before; i < menus.shown.size(); ++i) {
      EXPECT_FALSE(menus.shown[i].empty()) << c.target << ": an empty menu";
      for (WebKitContextMenuAction a : menus.shown[i])
        EXPECT_TRUE(std::find(c.allowed.begin(), c.allowed.end(), a) != c.allowed.end())
            << c.target << ": the menu offers action " << static_cast<int>(a);
    }
  }
  XCloseDisplay(x);
  g_signal_remove_emission_hook(signal, hook);

  // Downloads: one asked of the view, one from a link with the "download" attribute.
  struct Downloads {
    int started = 0, ended = 0, cancelled = 0;
    std::vector<std::string> errors, destinations;
  } downloads;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  const gulong started = g_signal_connect(
      context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer data) {
        ++static_cast<Downloads*>(data)->started;
        g_signal_connect(d, "failed", G_CALLBACK(+[](WebKitDownload*, GError* e, gpointer data) {
          auto* seen = static_cast<Downloads*>(data);
          if (g_error_matches(e, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
            ++seen->cancelled;
          else
            seen->errors.push_back(e ? e->message : "?");
        }), data);
        g_signal_connect(d, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
          auto* seen = static_cast<Downloads*>(data);
          ++seen->ended;
          if (const char* to = webkit_download_get_destination(d)) seen->destinations.push_back(to);
        }), data);
      }),
      &downloads);
  WebKitDownload* asked = webkit_web_view_download_uri(view, server.url("/-asked").c_str());
  client_->browser->GetMainFrame()->ExecuteJavaScript("save('" + server.url("/-linked") + "')", "", 1);
  ASSERT_TRUE(RunUntil([&] { return downloads.started == 2 && downloads.ended == 2; }, 30))
      << downloads.started << " started, " << downloads.ended << " ended";
  EXPECT_EQ(downloads.cancelled, 2);
  for (const auto& e : downloads.errors) ADD_FAILURE() << "a download failed otherwise: " << e;
  g_signal_handler_disconnect(context, started);

  // No file of that name anywhere the engine would put one.
  std::vector<std::string> paths;
  for (const char* target : {"/-asked", "/-linked"}) {
    for (const char* folder : {g_get_home_dir(), tmp_.c_str(), g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)})
      if (folder) paths.push_back(std::string(folder) + "/" + probe(target));
  }
  for (const auto& to : downloads.destinations) {
    gchar* path = g_filename_from_uri(to.c_str(), nullptr, nullptr);
    paths.push_back(path ? path : to);
    g_free(path);
  }
  g_object_unref(asked);
  for (const auto& path : paths) {
    struct stat st {};
    const bool written = stat(path.c_str(), &st) == 0;
    EXPECT_FALSE(written) << path;
    if (written) std::remove(path.c_str());
  }
  std::string log;
  if (gchar* text = nullptr; g_file_get_contents((tmp_ + "/cvcef.log").c_str(), &text, nullptr, nullptr)) {
    log = text;
    g_free(text);
  }
  size_t lines = 0;
  for (size_t at = log.find("download"); at != std::string::npos; at = log.find("download", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_EQ(log.find("/-asked"), std::string::npos) << "only where it came from is logged";
  CloseAndWait();
}

// The page's warnings and errors reach the display handler with their text, level, script and
// line, in bounded sizes and numbers; its plain log lines do not.
class ConsoleTest : public PageTest {
 protected:
  void Configure(CefSettings& settings) override { settings.log_file = tmp_ + "/cvcef.log"; }
  std::string LayerLog() {
    std::string log;
    if (gchar* text = nullptr; g_file_get_contents((tmp_ + "/cvcef.log").c_str(), &text, nullptr, nullptr)) {
      log = text;
      g_free(text);
    }
    return log;
  }
  // The sum of the counts the browser layer logged as left out.
  uint64_t LeftOut() {
    const std::string log = LayerLog();
    const std::string mark = "left out ";
    uint64_t sum = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
      sum += std::strtoull(log.c_str() + at + mark.size(), nullptr, 10);
    return sum;
  }
};

TEST_F(ConsoleTest, WarningsAndErrorsReachTheDisplayHandlerBounded) {
  Open("cvtest://app/console.html");
  ASSERT_TRUE(RunUntil([&] { return client_->console.size() >= 4; })) << client_->console.size();
  const auto& c = client_->console;
  EXPECT_EQ(LOGSEVERITY_WARNING, c[0].level);
  EXPECT_EQ(LOGSEVERITY_ERROR, c[1].level);
  for (const auto& m : c) EXPECT_TRUE(g_utf8_validate(m.text.data(), static_cast<gssize>(m.text.size()), nullptr)) << m.text;
  EXPECT_EQ("cvtest://app/console.html", c[0].source);
  EXPECT_EQ("cvtest://app/console.html", c[1].source);
  EXPECT_EQ(3, c[0].line);
  EXPECT_EQ(4, c[1].line);
  // Cut at a character: 682 three-byte signs fit into 2048 bytes.
  EXPECT_EQ(0u, c[0].text.rfind("careful: \xE2\x82\xAC", 0)) << c[0].text.substr(0, 40);
  EXPECT_EQ(9u + 679 * 3, c[0].text.size());
  EXPECT_EQ("broken: " + std::string(2048 - 8, 'x'), c[1].text);
  // The page's own failures are errors too, in either order.
  // The engine names no script for a rejection.
  int caught = 0, handled = 0;
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(LOGSEVERITY_ERROR, c[i].level) << c[i].text;
    std::printf("page failure: \"%s\" (%s:%d)\n", c[i].text.c_str(), c[i].source.c_str(), c[i].line);
    if (c[i].text.find("nobody catches this") != std::string::npos) {
      ++caught;
      EXPECT_EQ("cvtest://app/console.html", c[i].source);
      EXPECT_EQ(6, c[i].line);
    }
    handled += c[i].text.find("nobody handles this") != std::string::npos;
  }
  EXPECT_EQ(1, caught);
  EXPECT_EQ(1, handled);

  // A flood: the first messages of each second arrive, the others are counted as left out.
  client_->browser->GetMainFrame()->ExecuteJavaScript("location.href = 'cvtest://app/flood.html'", "", 1);
  ASSERT_TRUE(RunUntil([&] { return client_->title.rfind("flooded ", 0) == 0; })) << client_->title;
  const long loop_ms = std::strtol(client_->title.c_str() + 8, nullptr, 10);
  auto flooded = [&] {
    uint64_t n = 0;
    for (const auto& m : client_->console) n += m.text.rfind("flood ", 0) == 0;
    return n;
  };
  ASSERT_TRUE(RunUntil([&] { return flooded() + LeftOut() >= 10000; })) << flooded() << " + " << LeftOut();
  EXPECT_EQ(10000u, flooded() + LeftOut());
  // A window's share (the bound is the page's, so the first document's four messages may have
  // used some of it), and no more than one share for each window the loop touched.
  EXPECT_GE(flooded() + 4, 20u);
  EXPECT_LE(flooded(), 20u * static_cast<uint64_t>(loop_ms / 1000 + 2)) << "in " << loop_ms << " ms";
  std::printf("flood of 10000 console.error calls in %ld ms: %llu delivered, %llu left out\n", loop_ms,
              static_cast<unsigned long long>(flooded()), static_cast<unsigned long long>(LeftOut()));
  // Nothing came between the error and the flood: plain, info and debug lines stay in the page.
  ASSERT_GT(c.size(), 4u);
  EXPECT_EQ("flood 0", c[4].text);
  CloseAndWait();
}

}  // namespace
