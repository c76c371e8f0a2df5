// For the benchmark programs that drive the real page engine: the one page each loads, served
// from memory under the "cvbench" scheme, so that no file or network read enters the figures.
#pragma once

#include <algorithm>
#include <cstring>

#include "cef/cef_app.h"

namespace cvbench {

class PageHandler : public CefResourceHandler {
 public:
  PageHandler(const char* page, size_t size) : page_(page), size_(size) {}
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> r, int64_t& length, CefString&) override {
    r->SetStatus(200);
    r->SetMimeType("text/html");
    length = static_cast<int64_t>(size_);
  }
  bool Read(void* out, int to_read, int& n, CefRefPtr<CefResourceReadCallback>) override {
    size_t left = size_ - offset_;
    n = static_cast<int>(std::min<size_t>(left, static_cast<size_t>(to_read)));
    std::memcpy(out, page_ + offset_, static_cast<size_t>(n));
    offset_ += static_cast<size_t>(n);
    return n > 0;
  }
  void Cancel() override {}

 private:
  const char* page_;
  size_t size_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(PageHandler);
};

// Serves `page` (static text, without its terminating zero) for every request of the scheme.
class PageFactory : public CefSchemeHandlerFactory {
 public:
  PageFactory(const char* page, size_t size) : page_(page), size_(size) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new PageHandler(page_, size_);
  }

 private:
  const char* page_;
  size_t size_;
  IMPLEMENT_REFCOUNTING(PageFactory);
};

class PageApp : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* r) override {
    r->AddCustomScheme("cvbench", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE);
  }
  IMPLEMENT_REFCOUNTING(PageApp);
};

}  // namespace cvbench
