/*
 * Tests durable file replacement and the removal of leftover temporaries, in a temporary directory
 * for each test. The replacement tests bracket the call with sync_watch::start and stop, then
 * check the gathered events as well as the file's content, since content alone cannot show that
 * data was synced before the rename. The removal tests lay out names that resemble a real leftover
 * without being one and compare the whole folder listing afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "asyncfile/file_ops.h"
#include "sync_watch.h"
#include "tempdir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(WholeFile, TheDataAndTheNameReachTheDiskInOrder) {
    cvtest::TempDir dir;
    const fs::path path = fs::path(dir.path()) / "placement.json";
    std::ofstream(path) << "old content";
    // The empty content skips the write loop altogether yet must still replace the old file; the
    // long one then replaces an empty file.
    for (const std::string& content : {std::string("new content"), std::string(), std::string(300000, 'x')}) {
        SCOPED_TRACE(content.size());
        sync_watch::start();
        ASSERT_EQ(cvplatform::writeFileWhole(path.string(), content), 0);
        const auto events = sync_watch::stop();
        EXPECT_TRUE(sync_watch::durably_renamed(events, path.string()));
        EXPECT_EQ(read(path), content);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"placement.json"});  // no temporary left
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mode is that of the temporary, 0600 by default, because the rename puts a new file in
    // place of the one the stream created.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WholeFile, AFailedWriteKeepsWhatWasThereAndLeavesNoTemporary) {
    cvtest::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "in the way";
    fs::create_directories(folder / "inside");
    // The temporary is created and written beside the folder; only the rename fails, as a file
    // cannot replace a directory, and the temporary is then unlinked.
    EXPECT_EQ(cvplatform::writeFileWhole(folder.string(), "bytes"), EISDIR);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"in the way"});
    // Here even the temporary cannot be created, so the error comes from the first open.
    EXPECT_EQ(cvplatform::writeFileWhole((fs::path(dir.path()) / "missing" / "f").string(), "bytes"), ENOENT);
}

TEST(WholeFile, ASyncedRenameSyncsTheDataBeforeAndBothFoldersAfter) {
    cvtest::TempDir dir;
    const fs::path from = fs::path(dir.path()) / "staging" / ".f.1.part";
    const fs::path to = fs::path(dir.path()) / "f";
    fs::create_directories(from.parent_path());
    std::ofstream(from) << "downloaded";
    sync_watch::start();
    ASSERT_EQ(cvplatform::renameFileSynced(from.string(), to.string()), 0);
    const auto events = sync_watch::stop();
    EXPECT_TRUE(sync_watch::durably_renamed(events, to.string()));
    // The folders differ, so the source's folder needs a sync of its own to make the name's
    // removal durable.
    EXPECT_TRUE(sync_watch::synced(events, from.parent_path().string()));
    EXPECT_EQ(read(to), "downloaded");
    // The source is gone after the first call, so syncFile fails on opening it, before the rename
    // could touch the target.
    EXPECT_EQ(cvplatform::renameFileSynced(from.string(), to.string()), ENOENT);
    EXPECT_EQ(read(to), "downloaded");
}

TEST(WholeFile, OnlyTemporariesOfEndedProcessesAreRemoved) {
    cvtest::TempDir dir;
    const std::string ended = std::to_string(sync_watch::ended_process());
    const std::string own = std::to_string(::getpid());
    // The test's parent serves as another live process: kill with signal 0 finds it, so its
    // temporary stays.
    const std::string running = std::to_string(::getppid());
    const std::set<std::string> kept = {
        "avatar",                                // the cached file itself
        "avatar.part" + own + "_3",              // this process may be writing it
        "avatar.part" + running + "_0",          // so may a process that runs
        ".f.12.part",                            // a transfer's partial file
        "avatar.part" + ended,                   // no number after the id
        "avatar.part" + ended + "_x",            // not a number
        "avatar.part_" + ended,                  // no id
        ".part" + ended + "_1",                  // no name before it
    };
    for (const auto& name : kept) std::ofstream(fs::path(dir.path()) / name) << "x";
    for (const std::string& name : {"avatar.part" + ended + "_0", "first_frame.part" + ended + "_17"})
        std::ofstream(fs::path(dir.path()) / name) << "x";
    fs::create_directories(fs::path(dir.path()) / "below");
    std::ofstream(fs::path(dir.path()) / "below" / ("avatar.part" + ended + "_0")) << "x";

    // Two names qualify: avatar with _0 and first_frame with _17. The one under below stays
    // because subfolders are not entered.
    EXPECT_EQ(cvplatform::removeStaleTemporaries(dir.path()), 2);
    std::set<std::string> expected = kept;
    expected.insert("below");
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(names_in(fs::path(dir.path()) / "below").size(), 1u);
    EXPECT_EQ(cvplatform::removeStaleTemporaries((fs::path(dir.path()) / "none").string()), 0);
}

// In a folder the user keeps files in, only the temporaries of the one file named go.
TEST(WholeFile, TemporariesOfOneNameAreRemovedAndNoOthers) {
    cvtest::TempDir dir;
    const std::string ended = std::to_string(sync_watch::ended_process());
    const std::set<std::string> kept = {
        "keys.ini.part",                       // a file of the user's
        "notes.ini.part" + ended + "_1",       // another file's temporary
        "xkeys.ini.part" + ended + "_1",       // a name that only ends like it
        "keys.ini.part.part" + ended + "_1",   // the temporary of "keys.ini.part"
    };
    for (const auto& name : kept) std::ofstream(fs::path(dir.path()) / name) << "x";
    std::ofstream(fs::path(dir.path()) / ("keys.ini.part" + ended + "_4")) << "x";
    // The name before the last mark must equal keys.ini in full; for keys.ini.part itself that
    // holds, but no process id follows, so it stays.
    EXPECT_EQ(cvplatform::removeStaleTemporaries(dir.path(), "keys.ini"), 1);
    EXPECT_EQ(names_in(dir.path()), kept);
}

}  // namespace
