// Browsers of the browser process: a WebKitWebView each, its signals turned into the client's
// handler calls, and process messages as WebKit user messages.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "browser_impl.h"
#include "cef/cef_url.h"
#include "console_bound.h"
#include "value_codec.h"

namespace cef_internal {
// Ties a WebKitWebView to a reference-counted browser object and carries calls both ways between
// the client and the page. Connect hooks the view's signals to static handlers that pass them to
// the client's handlers, and Detach unhooks them before the view is destroyed. Messages and
// scripts for the page wait in the browser's outbox, and whether there is still an open view is
// checked when they run, not when they are queued. User messages from the page are decoded first;
// some names are dealt with here and the others go to the client with the frame they belong to.
// CreateBrowser must come before StartBrowser, which tells the client and then loads the first
// address, and Destroy ends both the view and the hold on the client.
CefRefPtr<CefRequest> CreateRequest(const CefString& url, const CefString& method,
                                    const CefRequest::HeaderMap& headers, cef_transition_type_t transition);



namespace {

// The set is allocated once and never freed, so no destructor at exit can take it away from code
// still running. It holds plain pointers without references: Connect adds a browser, Detach
// removes it, and nothing here locks it, so its users must not overlap on different threads.
std::set<BrowserImpl*>& Browsers() {
  static auto* all = new std::set<BrowserImpl*>();
  return *all;
}

// A browser that has lost its view or is closed drops the message without a report. The WebKit
// message takes its own reference to already sunk parameters, so a caller that sank them still has
// to release its own. No callback is passed, so no reply from the page is awaited.
void SendNow(CefRefPtr<BrowserImpl> browser, const std::string& name, GVariant* params) {
  if (browser->view() && !browser->closed()) {
    WebKitUserMessage* m = webkit_user_message_new(name.c_str(), params);
    webkit_web_view_send_message_to_page(browser->view(), m, nullptr, nullptr, nullptr);
  }
}

// The first URI alone decides the kind of the whole drag: a file: URI followed by an https: one
// counts as files and not as a link. GetFileNames still looks at each entry, so in that example it
// returns one path.
class DragDataImpl : public CefDragData {
 public:
  explicit DragDataImpl(std::vector<std::string> uris) : uris_(std::move(uris)) {}
  bool IsLink() override { return !uris_.empty() && !IsFile(); }
  bool IsFile() override { return !uris_.empty() && g_str_has_prefix(uris_[0].c_str(), "file:"); }
  CefString GetLinkURL() override { return IsLink() ? CefString(uris_[0]) : CefString(); }
  bool GetFileNames(std::vector<CefString>& names) override {
    names.clear();
    for (const auto& u : uris_) {
      // Gives null for a URI that is not a local file, and such entries are left out. It also
      // undoes percent escapes, so "%20" comes back as a space; g_free accepts the null.
      gchar* path = g_filename_from_uri(u.c_str(), nullptr, nullptr);
      if (path) names.emplace_back(std::string(path));
      g_free(path);
    }
    return !names.empty();
  }

