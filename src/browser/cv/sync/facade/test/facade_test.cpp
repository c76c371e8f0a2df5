// The facade's computed rows, over the engine's fakes.
#include <gtest/gtest.h>

#include "cv/sync/facade/sync.h"
#include "engine_fakes.h"

namespace com::corvelant::client::ui::sync::test {
namespace {

using Status = acc::Account_Status;

// Runs the facade over a memory store, a fake account manager and a fake sync library, which the
// tests reach directly through the raw pointers to set up or inspect what lies behind it.
class Facade_Test : public ::testing::Test {
protected:
    void SetUp() override {
        auto storage = std::make_unique<Memory_Item_Storage>();
        store = storage.get();
        // The store is moved into the facade here, so the raw pointer taken just before stays
        // valid only until TearDown resets the facade.
        facade = std::make_unique<Sync>(Api_Section{}, Web_Section{}, std::move(storage), Local_Key::generate(),
                                        fake_backend_options(pump, am, lib));
    }
    void TearDown() override {
        // Drained while the facade still exists, so that a queued callback does not run after the
        // objects it may refer to are gone.
        EXPECT_TRUE(pump.drain());
        facade.reset();
    }

    Callback_Pump pump;
    Memory_Item_Storage* store = nullptr;
    Fake_Account_Manager* am = nullptr;
    Fake_Sync_Lib* lib = nullptr;
    std::unique_ptr<Sync> facade;
};

TEST_F(Facade_Test, SynchronizingOnlyWithSyncOnUserModeZeroAndConnected) {
    facade->init_sync("", nullptr);
    struct Case {
        bool sync_on;
        int32_t mode;
        Status status;
        bool expected;
    };
    // Only the first row meets all three conditions; each other row changes exactly one of them,
    // so a failure points at the condition that was ignored.
    const Case table[] = {{true, 0, Status::connected, true},         {false, 0, Status::connected, false},
                          {true, 1, Status::connected, false},        {true, 0, Status::pseudo_connected, false},
                          {true, 0, Status::disconnected, false}};
    for (const auto& c : table) {
        facade->set_using_synchronization(c.sync_on);
        facade->set_synchronization_user_mode(c.mode);
        am->status = c.status;
        EXPECT_EQ(facade->is_synchronizing_account(), c.expected)
            << c.sync_on << " " << c.mode << " " << static_cast<int>(c.status);
    }
    // The settings reach the store.
    facade->set_synchronization_user_mode(3);
    // The loop ends with sync on and mode 0, so finding 3 and false in the store proves that these
    // two calls wrote through.
    facade->set_using_synchronization(false);
    EXPECT_EQ(store->user_mode, 3);
    EXPECT_FALSE(store->using_sync);
}

TEST_F(Facade_Test, SyncReadyFromAStartedLibraryUntilShutdown) {
    EXPECT_FALSE(facade->is_sync_ready());
    facade->init_sync("", nullptr);
    EXPECT_TRUE(facade->is_sync_ready());
    facade->shutdown();
    EXPECT_FALSE(facade->is_sync_ready());
}

TEST_F(Facade_Test, SyncNotReadyWhenTheLibraryRefusesToStart) {
    // Set before init_sync, because the result matters at the moment the library starts.
    lib->init_result = cs::Item_Error::unable_to_serialize;
    facade->init_sync("", nullptr);
    EXPECT_FALSE(facade->is_sync_ready());
}

TEST_F(Facade_Test, ItemCountAddsBothLocationsAndRefusesUnknownTypes) {
    facade->init_sync("", nullptr);
    // One bookmark goes to each location, so a count of 2 shows that both are added up.
    lib->put(0, bookmark_record("", "local"));
    lib->put(1, bookmark_record("", "remote"));
    lib->put(1, identity_record("", "me", true));
    EXPECT_EQ(facade->item_count(cs::Item_Type::bookmark), 2);
    EXPECT_EQ(facade->item_count(cs::Item_Type::identity), 1);
    EXPECT_EQ(facade->item_count(cs::Item_Type::item_folder), 0);
    // Values outside the real item types must give 0, not an error.
    EXPECT_EQ(facade->item_count(static_cast<cs::Item_Type>(-1)), 0);
    EXPECT_EQ(facade->item_count(cs::Item_Type::unknown), 0);
    facade->shutdown();
    EXPECT_EQ(facade->item_count(cs::Item_Type::bookmark), 0);
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync::test
