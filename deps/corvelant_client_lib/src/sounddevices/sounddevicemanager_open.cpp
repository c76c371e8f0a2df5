// Opening and closing devices for server connections, and the echo pairing of their devices.
#include <algorithm>
#include <mutex>

#include "corvelog/log.h"
#include "devicelinks/device_manager_links.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "sounddevices/sounddevicemanager.h"

// Resolves mode and device and makes sure the backend device is open in the wanted direction. The
// caller holds m_lock and passes it in. On success, opened tells whether this call opened the
// device: if so, the caller has to detach it again when a later step fails, and has to start it
// once the lock is released.
uint32_t SoundDeviceManager::prepare_open(WriterLock& lock, int play_or_cap, const std::string& mode_id, const std::string& device_id,
                                          std::string& mode, std::string& device, Info*& info, bool& opened,
                                          uint32_t& open_id) {
    mode = mode_id.empty() ? get_default_mode(play_or_cap) : mode_id;
    DeviceTable* table = findMode(mode);
    if (!table) return cverr::sound_device_unknown;
    device = resolve_device_id(play_or_cap, mode, device_id);
    if (device.empty()) return cverr::sound_device_unknown;
    info = findDevice(mode, device);
    // A device id missing from the table is accepted only when the mode's backend takes custom
    // devices. It then gets an entry of its own, so later opens of the same id find it through
    // findDevice.
    if (!info) {
        SoundBackend* backend = findBackend(mode);
        if (!backend || !backend->acceptsCustomDevices()) return cverr::sound_device_unknown;
        auto& slot = (*table)[device];
        slot = std::make_unique<Info>("Custom " + device, play_or_cap, false, true);
        info = slot.get();
    }
    opened = false;
    // Another connection already has the device open. Since opened stays false, the caller neither
    // starts it again nor detaches it when its own open fails.
    if (info->isOpen(play_or_cap)) return 0;  // shared
    if (!info->isSupported(play_or_cap))
        return play_or_cap == MODE_CAPTURE ? cverr::sound_could_not_open_capture : cverr::sound_could_not_open_playback;
    const uint32_t r = open_backend_device(lock, mode, device, play_or_cap, open_id, *info);
    opened = r == 0;
    return r;
}

// The backend device is opened first, then the capture engine attaches the connection to it.
// Starting comes last and without the lock. objects may be null and is written only on success.
uint32_t SoundDeviceManager::open_capture_device(SoundConnection* connection, int32_t codec, int32_t quality,
                                                 const std::string& mode_id, const std::string& device_id,
                                                 CaptureObjects* objects) {
    if (!m_capture) return cverr::sound_could_not_open_capture;
    std::unique_lock lock(m_lock);
    std::string mode, device;
    Info* info = nullptr;
    bool opened = false;
    uint32_t open_id = 0;
    if (const uint32_t r = prepare_open(lock, MODE_CAPTURE, mode_id, device_id, mode, device, info, opened, open_id))
        return r;
    CaptureObjects handed_out;
    const uint32_t result =
        m_capture->open_device(connection, codec, quality, mode, device, info->sampleRate(MODE_CAPTURE),
                               std::min(info->channels(MODE_CAPTURE), 2), device_id.empty(), handed_out);
    if (result == 0 && objects) *objects = handed_out;
    if (result != 0) {
        PendingClose pending;
        // Only a device opened by this very call is taken back. One that was already open still
        // serves other connections.
        if (opened) pending = detach_backend_device(mode, device, MODE_CAPTURE, *info);
        // Detaching needs the lock, but finish_close runs after it is released. With nothing
        // detached, pending keeps its default state.
        lock.unlock();
        finish_close(pending);
        return result;
    }
    if (m_playback && m_capture->is_echo_canceling(connection)) {
        std::string play_mode, play_device;
        m_playback->get_device_info(connection, play_mode, play_device);
        // Echo pairing is made only when both devices of the connection belong to the same mode.
        if (play_mode == mode) associate_aec_locked(mode, device, play_device, *info);
    }
    lock.unlock();
    if (opened) start_backend_device(mode, device, MODE_CAPTURE, open_id, false);
    return result;
}

