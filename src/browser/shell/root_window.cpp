/*
 * Joins one browser and its native window into an object whose end is reported to the delegate
 * once. Initialize leads to CreateBrowser, and the browser and window then arrive through the
 * delegate callbacks. Calls that act on the window repost themselves to the UI thread, each
 * holding a counted reference so that the object outlives the queued task, and they touch the
 * window only while there is one. The end of the browser and the end of the window each set a
 * flag, and both lead to ClosedPart.
 */
#include "shell/root_window.h"

#include "app_logger/app_logger.h"
#include "cef/cef_task.h"
#include "shell/window_rules.h"

namespace com::corvelant::client::ui {

void RootWindowViews::Initialize(RootWindowDelegate* delegate, const std::string& placement_key,
                                 const CefRect& initial_bounds, const CefBrowserSettings& settings,
                                 const std::string& url) {
    delegate_ = delegate;
    initial_bounds_ = initial_bounds;
    client_handler_ = new ClientHandler(this, url);
    initialized_ = true;
    placement_key_ = placement_key;
    // The fields are filled before this point, so the task finds the delegate and handler ready.
    // It copies settings and url, since the caller's references may be gone when it runs.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<RootWindowViews> self(this);
        CefPostTask(TID_UI, [self, settings, url] { self->CreateBrowser(settings, url); });
        return;
    }
    CreateBrowser(settings, url);
}

void RootWindowViews::CreateBrowser(const CefBrowserSettings& settings, const std::string& url) {
    CefRefPtr<CefRequestContext> context = delegate_->RequestContextFor(this);
    if (ViewsWindow::Create(this, client_handler_, url, settings, context)) return;
    // Nothing will ever close: report the window gone, so the program does not wait forever.
    app_log(spdlog::level::err, "the main window could not be created");
    client_handler_->DetachDelegate();
    client_handler_ = nullptr;
    // ClosedPart waits for both flags; with either one left false it would return without a
    // report.
    browser_destroyed_ = true;
    window_destroyed_ = true;
    CefRefPtr<RootWindowViews> self(this);
    // Posted, not called: when Initialize runs on the UI thread, its caller gets control back
    // before the delegate hears that the window closed.
    CefPostTask(TID_UI, [self] { self->ClosedPart(); });
}

void RootWindowViews::Show(int mode) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<RootWindowViews> self(this);
        CefPostTask(TID_UI, [self, mode] { self->Show(mode); });
        return;
    }
    // A mode asked for while there is no window is dropped, not kept for later.
    if (!views_window_) return;
    // The actions are worked out once, from the state before the first of them runs, and carried
    // out in the order given.
    for (WindowAction action : show_actions(mode, views_window_->IsMaximized(), views_window_->IsMinimized())) {
        switch (action) {
            case WindowAction::Show: views_window_->Show(); break;
            case WindowAction::Minimize: views_window_->Minimize(); break;
            case WindowAction::Maximize: views_window_->Maximize(); break;
            case WindowAction::Restore: views_window_->Restore(); break;
            case WindowAction::Raise: views_window_->Activate(); break;
        }
    }
    // A desktop may drop a hidden window's icon changes; showing applies the stored count again.
    if (badge_set_) views_window_->SetBadgeCount(badge_count_);
}

void RootWindowViews::SetBadgeCount(int count) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<RootWindowViews> self(this);
        CefPostTask(TID_UI, [self, count] { self->SetBadgeCount(count); });
        return;
    }
    badge_count_ = count;
    // Tells a count of 0 from no count: after SetBadgeCount(0) a Show applies 0, before the first
    // call it leaves the badge alone.
    badge_set_ = true;
    if (views_window_) views_window_->SetBadgeCount(count);
}

void RootWindowViews::Hide() {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<RootWindowViews> self(this);
        CefPostTask(TID_UI, [self] { self->Hide(); });
        return;
    }
    if (views_window_) views_window_->Hide();
}

void RootWindowViews::SetBounds(const CefRect& bounds) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<RootWindowViews> self(this);
        CefPostTask(TID_UI, [self, bounds] { self->SetBounds(bounds); });
        return;
    }
    if (views_window_) views_window_->SetBounds(bounds);
}

void RootWindowViews::Close(bool force) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<RootWindowViews> self(this);
        CefPostTask(TID_UI, [self, force] { self->Close(force); });
        return;
    }
    if (views_window_) views_window_->Close(force);
}

CefWindowHandle RootWindowViews::GetWindowHandle() const {
    return browser_ ? browser_->GetHost()->GetWindowHandle() : nullptr;
}

void RootWindowViews::OnBrowserCreated(CefRefPtr<CefBrowser> browser) { browser_ = browser; }

void RootWindowViews::OnBrowserClosed(CefRefPtr<CefBrowser>) {
    browser_ = nullptr;
    // The handler was given a plain pointer to this object and may be held elsewhere too, so it is
    // detached before our reference goes.
    if (client_handler_) client_handler_->DetachDelegate();
    client_handler_ = nullptr;
    browser_destroyed_ = true;
    ClosedPart();
}

void RootWindowViews::OnViewsWindowDestroyed(CefRefPtr<ViewsWindow>) {
    // Cleared at once, so calls that come before the task runs find no window; the flag is left to
    // the task, which keeps the delegate from being told inside this callback.
    views_window_ = nullptr;
    CefRefPtr<RootWindowViews> self(this);
    CefPostTask(TID_UI, [self] {
        self->window_destroyed_ = true;
        self->ClosedPart();
    });
}

void RootWindowViews::ClosedPart() {
    // Either part may go first. If the browser does, window_destroyed_ is still false and this
    // returns; the window's task then gets through and reports.
    if (!browser_destroyed_ || !window_destroyed_ || closed_reported_) return;
    closed_reported_ = true;
    if (delegate_) delegate_->OnRootWindowClosed(this);
}

void RootWindowViews::OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<RootWindowViews> self(this);
        CefPostTask(TID_UI, [self, regions] { self->OnSetDraggableRegions(regions); });
        return;
    }
    if (views_window_) views_window_->SetDraggableRegions(regions);
}

void RootWindowViews::OnPageMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefProcessId,
                                    CefRefPtr<CefProcessMessage> message) {
    if (!message || !browser || !delegate_) return;
    const std::string name = message->GetName().ToString();
    // 0 is Show's normal mode, so -1 marks a name that is not handled here; such messages are
    // ignored.
    int mode = -1;
    if (name == "Window.Minimize") mode = 1;
    else if (name == "Window.Maximize") mode = 2;
    if (mode < 0) return;
    // The window is found by the sending browser's id; when no open window has that browser,
    // nothing happens.
    if (CefRefPtr<RootWindowViews> window = delegate_->FindWindowByBrowserId(browser->GetIdentifier()))
        window->Show(mode);
}

void RootWindowViews::SavePlacement(const PlacementInfo& placement) {
    if (delegate_) delegate_->SavePlacement(placement_key_, placement);
}

bool RootWindowViews::LoadPlacement(PlacementInfo& placement) {
    return delegate_ && delegate_->LoadPlacement(placement_key_, placement);
}

}  // namespace com::corvelant::client::ui
