// Two devices of one account, each with its own data folder, against the account-service peer:
// they converge after adds, edits on both sides in both orders, a refused upload, a collision,
// deletions, an edit made while a run is under way, a restart from the folder, a blob the account
// key does not open and an answer over the channel's cap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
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

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every item of both locations as stored, flags included.
std::vector<std::string> stored_items(Sync_Device& d) {
  namespace ci = com::corvelant::interfaces;
  ci::Std_Wrapper_IVector<ci::IString, ci::Std_Wrapper_String<std::string>> local, remote;
  d.client().get_all_items(local, remote);
  std::vector<std::string> all;
  for (auto* list : {&local, &remote}) {
    for (uint64_t i = 0; i < list->size(); ++i) all.emplace_back(list->at(i)->data(), list->at(i)->size());
  }
  return all;
}

// The global and class versions the device's account record holds.
std::vector<std::string> stored_versions(Sync_Device& d) {
  auto account = d.owner().sync_account_data();
  std::vector<std::string> versions;
  com::corvelant::sync::UUID v;
  versions.push_back(account->get_global_items_uuid(v) == com::corvelant::account::Account_Error::no_error ? v.to_string() : "-");
  for (int t = 0; t <= 6; ++t) {
    versions.push_back(account->get_class_version_uuid(static_cast<Item_Type>(t), v) ==
                               com::corvelant::account::Account_Error::no_error
                           ? v.to_string()
                           : "-");
  }
  return versions;
}

TEST(SyncDevices, RestartFromTheDataFolder) {
  Two_Devices t;
  add_library(t.a);
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  ASSERT_EQ(Item_Error::no_error, t.a.update(renamed(t.a, 4, "edited before the restart")));  // not yet uploaded
  const auto before = stored_items(t.a);
  ASSERT_TRUE(t.a.save());

  // What lies in the folder: a 32-byte key file only its owner reads, and no name or key in the clear.
  struct stat key_stat {};
  ASSERT_EQ(0, ::stat(t.a.key_path().c_str(), &key_stat));
  EXPECT_EQ(0600u, key_stat.st_mode & 0777u);
  const std::string key = file_bytes(t.a.key_path());
  ASSERT_EQ(32u, key.size());
  const std::string database = file_bytes(t.a.database_path());
  ASSERT_FALSE(database.empty());
  for (const std::string& secret : {std::string("bookmark 17"), std::string("edited before the restart"),
                                    std::string("voice17.example.test"), std::string("user@example.test"),
                                    std::string(Account_Service::session), key, t.service.wrapped_key}) {
    EXPECT_EQ(std::string::npos, database.find(secret)) << "in the clear: " << secret;
  }

  t.a.restart();
  EXPECT_EQ(before, stored_items(t.a));
  EXPECT_EQ("edited before the restart", t.a.get(kRemote, uuid_of(4)).bookmark().name());
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  EXPECT_EQ("edited before the restart", t.b.get(kRemote, uuid_of(4)).bookmark().name());
  EXPECT_TRUE(Same_Items(t.a, t.b));
  // The restarted device kept its versions: its next run is answered in step.
  const int in_sync_before = t.a.owner().errors(Sync_Error_Type::in_sync);
  const int not_in_sync_before = t.a.owner().errors(Sync_Error_Type::not_in_sync);
  ASSERT_TRUE(t.a.run());
  EXPECT_EQ(in_sync_before + 1, t.a.owner().errors(Sync_Error_Type::in_sync));
  EXPECT_EQ(not_in_sync_before, t.a.owner().errors(Sync_Error_Type::not_in_sync));
}

