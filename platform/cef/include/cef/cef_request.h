// Requests, responses, resource handlers for custom schemes, and request contexts.
//
// A custom scheme's requests are answered by WebKit's URI-scheme handler on the UI thread:
// CefSchemeHandlerFactory::Create, then the resource handler's Open, GetResponseHeaders, Read
// and Cancel, all called on the UI thread. Callbacks (CefCallback, the read continuation) may be
// run on any thread; the continuation is carried to the UI thread.
//
// Decided here:
// - Open returning true with handle_request = true goes on at once; true with false waits for
//   CefCallback::Continue (Cancel fails the request); false cancels the request. A handler that
//   only implements the older ProcessRequest gets it when Open returns false without setting
//   handle_request. ReadResponse is never called.
// - Read: true with bytes_read > 0 delivers data; true with 0 waits for the read callback's
//   Continue(n) (n > 0 data, 0 end, < 0 error); false with 0 ends the body; false with < 0 fails
//   the load. The buffer stays valid until the callback has run.
// - Skip is never called: WebKit reads a scheme's body from its start, in order.
// - A redirect URL from GetResponseHeaders fails the request (WebKit's scheme requests cannot
//   redirect). A response status of 0 is sent as 200.
// - Cancel is called once when the request ends early (the page navigates away, the load is
//   stopped or fails); it is not called after the body ended normally.
// - The scheme options LOCAL, DISPLAY_ISOLATED, SECURE and CORS_ENABLED map to WebKit's
//   security-manager registrations. STANDARD, CSP_BYPASSING and FETCH_ENABLED have no WebKit
//   registration and are accepted without effect (WebKit lets pages fetch registered schemes).
// - Request contexts: every context shares WebKit's one web context (one storage); the plug-in
//   policy hook OnBeforePluginLoad is never called (WebKit has no plug-ins).
#ifndef CV_PLATFORM_CEF_REQUEST_H
#define CV_PLATFORM_CEF_REQUEST_H

#include <cstdint>
#include <map>

#include "cef/cef_base.h"
#include "cef/cef_string.h"

class CefBrowser;
class CefFrame;

// Network error numbers (negative), as reported to load handlers and URL requests.
typedef enum {
  ERR_NONE = 0,
  ERR_IO_PENDING = -1,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_INVALID_HANDLE = -5,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_FILE_TOO_BIG = -8,
  ERR_UNEXPECTED = -9,
  ERR_ACCESS_DENIED = -10,
  ERR_NOT_IMPLEMENTED = -11,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_INVALID = -108,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_TUNNEL_CONNECTION_FAILED = -111,
  ERR_CONNECTION_TIMED_OUT = -118,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_UNSAFE_REDIRECT = -311,
  ERR_INVALID_RESPONSE = -320,
  ERR_METHOD_NOT_SUPPORTED = -322,
  ERR_EMPTY_RESPONSE = -324,
  ERR_CERT_COMMON_NAME_INVALID = -200,
  ERR_CERT_DATE_INVALID = -201,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_CERT_REVOKED = -206,
  ERR_CERT_INVALID = -207,
  ERR_BLOCKED_BY_CLIENT = -20,
} cef_errorcode_t;

// Navigation kinds: a source value in the low byte, qualifier flags above.
typedef enum {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
  TT_SOURCE_MASK = 0xFF,
  TT_BLOCKED_FLAG = 0x00800000,
  TT_FORWARD_BACK_FLAG = 0x01000000,
  TT_DIRECT_LOAD_FLAG = 0x02000000,
  TT_CLIENT_REDIRECT_FLAG = 0x40000000,
  TT_SERVER_REDIRECT_FLAG = static_cast<int>(0x80000000u),
} cef_transition_type_t;

typedef enum {
  CEF_SCHEME_OPTION_NONE = 0,
  CEF_SCHEME_OPTION_STANDARD = 1 << 0,
  CEF_SCHEME_OPTION_LOCAL = 1 << 1,
  CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
  CEF_SCHEME_OPTION_SECURE = 1 << 3,
  CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
  CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
  CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6,
} cef_scheme_options_t;

class CefRequest : public virtual CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;

  static CefRefPtr<CefRequest> Create();

  virtual bool IsReadOnly() = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;
  virtual void GetHeaderMap(HeaderMap& headers) = 0;
  virtual void SetHeaderMap(const HeaderMap& headers) = 0;
  // First value of the header (names compared without letter case); empty when absent.
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
  // Body for POST/PUT (raw bytes); empty when none.
  virtual std::string GetPostBody() = 0;
  virtual void SetPostBody(const std::string& body) = 0;
  virtual cef_transition_type_t GetTransitionType() = 0;
  virtual uint64_t GetIdentifier() = 0;
};

