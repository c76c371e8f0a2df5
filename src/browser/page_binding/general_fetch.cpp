// The URL fetch of the General family: one GET over the platform's URL request, answered once with
// the network status and the body. The body is bounded (GeneralHost::fetch_limit_bytes) and the
// request timed (fetch_timeout_ms); the platform enforces both on the transfer itself.
#include "cef/cef_request.h"
#include "cef/cef_urlrequest.h"
#include "page_binding/cv_binding_browser.h"

namespace com::corvelant::client::ui {

namespace {

// Lives, held by the platform, from the start of a fetch to its end; called on the thread that
// started it.
class RequestClient : public CefURLRequestClient {
public:
    RequestClient(Callback<uint32, string> reply, std::size_t limit_bytes)
        : reply_(std::move(reply)), limit_bytes_(limit_bytes) {}

    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
        if (answered_) return;
        answered_ = true;
        int error = request->GetRequestError();
        if (too_big_ && error == ERR_NONE) error = ERR_FILE_TOO_BIG;
        if (error == ERR_FILE_TOO_BIG) body_.clear();
        reply_.invoke(static_cast<uint32>(error), std::move(body_));
    }
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override {
        if (too_big_) return;
        if (length > limit_bytes_ - body_.size()) {  // body_ never exceeds the limit
            too_big_ = true;
            body_.clear();
            request->Cancel();
            return;
        }
        body_.append(static_cast<const char*>(data), length);
    }
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }

    // A request the platform refused to start.
    void fail(int error) {
        if (answered_) return;
        answered_ = true;
        reply_.invoke(static_cast<uint32>(error), string());
    }

private:
    Callback<uint32, string> reply_;
    const std::size_t limit_bytes_;
    std::string body_;
    bool too_big_ = false;
    bool answered_ = false;
    IMPLEMENT_REFCOUNTING(RequestClient);
};

}  // namespace

void CVBindingBrowserGeneral::fetch_url_text(const std::string& url, Callback<uint32, string> reply) {
    const GeneralHost host = general_host();
    auto request = CefRequest::Create();
    request->SetURL(url);
    request->SetMethod("GET");
    CefRefPtr<RequestClient> client(new RequestClient(std::move(reply), host.fetch_limit_bytes));
    CefURLRequestLimits limits;
    limits.max_body_bytes = host.fetch_limit_bytes;
    limits.timeout_ms = host.fetch_timeout_ms;
    if (!CefURLRequest::Create(request, client, nullptr, limits)) client->fail(ERR_FAILED);
}

}  // namespace com::corvelant::client::ui
