// One loaded sound backend plug-in: its fifteen entry points, its information record, its handle
// and the callback record through which it reaches the notify interface. Created and owned by the
// sound device manager; its calls are made from the manager's threads and from a plug-in's
// notification thread while it reports an event.
//
// A backend comes either from a shared library (dlopen) or from an in-process table of the same
// functions (tests, and plug-ins linked into the program).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "soundbackend/cv3_sound_backend.h"

class SoundBackendNotifyInterface;

// The fifteen entry points, in resolution order.
struct SoundBackendExports {
    cv3soundbackend_isSupported_fn isSupported = nullptr;
    cv3soundbackend_getInfo_fn getInfo = nullptr;
    cv3soundbackend_lockDSP_fn lockDSP = nullptr;
    cv3soundbackend_unlockDSP_fn unlockDSP = nullptr;
    cv3soundbackend_initialize_fn initialize = nullptr;
    cv3soundbackend_finalize_fn finalize = nullptr;
    cv3soundbackend_enumDevices_fn enumDevices = nullptr;
    cv3soundbackend_getDefaultDevice_fn getDefaultDevice = nullptr;
    cv3soundbackend_getErrorString_fn getErrorString = nullptr;
    cv3soundbackend_openDevice_fn openDevice = nullptr;
    cv3soundbackend_closeDevice_fn closeDevice = nullptr;
    cv3soundbackend_startDevice_fn startDevice = nullptr;
    cv3soundbackend_stopDevice_fn stopDevice = nullptr;
    cv3soundbackend_associateAECDevice_fn associateAECDevice = nullptr;
    cv3soundbackend_waitForClosedDevices_fn waitForClosedDevices = nullptr;
};

class SoundBackend {
public:
    // (display name, device id)
    using Device = std::pair<std::string, std::string>;
    using DeviceList = std::vector<Device>;

    // Loads the library at `library_path` (UTF-8) and resolves its exports.
    SoundBackend(const std::string& library_path, SoundBackendNotifyInterface* manager);
    // Uses an in-process table; `name` stands for the library path in log lines. A table with a
    // missing entry is refused like a library lacking that export.
    SoundBackend(const SoundBackendExports& table, const std::string& name, SoundBackendNotifyInterface* manager);
    ~SoundBackend();

    SoundBackend(const SoundBackend&) = delete;
    SoundBackend& operator=(const SoundBackend&) = delete;

    bool isLoaded() const { return m_loaded; }
    bool isUsable() const;
    bool initialize();

    std::string modeId() const;
    int32_t priority() const;
    bool addsDefaultDevice() const;
    bool acceptsCustomDevices() const;
    const std::string& path() const { return m_path; }

    int32_t enumDevices(uint8_t device_type, DeviceList& list);
    int32_t getDefaultDevice(uint8_t device_type, Device& device);
    int32_t openDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id, uint32_t& channels,
                       uint32_t& bits_per_sample, uint32_t& sample_rate, uint32_t& channel_mask);
    int32_t closeDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id);
    int32_t startDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id);
    int32_t stopDevice(uint8_t device_type, const std::string& device_id, uint32_t open_id);
    // An empty playback id removes the association (the plug-in gets a null pointer).
    int32_t associateAECDevice(const std::string& capture_id, const std::string& playback_id, uint32_t capture_open_id,
                               uint32_t& channels, uint32_t& bits_per_sample, uint32_t& sample_rate,
                               uint32_t& echo_id);
    void lockDSP();
    void unlockDSP();
    void waitForClosedDevices();

    // Logs "<path> error: <plug-in's text>" at ERROR for a nonzero code.
    void reportError(int32_t code) const;

private:
    bool load();
    bool resolve(const SoundBackendExports& table);
    void afterLoad();
    static void addEnumeratedDevice(const SoundBackendDeviceRecord* record, void* context);

    static intptr_t onNotify(void* context, uint32_t type, const char* device_id, uint32_t value);
    static intptr_t onPlayback(void* context, const char* device_id, SoundBackendBlock* block);
    static intptr_t onCapture(void* context, const char* device_id, SoundBackendBlock* captured,
                              SoundBackendBlock* echo);
    static intptr_t onLog(void* context, const char* detail, const char* message, int32_t level);

    void* m_library = nullptr;
    SoundBackendExports m_fn;
    const SoundBackendInfo* m_info = nullptr;
    bool m_loaded = false;
    void* m_handle = nullptr;
    bool m_initialized = false;
    SoundBackendNotifyInterface* m_manager;
    std::string m_path;
    std::string m_mode_id;  // copied once, so callbacks need not read the plug-in's record
    SoundBackendCallbacks m_callbacks{};
};

// Turns a device record into (display name, device id); false when a length reaches past its field.
bool soundBackendDeviceFromRecord(const SoundBackendDeviceRecord& record, SoundBackend::Device& device);
