// A second start and the running instance's door: the answer, the action on the UI thread's
// main context, a request before the window exists, an owner that does not answer, and a data
// folder whose path is too long for a socket address.
#include "instance_owner.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "captured_app_log.h"
#include "tempdir/temp_dir.h"

namespace cv_main {
namespace {

namespace fs = std::filesystem;

// Asks from another thread while this one serves the default main context, as the UI thread does.
bool ask_while_serving(const fs::path& folder) {
  auto asked = std::async(std::launch::async, [folder] { return ShowRunningInstance(folder); });
  while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    g_main_context_iteration(nullptr, /*may_block=*/FALSE);
  return asked.get();
}

TEST(InstanceOwner, NobodyListeningAnswersNo) {
  cvtest::TempDir dir;
  EXPECT_FALSE(ShowRunningInstance(dir.path(), /*timeout_ms=*/600000, /*grace_ms=*/0));
  std::ofstream(dir.path() + "/instance.sock") << "not a socket";  // left by anything
  EXPECT_FALSE(ShowRunningInstance(dir.path(), /*timeout_ms=*/600000, /*grace_ms=*/0));
}

// Two starts at once: the one that lost the lock may ask before the winner's socket is there.
TEST(InstanceOwner, AnOwnerThatBeginsListeningDuringTheGraceIsAsked) {
  cvtest::TempDir dir;
  std::atomic<bool> asking{false};
  auto asked = std::async(std::launch::async, [&] {
    asking = true;
    return ShowRunningInstance(dir.path(), /*timeout_ms=*/600000, /*grace_ms=*/600000);
  });
  while (!asking) std::this_thread::yield();
  auto owner = InstanceOwner::Listen(dir.path());
  ASSERT_TRUE(owner);
  int shown = 0;
  owner->SetShowAction([&] { ++shown; });
  while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    g_main_context_iteration(nullptr, /*may_block=*/FALSE);
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(shown, 1);
}

TEST(InstanceOwner, ASecondStartIsAnsweredAndTheWindowShownOncePerStart) {
  cvtest::TempDir dir;
  std::ofstream(dir.path() + "/instance.sock") << "left by an owner that crashed";
  auto owner = InstanceOwner::Listen(dir.path());
  ASSERT_TRUE(owner);
  int shown = 0;
  owner->SetShowAction([&] { ++shown; });
  EXPECT_TRUE(ask_while_serving(dir.path()));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(ask_while_serving(dir.path()));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(fs::status(dir.path() + "/instance.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  owner.reset();
  EXPECT_FALSE(fs::exists(dir.path() + "/instance.sock"));
  EXPECT_FALSE(ShowRunningInstance(dir.path(), /*timeout_ms=*/600000, /*grace_ms=*/0));
}

TEST(InstanceOwner, ARequestBeforeTheWindowExistsShowsItOnceItDoes) {
  cvtest::TempDir dir;
  auto owner = InstanceOwner::Listen(dir.path());
  ASSERT_TRUE(owner);
  EXPECT_TRUE(ask_while_serving(dir.path()));
  int shown = 0;
  owner->SetShowAction([&] { ++shown; });
  EXPECT_EQ(shown, 1);
  owner->SetShowAction([&] { ++shown; });
  EXPECT_EQ(shown, 1);
}

// The deadline only bounds the wait on an owner whose main loop never runs.
TEST(InstanceOwner, AnOwnerThatDoesNotAnswerGivesNo) {
  cvtest::TempDir dir;
  auto owner = InstanceOwner::Listen(dir.path());
  ASSERT_TRUE(owner);
  EXPECT_FALSE(ShowRunningInstance(dir.path(), /*timeout_ms=*/300));
}

TEST(InstanceOwner, AFolderPathLongerThanASocketAddressWorks) {
  cvtest::TempDir dir;
  const fs::path folder = fs::path(dir.path()) / std::string(120, 'd') / "CV5Client";
  fs::create_directories(folder);
  auto owner = InstanceOwner::Listen(folder);
  ASSERT_TRUE(owner);
  int shown = 0;
  owner->SetShowAction([&] { ++shown; });
  EXPECT_TRUE(ask_while_serving(folder));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(fs::exists(folder / "instance.sock"));
}

// Connects to the owner's socket and leaves at once, as a flood of connections does.
void knock(const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "instance.sock").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);
}

// Whatever connects, as often as it likes, costs the log one line per interval, and the line
// after a quiet stretch says how many requests the interval held.
TEST(InstanceOwner, AFloodOfRequestsWritesALineAtALimitedRate) {
  cvtest::TempDir dir;
  CapturedAppLog log;
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  auto owner = InstanceOwner::Listen(dir.path(), [&] { return now; });
  ASSERT_TRUE(owner);
  int shown = 0;
  owner->SetShowAction([&] { ++shown; });
  auto request_lines = [&] {
    int n = 0;
    for (const auto& line : log.lines())
      if (line.find("second start") != std::string::npos) ++n;
    return n;
  };
  auto knock_and_serve = [&] {
    knock(dir.path());
    while (g_main_context_iteration(nullptr, /*may_block=*/FALSE)) {
    }
  };
  for (int i = 0; i < 200; ++i) {
    knock_and_serve();
    now += std::chrono::milliseconds(20);  // 4 s in all
  }
  EXPECT_EQ(shown, 200);
  EXPECT_EQ(request_lines(), 1) << log.text();
  now += std::chrono::seconds(60);
  knock_and_serve();
  EXPECT_EQ(request_lines(), 2) << log.text();
  EXPECT_TRUE(log.contains("200 requests")) << log.text();  // 199 held back, and this one
}

}  // namespace
}  // namespace cv_main
