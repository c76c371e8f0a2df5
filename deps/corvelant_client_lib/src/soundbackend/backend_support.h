// Small helpers shared by the plug-ins and the program's side of the plug-in interface. Header-only,
// so a plug-in can use them without linking the program's libraries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "soundbackend/cv3_sound_backend.h"

namespace soundbackend {

// Error codes both plug-ins use, besides the two the program gives a meaning to.
constexpr int32_t kErrorDeviceType = -3;  // the device does not work in that direction / bad type
constexpr int32_t kErrorState = -4;       // not opened under that open id, or already open

// Text of a code shared by the plug-ins; null for a plug-in's own codes.
inline const char* commonErrorText(int32_t code) {
    switch (code) {
        case CV3SB_ERROR_BUSY: return "device busy";
        case CV3SB_ERROR_PERMISSION: return "permission denied";
        case kErrorDeviceType: return "device does not work in that direction";
        case kErrorState: return "device not in the right state";
        default: return nullptr;
    }
}

// 0 playback, 1 capture, -1 for any other device type.
inline int directionOfDeviceType(uint8_t device_type) {
    return device_type == CV3SB_DEVICETYPE_PLAYBACK ? 0 : device_type == CV3SB_DEVICETYPE_CAPTURE ? 1 : -1;
}

// The speaker mask the program gives a channel count when a plug-in reports none that fits:
// mono, stereo, quad, 5.1 and 7.1; 0 for other counts.
inline uint32_t defaultChannelMask(uint32_t channels) {
    switch (channels) {
        case 1: return 0x40000000;
        case 2: return 0x3;
        case 4: return 0x33;
        case 6: return 0x3F;
        case 8: return 0x63F;
        default: return 0;
    }
}

// Fills a device record; id and name are cut to their fields.
inline void fillDeviceRecord(SoundBackendDeviceRecord& record, const std::string& id, const std::string& name) {
    std::memset(&record, 0, sizeof record);
    record.id_length = static_cast<uint8_t>(std::min<size_t>(id.size(), CV3SB_DEVICE_ID_BYTES));
    record.name_length = static_cast<uint8_t>(std::min<size_t>(name.size(), 255));
    std::memcpy(record.id, id.data(), record.id_length);
    std::memcpy(record.name, name.data(), record.name_length);
}

}  // namespace soundbackend
