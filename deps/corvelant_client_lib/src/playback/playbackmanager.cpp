/*
 * Ties each server connection to one playback device and keeps a mixer for each device with
 * connections on it. Opening a connection registers it with the playback engine and puts its
 * channel into the device's mixer; closing or moving it takes the channel out, and a mixer left
 * without channels is erased. When a device asks for samples, its mixer pulls from its channels,
 * and a channel calls back into this class to get its connection's audio from the engine. m_items
 * is used under the manager lock and m_device_mixer under the mixer lock.
 */
#include "playback/playbackmanager.h"

#include <cstdio>

#include "corvelog/log.h"
#include "decoding/decodemanagerclient.h"
#include "soundmix/comfort_noise.h"

using com::corvelant::audio::GenericComplexSoundChannelContent;
using com::corvelant::audio::GenericSoundChannelMixer;
using com::corvelant::audio::PlaybackLock;
using com::corvelant::audio::SoundRender3DInfo;

namespace {
constexpr const char* kChannel = "PlaybackMgr";
}

PlaybackManager::PlaybackManager(const Callbacks& callbacks, GenericPlayback::Options options) {
    m_playback = std::make_unique<GenericPlayback>(
        callbacks,
        [this](const DeviceKey& device, const std::string& key,
               const com::corvelant::audio::playback::DeviceSettingValue& value) {
            set_device_config_value(device, key, value);
        },
        std::move(options));
    // The two objects point at each other, so the playback is built first, handed to the decode
    // manager, and only then told about it.
    m_decode_manager = std::make_unique<DecodeManagerClient>(m_playback.get());
    m_playback->setDecodeManager(m_decode_manager.get());
}

PlaybackManager::~PlaybackManager() {
    {
        std::lock_guard manager(m_manager_lock);
        std::lock_guard mixers(m_mixer_lock);
        // The manager may only be destroyed once no fill is running: a busy mixer would still be
        // used by its fill after the clear below.
        for (auto& [key, info] : m_device_mixer) CVLOG_ASSERT_CH(!info->m_busy, {}, kChannel, 0);
        // Mixers hold raw channel pointers and the items own the channels, so channels leave their
        // mixers before m_items is cleared.
        for (auto& [connection, item] : m_items) {
            auto it = m_device_mixer.find(item->m_device_ident);
            if (it != m_device_mixer.end()) it->second->mixer->removeChannel(item->channel.get());
        }
        m_device_mixer.clear();
        m_items.clear();
    }
    // The playback was given a raw pointer to the decode manager, so it goes first. Both locks are
    // released by now, because the setting callback passed to the playback takes them.
    m_playback.reset();
    m_decode_manager.reset();
}

bool PlaybackManager::is_device_used(const std::string& modeId, const std::string& deviceId) {
    std::lock_guard guard(m_manager_lock);
    return deviceUsed(m_items, {modeId, deviceId}, /*explicitlyOnly=*/false);
}

std::string PlaybackManager::get_default_device_used(const std::string& modeId) {
    std::lock_guard guard(m_manager_lock);
    return defaultDeviceUsed(m_items, modeId);
}

bool PlaybackManager::is_device_used_explicitly(const std::string& modeId, const std::string& deviceId) {
    std::lock_guard guard(m_manager_lock);
    return deviceUsed(m_items, {modeId, deviceId}, /*explicitlyOnly=*/true);
}

// Returns the device's mixer, creating it with its comfort noise on first use. The caller holds
// m_mixer_lock. The map stores a pointer, so the reference stays valid until that entry is erased.
PlaybackManager::Device_Mixer_Info& PlaybackManager::mixerFor(const DeviceKey& key) {
    auto& slot = m_device_mixer[key];
    if (!slot) {
        slot = std::make_unique<Device_Mixer_Info>();
        slot->mixer = std::make_unique<GenericSoundChannelMixer>(48000, 500, false);
        std::unique_ptr<com::corvelant::audio::playback::I_Dsp> cng =
            std::make_unique<com::corvelant::audio::playback::Cng>();
        slot->mixer->swapDsp(cng);
    }
    return *slot;
}

