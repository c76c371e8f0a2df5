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
