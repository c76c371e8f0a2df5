// An engine over the fakes: the sync library's callbacks arrive on the pump's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Sync_Serializing.pb.h"
#include "engine_fakes.h"
#include "log_capture.h"

namespace com::corvelant::client::ui::sync::test {

namespace pb = ::com::corvelant::sync::proto;

// A test calls start(), or make() and then init_sync_lib() itself when it needs the store prepared
// or a listener set before the load. The raw pointers are borrowed: store belongs to the engine,
// so it is invalid after engine.reset() and is replaced by the next make().
class Engine_Test : public ::testing::Test {
protected:
    // Builds the engine; `prepare` fills the store first.
    void make(const std::function<void(Memory_Item_Storage&)>& prepare = nullptr, bool with_key = true) {
        auto storage = std::make_unique<Memory_Item_Storage>();
        if (prepare) prepare(*storage);
        // Taken before the storage is moved into the engine below; afterwards this pointer is the
        // only way for a test to reach it.
        store = storage.get();
        Sync_Impl_Options options = fake_backend_options(pump, am, lib);
        options.clock = clock;
        // Wraps the fake backend to catch the account callbacks, so tests can fire them as the
        // account manager would. The former function is copied into the capture, because
        // options.backend is overwritten by this very lambda.
        options.backend = [this, fake = options.backend](acc::IAccount_Manager_Func_Ptr* callbacks,
                                                         mycorvelant::sync::Cloud_Endpoints& endpoints) {
            account_callbacks = callbacks;
            return fake(callbacks, endpoints);
        };
        if (with_key) key = Local_Key::generate();
        engine = std::make_unique<Sync_Impl>(Api_Section{}, Web_Section{}, std::move(storage), key, std::move(options));
    }

    // Builds and starts the engine, logged in with synchronisation on (remote store active).
    void start(bool connected = true) {
        make();
        engine->init_sync_lib("", nullptr);
        engine->try_login();
        if (connected) am->status = acc::Account_Status::connected;
    }

    void TearDown() override {
        // Callbacks still queued on the pump may reach into the engine, so they have to finish
        // before it is destroyed.
        EXPECT_TRUE(pump.drain());
        engine.reset();
    }

    // Counts raised ids.
    struct Recorder {
        explicit Recorder(SyncEventHandler& registry) : owner(&registry) {}
        template <int N>
        void watch() {
            // Suits events whose listener takes no arguments. Events with a payload are registered
            // through owner directly.
            owner.add(std::make_unique<Listener<N>>([this] {
                std::lock_guard<std::mutex> g(m);
                ids.push_back(N);
            }));
        }
        std::vector<int> seen() {
            std::lock_guard<std::mutex> g(m);
            return ids;
        }
        std::mutex m;
        std::vector<int> ids;
        // Declared last, so it is destroyed first: the listeners are gone before the mutex and the
        // vector they write to.
        SyncEventOwner owner;
    };

    int adds(int location) {
        int n = 0;
        // The comparison yields 0 or 1, so n grows by one for each add in that location, 0 being
        // the local and 1 the remote store.
        for (const auto& [loc, op] : lib->calls) n += loc == location && op == "add";
        return n;
    }

    Callback_Pump pump;
    LogCapture log;
    std::optional<Local_Key> key;
    ShellClock* clock = nullptr;  // the engine's clock when set before make()
    Memory_Item_Storage* store = nullptr;
    Fake_Account_Manager* am = nullptr;
    Fake_Sync_Lib* lib = nullptr;
    acc::IAccount_Manager_Func_Ptr* account_callbacks = nullptr;
    std::unique_ptr<Sync_Impl> engine;
};

}  // namespace com::corvelant::client::ui::sync::test