 private:
  std::vector<std::string> uris_;
  IMPLEMENT_REFCOUNTING(DragDataImpl);
};

// Carries the client's answer to a login request, which may come long after the signal handler has
// returned. The first of Continue, Cancel or destruction settles the request and later ones do
// nothing. A client that simply lets go of the callback therefore cancels, and the load is not
// left waiting.
class AuthCallbackImpl : public CefAuthCallback {
 public:
  // The signal only lends the request, so a reference is taken here to keep it until an answer
  // comes.
  explicit AuthCallbackImpl(WebKitAuthenticationRequest* r) : request_(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(r))) {}
  ~AuthCallbackImpl() override {
    Finish([](WebKitAuthenticationRequest* r) { webkit_authentication_request_cancel(r); });
  }
  void Continue(const CefString& username, const CefString& password) override {
    std::string u = username.ToString(), p = password.ToString();
    Finish([u, p](WebKitAuthenticationRequest* r) {
      WebKitCredential* c = webkit_credential_new(u.c_str(), p.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
      webkit_authentication_request_authenticate(r, c);
      webkit_credential_free(c);
    });
  }
  void Cancel() override {
    Finish([](WebKitAuthenticationRequest* r) { webkit_authentication_request_cancel(r); });
  }

 private:
  template <class F>
  void Finish(F f) {
    // Taking the pointer out and leaving null is what makes a second answer, or the destructor
    // after an answer, return on the next line.
    WebKitAuthenticationRequest* r = std::exchange(request_, nullptr);
    if (!r) return;
    // The shared pointer travels inside the task, so the request is released with the last copy of
    // the task, on whichever path that goes.
    auto request = std::shared_ptr<WebKitAuthenticationRequest>(r, g_object_unref);
    RunOnThread(TID_UI, [request, f] { f(request.get()); });
  }
  WebKitAuthenticationRequest* request_;
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

// Gives one base type plus flags. A history move that was redirected, for example, becomes
// TT_EXPLICIT with both TT_FORWARD_BACK_FLAG and TT_SERVER_REDIRECT_FLAG set; the value is built
// in an int because flags are combined into it.
cef_transition_type_t TransitionOf(WebKitNavigationAction* action) {
  int t;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: t = TT_LINK; break;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: t = TT_FORM_SUBMIT; break;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: t = TT_EXPLICIT | TT_FORWARD_BACK_FLAG; break;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: t = TT_RELOAD; break;
    default: t = TT_EXPLICIT; break;
  }
  if (webkit_navigation_action_is_redirect(action)) t |= TT_SERVER_REDIRECT_FLAG;
  return static_cast<cef_transition_type_t>(t);
}

// Copies the address, method, headers and transition only; a request body is not carried over. A
// request without a method is reported as GET.
CefRefPtr<CefRequest> RequestOf(WebKitNavigationAction* action) {
  WebKitURIRequest* r = webkit_navigation_action_get_request(action);
  CefRequest::HeaderMap headers = HeadersFrom(webkit_uri_request_get_http_headers(r));
  const char* method = webkit_uri_request_get_http_method(r);
  return CreateRequest(webkit_uri_request_get_uri(r), method ? method : "GET", headers, TransitionOf(action));
}

// Where an address comes from ("scheme://host"), for a log line that must not carry its path or
// query (they may hold tokens).
std::string OriginForLog(const char* uri) {
  CefURLParts parts;
  if (!uri || !CefParseURL(uri, parts)) return "an address that does not parse";
  std::string host = parts.host.ToString();
  // Without a host only the scheme and a colon remain, so a scheme of "about" is logged as
  // "about:".
  return parts.scheme.ToString() + (host.empty() ? ":" : "://" + host);
}

// The program saves files through its own transfers, with their own names and folders. A
// download the engine starts by itself (a link's "download" attribute, a response it cannot show,
// an address it was asked to fetch) would write a file named by a server into the user's folders
// with nothing shown: each is cancelled before it has a destination.
gboolean RefuseDestination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  // TRUE marks the signal as handled, so no other handler goes on to choose a file name.
  return TRUE;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  Log("cancelled a download the engine started, from %s",
      OriginForLog(request ? webkit_uri_request_get_uri(request) : nullptr).c_str());
  // Connected before the cancel, so that if the engine still asks for a destination the refusal is
  // already in place.
  g_signal_connect(download, "decide-destination", G_CALLBACK(RefuseDestination), nullptr);
  webkit_download_cancel(download);
}

// Browsers share one web context, and each Connect calls this. The mark left on the context keeps
// the handler to a single connection; without it, every further browser would add another and one
// download would be logged several times.
void WatchDownloads(WebKitWebContext* context) {
  static const char kWatched[] = "cvcef-downloads-watched";
  if (!context || g_object_get_data(G_OBJECT(context), kWatched)) return;
  g_object_set_data(G_OBJECT(context), kWatched, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

}  // namespace

// ---- FrameImpl ----

FrameImpl::FrameImpl(BrowserImpl* browser, uint64_t id) : browser_(browser), id_(id) {}

// The count drops and the table entry goes under the same lock that FrameById takes. If the count
// fell outside it, FrameById could find a frame at zero and hand it out just before its deletion.
bool FrameImpl::Release() const {
  BrowserImpl* b = browser_.get();
  {
    std::lock_guard<std::mutex> lock(b->frames_mutex_);
    if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    b->ForgetFrame(id_);
  }
  // Must happen after the lock is released: deleting the frame drops its reference to the browser,
  // which may be the last one, and that would destroy the mutex while it is still held.
  delete this;
  return true;
}

// Validity follows the browser, not the page, so a frame object stays valid across loads until the
// browser is closed.
bool FrameImpl::IsValid() { return !browser_->closed(); }
CefString FrameImpl::GetURL() {
  // Id 0 is the main frame and the only one whose address is known here; other frames, or a
  // browser without a view, give an empty string.
  const char* uri = (id_ == 0 && browser_->view()) ? webkit_web_view_get_uri(browser_->view()) : nullptr;
  return uri ? CefString(uri) : CefString();
}
CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }
void FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  // Only messages to the renderer can be delivered from here. Another target or a null message is
  // dropped silently.
  if (target_process != PID_RENDERER || !message) return;
  browser_->Send(id_, message);
}
void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int) {
  browser_->ExecuteScript(code.ToString(), script_url.ToString());
}

void FrameImpl::LoadURL(const CefString& url) {
  // Loading goes through the whole view, so a call on a subframe is ignored instead of replacing
  // the main page.
  if (!IsMain()) return;
  CefRefPtr<BrowserImpl> browser = browser_;
  std::string address = url.ToString();
  CefPostTask(TID_UI, [browser, address] {
    // Checked when the task runs, since the browser may have closed after LoadURL returned.
    if (browser->view() && !browser->closed()) webkit_web_view_load_uri(browser->view(), address.c_str());
  });
}

