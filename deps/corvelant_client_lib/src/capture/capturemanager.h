// Everything on the capture side of the voice library. Per server connection with an open capture
// device one item (encoder, preprocessor, resampler and, while it captures, a GenericCapture); one
// capture device feeds one connection at a time (the last to activate takes it over; when the
// connection it feeds closes, the device goes back to the connection that activated it most
// recently before, among those still open on it). The capture
// callbacks of the devices post jobs; one capture thread hands each job to the capture that holds
// the job's device.
//
// Locks, outermost first: the processing mutex (held by the connection around set-up changes and by
// the capture thread per job) -> the main lock (every set-up operation) -> the reader/writer lock
// (active devices and the lifetime of every GenericCapture; the capture thread reads under it). The
// job queue has its own mutex, taken alone and briefly.
//
// The job queue is bounded: when a stalled capture thread lets it grow past kMaxQueuedJobs, the
// oldest jobs are dropped and counted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "capture/capture_job.h"
#include "capture/genericcapture.h"
#include "devicelinks/i_device_manager.h"
#include "preprocess/preprocess_base.h"
#include "resample/sample_rate_converter.h"
#include "rwlock/rw_lock.h"
#include "threads/thread_spawn.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

class EncodeBase;
class SoundConnection;

class CaptureManager final : public I_Device_Manager {
public:
    static constexpr size_t kMaxQueuedJobs = 1000;  // 10 s of 10 ms blocks

    using ProcessingGuard = std::unique_lock<std::mutex>;

    CaptureManager(CapturedVoiceHook hook, com::corvelant::audio::CapturedVoiceEditCallback editCallback);
    ~CaptureManager() override;
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    bool is_device_used(const std::string& modeId, const std::string& deviceId) override;
    std::string get_default_device_used(const std::string& modeId) override;
    bool is_device_used_explicitly(const std::string& modeId, const std::string& deviceId) override;

    [[nodiscard]] uint16_t open_device(SoundConnection* connection, int codec, unsigned quality, const std::string& modeId,
                                       const std::string& deviceId, int32_t sampleRate, int32_t channels,
                                       bool followsDefault, com::corvelant::audio::PreProcessBase*& preprocessor,
                                       EncodeBase*& encoder);
    [[nodiscard]] uint16_t activate_device(SoundConnection* connection);
    // `handedTo` (when given) is set to the connection that the device went over to, or null.
    void close_device(SoundConnection* connection, std::string& modeId, std::string& deviceId,
                      SoundConnection** handedTo = nullptr);
    bool set_codec(SoundConnection* connection, int codec, unsigned quality, EncodeBase*& encoder);
    SoundConnection* set_device_available(const std::string& modeId, const std::string& deviceId, bool available);
    void change_default_device(const std::string& modeId, const std::string& newDeviceId, std::string& oldDeviceId,
                               int32_t sampleRate, int32_t channels, SoundConnection*& lost);
    void change_device_format(const std::string& modeId, const std::string& deviceId, int32_t sampleRate,
                              int32_t channels);
    [[nodiscard]] uint16_t get_device(SoundConnection* connection, std::string& deviceId, bool& followsDefault);
    [[nodiscard]] uint16_t get_mode(SoundConnection* connection, std::string& modeId);
    void get_device_info(SoundConnection* connection, std::string& modeId, std::string& deviceId, bool& captures);
    std::set<SoundConnection*> get_capturing_connections();
    SoundConnection* get_connection_for_device(const std::string& modeId, const std::string& deviceId);
    bool is_echo_canceling(SoundConnection* connection);

    void post_job(std::unique_ptr<CaptureJob> job);
    ProcessingGuard lock_processing() { return ProcessingGuard(m_processing_mutex); }
    static void unlock_processing(ProcessingGuard& guard) { guard.unlock(); }

    uint64_t droppedJobs() const { return m_dropped_jobs.load(); }
    uint64_t processedJobs() const { return m_processed_jobs.load(); }
    size_t queuedJobs() {
        std::lock_guard guard(m_jobs_mutex);
        return m_jobs.size();
    }

    // Creates the encoder of a codec number; error 2306 for a codec outside 0..5 (logged), 2 when the
    // codec library reports an error.
    static std::unique_ptr<EncodeBase> createEncoder(SoundConnection* connection, int codec, unsigned quality,
                                                     uint16_t& error);

private:
    struct CaptureItem {
        com::corvelant::audio::Sample_Rate_Converter<short> resampler;
        std::unique_ptr<EncodeBase> encoder;
        std::unique_ptr<com::corvelant::audio::PreProcessBase> preprocessor;
        std::unique_ptr<CaptureBase> capture;
        int codec = 0;
        DeviceKey m_device_ident;
        bool followsDefault = false;
        bool deviceLost = false;
        bool resume = false;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        SoundConnection* connection = nullptr;
        uint64_t activation = 0;  // order of the last activation that gave it the device

        ~CaptureItem();
    };

    std::unique_ptr<CaptureBase> makeCapture(CaptureItem& item, int32_t sampleRate, int32_t channels, int& error);
    CaptureItem* find(SoundConnection* connection);
    void captureThread();
    void processJob(const CaptureJob& job);

    std::unordered_map<SoundConnection*, std::unique_ptr<CaptureItem>> m_sch_device_list;
    RwLock m_rw_lock;
    std::map<DeviceKey, CaptureItem*> m_active_devices;
    uint64_t m_activations = 0;  // under the main lock
    std::recursive_mutex m_main_lock;
    CapturedVoiceHook m_hook;
    com::corvelant::audio::CapturedVoiceEditCallback m_edit_callback;
    std::mutex m_jobs_mutex;
    std::mutex m_processing_mutex;
    std::deque<std::unique_ptr<CaptureJob>> m_jobs;
    std::condition_variable m_jobs_cv;
    bool m_stop = false;
    std::atomic<uint64_t> m_dropped_jobs{0};
    std::atomic<uint64_t> m_processed_jobs{0};
    ThreadSpawn<CaptureManager> m_thread;  // last: started when everything else exists
};
