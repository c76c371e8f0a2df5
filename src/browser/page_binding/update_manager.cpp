/*
 * Keeps at most one updater in place for the page and swaps in a new one when the channel changes.
 * Queries take a shared copy of the pointer under the lock and call the updater after releasing
 * it, so a swap never waits for a query to finish. The updater is stopped by whoever drops the
 * last copy. The start-up check stands apart from this and uses no manager.
 */
#include "page_binding/update_manager.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <spdlog/sinks/stdout_sinks.h>

#include "app_logger/app_logger.h"
#include "page_binding/update_defaults.h"
#include "settings_db/settings_database.h"
#include "update_handoff/handoff.h"
#include "updater/file_ops.h"
#include "updater_log/updater_log.h"

namespace com::corvelant::client::ui {

namespace {

constexpr const char* kUpdatesTable = "Updates";
constexpr const char* kChannelKey = "channel";
constexpr const char* kDefaultChannel = "latest";

class StandInUpdateBackend final : public UpdateBackend {
public:
    std::unique_ptr<Updater> create_updater(const std::string&, std::uint64_t, const std::filesystem::path&,
                                            const std::filesystem::path&, const ::client::updater::Update_Defaults&,
                                            std::function<void()>) override {
        // Null passes through hold() unchanged, so the manager ends up holding none and phase()
        // answers "disabled".
        return nullptr;
    }
    bool lock_file_exists(const std::filesystem::path& program_folder) override {
        return ::client::updater::is_update_locked(program_folder);
    }
    bool has_staged_patch(const std::filesystem::path& data_folder) override {
        return ::client::updater::has_staged_patch(data_folder);
    }
    bool start_patcher(const std::filesystem::path&, const std::filesystem::path&,
                       const std::filesystem::path&) override {
        return false;
    }
};

// Stops an updater before it is destroyed, whoever lets go of it last.
std::shared_ptr<Updater> hold(std::unique_ptr<Updater> updater) {
    // A shared_ptr built from a null pointer with a deleter still runs that deleter, which would
    // call stop() on null.
    if (!updater) return nullptr;
    // The deleter runs on the thread that lets go last. If phase() still has its copy while
    // set_channel() swaps the updater, the stop happens when phase() returns. Should the
    // shared_ptr fail to allocate, it calls the deleter itself, so the released pointer is not
    // leaked.
    return std::shared_ptr<Updater>(updater.release(), [](Updater* u) {
        u->stop();
        delete u;
    });
}

}  // namespace

std::shared_ptr<UpdateBackend> stand_in_update_backend() { return std::make_shared<StandInUpdateBackend>(); }

bool check_pending_update(const std::filesystem::path& data_folder, const std::filesystem::path& log_folder,
                          const std::filesystem::path& program_folder) {
    // The main log is opened later; until then the updater's reasons go to standard error.
    const auto previous_log = ::updater::logger();
    // Only the placeholder logger is replaced; a logger that is already set up keeps receiving the
    // messages, and nothing is restored afterwards.
    const bool redirect = previous_log->name() == "null_logger";
    if (redirect)
        ::updater::set_logger(
            std::make_shared<spdlog::logger>("updater", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
    ::client::updater::Pending_Update outcome = ::client::updater::Pending_Update::none;
    // The result alone decides whether the process ends; `outcome` only selects the message
    // printed below.
    const bool ends = ::client::updater::check_pending_update(data_folder, log_folder, program_folder, &outcome);
    if (redirect) ::updater::set_logger(previous_log);
    if (outcome == ::client::updater::Pending_Update::locked)
        std::fprintf(stderr, "An update is being applied to %s (.lock is present); this start ends.\n",
                     program_folder.c_str());
    else if (outcome == ::client::updater::Pending_Update::handed_over)
        std::fprintf(stderr, "A staged update was handed to the patcher; this start ends.\n");
    return ends;
}

UpdateManager::UpdateManager(std::shared_ptr<UpdateBackend> backend, UpdateFolders folders, std::uint64_t build_number,
                             std::function<void()> on_state_changed)
    : backend_(std::move(backend)),
      folders_(std::move(folders)),
      build_number_(build_number),
      on_state_changed_(std::move(on_state_changed)) {
    // An exception leaving the constructor would cost the page its whole update control. Caught
    // here, it leaves updater_ null, and the queries answer as they do without an updater.
    try {
        create_updater();
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "the updater could not be created: {}", error.what());
    } catch (...) {
        app_log(spdlog::level::err, "the updater could not be created: unknown error");
    }
}

UpdateManager::~UpdateManager() {
    // Declared outside the locked block so that stop() runs after the lock is released. If stop()
    // waits for the updater's thread while that thread's callback is asking for mutex_, holding
    // the lock here would block both.
    std::shared_ptr<Updater> last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last.swap(updater_);
    }
}

void UpdateManager::create_updater() {
    if (!backend_) return;
    // The default channel and the build's server values stand when there is no settings database;
    // a missing channel row also leaves "latest".
    std::string channel = kDefaultChannel;
    ::client::updater::Update_Defaults defaults;
    if (SettingsDatabase* settings = get_settings_database()) {
        if (auto stored = settings->get_value(kUpdatesTable, kChannelKey)) channel = std::move(*stored);
        defaults = read_update_defaults(*settings);
    }
    // A throw here comes before the swap, so the held updater stays. The backend takes the program
    // folder before the data folder, while start_patcher() takes data, logs, program; all are
    // paths, so the compiler does not notice a mix-up.
    auto created = hold(backend_->create_updater(channel, build_number_, folders_.program, folders_.data, defaults,
                                                 [notify = on_state_changed_] {
                                                     // The callback owns a copy of the function and does
                                                     // not refer to the manager. It may run before the
                                                     // swap below, when queries still see the previous
                                                     // updater. Calling an empty std::function would
                                                     // throw, hence the test.
                                                     if (notify) notify();
                                                 }));
    std::shared_ptr<Updater> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::exchange(updater_, std::move(created));
    }
    // `previous` is stopped here, after the new updater runs.
}