// Mirrors open_capture_device, including the rollback and the start after unlocking.
uint32_t SoundDeviceManager::open_playback_device(SoundConnection* connection, const std::string& mode_id,
                                                  const std::string& device_id, PlaybackObjects* objects) {
    if (!m_playback) return cverr::sound_could_not_open_playback;
    std::unique_lock lock(m_lock);
    std::string mode, device;
    Info* info = nullptr;
    bool opened = false;
    uint32_t open_id = 0;
    if (const uint32_t r = prepare_open(lock, MODE_PLAYBACK, mode_id, device_id, mode, device, info, opened, open_id))
        return r;
    PlaybackObjects handed_out;
    const uint32_t result = m_playback->open_device(connection, mode, device, device_id.empty(), handed_out);
    if (result == 0 && objects) *objects = handed_out;
    if (result != 0) {
        PendingClose pending;
        if (opened) pending = detach_backend_device(mode, device, MODE_PLAYBACK, *info);
        lock.unlock();
        finish_close(pending);
        return result;
    }
    if (m_capture && m_capture->is_echo_canceling(connection)) {
        std::string cap_mode, cap_device;
        bool captures = false;
        m_capture->get_device_info(connection, cap_mode, cap_device, captures);
        // The pairing is kept with the capture device's Info, so that entry is looked up here. It
        // stays null when the connection does not capture or uses another mode, and no pairing is
        // made then.
        Info* cap_info = captures && cap_mode == mode ? findDevice(mode, cap_device) : nullptr;
        if (cap_info) associate_aec_locked(mode, cap_device, device, *cap_info);
    }
    lock.unlock();
    if (opened) start_backend_device(mode, device, MODE_PLAYBACK, open_id, false);
    return result;
}

// The engine lets go of the connection first and names the device it used. The backend device is
// closed only when no other connection still uses it.
uint32_t SoundDeviceManager::close_capture_device(SoundConnection* connection) {
    if (!m_capture) return 0;
    std::string mode, device;
    SoundConnection* handedTo = nullptr;
    m_capture->close_device_handing_over(connection, mode, device, handedTo);
    // Empty names mean there is no device to close for this connection, which counts as success.
    if (mode.empty() || device.empty()) return 0;
    if (handedTo) {
        // The handover is only queued here. This mutex is released before m_lock is taken, so the
        // two are not held together.
        std::lock_guard lock(m_report_mutex);
        m_capture_handovers.push_back(handedTo);
    }
    PendingClose pending;
    {
        std::unique_lock lock(m_lock);
        // The check and the detach share one hold of m_lock. Otherwise a connection could attach
        // to the device between them and lose it at once.
        if (!m_capture->is_device_used(mode, device)) {
            CVLOG_ASSERT(findMode(mode) != nullptr);
            if (Info* info = findDevice(mode, device)) pending = detach_backend_device(mode, device, MODE_CAPTURE, *info);
        }
    }
    finish_close(pending);
    return 0;
}

uint32_t SoundDeviceManager::close_playback_device(SoundConnection* connection) {
    if (!m_playback) return 0;
    std::string mode, device;
    m_playback->close_device(connection, mode, device);
    if (mode.empty() || device.empty()) return 0;
    PendingClose pending;
    std::unique_lock lock(m_lock);
    if (!m_playback->is_device_used(mode, device)) {
        CVLOG_ASSERT(findMode(mode) != nullptr);
        if (Info* info = findDevice(mode, device)) {
            if (m_capture) {
                std::string cap_mode, cap_device;
                bool captures = false;
                m_capture->get_device_info(connection, cap_mode, cap_device, captures);
                Info* cap_info = captures && !cap_mode.empty() ? findDevice(mode, cap_device) : nullptr;
                // The connection's capture device is associated with an empty playback id while
                // the playback device is still attached.
                if (cap_info) associate_aec_locked(mode, cap_device, "", *cap_info);
            }
            pending = detach_backend_device(mode, device, MODE_PLAYBACK, *info);
        }
    }
    // Unlocked by hand, because finish_close has to run without m_lock.
    lock.unlock();
    finish_close(pending);
    return 0;
}

uint32_t SoundDeviceManager::associate_aec_device(const std::string& mode_id, const std::string& capture_device_id,
                                                  const std::string& playback_device_id) {
    // Mode and capture device must be given, while the playback id may be empty. An unknown mode
    // and an unknown capture device return different errors.
    CVLOG_ASSERT(!(mode_id.empty() || capture_device_id.empty()));
    std::unique_lock lock(m_lock);
    if (!findMode(mode_id)) return cverr::sound_device_unknown;
    Info* info = findDevice(mode_id, capture_device_id);
    if (!info) return cverr::sound_invalid_capture_device;
    return associate_aec_locked(mode_id, capture_device_id, playback_device_id, *info);
}
