/*
 * Checks path splitting, directory creation and file queries, the last two on real files in a
 * temporary folder. Failures come back as return values: false from createDirectory and
 * fileExists, an errno number from getFileSize, where zero means success.
 */
#include "files/custom_file_helpers.h"
#include "tempdir/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace {

// dir / "name" is the path of "name" in the folder.
std::string operator/(const cvtest::TempDir& dir, const std::string& name) { return dir.file(name); }

// The slash stays with the directory, so joining both parts gives back the input: "a/b/c.wav"
// splits into "a/b/" and "c.wav". Without a slash the directory is empty, and a backslash is an
// ordinary character of the name.
TEST(CustomFileHelpers, FileNameAndDirectorySplitAtTheLastSlash) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    };
    const Case cases[] = {
        {"a/b/c.wav", "a/b/", "c.wav"}, {"c.wav", "", "c.wav"}, {"/c", "/", "c"},
        {"dir/", "dir/", ""},           {"", "", ""},           {"a\\b", "", "a\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CustomFileHelpers::directoryOf(c.path), c.directory) << c.path;
        EXPECT_EQ(CustomFileHelpers::fileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(CustomFileHelpers::directoryOf(c.path) + CustomFileHelpers::fileNameOf(c.path), c.path);
    }
}

TEST(CustomFileHelpers, CreateDirectory) {
    cvtest::TempDir dir;
    EXPECT_TRUE(CustomFileHelpers::createDirectory(dir / "logs"));
    EXPECT_TRUE(CustomFileHelpers::createDirectory(dir / "logs"));  // existing is fine
    std::ofstream(dir / "file") << "x";
    // An existing path counts as success only if it is a directory.
    EXPECT_FALSE(CustomFileHelpers::createDirectory(dir / "file"));
    // Just the last component is created; a missing parent is a failure.
    EXPECT_FALSE(CustomFileHelpers::createDirectory(dir / "missing/child"));
    EXPECT_FALSE(CustomFileHelpers::createDirectory(dir / "bad\xC3("));
}

TEST(CustomFileHelpers, FileSizeAndExistence) {
    cvtest::TempDir dir;
    std::ofstream(dir / "five") << "12345";
    std::ofstream(dir / "empty");
    // Starts at a value no file here has, so the checks show that size is really written; the 5
    // left from the first call does the same for the empty file.
    uint64_t size = 99;
    EXPECT_EQ(CustomFileHelpers::getFileSize(dir / "five", size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(CustomFileHelpers::getFileSize(dir / "empty", size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(CustomFileHelpers::getFileSize(dir / "none", size), ENOENT);

    EXPECT_TRUE(CustomFileHelpers::fileExists(dir / "five"));
    EXPECT_FALSE(CustomFileHelpers::fileExists(dir / "none"));
    EXPECT_FALSE(CustomFileHelpers::fileExists(dir / ""));  // the directory itself
    // A device exists but is not a regular file.
    EXPECT_FALSE(CustomFileHelpers::fileExists("/dev/null"));
    EXPECT_FALSE(CustomFileHelpers::fileExists(dir / "five\xFF"));
}

}  // namespace
