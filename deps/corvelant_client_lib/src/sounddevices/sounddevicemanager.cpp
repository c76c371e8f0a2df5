#include "sounddevices/sounddevicemanager.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "corvelog/log.h"
#include "devicelinks/device_manager_links.h"
#include "threads/library_thread.h"
#include "soundbackend/backend_folder.h"
#include "soundbackend/backend_support.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "soundlinks/sound_connection.h"

using com::corvelant::audio::Echo_State;
using com::corvelant::audio::isSupportedBitDepth;
using com::corvelant::audio::ModeInfoInstance;

namespace {

const char* const kChannel = "SoundDevManager";
const char* const kCustomMode = "custom";

void logEntry(const std::string& text, int level) { writeLogEntry(text, level, kChannel, 0); }

const char* directionWord(int play_or_cap) {
    return play_or_cap == SoundDeviceManager::MODE_CAPTURE ? "capture" : "playback";
}

#define CHECK_DIRECTION(play_or_cap) \
    CVLOG_ASSERT(play_or_cap == SoundDeviceManager::MODE_PLAYBACK || play_or_cap == SoundDeviceManager::MODE_CAPTURE)

}  // namespace

SoundDeviceManager::SoundDeviceManager(CaptureDeviceLink* capture, PlaybackDeviceLink* playback,
                                       DeviceListChangedFn on_device_list_changed, const char* resources_path,
                                       const std::vector<BackendTable>& in_process)
    : m_capture(capture), m_playback(playback), m_on_device_list_changed(on_device_list_changed) {
    bool searched = false;
    for (const std::string& path : findSoundBackendLibraries(resources_path, searched))
        load_backend(std::make_unique<SoundBackend>(path, this));
    for (const auto& [name, table] : in_process) load_backend(std::make_unique<SoundBackend>(table, name, this));
    if (searched && m_sound_device_modes.empty())
        logEntry("Did not load any sound backends. No (usable) dynamic libraries found.", LogLevel_WARNING);
}

SoundDeviceManager::~SoundDeviceManager() {
    {
        std::unique_lock lock(m_lock);
        m_sound_device_modes.clear();
    }
    m_used_open_ids.clear();
    m_priorities[0].clear();
    m_priorities[1].clear();
    m_backend_order.clear();
    m_backends.clear();  // finalises every plug-in; no callback comes after this
}

// ---------------------------------------------------------------------------------------------
// Loading

void SoundDeviceManager::load_backend(std::unique_ptr<SoundBackend> backend) {
    std::unique_lock lock(m_lock);
    if (!backend->isLoaded() || !backend->isUsable()) return;
    const std::string mode_id = backend->modeId();
    if (mode_id == kCustomMode) {
        logEntry(std::string(kCustomMode) + " is an protected mode_id name. Library not loaded.", LogLevel_WARNING);
        return;
    }
    if (m_backends.count(mode_id) || m_sound_device_modes.count(mode_id)) {
        logEntry("sound mode_id " + mode_id + " is already loaded", LogLevel_WARNING);
        return;
    }
    if (!backend->initialize()) return;
    m_priorities[0][mode_id] = m_priorities[1][mode_id] = backend->priority();
    for (int dir : {MODE_PLAYBACK, MODE_CAPTURE}) {
        SoundBackend::Device def;
        if (backend->getDefaultDevice(static_cast<uint8_t>(dir + 1), def) != 0) continue;
        SoundBackend::DeviceList list;
        if (backend->enumDevices(static_cast<uint8_t>(dir + 1), list) != 0) continue;
        for (const auto& [name, id] : list) add_device(mode_id, id, name, dir, id == def.second, false);
        if (backend->addsDefaultDevice()) {
            DeviceTable& table = modeTable(mode_id);
            auto it = table.find(def.second);
            if (it != table.end()) {
                if (!it->second->isSupported(dir)) it->second->addMode(dir, true);
            } else {
                table[def.second] = std::make_unique<Info>(def.first, dir, true, true);
            }
        }
    }
    m_backend_order.push_back(backend.get());
    m_backends[mode_id] = std::move(backend);
}

