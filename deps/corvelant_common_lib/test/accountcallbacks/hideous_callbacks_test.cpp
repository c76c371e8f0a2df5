/*
 * Tests the process-wide registry that holds one account-management and one integration callback
 * object and forwards calls to them. The tests install small fakes that record calls or send
 * replies, then check the returned flag, the replies and which object was deleted. Covered are
 * empty slots, replacement, replacement during concurrent calls, and removal by expected pointer.
 * The registry outlives each test, so the fixture empties both slots at the end for the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "accountcallbacks/hideous_callbacks.h"

using com::corvelant3::cv_common::Hideous_Callbacks_Registry;
using namespace com::corvelant::interfaces;

namespace {
// Records each reason in the test's vector and reports its own destruction through the flag, so a
// test can tell which of two installed objects was called and which was deleted.
struct Account_Management : IHideous_Callbacks_Account_Management {
    explicit Account_Management(std::vector<int>* calls, bool* deleted) : calls(calls), deleted(deleted) {}
    ~Account_Management() override { *deleted = true; }
    void check_account_id_data(int reason) override { calls->push_back(reason); }
    std::vector<int>* calls;
    bool* deleted;
};

struct Integration : IHideous_Callbacks_Integration {
    void request_user_subscription_info(const std::string& data, Subscription_Reply reply) override {
        // Replies before returning, so a test may read the answer right after the call.
        reply("info for " + data, 30);
    }
    void get_serialized_user_integration_types(Types_Reply reply) override { reply("types"); }
};

struct RegistryFixture : ::testing::Test {
    Hideous_Callbacks_Registry& registry = Hideous_Callbacks_Registry::instance();
    ~RegistryFixture() override {
        registry.set_account_management_callbacks(nullptr);
        registry.set_integration_callbacks(nullptr);
    }
};
}  // namespace

TEST_F(RegistryFixture, EmptySlotsDropTheRequest) {
    EXPECT_EQ(&registry, &Hideous_Callbacks_Registry::instance());
    bool replied = false;
    EXPECT_FALSE(registry.check_account_id_data(0));
    EXPECT_FALSE(registry.request_user_subscription_info("req", [&](const std::string&, uint32_t) { replied = true; }));
    EXPECT_FALSE(registry.get_serialized_user_integration_types([&](const std::string&) { replied = true; }));
    // A dropped request reports false and leaves its reply callback uncalled.
    EXPECT_FALSE(replied);
}

TEST_F(RegistryFixture, InstalledObjectsAreCalledAndReplacedOnesDeleted) {
    std::vector<int> first_calls, second_calls;
    bool first_deleted = false, second_deleted = false;
    registry.set_account_management_callbacks(std::make_unique<Account_Management>(&first_calls, &first_deleted));
    EXPECT_TRUE(registry.check_account_id_data(0));
    registry.set_account_management_callbacks(std::make_unique<Account_Management>(&second_calls, &second_deleted));
    // The first object is already gone when the setter returns.
    EXPECT_TRUE(first_deleted);
    EXPECT_TRUE(registry.check_account_id_data(0));
    EXPECT_EQ(first_calls, std::vector<int>{0});
    EXPECT_EQ(second_calls, std::vector<int>{0});

    registry.set_integration_callbacks(std::make_unique<Integration>());
    std::string info, types;
    uint32_t delay = 0;
    EXPECT_TRUE(registry.request_user_subscription_info("req", [&](const std::string& text, uint32_t seconds) {
        info = text;
        delay = seconds;
    }));
    EXPECT_TRUE(registry.get_serialized_user_integration_types([&](const std::string& text) { types = text; }));
    EXPECT_EQ(info, "info for req");
    EXPECT_EQ(delay, 30u);
    EXPECT_EQ(types, "types");
}

// Callers on many threads while the account side swaps its object: no call reaches a deleted one.
TEST_F(RegistryFixture, CallsAndReplacementsFromManyThreads) {
    struct Counting : IHideous_Callbacks_Account_Management {
        explicit Counting(std::atomic<int>* calls) : calls(calls) {}
        ~Counting() override { alive = false; }
        void check_account_id_data(int) override {
            // The destructor clears alive, so a destruction that overlaps a call could show up as
            // a failed assertion here.
            ASSERT_TRUE(alive);
            ++*calls;
        }
        std::atomic<int>* calls;
        std::atomic<bool> alive{true};
    };
    std::atomic<int> calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) (void)registry.check_account_id_data(0);
        });
    for (int i = 0; i < 200; ++i) registry.set_account_management_callbacks(std::make_unique<Counting>(&calls));
    for (auto& t : callers) t.join();
    // 3 threads with 500 calls each give 1500 at most; calls made before the first object is
    // installed find an empty slot and are not counted.
    EXPECT_LE(calls.load(), 1500);
}

// An owner that goes removes only its own object: a newer owner's object stays installed.
TEST_F(RegistryFixture, RemoveClearsOnlyTheExpectedObject) {
    std::vector<int> old_calls, new_calls;
    bool old_deleted = false, new_deleted = false;
    auto old_owner = std::make_unique<Account_Management>(&old_calls, &old_deleted);
    const auto* old_ptr = old_owner.get();
    registry.set_account_management_callbacks(std::move(old_owner));
    // Made while the old object still exists, so the two addresses differ and the later removal by
    // old_ptr cannot match the new object by chance.
    auto new_owner = std::make_unique<Account_Management>(&new_calls, &new_deleted);
    const auto* new_ptr = new_owner.get();
    registry.set_account_management_callbacks(std::move(new_owner));
    ASSERT_TRUE(old_deleted);

    EXPECT_FALSE(registry.remove_account_management_callbacks(old_ptr));  // already replaced
    // With an object installed, null is no match and removes nothing.
    EXPECT_FALSE(registry.remove_account_management_callbacks(nullptr));
    EXPECT_FALSE(new_deleted);
    EXPECT_TRUE(registry.check_account_id_data(1));
    EXPECT_TRUE(registry.remove_account_management_callbacks(new_ptr));
    EXPECT_TRUE(new_deleted);
    EXPECT_FALSE(registry.check_account_id_data(2));
    // Only reason 1 arrived: reason 2 was sent after the removal.
    EXPECT_EQ(new_calls, std::vector<int>{1});

    auto integration = std::make_unique<Integration>();
    const auto* integration_ptr = integration.get();
    registry.set_integration_callbacks(std::move(integration));
    // A live object of the right type that was never installed; its address must not remove the
    // installed one.
    Integration other;
    EXPECT_FALSE(registry.remove_integration_callbacks(&other));
    EXPECT_TRUE(registry.remove_integration_callbacks(integration_ptr));
    EXPECT_FALSE(registry.get_serialized_user_integration_types([](const std::string&) {}));
}
