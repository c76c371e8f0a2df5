// The capture and playback managers as the sound device manager sees them: thin forwarders from the
// device manager's link interfaces to the two managers. Created beside the managers by whoever
// creates the three (the library core, the end-to-end tests); they own nothing.
#pragma once

#include "capture/capturemanager.h"
#include "devicelinks/device_manager_links.h"
#include "playback/playbackmanager.h"

// Lets the device manager reach the capture manager through CaptureDeviceLink alone. The link
// stores a reference and nothing else, so the manager must outlive it, and one link serves the
// same manager for its whole life.
class CaptureManagerLink final : public CaptureDeviceLink {
public:
    explicit CaptureManagerLink(CaptureManager& manager) : m(manager) {}

    bool is_device_used(const std::string& mode_id, const std::string& device_id) override;
    std::string get_default_device_used(const std::string& mode_id) override;
    bool is_device_used_explicitly(const std::string& mode_id, const std::string& device_id) override;
    // On return `objects` holds raw pointers that stay the capture manager's property, so the
    // device manager must not delete them.
    uint32_t open_device(SoundConnection* connection, int32_t codec, int32_t quality, const std::string& mode_id,
                         const std::string& device_id, int32_t sample_rate, int32_t channels, bool follows_default,
                         CaptureObjects& objects) override;
    void close_device(SoundConnection* connection, std::string& mode_id, std::string& device_id) override;
    // The interface already has a body for this call, which sets `handed_to` to null and then
    // calls close_device. This override is needed because with that default the device manager
    // would never learn that another connection took the device over.
    void close_device_handing_over(SoundConnection* connection, std::string& mode_id, std::string& device_id,
                                   SoundConnection*& handed_to) override;
    SoundConnection* set_device_available(const std::string& mode_id, const std::string& device_id,
                                          bool available) override;
    SoundConnection* change_default_device(const std::string& mode_id, const std::string& new_device_id,
                                           std::string& old_device_id, int32_t sample_rate, int32_t channels) override;
    void change_device_format(const std::string& mode_id, const std::string& device_id, int32_t sample_rate,
                              int32_t channels) override;
    void get_device_info(SoundConnection* connection, std::string& mode_id, std::string& device_id,
                         bool& captures) override;
    std::set<SoundConnection*> get_capturing_connections() override;
    SoundConnection* get_connection_for_device(const std::string& mode_id, const std::string& device_id) override;
    bool is_echo_canceling(SoundConnection* connection) override;
    // The job is moved in, so the audio thread that posts it must not touch it afterwards.
    void post_job(std::unique_ptr<CaptureJob> job) override;

private:
    CaptureManager& m;
};

// The playback counterpart, with the same lifetime rule. Its calls often return several
// connections where the capture link returns one, since many connections can play on a single
// device.
class PlaybackManagerLink final : public PlaybackDeviceLink {
public:
    explicit PlaybackManagerLink(PlaybackManager& manager) : m(manager) {}

    bool is_device_used(const std::string& mode_id, const std::string& device_id) override;
    std::string get_default_device_used(const std::string& mode_id) override;
    bool is_device_used_explicitly(const std::string& mode_id, const std::string& device_id) override;
    uint32_t open_device(SoundConnection* connection, const std::string& mode_id, const std::string& device_id,
                         bool follows_default, PlaybackObjects& objects) override;
    void close_device(SoundConnection* connection, std::string& mode_id, std::string& device_id) override;
    void change_default_device(const std::string& mode_id, const std::string& new_device_id,
                               std::string& old_device_id) override;
    // An empty vector means no connection's mark changed, so there is no null to test for as there
    // is with the capture link.
    std::vector<SoundConnection*> set_device_available(const std::string& mode_id, const std::string& device_id,
                                                       bool available) override;
    void get_device_info(SoundConnection* connection, std::string& mode_id, std::string& device_id) override;
    std::set<SoundConnection*> get_connections_for_device(const std::string& mode_id,
                                                         const std::string& device_id) override;
    // `samples` needs room for `frames` times the device's channel count: 480 frames in stereo are
    // 10 ms of sound and 960 values. If only channels 0 and 2 carry sound, bits 0 and 2 are set
    // and `channel_mask` is 5.
    uint32_t fill_device_samples(const std::string& mode_id, const std::string& device_id,
                                 const SpeakerChannelInfo& speakers, int16_t* samples, int32_t frames,
                                 uint32_t& channel_mask) override;

private:
    PlaybackManager& m;
};
