#include "soundbackend/sound_backend.h"

#include <dlfcn.h>

#include "corvelog/log.h"
#include "soundbackend/sound_backend_notify.h"

namespace {

const char* const kChannel = "SoundBckndIntf";

template <typename Fn>
void assign(Fn& slot, void* symbol) {
    slot = reinterpret_cast<Fn>(symbol);
}

const char* const kExportNames[15] = {
    "cv3soundbackend_isSupported",      "cv3soundbackend_getInfo",          "cv3soundbackend_lockDSP",
    "cv3soundbackend_unlockDSP",        "cv3soundbackend_initialize",       "cv3soundbackend_finalize",
    "cv3soundbackend_enumDevices",      "cv3soundbackend_getDefaultDevice", "cv3soundbackend_getErrorString",
    "cv3soundbackend_openDevice",       "cv3soundbackend_closeDevice",      "cv3soundbackend_startDevice",
    "cv3soundbackend_stopDevice",       "cv3soundbackend_associateAECDevice",
    "cv3soundbackend_waitForClosedDevices"};

// Entry point `index` of a table, as an untyped pointer (null when missing).
void* entry(const SoundBackendExports& t, int index) {
    switch (index) {
        case 0: return reinterpret_cast<void*>(t.isSupported);
        case 1: return reinterpret_cast<void*>(t.getInfo);
        case 2: return reinterpret_cast<void*>(t.lockDSP);
        case 3: return reinterpret_cast<void*>(t.unlockDSP);
        case 4: return reinterpret_cast<void*>(t.initialize);
        case 5: return reinterpret_cast<void*>(t.finalize);
        case 6: return reinterpret_cast<void*>(t.enumDevices);
        case 7: return reinterpret_cast<void*>(t.getDefaultDevice);
        case 8: return reinterpret_cast<void*>(t.getErrorString);
        case 9: return reinterpret_cast<void*>(t.openDevice);
        case 10: return reinterpret_cast<void*>(t.closeDevice);
        case 11: return reinterpret_cast<void*>(t.startDevice);
        case 12: return reinterpret_cast<void*>(t.stopDevice);
        case 13: return reinterpret_cast<void*>(t.associateAECDevice);
        default: return reinterpret_cast<void*>(t.waitForClosedDevices);
    }
}

void setEntry(SoundBackendExports& t, int index, void* symbol) {
    switch (index) {
        case 0: assign(t.isSupported, symbol); break;
        case 1: assign(t.getInfo, symbol); break;
        case 2: assign(t.lockDSP, symbol); break;
        case 3: assign(t.unlockDSP, symbol); break;
        case 4: assign(t.initialize, symbol); break;
        case 5: assign(t.finalize, symbol); break;
        case 6: assign(t.enumDevices, symbol); break;
        case 7: assign(t.getDefaultDevice, symbol); break;
        case 8: assign(t.getErrorString, symbol); break;
        case 9: assign(t.openDevice, symbol); break;
        case 10: assign(t.closeDevice, symbol); break;
        case 11: assign(t.startDevice, symbol); break;
        case 12: assign(t.stopDevice, symbol); break;
        case 13: assign(t.associateAECDevice, symbol); break;
        default: assign(t.waitForClosedDevices, symbol); break;
    }
}

void logMissingExport(int index) {
    writeLogEntry(std::string("Could not load \"") + kExportNames[index] + "\" from backend dynamic library",
                  LogLevel_ERROR, kChannel, 0);
}

}  // namespace

const char* deviceTypeName(uint32_t device_type) {
    switch (device_type) {
        case CV3SB_DEVICETYPE_PLAYBACK: return "DEVICETYPE_PLAYBACK";
        case CV3SB_DEVICETYPE_CAPTURE: return "DEVICETYPE_CAPTURE";
        default: return nullptr;
    }
}

