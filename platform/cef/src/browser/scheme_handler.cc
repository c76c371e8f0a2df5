// Custom-scheme requests: WebKit's URI-scheme request is answered by the factory's resource
// handler (Open, GetResponseHeaders, Read, Cancel), with the body streamed through a
// GInputStream whose reads go to the handler. All handler calls run on the UI thread; the
// handler's callbacks may come from any thread and are carried there.
#include <libsoup/soup.h>

#include <cstring>

#include "browser_runtime.h"
#include "cef/cef_url.h"

namespace cef_internal {
// Carries a custom-scheme request from WebKit to a resource handler and its body back.
// HandleSchemeRequest picks a factory, has it create the handler and starts a SchemeJob; once the
// handler has opened, Respond gives WebKit a response whose body is a CvcefHandlerStream. Each
// asynchronous read of that stream becomes a GTask that the job completes, at once or later
// through a ReadCallback. The job lives by the references of its callbacks, its posted tasks and
// the stream. Its flags see to it that WebKit gets one answer and the handler at most one Cancel.
CefRefPtr<CefRequest> CreateRequest(const CefString& url, const CefString& method,
                                    const CefRequest::HeaderMap& headers, cef_transition_type_t transition);
namespace {

class SchemeJob;

}  // namespace
}  // namespace cef_internal

// ---- the body stream ----

struct CvcefHandlerStream {
  // Must stay the first member: GObject casts between this struct and its parent type by address.
  GInputStream parent;
  // A bare pointer because GObject allocates the instance without running C++ constructors or
  // destructors. Respond adds the reference by hand and ReleaseJob drops it.
  cef_internal::SchemeJob* job;  // a counted reference (see the job)
};
struct CvcefHandlerStreamClass {
  GInputStreamClass parent_class;
};

// Defines the type function and the parent class pointer, and expects the class_init and init
// functions below under exactly these names.
G_DEFINE_TYPE(CvcefHandlerStream, cvcef_handler_stream, G_TYPE_INPUT_STREAM)

namespace cef_internal {
namespace {

// Network codes are negative and the GError stores them negated: -3 is stored as 3, while the text
// keeps -3. The caller owns the result.
GError* NetError(cef_errorcode_t code) {
  return g_error_new(NetErrorQuark(), -code, "network error %d", static_cast<int>(code));
}

// One request from WebKit, from Open to the end of the body.
class SchemeJob : public CefBaseRefCounted {
 public:
  // Holds its own reference to the request, since the handler may answer long after WebKit's
  // callback has returned.
  SchemeJob(WebKitURISchemeRequest* request, CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> cef_request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), handler_(handler), cef_request_(cef_request) {}
  // Respond has already dropped the request and set it to null; it is still held here if the job
  // failed or was never answered.
  ~SchemeJob() override {
    if (request_) g_object_unref(request_);
  }

  void Start();
  void OnOpenContinue(bool proceed);
  // A read for the stream: completes `task` with the number of bytes or an error.
  void Read(void* buffer, gsize count, GTask* task);
  void OnReadContinue(int bytes_read);
  void StreamClosed();

 private:
  class OpenCallback;
  class ReadCallback;

  void Respond();
  void Fail(cef_errorcode_t code);
  // data: the handler delivered n bytes (n > 0); otherwise n < 0 is an error and else the end.
  void OnReadDone(int n, bool data, GTask* task);
  // A body that ended, normally or with a read error, needs no Cancel. The flag is set before the
  // call, so a handler that re-enters the job is not cancelled twice.
  void CancelHandler() {
    if (!cancelled_ && !body_done_) {
      cancelled_ = true;
      handler_->Cancel();
    }
  }

  WebKitURISchemeRequest* request_;
  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<CefRequest> cef_request_;
  bool responded_ = false;   // WebKit got the response or an error
  bool body_done_ = false;   // the body ended (or failed) normally
  bool cancelled_ = false;
  // The read in flight, or null. Whoever clears it must complete the task.
  GTask* pending_read_ = nullptr;
  IMPLEMENT_REFCOUNTING(SchemeJob);
};

class SchemeJob::OpenCallback : public CefCallback {
 public:
  explicit OpenCallback(CefRefPtr<SchemeJob> job) : job_(job) {}
  void Continue() override { Post(true); }
  void Cancel() override { Post(false); }

 private:
  void Post(bool proceed) {
    // Emptying job_ turns a second call into a no-op and lets go of the job, which a handler that
    // stores this callback would otherwise keep alive in a ring.
    CefRefPtr<SchemeJob> job = std::move(job_);  // once
    if (!job) return;
    RunOnThread(TID_UI, [job, proceed] { job->OnOpenContinue(proceed); });
  }
  CefRefPtr<SchemeJob> job_;
  IMPLEMENT_REFCOUNTING(OpenCallback);
};

class SchemeJob::ReadCallback : public CefResourceReadCallback {
 public:
  explicit ReadCallback(CefRefPtr<SchemeJob> job) : job_(job) {}
  void Continue(int bytes_read) override {
    // Good for one read only, as in OpenCallback::Post; Read makes a new callback each time.
    CefRefPtr<SchemeJob> job = std::move(job_);
    if (!job) return;
    RunOnThread(TID_UI, [job, bytes_read] { job->OnReadContinue(bytes_read); });
  }

