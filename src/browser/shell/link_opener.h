// Hands an address to the desktop's default program. The program's opener starts "xdg-open"
// with the address as its one argument (no shell); tests put a recording opener in its place.
#pragma once

#include <memory>
#include <string>

namespace com::corvelant::client::ui {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // UI thread. Failures are logged, not reported.
    virtual void Open(const std::string& address) = 0;
};

std::unique_ptr<LinkOpener> make_desktop_link_opener();

}  // namespace com::corvelant::client::ui
