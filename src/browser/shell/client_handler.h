// ClientHandler: the client of one browser of the program. It keeps the navigation policy
// (navigation_policy.h), hands new-window links to the desktop, passes every process message to
// its root window (the window messages) and to the page API's binding object, keeps the
// binding's set of open browsers, forwards the page's draggable regions, and writes the page's
// console warnings and errors to the program's log (page_console_log.h).
//
// UI thread: the browser layer calls it there; reports reach the delegate there.
#pragma once

#include <string>
#include <vector>

#include "cef/cef_client.h"
#include "cef/cef_process_message.h"
#include "clock/clock.h"
#include "shell/page_console_log.h"

namespace com::corvelant::client::ui {

class ClientHandler : public CefClient,
                      public CefDisplayHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefDragHandler,
                      public CefRequestHandler {
public:
    // The root window's side. Not owned; DetachDelegate stops the reports.
    class Delegate {
    public:
        virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;
        virtual void OnPageMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                   CefRefPtr<CefProcessMessage> message) = 0;

    protected:
        virtual ~Delegate() = default;
    };

    // `clock` paces the console lines; it outlives the handler.
    ClientHandler(Delegate* delegate, std::string start_url, const ShellClock& clock = system_shell_clock());

    void DetachDelegate();
    const std::string& start_url() const { return start_url_; }

    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // Logged, so tests can follow the page by its title too.
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;

    // Logged, a limited number a minute.
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, int level, const CefString& message, const CefString& source,
                          int line) override;

    // Logged: the page's load and its failures; a failed load of the main frame goes back to the
    // start address (navigation_policy.h).
    // A document that starts to load in the main frame replaces the page: what it had started ends.
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_transition_type_t transition) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int http_status_code) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t error_code,
                     const CefString& error_text, const CefString& failed_url) override;

    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                       const CefString& target_frame_name, cef_window_open_disposition_t target_disposition,
                       bool user_gesture) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // Refused: a drag from outside the page (an address, a file, text) is never dropped onto it.
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag, cef_drag_operations_mask_t mask) override;
    void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   const std::vector<CefDraggableRegion>& regions) override;

    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool user_gesture, bool is_redirect) override;
    bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString&, bool, const CefString&, int, const CefString&,
                            const CefString&, CefRefPtr<CefAuthCallback>) override {
        return false;
    }

private:
    // The start address: the main context's, or the handler's own without one.
    std::string home_url() const;

    Delegate* delegate_;
    const std::string start_url_;
    PageConsoleLog console_log_;
    IMPLEMENT_REFCOUNTING(ClientHandler);
};

}  // namespace com::corvelant::client::ui
