// What the sound device manager calls on the capture manager and on the playback manager. Adapters
// over the two managers implement these interfaces (devicejoin); the device manager holds them
// without owning them, so its tests can use small fakes.
//
// Device key: (mode id, device id), byte strings compared byte-wise. Connections are the sound side's
// view of a server connection (SoundConnection). Every call takes the implementer's own locks, which
// come after the device manager's lock in the lock order, so the device manager may call with its
// reader/writer lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_job.h"
#include "devicelinks/i_device_manager.h"
#include "soundlinks/sound_connection.h"

class SpeakerChannelInfo;
class EncodeBase;
class DecodeManagerClient;
namespace com::corvelant::audio {
class PreProcessBase;
namespace playback {
class GenericPlayback;
}
}  // namespace com::corvelant::audio

// What a connection gets from opening its capture device: its preprocessor and encoder, owned by
// the capture manager.
struct CaptureObjects {
    com::corvelant::audio::PreProcessBase* preprocessor = nullptr;
    EncodeBase* encoder = nullptr;
};

// What a connection gets from opening its playback device, owned by the playback manager.
struct PlaybackObjects {
    com::corvelant::audio::playback::GenericPlayback* playback = nullptr;
    DecodeManagerClient* decode_manager = nullptr;
};

// The capture manager as the device manager uses it. Codes are voice error codes.
class CaptureDeviceLink : public I_Device_Manager {
public:
    virtual uint32_t open_device(SoundConnection* connection, int32_t codec, int32_t quality,
                                 const std::string& mode_id, const std::string& device_id, int32_t sample_rate,
                                 int32_t channels, bool follows_default, CaptureObjects& objects) = 0;
    // The mode and device the connection used; both empty when it had none.
    virtual void close_device(SoundConnection* connection, std::string& mode_id, std::string& device_id) = 0;
    // The same; `handed_to` is the connection that the device went over to (null when none).
    virtual void close_device_handing_over(SoundConnection* connection, std::string& mode_id, std::string& device_id,
                                           SoundConnection*& handed_to) {
        handed_to = nullptr;
        close_device(connection, mode_id, device_id);
    }
    // Returns the connection whose capture stopped (unavailable) or should start again (available).
    virtual SoundConnection* set_device_available(const std::string& mode_id, const std::string& device_id,
                                                  bool available) = 0;
    // Moves the follows-default connections; may return a connection that no longer captures.
    virtual SoundConnection* change_default_device(const std::string& mode_id, const std::string& new_device_id,
                                                   std::string& old_device_id, int32_t sample_rate,
                                                   int32_t channels) = 0;
    virtual void change_device_format(const std::string& mode_id, const std::string& device_id, int32_t sample_rate,
                                      int32_t channels) = 0;
    virtual void get_device_info(SoundConnection* connection, std::string& mode_id, std::string& device_id,
                                 bool& captures) = 0;
    virtual std::set<SoundConnection*> get_capturing_connections() = 0;
    virtual SoundConnection* get_connection_for_device(const std::string& mode_id, const std::string& device_id) = 0;
    virtual bool is_echo_canceling(SoundConnection* connection) = 0;
    // Called on a plug-in's audio thread; takes ownership.
    virtual void post_job(std::unique_ptr<CaptureJob> job) = 0;
};

// The playback manager as the device manager uses it.
class PlaybackDeviceLink : public I_Device_Manager {
public:
    virtual uint32_t open_device(SoundConnection* connection, const std::string& mode_id,
                                 const std::string& device_id, bool follows_default, PlaybackObjects& objects) = 0;
    virtual void close_device(SoundConnection* connection, std::string& mode_id, std::string& device_id) = 0;
    virtual void change_default_device(const std::string& mode_id, const std::string& new_device_id,
                                       std::string& old_device_id) = 0;
    // Connections whose device-lost mark changed.
    virtual std::vector<SoundConnection*> set_device_available(const std::string& mode_id,
                                                               const std::string& device_id, bool available) = 0;
    virtual void get_device_info(SoundConnection* connection, std::string& mode_id, std::string& device_id) = 0;
    virtual std::set<SoundConnection*> get_connections_for_device(const std::string& mode_id,
                                                                 const std::string& device_id) = 0;
    // Mixes `frames` 48 kHz frames in the device's layout into `samples`; sets bit i of
    // `channel_mask` for every channel that carries sound. 0, 2309 (no mixer) or 2327 (no sound).
    // Called on the device's audio thread.
    virtual uint32_t fill_device_samples(const std::string& mode_id, const std::string& device_id,
                                         const SpeakerChannelInfo& speakers, int16_t* samples, int32_t frames,
                                         uint32_t& channel_mask) = 0;
};
