// The eleven family classes of the browser-side page API. Each implements its family interface for
// itself and keeps a plain pointer to the whole binding object. Until a family's bodies are built, a
// call reaches the interface's default body, which throws (the dispatcher logs it and answers
// nothing). General and Messenger share the one virtual reference-count base of the binding object.
#pragma once

#include "cef/cef_base.h"
#include "page_api/binding_bases.h"
#include "page_binding/account_family.h"
#include "page_binding/general_family.h"
#include "page_binding/server_family.h"
#include "page_binding/ui_family.h"
#include "page_api/page_values.h"
#include "voice_lib/voice_lib_api.h"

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

class CVBindingBrowserAudio : public CVBindingBaseAudio<CVBindingBrowserAudio> {
public:
    explicit CVBindingBrowserAudio(CVBindingBrowser* binding) : binding_(binding) {}

    // Sound modes and devices; a device type other than 0 is the capture side.
    void getAudioModeList(int type, Callback<uint32, vector<string>> reply) override;
    void getAudioDefaultDevice(int type, string mode, Callback<uint32, PropertyMap> reply) override;
    void getAudioDefaultMode(int type, Callback<uint32, string> reply) override;
    void getAudioCurrentMode(uint64 handler, int type, Callback<uint32, string> reply) override;
    void getAudioCurrentDevice(uint64 handler, int type, string ignored, Callback<uint32, string, bool> reply) override;
    void openAudioDevice(uint64 handler, int type, string mode, string device, Callback<uint32> reply) override;
    // Capture closes at once. Playback runs out first: the reply waits under the connection's
    // playback-close code until the library reports the close; a second close meanwhile gets 1796.
    void closeAudioDevice(uint64 handler, int type, Callback<uint32> reply) override;
    void getAudioDeviceList(int type, string mode, Callback<uint32, vector<PropertyMap>> reply) override;

    // Stops the capture power meter's worker; a step of the binding's shut-down. Empty until the
    // power meter lands.
    void stopPowerMeterWorker() {}

protected:
    CVBindingBrowser* binding_;
};

class CVBindingBrowserChannel : public CVBindingBaseChannel<CVBindingBrowserChannel> {
public:
    explicit CVBindingBrowserChannel(CVBindingBrowser* binding) : binding_(binding) {}
    // The connection's channel tree: {"root_channels": entries of the top-level channels in display
    // order, "sub_channels": {parent id: entries of its sub-channels in display order}}, each entry
    // {"id", "parent_id", "order" (decimal texts), "variables"}. Never throws: what the server sent
    // wrong is mended and logged (see channel_tree.cpp).
    static PropertyMap build_channel_tree(const VoiceLibApi& api, uint64 connection);

protected:
    CVBindingBrowser* binding_;
};
CV_BROWSER_FAMILY(Client)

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

#undef CV_BROWSER_FAMILY

}  // namespace com::corvelant::client::ui