bool soundBackendDeviceFromRecord(const SoundBackendDeviceRecord& record, SoundBackend::Device& device) {
    // name_length is 8 bits and the name field 256 bytes, so only the id can overrun.
    if (record.id_length > CV3SB_DEVICE_ID_BYTES) return false;
    device.first.assign(record.name, record.name_length);
    device.second.assign(record.id, record.id_length);
    return true;
}

SoundBackend::SoundBackend(const std::string& library_path, SoundBackendNotifyInterface* manager)
    : m_manager(manager), m_path(library_path) {
    m_loaded = load();
    afterLoad();
}

SoundBackend::SoundBackend(const SoundBackendExports& table, const std::string& name,
                           SoundBackendNotifyInterface* manager)
    : m_manager(manager), m_path(name) {
    m_loaded = resolve(table);
    afterLoad();
}

SoundBackend::~SoundBackend() {
    if (m_initialized) {
        m_fn.finalize(m_handle);
        m_handle = nullptr;
        m_initialized = false;
    }
    if (m_library) dlclose(m_library);
}

bool SoundBackend::load() {
    // dlopen takes the path's bytes as they are; no conversion is needed on this platform.
    m_library = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* why = dlerror();
        writeLogEntry(std::string("Load Library failed with error ") + (why ? why : "(unknown)"), LogLevel_INFO,
                      kChannel, 0);
        return false;
    }
    SoundBackendExports table;
    for (int i = 0; i < 15; ++i) {
        void* symbol = dlsym(m_library, kExportNames[i]);
        if (!symbol) {
            logMissingExport(i);
            dlclose(m_library);
            m_library = nullptr;
            return false;
        }
        setEntry(table, i, symbol);
    }
    return resolve(table);
}

bool SoundBackend::resolve(const SoundBackendExports& table) {
    for (int i = 0; i < 15; ++i) {
        if (!entry(table, i)) {
            logMissingExport(i);
            if (m_library) {
                dlclose(m_library);
                m_library = nullptr;
            }
            return false;
        }
    }
    m_fn = table;
    m_info = m_fn.getInfo();
    return m_info != nullptr;
}

void SoundBackend::afterLoad() {
    m_callbacks.context = this;
    m_callbacks.notify = &SoundBackend::onNotify;
    m_callbacks.playback = &SoundBackend::onPlayback;
    m_callbacks.capture = &SoundBackend::onCapture;
    m_callbacks.log = &SoundBackend::onLog;
    if (!m_loaded) return;
    if (m_info->mode_id) m_mode_id = m_info->mode_id;
    if (m_info->api_version == CV3SB_API_VERSION && m_fn.isSupported() != 0)
        writeLogEntry(m_path + " reports no support", LogLevel_DEBUG, kChannel, 0);
}

bool SoundBackend::isUsable() const { return m_loaded && m_info->api_version == CV3SB_API_VERSION; }

bool SoundBackend::initialize() {
    if (!isUsable() || m_initialized) return false;
    const int32_t result = m_fn.initialize(&m_handle, &m_callbacks);
    if (result != 0) {
        reportError(result);
        m_handle = nullptr;
        return false;
    }
    m_initialized = true;
    return true;
}

std::string SoundBackend::modeId() const { return m_mode_id; }
int32_t SoundBackend::priority() const { return m_info ? m_info->priority : 0; }
bool SoundBackend::addsDefaultDevice() const { return m_info && m_info->add_default_device != 0; }
bool SoundBackend::acceptsCustomDevices() const { return m_info && m_info->accepts_custom_devices != 0; }

void SoundBackend::addEnumeratedDevice(const SoundBackendDeviceRecord* record, void* context) {
    auto* list = static_cast<DeviceList*>(context);
    Device device;
    if (!record || !soundBackendDeviceFromRecord(*record, device)) {
        writeLogEntry("Device record refused: its id length exceeds the id field", LogLevel_ERROR, kChannel, 0);
        return;
    }
    list->push_back(std::move(device));
}

int32_t SoundBackend::enumDevices(uint8_t device_type, DeviceList& list) {
    list.clear();
    const int32_t result = m_fn.enumDevices(m_handle, device_type, &SoundBackend::addEnumeratedDevice, &list);
    reportError(result);
    return result;
}