bool SoundDeviceManager::add_device(const std::string& mode_id, const std::string& device_id, const std::string& name,
                                    int play_or_cap, bool is_default, bool not_enumerated) {
    DeviceTable& table = modeTable(mode_id);
    auto it = table.find(device_id);
    if (it == table.end()) {
        table[device_id] = std::make_unique<Info>(name, play_or_cap, is_default, not_enumerated);
        return true;
    }
    if ((play_or_cap != MODE_PLAYBACK && play_or_cap != MODE_CAPTURE) || it->second->isSupported(play_or_cap))
        return false;
    it->second->addMode(play_or_cap, is_default);
    return true;
}

SoundDeviceManager::DeviceTable& SoundDeviceManager::modeTable(const std::string& mode_id) {
    return m_sound_device_modes[mode_id];
}

SoundDeviceManager::DeviceTable* SoundDeviceManager::findMode(const std::string& mode_id) {
    auto it = m_sound_device_modes.find(mode_id);
    return it == m_sound_device_modes.end() ? nullptr : &it->second;
}

SoundDeviceManager::Info* SoundDeviceManager::findDevice(const std::string& mode_id, const std::string& device_id) {
    DeviceTable* table = findMode(mode_id);
    if (!table) return nullptr;
    auto it = table->find(device_id);
    return it == table->end() ? nullptr : it->second.get();
}

