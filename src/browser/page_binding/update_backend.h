// The updater as the update control sees it: a running updater it can query, ask for a check and
// stop, and the start-up file tests and patcher hand-over. The program uses the real backend
// (real_update_backend.h); the stand-in, the default of BindingSetup, creates no updater (the page
// then sees phase "disabled") and starts no patcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace client::updater {
struct Update_Defaults;
}

namespace com::corvelant::client::ui {

struct UpdateServerConfig {
    std::string scheme;
    std::string host;
    std::string path;
};

// A running updater with a thread of its own; its queries may be called from any thread.
class Updater {
public:
    virtual ~Updater() = default;
    virtual std::string channel() const = 0;
    // 0 idle, 1 download, 2 validate, 3 finished.
    virtual int state() const = 0;
    virtual std::string latest_information() const = 0;
    virtual UpdateServerConfig server_config() const = 0;
    virtual void check_now() = 0;
    // Whether the last check failed, and when the next is due (seconds since 1970, 0 unknown).
    virtual bool last_check_failed() const { return false; }
    virtual std::uint64_t next_check_unix() const { return 0; }
    // Stops its thread; called once, before it is destroyed.
    virtual void stop() = 0;
};

class UpdateBackend {
public:
    virtual ~UpdateBackend() = default;
    // A new running updater, or null when this build has none; throws when it cannot be made.
    // `defaults` are the deployment's update server values, used where "update_server.json" is
    // absent. `on_state_changed` is called on the updater's thread after each change of its state.
    virtual std::unique_ptr<Updater> create_updater(const std::string& channel, std::uint64_t build_number,
                                                    const std::filesystem::path& program_folder,
                                                    const std::filesystem::path& data_folder,
                                                    const ::client::updater::Update_Defaults& defaults,
                                                    std::function<void()> on_state_changed) = 0;
    // ".lock" in the program folder: an update is being applied.
    virtual bool lock_file_exists(const std::filesystem::path& program_folder) = 0;
    // "next.patch" in the data folder.
    virtual bool has_staged_patch(const std::filesystem::path& data_folder) = 0;
    // Hands the staged patch to the patcher; true when the patcher was started.
    virtual bool start_patcher(const std::filesystem::path& data_folder, const std::filesystem::path& log_folder,
                               const std::filesystem::path& program_folder) = 0;
};

// A backend without an updater: the real file tests, no patcher.
std::shared_ptr<UpdateBackend> stand_in_update_backend();

// The start-up check, run before any window exists: true when the process must end now, because
// a patcher is applying an update (".lock") or the staged patch was handed to the patcher. The
// reason is written to standard error; the details go to the updater's log.
bool check_pending_update(const std::filesystem::path& data_folder, const std::filesystem::path& log_folder,
                          const std::filesystem::path& program_folder);

}  // namespace com::corvelant::client::ui
