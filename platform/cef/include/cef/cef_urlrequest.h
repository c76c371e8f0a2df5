// URL fetches from the browser process over our HTTP client (http and https only).
//
// CefURLRequest::Create starts the request at once and returns; the client's callbacks then run
// on the thread that called Create, through that thread's task runner (the UI thread or a
// CefThread). Create returns null on a thread without a task runner, and for a null request or
// client. The request's URL, method, headers and body are read once, at Create; later changes to
// the CefRequest do not reach the network.
//
// Decided here:
// - Every request context shares the one HTTP client of the process; the context argument may be
//   null (the global context) and is not otherwise used. Nothing is cached: ResponseWasCached is
//   always false.
// - Methods GET, POST and PUT; any other ends with ERR_METHOD_NOT_SUPPORTED. The body is sent for
//   POST and PUT only, with the request's Content-Type header (none: "application/octet-stream").
// - The HTTP client buffers whole responses, so the body is handed to OnDownloadData after the
//   transfer, in pieces of at most 64 KiB, each followed by OnDownloadProgress (bytes so far, body
//   size). A request with a body gets one OnUploadProgress (size, size) before that. A response is
//   limited to 64 MiB (ERR_FILE_TOO_BIG beyond) and a request to 60 s (ERR_TIMED_OUT).
// - Any HTTP status is a completed transfer: UR_SUCCESS with ERR_NONE, the status in the response.
// - A 401 (or 407) response with a challenge calls GetAuthCredentials once per request. Returning
//   false, or the callback's Cancel, completes the request with that response. The callback's
//   Continue sends the request again with Basic credentials when the challenge's scheme is
//   "basic"; for any other scheme the response is delivered as it is.
// - OnRequestComplete is called exactly once: status UR_SUCCESS, UR_FAILED (GetRequestError is
//   the negative network error number) or UR_CANCELED (ERR_ABORTED). Cancel may be called from
//   any thread; after it no data callback runs and OnRequestComplete follows with UR_CANCELED,
//   unless the request had already completed.
// - Error numbers from the HTTP client: name resolution ERR_NAME_NOT_RESOLVED, refused
//   connection ERR_CONNECTION_REFUSED, other connect failures ERR_CONNECTION_FAILED, connect
//   time-out ERR_CONNECTION_TIMED_OUT, reset ERR_CONNECTION_RESET, other transfer failures
//   ERR_CONNECTION_CLOSED, time-out ERR_TIMED_OUT, certificate not trusted
//   ERR_CERT_AUTHORITY_INVALID, expired ERR_CERT_DATE_INVALID, revoked ERR_CERT_REVOKED, other
//   certificate failures ERR_CERT_INVALID, other TLS failures ERR_SSL_PROTOCOL_ERROR, malformed
//   response ERR_INVALID_RESPONSE, body too large ERR_FILE_TOO_BIG, a URL that does not parse
//   ERR_INVALID_URL, a scheme other than http/https ERR_UNKNOWN_URL_SCHEME, header text the
//   client refuses ERR_INVALID_ARGUMENT, anything else ERR_FAILED.
#ifndef CV_PLATFORM_CEF_URLREQUEST_H
#define CV_PLATFORM_CEF_URLREQUEST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "cef/cef_base.h"
#include "cef/cef_request.h"
#include "cef/cef_string.h"

typedef enum {
  UR_UNKNOWN = 0,
  UR_SUCCESS = 1,
  UR_IO_PENDING = 2,
  UR_CANCELED = 3,
  UR_FAILED = 4,
} cef_urlrequest_status_t;

class CefURLRequest;

class CefURLRequestClient : public virtual CefBaseRefCounted {
 public:
  virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
  // total: -1 when unknown.
  virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
  virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
  virtual void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t data_length) = 0;
  // true: the callback will be run (now or later); false: no credentials, the response stands.
  virtual bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                                  const CefString& scheme, CefRefPtr<CefAuthCallback> callback) = 0;
};

// Tighter bounds for one request: a body above `max_body_bytes` ends it with ERR_FILE_TOO_BIG and
// no body, a request running longer than `timeout_ms` ends with ERR_TIMED_OUT. 0 keeps the default.
struct CefURLRequestLimits {
  uint64_t max_body_bytes = 0;
  int64_t timeout_ms = 0;
};

class CefURLRequest : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                         CefRefPtr<CefRequestContext> request_context);
  static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                         CefRefPtr<CefRequestContext> request_context,
                                         const CefURLRequestLimits& limits);

  virtual CefRefPtr<CefRequest> GetRequest() = 0;
  virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
  virtual cef_urlrequest_status_t GetRequestStatus() = 0;
  // ERR_NONE until the request fails.
  virtual cef_errorcode_t GetRequestError() = 0;
  // Null until the response head has arrived.
  virtual CefRefPtr<CefResponse> GetResponse() = 0;
  virtual bool ResponseWasCached() = 0;
  virtual void Cancel() = 0;
};

// Tests: answers the host-name lookups of URL requests created from now on in place of the system
// resolver, so that no question leaves the machine. The function fills address literals for the
// host, or returns an error (the request then fails with ERR_NAME_NOT_RESOLVED); it runs on the
// request thread and must not block. An empty function brings the system resolver back. Any
// thread; false when no HTTP client could be made for it.
using CefURLRequestNameLookup =
    std::function<std::error_code(const std::string& host, std::vector<std::string>& addresses)>;
bool CefURLRequestSetNameLookupForTests(CefURLRequestNameLookup lookup);

inline CefRefPtr<CefURLRequest> cef_urlrequest_create(CefRefPtr<CefRequest> request,
                                                      CefRefPtr<CefURLRequestClient> client,
                                                      CefRefPtr<CefRequestContext> request_context) {
  return CefURLRequest::Create(request, client, request_context);
}

#endif  // CV_PLATFORM_CEF_URLREQUEST_H
