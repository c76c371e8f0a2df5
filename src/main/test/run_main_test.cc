// RunMain's exit codes before the browser layer starts: the lock of another instance, and an
// abandoned start-up. The later codes need the program's window and are tested on the staged
// program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "run_main.h"
#include "settings_db/settings_database.h"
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
    return RunMainGuarded(1, argv);
  }
  cvtest::TempDir dir;
};

TEST_F(RunMainExit, AHeldSettingsDatabaseGivesOne) {
  const std::filesystem::path data = dir.path() + "/data/CV5Client";
  std::filesystem::create_directories(data);
  auto held = open_settings_file(data);
  ASSERT_TRUE(held);
  EXPECT_EQ(run(), kExitSettingsLocked);
}

TEST_F(RunMainExit, AnAbandonedStartGivesSeventy) {
  dir.write("data", "a file where the data folder's parent should be");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(), kExitStartupError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("start-up failed"), std::string::npos);
}

}  // namespace
}  // namespace cv_main