// ---- BrowserImpl ----

void BrowserImpl::Send(uint64_t frame_id, CefRefPtr<CefProcessMessage> message) {
  // Encoded at once: the caller keeps its message unchanged and may send it again.
  std::shared_ptr<GVariant> params(
      g_variant_ref_sink(EncodeMessageParameters(frame_id, *message->GetArgumentList())), g_variant_unref);
  std::string name = message->GetName().ToString();
  // The queued task holds a reference, so the browser object outlives its entry in the outbox even
  // if the client lets go of it meanwhile.
  CefRefPtr<BrowserImpl> self = this;
  (void)outbox_->Put([self, name, params] { SendNow(self, name, params.get()); });
}

// Nothing is reported back: the call to WebKit has no callback, so the script's result and any
// error are dropped. An empty script address is passed as null, so WebKit gets no source for the
// code.
void BrowserImpl::ExecuteScript(std::string code, std::string script_url) {
  CefRefPtr<BrowserImpl> self = this;
  (void)outbox_->Put([self, code = std::move(code), url = std::move(script_url)] {
    if (self->view() && !self->closed())
      webkit_web_view_evaluate_javascript(self->view(), code.c_str(), static_cast<gssize>(code.size()), nullptr,
                                          url.empty() ? nullptr : url.c_str(), nullptr, nullptr, nullptr);
  });
}

// Returns the existing object for an id, or makes one, so two callers see the same frame for as
// long as someone holds it. The table itself holds no reference; once the last one goes, the next
// call for that id builds a new object. The id is not checked against the page's real frames.
CefRefPtr<FrameImpl> BrowserImpl::FrameById(uint64_t id) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  auto it = frames_.find(id);
  // A frame in the table has a count above zero: it leaves the table, under this lock, in the
  // same step in which its count reaches zero. Only AddRef happens while the lock is held.
  if (it != frames_.end()) return CefRefPtr<FrameImpl>(it->second);
  auto* f = new FrameImpl(this, id);
  frames_[id] = f;
  // The returned reference is made before the lock is released, so no other thread can find the
  // new entry while its count is still zero.
  return CefRefPtr<FrameImpl>(f);
}

