/*
 * Keeps one Server_Connection_Data per registered connection and passes talker, wave, volume and
 * 3D calls on to it. Callers reach that data through withData() under a shared registry lock,
 * while registering, unregistering and starting a talker take the lock exclusively. A housekeeping
 * thread repeats runCycle(), which frees finished talkers, passes on queued device settings and
 * completes graceful stops. It sleeps without a timeout while nothing is registered or queued, so
 * code that adds work has to call workArrived(). Each connection must be unregistered before the
 * object is destroyed.
 */
#include "playback/genericplayback.h"

#include <cstdlib>
#include <list>
#include <set>
#include <shared_mutex>

#include "corvelog/log.h"
#include "decoding/decode.h"
#include "decoding/decodemanager.h"
#include "files/custom_file_helpers.h"
#include "playback/playback_sender_data.h"
#include "playback/playback_wave_file_data.h"
#include "soundlinks/sound_connection.h"
#include "soundmix/decibel.h"
#include "threads/library_thread.h"
#include "corvelant_common_lib/src/time/thread_priority.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace com::corvelant::audio::playback {

namespace {
constexpr const char* kChannel = "GenericPlayback";
}  // namespace

GenericPlayback::GenericPlayback(const PlaybackCallbacks& callbacks, DeviceSettingCallback deviceSetting)
    : GenericPlayback(callbacks, std::move(deviceSetting), Options{}) {}

GenericPlayback::GenericPlayback(const PlaybackCallbacks& callbacks, DeviceSettingCallback deviceSetting, Options options)
    : m_callbacks(callbacks), m_device_setting(std::move(deviceSetting)), m_options(std::move(options)) {
    // Spawned in the constructor body, when the members the thread uses are already initialised.
    // Without the thread, finished talkers and queued settings wait until something else calls
    // runCycle().
    if (m_options.startThread) m_thread.spawn(this, &GenericPlayback::housekeeping);
}

GenericPlayback::~GenericPlayback() {
    {
        // The flag is set under the mutex of the condition variable. Otherwise housekeeping()
        // could test it, miss the notification before falling asleep, and leave the join below
        // waiting.
        std::lock_guard guard(m_stop_mutex);
        m_stop.store(true);
    }
    m_stop_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
    CVLOG_ASSERT_CH(m_sender_context_map.empty(), {}, kChannel, 0);
}

// Runs fn while the shared lock is held, so the entry cannot be erased under it; false means the
// connection is unknown and fn did not run. fn must not register, unregister or start a talker
// here, since those need the exclusive lock and would block on this one. The lock protects the map
// and not the contents of the data: two calls may work on the same entry at once.
bool GenericPlayback::withData(SoundConnection* connection, const std::function<void(Server_Connection_Data&)>& fn) {
    std::shared_lock read(m_registry_lock);
    auto it = m_sender_context_map.find(connection);
    if (it == m_sender_context_map.end()) return false;
    fn(*it->second);
    return true;
}

uint16_t GenericPlayback::registerDevice(SoundConnection* connection) {
    {
        std::shared_lock read(m_registry_lock);
        if (m_sender_context_map.count(connection)) {
            writeLogEntry("registerDevice() ServerConnection already registered", LogLevel_ERROR, kChannel,
                          connection->getServerConnectionHandlerID());
            return 1;
        }
    }
    MixedVoiceEditCallback mixed;
    if (m_callbacks.mixedVoiceEdit) {
        auto callback = m_callbacks.mixedVoiceEdit;
        // The id is copied into the callback, so that an edit of the mixed sound does not have to
        // go through the connection.
        const uint64_t id = connection->getServerConnectionHandlerID();
        mixed = [callback, id](short* samples, int frames, int channels, const uint32_t* speakers, uint32_t* mask) {
            callback(id, samples, frames, channels, speakers, mask);
        };
    }
    // Built before the exclusive lock is taken, so rendering on other connections is held up just
    // for the insertion. With no decode manager the removal function reports success, as there is
    // no decoder to remove.
    auto data = std::make_unique<Server_Connection_Data>(
        connection, kSampleRate,
        [this](uint64_t schid, int key, bool force) {
            return m_decode_manager ? m_decode_manager->remove_client(schid, key, force) : true;
        },
        mixed);
    {
        std::unique_lock write(m_registry_lock);
        m_sender_context_map.emplace(connection, std::move(data));
    }
    workArrived();
    return 0;
}

