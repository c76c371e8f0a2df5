// For tests of the settings file's callers: the file held by another thread's transaction, as a
// long write elsewhere holds it. While held, a wait for the file lasts `held_wait`; with
// `let_go_when_a_reader_gives_up`, the holder lets go as soon as an operation gave up waiting
// (the database's "stayed busy" line in the application log), and later waits are long again
// (they bound a hang only): what the caller does next with the file finds it free, as when the
// other thread's write ends just after the read gave up.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_logger/app_logger.h"
#include "settings_db/settings_database.h"

namespace settings_test {

class HeldSettings {
public:
    HeldSettings(SettingsDatabase& db, bool let_go_when_a_reader_gives_up,
                 std::chrono::milliseconds held_wait = std::chrono::milliseconds(100))
        : db_(db), previous_(get_application_logger()) {
        std::vector<spdlog::sink_ptr> sinks;
        if (previous_) sinks = previous_->sinks();
        sinks.push_back(std::make_shared<GaveUp>(*this, let_go_when_a_reader_gives_up));
        logger_ = std::make_shared<spdlog::logger>("held settings", sinks.begin(), sinks.end());
        logger_->set_level(spdlog::level::trace);
        set_application_logger(logger_);
        db_.set_busy_wait(held_wait);
        std::promise<void> holding;
        std::future<void> held = holding.get_future();
        holder_ = std::async(std::launch::async, [this, &holding] {
            SettingsDatabaseTX tx(db_);
            holding.set_value();
            // Bounds a hang only: the test or a reader that gave up lets go.
            release_future_.wait_for(std::chrono::seconds(60));
            tx.commit();
        });
        held.wait();
    }
    ~HeldSettings() {
        let_go();
        holder_.get();
        db_.set_busy_wait(SettingsDatabase::kBusyWait);
        set_application_logger(previous_);
    }
    HeldSettings(const HeldSettings&) = delete;
    HeldSettings& operator=(const HeldSettings&) = delete;

    // Ends the holder's transaction and waits until the file is free.
    void let_go() {
        release();
        if (holder_.valid()) holder_.wait();
    }
    // How many operations gave up waiting for the file.
    int gave_up() const { return gave_up_.load(); }

private:
    class GaveUp : public spdlog::sinks::base_sink<std::mutex> {
    public:
        GaveUp(HeldSettings& held, bool let_go) : held_(held), let_go_(let_go) {}

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            const std::string text(message.payload.data(), message.payload.size());
            // The database's own line, not a caller's report that quotes its error.
            if (text.rfind("Settings: the database stayed busy", 0) != 0) return;
            ++held_.gave_up_;
            if (!let_go_) return;
            held_.db_.set_busy_wait(std::chrono::seconds(60));
            held_.release();
        }
        void flush_() override {}

    private:
        HeldSettings& held_;
        const bool let_go_;
    };

    void release() {
        if (!released_.exchange(true)) release_.set_value();
    }

    SettingsDatabase& db_;
    std::shared_ptr<spdlog::logger> previous_, logger_;
    std::promise<void> release_;
    std::shared_future<void> release_future_ = release_.get_future().share();
    std::atomic<bool> released_{false};
    std::atomic<int> gave_up_{0};
    std::future<void> holder_;
};

}  // namespace settings_test
