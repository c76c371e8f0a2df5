/*
 * Exercises the listener registry: a listener is given an id when it is added, is called when its
 * event type is raised, and takes itself out when destroyed. The simple cases count calls and
 * check the registry's size; the harder ones change the set of listeners from inside a callback or
 * from another thread while a walk is running. Each registry is declared before the listeners and
 * owners that use it, so it outlives them.
 */
#include "cv/sync/engine/sync_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "log_capture.h"

namespace com::corvelant::client::ui::sync {
namespace {

TEST(SyncEvents, IdsCountUpAndADestroyedListenerLeavesTheRegistry) {
    SyncEventHandler registry;
    int calls = 0;
    auto first = std::make_unique<Listener<Event_Collision_Waiting>>([&] { ++calls; });
    registry.add_event(*first);
    EXPECT_EQ(first->id, 1u);
    first.reset();
    EXPECT_EQ(registry.size(), 0u);
    registry.raise<Event_Collision_Waiting>();
    EXPECT_EQ(calls, 0);

    Listener<Event_Collision_Waiting> second([&] { ++calls; });
    registry.add_event(second);
    // Ids are not handed out again: the registry was empty, yet the second listener gets 2, not 1.
    EXPECT_EQ(second.id, 2u);
    registry.raise<Event_Collision_Waiting>();
    EXPECT_EQ(calls, 1);
}

TEST(SyncEvents, RaisingAnIdCallsOnlyItsListenersWithTheArguments) {
    SyncEventHandler registry;
    std::vector<std::string> seen;
    Listener<Event_Collision_Waiting> six([&] { seen.push_back("6"); });
    Listener<Event_No_Collision> seven([&] { seen.push_back("7"); });
    Listener<Event_Sync_Status> five([&](cs::Sync_Status s) { seen.push_back("5:" + std::to_string(int(s))); });
    Listener<Event_Management_Text> three(
        [&](acc::Management_Error e, const std::string& text, acc::Payload_Ptr) {
            seen.push_back("3:" + std::to_string(int(e)) + text);
        });
    // The list of Event pointers lets listeners of different types share one loop.
    // Event_No_Collision is registered but not raised, so "7" must not turn up.
    for (Event* e : std::initializer_list<Event*>{&six, &seven, &five, &three}) registry.add_event(*e);

    registry.raise<Event_Collision_Waiting>();
    registry.raise<Event_Sync_Status>(cs::Sync_Status::idle);
    registry.raise<Event_Management_Text>(static_cast<acc::Management_Error>(20), std::string("key"), nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"6", "5:1", "3:20key"}));
}

TEST(SyncEvents, EmptyCallbackIsSkippedWithAnError) {
    LogCapture log;
    SyncEventHandler registry;
    Listener<Event_Bookmarks_Changed> empty;
    int calls = 0;
    Listener<Event_Bookmarks_Changed> full([&] { ++calls; });
    // Registered along with a working one: the walk must skip the missing callback and still call
    // the other, so calls reaches 1.
    registry.add_event(empty);
    registry.add_event(full);
    registry.raise<Event_Bookmarks_Changed>();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains("has no callback"));
}

TEST(SyncEvents, ListenersChangedFromInsideAWalkAreCheckedAndSafe) {
    LogCapture log;
    SyncEventHandler registry;
    auto victim = std::make_unique<Listener<Event_Bookmarks_Changed>>([] {});
    Listener<Event_Bookmarks_Changed> late([] {});
    int nested = 0;
    Listener<Event_Hotkeys_Changed> inner([&] { ++nested; });
    Listener<Event_Bookmarks_Changed> actor([&] {
        registry.add_event(late);  // refused: the map is being walked
        victim.reset();             // done, safely
        registry.raise<Event_Hotkeys_Changed>();  // a nested walk on this thread
    });
    registry.add_event(actor);
    // Three end up registered: actor, victim and inner. The walk removes victim and refuses late,
    // whose id stays 0, which leaves the two counted below.
    registry.add_event(*victim);
    registry.add_event(inner);
    registry.raise<Event_Bookmarks_Changed>();
    EXPECT_EQ(late.id, 0u);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(registry.size(), 2u);  // actor and inner
    EXPECT_TRUE(log.contains("registration refused"));
    EXPECT_TRUE(log.contains("removed while the listeners are being called"));
}

TEST(SyncEvents, ListenerMayDestroyItselfFromItsCallback) {
    LogCapture log;
    SyncEventHandler registry;
    std::unique_ptr<Listener<Event_Items_Moved>> self;
    // Shared and captured by value, so the counter has an owner outside the listener; the
    // increment after self.reset() works only while the registry keeps the running callback alive.
    auto state = std::make_shared<int>(0);
    self = std::make_unique<Listener<Event_Items_Moved>>([&self, state] {
        self.reset();
        ++*state;  // the callback's captures are still alive here
    });
    registry.add_event(*self);
    registry.raise<Event_Items_Moved>();
    EXPECT_FALSE(self);
    EXPECT_EQ(*state, 1);
    EXPECT_EQ(registry.size(), 0u);
}

TEST(SyncEvents, OwnerDestroysItsListenersAndTheyLeave) {
    SyncEventHandler registry;
    int calls = 0;
    {
        SyncEventOwner owner(&registry);
        EXPECT_EQ(owner.add(std::make_unique<Listener<Event_Config_Changed>>([&] { ++calls; })), 1u);
        registry.raise<Event_Config_Changed>();
    }
    // Raised after the owner's scope has ended: calls stays at 1 because the owner destroyed its
    // listener.
    registry.raise<Event_Config_Changed>();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(registry.size(), 0u);
}

// Walks on one thread while another registers and destroys listeners: nothing is called after
// its destruction, nothing crashes (run under the sanitizers).
TEST(SyncEvents, WalksRaceWithRegistration) {
    SyncEventHandler registry;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread walker([&] {
        while (!stop) registry.raise<Event_Identities_Changed>();
    });
    for (int i = 0; i < 2000; ++i) {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        auto listener = std::make_unique<Listener<Event_Identities_Changed>>([&calls, alive] {
            EXPECT_TRUE(alive->load());
            ++calls;
        });
        registry.add_event(*listener);
        std::this_thread::yield();
        // Destroy first, then clear the flag: once the destructor has returned no call may run, so
        // a late one would find false and fail. In the other order a call still rightly under way
        // could fail.
        listener.reset();
        alive->store(false);
    }
    // Set before the join, as the walker loops until it sees the flag.
    stop = true;
    walker.join();
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync
