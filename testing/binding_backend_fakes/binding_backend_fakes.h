// Recording fakes of the binding object's back ends: the sync facade over the engine's fakes, the
// messenger and the updater. Each call is appended to a shared CallLog ("sync.init_sync",
// "messenger.init", ...), so a test can check the order of start-up and shut-down across them and
// the voice library.
// The update fake makes updaters whose state a test changes (the change is reported from a thread
// of its own, as the updater's thread would), or throws, or makes none.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "call_log.h"
#include "cv/sync/facade/sync.h"
#include "engine_fakes.h"
#include "page_binding/binding_backends.h"
#include "update_client/server_config.h"

namespace cv_testing {

namespace ui = com::corvelant::client::ui;

// The engine's fakes under the real facade: what the last facade made runs on. The pump outlives
// every engine made (each holds it). With a log, the account manager's start
// ("sync.init_sync"), session start ("sync.try_login"), shut-down ("sync.shutdown") and
// destruction ("sync.destroyed") are recorded; a stored account record makes `try_login` start a
// session.
struct FakeSync {
    std::shared_ptr<ui::sync::test::Callback_Pump> pump = std::make_shared<ui::sync::test::Callback_Pump>();
    std::atomic<ui::sync::test::Fake_Account_Manager*> manager{nullptr};
    std::atomic<ui::sync::test::Memory_Item_Storage*> storage{nullptr};
    std::string account_record = "stored session";
    std::string held_at_start;  // what the next engine's store answers as its held reason

    ui::SyncFactory factory(CallLog* log) {
        return [this, log](const SyncRedirect::Api& api, const SyncRedirect::Web& web, const ui::BindingFolders&) {
            if (log) log->add("sync.create(" + api.url + ")");
            ui::sync::Sync_Impl_Options options;
            options.post_login_delay_ms = 0;
            options.backend = [this, log, pump = pump](ui::sync::acc::IAccount_Manager_Func_Ptr*,
                                                       com::corvelant::mycorvelant::sync::Cloud_Endpoints&) {
                auto made = std::make_unique<ui::sync::test::Fake_Account_Manager>(*pump);
                if (log)
                    made->note = [log](const std::string& what) {
                        static const std::pair<const char*, const char*> names[] = {
                            {"init_global_presence", "sync.init_sync"}, {"start_with_account", "sync.try_login"},
                            {"shutdown", "sync.shutdown"}, {"destroyed", "sync.destroyed"}};
                        for (const auto& [from, to] : names)
                            if (what == from) log->add(to);
                    };
                manager.store(made.get());
                ui::sync::Sync_Backend backend;
                backend.sync = made->lib.get();
                backend.manager = std::move(made);
                return backend;
            };
            auto store = std::make_unique<ui::sync::test::Memory_Item_Storage>();
            store->account = account_record;
            store->account_kind = ui::sync::Sealed_Kind::plain_items;
            store->held = held_at_start;
            storage.store(store.get());
            return std::make_unique<ui::sync::Sync>(ui::sync::Api_Section{api.url, api.bucket, api.push_url},
                                                    ui::sync::Web_Section{web.url, web.username, web.password},
                                                    std::move(store), ui::sync::Local_Key::generate(),
                                                    std::move(options));
        };
    }
};

class RecordingMessenger final : public ui::Messenger {
public:
    explicit RecordingMessenger(CallLog& log) : log_(log) {}
    ~RecordingMessenger() override { log_.add("messenger.destroyed"); }
    void init(const Messenger_Config&, ui::sync::Sync&) override { log_.add("messenger.init"); }

private:
    CallLog& log_;
};

class FakeUpdater final : public ui::Updater {
public:
    FakeUpdater(CallLog& log, std::string channel, std::function<void()> on_state_changed)
        : log_(log), channel_(std::move(channel)), on_state_changed_(std::move(on_state_changed)) {}
    std::string channel() const override { return channel_; }
    int state() const override { return state_.load(); }
    std::string latest_information() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }
    ui::UpdateServerConfig server_config() const override { return {"https", "updates.test", "/client/"}; }
    void check_now() override { log_.add("updater.check_now(" + channel_ + ")"); }
    void stop() override { log_.add("updater.stop(" + channel_ + ")"); }

    // Changes the state and reports it from a thread of its own, waiting for the report.
    void set_state(int state, std::string latest = {}) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            latest_ = std::move(latest);
        }
        state_.store(state);
        std::thread updater_thread([this] { on_state_changed_(); });
        updater_thread.join();
    }

private:
    CallLog& log_;
    const std::string channel_;
    const std::function<void()> on_state_changed_;
    std::atomic<int> state_{0};
    mutable std::mutex mutex_;
    std::string latest_;
};

class FakeUpdateBackend final : public ui::UpdateBackend {
public:
    enum class Create { updater, none, throws };

    explicit FakeUpdateBackend(CallLog& log) : log_(log) {}

    std::unique_ptr<ui::Updater> create_updater(const std::string& channel, std::uint64_t,
                                                const std::filesystem::path&, const std::filesystem::path&,
                                                const ::client::updater::Update_Defaults& defaults,
                                                std::function<void()> on_state_changed) override {
        log_.add("updates.create_updater(" + channel + ")");
        {
            std::lock_guard lock(defaults_mutex_);
            last_defaults_ = defaults;
        }
        if (create == Create::throws) throw std::runtime_error("no updater today");
        if (create == Create::none) return nullptr;
        auto updater = std::make_unique<FakeUpdater>(log_, channel, std::move(on_state_changed));
        latest.store(updater.get());
        return updater;
    }
    bool lock_file_exists(const std::filesystem::path&) override {
        log_.add("updates.lock_file_exists");
        return lock_present;
    }
    bool has_staged_patch(const std::filesystem::path&) override { return patch_staged; }
    bool start_patcher(const std::filesystem::path&, const std::filesystem::path&,
                       const std::filesystem::path&) override {
        log_.add("updates.start_patcher");
        return patcher_starts;
    }

    std::atomic<Create> create{Create::updater};
    std::atomic<bool> lock_present{false};
    std::atomic<bool> patch_staged{false};
    std::atomic<bool> patcher_starts{false};
    // The updater made last (owned by the update control; valid while it holds it).
    std::atomic<FakeUpdater*> latest{nullptr};
    // The deployment defaults the last updater was made with.
    ::client::updater::Update_Defaults last_defaults() const {
        std::lock_guard lock(defaults_mutex_);
        return last_defaults_;
    }

private:
    CallLog& log_;
    mutable std::mutex defaults_mutex_;
    ::client::updater::Update_Defaults last_defaults_;
};

// The fake sync of every recording back end (one per process: its pump thread serves them all).
inline FakeSync& shared_fake_sync() {
    static FakeSync* sync = new FakeSync();  // left to the process's end: engines may outlive a test
    return *sync;
}

// Back ends of recording fakes, all writing to `log`.
inline ui::BindingBackends recording_backends(CallLog& log, std::shared_ptr<FakeUpdateBackend> updates) {
    ui::BindingBackends backends;
    backends.create_sync = shared_fake_sync().factory(&log);
    backends.create_messenger = [&log](ui::MessengerRecordHandler, const ui::BindingFolders&) {
        log.add("messenger.create");
        return std::unique_ptr<ui::Messenger>(new RecordingMessenger(log));
    };
    backends.updates = std::move(updates);
    return backends;
}

}  // namespace cv_testing
