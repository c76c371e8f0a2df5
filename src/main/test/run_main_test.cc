// RunMain's exit codes before the browser layer starts: the lock of another instance, and an
// abandoned start-up. The later codes need the program's window and are tested on the staged
// program.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "instance_owner.h"
#include "run_main.h"
#include "settings_db/settings_database.h"
#include "tempdir/read_only_folder.h"
#include "tempdir/temp_dir.h"

namespace cv_main {
namespace {

class RunMainExit : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() + "/cache").c_str(), 1);
  }
  int run() {
    char program[] = "cvclient";
    char* argv[] = {program, nullptr};
    return RunMainGuarded(1, argv, [this](const std::string& text) { shown.push_back(text); });
  }
  cvtest::TempDir dir;
  std::vector<std::string> shown;  // what the start-failure dialog was given
};

TEST_F(RunMainExit, AHeldSettingsDatabaseGivesOne) {
  const std::filesystem::path data = dir.path() + "/data/CV5Client";
  std::filesystem::create_directories(data);
  auto held = open_settings_file(data);
  ASSERT_TRUE(held);
  EXPECT_EQ(run(), kExitSettingsLocked);
}

TEST_F(RunMainExit, AHeldInstanceLockGivesOneBeforeTheSettingsFileIsTouched) {
  const std::filesystem::path data = dir.path() + "/data/CV5Client";
  std::filesystem::create_directories(data);
  std::string error;
  auto held = InstanceLock::Take(data, error);
  ASSERT_TRUE(held) << error;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run(), kExitSettingsLocked);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("another instance is running"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data / "settings.db"));
  held.reset();
  EXPECT_TRUE(InstanceLock::Take(data, error));
}

// A second start while the program runs: the running window is brought to the front, and the
// terminal of the second start says so.
TEST_F(RunMainExit, ASecondStartBringsTheRunningWindowToTheFrontAndSaysSo) {
  const std::filesystem::path data = dir.path() + "/data/CV5Client";
  std::filesystem::create_directories(data);
  std::string error;
  auto held = InstanceLock::Take(data, error);
  ASSERT_TRUE(held) << error;
  auto owner = InstanceOwner::Listen(data);
  ASSERT_TRUE(owner);
  int shown_windows = 0;
  owner->SetShowAction([&shown_windows] { ++shown_windows; });
  testing::internal::CaptureStdout();
  // The owner answers from this thread's main context, as the running program's UI thread does.
  auto second = std::async(std::launch::async, [this] { return run(); });
  while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    g_main_context_iteration(nullptr, /*may_block=*/FALSE);
  EXPECT_EQ(second.get(), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("the program is running already: its window was brought to the front"),
            std::string::npos);
  EXPECT_EQ(shown_windows, 1);
}

TEST_F(RunMainExit, ALockFileThatCannotBeMadeIsNoSecondInstance) {
  // A folder this process cannot create files in, as a read-only or full file system.
  const std::filesystem::path unwritable = "/sys/kernel";
  ASSERT_TRUE(std::filesystem::is_directory(unwritable));
  std::string error;
  bool held = true;
  EXPECT_FALSE(InstanceLock::Take(unwritable, error, &held));
  EXPECT_FALSE(held);
  EXPECT_NE(error.find("instance.lock"), std::string::npos) << error;

  const std::filesystem::path data = dir.path() + "/data/CV5Client";
  std::filesystem::create_directories(data);
  auto first = InstanceLock::Take(data, error);
  ASSERT_TRUE(first);
  EXPECT_FALSE(InstanceLock::Take(data, error, &held));
  EXPECT_TRUE(held);
  EXPECT_NE(kExitDataFolderUnwritable, kExitSettingsLocked);
  first.reset();

  // A lock file an earlier start made still locks on a file system that became read-only.
  cvtest::ReadOnlyFolder read_only;
  if (!read_only.usable()) GTEST_SKIP() << "no right to mount a file system: the read-only case is not run";
  ASSERT_TRUE(InstanceLock::Take(read_only.path(), error));
  ASSERT_TRUE(read_only.make_read_only());
  auto on_read_only = InstanceLock::Take(read_only.path(), error, &held);
  EXPECT_TRUE(on_read_only) << error;
  EXPECT_FALSE(InstanceLock::Take(read_only.path(), error, &held));
  EXPECT_TRUE(held);
}

