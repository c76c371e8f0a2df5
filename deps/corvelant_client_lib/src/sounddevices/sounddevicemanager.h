// The single owner of the sound backend plug-ins and of what the program knows about their modes
// and devices. Answers the mode and device queries, opens and closes devices for server
// connections (sharing a device among connections, pairing a capture device with a playback device
// as echo reference), reacts to the plug-ins' device events and routes their audio callbacks to the
// per-device data paths.
//
// Threads: the API's threads (queries), the connections' threads (open, close, association), every
// plug-in's notification thread (events, log lines) and audio threads (playback requests, captured
// blocks).
//
// Lock order, outermost first: the backends' lock (lock_backends: every plug-in's DSP lock, in load
// order); the capture manager's processing lock; the connection's locks; this manager's
// reader/writer lock; the capture and playback managers' own locks. A connection's opening,
// closing, activation and codec change all take the backends before the processing lock. Audio
// callbacks take only the reader lock, for the lookup. Device events call the connections
// (lost/back/input hardware) and the user interface's list-changed callback only after every lock
// of the event is released.
//
// Every change of the device tables runs under the backends' lock, which serialises them; the
// writer lock is held only around the table edits themselves. A plug-in's open, start, stop and
// close run outside the writer lock: stop and close join the device's thread, and that thread may be
// waiting for the reader lock inside an audio callback (a real device's read blocks for a period,
// so one is nearly always in flight). A device is first marked closed in the table (its callbacks
// then find nothing), then stopped and closed, and its open id is released last.
//
// Reports to connections after an event: a connection is looked up in the capture or playback
// manager at report time and counted as "being told" under m_report_mutex; the connection's device
// close (close_capture_device, close_playback_device) unregisters it first, and
// wait_for_closed_devices, which a connection calls after closing with no lock held, waits until no
// report is telling a connection any more. So a connection is never called after it was destroyed.
// A capture device that a closing connection hands back to another connection is reported to that
// connection (its input hardware is there again) from wait_for_closed_devices, by the closing
// thread once it holds no lock; the capture already runs for it from the close on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rwlock/rw_lock.h"
#include "soundbackend/sound_backend.h"
#include "soundbackend/sound_backend_notify.h"
#include "sounddevices/sound_device_manager_info.h"

#include "devicelinks/device_manager_links.h"

class SoundDeviceManager : public SoundBackendNotifyInterface {
public:
    static constexpr int MODE_PLAYBACK = 0;
    static constexpr int MODE_CAPTURE = 1;
    static constexpr int DEVICETYPE_PLAYBACK = 1;
    static constexpr int DEVICETYPE_CAPTURE = 2;

    // The user interface's device-list-changed callback (mode id, direction); may be null.
    using DeviceListChangedFn = void (*)(const char* mode_id, int direction);
    // An in-process plug-in: its name (used in log lines) and its function table.
    using BackendTable = std::pair<std::string, SoundBackendExports>;
    using DeviceEntry = std::pair<std::string, std::string>;  // (device id, display name)

    // Loads the plug-ins of "<resources_path>/soundbackends" (none without a path), then the
    // in-process tables in order.
    SoundDeviceManager(CaptureDeviceLink* capture, PlaybackDeviceLink* playback,
                       DeviceListChangedFn on_device_list_changed, const char* resources_path,
                       const std::vector<BackendTable>& in_process = {});
    ~SoundDeviceManager() override;

    SoundDeviceManager(const SoundDeviceManager&) = delete;
    SoundDeviceManager& operator=(const SoundDeviceManager&) = delete;

    // --- plug-in callbacks ---
    void on_device_event(const char* mode_id, uint32_t event_type, const char* device_id,
                         uint32_t event_value) override;
    uint32_t on_playback_request(const char* mode_id, const char* device_id, SoundBackendBlock* request) override;
    void on_capture_data(const char* mode_id, const char* device_id, const SoundBackendBlock* captured,
                         const SoundBackendBlock* echo) override;
    void on_backend_log(const char* mode_id, const char* detail, const char* message, int32_t level) override;

    // --- queries (direction 0 playback, 1 capture) ---
    std::vector<std::string> get_mode_list(int play_or_cap);
    std::string get_default_mode(int play_or_cap) const;
    std::vector<DeviceEntry> get_device_list(int play_or_cap, const std::string& mode_id);
    DeviceEntry get_default_device(int play_or_cap, const std::string& mode_id);

    // --- backend lock ---
    void lock_backends();
    void unlock_backends();
    // Waits for the plug-ins' closed devices and for reports of device events still telling a
    // connection; a connection calls it after closing its devices, holding none of the locks above.
    void wait_for_closed_devices();

    // --- devices of a connection (caller holds lock_backends) ---
    // On success `objects` (when given) receives what the connection keeps: its preprocessor and
    // encoder, or its playback engine and decode manager.
    [[nodiscard]] uint32_t open_capture_device(SoundConnection* connection, int32_t codec, int32_t quality,
                                               const std::string& mode_id, const std::string& device_id,
                                               CaptureObjects* objects = nullptr);
    [[nodiscard]] uint32_t open_playback_device(SoundConnection* connection, const std::string& mode_id,
                                                const std::string& device_id, PlaybackObjects* objects = nullptr);
    uint32_t close_capture_device(SoundConnection* connection);
    uint32_t close_playback_device(SoundConnection* connection);
    uint32_t associate_aec_device(const std::string& mode_id, const std::string& capture_device_id,
                                  const std::string& playback_device_id);