// The handlers receive this as a plain pointer without a reference. Detach therefore has to
// disconnect them before the browser goes, or a late signal would reach a freed object.
void BrowserImpl::Connect() {
  Browsers().insert(this);
  // Lets BrowserForView get from a bare view to its browser. Detach clears it, and both places
  // must use the same key.
  g_object_set_data(G_OBJECT(view_), "cvcef-browser", this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // The back-forward list is an object of its own, so disconnecting the view's handlers does not
  // cover this one; Detach does it separately.
  g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(OnHistoryChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(OnTitle), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(OnUri), this);
  g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(OnProgress), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(OnFullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(OnUnfullscreen), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  // This hooks the shared context and passes no browser pointer, so there is nothing for Detach to
  // undo.
  WatchDownloads(webkit_web_view_get_context(view_));
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnTerminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(OnScriptClose), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(OnDragMotion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(OnDragLeave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(OnDragDrop), this);
}

void BrowserImpl::Start() {
  CefRefPtr<BrowserImpl> self = this;
  // OnAfterCreated runs before the first load, so no page message can come before it.
  CefPostTask(TID_UI, [self] {
    if (self->closed()) return;
    if (auto h = self->client_->GetLifeSpanHandler()) h->OnAfterCreated(self.get());
    // Both are tested again because OnAfterCreated runs client code, which may already have closed
    // the browser.
    if (self->view_ && !self->closed()) webkit_web_view_load_uri(self->view_, self->url_.c_str());
  });
}

// Asks the client first and then closes the window, or destroys the browser directly if it has no
// window. Only the first call has an effect; once the state has left kOpen, later ones return at
// once, whatever their force_close.
void BrowserImpl::CloseBrowser(bool force_close) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserImpl> self = this;
    CefPostTask(TID_UI, [self, force_close] { self->CloseBrowser(force_close); });
    return;
  }
  if (state_ != kOpen) return;
  // Set before DoClose, so a client that calls CloseBrowser again from inside DoClose does not
  // start a second round.
  state_ = kClosing;
  CefRefPtr<CefLifeSpanHandler> h = client_->GetLifeSpanHandler();
  bool handled = h && h->DoClose(this);
  if (handled) return;  // the client closes the window itself
  CefRefPtr<BrowserImpl> self = this;
  // Posted: the window's close may ask its delegate, which may call back into this browser.
  CefPostTask(TID_UI, [self, force_close] {
    // Looked up when the task runs, because the view may have been put into a window or taken out
    // of one since the close was asked for.
    WindowImpl* w = self->browser_view ? WindowOfView(self->browser_view) : nullptr;
    if (w)
      RequestWindowClose(w, force_close);
    else
      self->Destroy();
  });
}

// Answers whether a close had already begun. The first call on an open browser starts an unforced
// close and returns false; a later call finds the state changed and returns true.
bool BrowserImpl::TryCloseBrowser() {
  if (state_ != kOpen) return true;
  CloseBrowser(false);
  return false;
}

// The final step, and harmless to repeat. The client is called while it and the view are still
// attached, then the view goes, then the client is released. DoClose is called here only if
// CloseBrowser never ran, and its answer is ignored.
void BrowserImpl::Destroy() {
  if (state_ == kClosed) return;
  // The client may drop its last reference in OnBeforeClose; this one keeps the object alive to
  // the end of the method.
  CefRefPtr<BrowserImpl> keep = this;
  CefRefPtr<CefLifeSpanHandler> h = client_->GetLifeSpanHandler();
  if (state_ == kOpen && h) h->DoClose(this);  // gone with its window without CloseBrowser
  // Set before OnBeforeClose, so a nested Destroy from the client returns at the first check.
  state_ = kClosed;
  if (h) h->OnBeforeClose(this);
  // Has to come before client_ is cleared below: handlers such as OnTitle use client_ without
  // testing it, so they must be disconnected by then.
  Detach();
  // A client that keeps a frame keeps this browser; without this, the browser would keep the
  // client in turn and neither would ever go.
  client_ = nullptr;
}

void BrowserImpl::Detach() {
  Browsers().erase(this);
  if (!view_) return;
  // Disconnected before the widget is destroyed, so signals sent during destruction do not reach
  // this browser.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
  g_object_set_data(G_OBJECT(view_), "cvcef-browser", nullptr);
  // The member is emptied first, so code that runs during the destruction finds no view instead of
  // a half-destroyed one.
  WebKitWebView* v = std::exchange(view_, nullptr);
  gtk_widget_destroy(GTK_WIDGET(v));
  // Destroying the widget takes it out of its container but does not release the browser's own
  // reference, which goes here.
  g_object_unref(v);
}

// Returns TRUE on every path, malformed messages included, so WebKit treats each as handled. The
// names compared below are used up here and never reach OnProcessMessageReceived, which means a
// client cannot use them for its own messages.
gboolean BrowserImpl::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  // Held for the whole call, since a handler may close the browser and drop what would otherwise
  // be the last reference.
  CefRefPtr<BrowserImpl> self = static_cast<BrowserImpl*>(data);
  uint64_t frame_id = 0;
  CefRefPtr<CefListValue> args;
  if (!DecodeMessageParameters(webkit_user_message_get_parameters(message), &frame_id, &args)) {
    Log("dropped a page message with malformed parameters");
    return TRUE;
  }
  std::string name = webkit_user_message_get_name(message);
  if (name == kReloadBypassingCacheMessage) {
    self->ReloadIgnoreCache();
    return TRUE;
  }
  if (name == kConsoleMessage) {
    self->DeliverConsoleMessage(*args);
    return TRUE;
  }
  if (name == kConsoleDroppedMessage) {
    // The count comes from the page's process, so its type is tested before it is read; anything
    // else is dropped without a log line.
    if (args->GetSize() == 1 && args->GetType(0) == VTYPE_DOUBLE)
      Log("left out %.0f console messages of a page over its rate bound", args->GetDouble(0));
    return TRUE;
  }
  CefRefPtr<FrameImpl> frame = self->FrameById(frame_id);
  if (name == kRegionsMessage) {
    std::vector<CefDraggableRegion> regions;
    for (size_t i = 0; i < args->GetSize(); ++i) {
      CefRefPtr<CefListValue> r = args->GetList(i);
      // A region is five values: x, y, width, height and whether it can be dragged, as in 0, 0,
      // 800, 30, true for a strip along the top. An entry of another shape is skipped and the rest
      // are kept.
      if (!r || r->GetSize() != 5) continue;
      regions.emplace_back(CefRect(r->GetInt(0), r->GetInt(1), r->GetInt(2), r->GetInt(3)), r->GetBool(4));
    }
    // Called even when the list is empty, so the client also learns that no region is left.
    if (auto h = self->client_->GetDragHandler()) h->OnDraggableRegionsChanged(self.get(), frame.get(), regions);
    return TRUE;
  }
  self->client_->OnProcessMessageReceived(self.get(), frame.get(), PID_RENDERER, MakeProcessMessage(name, args));
  return TRUE;
}

