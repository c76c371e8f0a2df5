// The eleven family classes of the browser-side page API. Each implements its family interface for
// itself and keeps a plain pointer to the whole binding object. Until a family's bodies are built, a
// call reaches the interface's default body, which throws (the dispatcher logs it and answers
// nothing). General and Messenger share the one virtual reference-count base of the binding object.
#pragma once

#include <functional>
#include <string>

#include "cef/cef_base.h"
#include "page_api/binding_bases.h"
#include "page_binding/permission_family.h"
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
    // Channel ids come as decimal text. An edit or flush (the two set functions, setChannelVariables,
    // flushChannelUpdates, requestChannelMove) answers 1538 for a text without a number, as
    // getChannelVariableAsUInt64 does; "0" names the pending new channel. The readers take such a
    // text as channel 0. Requests file their answer before the library is called (channel_family.cpp).
    void getChannelVariableAsInt(uint64 connection, string channel, uint64 property, Callback<uint32, int> reply) override;
    void getChannelVariableAsUInt64(uint64 connection, string channel, uint64 property,
                                    Callback<uint32, uint64> reply) override;
    void getChannelVariableAsString(uint64 connection, string channel, uint64 property,
                                    Callback<uint32, string> reply) override;
    void setChannelVariableAsInt(uint64 connection, string channel, uint64 property, int value,
                                 Callback<uint32> reply) override;
    void setChannelVariableAsString(uint64 connection, string channel, uint64 property, string value,
                                    Callback<uint32> reply) override;
    void flushChannelUpdates(uint64 connection, string channel, Callback<uint32> reply) override;
    void setChannelVariables(uint64 connection, string channel, PropertyMap values, Callback<uint32> reply) override;
    void getChannelClientList(uint64 connection, string channel, Callback<vector<string>> reply) override;
    void getChannelList(uint64 connection, Callback<uint32, vector<string>> reply) override;
    void getParentChannelOfChannel(uint64 connection, string channel, Callback<uint32, string> reply) override;
    // A reorder under the same parent sets the order and sends the channel's edit; another parent
    // sends a move. A parent or order text without a number answers 1538 and sends nothing.
    void requestChannelMove(uint64 connection, string channel, string parent, string order,
                            Callback<uint32> reply) override;
    void requestChannelDescription(uint64 connection, string channel, Callback<uint32> reply) override;
    void getChannelInfo(uint64 connection, string channel, Callback<uint32, PropertyMap> reply) override;
    void getChannels(uint64 connection, Callback<PropertyMap> reply) override;

protected:
    CVBindingBrowser* binding_;
};

// The Client family (client_family.cpp). The getters answer 1538 for the client's default channel
// password (13), server password (14) and default privilege key (55), which no map carries either.
// Every request files its answer before the library is called; a refusal answers at once.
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
    void getClientVariableAsInt(uint64 connection, uint16 client, uint64 property, Callback<uint32, int> reply) override;
    void getClientVariableAsUInt64(uint64 connection, uint16 client, uint64 property,
                                   Callback<uint32, uint64> reply) override;
    void getClientVariableAsString(uint64 connection, uint16 client, uint64 property,
                                   Callback<uint32, string> reply) override;
    void getClientInfo(uint64 connection, uint16 client, Callback<uint32, PropertyMap> reply) override;
    void kickFromServer(uint64 connection, vector<uint16> clients, string reason, Callback<uint32> reply) override;
    void kickFromChannel(uint64 connection, vector<uint16> clients, string reason, Callback<uint32> reply) override;
    void banClient(uint64 connection, uint16 client, string reason, uint64 seconds, Callback<uint32> reply) override;
    void requestClientProperties(uint64 connection, uint16 client, Callback<uint32> reply) override;
    void requestConnectionInfo(uint64 connection, uint16 client, Callback<uint32, PropertyMap> reply) override;
    void cleanupConnectionInfo(uint64 connection, uint16 client, Callback<uint32> reply) override;
    void setClientSelfVariableAsInt(uint64 connection, uint64 property, int value, bool flush,
                                    Callback<uint32> reply) override;
    void setClientSelfVariableAsString(uint64 connection, uint64 property, string value, bool flush,
                                       Callback<uint32> reply) override;
    void setClientSelfDescription(uint64 connection, uint16 client, string description, Callback<uint32> reply) override;
    void flushClientSelfUpdates(uint64 connection, Callback<uint32> reply) override;
    void requestClientSetIsTalker(uint64 connection, uint16 client, bool talker, Callback<uint32> reply) override;
    void requestIsTalker(uint64 connection, bool request, string message, Callback<uint32> reply) override;

protected:
    CVBindingBrowser* binding_;
};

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

#undef CV_BROWSER_FAMILY

}  // namespace com::corvelant::client::ui