// Runs the operation at once when no fill uses the mixer, otherwise queues it. The caller holds
// m_mixer_lock, which also guards m_busy. Queued operations run in the order they were added, so a
// removal followed by an addition keeps its meaning.
void PlaybackManager::change(Device_Mixer_Info& info, std::function<void(Device_Mixer_Info&)> operation) {
    if (info.m_busy == 0) {
        operation(info);
    } else {
        info.deferred.push_back(std::move(operation));
    }
}

void PlaybackManager::removeIfEmpty(const DeviceKey& key) {
    auto it2 = m_device_mixer.find(key);
    // Queued operations keep the mixer alive, since the last fill still has to run them; that fill
    // then does its own check for an empty mixer.
    if (it2 == m_device_mixer.end() || it2->second->mixer->hasChannels() || !it2->second->deferred.empty()) return;
    // Removals during a fill are queued, so a mixer with no channels and an empty queue cannot be
    // in use.
    CVLOG_ASSERT_CH(!it2->second->m_busy, {}, kChannel, 0);
    m_device_mixer.erase(it2);
}

uint16_t PlaybackManager::open_device(SoundConnection* connection, const std::string& modeId,
                                      const std::string& deviceId, bool followsDefault, GenericPlayback*& playback,
                                      DecodeManagerClient*& decodeManager) {
    std::lock_guard guard(m_manager_lock);
    if (!m_playback) return cverr::sound_could_not_open_playback;
    // A connection has at most one device; this check comes before registerDevice(), so a second
    // open leaves the first one untouched.
    if (m_items.count(connection)) return cverr::sound_handler_has_device;
    if (m_playback->registerDevice(connection) != 0) return cverr::sound_could_not_open_playback;
    auto item = std::make_unique<PlaybackItem>();
    item->m_device_ident = {modeId, deviceId};
    item->followsDefault = followsDefault;
    item->channel = std::make_unique<GenericComplexSoundChannelContent>(
        [this, connection](int16_t* out, int frames, int channels, const uint32_t* speakers, uint32_t* mask,
                           const SoundRender3DInfo*, const SpeakerChannelInfo* layout, PlaybackLock*) {
            fill_connection_samples(out, frames, channels, speakers, mask, layout, connection);
        },
        48000, 500);
    // The output pointers are set only after the last check that can fail, and ownership stays
    // with this manager.
    playback = m_playback.get();
    decodeManager = m_decode_manager.get();
    {
        std::lock_guard mixers(m_mixer_lock);
        Device_Mixer_Info& info = mixerFor(item->m_device_ident);
        // The raw pointer stays good when the item moves into m_items below, because only the
        // unique_ptr moves and not the channel it owns.
        GenericComplexSoundChannelContent* channel = item->channel.get();
        // If a fill is using the mixer, the open still returns 0 and the channel joins when that
        // fill ends.
        change(info, [channel](Device_Mixer_Info& i) {
            i.mixer->addChannel(channel);
            channel->setActive(true);
        });
    }
    m_items.emplace(connection, std::move(item));
    return 0;
}

// Works in three stages: mark the item as closing, stop its playback without the manager lock,
// then remove item and channel. The output strings stay as they were when the connection has no
// device or another close is already at work.
void PlaybackManager::close_device(SoundConnection* connection, std::string& modeId, std::string& deviceId) {
    {
        std::lock_guard guard(m_manager_lock);
        auto it = m_items.find(connection);
        if (it == m_items.end() || it->second->closing) return;
        // The item stays while its playback stops, so an open of this connection meanwhile answers
        // that it has a device; only this close unregisters it.
        it->second->closing = true;
    }
    // Stopping reports each talker's stop to the connection, which takes the handler lock; a
    // handler calls into this manager under that lock, so the manager lock is not held here.
    (void)m_playback->unregisterDevice(connection);
    std::lock_guard guard(m_manager_lock);
    // The item is looked up again because the lock was released in between, and an open of another
    // connection may have rehashed the map and invalidated the earlier iterator.
    auto it = m_items.find(connection);
    if (it == m_items.end()) return;
    modeId = it->second->m_device_ident.first;
    deviceId = it->second->m_device_ident.second;
    // std::function needs a callable that can be copied, which a lambda holding a unique_ptr is
    // not, so ownership moves to a shared_ptr.
    std::shared_ptr<PlaybackItem> item(it->second.release());
    m_items.erase(it);
    std::lock_guard mixers(m_mixer_lock);
    auto it2 = m_device_mixer.find(item->m_device_ident);
    if (it2 == m_device_mixer.end()) return;
    // The item lives until the removal has run (at once, or when the running fill ends).
    change(*it2->second, [item](Device_Mixer_Info& i) { i.mixer->removeChannel(item->channel.get()); });
    // If the removal ran at once this can erase the mixer; if it was queued, the fill that runs it
    // does so.
    removeIfEmpty(item->m_device_ident);
}

