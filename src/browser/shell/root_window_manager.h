// RootWindowManager: opens root windows, keeps the set of open ones, gives them one shared
// request context, closes them all on request, keeps their placement in "placement.json" of the
// data folder, and calls `on_last_closed` (the message loop's Quit) when the last one has gone.
//
// UI thread; CreateRootWindow's addition to the set and CloseAllWindows move there when called
// from another thread.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "cef/cef_request.h"
#include "shell/root_window.h"

namespace com::corvelant::client::ui {

class ClientRequestContextHandler : public CefRequestContextHandler {
public:
    // Lets PDF documents load (never asked on this browser engine, which has no plug-ins).
    bool OnBeforePluginLoad(const CefString& mime_type, const CefString& plugin_url, bool is_main_frame,
                            const CefString& top_origin_url, CefRefPtr<CefWebPluginInfo> plugin_info,
                            cef_plugin_policy_t* plugin_policy) override;

private:
    IMPLEMENT_REFCOUNTING(ClientRequestContextHandler);
};

class RootWindowManager final : public RootWindowDelegate {
public:
    RootWindowManager(std::filesystem::path placement_file, std::function<void()> on_last_closed);
    ~RootWindowManager() override;

    // `url` empty: `main_url`.
    CefRefPtr<RootWindowViews> CreateRootWindow(const std::string& key, const CefRect& initial_bounds,
                                                const std::string& url, const CefBrowserSettings& settings,
                                                const std::string& main_url);
    void CloseAllWindows(bool force);
    std::size_t WindowCount() const { return windows_.size(); }

    CefRefPtr<RootWindowViews> FindWindowByBrowserId(int browser_id) override;
    CefRefPtr<CefRequestContext> RequestContextFor(RootWindowViews* window) override;
    void OnRootWindowClosed(RootWindowViews* window) override;
    void SavePlacement(const std::string& key, const PlacementInfo& placement) override;
    bool LoadPlacement(const std::string& key, PlacementInfo& placement) override;

private:
    std::filesystem::path placement_file_;
    std::function<void()> on_last_closed_;
    std::set<CefRefPtr<RootWindowViews>> windows_;
    CefRefPtr<CefRequestContext> request_context_;
};

}  // namespace com::corvelant::client::ui