SoundBackend* SoundDeviceManager::findBackend(const std::string& mode_id) {
    auto it = m_backends.find(mode_id);
    return it == m_backends.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------------------------
// Queries

std::vector<std::string> SoundDeviceManager::get_mode_list(int play_or_cap) {
    CHECK_DIRECTION(play_or_cap);
    std::shared_lock lock(m_lock);
    std::vector<std::string> modes;
    for (const auto& [mode_id, table] : m_sound_device_modes) modes.push_back(mode_id);
    // The default mode first and the rest by priority (then by id), so that the settings offer
    // them in the order they would be chosen; modes without a plug-in come last.
    const auto& priorities = m_priorities[play_or_cap == MODE_CAPTURE ? 1 : 0];
    auto rank = [&](const std::string& mode) {
        auto it = priorities.find(mode);
        return it == priorities.end() ? std::pair{1, 0} : std::pair{0, it->second};
    };
    std::stable_sort(modes.begin(), modes.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return modes;
}

std::string SoundDeviceManager::get_default_mode(int play_or_cap) const {
    const auto& priorities = m_priorities[play_or_cap == MODE_CAPTURE ? 1 : 0];
    std::string best;
    int32_t best_priority = 0;
    for (const auto& [mode_id, priority] : priorities) {  // ordered by id: the first wins a tie
        if (best.empty() || priority < best_priority) {
            best = mode_id;
            best_priority = priority;
        }
    }
    return best;
}

std::vector<SoundDeviceManager::DeviceEntry> SoundDeviceManager::get_device_list(int play_or_cap,
                                                                                 const std::string& mode_id) {
    CHECK_DIRECTION(play_or_cap);
    std::vector<DeviceEntry> devices;
    lock_backends();
    {
        std::shared_lock lock(m_lock);
        const std::string mode = mode_id.empty() ? get_default_mode(play_or_cap) : mode_id;
        if (DeviceTable* table = findMode(mode))
            for (const auto& [id, info] : *table)
                if (info->isSupported(play_or_cap) && !info->isNotEnumerated()) devices.emplace_back(id, info->name());
    }
    unlock_backends();
    return devices;
}

SoundDeviceManager::DeviceEntry SoundDeviceManager::defaultDeviceLocked(int play_or_cap, const std::string& mode_id) {
    const std::string mode = mode_id.empty() ? get_default_mode(play_or_cap) : mode_id;
    if (DeviceTable* table = findMode(mode))
        for (const auto& [id, info] : *table)
            if (info->isDefault(play_or_cap)) return {id, info->name()};
    return {};
}

SoundDeviceManager::DeviceEntry SoundDeviceManager::get_default_device(int play_or_cap, const std::string& mode_id) {
    CHECK_DIRECTION(play_or_cap);
    std::shared_lock lock(m_lock);
    return defaultDeviceLocked(play_or_cap, mode_id);
}

std::string SoundDeviceManager::resolve_device_id(int play_or_cap, const std::string& mode_id,
                                                  const std::string& device_id) {
    return device_id.empty() ? defaultDeviceLocked(play_or_cap, mode_id).first : device_id;
}

std::set<uint32_t> SoundDeviceManager::used_open_ids() {
    std::shared_lock lock(m_lock);
    return m_used_open_ids;
}

// ---------------------------------------------------------------------------------------------
// Backend lock

void SoundDeviceManager::lock_backends() {
    for (SoundBackend* b : m_backend_order) b->lockDSP();
}

void SoundDeviceManager::unlock_backends() {
    for (auto it = m_backend_order.rbegin(); it != m_backend_order.rend(); ++it) (*it)->unlockDSP();
}

void SoundDeviceManager::wait_for_backends_closed() {
    for (SoundBackend* b : m_backend_order) b->waitForClosedDevices();
}

void SoundDeviceManager::wait_for_closed_devices() {
    wait_for_backends_closed();
    report_capture_handovers();
    // A report telling this very thread's caller (a connection closing from inside its report) is
    // not waited for; it holds the connection alive itself.
    std::unique_lock lock(m_report_mutex);
    const auto self = std::this_thread::get_id();
    m_report_cv.wait(lock, [&] {
        return std::all_of(m_reporting_threads.begin(), m_reporting_threads.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

// ---------------------------------------------------------------------------------------------
// Audio callbacks

uint32_t SoundDeviceManager::on_playback_request(const char* mode_id, const char* device_id,
                                                 SoundBackendBlock* request) {
    library_thread::Scope mark;  // the plug-in's audio thread: callbacks below may not join it
    std::shared_ptr<const ModeInfoInstance> instance;
    std::shared_ptr<com::corvelant::audio::Playback_State> state;
    {
        std::shared_lock lock(m_lock);
        Info* info = findDevice(mode_id, device_id);
        if (!info || !info->isOpen(MODE_PLAYBACK)) return 0;
        info->getPlaybackStates(instance, state);
    }
    if (!m_playback) return 0;
    const uint32_t result =
        Info::acquirePlaybackData(*m_playback, mode_id, device_id, *request, instance, state);
    return result == 0 ? static_cast<uint32_t>(request->frames) : 0;
}

void SoundDeviceManager::on_capture_data(const char* mode_id, const char* device_id, const SoundBackendBlock* captured,
                                         const SoundBackendBlock* echo) {
    library_thread::Scope mark;
    std::shared_ptr<const ModeInfoInstance> instance;
    std::shared_ptr<com::corvelant::audio::Capture_State> state;
    std::shared_ptr<Echo_State> echo_state;
    {
        std::shared_lock lock(m_lock);
        Info* info = findDevice(mode_id, device_id);
        if (!info || !info->isOpen(MODE_CAPTURE)) return;
        info->getCaptureStates(instance, state, echo_state);
    }
    if (!m_capture) return;
    (void)Info::deliverCaptureData(*m_capture, mode_id, device_id, *captured, echo, instance, state, echo_state);
}

void SoundDeviceManager::on_backend_log(const char* mode_id, const char* detail, const char* message,
                                        int32_t level) {
    // A plug-in cannot end the process: its CRITICAL lines and unknown levels are written as errors.
    const int effective = level >= LogLevel_ERROR && level <= LogLevel_DEVELOP ? level : LogLevel_ERROR;
    std::string text = message;
    if (detail) text += std::string(" - ") + detail;
    writeLogEntry(text, effective, mode_id, 0);
}

// ---------------------------------------------------------------------------------------------
// Open ids and backend devices

uint32_t SoundDeviceManager::allocate_open_id() {
    uint32_t id = m_next_open_id++;
    while (m_used_open_ids.count(id)) ++id;  // wraps at 2^32; never all in use
    m_next_open_id = id + 1;
    m_used_open_ids.insert(id);
    return id;
}

void SoundDeviceManager::release_open_id(uint32_t open_id) { m_used_open_ids.erase(open_id); }

uint32_t SoundDeviceManager::open_backend_device(WriterLock& lock, const std::string& mode_id,
                                                 const std::string& device_id, int play_or_cap, uint32_t& open_id,
                                                 Info& info) {
    SoundBackend* backend = findBackend(mode_id);
    const uint32_t open_failed = play_or_cap == MODE_CAPTURE ? cverr::sound_could_not_open_capture : cverr::sound_could_not_open_playback;
    if (!backend) return open_failed;
    open_id = allocate_open_id();
    const auto type = static_cast<uint8_t>(play_or_cap + 1);
    uint32_t channels = 0, bits = 0, rate = 0, mask = 0;
    // The plug-in's open may take long (a real device); audio callbacks of other devices go on.
    // `info` stays valid: table changes are serialised by the backends' lock, which the caller holds.
    lock.unlock();
    const int32_t result = backend->openDevice(type, device_id, open_id, channels, bits, rate, mask);
    auto refuse = [&](uint32_t code) {
        if (result == 0) backend->closeDevice(type, device_id, open_id);
        lock.lock();
        release_open_id(open_id);
        return code;
    };
    if (result != 0) {
        if (result == CV3SB_ERROR_BUSY) return refuse(cverr::sound_device_busy);
        if (result == CV3SB_ERROR_PERMISSION) return refuse(cverr::permission_error);
        return refuse(open_failed);
    }
    const std::string prefix = "Problem opening device " + device_id + " for " + directionWord(play_or_cap);
    const auto mask_channels = static_cast<uint32_t>(speakerCount(mask));
    if (mask_channels != channels) {
        const uint32_t repaired = soundbackend::defaultChannelMask(channels);
        if (repaired == 0) {
            logEntry(prefix + " channel mask and channel count mismatch. " + std::to_string(mask) + " vs " +
                         std::to_string(channels),
                     LogLevel_ERROR);
            return refuse(cverr::sound_channel_mask_mismatch);
        }
        logEntry(prefix + " channel mask and channel count mismatch.  " + std::to_string(mask) + " vs " +
                     std::to_string(channels) + ". Fixed by setting default for " + std::to_string(channels) +
                     " channel(s)",
                 LogLevel_WARNING);
        mask = repaired;
    }
    if (channels == 0) {
        logEntry(prefix + ". channels == 0", LogLevel_ERROR);
        return refuse(cverr::sound_invalid_channel_count);
    }
    // A format the data paths cannot carry is refused here rather than failing on the audio thread.
    if (!isSupportedBitDepth(bits) || rate == 0 || rate > 768000) {
        logEntry(prefix + ". unsupported format: " + std::to_string(bits) + " bits, " + std::to_string(rate) + " Hz",
                 LogLevel_ERROR);
        return refuse(open_failed);
    }
    lock.lock();
    info.openMode(play_or_cap, open_id, rate, mask, bits);
    return 0;
}

SoundDeviceManager::PendingClose SoundDeviceManager::detach_backend_device(const std::string& mode_id,
                                                                           const std::string& device_id,
                                                                           int play_or_cap, Info& info) {
    PendingClose pending;
    if (!info.isOpen(play_or_cap)) return pending;
    pending.backend = findBackend(mode_id);
    pending.type = static_cast<uint8_t>(play_or_cap + 1);
    pending.device_id = device_id;
    pending.open_id = info.openId(play_or_cap);
    pending.active = true;
    info.closeMode(play_or_cap);  // from here on the device's callbacks find it closed
    return pending;
}

void SoundDeviceManager::finish_close(PendingClose& pending) {
    if (!pending.active) return;
    pending.active = false;
    if (pending.backend) {
        // Both join the device's thread, which may be waiting for the reader lock right now.
        pending.backend->stopDevice(pending.type, pending.device_id, pending.open_id);
        pending.backend->closeDevice(pending.type, pending.device_id, pending.open_id);
    }
    std::unique_lock lock(m_lock);
    release_open_id(pending.open_id);
}

uint32_t SoundDeviceManager::associate_aec_locked(const std::string& mode_id, const std::string& capture_device_id,
                                                  const std::string& playback_device_id, Info& capture_info) {
    if (mode_id == kCustomMode) return 0;
    if (!capture_info.isOpen(MODE_CAPTURE)) return cverr::sound_no_capture_device;
    SoundBackend* backend = findBackend(mode_id);
    if (!backend) return cverr::sound_no_capture_device;
    uint32_t channels = 0, bits = 0, rate = 0, echo_id = 0;
    const int32_t result = backend->associateAECDevice(capture_device_id, playback_device_id,
                                                       capture_info.openId(MODE_CAPTURE), channels, bits, rate, echo_id);
    if (result != 0) {
        capture_info.setEchoState(nullptr);
        return 1;
    }
    if (playback_device_id.empty()) {
        capture_info.setEchoState(nullptr);
        return 0;
    }
    auto state = Echo_State::create(echo_id, channels, bits, rate);
    if (!state) {
        logEntry("Echo reference of " + capture_device_id + " refused: unsupported format", LogLevel_ERROR);
        capture_info.setEchoState(nullptr);
        return 1;
    }
    capture_info.setEchoState(std::move(state));
    return 0;
}

// Pairs the device with the echo partners of the connections using it (after a reopen).
void SoundDeviceManager::repair_echo(const std::string& mode_id, const std::string& device_id, int play_or_cap) {
    if (!m_capture || !m_playback) return;
    if (play_or_cap == MODE_CAPTURE) {
        SoundConnection* connection = m_capture->get_connection_for_device(mode_id, device_id);
        if (!connection || !m_capture->is_echo_canceling(connection)) return;
        std::string play_mode, play_device;
        m_playback->get_device_info(connection, play_mode, play_device);
        Info* info = findDevice(mode_id, device_id);
        if (info && play_mode == mode_id) associate_aec_locked(mode_id, device_id, play_device, *info);
        return;
    }
    const std::set<SoundConnection*> capturing = m_capture->get_capturing_connections();
    for (SoundConnection* connection : m_playback->get_connections_for_device(mode_id, device_id)) {
        if (!capturing.count(connection) || !m_capture->is_echo_canceling(connection)) continue;
        std::string cap_mode, cap_device;
        bool captures = false;
        m_capture->get_device_info(connection, cap_mode, cap_device, captures);
        Info* info = cap_mode == mode_id ? findDevice(mode_id, cap_device) : nullptr;
        if (info) associate_aec_locked(mode_id, cap_device, device_id, *info);
    }
}

int32_t SoundDeviceManager::start_backend_device(const std::string& mode_id, const std::string& device_id,
                                                 int play_or_cap, uint32_t open_id, bool repair) {
    if (repair) {
        // The echo state is replaced here, which readers copy; so this part takes the writer lock.
        std::unique_lock lock(m_lock);
        if (!findMode(mode_id)) return -1;
        repair_echo(mode_id, device_id, play_or_cap);
    }
    SoundBackend* backend = nullptr;
    {
        std::shared_lock lock(m_lock);
        backend = findBackend(mode_id);
        if (!findMode(mode_id) || !backend) return -1;
    }
    // Outside the lock: starting may take as long as opening.
    return backend->startDevice(static_cast<uint8_t>(play_or_cap + 1), device_id, open_id);
}
