// The playback engine: one per library. Keeps per registered server connection its playback data
// (talkers, wave files, settings, listener) and is the single door to it; derives the comfort-noise
// settings of the device mixers from the connections; and runs a housekeeping thread that every
// period applies queued device settings, destroys finished talkers and completes graceful stops
// once a connection's playback has drained, or forcefully after 5 s.
//
// The registry is guarded by a writer-preferring reader/writer lock: shared for per-connection
// requests (also the audio threads' fills), exclusive for registering, starting a talker and
// unregistering. The clock and the housekeeping period are injectable; tests run cycles by hand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "decoding/sound_clock.h"
#include "devicelinks/i_device_manager.h"
#include "playback/playback_server_connection_data.h"
#include "rwlock/rw_lock.h"
#include "soundlinks/playback_base.h"
#include "threads/thread_spawn.h"

class DecodeManager;
class DecodeBase;

namespace com::corvelant::audio::playback {

struct PlaybackCallbacks {
    void (*talkerVoiceEdit)(uint64_t schid, uint16_t clientId, short* samples, int frames, int channels) = nullptr;
    void (*talkerPostProcess)(uint64_t schid, uint16_t clientId, short* samples, int frames, int channels,
                              const uint32_t* speakers, uint32_t* fillMask) = nullptr;
    void (*mixedVoiceEdit)(uint64_t schid, short* samples, int frames, int channels, const uint32_t* speakers,
                           uint32_t* fillMask) = nullptr;
    void (*client3DRolloff)(uint64_t schid, uint16_t clientId, float distance, float* volume) = nullptr;
    void (*wave3DRolloff)(uint64_t schid, uint64_t handle, float distance, float* volume) = nullptr;
};

using DeviceSettingValue = std::variant<bool, float>;
using DeviceSettingCallback = std::function<void(const DeviceKey&, const std::string&, const DeviceSettingValue&)>;

class GenericPlayback final : public PlaybackBase {
public:
    static constexpr uint64_t kStaleAfterMs = 5000;
    static constexpr int kStaleScanEvery = 100;

    struct Options {
        MonotonicMsClock clock = monotonicMilliseconds;
        int periodMs = 10;
        bool startThread = true;  // tests drive cycles with runCycle()
    };

    GenericPlayback(const PlaybackCallbacks& callbacks, DeviceSettingCallback deviceSetting);
    GenericPlayback(const PlaybackCallbacks& callbacks, DeviceSettingCallback deviceSetting, Options options);
    ~GenericPlayback() override;

    void setDecodeManager(DecodeManager* manager) { m_decode_manager = manager; }

    bool startTalker(SoundConnection* connection, uint64_t connectionId, int talkerKey, float volumeDb, bool priority,
                     std::shared_ptr<Decode> decoder, int prebufferMs) override;
    void releaseTalker(SoundConnection* connection, int talkerKey) override {
        (void)releaseTalkerProcessing(connection, talkerKey);
    }
    // The same with any decoder (tests and benchmarks).
    bool startTalkerWith(SoundConnection* connection, int talkerKey, float volumeDb, bool priority,
                         std::shared_ptr<DecodeBase> decoder, int prebufferMs);
    [[nodiscard]] uint16_t releaseTalkerProcessing(SoundConnection* connection, int talkerKey);
    [[nodiscard]] uint16_t getPlaybackConfigValue(SoundConnection* connection, const std::string& key, float* value);
    void queueDeviceSetting(const DeviceKey& device, const std::string& key);
    [[nodiscard]] uint16_t setPlaybackConfigValue(SoundConnection* connection, const std::string& key,
                                                  const std::string& value);
    [[nodiscard]] uint16_t setTalkerPriority(SoundConnection* connection, uint16_t clientId, bool priority);
    [[nodiscard]] uint16_t setClientVolume(SoundConnection* connection, uint16_t clientId, float db);
    [[nodiscard]] uint16_t setPriorityDucking(SoundConnection* connection, float db);
    [[nodiscard]] uint16_t playWaveFile(SoundConnection* connection, const std::string& path);
    [[nodiscard]] uint16_t playWaveFileHandle(SoundConnection* connection, const std::string& path, bool loop,
                                              uint64_t* handle);
    [[nodiscard]] uint16_t pauseWaveFileHandle(SoundConnection* connection, uint64_t handle, bool pause);
    [[nodiscard]] uint16_t closeWaveFileHandle(SoundConnection* connection, uint64_t handle);
    [[nodiscard]] uint16_t registerDevice(SoundConnection* connection);
    [[nodiscard]] uint16_t unregisterDevice(SoundConnection* connection);
    [[nodiscard]] uint16_t stopPlayback(SoundConnection* connection);
    [[nodiscard]] uint16_t resumePlayback(SoundConnection* connection);
    [[nodiscard]] uint16_t setDuckingActive(SoundConnection* connection, bool active);
    [[nodiscard]] uint16_t fillConnection(SoundConnection* connection, int16_t* out, int frames, int channelCount,
                                          const uint32_t* channelSpeakers, uint32_t* fillMask,
                                          const SpeakerChannelInfo* speakers);
    bool isPlaybackFinished(SoundConnection* connection);
    [[nodiscard]] uint16_t refresh3DClientPosition(SoundConnection* connection, uint16_t clientId);
    [[nodiscard]] uint16_t set3DWaveAttributes(SoundConnection* connection, uint64_t handle, const Vector3* position);
    [[nodiscard]] uint16_t set3DListenerAttributes(SoundConnection* connection, const Vector3* position,
                                                   const Vector3* forward, const Vector3* up);
    [[nodiscard]] uint16_t set3DSettings(SoundConnection* connection, float distanceFactor, float rolloff);

    // One housekeeping cycle. The thread runs one per period while a connection is registered or
    // a device setting waits, and sleeps until one of them comes otherwise: an idle program is
    // not woken a hundred times a second for nothing.
    void runCycle();
    // The cycles run so far.
    uint64_t cycles() const { return m_cycles.load(); }
    // Runs `fn` on the connection's data under the shared lock; false when not registered.
    bool withData(SoundConnection* connection, const std::function<void(Server_Connection_Data&)>& fn);

private:
    void housekeeping();
    // True while a connection is registered or a device setting waits.
    bool hasWork();
    // Wakes a housekeeping thread that sleeps for want of work.
    void workArrived();
    [[nodiscard]] uint16_t playWave(SoundConnection* connection, const std::string& path, bool loop, uint64_t* handle,
                                    bool withRolloff);

    DecodeManager* m_decode_manager = nullptr;
    PlaybackCallbacks m_callbacks;
    DeviceSettingCallback m_device_setting;
    static constexpr int32_t kSampleRate = 48000;
    Options m_options;
    std::atomic<bool> m_stop{false};
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cv;
    bool m_work_arrived = false;  // guarded by m_stop_mutex
    std::mutex m_pending_mutex;
    std::map<std::string, DeviceKey> m_pending_settings;
    RwLock m_registry_lock;
    std::map<SoundConnection*, std::unique_ptr<Server_Connection_Data>> m_sender_context_map;
    std::atomic<uint64_t> m_cycles{0};
    ThreadSpawn<GenericPlayback> m_thread;
};

}  // namespace com::corvelant::audio::playback