// Moves the connections of this mode that follow the default; those on an explicitly chosen device
// stay. With two followers on "A" and "B" as the new device, an empty oldDeviceId becomes "A",
// both channels move to the mixer of "B", and the mixer of "A" goes once its last channel has
// left.
void PlaybackManager::change_default_device(const std::string& modeId, const std::string& newDeviceId,
                                            std::string& oldDeviceId) {
    std::lock_guard guard(m_manager_lock);
    for (auto& [connection, item] : m_items) {
        if (item->m_device_ident.first != modeId || !item->followsDefault) continue;
        // Followers of one mode are expected to share a device: the first one fills an empty
        // oldDeviceId and the others are checked against it.
        if (!oldDeviceId.empty()) {
            CVLOG_ASSERT_CH(oldDeviceId == item->m_device_ident.second, {}, kChannel, 0);
        } else {
            oldDeviceId = item->m_device_ident.second;
        }
        std::lock_guard mixers(m_mixer_lock);
        GenericComplexSoundChannelContent* channel = item->channel.get();
        auto it2 = m_device_mixer.find(item->m_device_ident);
        if (it2 != m_device_mixer.end()) {
            change(*it2->second, [channel](Device_Mixer_Info& i) { i.mixer->removeChannel(channel); });
            removeIfEmpty(item->m_device_ident);
        }
        // The ident changes only after the old mixer was looked up, since it is the key for that
        // lookup.
        item->m_device_ident = {modeId, newDeviceId};
        change(mixerFor(item->m_device_ident), [channel](Device_Mixer_Info& i) {
            i.mixer->addChannel(channel);
            channel->setActive(true);
        });
    }
}

std::vector<SoundConnection*> PlaybackManager::set_device_available(const std::string& modeId,
                                                                    const std::string& deviceId, bool available) {
    std::lock_guard guard(m_manager_lock);
    std::vector<SoundConnection*> changed;
    for (auto& [connection, item] : m_items) {
        // deviceLost equal to available means the state really changes. A device reported
        // unavailable twice gives its connections the first time and an empty list the second.
        if (item->m_device_ident != DeviceKey(modeId, deviceId) || item->deviceLost != available) continue;
        item->deviceLost = !available;
        changed.push_back(connection);
    }
    return changed;
}

uint16_t PlaybackManager::get_device(SoundConnection* connection, std::string& deviceId, bool& followsDefault) {
    std::lock_guard guard(m_manager_lock);
    auto it = m_items.find(connection);
    if (it == m_items.end()) return cverr::sound_no_playback_device;
    deviceId = it->second->m_device_ident.second;
    followsDefault = it->second->followsDefault;
    return 0;
}

uint16_t PlaybackManager::get_mode(SoundConnection* connection, std::string& modeId) {
    std::lock_guard guard(m_manager_lock);
    auto it = m_items.find(connection);
    if (it == m_items.end()) return cverr::sound_no_playback_device;
    modeId = it->second->m_device_ident.first;
    return 0;
}

// Unlike get_device() and get_mode(), which leave their output alone on failure, this clears both
// strings when the connection has no device.
void PlaybackManager::get_device_info(SoundConnection* connection, std::string& modeId, std::string& deviceId) {
    std::lock_guard guard(m_manager_lock);
    auto it = m_items.find(connection);
    if (it == m_items.end()) {
        modeId.clear();
        deviceId.clear();
        return;
    }
    modeId = it->second->m_device_ident.first;
    deviceId = it->second->m_device_ident.second;
}

