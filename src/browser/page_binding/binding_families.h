// The eleven family classes of the browser-side page API. Each implements its family interface for
// itself and keeps a plain pointer to the whole binding object. Until a family's bodies are built, a
// call reaches the interface's default body, which throws (the dispatcher logs it and answers
// nothing). General and Messenger share the one virtual reference-count base of the binding object.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <memory>

#include "cef/cef_base.h"
#include "page_api/binding_bases.h"
#include "page_binding/permission_family.h"
#include "page_binding/account_family.h"
#include "page_binding/general_family.h"
#include "page_binding/identity_family.h"
#include "page_binding/server_family.h"
#include "page_binding/ui_family.h"
#include "messenger_callbacks/messenger_callback_registry.h"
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

class AudioTestRecorder;
class PowerMeter;
class ClientVolumeStore;

class CVBindingBrowserAudio : public CVBindingBaseAudio<CVBindingBrowserAudio> {
public:
    // Loads the remembered client volumes and mutes; the meter starts stopped.
    explicit CVBindingBrowserAudio(CVBindingBrowser* binding);
    // Stops a meter still running and saves unsaved client volumes and mutes.
    ~CVBindingBrowserAudio() override;

    void activateCaptureDevice(uint64 handler, Callback<uint32> reply) override;
    void getPreProcessorInfoValue(uint64 handler, string name, Callback<uint32, float> reply) override;
    void getPreProcessorConfigValue(uint64 handler, string name, Callback<uint32, string> reply) override;
    void setPreProcessorConfigValue(uint64 handler, string name, string value, Callback<uint32> reply) override;
    void getPlaybackConfigValue(uint64 handler, string name, Callback<uint32, float> reply) override;
    void setPlaybackConfigValue(uint64 handler, string name, string value, Callback<uint32> reply) override;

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

    // The capture level meter (power_meter.cpp): the worker runs while a start is outstanding.
    void startPowerDbMeter(Callback<uint32> reply) override;
    void stopPowerDbMeter(Callback<uint32> reply) override;

    void audioTest(uint64 handler, int mode, Callback<uint32> reply) override;
    void playWaveFile(uint64 handler, string name, Callback<uint32> reply) override;
    void playWaveFileHandle(uint64 handler, string path, bool loop, Callback<uint32, uint64> reply) override;
    void pauseWaveFileHandle(uint64 handler, uint64 wave, bool pause, Callback<uint32> reply) override;
    void closeWaveFileHandle(uint64 handler, uint64 wave, Callback<uint32> reply) override;
    void setVoiceRecording(uint64 handler, bool recording, Callback<uint32> reply) override;
    void setAllowanceWhispersFrom(uint64 handler, uint16 client, bool allow, Callback<uint32> reply) override;

    // Client volumes and mutes (client_volumes.cpp).
    void setClientVolumeModifier(uint64 handler, uint16 client, double volume, bool remember) override;
    void getClientVolumeModifier(uint64 handler, uint16 client, Callback<uint32, float> reply) override;
    void requestSetClientsMute(uint64 handler, vector<uint16> clients, bool mute, Callback<uint32> reply) override;

    void set3DListenerAttributes(uint64 handler, PropertyMap position, PropertyMap forward, PropertyMap up) override;
    void set3DWaveAttributes(uint64 handler, uint64 wave, PropertyMap position) override;
    void set3DSettings(uint64 handler, double distance_factor, double rolloff_scale, Callback<uint32> reply) override;
    void set3DClientAttributes(uint64 handler, uint16 client, PropertyMap position) override;
    void getEncodeConfigValue(uint64 handler, string name, Callback<uint32, string> reply) override;
    // {"0": playback codes, "1": capture codes} for the sides the settings name; see
    // audio_family_values.cpp.
    void setAudio(uint64 handler, PropertyMap settings, Callback<PropertyMap> reply) override;
    void setLocalTestMode(uint64 handler, int mode, Callback<uint32> reply) override;