int32_t SoundBackend::getDefaultDevice(uint8_t device_type, Device& device) {
    SoundBackendDeviceRecord record{};
    const int32_t result = m_fn.getDefaultDevice(m_handle, device_type, &record);
    reportError(result);
    if (result != 0) return result;
    if (!soundBackendDeviceFromRecord(record, device)) {
        writeLogEntry(m_path + " error: default device record refused, its id length exceeds the id field",
                      LogLevel_ERROR, kChannel, 0);
        return -1;
    }
    return 0;
}

int32_t SoundBackend::openDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id,
                                 uint32_t& channels, uint32_t& bits_per_sample, uint32_t& sample_rate,
                                 uint32_t& channel_mask) {
    const int32_t result = m_fn.openDevice(m_handle, device_type, device_id.c_str(), open_id, &channels,
                                           &bits_per_sample, &sample_rate, &channel_mask);
    reportError(result);
    return result;
}

int32_t SoundBackend::closeDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id) {
    const int32_t result = m_fn.closeDevice(m_handle, device_type, device_id.c_str(), open_id);
    reportError(result);
    return result;
}

int32_t SoundBackend::startDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id) {
    const int32_t result = m_fn.startDevice(m_handle, device_type, device_id.c_str(), open_id);
    reportError(result);
    return result;
}

int32_t SoundBackend::stopDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id) {
    const int32_t result = m_fn.stopDevice(m_handle, device_type, device_id.c_str(), open_id);
    reportError(result);
    return result;
}

int32_t SoundBackend::associateAECDevice(const std::string& capture_id, const std::string& playback_id,
                                         uint32_t capture_open_id, uint32_t& channels, uint32_t& bits_per_sample,
                                         uint32_t& sample_rate, uint32_t& echo_id) {
    const int32_t result =
        m_fn.associateAECDevice(m_handle, capture_id.c_str(), playback_id.empty() ? nullptr : playback_id.c_str(),
                                capture_open_id, &channels, &bits_per_sample, &sample_rate, &echo_id);
    reportError(result);
    return result;
}

void SoundBackend::lockDSP() { m_fn.lockDSP(m_handle); }
void SoundBackend::unlockDSP() { m_fn.unlockDSP(m_handle); }
void SoundBackend::waitForClosedDevices() { m_fn.waitForClosedDevices(m_handle); }

void SoundBackend::reportError(int32_t code) const {
    if (code == 0) return;
    const char* text = nullptr;
    m_fn.getErrorString(code, &text);
    writeLogEntry(m_path + " error: " + (text ? text : std::to_string(code)), LogLevel_ERROR, kChannel, 0);
}

intptr_t SoundBackend::onNotify(void* context, uint32_t type, const char* device_id, uint32_t value) {
    auto* self = static_cast<SoundBackend*>(context);
    self->m_manager->on_device_event(self->m_mode_id.c_str(), type, device_id ? device_id : "", value);
    return 0;
}

intptr_t SoundBackend::onPlayback(void* context, const char* device_id, SoundBackendBlock* block) {
    auto* self = static_cast<SoundBackend*>(context);
    if (!device_id || !block) return 0;
    return static_cast<intptr_t>(self->m_manager->on_playback_request(self->m_mode_id.c_str(), device_id, block));
}

intptr_t SoundBackend::onCapture(void* context, const char* device_id, SoundBackendBlock* captured,
                                 SoundBackendBlock* echo) {
    auto* self = static_cast<SoundBackend*>(context);
    if (!device_id || !captured) return 0;
    self->m_manager->on_capture_data(self->m_mode_id.c_str(), device_id, captured, echo);
    return 0;
}

intptr_t SoundBackend::onLog(void* context, const char* detail, const char* message, int32_t level) {
    auto* self = static_cast<SoundBackend*>(context);
    self->m_manager->on_backend_log(self->m_mode_id.c_str(), detail ? detail : "", message ? message : "", level);
    return 0;
}
