// The identifiers of the open browsers, for the taskbar badge.
#include "page_binding/cv_binding_browser.h"

namespace com::corvelant::client::ui {

std::vector<int> CVBindingBrowser::browserIds() const {
    std::lock_guard<std::mutex> lock(browsersMutex_);
    std::vector<int> ids;
    for (const auto& browser : browsers) ids.push_back(browser->GetIdentifier());
    return ids;
}

}  // namespace com::corvelant::client::ui

namespace com::corvelant::client::ui {

CefRefPtr<CefBrowser> CVBindingBrowser::firstBrowser() const {
    std::lock_guard<std::mutex> lock(browsersMutex_);
    return browsers.empty() ? nullptr : *browsers.begin();
}

}  // namespace com::corvelant::client::ui