uint16_t GenericPlayback::unregisterDevice(SoundConnection* connection) {
    // Playback is stopped while the entry can still be found. An unknown connection ends here
    // already; the second lookup covers an entry that another thread erased in between.
    if (const uint16_t error = stopPlayback(connection)) return error;
    // Declared outside the locked block so that the data is destroyed after the lock is released.
    // Its teardown then neither delays other connections nor runs inside the registry lock.
    std::unique_ptr<Server_Connection_Data> data;
    {
        std::unique_lock write(m_registry_lock);
        auto it = m_sender_context_map.find(connection);
        if (it == m_sender_context_map.end()) return cverr::invalid_handler_id;
        data = std::move(it->second);
        m_sender_context_map.erase(it);
    }
    return 0;
}

bool GenericPlayback::startTalker(SoundConnection* connection, uint64_t, int talkerKey, float volumeDb, bool priority,
                                  std::shared_ptr<Decode> decoder, int prebufferMs) {
    return startTalkerWith(connection, talkerKey, volumeDb, priority, std::move(decoder), prebufferMs);
}

// Returns false, with nothing created, for a volume that cannot be converted and for a connection
// that is unknown or closing. Otherwise the new sender gets its callbacks and position first and
// is added last, so it is fully set up when mixing can first reach it.
bool GenericPlayback::startTalkerWith(SoundConnection* connection, int talkerKey, float volumeDb, bool priority,
                                      std::shared_ptr<DecodeBase> decoder, int prebufferMs) {
    float volume = 0.0f;
    if (decibel_to_volume(volumeDb, &volume) != 0) return false;
    std::unique_lock write(m_registry_lock);
    auto it = m_sender_context_map.find(connection);
    if (it == m_sender_context_map.end() || it->second->isClosing()) return false;
    Server_Connection_Data& data = *it->second;
    SoundPosition3D position;
    connection->getInfos3D(position, static_cast<uint16_t>(talkerKey & 0xFFFF));
    // Handed to the connection's data as a raw pointer. It comes back through collect() and is
    // deleted in runCycle().
    auto* sender = new Sender_Data(&data, std::move(decoder), talkerKey, priority, volume, kSampleRate, prebufferMs);
    const uint64_t id = connection->getServerConnectionHandlerID();
    const auto clientId = static_cast<uint16_t>(std::abs(talkerKey));
    if (auto edit = m_callbacks.talkerVoiceEdit) {
        sender->setVoiceDataCallback([edit, id, clientId](short* s, int f, int c) { edit(id, clientId, s, f, c); });
    }
    if (auto post = m_callbacks.talkerPostProcess) {
        sender->channel().setPostProcessCallback(
            [post, id, clientId](int16_t* s, int f, int c, const uint32_t* speakers, int, uint32_t* mask) {
                post(id, clientId, s, f, c, speakers, mask);
            });
    }
    if (auto rolloff = m_callbacks.client3DRolloff) {
        sender->channel().set3DRolloffCallback([rolloff, id, clientId](float d, float* v) { rolloff(id, clientId, d, v); });
    }
    (void)sender->channel().set3DPosition({position.x, position.y, position.z});
    data.addSender(sender, priority);
    // Released before the connection is told, because the lock is not recursive: a handler that
    // called back into this class would block on it. A talker key of -7 is reported as client 7
    // with the flag true, a key of 7 as client 7 with the flag false.
    write.unlock();
    connection->onTalkStarted(clientId, talkerKey < 0);
    return true;
}

