/*
 * Routes captured audio from devices to connections and changes that routing while audio is
 * running. Set-up calls work on items in m_sch_device_list; m_active_devices points at the items
 * that currently hold a device, and an entry there and the item's capture are put in and taken out
 * under one write lock. On the audio path, post_job queues a block, captureThread takes the queue
 * in batches, and processJob looks up the block's device in the active map and passes the block to
 * the capture found there. An item without a capture stays registered and keeps its encoder,
 * preprocessor and device, so it can be activated later.
 */
#include "capture/capturemanager.h"

#include <algorithm>
#include <shared_mutex>

#include "codecs/encode_celt.h"
#include "codecs/encode_opus.h"
#include "codecs/encode_speex.h"
#include "corvelog/log.h"
#include "preprocess/preprocess_speex.h"
#include "soundlinks/sound_connection.h"
#include "threads/library_thread.h"
#include "corvelant_common_lib/src/time/thread_priority.h"

using com::corvelant::audio::PreProcessSpeex;

namespace {
constexpr const char* kChannel = "CaptureManager";
// A null connection logs as handler 0, so callers need no check of their own.
uint64_t idOf(SoundConnection* connection) { return connection ? connection->getServerConnectionHandlerID() : 0; }
}  // namespace

CaptureManager::CaptureItem::~CaptureItem() {
    // The capture goes first: its destructor still drives the preprocessor, which may hand a last
    // end of talk to the encoder.
    capture.reset();
    // The preprocessor was built with a raw pointer to the encoder, so it must go before it. The
    // resampler, whose address the capture holds, is a member and is destroyed only after this
    // body has run.
    preprocessor.reset();
    encoder.reset();
}

CaptureManager::CaptureManager(CapturedVoiceHook hook, com::corvelant::audio::CapturedVoiceEditCallback editCallback)
    : m_hook(hook), m_edit_callback(editCallback) {
    m_thread.spawn(this, &CaptureManager::captureThread);
}

// Jobs still in the queue are discarded, but a batch the thread has already taken is worked off
// first, and join waits for it. The items are freed after the join because until then the thread
// may be inside one of their captures.
CaptureManager::~CaptureManager() {
    {
        // The flag is set under the queue mutex so that the thread cannot test it, miss the change
        // and then go to sleep after the notification has passed.
        std::lock_guard guard(m_jobs_mutex);
        m_stop = true;
    }
    m_jobs_cv.notify_all();
    m_thread.join();
    m_jobs.clear();
    m_sch_device_list.clear();
}

std::unique_ptr<EncodeBase> CaptureManager::createEncoder(SoundConnection* connection, int codec, unsigned quality,
                                                          uint16_t& error) {
    error = 0;
    // The Speex encoder is not given this variable, so it stays 0 for codecs 0 to 2. CELT and Opus
    // report through it, and a value other than 0 discards the encoder just made.
    int failure = 0;
    std::unique_ptr<EncodeBase> encoder;
    switch (codec) {
        case 0:
        case 1:
        case 2:
            encoder = std::make_unique<EncodeSpeex>(connection, codec, quality);
            break;
        case 3:
            encoder = std::make_unique<EncodeCELT>(connection, codec, quality, failure);
            break;
        case 4:
        case 5:
            encoder = std::make_unique<EncodeOPUS>(connection, codec, quality, failure);
            break;
        default:
            writeLogEntry("Unknown codec", LogLevel_WARNING, kChannel, idOf(connection));
            error = cverr::sound_internal_encoder;
            return nullptr;
    }
    if (failure != 0) {
        error = static_cast<uint16_t>(failure);
        return nullptr;
    }
    return encoder;
}

// Call with the main lock held. The items live on the heap behind unique_ptr, so the pointer
// survives a rehash of the map and stays good until the item is erased; m_active_devices and the
// captures' pointers to the resampler depend on that.
CaptureManager::CaptureItem* CaptureManager::find(SoundConnection* connection) {
    auto it = m_sch_device_list.find(connection);
    return it == m_sch_device_list.end() ? nullptr : it->second.get();
}

bool CaptureManager::is_device_used(const std::string& modeId, const std::string& deviceId) {
    std::lock_guard guard(m_main_lock);
    return deviceUsed(m_sch_device_list, {modeId, deviceId}, /*explicitlyOnly=*/false);
}

std::string CaptureManager::get_default_device_used(const std::string& modeId) {
    std::lock_guard guard(m_main_lock);
    return defaultDeviceUsed(m_sch_device_list, modeId);
}