class CefResponse : public virtual CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;

  static CefRefPtr<CefResponse> Create();

  virtual bool IsReadOnly() = 0;
  virtual cef_errorcode_t GetError() = 0;
  virtual void SetError(cef_errorcode_t error) = 0;
  virtual int GetStatus() = 0;
  virtual void SetStatus(int status) = 0;
  virtual CefString GetStatusText() = 0;
  virtual void SetStatusText(const CefString& text) = 0;
  virtual CefString GetMimeType() = 0;
  virtual void SetMimeType(const CefString& mime_type) = 0;
  virtual CefString GetCharset() = 0;
  virtual void SetCharset(const CefString& charset) = 0;
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
  virtual void GetHeaderMap(HeaderMap& headers) = 0;
  virtual void SetHeaderMap(const HeaderMap& headers) = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
};

// Continues or cancels an asynchronous step; may be run on any thread, once.
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

// Answers a credentials request (of a browser's load or of a URL request); may be run on any
// thread, once (later calls do nothing).
class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  virtual void Cancel() = 0;
};

class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int bytes_read) = 0;
};

class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int64_t bytes_skipped) = 0;
};

class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) {
    (void)request;
    (void)callback;
    handle_request = false;
    return false;
  }
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) {
    (void)request;
    (void)callback;
    return false;
  }
  // response_length: -1 when unknown.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                  CefString& redirect_url) = 0;
  virtual bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped, CefRefPtr<CefResourceSkipCallback> callback) {
    (void)bytes_to_skip;
    (void)callback;
    bytes_skipped = ERR_FAILED;
    return false;
  }
  virtual bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) {
    (void)data_out;
    (void)bytes_to_read;
    (void)callback;
    bytes_read = ERR_FAILED;
    return false;
  }
  virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) {
    (void)data_out;
    (void)bytes_to_read;
    (void)callback;
    bytes_read = ERR_FAILED;
    return false;
  }
  virtual void Cancel() = 0;
};

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // Null: the request is not handled and fails.
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name, CefRefPtr<CefRequest> request) = 0;
};

// Registers `factory` for requests of `scheme_name` whose host equals `domain_name` (an empty
// domain matches every host). A later registration for the same pair replaces the earlier one; a
// null factory removes it. On the UI thread, after cef_initialize; false before.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
inline int cef_register_scheme_handler_factory(const CefString& scheme_name, const CefString& domain_name,
                                               CefRefPtr<CefSchemeHandlerFactory> factory) {
  return CefRegisterSchemeHandlerFactory(scheme_name, domain_name, factory) ? 1 : 0;
}
inline int cef_clear_scheme_handler_factories() { return CefClearSchemeHandlerFactories() ? 1 : 0; }

class CefSchemeRegistrar {
 public:
  virtual ~CefSchemeRegistrar() = default;
  // options: CEF_SCHEME_OPTION_* bits. False for an empty or invalid name or a second
  // registration of the same scheme.
  virtual bool AddCustomScheme(const CefString& scheme_name, int options) = 0;
};

typedef enum {
  PLUGIN_POLICY_ALLOW = 0,
  PLUGIN_POLICY_DETECT_IMPORTANT = 1,
  PLUGIN_POLICY_BLOCK = 2,
  PLUGIN_POLICY_DISABLE = 3,
} cef_plugin_policy_t;

class CefWebPluginInfo : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetName() = 0;
};

class CefResourceRequestHandler : public virtual CefBaseRefCounted {};

class CefRequestContext;

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  // Called on the UI thread after the context was created.
  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) { (void)request_context; }
  // Never called: WebKit has no plug-ins.
  virtual bool OnBeforePluginLoad(const CefString& mime_type, const CefString& plugin_url, bool is_main_frame,
                                  const CefString& top_origin_url, CefRefPtr<CefWebPluginInfo> plugin_info,
                                  cef_plugin_policy_t* plugin_policy) {
    (void)mime_type, (void)plugin_url, (void)is_main_frame, (void)top_origin_url, (void)plugin_info,
        (void)plugin_policy;
    return false;
  }
  // Never called.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                         CefRefPtr<CefFrame> frame,
                                                                         CefRefPtr<CefRequest> request) {
    (void)browser, (void)frame, (void)request;
    return nullptr;
  }
};

class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  // Null before cef_initialize.
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  // A context sharing storage with `other` (every context shares WebKit's one storage).
  static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsSharingWith(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsGlobal() = 0;
  virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
};

inline CefRefPtr<CefRequestContext> cef_request_context_get_global_context() {
  return CefRequestContext::GetGlobalContext();
}
inline CefRefPtr<CefRequestContext> cef_create_context_shared(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  return CefRequestContext::CreateContext(other, handler);
}

#endif  // CV_PLATFORM_CEF_REQUEST_H
