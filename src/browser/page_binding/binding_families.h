// The eleven family classes of the browser-side page API. Each implements its family interface for
// itself and keeps a plain pointer to the whole binding object. Until a family's bodies are built, a
// call reaches the interface's default body, which throws (the dispatcher logs it and answers
// nothing). General and Messenger share the one virtual reference-count base of the binding object.
#pragma once

#include "cef/cef_base.h"
#include "page_api/binding_bases.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;

#define CV_BROWSER_FAMILY(Family, ...)                                                             \
    class CVBindingBrowser##Family : public CVBindingBase##Family<CVBindingBrowser##Family> __VA_ARGS__ { \
    public:                                                                                        \
        explicit CVBindingBrowser##Family(CVBindingBrowser* binding) : binding_(binding) {}        \
                                                                                                   \
    protected:                                                                                     \
        CVBindingBrowser* binding_;                                                                \
    };

CV_BROWSER_FAMILY(Account)

class CVBindingBrowserAudio : public CVBindingBaseAudio<CVBindingBrowserAudio> {
public:
    explicit CVBindingBrowserAudio(CVBindingBrowser* binding) : binding_(binding) {}
    // Stops the capture power meter's worker; a step of the binding's shut-down. Empty until the
    // power meter lands.
    void stopPowerMeterWorker() {}

protected:
    CVBindingBrowser* binding_;
};

CV_BROWSER_FAMILY(Channel)
CV_BROWSER_FAMILY(Client)
CV_BROWSER_FAMILY(General, , public virtual CefBaseRefCounted)

class CVBindingBrowserHotkey : public CVBindingBaseHotkey<CVBindingBrowserHotkey> {
public:
    explicit CVBindingBrowserHotkey(CVBindingBrowser* binding) : binding_(binding) {}
    // Reloads the stored hotkey profiles into the hotkey input; a step of the binding's start-up.
    // Empty until the hotkeys land.
    void reload_hotkeys() {}

protected:
    CVBindingBrowser* binding_;
};

CV_BROWSER_FAMILY(Identity)
CV_BROWSER_FAMILY(Messenger, , public virtual CefBaseRefCounted)
CV_BROWSER_FAMILY(Permissions)
CV_BROWSER_FAMILY(Server)
CV_BROWSER_FAMILY(Ui)

#undef CV_BROWSER_FAMILY

}  // namespace com::corvelant::client::ui