    // Stops the capture power meter's worker whatever the number of starts; a step of the
    // binding's shut-down.
    void stopPowerMeterWorker();

    // The remembered setting of a client of a connection (its unique identifier read first).
    struct ClientVolumeSetting {
        bool mute = false;
        float volume = 0.0f;
        uint32 error = 0;
    };
    ClientVolumeSetting get_client_volume_setting(uint64 handler, uint16 client);
    // Applies the remembered volumes and mutes to clients that became visible (a 0 id is skipped).
    // Any thread.
    void apply_client_volume_settings(uint64 handler, const vector<uint16>& clients);
    // `ports` with the remembered-volume step of `audio` unless the setup gave one of its own.
    static ConnectPorts with_client_volume_port(ConnectPorts ports, CVBindingBrowserAudio* audio);

    // The record-and-replay test behind "audioTest"; its hooks run on the library's audio threads.
    AudioTestRecorder& audio_test() { return *audio_test_; }

    // Sends "captureConnectionEvent" (the id of the connection that has the microphone, 0 when
    // none has it) when that connection is another than the page heard of last: after the page
    // activates, opens or closes a capture, after a connection ended (the microphone goes back to
    // the connection that had it before) and when a connection's own input hardware flag changes.
    // Message-handler thread.
    void report_capture_connection();

protected:
    CVBindingBrowser* binding_;

private:
    std::uint64_t capture_connection_ = 0;  // the one the page heard of last (none at the start)
    uint32 apply_device_settings(uint64 handler, const PropertyMap& settings, int type);
    PropertyMap apply_dsp_settings(uint64 handler, const PropertyMap& dsp, int type);

    std::unique_ptr<AudioTestRecorder> audio_test_;
    // Whether a refused save of the volumes may still reach the page: not from the final save
    // at the family's end, when the binding is going.
    std::shared_ptr<std::atomic<bool>> volumes_told_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<ClientVolumeStore> volumes_;
    std::unique_ptr<PowerMeter> meter_;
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
    void getChannelClientList(uint64 connection, string channel, Callback<uint32, vector<string>> reply) override;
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

    // The voice library's key-activity function; read on the input thread, so set before use.
    std::atomic<unsigned int (*)()> notify_key_activity_{nullptr};
    std::unique_ptr<input::InputManager> input_;
    std::unique_ptr<HotkeyRecorder> recorder_;
};

// The Messenger family (messenger_family.cpp): page calls go to the binding's messenger, and every
// record the messenger's worker polls comes back through handle_callback, which hops to the UI
// thread, answers the page when the return id is empty or starts with "js_" and offers the record
// to the native listeners in any case.
class CVBindingBrowserMessenger : public CVBindingBaseMessenger<CVBindingBrowserMessenger>,
                                  public virtual CefBaseRefCounted {
public:
    // Registers the whisper allow-list listeners of the contact-list answers.
    explicit CVBindingBrowserMessenger(CVBindingBrowser* binding);
    ~CVBindingBrowserMessenger() override;

    void call_method(string name, string params, string return_id) override;
    void prerequest_contact_avatars(vector<string> ids, Callback<bool> reply) override;

    // The messenger's record handler: (error, name, return id, payload). Any thread; the work is
    // done on the UI thread, in the order records arrive.
    void handle_callback(const std::string& error, const std::string& name, const std::string& return_id,
                         const std::string& payload);
    // From here on records are dropped, also those already posted; a step of the shut-down, before
    // the messenger goes. Any thread; waits for a record being delivered.
    void closeMessengerRecords();
    MessengerCallbackRegistry& messengerCallbacks() { return *callbacks_; }

protected:
    CVBindingBrowser* binding_;

private:
    struct RecordGate;
    void deliver_record(const std::string& error, const std::string& name, const std::string& return_id,
                        const std::string& payload);

    std::shared_ptr<RecordGate> gate_;
    std::unique_ptr<MessengerCallbackRegistry> callbacks_;
};

#undef CV_BROWSER_FAMILY

}  // namespace com::corvelant::client::ui
