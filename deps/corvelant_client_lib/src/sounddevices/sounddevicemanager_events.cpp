// Device events of the plug-ins: default changes, devices added, removed and to be reopened.
//
// An event holds the backends' lock from start to end and the writer lock around each table change,
// close and open. What it has to tell connections (device lost or back, input hardware off) and the
// user interface (device list changed) is collected and done after every lock is released, so a
// connection may take the capture manager's processing lock and then the backends' lock when it
// reacts, and the interface may call back into this manager.
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "corvelog/log.h"
#include "devicelinks/device_manager_links.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "sounddevices/sounddevicemanager.h"
#include "soundlinks/sound_connection.h"

namespace {
const char* const kChannel = "SoundDevManager";
constexpr int kBusyAttempts = 40;

void logEntry(const std::string& text, int level) { writeLogEntry(text, level, kChannel, 0); }
}  // namespace

struct SoundDeviceManager::EventWork {
    std::vector<std::function<void()>> reports;
    std::vector<int> list_changed;  // directions
};

void SoundDeviceManager::on_device_event(const char* mode_id_text, uint32_t event_type, const char* device_id_text,
                                         uint32_t event_value) {
    const std::string mode_id = mode_id_text;
    const std::string device_id = device_id_text;
    EventWork work;
    if (event_type == CV3SB_NOTIFY_DEFAULTDEVICECHANGED) {
        const char* type_name = deviceTypeName(event_value);
        if (!type_name) {
            logEntry(mode_id + " - default device change with unknown device type " + std::to_string(event_value) +
                         " ignored",
                     LogLevel_ERROR);
            return;
        }
        logEntry(mode_id + " - " + type_name + " - Default device changed: " + device_id, LogLevel_INFO);
        lock_backends();
        handle_default_device_changed(mode_id, device_id, static_cast<int>(event_value) - 1, work);
        unlock_backends();
    } else if (event_type == CV3SB_NOTIFY_DEVICESTATECHANGED) {
        switch (event_value) {
            case CV3SB_DEVICESTATE_AVAILABLE:
                logEntry(mode_id + " - Device added: " + device_id, LogLevel_INFO);
                lock_backends();
                handle_device_added(mode_id, device_id, work);
                unlock_backends();
                break;
            case CV3SB_DEVICESTATE_UNPLUGGED:
            case CV3SB_DEVICESTATE_UNAVAILABLE:
                logEntry(mode_id + " - Device removed" + device_id, LogLevel_INFO);
                lock_backends();
                handle_device_removed(mode_id, device_id, work);
                unlock_backends();
                break;
            case CV3SB_DEVICESTATE_NEED_REOPEN:
                logEntry(mode_id + " - Device needs reopening" + device_id, LogLevel_INFO);
                lock_backends();
                reopen_device(mode_id, device_id, true, work);
                unlock_backends();
                break;
            default:
                return;
        }
    } else {
        return;
    }
    for (auto& report : work.reports) report();
    if (m_on_device_list_changed)
        for (int direction : work.list_changed) m_on_device_list_changed(mode_id.c_str(), direction);
}