std::string UpdateManager::set_channel(const std::string& channel) {
    SettingsDatabase* settings = get_settings_database();
    try {
        if (!settings) throw std::runtime_error("no settings database");
        // Stored first because create_updater() reads the channel back from the database; the
        // other order would build an updater for the old channel.
        settings->set_value(kUpdatesTable, kChannelKey, SettingsValue::text(channel));
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "setUpdateChannel: the channel could not be stored: {}", error.what());
        return error.what();
    }
    try {
        create_updater();
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "setUpdateChannel: the updater could not be created: {}", error.what());
    } catch (...) {
        app_log(spdlog::level::err, "setUpdateChannel: the updater could not be created: unknown error");
    }
    // Empty even when the creation failed: the channel is stored by then, and the next
    // create_updater() picks it up.
    return {};
}

// Returns a copy, which keeps the updater alive through the caller's use even if it is swapped out
// meanwhile.
std::shared_ptr<Updater> UpdateManager::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updater_;
}

void UpdateManager::check_now() {
    if (auto updater = held()) updater->check_now();
}

bool UpdateManager::run_update() {
    // The updater is only tested for presence; the hand-over itself goes through the backend.
    if (!held() || !backend_) return false;
    return backend_->start_patcher(folders_.data, folders_.logs, folders_.program);
}

std::string UpdateManager::phase() const {
    const auto updater = held();
    if (!updater) return "disabled";
    switch (updater->state()) {
        case 0: return "idle";
        case 1: return "download";
        case 2: return "validate";
        case 3: return "finished";
        default: return "unknown";
    }
}

std::string UpdateManager::latest_info() const {
    const auto updater = held();
    return updater ? updater->latest_information() : std::string();
}

std::string UpdateManager::channel() const {
    const auto updater = held();
    return updater ? updater->channel() : std::string();
}

std::string UpdateManager::server_address() const {
    const auto updater = held();
    if (!updater) return {};
    const UpdateServerConfig config = updater->server_config();
    // The path is appended as it stands, so its leading slash must come from the configuration.
    return config.scheme + "://" + config.host + config.path;
}

bool UpdateManager::update_ready() const {
    // Without an updater this is false before the data folder is looked at, even if a patch lies
    // there.
    return held() && backend_ && backend_->has_staged_patch(folders_.data);
}

PropertyMap UpdateManager::state_record() const {
    PropertyMap record;
    record["phase"] = phase();
    record["latest_info_json"] = latest_info();
    record["channel"] = channel();
    record["server"] = server_address();
    record["update_ready"] = update_ready();
    // One copy serves both remaining fields, so they describe the same updater; without one they
    // are false and 0.
    const auto updater = held();
    record["check_failed"] = updater && updater->last_check_failed();
    // Seconds since 1970 fit a double exactly, which is what the page reads.
    record["next_check_unix"] = static_cast<double>(updater ? updater->next_check_unix() : 0);
    return record;
}

}  // namespace com::corvelant::client::ui
