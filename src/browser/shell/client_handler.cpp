/*
 * Passes browser callbacks on to the delegate, the main context's binding object and the log, and
 * turns the navigation policy's answers into cancelled, redirected or reopened addresses. The
 * delegate disappears on detach and the main context may not exist, so both are tested at each
 * use. A browser enters the binding's set when created, leaves it in DoClose and loses its pending
 * return codes in OnBeforeClose.
 */
#include "shell/client_handler.h"

#include "app_logger/app_logger.h"
#include "cef/cef_task.h"
#include "page_binding/cv_binding_browser.h"
#include "shell/link_opener.h"
#include "shell/main_context.h"
#include "shell/navigation_policy.h"

namespace com::corvelant::client::ui {

namespace {

// Looked up anew on each call, so nothing here holds on to a binding of a context that has gone.
// Without a main context the result is null.
CefRefPtr<CVBindingBrowser> binding() {
    MainContext* context = MainContext::Get();
    return context ? context->GetBindingBrowser() : nullptr;
}

}  // namespace

ClientHandler::ClientHandler(Delegate* delegate, std::string start_url, const ShellClock& clock)
    : delegate_(delegate), start_url_(std::move(start_url)), console_log_(clock) {}

// Called off the UI thread, it returns before the delegate is cleared, and reports can still
// arrive until the posted task runs. The captured reference keeps the handler alive until then.
void ClientHandler::DetachDelegate() {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<ClientHandler> self(this);
        CefPostTask(TID_UI, [self] { self->DetachDelegate(); });
        return;
    }
    // The callbacks read this pointer on the same thread, so it needs no lock.
    delegate_ = nullptr;
}

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    // Both receivers get the message, and it counts as handled whatever they make of it.
    if (delegate_) delegate_->OnPageMessage(browser, frame, source, message);
    if (auto b = binding()) b->onProcessMessageReceived(browser, frame, source, message);
    return true;
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
    app_log(spdlog::level::info, "page title: {}", title.ToString());
}

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser>, int level, const CefString& message,
                                     const CefString& source, int line) {
    console_log_.Write(level, message.ToString(), source.ToString(), line);
    // False lets CEF write the line to its own console output as well.
    return false;
}

void ClientHandler::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_transition_type_t) {
    // A subframe that loads leaves the page running, so only the main frame may end the page's
    // work.
    if (!frame || !frame->IsMain()) return;
    if (auto b = binding()) b->pageLoadStarted();
}

void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int http_status_code) {
    app_log(spdlog::level::info, "page loaded: {} ({})", frame ? frame->GetURL().ToString() : std::string(),
            http_status_code);
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, cef_errorcode_t error_code,
                                const CefString& error_text, const CefString& failed_url) {
    app_log(spdlog::level::warn, "page load failed: {} ({} {})", failed_url.ToString(), static_cast<int>(error_code),
            error_text.ToString());
    if (!frame || !frame->IsMain()) return;
    // The policy decides from the failed address, the home address and the error code. With no
    // answer the frame stays as it is.
    if (auto address = address_after_failed_load(failed_url.ToString(), home_url(), error_code)) {
        app_log(spdlog::level::info, "page goes back to {}", *address);
        frame->LoadURL(*address);
    }
}

std::string ClientHandler::home_url() const {
    MainContext* context = MainContext::Get();
    // The context is asked each time; the constructor's address serves only while there is none.
    return context ? context->GetMainURL() : start_url_;
}

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& target_url,
                                  const CefString&, cef_window_open_disposition_t, bool) {
    if (auto address = popup_address_to_open(target_url.ToString())) {
        MainContext* context = MainContext::Get();
        if (context) context->GetLinkOpener().Open(*address);
    }
    // True cancels the new window in every case. A target the policy rejects, or one that arrives
    // without a main context, is dropped without a log line.
    return true;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // The binding learns of the browser first, so the delegate's reaction already finds it in the
    // set.
    if (auto b = binding()) b->addBrowser(browser);
    if (delegate_) delegate_->OnBrowserCreated(browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
    if (auto b = binding()) b->removeBrowser(browser);
    if (delegate_) delegate_->OnBrowserClosing(browser);
    // False lets CEF carry on with its normal close, which later leads to OnBeforeClose.
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (auto b = binding()) b->dropPendingReturnCodes(browser);
    if (delegate_) delegate_->OnBrowserClosed(browser);
}

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, cef_drag_operations_mask_t) {
    // An address or a file dropped from outside would be loaded in place of our page: nothing
    // from outside is dropped onto it. (The page's own drags do not come here.)
    app_log(spdlog::level::info, "a drag from outside the page is refused");
    return true;
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                              const std::vector<CefDraggableRegion>& regions) {
    if (delegate_) delegate_->OnSetDraggableRegions(regions);
}

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                                   bool, bool) {
    // True cancels the navigation: without a request there is no address to judge.
    if (!request) return true;
    MainContext* context = MainContext::Get();
    // Static because the reference below may bind to it; the policy then gets no additional host
    // suffixes.
    static const std::vector<std::string> kNone;
    const auto& allowed = context ? context->GetDeploymentSettings().allowed_host_suffixes : kNone;
    const std::string url = request->GetURL().ToString();
    // A request that comes without a frame is judged by the main frame's rules.
    const bool main_frame = !frame || frame->IsMain();
    const bool cancel = navigation_cancelled(url, home_url(), request->GetTransitionType(), allowed, main_frame);
    if (cancel) app_log(spdlog::level::info, "navigation refused: {}", url);
    return cancel;
}

}  // namespace com::corvelant::client::ui