 private:
  CefRefPtr<SchemeJob> job_;
  IMPLEMENT_REFCOUNTING(ReadCallback);
};

// Open's two results give four cases: true with handle_request answers now, true without it waits
// for the callback, false with it aborts, and false without it falls back to ProcessRequest. That
// call gets the same callback, and only its false aborts. The caller must already hold a
// reference, because the callback made here takes and may drop one.
void SchemeJob::Start() {
  bool handle_request = false;
  CefRefPtr<CefCallback> cb = new OpenCallback(this);
  bool ok = handler_->Open(cef_request_, handle_request, cb);
  if (ok && handle_request) {
    Respond();
  } else if (ok) {
    // Waits for the callback.
  } else if (handle_request) {
    Fail(ERR_ABORTED);
  } else if (!handler_->ProcessRequest(cef_request_, cb)) {
    Fail(ERR_ABORTED);
  }
}

void SchemeJob::OnOpenContinue(bool proceed) {
  // A callback that comes after the request was answered or failed is ignored.
  if (responded_) return;
  if (proceed)
    Respond();
  else
    Fail(ERR_ABORTED);
}

void SchemeJob::Fail(cef_errorcode_t code) {
  if (responded_) return;
  // Set before the handler is cancelled, so a callback fired from within Cancel finds the request
  // already answered.
  responded_ = true;
  GError* e = NetError(code);
  webkit_uri_scheme_request_finish_error(request_, e);
  g_error_free(e);
  CancelHandler();
}

void SchemeJob::Respond() {
  if (responded_) return;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  // Stays -1, WebKit's value for an unknown length, unless the handler sets it.
  int64_t length = -1;
  CefString redirect;
  handler_->GetResponseHeaders(response, length, redirect);
  if (!redirect.empty()) {
    Log("redirect of a scheme request is not supported: %s", redirect.ToString().c_str());
    Fail(ERR_UNSAFE_REDIRECT);
    return;
  }
  if (response->GetError() != ERR_NONE) {
    Fail(response->GetError());
    return;
  }
  // Set only after the checks above: Fail returns at once when this flag is set, and WebKit would
  // then get no answer.
  responded_ = true;
  auto* stream = static_cast<CvcefHandlerStream*>(g_object_new(cvcef_handler_stream_get_type(), nullptr));
  stream->job = this;
  AddRef();  // the stream's reference, dropped when the stream goes
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), length);
  // A handler that leaves the status at 0 gets 200; a 404 is passed on as it is.
  int status = response->GetStatus() ? response->GetStatus() : 200;
  std::string status_text = response->GetStatusText().ToString();
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status),
                                        status_text.empty() ? nullptr : status_text.c_str());
  std::string mime = response->GetMimeType().ToString();
  if (!mime.empty()) {
    std::string charset = response->GetCharset().ToString();
    // For example, "text/html" with "utf-8" becomes "text/html; charset=utf-8". A charset without
    // a MIME type is dropped.
    if (!charset.empty()) mime += "; charset=" + charset;
    webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  }
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  if (!headers.empty()) {
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appends rather than replaces, so a repeated name would keep each of its values.
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.ToString().c_str(), v.ToString().c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request_, resp);
  // WebKit holds its own references by now. Dropping ours leaves the stream's life to WebKit, and
  // with it the reference that keeps this job.
  g_object_unref(resp);
  g_object_unref(stream);
  g_object_unref(request_);
  // Keeps the destructor from dropping the request a second time.
  request_ = nullptr;
}

void SchemeJob::Read(void* buffer, gsize count, GTask* task) {
  // Zero bytes is how a GInputStream reports the end, so reads after the end or a cancel finish
  // quietly.
  if (body_done_ || cancelled_) {
    g_task_return_int(task, 0);
    g_object_unref(task);
    return;
  }
  int n = 0;
  // Stored before the handler is called, since the handler may use the callback before its Read
  // returns.
  pending_read_ = task;
  // The handler counts in int: a request for 3,000,000,000 bytes is passed on as 2,147,483,647.
  int want = static_cast<int>(std::min<gsize>(count, G_MAXINT));
  bool more = handler_->Read(buffer, want, n, new ReadCallback(this));
  if (pending_read_ != task) return;  // the callback already completed it
  // The task stays in pending_read_ for OnReadContinue to pick up.
  if (more && n == 0) return;         // waits for the read callback
  pending_read_ = nullptr;
  OnReadDone(n, more, task);
}

void SchemeJob::OnReadContinue(int bytes_read) {
  // Taking the task out makes a second Continue for the same read harmless.
  GTask* task = std::exchange(pending_read_, nullptr);
  if (!task) return;
  OnReadDone(bytes_read, true, task);
}