// An empty local key is the caller's explicit choice: the store warns once, and the device still
// saves and restarts.
TEST(SyncDevices, EmptyLocalKeyWarnsOnce) {
  LogCapture log;
  cvtest::TempDir dir;
  Account_Service service;
  Sync_Device a(service, dir.file("a"), Sync_Device::Local_Key::empty);
  ASSERT_EQ(Item_Error::no_error, a.add(bookmark(1, "plain")));
  ASSERT_TRUE(a.run());
  ASSERT_TRUE(a.save());
  ASSERT_TRUE(a.save());
  int warnings = 0;
  for (const auto& e : log.entries()) warnings += e.message.find("stored unencrypted") != std::string::npos;
  EXPECT_EQ(1, warnings);
  EXPECT_FALSE(std::filesystem::exists(a.key_path()));
  a.restart();
  EXPECT_EQ("plain", a.get(kRemote, uuid_of(1)).bookmark().name());
}

// A blob the account key does not open: one invalid_password report, nothing lost; once the
// service is sound again and the owner lifts the block, the devices converge.
TEST(SyncDevices, UndecryptableBlobLosesNothing) {
  Two_Devices t;
  add_library(t.a);
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  ASSERT_EQ(Item_Error::no_error, t.a.update(renamed(t.a, 9, "edited on a")));
  const auto before = stored_items(t.a);
  Switches switches;
  switches.undecryptable_blob = true;
  t.service.sync.set_switches(switches);
  ASSERT_TRUE(t.a.run());
  EXPECT_EQ(Sync_Status::invalid_password, t.a.client().status());
  // Runs stay blocked until the owner lifts it: a second trigger reports nothing new.
  (void)t.a.client().sync_now();
  EXPECT_EQ(before, stored_items(t.a));
  const auto give_up = std::chrono::steady_clock::now() + 30s;  // the notice is posted after the status
  while (t.a.owner().key_failures() < 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(1, t.a.owner().key_failures());

  t.service.sync.set_switches({});
  t.a.client().unblock_sync();
  const int ended = t.a.runs_ended();
  t.a.client().set_account_ready(true);
  ASSERT_TRUE(t.a.wait_runs(ended + 1));
  ASSERT_TRUE(t.b.run());
  EXPECT_EQ(1, t.a.owner().key_failures());
  EXPECT_EQ("edited on a", t.b.get(kRemote, uuid_of(9)).bookmark().name());
  EXPECT_TRUE(Same_Items(t.a, t.b));
}

// An answer over the channel's cap fails the run cleanly: B's items, flags and stored versions
// are as before; the next run under the cap uploads B's edits and both converge.
TEST(SyncDevices, AnswerOverTheCapFailsTheRunCleanly) {
  Two_Devices t;
  add_library(t.a);
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.b.run());
  ASSERT_EQ(Item_Error::no_error, t.b.update(renamed(t.b, 10, "edited on b")));
  ASSERT_EQ(Item_Error::no_error, t.b.add(bookmark(500, "added on b", uuid_of(1000))));
  ASSERT_EQ(Item_Error::no_error, t.b.remove(uuid_of(11)));
  const auto items_before = stored_items(t.b);
  const auto versions_before = stored_versions(t.b);
  Switches switches;
  switches.pad_next_301 = true;
  t.service.sync.set_switches(switches);
  const int critical_before = t.b.owner().errors(Sync_Error_Type::critical);
  const int uploads_before = t.service.sync.accepted_uploads();
  ASSERT_TRUE(t.b.run());
  EXPECT_EQ(critical_before + 1, t.b.owner().errors(Sync_Error_Type::critical));
  EXPECT_EQ(Sync_Status::idle, t.b.client().status());
  EXPECT_GT(t.service.sync.answer_sizes().back(), 3u << 20);
  EXPECT_EQ(items_before, stored_items(t.b));
  EXPECT_EQ(versions_before, stored_versions(t.b));
  EXPECT_EQ(uploads_before, t.service.sync.accepted_uploads());

  ASSERT_TRUE(t.b.run());
  ASSERT_TRUE(t.a.run());
  EXPECT_EQ("edited on b", t.a.get(kRemote, uuid_of(10)).bookmark().name());
  EXPECT_EQ("added on b", t.a.get(kRemote, uuid_of(500)).bookmark().name());
  EXPECT_FALSE(t.a.get(kRemote, uuid_of(11)).has_item_uuid());
  EXPECT_TRUE(Same_Items(t.a, t.b));
}

}  // namespace
