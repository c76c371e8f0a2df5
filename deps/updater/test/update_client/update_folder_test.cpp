// The private update folder and the release floors kept in it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tempdir/temp_dir.h"
#include "update_client/update_folder.h"

namespace client::updater {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(Update_Folder, MadePrivateAndRefusedWhenNotOurs) {
    cvtest::TempDir dir;
    const fs::path data = dir.path();
    std::error_code error;
    EXPECT_EQ(open_update_folder(data, error), data / "update");
    EXPECT_FALSE(error);
    EXPECT_EQ(mode_of(data / "update"), 0700u);
    ::chmod((data / "update").c_str(), 0777);
    EXPECT_EQ(open_update_folder(data, error), data / "update");
    EXPECT_EQ(mode_of(data / "update"), 0700u);

    struct Case {
        const char* name;
        std::function<void(const fs::path& update)> make;
    };
    const Case cases[] = {
        {"a symbolic link to a folder",
         [&](const fs::path& update) {
             fs::create_directory(data / "elsewhere");
             fs::create_directory_symlink(data / "elsewhere", update);
         }},
        {"a file", [](const fs::path& update) { std::ofstream(update) << "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::TempDir other;
        c.make(fs::path(other.path()) / "update");
        EXPECT_TRUE(open_update_folder(other.path(), error).empty());
        EXPECT_TRUE(error);
    }
}

TEST(Update_Folder, RefusedWhenItBelongsToAnotherUser) {
    cvtest::TempDir other;
    const fs::path update = fs::path(other.path()) / "update";
    fs::create_directory(update);
    if (::chown(update.c_str(), ::geteuid() + 1, ::getegid()) != 0)
        GTEST_SKIP() << "needs root: a folder cannot be given to another user";
    std::error_code error;
    EXPECT_TRUE(open_update_folder(other.path(), error).empty());
    EXPECT_TRUE(error);
}

TEST(Release_Floors, RaisedPerChannelAndNeverLowered) {
    cvtest::TempDir dir;
    const fs::path folder = dir.path();
    std::error_code error;
    EXPECT_EQ(read_release_floor(folder, "latest"), 0u);
    raise_release_floor(folder, "latest", 5, error);
    EXPECT_FALSE(error);
    raise_release_floor(folder, "beta", 9, error);
    raise_release_floor(folder, "latest", 3, error);
    EXPECT_EQ(read_release_floor(folder, "latest"), 5u);
    EXPECT_EQ(read_release_floor(folder, "beta"), 9u);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary file stays

    for (const char* broken : {"", "[1]", "{\"latest\":\"7\"}", "{\"latest\":-1}", "{\"latest\":"}) {
        std::ofstream(folder / "floors.json", std::ios::trunc) << broken;
        EXPECT_EQ(read_release_floor(folder, "latest"), 0u) << broken;
    }
}

}  // namespace
}  // namespace client::updater
