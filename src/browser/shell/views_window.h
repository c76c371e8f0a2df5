// ViewsWindow: the frameless top-level window of a root window and the browser view inside it.
// It opens at the saved placement when that fits the screen (else 1024 x 768, centred), with a
// minimum of 372 x 400 and the title "Corvelant"; saves the placement whenever it is asked
// whether it may close; reloads bypassing the cache on Ctrl+Shift+R; and passes the page's
// draggable regions to the window. The placement's normal bounds are the last seen while the
// window was neither maximised nor minimised; both positions are written as (-1, -1).
//
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "cef/cef_views.h"
#include "shell/placement.h"

namespace com::corvelant::client::ui {

inline const CefSize kDefaultWindowSize(1024, 768);
inline const CefSize kMinimumWindowSize(372, 400);

class ViewsWindow : public CefBrowserViewDelegate, public CefWindowDelegate {
public:
    class Delegate {
    public:
        virtual CefRect GetInitialBounds() = 0;
        virtual void OnViewsWindowCreated(CefRefPtr<ViewsWindow> window) = 0;
        virtual void OnViewsWindowDestroyed(CefRefPtr<ViewsWindow> window) = 0;
        virtual void SavePlacement(const PlacementInfo& placement) = 0;
        virtual bool LoadPlacement(PlacementInfo& placement) = 0;

    protected:
        virtual ~Delegate() = default;
    };

    // Null when the browser view or the window cannot be made (no display).
    static CefRefPtr<ViewsWindow> Create(Delegate* delegate, CefRefPtr<CefClient> client, const std::string& url,
                                         const CefBrowserSettings& settings,
                                         CefRefPtr<CefRequestContext> request_context);

    void Close(bool force);
    void SetDraggableRegions(const std::vector<CefDraggableRegion>& regions);
    void Show();
    void Hide();
    void Minimize();
    void Maximize();
    void Restore();
    // Raises the window above the others and gives it the focus.
    void Activate();
    bool IsMaximized();
    bool IsMinimized();
    void SetBounds(const CefRect& bounds);
    void SetFullscreen(bool fullscreen);
    // Stores the count and shows its badge on the window icon (none below 1).
    void SetBadgeCount(int count);
    int badge_count() const { return badge_count_; }

    // CefViewDelegate
    CefSize GetMinimumSize(CefRefPtr<CefView>) override { return minimum_size_; }
    // CefWindowDelegate
    void OnWindowCreated(CefRefPtr<CefWindow> window) override;
    void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
    bool IsFrameless(CefRefPtr<CefWindow>) override { return true; }
    bool CanClose(CefRefPtr<CefWindow> window) override;
    bool OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event) override;

    // The placement as it would be saved now.
    PlacementInfo CurrentPlacement();
    // Called from the native window's events.
    void OnNativeConfigure();
    void OnNativeStateChanged();

private:
    explicit ViewsWindow(Delegate* delegate) : delegate_(delegate) {}

    Delegate* delegate_;
    CefRefPtr<CefBrowserView> browser_view_;
    CefRefPtr<CefWindow> window_;
    CefSize minimum_size_;
    CefRect last_normal_bounds_;
    int last_logged_state_ = 0;
    int badge_count_ = 0;
    IMPLEMENT_REFCOUNTING(ViewsWindow);
};

// True for a raw key press of R with both Control and Shift down (other modifiers may be down).
bool is_reload_shortcut(const CefKeyEvent& event);

}  // namespace com::corvelant::client::ui