uint16_t GenericPlayback::releaseTalkerProcessing(SoundConnection* connection, int talkerKey) {
    return withData(connection, [&](Server_Connection_Data& d) { d.dropGainControl(talkerKey); }) ? 0 : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::getPlaybackConfigValue(SoundConnection* connection, const std::string& key, float* value) {
    // This value survives only if the connection is not found; otherwise the result of the data
    // replaces it.
    uint16_t result = cverr::invalid_handler_id;
    withData(connection, [&](Server_Connection_Data& d) { result = d.getValue(key, value); });
    return result;
}

// Queues the key and the device but no value: runCycle() works the value out from the connections
// registered at that time. Requests for the same key before the next cycle collapse into one.
void GenericPlayback::queueDeviceSetting(const DeviceKey& device, const std::string& key) {
    {
        std::lock_guard guard(m_pending_mutex);
        m_pending_settings.emplace(key, device);  // a pending entry keeps its device
    }
    workArrived();
}

uint16_t GenericPlayback::setPlaybackConfigValue(SoundConnection* connection, const std::string& key,
                                                 const std::string& value) {
    uint16_t result = cverr::invalid_handler_id;
    withData(connection, [&](Server_Connection_Data& d) { result = d.setValue(key, value); });
    return result;
}

uint16_t GenericPlayback::setTalkerPriority(SoundConnection* connection, uint16_t clientId, bool priority) {
    // The 0 says that the connection is known. Whether the client id matched a talker is not
    // reported; the same holds for the other calls here that forward to a function without a
    // result.
    return withData(connection, [&](Server_Connection_Data& d) { d.setClientPriority(clientId, priority); })
               ? 0
               : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::setClientVolume(SoundConnection* connection, uint16_t clientId, float db) {
    float factor = 0.0f;
    // Converted before the lookup, so a bad decibel value is reported even when the connection is
    // unknown as well.
    if (const uint16_t error = decibel_to_volume(db, &factor)) return error;
    return withData(connection, [&](Server_Connection_Data& d) { d.setClientVolume(clientId, factor); }) ? 0
                                                                                                       : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::setPriorityDucking(SoundConnection* connection, float db) {
    float factor = 0.0f;
    if (const uint16_t error = decibel_to_volume(db, &factor)) return error;
    return withData(connection, [&](Server_Connection_Data& d) { d.setPriorityDucking(factor); }) ? 0 : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::playWave(SoundConnection* connection, const std::string& path, bool loop, uint64_t* handle,
                                   bool withRolloff) {
    if (!handle) return cverr::invalid_parameter;
    // A non-zero value is the time from which runCycle() measures a graceful stop. New waves are
    // refused from then on, as the stop completes once the connection is idle.
    if (connection->getConnectionInfoValue() != 0) return cverr::sound_internal_playback;
    if (!CustomFileHelpers::fileExists(path)) return cverr::file_not_found;
    uint16_t result = cverr::invalid_handler_id;
    withData(connection, [&](Server_Connection_Data& d) {
        uint64_t newHandle = 0;
        // The handle has to be obtained before the rolloff callback is built, because the callback
        // copies it.
        if (!d.newWaveHandle(loop, newHandle)) {
            result = 3;
            return;
        }
        Rolloff3DCallback rolloff;
        if (withRolloff && m_callbacks.wave3DRolloff) {
            auto callback = m_callbacks.wave3DRolloff;
            const uint64_t id = connection->getServerConnectionHandlerID();
            rolloff = [callback, id, newHandle](float distance, float* volume) { callback(id, newHandle, distance, volume); };
        }
        auto wave = std::make_unique<Wave_Play_Data>(path, &d, rolloff, loop);
        // Started before it is inserted: a wave that fails to start is dropped here, and the
        // caller's handle stays unwritten.
        result = wave->start();
        if (result != 0) return;
        d.insertWave(newHandle, std::move(wave));
        *handle = newHandle;
    });
    return result;
}

// For sounds nobody needs to control: the handle is dropped, so the wave cannot be paused or
// closed by it later. It does not loop and gets no distance rolloff callback.
uint16_t GenericPlayback::playWaveFile(SoundConnection* connection, const std::string& path) {
    uint64_t ignored = 0;
    return playWave(connection, path, false, &ignored, false);
}

uint16_t GenericPlayback::playWaveFileHandle(SoundConnection* connection, const std::string& path, bool loop,
                                             uint64_t* handle) {
    return playWave(connection, path, loop, handle, true);
}

uint16_t GenericPlayback::pauseWaveFileHandle(SoundConnection* connection, uint64_t handle, bool pause) {
    return withData(connection, [&](Server_Connection_Data& d) { d.pauseWave(handle, pause); }) ? 0 : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::closeWaveFileHandle(SoundConnection* connection, uint64_t handle) {
    return withData(connection, [&](Server_Connection_Data& d) { d.closeWave(handle); }) ? 0 : cverr::invalid_handler_id;
}

// Leaves the entry registered, which is what lets resumePlayback() reopen it. unregisterDevice()
// calls this first and then removes the entry.
uint16_t GenericPlayback::stopPlayback(SoundConnection* connection) {
    return withData(connection, [](Server_Connection_Data& d) { d.stop(); }) ? 0 : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::resumePlayback(SoundConnection* connection) {
    return withData(connection, [](Server_Connection_Data& d) { d.reopen(); }) ? 0 : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::setDuckingActive(SoundConnection* connection, bool active) {
    return withData(connection, [&](Server_Connection_Data& d) { d.setDuckingActive(active); }) ? 0 : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::fillConnection(SoundConnection* connection, int16_t* out, int frames, int, const uint32_t*,
                                         uint32_t* fillMask, const SpeakerChannelInfo* speakers) {
    // For an unknown connection neither the output nor the fill mask is written; the error code is
    // the only sign of it. Rendering holds the shared lock, so a registration waits until the mix
    // is done.
    return withData(connection, [&](Server_Connection_Data& d) { d.renderMix(out, frames, speakers, fillMask); })
               ? 0
               : cverr::invalid_handler_id;
}

bool GenericPlayback::isPlaybackFinished(SoundConnection* connection) {
    // Stays false for an unknown connection, which is thus reported as not finished after the
    // assertion.
    bool idle = false;
    const bool found = withData(connection, [&](Server_Connection_Data& d) { idle = d.isIdle(); });
    CVLOG_ASSERT_CH(found, {}, kChannel, 0);
    return idle;
}

uint16_t GenericPlayback::refresh3DClientPosition(SoundConnection* connection, uint16_t clientId) {
    SoundPosition3D position;
    // The position is read from the connection before the registry lock is taken.
    connection->getInfos3D(position, clientId);
    return withData(connection, [&](Server_Connection_Data& d) {
               d.setClient3DPosition(clientId, {position.x, position.y, position.z});
           })
               ? 0
               : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::set3DWaveAttributes(SoundConnection* connection, uint64_t handle, const Vector3* position) {
    if (!position) return cverr::invalid_parameter;
    return withData(connection, [&](Server_Connection_Data& d) { d.setWave3DPosition(handle, position); })
               ? 0
               : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::set3DListenerAttributes(SoundConnection* connection, const Vector3* position,
                                                  const Vector3* forward, const Vector3* up) {
    // Null vectors are passed on as they come, unlike in set3DWaveAttributes(), which refuses a
    // null position.
    return withData(connection, [&](Server_Connection_Data& d) { d.setListener(position, forward, up); })
               ? 0
               : cverr::invalid_handler_id;
}

uint16_t GenericPlayback::set3DSettings(SoundConnection* connection, float distanceFactor, float rolloff) {
    return withData(connection, [&](Server_Connection_Data& d) { d.set3DSettings(distanceFactor, rolloff); })
               ? 0
               : cverr::invalid_handler_id;
}

// Works in two phases: it gathers finished talkers, connections to drain and stale ones under the
// shared lock, then notifies, deletes and completes stops with the lock released. The second phase
// calls out to connections and takes the lock again in withData(), which the same thread must not
// do while holding it.
void GenericPlayback::runCycle() {
    std::map<std::string, DeviceKey> pending;
    {
        std::lock_guard guard(m_pending_mutex);
        // Swapping empties the queue at once, so settings queued during the cycle are kept for the
        // next one. A key that neither branch below knows is dropped.
        pending.swap(m_pending_settings);
    }
    std::list<Sender_Data*> finished;
    std::set<SoundConnection*> drain;
    std::set<SoundConnection*> stale;
    {
        std::shared_lock read(m_registry_lock);
        for (const auto& [key, device] : pending) {
            if (key == "comfort_noise_enabled") {
                // On as soon as one connection with a status above 1 wants it. With no such
                // connection the device is still told, with false.
                bool enabled = false;
                for (auto& [connection, data] : m_sender_context_map) {
                    int status = 0;
                    if (connection->getConnectStatus(status) == 0 && status > 1 && data->comfortNoiseEnabled()) enabled = true;
                }
                if (m_device_setting) m_device_setting(device, key, enabled);
            } else if (key == "comfort_noise_volume_db") {
                // The loudest wish wins: connections asking for -30 and -20 dB give -20. The start
                // value is just a floor, and with no connection of a status above 1 the device
                // keeps its volume.
                float loudest = -200.0f;
                bool any = false;
                for (auto& [connection, data] : m_sender_context_map) {
                    int status = 0;
                    if (connection->getConnectStatus(status) == 0 && status > 1) {
                        any = true;
                        loudest = std::max(loudest, data->comfortNoiseVolumeDb());
                    }
                }
                if (any && m_device_setting) m_device_setting(device, key, loudest);
            }
        }
        for (auto& [connection, data] : m_sender_context_map) {
            const size_t before = finished.size();
            data->collect(finished, drain);
            // A grown list means that a talker of this connection has just ended. If a graceful
            // stop is under way, that may have been the last one, so the connection is checked for
            // idleness below.
            if (finished.size() != before && connection->getConnectionInfoValue() != 0) drain.insert(connection);
        }
        if (m_cycles % kStaleScanEvery == 0) {
            const uint64_t now = m_options.clock();
            for (auto& [connection, data] : m_sender_context_map) {
                const uint64_t since = connection->getConnectionInfoValue();
                // With a start at 5000 the stop is stale from 5000 + kStaleAfterMs on. A clock
                // reading before the start gives no usable age and counts as stale too, so that
                // such a stop cannot hang.
                if (since != 0 && (now >= since + kStaleAfterMs || now < since)) stale.insert(connection);
            }
        }
    }
    for (Sender_Data* sender : finished) {
        // The sender must still exist for its notification, so the deletion comes second.
        sender->notifyTalkStopped();
        delete sender;
    }
    for (SoundConnection* connection : stale) {
        writeLogEntry("Stale graceful playback detected, terminating forcefully", LogLevel_ERROR, kChannel,
                      connection->getServerConnectionHandlerID());
        connection->finishGracefulStop();
        // Taken out so that the loop below does not complete the same stop a second time.
        drain.erase(connection);
    }
    for (SoundConnection* connection : drain) {
        bool idle = false;
        // Looked up anew, since the connection may have been unregistered after the lock was
        // released. One that is not idle yet is left to a later cycle or, in the end, to the stale
        // scan.
        if (withData(connection, [&](Server_Connection_Data& d) { idle = d.isIdle(); }) && idle) {
            connection->finishGracefulStop();
        }
    }
    ++m_cycles;
}

// A registered connection counts as work even when silent, so the thread keeps its periodic cycle
// until the last one is unregistered. The two locks are taken one after the other and never
// nested.
bool GenericPlayback::hasWork() {
    {
        std::shared_lock read(m_registry_lock);
        if (!m_sender_context_map.empty()) return true;
    }
    std::lock_guard guard(m_pending_mutex);
    return !m_pending_settings.empty();
}

void GenericPlayback::workArrived() {
    {
        std::lock_guard guard(m_stop_mutex);
        // The flag outlasts the notification, so work that arrives while runCycle() is running,
        // with nobody waiting, still keeps the thread from its untimed sleep.
        m_work_arrived = true;
    }
    m_stop_cv.notify_all();
}

// Lock order: m_stop_mutex, then the registry lock or m_pending_mutex (hasWork under the first);
// the registering side takes them one at a time, so a registration after the check sets the flag
// that the wait below looks at.
void GenericPlayback::housekeeping() {
    library_thread::Scope mark;
    (void)setThreadPriorityAboveNormal();
    while (!m_stop.load()) {
        runCycle();
        std::unique_lock guard(m_stop_mutex);
        if (!m_work_arrived && !hasWork()) {
            m_stop_cv.wait(guard, [this] { return m_stop.load() || m_work_arrived; });
        } else {
            // Only a stop cuts this wait short; new work waits for the end of the period, which
            // limits the cycles to about one per periodMs.
            m_stop_cv.wait_for(guard, std::chrono::milliseconds(m_options.periodMs), [this] { return m_stop.load(); });
        }
        // Cleared after the wait, still under the mutex. Work announced up to here is picked up by
        // the cycle that follows, and later work sets the flag again.
        m_work_arrived = false;
    }
}

}  // namespace com::corvelant::audio::playback