void SoundDeviceManager::handle_default_device_changed(const std::string& mode_id, const std::string& device_id,
                                                       int play_or_cap, EventWork& work) {
    bool was_default = false;
    {
        std::unique_lock lock(m_lock);
        DeviceTable& table = modeTable(mode_id);
        auto it = table.find(device_id);
        if (it == table.end()) return;
        for (auto& [id, info] : table) {
            if (!info->isDefault(play_or_cap)) continue;
            was_default = id == device_id;
            info->setDefault(play_or_cap, false);
            break;
        }
        it->second->setDefault(play_or_cap, true);
    }
    if (was_default) {
        reopen_device(mode_id, device_id, true, work);
        return;
    }
    work.list_changed.push_back(play_or_cap);

    I_Device_Manager* manager = play_or_cap == MODE_CAPTURE ? static_cast<I_Device_Manager*>(m_capture)
                                                            : static_cast<I_Device_Manager*>(m_playback);
    if (!manager) return;
    std::unique_lock lock(m_lock);
    std::string old_device = manager->get_default_device_used(mode_id);
    if (old_device.empty()) return;
    if (!manager->is_device_used_explicitly(mode_id, old_device)) {
        if (Info* old_info = findDevice(mode_id, old_device)) {
            PendingClose pending = detach_backend_device(mode_id, old_device, play_or_cap, *old_info);
            lock.unlock();
            finish_close(pending);
            wait_for_backends_closed();
            lock.lock();
        }
    }
    Info* info = findDevice(mode_id, device_id);
    if (!info) return;
    const bool was_open = info->isOpen(play_or_cap);
    bool opened = false;
    uint32_t open_id = 0;
    if (!was_open) {
        for (int attempt = 1;; ++attempt) {
            const uint32_t r = open_backend_device(lock, mode_id, device_id, play_or_cap, open_id, *info);
            opened = r == 0;
            if (r != cverr::sound_device_busy) break;
            if (attempt == kBusyAttempts) {
                logEntry("Could not open busy device", LogLevel_ERROR);
                break;
            }
            // Wait without the locks, so audio callbacks and other work go on meanwhile.
            lock.unlock();
            unlock_backends();
            std::this_thread::sleep_for(m_busy_pause);
            lock_backends();
            lock.lock();
            info = findDevice(mode_id, device_id);
            if (!info) return;  // removed meanwhile: that event told everyone
            if (info->isOpen(play_or_cap)) break;  // opened by someone else meanwhile
        }
    }
    const bool is_open = info->isOpen(play_or_cap);
    SoundConnection* stopped = nullptr;
    if (play_or_cap == MODE_CAPTURE) {
        const int rate = is_open ? info->sampleRate(MODE_CAPTURE) : 48000;
        const int channels = std::min(info->channels(MODE_CAPTURE), 2);
        stopped = m_capture->change_default_device(mode_id, device_id, old_device, rate, channels);
    } else {
        m_playback->change_default_device(mode_id, device_id, old_device);
    }
    lock.unlock();
    if (stopped) {
        // Only a pointer for now: the report looks the connection up again before telling it.
        work.reports.push_back([this, stopped] {
            tell_connections(
                [this, stopped] {
                    std::string mode, device;
                    bool captures = false;
                    m_capture->get_device_info(stopped, mode, device, captures);
                    return mode.empty() ? std::vector<SoundConnection*>{} : std::vector<SoundConnection*>{stopped};
                },
                [](SoundConnection* c) {
                    c->setClientSelfVariableAsInt("client_input_hardware", 0);
                    c->flushClientSelfUpdates();
                });
        });
    }
    if (is_open) {
        work.reports.push_back([this, mode_id, device_id, play_or_cap] { report_device_back(mode_id, device_id, play_or_cap); });
        if (opened) start_backend_device(mode_id, device_id, play_or_cap, open_id, true);
    } else {
        work.reports.push_back([this, mode_id, device_id, play_or_cap] { report_device_lost(mode_id, device_id, play_or_cap); });
    }
}

void SoundDeviceManager::handle_device_added(const std::string& mode_id, const std::string& device_id,
                                             EventWork& work) {
    bool stored[2] = {false, false};
    {
        std::unique_lock lock(m_lock);
        SoundBackend* backend = findBackend(mode_id);
        if (!backend) return;
        for (int dir : {MODE_PLAYBACK, MODE_CAPTURE}) {
            SoundBackend::DeviceList list;
            if (backend->enumDevices(static_cast<uint8_t>(dir + 1), list) != 0) continue;
            for (const auto& [name, id] : list) {
                if (id != device_id) continue;
                stored[dir] = add_device(mode_id, device_id, name, dir, false, false);
                break;
            }
        }
    }
    reopen_device(mode_id, device_id, false, work);
    for (int dir : {MODE_PLAYBACK, MODE_CAPTURE})
        if (stored[dir]) work.list_changed.push_back(dir);
}

void SoundDeviceManager::handle_device_removed(const std::string& mode_id, const std::string& device_id,
                                               EventWork& work) {
    for (int dir : {MODE_PLAYBACK, MODE_CAPTURE}) {
        PendingClose pending;
        {
            std::unique_lock lock(m_lock);
            Info* info = findDevice(mode_id, device_id);
            if (info && info->isOpen(dir)) pending = detach_backend_device(mode_id, device_id, dir, *info);
        }
        if (pending.active) {
            finish_close(pending);
            wait_for_backends_closed();
            work.reports.push_back([this, mode_id, device_id, dir] { report_device_lost(mode_id, device_id, dir); });
        }
    }
    bool supported[2] = {false, false};
    {
        std::unique_lock lock(m_lock);
        DeviceTable& table = modeTable(mode_id);
        auto it = table.find(device_id);
        if (it != table.end()) {
            supported[0] = it->second->isSupported(MODE_PLAYBACK);
            supported[1] = it->second->isSupported(MODE_CAPTURE);
            table.erase(it);
        }
    }
    for (int dir : {MODE_PLAYBACK, MODE_CAPTURE})
        if (supported[dir]) work.list_changed.push_back(dir);
}

