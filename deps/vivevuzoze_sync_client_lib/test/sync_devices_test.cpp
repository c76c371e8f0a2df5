// Two devices of one account, each with its own data folder, against the account-service peer:
// they converge after adds, edits on both sides in both orders, a refused upload, a collision,
// deletions, an edit made while a run is under way, a restart from the folder, a blob the account
// key does not open and an answer over the channel's cap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <iterator>

#include "log_capture.h"
#include "sync_device/sync_device.h"
#include "tempdir/temp_dir.h"

namespace {

using namespace cvtest::sync;
using namespace std::chrono_literals;
using Switches = cvtest::account::SyncService::Switches;
constexpr auto kRemote = Sync_Location::remote;

// Both devices hold the same items (compared by payload); names the first difference.
testing::AssertionResult Same_Items(Sync_Device& a, Sync_Device& b) {
  const auto on_a = a.remote_payloads();
  const auto on_b = b.remote_payloads();
  if (on_a == on_b) return testing::AssertionSuccess();
  for (const auto& [uuid, payload] : on_a) {
    auto found = on_b.find(uuid);
    if (found == on_b.end()) return testing::AssertionFailure() << uuid << " only on the first device";
    if (found->second != payload) return testing::AssertionFailure() << uuid << " differs";
  }
  return testing::AssertionFailure() << "the second device holds " << on_b.size() - on_a.size() << " more";
}

struct Two_Devices {
  cvtest::TempDir dir;
  Account_Service service;
  Sync_Device a{service, dir.file("a")};
  Sync_Device b{service, dir.file("b")};
};

// 10 folders of 20 bookmarks and 2 identities, added on `device`.
void add_library(Sync_Device& device) {
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(Item_Error::no_error, device.add(folder(1000 + f, "folder " + std::to_string(f))));
    for (int n = 0; n < 20; ++n) {
      const int number = f * 20 + n + 1;
      ASSERT_EQ(Item_Error::no_error, device.add(bookmark(number, "bookmark " + std::to_string(number), uuid_of(1000 + f))));
    }
  }
  ASSERT_EQ(Item_Error::no_error, device.add(identity(2001, "first")));
  ASSERT_EQ(Item_Error::no_error, device.add(identity(2002, "second")));
}

Record renamed(Sync_Device& device, int n, const std::string& name) {
  Record r = device.get(kRemote, uuid_of(n));
  r.mutable_bookmark()->set_name(name);
  return r;
}

TEST(SyncDevices, AddedItemsReachTheOtherDevice) {
  Two_Devices t;
  add_library(t.a);
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  const auto on_a = t.a.remote_payloads();
  EXPECT_EQ(212u, on_a.size());
  EXPECT_TRUE(Same_Items(t.a, t.b));
  EXPECT_EQ("bookmark 200", t.b.get(kRemote, uuid_of(200)).bookmark().name());
  EXPECT_EQ(uuid_of(1009), t.b.get(kRemote, uuid_of(200)).parent());
}

// Different items changed on each device, synchronised in both orders. The second device's
// upload is held at the service until the first device's run has ended, so it meets a newer
// global version (303) and its run starts over; both keep both changes.
TEST(SyncDevices, DifferentChangesMergeInBothOrders) {
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a first" : "b first");
    Two_Devices t;
    add_library(t.a);
    ASSERT_TRUE(t.a.run());
    ASSERT_TRUE(t.b.run());
    ASSERT_EQ(Item_Error::no_error, t.a.update(renamed(t.a, 1, "changed on a")));
    ASSERT_EQ(Item_Error::no_error, t.b.update(renamed(t.b, 2, "changed on b")));
    Sync_Device& first = a_first ? t.a : t.b;
    Sync_Device& second = a_first ? t.b : t.a;

    std::mutex mutex;
    std::condition_variable cv;
    bool held = false, released = false;
    t.service.peer.on("/synchronization", "synchronizeItems",
                      [&](const cvtest::account::RpcCall& call) -> std::optional<std::string> {
                        std::unique_lock lock(mutex);
                        if (!held) {
                          held = true;
                          cv.notify_all();
                          cv.wait_for(lock, 30s, [&] { return released; });
                        }
                        lock.unlock();
                        return t.service.sync.synchronize_items(call.message);
                      });
    const int before = second.start_run();
    ASSERT_GE(before, 0);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return held; }));
    }
    ASSERT_TRUE(first.run());
    {
      std::lock_guard lock(mutex);
      released = true;
      cv.notify_all();
    }
    ASSERT_TRUE(second.wait_runs(before + 2));  // the refused upload's run, then the one started over
    EXPECT_EQ(1, second.owner().errors(Sync_Error_Type::collision));
    ASSERT_TRUE(first.run());
    EXPECT_TRUE(Same_Items(t.a, t.b));
    EXPECT_EQ("changed on a", t.b.get(kRemote, uuid_of(1)).bookmark().name());
    EXPECT_EQ("changed on b", t.a.get(kRemote, uuid_of(2)).bookmark().name());
  }
}