// Traced: 4096 with data gives the stream 4096 bytes; -2 gives it an error and ends the body; 0
// gives it the end. The last two set body_done_, so later reads stop before the handler.
void SchemeJob::OnReadDone(int n, bool data, GTask* task) {
  if (data && n > 0) {
    g_task_return_int(task, n);
  } else if (n < 0) {
    body_done_ = true;
    g_task_return_error(task, NetError(static_cast<cef_errorcode_t>(n)));
  } else {
    body_done_ = true;
    g_task_return_int(task, 0);
  }
  // Drops the reference from g_task_new; a result still to be delivered holds its own.
  g_object_unref(task);
}

void SchemeJob::StreamClosed() { CancelHandler(); }

}  // namespace
}  // namespace cef_internal


using cef_internal::SchemeJob;

namespace {

void RunOnUi(std::function<void()> f) { cef_internal::RunOnThread(TID_UI, std::move(f)); }

// The buffer belongs to the reader and must stay valid until the task completes. The task holds
// the stream and the lambda holds the job, so closing the stream meanwhile frees neither.
void StreamReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  CefRefPtr<SchemeJob> job = reinterpret_cast<CvcefHandlerStream*>(stream)->job;
  // The stream was closed already, so the read reports the end.
  if (!job) {
    g_task_return_int(task, 0);
    g_object_unref(task);
    return;
  }
  RunOnUi([job, buffer, count, task] { job->Read(buffer, count, task); });
}

gssize StreamReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// A blocking read cannot be served, since the handler may deliver its bytes later through a
// callback.
gssize StreamRead(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "the body is read asynchronously");
  return -1;
}

void ReleaseJob(CvcefHandlerStream* s) {
  // Both close and dispose come here, and dispose may run more than once; the exchange lets just
  // the first one release.
  SchemeJob* raw = std::exchange(s->job, nullptr);
  if (!raw) return;
  CefRefPtr<SchemeJob> job = raw;
  raw->Release();  // the stream's own reference; `job` keeps it until the task ran
  // Posted because a close may come from a GIO worker thread, while the handler must be cancelled
  // on the UI thread.
  RunOnUi([job] { job->StreamClosed(); });
}

gboolean StreamClose(GInputStream* stream, GCancellable*, GError**) {
  ReleaseJob(reinterpret_cast<CvcefHandlerStream*>(stream));
  return TRUE;
}

void StreamDispose(GObject* object) {
  ReleaseJob(reinterpret_cast<CvcefHandlerStream*>(object));
  // The parent's dispose closes a stream that is still open and so reaches StreamClose; by then
  // the job is gone and nothing happens twice.
  G_OBJECT_CLASS(cvcef_handler_stream_parent_class)->dispose(object);
}

}  // namespace

// Asynchronous close is left to GIO's default, which ends up in StreamClose.
static void cvcef_handler_stream_class_init(CvcefHandlerStreamClass* klass) {
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = StreamRead;
  in->read_async = StreamReadAsync;
  in->read_finish = StreamReadFinish;
  in->close_fn = StreamClose;
  G_OBJECT_CLASS(klass)->dispose = StreamDispose;
}

static void cvcef_handler_stream_init(CvcefHandlerStream* self) { self->job = nullptr; }

namespace cef_internal {

CefRequest::HeaderMap HeadersFrom(SoupMessageHeaders* h) {
  CefRequest::HeaderMap headers;
  // Callers may pass null for a request without headers.
  if (!h) return headers;
  SoupMessageHeadersIter iter;
  const char *name, *value;
  soup_message_headers_iter_init(&iter, h);
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace(name, value);
  return headers;
}

void HandleSchemeRequest(WebKitURISchemeRequest* request) {
  BrowserProcess* p = Process();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  CefURLParts parts;
  CefParseURL(uri, parts);
  std::string host = parts.host.ToString();
  CefRefPtr<CefSchemeHandlerFactory> factory;
  if (p) {
    auto it = p->factories.find({scheme, host});
    if (it == p->factories.end()) it = p->factories.find({scheme, ""});
    if (it != p->factories.end()) factory = it->second;
  }
  CefRefPtr<CefResourceHandler> handler;
  if (factory) {
    CefRequest::HeaderMap headers = HeadersFrom(webkit_uri_scheme_request_get_http_headers(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    CefRefPtr<CefRequest> cef_request = CreateRequest(uri, method ? method : "GET", headers, TT_EXPLICIT);
    BrowserImpl* browser = BrowserForView(webkit_uri_scheme_request_get_web_view(request));
    // A request from a web view that belongs to no known browser reaches the factory with null for
    // browser and frame.
    CefRefPtr<CefBrowser> b = browser ? AsBrowser(browser) : nullptr;
    handler = factory->Create(b, b ? b->GetMainFrame() : nullptr, scheme, cef_request);
    if (handler) {
      // This local reference ends on return. After that the stream, a callback or a posted task
      // keeps the job.
      CefRefPtr<SchemeJob> job = new SchemeJob(request, handler, cef_request);
      job->Start();
      return;
    }
  }
  // Reached without a browser process, without a matching factory, or when the factory made no
  // handler: the request is still answered, with an error.
  GError* e = NetError(ERR_UNKNOWN_URL_SCHEME);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

}  // namespace cef_internal