// A file of a later program, or of a foreign schema, is never migrated nor moved aside: the start
// ends with a code of its own, said on standard error and in the log (its folder made first).
TEST_F(RunMainExit, ANewerOrForeignSettingsSchemaGivesItsOwnCodeAndIsLeftAsItIs) {
  struct Case {
    const char* name;
    const char* sql;
    const char* says;
  };
  const Case cases[] = {
      {"newer", "CREATE TABLE General (timestamp integer, key varchar UNIQUE, value varchar);"
                "INSERT INTO General VALUES (1, 'later', 'kept');PRAGMA user_version = 9;",
       "cannot be used (schema version 9 is newer"},
      {"foreign", "CREATE TABLE General (other integer NOT NULL);INSERT INTO General VALUES (7);"
                  "PRAGMA user_version = 4;",
       "cannot be used ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::TempDir root;
    ::setenv("XDG_DATA_HOME", (root.path() + "/data").c_str(), 1);
    const std::filesystem::path data = root.path() + "/data/CV5Client";
    std::filesystem::create_directories(data);
    const std::filesystem::path file = data / "settings.db";
    {
      SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(c.sql);
    }
    const auto bytes = [&] {
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), kExitSettingsUnusable);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.says), std::string::npos);
    EXPECT_TRUE(bytes() == before);
    std::string log;
    std::size_t kept_aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      if (entry.path().filename().string().rfind("settings.db.damaged", 0) == 0) ++kept_aside;
    }
    EXPECT_EQ(kept_aside, 0u);
    for (const auto& entry : std::filesystem::directory_iterator(data / "logs")) {
      std::ifstream in(entry.path());
      log += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
  }
  ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
}

// A start that cannot go on says why in a dialog (a start from the desktop menu shows no
// terminal) and on standard error, then ends with its code; a second instance shows nothing.
TEST_F(RunMainExit, AStartThatCannotGoOnShowsWhyBeforeItEnds) {
  namespace fs = std::filesystem;
  std::unique_ptr<InstanceLock> other;
  const struct {
    const char* name;
    std::function<void(const fs::path& data_home)> prepare;
    int code;
    const char* says;
  } cases[] = {
      {"a lock file that cannot be made",
       [](const fs::path& home) { fs::create_directories(home / "CV5Client" / "instance.lock"); },
       kExitDataFolderUnwritable, "instance.lock"},
      {"a settings file of a later program",
       [](const fs::path& home) {
         fs::create_directories(home / "CV5Client");
         SQLite::Database db((home / "CV5Client" / "settings.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         db.exec("CREATE TABLE General (timestamp integer, key varchar UNIQUE, value varchar);PRAGMA user_version = 9;");
       },
       kExitSettingsUnusable, "settings.db"},
      {"an abandoned start", [](const fs::path& home) { std::ofstream(home) << "a file, not a folder"; },
       kExitStartupError, "start-up failed"},
      {"another instance",
       [&other](const fs::path& home) {
         fs::create_directories(home / "CV5Client");
         std::string error;
         other = InstanceLock::Take(home / "CV5Client", error);
       },
       kExitSettingsLocked, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::TempDir root;
    const fs::path home = fs::path(root.path()) / "data";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    c.prepare(home);
    shown.clear();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), c.code);
    testing::internal::GetCapturedStdout();
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    if (!c.says) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(c.says), std::string::npos) << shown[0];
    EXPECT_NE(stderr_text.find(shown[0]), std::string::npos) << stderr_text;
  }
  ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
}

// The start removes what downloads killed with an earlier run left in the download folder.
TEST(RunMainStart, StagingFoldersOfEndedProcessesGo) {
  namespace fs = std::filesystem;
  cvtest::TempDir home;
  const std::string old_home = ::getenv("HOME") ? ::getenv("HOME") : "";
  const char* old_config = ::getenv("XDG_CONFIG_HOME");
  const std::string saved_config = old_config ? old_config : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path downloads = fs::path(home.path()) / "Downloads";
  const fs::path abandoned = downloads / (".cv-download-" + std::to_string(child) + "-Ab12Cd");
  const fs::path running = downloads / (".cv-download-" + std::to_string(::getpid()) + "-Ef56Gh");
  fs::create_directories(abandoned);
  fs::create_directories(running);
  std::ofstream(abandoned / ".big.iso.3.part") << std::string(1 << 20, 'p');
  std::ofstream(downloads / "mine.txt") << "mine";
  remove_abandoned_downloads();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::is_directory(running));
  EXPECT_TRUE(fs::exists(downloads / "mine.txt"));
  ::setenv("HOME", old_home.c_str(), 1);
  if (old_config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(RunMainExit, AnAbandonedStartGivesSeventy) {
  dir.write("data", "a file where the data folder's parent should be");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(), kExitStartupError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("start-up failed"), std::string::npos);
}

}  // namespace
}  // namespace cv_main
