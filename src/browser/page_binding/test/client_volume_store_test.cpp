// The remembered client volumes and mutes: their JSON form, and the save 500 ms after the last
// change (on a fake clock) and at destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "page_binding/client_volumes.h"

namespace com::corvelant::client::ui {
namespace {

class ClientVolumeStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<ClientVolumeStore> make(std::optional<std::string> stored) {
        return std::make_unique<ClientVolumeStore>(
            clock, [stored] { return stored; },
            [this](const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex);
                saved.push_back(text);
            });
    }
    std::vector<std::string> saves() {
        std::lock_guard<std::mutex> lock(mutex);
        return saved;
    }
    FakeClock clock;
    std::mutex mutex;
    std::vector<std::string> saved;
};

TEST_F(ClientVolumeStoreTest, ChangesShapeTheStoredObject) {
    auto store = make(std::nullopt);
    EXPECT_EQ(store->text(), "null");
    struct Step {
        const char* name;
        std::function<void(ClientVolumeStore&)> change;
        const char* text;
    };
    const Step steps[] = {
        {"volume", [](ClientVolumeStore& s) { EXPECT_TRUE(s.set_volume("a", 5)); }, R"({"a":{"volume":5.0}})"},
        {"mute keeps the volume", [](ClientVolumeStore& s) { s.set_mute({"a", "b"}, true); },
         R"({"a":{"mute":true,"volume":5.0},"b":{"mute":true}})"},
        {"unmute of b leaves no member", [](ClientVolumeStore& s) { s.set_mute({"b"}, false); },
         R"({"a":{"mute":true,"volume":5.0}})"},
        {"volume 0 forgets the volume", [](ClientVolumeStore& s) { EXPECT_TRUE(s.set_volume("a", 0)); },
         R"({"a":{"mute":true}})"},
        {"non-finite volumes are refused", [](ClientVolumeStore& s) {
             EXPECT_FALSE(s.set_volume("a", NAN));
             EXPECT_FALSE(s.set_volume("a", -INFINITY));
         }, R"({"a":{"mute":true}})"},
        {"identifiers stay UTF-8; broken bytes are replaced", [](ClientVolumeStore& s) {
             s.set_mute({"a"}, false);
             EXPECT_TRUE(s.set_volume("\xc3\xa9", -1.5));
             EXPECT_TRUE(s.set_volume("x\xff", 1));
         }, "{\"x\xef\xbf\xbd\":{\"volume\":1.0},\"\xc3\xa9\":{\"volume\":-1.5}}"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(*store);
        EXPECT_EQ(store->text(), step.text);
    }
}

// A stored row nested too deep (the page can write the row) is taken as a damaged one: the store
// starts empty instead of overflowing the stack when it writes the row out again.
TEST_F(ClientVolumeStoreTest, ARowNestedTooDeepIsTakenAsDamaged) {
    auto store = make(R"({"a":{"volume":1.0},"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(store->text(), "null");
    EXPECT_TRUE(store->set_volume("b", 2));
    EXPECT_EQ(store->text(), R"({"b":{"volume":2.0}})");
}

TEST_F(ClientVolumeStoreTest, SavedHalfASecondAfterTheLastChangeAndAtDestruction) {
    auto store = make(R"({"old":{"volume":1.0}})");
    EXPECT_TRUE(store->set_volume("a", 2));
    clock.await_wait_for(ShellClock::steady_time{} + std::chrono::milliseconds(500));
    clock.advance(std::chrono::milliseconds(300));
    // A second change restarts the delay: only one save, 500 ms after it.
    EXPECT_TRUE(store->set_volume("a", 3));
    clock.await_wait_for(ShellClock::steady_time{} + std::chrono::milliseconds(800));
    clock.advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(saves().empty());
    clock.advance(std::chrono::milliseconds(200));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (saves().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(saves(), std::vector<std::string>{R"({"a":{"volume":3.0},"old":{"volume":1.0}})"});
    // Nothing unsaved: destruction writes nothing more.
    store.reset();
    EXPECT_EQ(saves().size(), 1u);

    // A change still waiting for its save is written at destruction.
    store = make(std::nullopt);
    store->set_mute({"m"}, true);
    store.reset();
    EXPECT_EQ(saves().back(), R"({"m":{"mute":true}})");
}

}  // namespace
}  // namespace com::corvelant::client::ui
