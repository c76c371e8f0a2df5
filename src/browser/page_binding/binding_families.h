// The eleven family classes of the browser-side page API. Each implements its family interface for
// itself and keeps a plain pointer to the whole binding object. Until a family's bodies are built, a
// call reaches the interface's default body, which throws (the dispatcher logs it and answers
// nothing). General and Messenger share the one virtual reference-count base of the binding object.
#pragma once

#include <memory>

#include "cef/cef_base.h"
#include "page_api/binding_bases.h"
#include "page_binding/server_family.h"
#include "page_api/page_values.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

class CVBindingBrowser;
class HotkeyRecorder;
namespace input {
class InputManager;
}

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
CV_BROWSER_FAMILY(General, , public virtual CefBaseRefCounted)

class CVBindingBrowserHotkey : public CVBindingBaseHotkey<CVBindingBrowserHotkey> {
public:
    // Builds the input service with its keyboard and mouse and the listener that raises "onHotkey".
    explicit CVBindingBrowserHotkey(CVBindingBrowser* binding);
    ~CVBindingBrowserHotkey() override;
    // Loads the default profile's hotkeys into the input service; a step of the binding's start-up.
    void reload_hotkeys();
    // Ends a recording and stops the input service (joining its thread); a step of the binding's
    // shut-down, so that no hotkey reaches a binding that is going away.
    void stopHotkeyInput();
    // The input service, for tests that feed keys through its providers; null after the stop.
    input::InputManager* hotkeyInput() { return input_.get(); }

    void getHotkeyProfiles(Callback<vector<PropertyMap>> reply) override;
    void addHotkeyProfile(string name, Callback<uint32> reply) override;
    void deleteHotkeyProfile(string uuid, Callback<uint32> reply) override;
    void renameHotkeyProfile(string uuid, string name, Callback<uint32> reply) override;
    void getHotkeys(string uuid, Callback<uint32, vector<PropertyMap>> reply) override;
    void startInputRecording(Callback<uint32> reply, PersistentCallback<vector<PropertyMap>> keys) override;
    void stopInputRecording() override;
    void applyHotkeyProfile(int mode, PropertyMap profile, Callback<uint32> reply) override;

protected:
    CVBindingBrowser* binding_;

private:
    void reload_hotkeys_into(input::InputManager& manager);

    std::unique_ptr<input::InputManager> input_;
    std::unique_ptr<HotkeyRecorder> recorder_;
};

CV_BROWSER_FAMILY(Identity)
CV_BROWSER_FAMILY(Messenger, , public virtual CefBaseRefCounted)
CV_BROWSER_FAMILY(Permissions)
CV_BROWSER_FAMILY(Ui)

#undef CV_BROWSER_FAMILY

}  // namespace com::corvelant::client::ui
