// RootWindowViews: a top-level window showing one browser (the program's main window). It owns
// the browser's ClientHandler, receives its reports and those of its ViewsWindow, and tells its
// delegate (the RootWindowManager) once both the browser and the native window are gone.
//
// Shared with a thread-safe count; the last release deletes it on the UI thread. Show, Hide,
// SetBounds and Close may be called from any thread (they move to the UI thread); the rest runs
// on the UI thread.
#pragma once

#include <string>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_request.h"
#include "shell/client_handler.h"
#include "shell/placement.h"
#include "shell/views_window.h"

namespace com::corvelant::client::ui {

class RootWindowViews;

class RootWindowDelegate {
public:
    virtual CefRefPtr<CefRequestContext> RequestContextFor(RootWindowViews* window) = 0;
    virtual void OnRootWindowClosed(RootWindowViews* window) = 0;
    virtual void SavePlacement(const std::string& key, const PlacementInfo& placement) = 0;
    virtual bool LoadPlacement(const std::string& key, PlacementInfo& placement) = 0;
    virtual CefRefPtr<RootWindowViews> FindWindowByBrowserId(int browser_id) = 0;

protected:
    virtual ~RootWindowDelegate() = default;
};

class RootWindowViews : public virtual CefBaseRefCounted,
                        public ClientHandler::Delegate,
                        public ViewsWindow::Delegate {
public:
    RootWindowViews() = default;

    void Initialize(RootWindowDelegate* delegate, const std::string& placement_key, const CefRect& initial_bounds,
                    const CefBrowserSettings& settings, const std::string& url);
    // 0 normal, 1 minimised, 2 maximised (see window_rules.h).
    void Show(int mode);
    void Hide();
    void SetBounds(const CefRect& bounds);
    void Close(bool force);
    // Stores the count and shows its badge; the stored count is applied again on every Show.
    void SetBadgeCount(int count);
    int badge_count() const { return badge_count_; }
    CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }
    CefWindowHandle GetWindowHandle() const;
    std::string GetPlacementKey() const { return placement_key_; }

    // ClientHandler::Delegate
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
    void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override;
    void OnPageMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                       CefRefPtr<CefProcessMessage> message) override;

    // ViewsWindow::Delegate
    CefRect GetInitialBounds() override { return initial_bounds_; }
    void OnViewsWindowCreated(CefRefPtr<ViewsWindow> window) override { views_window_ = window; }
    void OnViewsWindowDestroyed(CefRefPtr<ViewsWindow> window) override;
    void SavePlacement(const PlacementInfo& placement) override;
    bool LoadPlacement(PlacementInfo& placement) override;

private:
    void CreateBrowser(const CefBrowserSettings& settings, const std::string& url);
    void ClosedPart();

    RootWindowDelegate* delegate_ = nullptr;
    CefRect initial_bounds_;
    CefRefPtr<ClientHandler> client_handler_;
    std::string placement_key_;
    bool initialized_ = false;
    bool window_destroyed_ = false;
    bool browser_destroyed_ = false;
    bool closed_reported_ = false;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<ViewsWindow> views_window_;
    int badge_count_ = 0;
    bool badge_set_ = false;
    IMPLEMENT_REFCOUNTING_DELETE_ON_UI_THREAD(RootWindowViews);
};

}  // namespace com::corvelant::client::ui
