// The eleven family classes of the browser-side page API. Each implements its family interface for
// itself and keeps a plain pointer to the whole binding object. Until a family's bodies are built, a
// call reaches the interface's default body, which throws (the dispatcher logs it and answers
// nothing). General and Messenger share the one virtual reference-count base of the binding object.
#pragma once

#include <functional>
#include <string>

#include "cef/cef_base.h"
#include "page_api/binding_bases.h"
#include "page_binding/server_family.h"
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

    // Asks the server for a channel folder's files. Every call for one connection, channel and
    // path waits under "fileList:<connection>:<channel>:<path>" and is answered by the server's
    // answer or the list's end, whichever comes first (channel_files.cpp).
    void requestFileList(uint64 connection, string channel_id, string password, string path,
                         Callback<PropertyMap, PropertyMap> reply) override;
    // The completion "requestFileList" waits with: ({"error", "message", "extra_message"}, extra
    // without "extra_message").
    static std::function<void(uint32, string, PropertyMap)> answer_file_list(Callback<PropertyMap, PropertyMap> reply);
    // The return code a file list of (connection, channel, path) completes.
    static std::string file_list_code(uint64 connection, uint64 channel, const std::string& path);

protected:
    CVBindingBrowser* binding_;
};

class CVBindingBrowserClient : public CVBindingBaseClient<CVBindingBrowserClient> {
public:
    explicit CVBindingBrowserClient(CVBindingBrowser* binding) : binding_(binding) {}

    // The client's avatar in the cache ("<server folder>/clients/avatar_<name>" below the data
    // folder's "cache"): answered at once when the cached file's digest is the client's avatar
    // flag, else when its download ends (client_avatars.cpp).
    void requestAvatar(uint64 connection, uint32 client_id, Callback<uint32, string> reply) override;
    // The completion of an avatar download: (status, the cache-relative path).
    static std::function<void(std::uint32_t, std::uint64_t)> answer_avatar_download(Callback<uint32, string> reply,
                                                                                   std::string server_folder,
                                                                                   std::string file_name);

protected:
    CVBindingBrowser* binding_;
};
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
CV_BROWSER_FAMILY(Ui)

#undef CV_BROWSER_FAMILY

}  // namespace com::corvelant::client::ui