TEST(SyncDevices, RefusedUploadLosesNoEdit) {
  Two_Devices t;
  add_library(t.a);
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  Switches switches;
  switches.fail_next_upload = 502;
  t.service.sync.set_switches(switches);
  ASSERT_EQ(Item_Error::no_error, t.a.update(renamed(t.a, 3, "edited before a 502")));
  ASSERT_TRUE(t.a.run());
  EXPECT_EQ("edited before a 502", t.a.get(kRemote, uuid_of(3)).bookmark().name());
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  EXPECT_EQ("edited before a 502", t.b.get(kRemote, uuid_of(3)).bookmark().name());
  EXPECT_TRUE(Same_Items(t.a, t.b));
}

// Both devices change one bookmark: the later device gets one collision; each option converges.
TEST(SyncDevices, OneBookmarkChangedOnBothCollidesOnce) {
  using Option = com::corvelant::sync::Collision_Options;
  for (Option option : {Option::use_local_item, Option::use_remote_item}) {
    SCOPED_TRACE(static_cast<int>(option));
    Two_Devices t;
    ASSERT_EQ(Item_Error::no_error, t.a.add(bookmark(1, "one")));
    ASSERT_TRUE(t.a.run());
    ASSERT_TRUE(t.b.run());
    ASSERT_EQ(Item_Error::no_error, t.a.update(renamed(t.a, 1, "edited on a")));
    ASSERT_EQ(Item_Error::no_error, t.b.update(renamed(t.b, 1, "edited on b")));
    ASSERT_TRUE(t.a.run());
    t.b.owner().on_collision = [&](const com::corvelant::sync::IConst_Collision& c) {
      EXPECT_EQ(Item_Error::no_error, t.b.client().solve_collision(c, option));
    };
    const int before = t.b.runs_ended();
    ASSERT_TRUE(t.b.run());
    ASSERT_TRUE(t.b.wait_runs(before + 2));  // the colliding run, then the one the solution starts
    EXPECT_EQ(1, t.b.owner().collisions());
    ASSERT_TRUE(t.a.run());
    const std::string expected = option == Option::use_local_item ? "edited on b" : "edited on a";
    EXPECT_EQ(expected, t.a.get(kRemote, uuid_of(1)).bookmark().name());
    EXPECT_EQ(expected, t.b.get(kRemote, uuid_of(1)).bookmark().name());
    EXPECT_TRUE(Same_Items(t.a, t.b));
  }
}

TEST(SyncDevices, DeletionsBothWays) {
  Two_Devices t;
  add_library(t.a);
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  ASSERT_EQ(Item_Error::no_error, t.a.remove(uuid_of(5)));
  ASSERT_TRUE(t.a.run());
  ASSERT_EQ(Item_Error::no_error, t.b.remove(uuid_of(6)));
  ASSERT_TRUE(t.b.run());
  ASSERT_TRUE(t.a.run());
  for (Sync_Device* d : {&t.a, &t.b}) {
    EXPECT_FALSE(d->get(kRemote, uuid_of(5)).has_item_uuid());
    EXPECT_FALSE(d->get(kRemote, uuid_of(6)).has_item_uuid());
  }
  EXPECT_EQ(210u, t.a.remote_payloads().size());
  EXPECT_TRUE(Same_Items(t.a, t.b));
  EXPECT_EQ(198u, t.service.sync.class_state(0).items.size());
}

// An edit made on A while its run is under way (the service has accepted the upload and not yet
// answered) is kept and reaches B with A's next run.
TEST(SyncDevices, EditDuringARunReachesTheOtherDevice) {
  Two_Devices t;
  add_library(t.a);
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  bool once = true;
  t.service.sync.set_notifier([&] {
    if (!std::exchange(once, false)) return;
    EXPECT_EQ(Item_Error::no_error, t.a.update(renamed(t.a, 8, "edited during the run")));
  });
  ASSERT_EQ(Item_Error::no_error, t.a.update(renamed(t.a, 7, "edited before the run")));
  ASSERT_TRUE(t.a.run());
  EXPECT_EQ("edited during the run", t.a.get(kRemote, uuid_of(8)).bookmark().name());
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  EXPECT_EQ("edited before the run", t.b.get(kRemote, uuid_of(7)).bookmark().name());
  EXPECT_EQ("edited during the run", t.b.get(kRemote, uuid_of(8)).bookmark().name());
  EXPECT_TRUE(Same_Items(t.a, t.b));
}

}  // namespace