bool CaptureManager::is_device_used_explicitly(const std::string& modeId, const std::string& deviceId) {
    std::lock_guard guard(m_main_lock);
    return deviceUsed(m_sch_device_list, {modeId, deviceId}, /*explicitlyOnly=*/true);
}

// An encoder error leaves nothing registered. An error from the activation at the end is
// different: the item stays in the list and both output pointers are set, so a second open_device
// for this connection returns sound_handler_has_device; activate_device can try again, and
// close_device removes the item.
uint16_t CaptureManager::open_device(SoundConnection* connection, int codec, unsigned quality, const std::string& modeId,
                                     const std::string& deviceId, int32_t sampleRate, int32_t channels,
                                     bool followsDefault, com::corvelant::audio::PreProcessBase*& preprocessor,
                                     EncodeBase*& encoder) {
    std::lock_guard guard(m_main_lock);
    preprocessor = nullptr;
    encoder = nullptr;
    if (find(connection)) return cverr::sound_handler_has_device;
    auto item = std::make_unique<CaptureItem>();
    item->m_device_ident = {modeId, deviceId};
    item->followsDefault = followsDefault;
    item->sampleRate = sampleRate;
    item->channels = channels;
    item->connection = connection;
    uint16_t error = 0;
    item->encoder = createEncoder(connection, codec, quality, error);
    if (!item->encoder) return error;  // nothing registered
    // The preprocessor runs at the encoder's rate but at no more than 48 kHz; set_codec applies
    // the same cap.
    const int32_t rate = std::min(item->encoder->sampleRate(), 48000);
    item->preprocessor = std::make_unique<PreProcessSpeex>(item->encoder.get(), connection, m_edit_callback, rate, channels);
    item->codec = codec;
    preprocessor = item->preprocessor.get();
    encoder = item->encoder.get();
    m_sch_device_list.emplace(connection, std::move(item));
    // Takes the main lock a second time on this thread, which is why that lock is recursive.
    return activate_device(connection);
}

// Only builds the capture; the caller puts it into the item and the active map under the write
// lock. The capture works with raw pointers into the item, so it must be destroyed before the
// item's preprocessor and resampler.
std::unique_ptr<CaptureBase> CaptureManager::makeCapture(CaptureItem& item, int32_t sampleRate, int32_t channels,
                                                         int& error) {
    auto capture = std::make_unique<GenericCapture>(m_hook, &item.resampler, item.preprocessor.get(), item.connection,
                                                    static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(channels),
                                                    error);
    if (error != 0) return nullptr;
    return capture;
}

uint16_t CaptureManager::activate_device(SoundConnection* connection) {
    std::lock_guard guard(m_main_lock);
    CVLOG_ASSERT_CH(connection != nullptr, {}, kChannel, 0);
    CaptureItem* item = find(connection);
    if (!item) return cverr::invalid_handler_id;
    if (item->deviceLost) return cverr::sound_could_not_open_capture;
    {
        std::unique_lock write(m_rw_lock);
        auto active = m_active_devices.find(item->m_device_ident);
        if (active != m_active_devices.end()) {
            // Activating a connection that already holds the device changes nothing, not even its
            // activation number.
            if (active->second == item) return 0;
            CaptureItem* other = active->second;
            CVLOG_ASSERT_CH(m_sch_device_list.count(other->connection) == 1, {}, kChannel, idOf(connection));
            // The connection that loses the device is told, but its item stays registered with its
            // old activation number, by which close_device can later find it again.
            other->connection->captureDeviceLost();
            m_active_devices.erase(active);
            other->capture.reset();
        }
    }
    int error = 0;
    // Built outside the write lock, so that the capture thread can go on serving other devices in
    // the meantime.
    std::unique_ptr<CaptureBase> capture = makeCapture(*item, item->sampleRate, item->channels, error);
    {
        std::unique_lock write(m_rw_lock);
        item->capture.reset();
    }
    if (!capture) return cverr::sound_could_not_open_capture;
    std::unique_lock write(m_rw_lock);
    item->capture = std::move(capture);
    m_active_devices[item->m_device_ident] = item;
    // The counter only grows and the first activation gets 1, so a larger number means a later
    // activation and 0 means the item never had a device through one.
    item->activation = ++m_activations;
    return 0;
}

