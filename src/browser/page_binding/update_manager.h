// UpdateManager: the binding object's update control. Holds the running updater (or none), builds
// the page's update-state record and raises "updateStateChanged" through `on_state_changed` when
// the updater reports a change.
//
// Threads: the page functions call it on the message-handler thread; the updater calls
// on_state_changed on its own thread. The held updater is swapped under a lock; the old one is
// stopped outside it, after the new one runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "page_api/page_values.h"
#include "page_binding/update_backend.h"

namespace com::corvelant::client::ui {

struct UpdateFolders {
    std::filesystem::path data;
    std::filesystem::path logs;
    std::filesystem::path program;
};

class UpdateManager {
public:
    // Creates the first updater; a failure is logged and leaves the manager without one.
    UpdateManager(std::shared_ptr<UpdateBackend> backend, UpdateFolders folders, std::uint64_t build_number,
                  std::function<void()> on_state_changed);
    ~UpdateManager();
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // Makes an updater for the stored channel ("Updates"/"channel", default "latest") and puts it
    // in place of the held one. Throws what the backend throws; the held updater is then unchanged.
    void create_updater();
    // Stores the channel, then recreates the updater; a failure to create is logged and keeps the
    // held updater. A channel the settings file refuses is not taken: what went wrong, or empty.
    [[nodiscard]] std::string set_channel(const std::string& channel);
    void check_now();
    // Hands the staged patch to the patcher; false without an updater.
    bool run_update();

    std::string phase() const;
    std::string latest_info() const;
    std::string channel() const;
    std::string server_address() const;
    bool update_ready() const;
    // {"phase", "latest_info_json", "channel", "server", "update_ready", "check_failed",
    // "next_check_unix"}.
    PropertyMap state_record() const;

private:
    std::shared_ptr<Updater> held() const;

    const std::shared_ptr<UpdateBackend> backend_;
    const UpdateFolders folders_;
    const std::uint64_t build_number_;
    const std::function<void()> on_state_changed_;
    mutable std::mutex mutex_;
    std::shared_ptr<Updater> updater_;  // guarded by mutex_
};

}  // namespace com::corvelant::client::ui
