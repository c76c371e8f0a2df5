// Plain request and response objects (no WebKit): made by CefRequest::Create and
// CefResponse::Create, and filled by the scheme handler from WebKit's request.
#include <atomic>

#include <glib.h>

#include "cef/cef_request.h"

namespace {

// Folds ASCII letters only and ignores the locale, so Content-Type equals content-type under each
// language setting.
bool SameName(const CefString& a, const CefString& b) {
  return g_ascii_strcasecmp(a.ToString().c_str(), b.ToString().c_str()) == 0;
}

// Scans the whole map because the match goes by SameName, not by the map's key order. The first
// match wins, and an absent header gives the same empty string as a header with an empty value;
// GetHeaderMap shows which it was.
CefString FindHeader(const std::multimap<CefString, CefString>& headers, const CefString& name) {
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return CefString();
}

void SetHeader(std::multimap<CefString, CefString>& headers, const CefString& name, const CefString& value,
               bool overwrite) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (SameName(it->first, name)) {
      if (!overwrite) return;
      // The stored key keeps its spelling: with content-type present, setting Content-Type changes
      // the value under content-type.
      it->second = value;
      return;
    }
  }
  headers.emplace(name, value);
}

// Atomic because requests may be created on several threads at once. Counting starts at 1, so the
// first request gets 1 and the next 2.
std::atomic<uint64_t> g_next_request_id{1};

// A plain holder of request data. The fields have no lock, so threads that share one object must
// order their own access.
class RequestImpl : public CefRequest {
 public:
  bool IsReadOnly() override { return false; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& method) override { method_ = method; }
  // Replaces the caller's map as a whole and merges nothing; the result is a copy, so editing it
  // leaves the request unchanged until SetHeaderMap is called.
  void GetHeaderMap(HeaderMap& headers) override { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) override { headers_ = headers; }
  CefString GetHeaderByName(const CefString& name) override { return FindHeader(headers_, name); }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    SetHeader(headers_, name, value, overwrite);
  }
  std::string GetPostBody() override { return body_; }
  void SetPostBody(const std::string& body) override { body_ = body; }
  cef_transition_type_t GetTransitionType() override { return transition_; }
  uint64_t GetIdentifier() override { return id_; }

  // Not part of the CefRequest interface, so it can be called only through a RequestImpl pointer,
  // as CreateRequest does.
  void set_transition(cef_transition_type_t t) { transition_ = t; }

 private:
  CefString url_;
  CefString method_ = "GET";
  HeaderMap headers_;
  std::string body_;
  cef_transition_type_t transition_ = TT_EXPLICIT;
  // Taken once, when the object is constructed, and there is no setter, so the id stays the same
  // while the URL, method or headers change.
  uint64_t id_ = g_next_request_id++;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

// Shares the header helpers with RequestImpl, so names are matched without regard to case here
// too. The setters store what they get: changing the status doesn't touch the status text or the
// error.
class ResponseImpl : public CefResponse {
 public:
  bool IsReadOnly() override { return false; }
  cef_errorcode_t GetError() override { return error_; }
  void SetError(cef_errorcode_t error) override { error_ = error; }
  int GetStatus() override { return status_; }
  void SetStatus(int status) override { status_ = status; }
  CefString GetStatusText() override { return status_text_; }
  void SetStatusText(const CefString& text) override { status_text_ = text; }
  CefString GetMimeType() override { return mime_; }
  void SetMimeType(const CefString& mime_type) override { mime_ = mime_type; }
  CefString GetCharset() override { return charset_; }
  void SetCharset(const CefString& charset) override { charset_ = charset; }
  CefString GetHeaderByName(const CefString& name) override { return FindHeader(headers_, name); }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    SetHeader(headers_, name, value, overwrite);
  }
  void GetHeaderMap(HeaderMap& headers) override { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) override { headers_ = headers; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }

 private:
  cef_errorcode_t error_ = ERR_NONE;
  // Zero stays until SetStatus is called, so a new response carries no HTTP status yet.
  int status_ = 0;
  CefString status_text_, mime_, charset_, url_;
  HeaderMap headers_;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

// The new request has an empty URL, the method GET and no headers, ready for the setters.
CefRefPtr<CefRequest> CefRequest::Create() { return new RequestImpl(); }
CefRefPtr<CefResponse> CefResponse::Create() { return new ResponseImpl(); }

namespace cef_internal {
CefRefPtr<CefRequest> CreateRequest(const CefString& url, const CefString& method,
                                    const CefRequest::HeaderMap& headers, cef_transition_type_t transition) {
  // Held as RequestImpl and not CefRequest so that set_transition can be reached.
  CefRefPtr<RequestImpl> r = new RequestImpl();
  r->SetURL(url);
  r->SetMethod(method);
  r->SetHeaderMap(headers);
  r->set_transition(transition);
  // The returned pointer takes its own reference before r gives up its one, so the object outlives
  // this function.
  return r.get();
}
}  // namespace cef_internal