// The renderer's console report, checked again here (it comes from the page's process).
void BrowserImpl::DeliverConsoleMessage(const CefListValue& args) {
  // The size is tested first, so the type checks after it never read past the end of the list.
  if (args.GetSize() != 4 || args.GetType(0) != VTYPE_INT || args.GetType(1) != VTYPE_STRING ||
      args.GetType(2) != VTYPE_STRING || args.GetType(3) != VTYPE_INT) {
    Log("dropped a malformed console message of a page");
    return;
  }
  const int level = args.GetInt(0);
  // Only these two levels are passed on; a report at any other level is dropped with a log line.
  if (level != LOGSEVERITY_WARNING && level != LOGSEVERITY_ERROR) {
    Log("dropped a console message of a page with level %d", level);
    return;
  }
  CefRefPtr<CefDisplayHandler> h = client_ ? client_->GetDisplayHandler() : nullptr;
  if (!h) return;
  const std::string text = CutUtf8(args.GetString(1).ToString(), kMaxConsoleTextBytes);
  const std::string source = CutUtf8(args.GetString(2).ToString(), kMaxConsoleSourceBytes);
  h->OnConsoleMessage(this, level, text, source, args.GetInt(3));
}

// Tells the page whether there is an entry to go back to, as a list holding one boolean. It goes
// straight through SendNow instead of the outbox.
void BrowserImpl::SendHistoryState() {
  CefRefPtr<CefListValue> state = CefListValue::Create();
  state->SetBool(0, view_ && webkit_web_view_can_go_back(view_));
  // Sinking makes this reference ours, which is why it is released after SendNow whether or not
  // the message was sent.
  GVariant* params = g_variant_ref_sink(EncodeMessageParameters(0, *state));
  SendNow(this, kHistoryStateMessage, params);
  g_variant_unref(params);
}

void BrowserImpl::OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
  static_cast<BrowserImpl*>(data)->SendHistoryState();
}

// The client gets a fixed order: loading on, then OnLoadStart; later OnLoadEnd, then loading off.
// Redirect and commit events make no load handler call, though a commit still sends the history
// state.
void BrowserImpl::OnLoadChanged(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  // The page of a committed load may live in a new web process, which knows nothing yet.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->SendHistoryState();
  CefRefPtr<CefLoadHandler> h = self->client_->GetLoadHandler();
  if (!h) return;
  if (event == WEBKIT_LOAD_STARTED) {
    h->OnLoadingStateChange(self, true, webkit_web_view_can_go_back(v), webkit_web_view_can_go_forward(v));
    h->OnLoadStart(self, self->FrameById(0).get(), TT_EXPLICIT);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Stays 200 when there is no main resource or no response to ask. A response's own code is
    // passed on unchanged, even if it is 0.
    int status = 200;
    if (WebKitWebResource* res = webkit_web_view_get_main_resource(v))
      if (WebKitURIResponse* resp = webkit_web_resource_get_response(res))
        status = static_cast<int>(webkit_uri_response_get_status_code(resp));
    h->OnLoadEnd(self, self->FrameById(0).get(), status);
    h->OnLoadingStateChange(self, false, webkit_web_view_can_go_back(v), webkit_web_view_can_go_forward(v));
  }
}

// FALSE leaves WebKit to its default handling of the failure. WebKit still emits the finished
// event afterwards, so the client sees OnLoadError and then OnLoadEnd for the same load.
gboolean BrowserImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  if (auto h = self->client_->GetLoadHandler())
    h->OnLoadError(self, self->FrameById(0).get(), ErrorCodeFromGError(error), error ? error->message : "",
                   uri ? uri : "");
  return FALSE;
}

void BrowserImpl::OnTitle(WebKitWebView* v, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  // Null until the page has a title; the client then gets an empty string.
  const char* t = webkit_web_view_get_title(v);
  if (auto h = self->client_->GetDisplayHandler()) h->OnTitleChange(self, t ? t : "");
}

void BrowserImpl::OnUri(WebKitWebView* v, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  const char* u = webkit_web_view_get_uri(v);
  if (auto h = self->client_->GetDisplayHandler()) h->OnAddressChange(self, self->FrameById(0).get(), u ? u : "");
}

void BrowserImpl::OnProgress(WebKitWebView* v, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  if (auto h = self->client_->GetDisplayHandler())
    h->OnLoadingProgressChange(self, webkit_web_view_get_estimated_load_progress(v));
}

// Only reports the change. FALSE lets WebKit go on and make the view fullscreen itself.
gboolean BrowserImpl::OnFullscreen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  if (auto h = self->client_->GetDisplayHandler()) h->OnFullscreenModeChange(self, true);
  return FALSE;
}

