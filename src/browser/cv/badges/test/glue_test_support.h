// What the badge and integration tests share: an item store that keeps the cached badge and
// integration lists, a started facade over the engine's fakes, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cv/sync/facade/sync.h"
#include "engine_fakes.h"
#include "threads/io_service_handler.h"

namespace com::corvelant::client::ui::glue_test {

namespace us = ::com::corvelant::client::ui::sync;

// The engine's in-memory store, plus the two cached lists.
class List_Store final : public us::PersistentItemStorage {
public:
    // Everything but the two cached lists is forwarded to the engine's store; the mutex below
    // guards just the two entries, not these forwarded calls.
    std::vector<std::string> load_items(us::Sealed_Kind& kind) override { return items.load_items(kind); }
    void save_items(const us::Item_List& list, us::Sealed_Kind kind) override { items.save_items(list, kind); }
    void clear_items() override { items.clear_items(); }
    std::string load_account_data(us::Sealed_Kind& kind) override { return items.load_account_data(kind); }
    void save_account_data(const std::string& record) override { items.save_account_data(record); }
    void clear_account_data() override { items.clear_account_data(); }
    bool has_account_data() override { return items.has_account_data(); }
    bool get_using_synchronization() override { return items.get_using_synchronization(); }
    void set_using_synchronization(bool value) override { items.set_using_synchronization(value); }
    int get_synchronization_user_mode() override { return items.get_synchronization_user_mode(); }
    void set_synchronization_user_mode(int mode) override { items.set_synchronization_user_mode(mode); }
    bool get_keep_account_session() override { return items.get_keep_account_session(); }
    void set_keep_account_session(bool value) override { items.set_keep_account_session(value); }
    void get_badges_list(std::string& data, int64_t& timestamp) override { get(badges, data, timestamp); }
    void set_badges_list(const std::string& data, int64_t timestamp) override { set(badges, data, timestamp); }
    void get_integrations_list(std::string& data, int64_t& timestamp) override { get(integrations, data, timestamp); }
    void set_integrations_list(const std::string& data, int64_t timestamp) override { set(integrations, data, timestamp); }

    using Entry = std::pair<std::string, int64_t>;
    // Returns a copy taken under the lock, so a test can compare text and timestamp while another
    // thread stores a new pair.
    Entry badges_entry() {
        std::lock_guard<std::mutex> g(mutex);
        return badges;
    }
    Entry integrations_entry() {
        std::lock_guard<std::mutex> g(mutex);
        return integrations;
    }
    // Seeds a cached list through the same locked path as the facade's own writes; the pair is
    // text first, then timestamp.
    void put_badges(Entry e) { set(badges, e.first, e.second); }
    void put_integrations(Entry e) { set(integrations, e.first, e.second); }

private:
    void get(const Entry& e, std::string& data, int64_t& timestamp) {
        std::lock_guard<std::mutex> g(mutex);
        data = e.first;
        timestamp = e.second;
    }
    // Text and timestamp change under one lock, so a reader cannot pair a new text with the old
    // timestamp.
    void set(Entry& e, const std::string& data, int64_t timestamp) {
        std::lock_guard<std::mutex> g(mutex);
        e = {data, timestamp};
    }

    us::test::Memory_Item_Storage items;
    std::mutex mutex;
    // Until something is stored, a read yields an empty text and timestamp 0.
    Entry badges{"", 0};
    Entry integrations{"", 0};
};

// A started facade over a fresh fake account manager.
struct Facade_Fixture {
    Facade_Fixture() {
        auto storage = std::make_unique<List_Store>();
        // The raw pointer is taken before the move, because the unique_ptr is null afterwards.
        store = storage.get();
        sync = std::make_unique<us::Sync>(us::Api_Section{}, us::Web_Section{}, std::move(storage),
                                          us::Local_Key::generate(), us::test::fake_backend_options(pump, am, lib));
        // A test body starts with init_sync and try_login already called, in that order.
        sync->init_sync("", nullptr);
        sync->try_login();
    }
    ~Facade_Fixture() {
        // Queued callbacks are drained while the facade still exists. EXPECT_TRUE records a failed
        // drain and carries on, so the facade is destroyed either way.
        EXPECT_TRUE(pump.drain());
        sync.reset();
    }

    // Declared before the facade, so it is constructed earlier and destroyed later than the object
    // that was given it.
    us::test::Callback_Pump pump;
    // Not owned: ownership went into the facade with the move, so this must not be used once the
    // facade is reset.
    List_Store* store = nullptr;
    us::test::Fake_Account_Manager* am = nullptr;
    us::test::Fake_Sync_Lib* lib = nullptr;
    std::unique_ptr<us::Sync> sync;
};

using us::test::eventually;

// Waits until every job posted to `io` so far has run (bounded).
inline bool flush(com::corvelant3::cv_common::IO_Service_Handler& io) {
    // The promise is shared with the posted job, since that job may still run after a timed-out
    // wait has returned and the local variables are gone.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    boost::asio::post(io.get_io_context(), [done] { done->set_value(); });
    // False means the marker job had not run within 60 seconds.
    return ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

}  // namespace com::corvelant::client::ui::glue_test
