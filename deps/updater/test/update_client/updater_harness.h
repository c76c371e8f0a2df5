// Shared by the Updater's tests: the release fixture of the updater tests (test root, builder,
// program trees v1 and v2), a fake steady clock, and helpers that wait (bounded) for the Updater's
// thread to run callbacks and record each state it reports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "../updater/update_fixture.h"
#include "update_client/updater.h"
#include "updater/file_ops.h"

namespace updater_test {

constexpr uint64_t NOW_SECONDS = 1800000000;

class Updater_Harness : public Update_Fixture {
protected:
    Updater_Harness() {
        make_trees();
        std::filesystem::create_directories(path("data"));
    }
    ~Updater_Harness() override { updater.reset(); }

    client::updater::Updater_Options options() {
        client::updater::Updater_Options o;
        o.tick_period = std::chrono::milliseconds(1);
        o.steady_now = [this] { return m_epoch + std::chrono::nanoseconds(m_offset_ns.load()); };
        o.unix_seconds = [] { return NOW_SECONDS; };
        return o;
    }
    void start(client::updater::Updater_Options o, const std::string& channel = "latest", uint64_t current = 1) {
        updater = std::make_unique<client::updater::Updater>(channel, current, path("v1"), path("data"),
                                                             [this] { on_state_changed(); }, std::move(o));
        m_updater.store(updater.get());
    }

    // Lets the Updater's thread run a few whole callbacks.
    void settle() {
        const uint64_t target = updater->ticks() + 3;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (updater->ticks() < target && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(updater->ticks(), target) << "the updater's thread stopped running callbacks";
    }
    void advance(std::chrono::seconds by) {
        m_offset_ns += std::chrono::nanoseconds(by).count();
        settle();
    }
    template <class Predicate>
    bool wait_until(Predicate done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::vector<std::string> states() const {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    void clear_states() {
        std::lock_guard lock(m_mutex);
        m_states.clear();
    }
    bool staged() const { return client::updater::has_staged_patch(path("data")); }
    // Files in the private update folder other than the floors.
    size_t leftovers() const {
        size_t n = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path("data/update"), ec))
            n += entry.path().filename() != "floors.json";
        return n;
    }

    std::unique_ptr<client::updater::Updater> updater;

private:
    void on_state_changed() {
        static const char* const NAMES[] = {"idle", "download", "validate", "finished"};
        auto* u = m_updater.load();
        std::lock_guard lock(m_mutex);
        m_states.push_back(u ? NAMES[static_cast<int>(u->state())] : "?");
    }

    const std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
    std::atomic<int64_t> m_offset_ns{0};
    std::atomic<client::updater::Updater*> m_updater{nullptr};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_states;
};

}  // namespace updater_test