gboolean BrowserImpl::OnUnfullscreen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  if (auto h = self->client_->GetDisplayHandler()) h->OnFullscreenModeChange(self, false);
  return FALSE;
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. Ordinary navigations
// are put to the client, new windows are always refused, and response decisions fall through to
// the default.
gboolean BrowserImpl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    CefRefPtr<CefRequestHandler> h = self->client_->GetRequestHandler();
    // A true answer from the client blocks the navigation. With no handler, or a false answer, it
    // goes ahead.
    if (h && h->OnBeforeBrowse(self, self->FrameById(0).get(), RequestOf(action),
                               webkit_navigation_action_is_user_gesture(action),
                               webkit_navigation_action_is_redirect(action))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* r = webkit_navigation_action_get_request(action);
    // The client is told the address and frame name, so it can act on them itself; its return
    // value does not change the refusal below.
    if (auto h = self->client_->GetLifeSpanHandler()) {
      const char* name = webkit_navigation_action_get_frame_name(action);
      h->OnBeforePopup(self, self->FrameById(0).get(), webkit_uri_request_get_uri(r), name ? name : "",
                       WOD_NEW_WINDOW, webkit_navigation_action_is_user_gesture(action));
    }
    webkit_policy_decision_ignore(decision);  // no popup is ever created
    return TRUE;
  }
  return FALSE;
}

// A null result tells WebKit that no view was made for the new window.
GtkWidget* BrowserImpl::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page draws its own menus. Of the engine's, only copying a selection stays, and pasting
// where the right-click was in a field; a menu with nothing left is not shown.
gboolean BrowserImpl::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) {
  const bool in_field = hit && webkit_hit_test_result_context_is_editable(hit);
  // Collected first and removed afterwards, because removing an item inside the loop would free
  // the list node the loop still has to step from.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const bool kept = action == WEBKIT_CONTEXT_MENU_ACTION_COPY || (in_field && action == WEBKIT_CONTEXT_MENU_ACTION_PASTE);
    if (!kept) dropped.push_back(item);
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  // TRUE suppresses the menu. A right-click on a plain page with nothing selected leaves no items
  // and shows nothing; in a field, Copy and Paste stay if the engine offered them. Separators have
  // neither action, so they go too.
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean BrowserImpl::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  CefRefPtr<CefRequestHandler> h = self->client_->GetRequestHandler();
  // Without a handler WebKit deals with the login request in its default way.
  if (!h) return FALSE;
  gchar* host_c = g_strdup(webkit_authentication_request_get_host(request));
  std::string host = host_c ? host_c : "";
  g_free(host_c);
  const char* realm = webkit_authentication_request_get_realm(request);
  CefRefPtr<CefAuthCallback> cb = new AuthCallbackImpl(request);
  // False means the client will not answer, so the request is cancelled at once. After true, the
  // client answers through the callback, now or later; if it drops the callback unanswered, the
  // destructor cancels.
  if (!h->GetAuthCredentials(self, "", webkit_authentication_request_is_for_proxy(request), host,
                             static_cast<int>(webkit_authentication_request_get_port(request)), realm ? realm : "", "",
                             cb))
    cb->Cancel();
  return TRUE;
}

// Any reason other than a crash or the memory limit is reported as killed. The browser stays open,
// and what happens next is up to the client.
void BrowserImpl::OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  cef_termination_status_t status = reason == WEBKIT_WEB_PROCESS_CRASHED               ? TS_PROCESS_CRASHED
                                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? TS_PROCESS_OOM
                                                                                      : TS_PROCESS_WAS_KILLED;
  if (auto h = self->client_->GetRequestHandler()) h->OnRenderProcessTerminated(self, status);
}

// The page's window.close(): the same path as a user's close request, so the window's delegate
// is asked and the placement saved.
void BrowserImpl::OnScriptClose(WebKitWebView*, gpointer data) { static_cast<BrowserImpl*>(data)->CloseBrowser(false); }

// Asks the client once per drag and remembers the answer, because drag-motion arrives for every
// movement of the pointer. The answer holds until drag_entered_ is cleared by a leave or a drop.
bool BrowserImpl::DragRefused(GdkDragContext* ctx) {
  if (!drag_entered_) {
    drag_entered_ = true;
    // Cleared first, so a refusal from an earlier drag does not carry over when the client is not
    // asked.
    drag_refused_ = false;
    CefRefPtr<CefDragHandler> h = client_->GetDragHandler();
    // A drag that began in this same view is not put to the client and is never refused, so moving
    // content within a page keeps working.
    if (h && gtk_drag_get_source_widget(ctx) != GTK_WIDGET(view_)) {
      std::vector<std::string> uris;
      int mask = DRAG_OPERATION_NONE;
      GdkDragAction actions = gdk_drag_context_get_actions(ctx);
      // The source may offer several actions at once. Copy and link together, for example, give
      // DRAG_OPERATION_COPY and DRAG_OPERATION_LINK in one mask.
      if (actions & GDK_ACTION_COPY) mask |= DRAG_OPERATION_COPY;
      if (actions & GDK_ACTION_MOVE) mask |= DRAG_OPERATION_MOVE;
      if (actions & GDK_ACTION_LINK) mask |= DRAG_OPERATION_LINK;
      drag_refused_ = h->OnDragEnter(this, new DragDataImpl(uris), static_cast<cef_drag_operations_mask_t>(mask));
    }
  }
  return drag_refused_;
}

