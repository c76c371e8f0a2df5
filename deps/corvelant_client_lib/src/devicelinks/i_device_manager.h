// Base of the capture and playback managers as the sound device manager sees them: which devices
// (mode id, device id) connections use. Byte strings compared byte by byte.
#pragma once

#include <string>
#include <utility>

using DeviceKey = std::pair<std::string, std::string>;  // (mode id, device id)

class I_Device_Manager {
public:
    virtual ~I_Device_Manager() = default;
    virtual bool is_device_used(const std::string& modeId, const std::string& deviceId) = 0;
    virtual std::string get_default_device_used(const std::string& modeId) = 0;
    virtual bool is_device_used_explicitly(const std::string& modeId, const std::string& deviceId) = 0;
};

// The three queries over a manager's items (each with `m_device_ident` and `followsDefault`).
template <class Items>
bool deviceUsed(const Items& items, const DeviceKey& key, bool explicitlyOnly) {
    for (const auto& entry : items) {
        const auto& item = *entry.second;
        if (item.m_device_ident == key && !(explicitlyOnly && item.followsDefault)) return true;
    }
    return false;
}

template <class Items>
std::string defaultDeviceUsed(const Items& items, const std::string& modeId) {
    for (const auto& entry : items) {
        const auto& item = *entry.second;
        if (item.m_device_ident.first == modeId && item.followsDefault) return item.m_device_ident.second;
    }
    return {};
}