    // Pause between the attempts to open a busy new default device (5 ms; tests shorten it).
    void set_busy_retry_pause(std::chrono::milliseconds pause) { m_busy_pause = pause; }
    // Open ids in use (tests).
    std::set<uint32_t> used_open_ids();

private:
    using Info = com::corvelant::audio::SoundDeviceManagerInfo;
    using DeviceTable = std::map<std::string, std::unique_ptr<Info>>;
    using WriterLock = std::unique_lock<RwLock>;

    void load_backend(std::unique_ptr<SoundBackend> backend);
    bool add_device(const std::string& mode_id, const std::string& device_id, const std::string& name, int play_or_cap,
                    bool is_default, bool not_enumerated);
    DeviceTable& modeTable(const std::string& mode_id);
    DeviceTable* findMode(const std::string& mode_id);
    Info* findDevice(const std::string& mode_id, const std::string& device_id);
    SoundBackend* findBackend(const std::string& mode_id);
    DeviceEntry defaultDeviceLocked(int play_or_cap, const std::string& mode_id);
    std::string resolve_device_id(int play_or_cap, const std::string& mode_id, const std::string& device_id);

    // With `lock` held: the mode and device of an open request (defaults resolved, a custom id
    // stored when the plug-in takes any id), opened on the backend unless open already (the
    // plug-in's open runs with the lock released).
    uint32_t prepare_open(WriterLock& lock, int play_or_cap, const std::string& mode_id, const std::string& device_id,
                          std::string& mode, std::string& device, Info*& info, bool& opened, uint32_t& open_id);
    // A device marked closed in the table whose plug-in side still has to be stopped and closed.
    struct PendingClose {
        SoundBackend* backend = nullptr;
        uint8_t type = 0;
        std::string device_id;
        uint32_t open_id = 0;
        bool active = false;
    };
    uint32_t allocate_open_id();
    void release_open_id(uint32_t open_id);
    // Called and returns with `lock` held; the plug-in's open runs with it released.
    uint32_t open_backend_device(WriterLock& lock, const std::string& mode_id, const std::string& device_id,
                                 int play_or_cap, uint32_t& open_id, Info& info);
    int32_t start_backend_device(const std::string& mode_id, const std::string& device_id, int play_or_cap,
                                 uint32_t open_id, bool repair_echo);
    // Under the writer lock: marks the device closed; finish_close then stops and closes it.
    PendingClose detach_backend_device(const std::string& mode_id, const std::string& device_id, int play_or_cap,
                                       Info& info);
    // Without the writer lock (takes it at the end to release the open id).
    void finish_close(PendingClose& pending);
    void wait_for_backends_closed();
    uint32_t associate_aec_locked(const std::string& mode_id, const std::string& capture_device_id,
                                  const std::string& playback_device_id, Info& capture_info);
    void repair_echo(const std::string& mode_id, const std::string& device_id, int play_or_cap);

    // Work of a device event that runs after every lock is released: the reports to connections
    // first, then the list-changed calls, each in the order collected.
    struct EventWork;
    void handle_default_device_changed(const std::string& mode_id, const std::string& device_id, int play_or_cap,
                                       EventWork& work);
    void handle_device_added(const std::string& mode_id, const std::string& device_id, EventWork& work);
    void handle_device_removed(const std::string& mode_id, const std::string& device_id, EventWork& work);
    void reopen_device(const std::string& mode_id, const std::string& device_id, bool only_open, EventWork& work);
    void report_device_lost(const std::string& mode_id, const std::string& device_id, int play_or_cap);
    void report_device_back(const std::string& mode_id, const std::string& device_id, int play_or_cap);
    void report_capture_handovers();

    // Runs a report to `connection` if `lookup` (called under m_report_mutex) still finds it.
    template <typename Lookup, typename Tell>
    void tell_connections(Lookup lookup, Tell tell);

    std::mutex m_report_mutex;
    std::condition_variable m_report_cv;
    std::vector<std::thread::id> m_reporting_threads;  // one entry per report running, under m_report_mutex
    std::vector<SoundConnection*> m_capture_handovers;  // not yet told, under m_report_mutex

    RwLock m_lock;
    std::unordered_map<std::string, DeviceTable> m_sound_device_modes;
    std::unordered_map<std::string, std::unique_ptr<SoundBackend>> m_backends;
    CaptureDeviceLink* m_capture;
    PlaybackDeviceLink* m_playback;
    DeviceListChangedFn m_on_device_list_changed;
    std::map<std::string, int32_t> m_priorities[2];
    std::set<uint32_t> m_used_open_ids;
    uint32_t m_next_open_id = 1;
    std::vector<SoundBackend*> m_backend_order;
    std::chrono::milliseconds m_busy_pause{5};
};