void CaptureManager::close_device(SoundConnection* connection, std::string& modeId, std::string& deviceId,
                                  SoundConnection** handedTo) {
    std::lock_guard guard(m_main_lock);
    if (handedTo) *handedTo = nullptr;
    auto it = m_sch_device_list.find(connection);
    if (it == m_sch_device_list.end()) return;
    CaptureItem* item = it->second.get();
    std::unique_ptr<CaptureBase> capture;
    // True only if this connection held the device. Closing one that was merely waiting for it
    // must not disturb the present holder.
    bool fed = false;
    {
        std::unique_lock write(m_rw_lock);
        auto active = m_active_devices.find(item->m_device_ident);
        if (active != m_active_devices.end() && active->second == item) {
            m_active_devices.erase(active);
            fed = true;
        }
        // Once the write lock is held the capture thread is not inside process_job, and after the
        // move it can no longer find this capture.
        capture = std::move(item->capture);
    }
    capture.reset();  // outside the write lock: it still drives the preprocessor and the encoder
    modeId = item->m_device_ident.first;
    deviceId = item->m_device_ident.second;
    // A copy, because the erase below frees the item and its identity with it, while the search
    // for a successor still needs the key.
    const DeviceKey key = item->m_device_ident;
    // Destroys the encoder and the preprocessor too, so the pointers that open_device gave out end
    // here.
    m_sch_device_list.erase(it);
    if (!fed) return;

    // The device goes back to the connection that had it most recently before.
    CaptureItem* next = nullptr;
    for (auto& [other, candidate] : m_sch_device_list) {
        // Example: A, B and C activate one device in turn and get 1, 2 and 3. When C closes, A and
        // B are both waiting without a capture; B wins with 2 and is given 4.
        if (candidate->m_device_ident != key || candidate->deviceLost || candidate->capture) continue;
        if (!next || candidate->activation > next->activation) next = candidate.get();
    }
    if (!next) return;
    int error = 0;
    std::unique_ptr<CaptureBase> resumed = makeCapture(*next, next->sampleRate, next->channels, error);
    if (!resumed) {
        writeLogEntry("the capture device could not go back to the connection before", LogLevel_WARNING, kChannel,
                      idOf(next->connection));
        return;
    }
    std::unique_lock write(m_rw_lock);
    next->capture = std::move(resumed);
    m_active_devices[key] = next;
    next->activation = ++m_activations;
    if (handedTo) *handedTo = next->connection;
}

// Takes no reader/writer lock, so the caller must hold the processing guard to keep the capture
// thread out of the encoder during the exchange. With an unchanged codec number only the quality
// is set and the output pointer is left as it was.
bool CaptureManager::set_codec(SoundConnection* connection, int codec, unsigned quality, EncodeBase*& encoder) {
    std::lock_guard guard(m_main_lock);
    CaptureItem* item = find(connection);
    if (!item) return false;
    if (codec == item->codec) {
        item->encoder->setQuality(quality);
        return true;
    }
    uint16_t error = 0;
    std::unique_ptr<EncodeBase> fresh = createEncoder(connection, codec, quality, error);
    if (!fresh) return false;
    // The preprocessor is turned to the new encoder first; the move below destroys the old one,
    // which it would otherwise still point to. If creation failed above, the old encoder simply
    // stays in use.
    item->preprocessor->setEncoder(std::min(fresh->sampleRate(), 48000), fresh.get());
    item->codec = codec;
    encoder = fresh.get();
    item->encoder = std::move(fresh);
    return true;
}

// Reopens nothing itself. On loss it returns the connection that was capturing; on return of the
// device it names the connection that should have it again, which the caller has to activate.
SoundConnection* CaptureManager::set_device_available(const std::string& modeId, const std::string& deviceId,
                                                      bool available) {
    std::lock_guard guard(m_main_lock);
    const DeviceKey key(modeId, deviceId);
    SoundConnection* result = nullptr;
    if (!available) {
        for (auto& [connection, item] : m_sch_device_list) {
            // Items already marked are skipped so that a repeated loss notice does no harm: the
            // first call takes the capture and sets resume, and a second pass would find no
            // capture and clear it.
            if (item->m_device_ident != key || item->deviceLost) continue;
            item->deviceLost = true;
            if (item->capture) {
                item->resume = true;
                result = connection;
                // Declared outside the locked block so that the capture is destroyed after the
                // write lock is released.
                std::unique_ptr<CaptureBase> capture;
                {
                    std::unique_lock write(m_rw_lock);
                    m_active_devices.erase(key);
                    capture = std::move(item->capture);
                }
            } else {
                item->resume = false;
            }
        }
        return result;
    }
    bool held;
    {
        std::shared_lock read(m_rw_lock);
        held = m_active_devices.count(key) != 0;
    }
    for (auto& [connection, item] : m_sch_device_list) {
        if (item->m_device_ident != key || !item->deviceLost) continue;
        item->deviceLost = false;
        // No resumption if another connection, opened after the loss, already holds the device.
        if (!held && item->resume) result = connection;
    }
    return result;
}

