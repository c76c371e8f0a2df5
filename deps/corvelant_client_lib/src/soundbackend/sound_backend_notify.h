// What a loaded sound backend reports to the program: device events, playback requests, captured
// blocks and its own log lines. Each call carries the backend's mode id first. The sound device
// manager implements it; calls come on the plug-in's own threads.
#pragma once

#include <cstdint>

#include "soundbackend/cv3_sound_backend.h"

class SoundBackendNotifyInterface {
public:
    virtual ~SoundBackendNotifyInterface() = default;

    virtual void on_device_event(const char* mode_id, uint32_t event_type, const char* device_id,
                                 uint32_t event_value) = 0;
    // Returns the frames written into the request (0 when nothing was delivered).
    virtual uint32_t on_playback_request(const char* mode_id, const char* device_id, SoundBackendBlock* request) = 0;
    virtual void on_capture_data(const char* mode_id, const char* device_id, const SoundBackendBlock* captured,
                                 const SoundBackendBlock* echo) = 0;
    // `detail` is never null here (the empty text when the plug-in gave none).
    virtual void on_backend_log(const char* mode_id, const char* detail, const char* message, int32_t level) = 0;
};

// "DEVICETYPE_PLAYBACK" and "DEVICETYPE_CAPTURE" for 1 and 2; null for other values.
const char* deviceTypeName(uint32_t device_type);
