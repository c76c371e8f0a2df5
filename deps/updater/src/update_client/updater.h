// The Updater: keeps the installed program up to date while it runs. On its own thread, driven
// by a timer, it fetches the channel's signed "info.json" on an hourly grid; when the verified
// release manifest names a newer build it downloads the listed patch (differential first, the
// full one as fallback), checks its length and hash against the manifest and the patch against
// the installation, and stages it as "next.patch" in the data folder. It never applies a patch.
//
// States (the page shows them by name):
//   idle ──newer build──▶ download ──patch──▶ validate ──checked──▶ finished
//     ▲                      │ (404 or bad hash on the differential: full patch)  │
//     └──── failures ────────┴──────────────────────────────────────────────────┘
//   finished returns to idle once "next.patch" is gone; while it exists no step runs.
//
// Threads: construction, destruction, check() and the reads may come from any thread other than
// the Updater's own; the state is atomic, the information text locked, check() is posted onto the
// loop. on_state_changed is called on the Updater's thread, with no lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "update_client/downloader.h"
#include "update_client/server_config.h"
#include "updater/manifest.h"

namespace client::updater {

enum class Update_State : int { idle = 0, download = 1, validate = 2, finished = 3 };

struct Updater_Options {
    Update_Defaults defaults;
    // Seams for tests: the first check's delay, the timer's period, the check period, the clocks
    // (steady for the schedule, seconds since 1970 for manifests and certificates) and the
    // download function.
    std::chrono::nanoseconds first_check_delay = std::chrono::seconds(30);
    std::chrono::nanoseconds tick_period = std::chrono::seconds(1);
    std::chrono::nanoseconds check_period = std::chrono::seconds(3600);
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    std::function<uint64_t()> unix_seconds;
    Download_Function download;
    // Time-outs and the progress rule of every download; the folder and body limit are the
    // Updater's.
    Download_Limits download_limits;
};

class Updater {
public:
    Updater(std::string channel, uint64_t current_version, std::filesystem::path install_folder,
            std::filesystem::path data_folder, std::function<void()> on_state_changed, Updater_Options options = {});
    // Stops (when stop() was not called) and releases everything; never on the Updater's thread.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // A check at once (or as soon as the state is idle again).
    void check();
    // Ends the thread; the pending download and a downloaded patch are dropped. Idempotent.
    void stop();

    Update_State state() const { return m_state.load(); }
    const std::string& channel() const { return m_channel; }
    std::string latest_information() const;
    uint64_t latest_version() const { return m_latest_version.load(); }
    // From "update_server.json" or the defaults; reads no settings, any thread.
    Update_Server_Config configuration() const;
    // Whether the last check for a newer build failed (the service unreachable or refusing, its
    // answer unreadable or not a valid release record); false before the first check ends.
    bool last_check_failed() const { return m_last_check_failed.load(); }
    // When the next check is due, in seconds since 1970; 0 before the first check ends.
    uint64_t next_check_unix() const { return m_next_check_unix.load(); }
    // Timer callbacks run so far (tests wait on it).
    uint64_t ticks() const { return m_ticks.load(); }

private:
    void arm_timer(std::chrono::nanoseconds delay);
    void on_timer(const boost::system::error_code& ec);
    void run_steps();
    void run_information_step();
    void run_download_step();
    void run_validation_step();
    void set_state(Update_State state);
    // Records how a check ended and when the next one is due; a failure is reported as a change
    // (the state stays idle), a success by the state it sets.
    void end_check(bool failed);
    uint64_t unix_now() const;
    // The pending download's result; a failure below HTTP becomes code 444.
    Download_Result take_download_result();
    bool parse_patch_information(const std::string& text);
    // A download refused or failed where the state calls for the full patch or for idle.
    void patch_unusable(const char* why);
    std::filesystem::path update_folder();
    std::chrono::steady_clock::time_point now() const;

    const std::string m_channel;
    const uint64_t m_current_version;
    const std::filesystem::path m_install_folder;
    const std::filesystem::path m_data_folder;
    const std::function<void()> m_on_state_changed;
    const Updater_Options m_options;

    std::atomic<Update_State> m_state{Update_State::idle};
    std::atomic<uint64_t> m_latest_version;
    mutable std::mutex m_information_mutex;
    std::string m_latest_information;  // guarded by m_information_mutex
    std::atomic<uint64_t> m_ticks{0};
    std::atomic<bool> m_last_check_failed{false};
    std::atomic<uint64_t> m_next_check_unix{0};
    std::atomic<bool> m_stopping{false};

    // Owned by the Updater's thread.
    bool m_differential = true;
    std::chrono::steady_clock::time_point m_first_due;
    std::chrono::steady_clock::time_point m_next_check;
    std::shared_ptr<Downloader> m_pending_download;
    std::optional<Update_Server_Config> m_request_config;  // of the running or last info request
    std::optional<Release_Manifest> m_manifest;              // the last accepted one
    std::optional<Update_Server_Config> m_manifest_config;   // where it came from
    uint64_t m_patch_from = 0;
    std::string m_downloaded_patch;

    boost::asio::io_context m_loop;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::steady_timer m_timer;
    std::once_flag m_stop_once;
    std::thread m_thread;
};

// The whole file as text; nothing when it cannot be opened or read, or is longer than `limit`.
std::optional<std::string> read_entire_file(const std::filesystem::path& path, uint64_t limit);
// Renames, first creating the destination's parent folders.
void rename_creating_parents(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::error_code& error);

}  // namespace client::updater
