#include <gtest/gtest.h>


#include "tempdir/temp_dir.h"
#include "update_service/release_builder.h"
#include "updater/file_ops.h"

namespace {

namespace fs = std::filesystem;
using namespace client::updater;
using update_service::read_file;
using update_service::write_file;

TEST(StagedPatch, PresentForAFileOrAFolderOfThatName) {
    cvtest::TempDir dir;
    EXPECT_EQ(staged_patch_path(dir.path()), fs::path(dir.path()) / "next.patch");
    EXPECT_FALSE(has_staged_patch(dir.path()));
    write_file(staged_patch_path(dir.path()), "patch");
    EXPECT_TRUE(has_staged_patch(dir.path()));
    fs::remove(staged_patch_path(dir.path()));
    fs::create_directory(staged_patch_path(dir.path()));
    EXPECT_TRUE(has_staged_patch(dir.path()));
    EXPECT_FALSE(has_staged_patch(fs::path(dir.path()) / "missing"));
}

TEST(UpdateLock, PresentForAnyFileTypeNamedLockInTheInstallFolder) {
    cvtest::TempDir dir;
    const fs::path lock = fs::path(dir.path()) / ".lock";
    EXPECT_FALSE(is_update_locked(dir.path()));
    write_file(lock, "");
    EXPECT_TRUE(is_update_locked(dir.path()));
    fs::remove(lock);
    fs::create_directory(lock);
    EXPECT_TRUE(is_update_locked(dir.path()));
    fs::remove(lock);
    fs::create_symlink(fs::path(dir.path()) / "nowhere", lock);  // dangling: still something there
    EXPECT_TRUE(is_update_locked(dir.path()));
    write_file(fs::path(dir.path()) / "lock", "");  // the name without its dot is not the lock
    fs::remove(lock);
    EXPECT_FALSE(is_update_locked(dir.path()));
    EXPECT_FALSE(is_update_locked(fs::path(dir.path()) / "missing"));
}

// xxxx-xxxx-xxxx-xxxx of lower-case hex digits, then the suffix.
bool has_form(const std::string& name, const std::string& suffix) {
    if (name.size() != 19 + suffix.size() || name.substr(19) != suffix) return false;
    for (size_t i = 0; i < 19; ++i) {
        const char c = name[i];
        const bool ok = i % 5 == 4 ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return true;
}

TEST(UniqueTempPath, NameFormAndExtension) {
    const struct {
        const char* extension;
        const char* suffix;
    } cases[] = {{"exe", ".exe"}, {".exe", ".exe"}, {"", ""}};
    for (const auto& c : cases) {
        std::error_code error;
        const fs::path p = unique_temp_path(c.extension, error);
        EXPECT_FALSE(error) << c.extension;
        EXPECT_EQ(p.parent_path(), fs::temp_directory_path());
        EXPECT_TRUE(has_form(p.filename().string(), c.suffix)) << p;
    }
    std::error_code error;
    EXPECT_NE(unique_temp_path("", error), unique_temp_path("", error));
}

class MoveFile : public ::testing::Test {
protected:
    MoveFile() {
        write_file(from, "content");
        operations.rename = [](const fs::path&, const fs::path&, std::error_code& e) {
            e = std::make_error_code(std::errc::cross_device_link);
        };
    }
    cvtest::TempDir dir;
    fs::path from = fs::path(dir.path()) / "a/source.patch";
    fs::path to = fs::path(dir.path()) / "b.patch";
    Move_Operations operations = default_move_operations();
};

TEST_F(MoveFile, RenamesOnOneVolume) {
    std::error_code error;
    move_file(from, to, error);
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(to), "content");
}

TEST_F(MoveFile, CopiesAndRemovesAcrossVolumes) {
    std::error_code error;
    move_file(from, to, error, operations);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(to), "content");
}

TEST_F(MoveFile, SourceThatCannotBeRemovedLeavesNoCopy) {
    operations.remove = [](const fs::path&, std::error_code& e) {
        e = std::make_error_code(std::errc::permission_denied);
        return false;
    };
    std::error_code error;
    move_file(from, to, error, operations);
    EXPECT_EQ(error, std::errc::permission_denied);
    EXPECT_EQ(read_file(from), "content");
    EXPECT_FALSE(fs::exists(to));
}

TEST_F(MoveFile, CrossVolumeCopyNeverOverwrites) {
    write_file(to, "kept");
    std::error_code error;
    move_file(from, to, error, operations);
    EXPECT_TRUE(error);
    EXPECT_EQ(read_file(to), "kept");
    EXPECT_EQ(read_file(from), "content");
}

TEST_F(MoveFile, CopyFailingPartWayLeavesNoPartialFile) {
    operations.copy = [](const fs::path&, const fs::path& to, std::error_code& e) {
        write_file(to, "cont");  // the device filled up here
        e = std::make_error_code(std::errc::no_space_on_device);
        return false;
    };
    std::error_code error;
    move_file(from, to, error, operations);
    EXPECT_EQ(error, std::errc::no_space_on_device);
    EXPECT_EQ(read_file(from), "content");
    EXPECT_FALSE(fs::exists(to));
}

TEST_F(MoveFile, OtherRenameErrorsAreReportedUnchanged) {
    operations.rename = [](const fs::path&, const fs::path&, std::error_code& e) {
        e = std::make_error_code(std::errc::permission_denied);
    };
    std::error_code error;
    move_file(from, to, error, operations);
    EXPECT_EQ(error, std::errc::permission_denied);
    EXPECT_EQ(read_file(from), "content");
    EXPECT_FALSE(fs::exists(to));
}

}  // namespace
