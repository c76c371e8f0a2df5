/*
 * Holds a counted reference to each root window from its creation until it reports itself closed,
 * and is the delegate those windows call back for their request context, their placement and
 * lookups by browser id. When a closing window leaves the set empty, the last-closed callback
 * runs.
 */
#include "shell/root_window_manager.h"

#include "cef/cef_task.h"

namespace com::corvelant::client::ui {

bool ClientRequestContextHandler::OnBeforePluginLoad(const CefString& mime_type, const CefString&, bool,
                                                     const CefString&, CefRefPtr<CefWebPluginInfo>,
                                                     cef_plugin_policy_t* plugin_policy) {
    // False leaves the policy as it came, which also covers a PDF that is already allowed; true
    // says that the policy was changed.
    if (!plugin_policy || *plugin_policy == PLUGIN_POLICY_ALLOW || mime_type.ToString() != "application/pdf")
        return false;
    *plugin_policy = PLUGIN_POLICY_ALLOW;
    return true;
}

RootWindowManager::RootWindowManager(std::filesystem::path placement_file, std::function<void()> on_last_closed)
    : placement_file_(std::move(placement_file)), on_last_closed_(std::move(on_last_closed)) {}

RootWindowManager::~RootWindowManager() {
    // Members would be destroyed in reverse order of declaration, the context first; clearing here
    // lets go of the windows before the context.
    windows_.clear();
    request_context_ = nullptr;
}

CefRefPtr<RootWindowViews> RootWindowManager::CreateRootWindow(const std::string& key, const CefRect& initial_bounds,
                                                              const std::string& url,
                                                              const CefBrowserSettings& settings,
                                                              const std::string& main_url) {
    CefRefPtr<RootWindowViews> window(new RootWindowViews());
    if (CefCurrentlyOn(TID_UI)) {
        // Added before Initialize, so that a window whose creation fails is already in the set
        // when its closing is reported. From another thread the insertion is likewise posted ahead
        // of the task that creates the browser.
        windows_.insert(window);
    } else {
        CefPostTask(TID_UI, [this, window] { windows_.insert(window); });
    }
    window->Initialize(this, key, initial_bounds, settings, url.empty() ? main_url : url);
    return window;
}

void RootWindowManager::CloseAllWindows(bool force) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, [this, force] { CloseAllWindows(force); });
        return;
    }
    const auto windows = windows_;  // a window may leave the set while it closes
    for (const auto& window : windows) window->Close(force);
}

CefRefPtr<RootWindowViews> RootWindowManager::FindWindowByBrowserId(int browser_id) {
    for (const auto& window : windows_) {
        // Null until the browser is created and again after it closes; such a window matches no
        // id.
        CefRefPtr<CefBrowser> browser = window->GetBrowser();
        if (browser && browser->GetIdentifier() == browser_id) return window;
    }
    return nullptr;
}

CefRefPtr<CefRequestContext> RootWindowManager::RequestContextFor(RootWindowViews*) {
    // Made on the first request and then handed to each window, whichever one asks.
    if (!request_context_)
        request_context_ =
            cef_create_context_shared(cef_request_context_get_global_context(), new ClientRequestContextHandler());
    return request_context_;
}

void RootWindowManager::OnRootWindowClosed(RootWindowViews* window) {
    // Keeps the window alive through the rest of this call, even if the set held the last other
    // reference.
    CefRefPtr<RootWindowViews> keep(window);
    windows_.erase(keep);
    if (windows_.empty() && on_last_closed_) on_last_closed_();
}

void RootWindowManager::SavePlacement(const std::string& key, const PlacementInfo& placement) {
    save_placement(placement_file_, key, placement);
}

bool RootWindowManager::LoadPlacement(const std::string& key, PlacementInfo& placement) {
    return load_placement(placement_file_, key, placement);
}

}  // namespace com::corvelant::client::ui