void SoundDeviceManager::reopen_device(const std::string& mode_id, const std::string& device_id, bool only_open,
                                       EventWork& work) {
    for (int dir : {MODE_PLAYBACK, MODE_CAPTURE}) {
        std::unique_lock lock(m_lock);
        Info* info = findDevice(mode_id, device_id);
        if (!info) continue;
        const bool was_open = info->isOpen(dir);
        if (was_open) {
            PendingClose pending = detach_backend_device(mode_id, device_id, dir, *info);
            lock.unlock();
            finish_close(pending);
            wait_for_backends_closed();
            lock.lock();
            info = findDevice(mode_id, device_id);
            if (!info) continue;
        } else {
            I_Device_Manager* manager = dir == MODE_CAPTURE ? static_cast<I_Device_Manager*>(m_capture)
                                                            : static_cast<I_Device_Manager*>(m_playback);
            if (only_open || !manager || !manager->is_device_used(mode_id, device_id)) continue;
        }
        uint32_t open_id = 0;
        const uint32_t r = open_backend_device(lock, mode_id, device_id, dir, open_id, *info);
        if (r == 0 && dir == MODE_CAPTURE && m_capture)
            m_capture->change_device_format(mode_id, device_id, info->sampleRate(MODE_CAPTURE),
                                            std::min(info->channels(MODE_CAPTURE), 2));
        lock.unlock();
        if (r != 0 && was_open)
            work.reports.push_back([this, mode_id, device_id, dir] { report_device_lost(mode_id, device_id, dir); });
        if (r == 0) {
            start_backend_device(mode_id, device_id, dir, open_id, true);
            if (!was_open)
                work.reports.push_back([this, mode_id, device_id, dir] { report_device_back(mode_id, device_id, dir); });
        }
    }
}

template <typename Lookup, typename Tell>
void SoundDeviceManager::tell_connections(Lookup lookup, Tell tell) {
    std::vector<SoundConnection*> connections;
    {
        // Looked up and counted in one step: a connection closing meanwhile has either left the
        // capture or playback manager already (not found) or waits in wait_for_closed_devices.
        std::lock_guard lock(m_report_mutex);
        connections = lookup();
        if (connections.empty()) return;
        m_reporting_threads.push_back(std::this_thread::get_id());
    }
    for (SoundConnection* c : connections) tell(c);
    std::lock_guard lock(m_report_mutex);
    m_reporting_threads.erase(std::find(m_reporting_threads.begin(), m_reporting_threads.end(),
                                        std::this_thread::get_id()));
    m_report_cv.notify_all();
}

void SoundDeviceManager::report_capture_handovers() {
    if (!m_capture) return;
    tell_connections(
        [this] {
            // Under m_report_mutex: a connection still capturing has not closed (and if it closes
            // now, its wait_for_closed_devices waits for this report).
            std::vector<SoundConnection*> told;
            for (SoundConnection* c : m_capture_handovers) {
                std::string mode, device;
                bool captures = false;
                m_capture->get_device_info(c, mode, device, captures);
                if (captures && std::find(told.begin(), told.end(), c) == told.end()) told.push_back(c);
            }
            m_capture_handovers.clear();
            return told;
        },
        [this](SoundConnection* c) {
            c->setClientSelfVariableAsInt("client_input_hardware", 1);
            c->flushClientSelfUpdates();
            // The echo canceller of the device hears this connection's playback device again (or
            // none), as when the connection activates the device itself.
            std::string mode, device, playback;
            bool captures = false;
            m_capture->get_device_info(c, mode, device, captures);
            if (!captures || mode.empty() || device.empty()) return;
            if (m_playback && m_capture->is_echo_canceling(c)) {
                std::string playbackMode;
                m_playback->get_device_info(c, playbackMode, playback);
                if (playbackMode != mode) playback.clear();
            }
            lock_backends();
            (void)associate_aec_device(mode, device, playback);
            unlock_backends();
        });
}

void SoundDeviceManager::report_device_lost(const std::string& mode_id, const std::string& device_id,
                                            int play_or_cap) {
    if (play_or_cap == MODE_CAPTURE) {
        if (!m_capture) return;
        tell_connections(
            [&] {
                SoundConnection* c = m_capture->set_device_available(mode_id, device_id, false);
                return c ? std::vector<SoundConnection*>{c} : std::vector<SoundConnection*>{};
            },
            [](SoundConnection* c) {
                c->setClientSelfVariableAsInt("client_input_hardware", 0);
                c->flushClientSelfUpdates();
            });
    } else if (m_playback) {
        tell_connections([&] { return m_playback->set_device_available(mode_id, device_id, false); },
                         [](SoundConnection* c) { c->playbackDeviceLost(); });
    }
}

void SoundDeviceManager::report_device_back(const std::string& mode_id, const std::string& device_id,
                                            int play_or_cap) {
    if (play_or_cap == MODE_CAPTURE) {
        if (!m_capture) return;
        tell_connections(
            [&] {
                SoundConnection* c = m_capture->set_device_available(mode_id, device_id, true);
                return c ? std::vector<SoundConnection*>{c} : std::vector<SoundConnection*>{};
            },
            [](SoundConnection* c) { c->activateCaptureDevice(); });
    } else if (m_playback) {
        tell_connections([&] { return m_playback->set_device_available(mode_id, device_id, true); },
                         [](SoundConnection* c) { c->playbackDeviceRestored(); });
    }
}