gboolean BrowserImpl::OnDragMotion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  if (self->DragRefused(ctx)) {
    // An action of 0 tells the source that a drop is not accepted here, and TRUE keeps the
    // engine's own handler from answering differently.
    gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  return FALSE;
}

void BrowserImpl::OnDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  static_cast<BrowserImpl*>(data)->drag_entered_ = false;
}

// A source may drop what the view refused to take: the drop is refused too, and the engine
// never sees it.
gboolean BrowserImpl::OnDragDrop(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  // GTK also emits drag-leave just before drag-drop, so the remembered answer may already be
  // cleared; in that case the client is asked again here.
  const bool refused = self->DragRefused(ctx);
  self->drag_entered_ = false;
  if (!refused) return FALSE;
  // Reports the drop as failed and asks for no deletion, so the source keeps its data even if it
  // offered a move.
  gtk_drag_finish(ctx, FALSE, FALSE, time);
  return TRUE;
}

// ---- file dialog ----

void BrowserImpl::RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                                const std::vector<CefString>& accept_filters, int selected_accept_filter,
                                CefRefPtr<CefRunFileDialogCallback> callback) {
  // GTK needs the UI thread, so a call from elsewhere is posted with its arguments copied. The
  // method returns before the user has chosen; the result arrives only through the callback.
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserImpl> self = this;
    CefPostTask(TID_UI, [=] {
      self->RunFileDialog(mode, title, default_file_path, accept_filters, selected_accept_filter, callback);
    });
    return;
  }
  GtkFileChooserAction action = mode == FILE_DIALOG_SAVE          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : mode == FILE_DIALOG_OPEN_FOLDER ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string t = title.ToString();
  if (t.empty()) t = mode == FILE_DIALOG_SAVE ? "Save File" : mode == FILE_DIALOG_OPEN_FOLDER ? "Select Folder" : "Open File";
  GtkWindow* parent = GTK_WINDOW(GetWindowHandle());
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(t.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, mode == FILE_DIALOG_OPEN_MULTIPLE);
  if (mode == FILE_DIALOG_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string def = default_file_path.ToString();
  if (!def.empty()) {
    // When saving, a path that is not an existing folder is split: "/tmp/docs/a.txt" opens
    // "/tmp/docs" with "a.txt" as the suggested name. A bare "a.txt" sets only the name, since its
    // folder part would be ".".
    if (mode == FILE_DIALOG_SAVE && !g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gchar* base = g_path_get_basename(def.c_str());
      gchar* dir = g_path_get_dirname(def.c_str());
      if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    } else if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, def.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, def.c_str());
    }
  }
  std::vector<GtkFileFilter*> filters;
  // A filter is "name|patterns", with the patterns separated by semicolons.
  // "Images|.png;image/gif" shows as "Images" and matches "*.png" and that MIME type. Without a
  // bar the whole text serves as both name and pattern.
  for (const auto& f : accept_filters) {
    std::string spec = f.ToString();
    std::string name = spec, patterns = spec;
    if (size_t bar = spec.find('|'); bar != std::string::npos) {
      name = spec.substr(0, bar);
      patterns = spec.substr(bar + 1);
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    bool any = false;
    gchar** parts = g_strsplit(patterns.c_str(), ";", -1);
    for (gchar** p = parts; *p; ++p) {
      std::string pat = g_strstrip(*p);
      // Needs at least one character after the dot, so a lone "." does not become the pattern
      // "*.". Items with neither a leading dot nor a slash are ignored.
      if (pat.size() > 1 && pat[0] == '.') {
        gtk_file_filter_add_pattern(filter, ("*" + pat).c_str());
        any = true;
      } else if (pat.find('/') != std::string::npos) {
        gtk_file_filter_add_mime_type(filter, pat.c_str());
        any = true;
      }
    }
    g_strfreev(parts);
    if (!any) {
      // A new filter has a floating reference; sinking it and then releasing it frees one that no
      // chooser will take.
      g_object_unref(g_object_ref_sink(filter));
      continue;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    filters.push_back(filter);
  }
  // A negative or too large index leaves the chooser's own choice of filter in place.
  if (selected_accept_filter >= 0 && static_cast<size_t>(selected_accept_filter) < filters.size())
    gtk_file_chooser_set_filter(chooser, filters[static_cast<size_t>(selected_accept_filter)]);

  // Keeps what the response handler needs after this method has returned. The filter pointers are
  // borrowed from the chooser and serve only to find the position of the chosen one.
  struct Pending {
    CefRefPtr<CefRunFileDialogCallback> callback;
    std::vector<GtkFileFilter*> filters;
  };
  auto* pending = new Pending{callback, filters};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
    // Takes ownership of the state passed as signal data, so it is freed on every way out of the
    // handler.
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    std::vector<CefString> paths;
    int selected = 0;
    // Any other response, such as cancel, reaches the callback with an empty list and index 0, so
    // an empty list is how a caller tells that nothing was chosen.
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
      for (GSList* l = files; l; l = l->next) {
        paths.emplace_back(std::string(static_cast<char*>(l->data)));
        // The caller owns both the names and the list: each string is freed here after copying,
        // the list cells after the loop.
        g_free(l->data);
      }
      g_slist_free(files);
      GtkFileFilter* chosen = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d));
      for (size_t i = 0; i < p->filters.size(); ++i)
        if (p->filters[i] == chosen) selected = static_cast<int>(i);
    }
    if (p->callback) p->callback->OnFileDialogDismissed(selected, paths);
    // Releases the reference from gtk_file_chooser_native_new. Until now it was the one keeping
    // the dialog alive, which is why it cannot be dropped right after showing.
    g_object_unref(d);
  }), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- the runtime's view of browsers ----

