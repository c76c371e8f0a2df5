// The playback half of the sound device side: which server connection plays on which playback
// device, one mixer (with comfort noise) per device in use, and the device's mixed samples when the
// device asks. Owns the playback engine and the decode manager.
//
// Locks: manager lock, then mixer lock. A device fill takes only the mixer lock, for a lookup and a
// busy count at each end; a change to a mixer that a fill is using waits in the mixer's deferred
// list and is run by the fill that ends last, so a fill never sees a channel change or a deleted
// item, and never waits for one. Neither lock is held while a connection hears of a talker's stop:
// the connection takes its handler lock, under which the handler calls into this manager.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devicelinks/i_device_manager.h"
#include "playback/genericplayback.h"
#include "soundmix/genericsoundchannel.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

class DecodeManagerClient;
class SoundConnection;

class PlaybackManager final : public I_Device_Manager {
public:
    using Callbacks = com::corvelant::audio::playback::PlaybackCallbacks;
    using GenericPlayback = com::corvelant::audio::playback::GenericPlayback;

    explicit PlaybackManager(const Callbacks& callbacks, GenericPlayback::Options options = {});
    ~PlaybackManager() override;
    PlaybackManager(const PlaybackManager&) = delete;
    PlaybackManager& operator=(const PlaybackManager&) = delete;

    bool is_device_used(const std::string& modeId, const std::string& deviceId) override;
    std::string get_default_device_used(const std::string& modeId) override;
    bool is_device_used_explicitly(const std::string& modeId, const std::string& deviceId) override;

    [[nodiscard]] uint16_t open_device(SoundConnection* connection, const std::string& modeId,
                                       const std::string& deviceId, bool followsDefault, GenericPlayback*& playback,
                                       DecodeManagerClient*& decodeManager);
    void close_device(SoundConnection* connection, std::string& modeId, std::string& deviceId);
    void change_default_device(const std::string& modeId, const std::string& newDeviceId, std::string& oldDeviceId);
    std::vector<SoundConnection*> set_device_available(const std::string& modeId, const std::string& deviceId,
                                                       bool available);
    [[nodiscard]] uint16_t get_device(SoundConnection* connection, std::string& deviceId, bool& followsDefault);
    [[nodiscard]] uint16_t get_mode(SoundConnection* connection, std::string& modeId);
    void get_device_info(SoundConnection* connection, std::string& modeId, std::string& deviceId);
    std::set<SoundConnection*> get_connections_for_device(const std::string& modeId, const std::string& deviceId);
    [[nodiscard]] uint16_t fill_device_samples(const std::string& modeId, const std::string& deviceId,
                                               const SpeakerChannelInfo& speakers, int16_t* samples, int frames,
                                               uint32_t& channelMask);
    void refresh_config_value(SoundConnection* connection, const std::string& key);
    void set_device_config_value(const DeviceKey& device, const std::string& key,
                                 const com::corvelant::audio::playback::DeviceSettingValue& value);

    GenericPlayback& playback() { return *m_playback; }
    DecodeManagerClient& decodeManager() { return *m_decode_manager; }
    bool hasMixer(const std::string& modeId, const std::string& deviceId);

    // Runs `hook` inside the next fill of any device, while its mixer is busy (tests).
    void setFillHook(std::function<void()> hook) { m_fill_hook = std::move(hook); }

private:
    struct PlaybackItem {
        DeviceKey m_device_ident;
        bool followsDefault = false;
        std::unique_ptr<com::corvelant::audio::GenericComplexSoundChannelContent> channel;
        bool deviceLost = false;
        bool closing = false;  // a close is stopping its playback
    };
    struct Device_Mixer_Info {
        std::unique_ptr<com::corvelant::audio::GenericSoundChannelMixer> mixer;
        int m_busy = 0;
        std::list<std::function<void(Device_Mixer_Info&)>> deferred;
    };

    Device_Mixer_Info& mixerFor(const DeviceKey& key);
    void change(Device_Mixer_Info& info, std::function<void(Device_Mixer_Info&)> operation);
    void removeIfEmpty(const DeviceKey& key);
    void fill_connection_samples(int16_t* out, int frames, int channelCount, const uint32_t* speakers,
                                 uint32_t* fillMask, const SpeakerChannelInfo* layout, SoundConnection* connection);

    std::recursive_mutex m_manager_lock;
    std::unordered_map<SoundConnection*, std::unique_ptr<PlaybackItem>> m_items;
    std::mutex m_mixer_lock;
    std::map<DeviceKey, std::unique_ptr<Device_Mixer_Info>> m_device_mixer;
    std::unique_ptr<GenericPlayback> m_playback;
    std::unique_ptr<DecodeManagerClient> m_decode_manager;
    std::function<void()> m_fill_hook;
};