std::set<SoundConnection*> PlaybackManager::get_connections_for_device(const std::string& modeId,
                                                                       const std::string& deviceId) {
    std::lock_guard guard(m_manager_lock);
    std::set<SoundConnection*> result;
    for (auto& [connection, item] : m_items) {
        if (item->m_device_ident == DeviceKey(modeId, deviceId)) result.insert(connection);
    }
    return result;
}

bool PlaybackManager::hasMixer(const std::string& modeId, const std::string& deviceId) {
    std::lock_guard mixers(m_mixer_lock);
    return m_device_mixer.count({modeId, deviceId}) != 0;
}

uint16_t PlaybackManager::fill_device_samples(const std::string& modeId, const std::string& deviceId,
                                              const SpeakerChannelInfo& speakers, int16_t* samples, int frames,
                                              uint32_t& channelMask) {
    const DeviceKey key(modeId, deviceId);
    Device_Mixer_Info* info;
    {
        std::lock_guard mixers(m_mixer_lock);
        auto it = m_device_mixer.find(key);
        if (it == m_device_mixer.end()) return cverr::sound_no_playback_device;
        info = it->second.get();
        // The count is raised under the lock and keeps the entry from being erased, so info can be
        // used below without holding the lock during the mixing.
        ++info->m_busy;
    }
    channelMask = 0;
    info->mixer->fill(samples, frames, nullptr, &speakers, &channelMask, /*fillSilence=*/true);
    info->mixer->endFill();
    if (m_fill_hook) {
        // The hook is moved out and cleared before the call, so it runs for one fill and may
        // install another one itself.
        auto hook = std::move(m_fill_hook);
        m_fill_hook = nullptr;
        hook();
    }
    {
        std::lock_guard mixers(m_mixer_lock);
        // With two fills at work the count goes from 2 to 1 and the first leaves the queue alone;
        // the second brings it to 0 and runs everything queued.
        if (--info->m_busy == 0) {
            while (!info->deferred.empty()) {
                auto operation = std::move(info->deferred.front());
                info->deferred.pop_front();
                operation(*info);
            }
            if (!info->mixer->hasChannels()) {
                auto it = m_device_mixer.find(key);
                CVLOG_ASSERT_CH(it != m_device_mixer.end(), {}, kChannel, 0);
                // Removals that were queued may have emptied the mixer, and nobody else erases it
                // then. info is dangling after this line.
                m_device_mixer.erase(it);
            }
        }
    }
    return channelMask == 0 ? cverr::sound_no_data : 0;
}

void PlaybackManager::fill_connection_samples(int16_t* out, int frames, int channelCount, const uint32_t* speakers,
                                              uint32_t* fillMask, const SpeakerChannelInfo* layout,
                                              SoundConnection* connection) {
    // A mask of 0 marks this connection as having contributed nothing, whatever the failed call
    // left in it.
    if (m_playback->fillConnection(connection, out, frames, channelCount, speakers, fillMask, layout) != 0) *fillMask = 0;
}

void PlaybackManager::refresh_config_value(SoundConnection* connection, const std::string& key) {
    std::string modeId, deviceId;
    get_device_info(connection, modeId, deviceId);
    std::lock_guard guard(m_manager_lock);
    std::lock_guard mixers(m_mixer_lock);
    // m_mixer_lock is not recursive and set_device_config_value() takes it, so the setting
    // callback must not run on this thread inside this call.
    m_playback->queueDeviceSetting({modeId, deviceId}, key);
}

void PlaybackManager::set_device_config_value(const DeviceKey& device, const std::string& key,
                                              const com::corvelant::audio::playback::DeviceSettingValue& value) {
    std::lock_guard guard(m_manager_lock);
    std::lock_guard mixers(m_mixer_lock);
    auto it = m_device_mixer.find(device);
    // A value for a device that has no mixer is dropped.
    if (it == m_device_mixer.end()) return;
    std::string text;
    if (const bool* flag = std::get_if<bool>(&value)) {
        text = *flag ? "true" : "false";
    } else {
        char buffer[64];
        // The mixer takes settings as text: 0.5 becomes "0.500000". The largest float has 39
        // digits before the point, so 64 characters are enough.
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(std::get<float>(value)));
        text = buffer;
    }
    if (!text.empty()) (void)it->second->mixer->setDspValue(key, text);
}