CefRefPtr<BrowserImpl> CreateBrowser(CefRefPtr<CefClient> client, const CefString& url,
                                     const CefBrowserSettings& settings, CefRefPtr<CefRequestContext>) {
  BrowserProcess* p = Process();
  // Null is the result when the process has no display or web context, or when no client is given,
  // so callers must check for it.
  if (!p || !p->has_display || !p->web_context || !client) return nullptr;
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(p->web_context));
  // A new widget has a floating reference. Sinking it gives the browser side one of its own, so
  // the view survives being taken out of a container.
  g_object_ref_sink(view);
  WebKitSettings* ws = webkit_web_view_get_settings(view);
  // Only an explicit STATE_DISABLED changes anything here; any other value leaves WebKit's setting
  // as it is.
  if (settings.web_security == STATE_DISABLED) webkit_settings_set_disable_web_security(ws, TRUE);
  if (settings.javascript == STATE_DISABLED) webkit_settings_set_enable_javascript(ws, FALSE);
  if (settings.local_storage == STATE_DISABLED) webkit_settings_set_enable_html5_local_storage(ws, FALSE);
  if (g_getenv("CVCEF_CONSOLE_TO_STDOUT")) webkit_settings_set_enable_write_console_messages_to_stdout(ws, TRUE);
  // Pages are drawn without GPU compositing: where the display has no GPU (software GL: a virtual
  // machine, a remote or virtual display), every composited repaint, down to a text caret's
  // blink, costs the web process about a tenth of a core while the window is at rest.
  webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A browser colour of 0 counts as unset and falls back to the process-wide one.
  cef_color_t c = settings.background_color ? settings.background_color : p->settings.background_color;
  // The top byte is alpha, and a fully transparent colour leaves the view's default background.
  // 0xFF336699, for example, becomes red 0.2, green 0.4, blue 0.6 and alpha 1.
  if (c >> 24) {
    GdkRGBA rgba{((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  CefRefPtr<BrowserImpl> b = new BrowserImpl(client, view, url.ToString());
  // The signals are hooked up before anyone else sees the browser, but nothing loads until
  // StartBrowser.
  b->Connect();
  return b;
}

GtkWidget* BrowserWidget(BrowserImpl* browser) { return browser->view() ? GTK_WIDGET(browser->view()) : nullptr; }

// Gives null for a null view, for one that never had a browser, and for one already detached.
BrowserImpl* BrowserForView(WebKitWebView* view) {
  return view ? static_cast<BrowserImpl*>(g_object_get_data(G_OBJECT(view), "cvcef-browser")) : nullptr;
}

CefRefPtr<CefBrowser> AsBrowser(BrowserImpl* browser) { return browser; }
// The checked cast gives null for a null pointer or for a CefBrowser of another class.
BrowserImpl* AsBrowserImpl(CefBrowser* browser) { return dynamic_cast<BrowserImpl*>(browser); }
// CloseBrowser finds the window to close through this link; while it is null, closing destroys the
// browser directly.
void SetBrowserView(BrowserImpl* browser, BrowserViewImpl* view) { browser->browser_view = view; }
BrowserViewImpl* GetBrowserView(BrowserImpl* browser) { return browser->browser_view; }
void StartBrowser(BrowserImpl* browser) { browser->Start(); }
void DestroyBrowser(BrowserImpl* browser) { browser->Destroy(); }

// Returns a copy that holds references, so a caller can close browsers while walking it. Walking
// the set itself would break, because Detach erases from it.
std::vector<CefRefPtr<CefBrowser>> OpenBrowsers() {
  std::vector<CefRefPtr<CefBrowser>> out;
  for (BrowserImpl* b : Browsers())
    if (!b->closed()) out.push_back(b);
  return out;
}

}  // namespace cef_internal
