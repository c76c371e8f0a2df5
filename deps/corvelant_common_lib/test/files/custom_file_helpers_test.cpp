#include "files/custom_file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "cvfiles_XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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
    TempDir dir;
    EXPECT_TRUE(CustomFileHelpers::createDirectory(dir / "logs"));
    EXPECT_TRUE(CustomFileHelpers::createDirectory(dir / "logs"));  // existing is fine
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(CustomFileHelpers::createDirectory(dir / "file"));
    EXPECT_FALSE(CustomFileHelpers::createDirectory(dir / "missing/child"));
    EXPECT_FALSE(CustomFileHelpers::createDirectory(dir / "bad\xC3("));
}

TEST(CustomFileHelpers, FileSizeAndExistence) {
    TempDir dir;
    std::ofstream(dir / "five") << "12345";
    std::ofstream(dir / "empty");
    uint64_t size = 99;
    EXPECT_EQ(CustomFileHelpers::getFileSize(dir / "five", size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(CustomFileHelpers::getFileSize(dir / "empty", size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(CustomFileHelpers::getFileSize(dir / "none", size), ENOENT);

    EXPECT_TRUE(CustomFileHelpers::fileExists(dir / "five"));
    EXPECT_FALSE(CustomFileHelpers::fileExists(dir / "none"));
    EXPECT_FALSE(CustomFileHelpers::fileExists(dir / ""));  // the directory itself
    EXPECT_FALSE(CustomFileHelpers::fileExists("/dev/null"));
    EXPECT_FALSE(CustomFileHelpers::fileExists(dir / "five\xFF"));
}

}  // namespace