// An empty oldDeviceId is filled in from the first follower found; later followers are expected to
// have been on that same device.
void CaptureManager::change_default_device(const std::string& modeId, const std::string& newDeviceId,
                                           std::string& oldDeviceId, int32_t sampleRate, int32_t channels,
                                           SoundConnection*& lost) {
    std::lock_guard guard(m_main_lock);
    bool held;
    {
        std::shared_lock read(m_rw_lock);
        held = m_active_devices.count({modeId, newDeviceId}) != 0;
    }
    for (auto& [connection, item] : m_sch_device_list) {
        if (item->m_device_ident.first != modeId || !item->followsDefault) continue;
        if (!oldDeviceId.empty()) {
            CVLOG_ASSERT_CH(oldDeviceId == item->m_device_ident.second, {}, kChannel, idOf(connection));
        } else {
            oldDeviceId = item->m_device_ident.second;
        }
        item->m_device_ident = {modeId, newDeviceId};
        std::unique_ptr<CaptureBase> old;
        {
            std::unique_lock write(m_rw_lock);
            if (item->capture) {
                old = std::move(item->capture);
                // The item already carries the new identity, so the old entry has to be erased by
                // oldDeviceId.
                m_active_devices.erase({modeId, oldDeviceId});
            } else {
                // A follower that was not capturing only moves its identity and format, which the
                // next activation will use.
                item->sampleRate = sampleRate;
                item->channels = channels;
                continue;
            }
        }
        // Destroyed before its successor is built, since both work with the item's one resampler
        // and preprocessor.
        old.reset();
        if (!held) {
            int error = 0;
            std::unique_ptr<CaptureBase> capture = makeCapture(*item, sampleRate, channels, error);
            if (!capture) {
                writeLogEntry("failed to update CaptureDevice", LogLevel_ERROR, kChannel, idOf(connection));
                lost = connection;
            } else {
                std::unique_lock write(m_rw_lock);
                item->capture = std::move(capture);
                m_active_devices[item->m_device_ident] = item.get();
                held = true;  // one device feeds one connection
            }
        } else {
            // The new device already feeds a connection, so this one stays registered without a
            // capture and is reported as lost.
            lost = connection;
        }
        item->sampleRate = sampleRate;
        item->channels = channels;
    }
}

void CaptureManager::change_device_format(const std::string& modeId, const std::string& deviceId, int32_t sampleRate,
                                          int32_t channels) {
    std::lock_guard guard(m_main_lock);
    const DeviceKey key(modeId, deviceId);
    for (auto& [connection, item] : m_sch_device_list) {
        if (item->m_device_ident != key) continue;
        if (item->capture) {
            std::unique_ptr<CaptureBase> old;
            {
                std::unique_lock write(m_rw_lock);
                m_active_devices.erase(key);
                old = std::move(item->capture);
            }
            old.reset();
            int error = 0;
            std::unique_ptr<CaptureBase> capture = makeCapture(*item, sampleRate, channels, error);
            if (!capture) {
                // The item stays registered without a capture and still takes the new format
                // below, so a later activate_device tries with that format.
                writeLogEntry("failed to update CaptureDevice", LogLevel_ERROR, kChannel, idOf(connection));
            } else {
                std::unique_lock write(m_rw_lock);
                item->capture = std::move(capture);
                m_active_devices[key] = item.get();
            }
        }
        item->sampleRate = sampleRate;
        item->channels = channels;
    }
}

uint16_t CaptureManager::get_device(SoundConnection* connection, std::string& deviceId, bool& followsDefault) {
    std::lock_guard guard(m_main_lock);
    CaptureItem* item = find(connection);
    if (!item) return cverr::sound_no_capture_device;
    deviceId = item->m_device_ident.second;
    followsDefault = item->followsDefault;
    return 0;
}

uint16_t CaptureManager::get_mode(SoundConnection* connection, std::string& modeId) {
    std::lock_guard guard(m_main_lock);
    CaptureItem* item = find(connection);
    if (!item) return cverr::sound_no_capture_device;
    modeId = item->m_device_ident.first;
    return 0;
}

void CaptureManager::get_device_info(SoundConnection* connection, std::string& modeId, std::string& deviceId,
                                     bool& captures) {
    std::lock_guard guard(m_main_lock);
    CaptureItem* item = find(connection);
    // Without an item the outputs are cleared here, whereas get_device and get_mode leave theirs
    // untouched and return an error.
    if (!item) {
        modeId.clear();
        deviceId.clear();
        captures = false;
        return;
    }
    modeId = item->m_device_ident.first;
    deviceId = item->m_device_ident.second;
    captures = item->capture != nullptr;
}

std::set<SoundConnection*> CaptureManager::get_capturing_connections() {
    std::lock_guard guard(m_main_lock);
    std::set<SoundConnection*> result;
    for (auto& [connection, item] : m_sch_device_list) {
        // The main lock is enough for this read, because the set-up methods that change a capture
        // hold it too.
        if (item->capture) result.insert(connection);
    }
    return result;
}

SoundConnection* CaptureManager::get_connection_for_device(const std::string& modeId, const std::string& deviceId) {
    std::lock_guard guard(m_main_lock);
    std::shared_lock read(m_rw_lock);
    auto it = m_active_devices.find({modeId, deviceId});
    return it == m_active_devices.end() ? nullptr : it->second->connection;
}

bool CaptureManager::is_echo_canceling(SoundConnection* connection) {
    std::lock_guard guard(m_main_lock);
    std::shared_lock read(m_rw_lock);
    CaptureItem* item = find(connection);
    // A registered item has a preprocessor, as open_device creates it before adding the item to
    // the list.
    return item && item->preprocessor->isEchoCanceling();
}

void CaptureManager::post_job(std::unique_ptr<CaptureJob> job) {
    {
        std::lock_guard guard(m_jobs_mutex);
        m_jobs.push_back(std::move(job));
        // The newest block is kept: with 1000 waiting, the next one makes 1001 and the oldest
        // goes.
        while (m_jobs.size() > kMaxQueuedJobs) {
            m_jobs.pop_front();
            m_dropped_jobs.fetch_add(1);
        }
    }
    m_jobs_cv.notify_one();
}

void CaptureManager::captureThread() {
    library_thread::Scope mark;
    (void)setThreadPriorityTimeCritical();
    std::deque<std::unique_ptr<CaptureJob>> batch;
    uint64_t reportedDrops = 0;
    for (;;) {
        {
            std::unique_lock guard(m_jobs_mutex);
            if (m_stop) break;
            if (m_jobs.empty()) m_jobs_cv.wait(guard, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop) break;
            // Taking the whole queue at once keeps the mutex free while the audio is processed, so
            // device callbacks do not wait for it. The batch does not count towards the queue
            // limit.
            batch.swap(m_jobs);
        }
        const uint64_t drops = m_dropped_jobs.load();
        if (drops != reportedDrops) {
            // Logs only what is new since the last entry: 12 dropped in total with 5 already
            // reported gives 7.
            writeLogEntry("capture jobs dropped (queue full): " + std::to_string(drops - reportedDrops), LogLevel_WARNING,
                          kChannel, 0);
            reportedDrops = drops;
        }
        for (auto& job : batch) {
            // Taken for each job and not for the batch, so that a set-up change can get in between
            // two blocks.
            std::lock_guard processing(m_processing_mutex);
            processJob(*job);
            // Also counts jobs whose device feeds nobody and which processJob therefore discarded.
            m_processed_jobs.fetch_add(1);
        }
        batch.clear();
    }
}

void CaptureManager::processJob(const CaptureJob& job) {
    // Held until process_job returns, so a set-up call that wants to remove this capture waits for
    // the block to finish.
    std::shared_lock read(m_rw_lock);
    auto it = m_active_devices.find({job.modeId, job.deviceId});
    // Blocks may still be queued when their device is released; they are dropped here. After a
    // takeover, older blocks go to the new holder, because the owner is looked up now and not when
    // the block was posted.
    if (it == m_active_devices.end()) return;
    auto* gc = dynamic_cast<GenericCapture*>(it->second->capture.get());
    CVLOG_ASSERT_CH(gc, {}, kChannel, 0);
    gc->process_job(job);
}
