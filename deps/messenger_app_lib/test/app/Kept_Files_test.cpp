// The kept account files of the messenger's data folder: which names count, their sizes with
// companions, and a removal that takes only such a file (with its companions) directly there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Kept_Files.h"
#include "tempdir/temp_dir.h"

namespace {

using messenger::web::Kept_File;

void write(const std::filesystem::path& path, size_t bytes) { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }

TEST(KeptFiles, OnlyAKeptFilesOwnNameCounts) {
    struct Row {
        const char* name;
        bool counts;
        bool damaged;
        int64_t kept_at;
    };
    const Row rows[] = {
        {"aB3_-x.db.replaced-1700000000", true, false, 1700000000},
        {"aB3_-x.db.replaced-1700000000-2", true, false, 1700000000},
        {"aB3.db.damaged-5", true, true, 5},
        {"aB3.db", false, false, 0},                          // the live file
        {"aB3.db.replaced-1700000000-wal", false, false, 0},  // a companion
        {"aB3.db.replaced-", false, false, 0},
        {"aB3.db.replaced-12x", false, false, 0},
        {"aB3.db.replaced-1-", false, false, 0},
        {".db.replaced-1", false, false, 0},
        {"a.b.db.replaced-1", false, false, 0},
        {"settings.db", false, false, 0},
    };
    for (const Row& row : rows) {
        bool damaged = false;
        int64_t kept_at = 0;
        EXPECT_EQ(messenger::web::parse_kept_file_name(row.name, damaged, kept_at), row.counts) << row.name;
        if (!row.counts) continue;
        EXPECT_EQ(damaged, row.damaged) << row.name;
        EXPECT_EQ(kept_at, row.kept_at) << row.name;
    }
}

TEST(KeptFiles, ListedWithTheirCompanionsAndRemovedOnlyWhenKept) {
    cvtest::TempDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / "data";
    std::filesystem::create_directory(folder);
    write(folder / "acc.db", 100);
    write(folder / "acc.db-wal", 10);
    write(folder / "acc.db.replaced-1700000000", 4096);
    write(folder / "acc.db.replaced-1700000000-wal", 512);
    write(folder / "acc.db.damaged-1700000001", 8192);
    std::filesystem::create_directory(folder / "dir.db.replaced-3");
    write(std::filesystem::path(dir.path()) / "outside.db.replaced-1", 1);

    auto listed = messenger::web::list_kept_files(folder);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "acc.db.damaged-1700000001");
    EXPECT_TRUE(listed[0].damaged);
    EXPECT_EQ(listed[0].size_bytes, 8192u);
    EXPECT_EQ(listed[1].name, "acc.db.replaced-1700000000");
    EXPECT_FALSE(listed[1].damaged);
    EXPECT_EQ(listed[1].size_bytes, 4096u + 512u);
    EXPECT_EQ(listed[1].kept_at, 1700000000);

    // Nothing but a kept file directly in the folder is removed.
    for (const char* name : {"acc.db", "acc.db-wal", "acc.db.replaced-1700000000-wal", "../outside.db.replaced-1",
                             "dir.db.replaced-3", "gone.db.replaced-9", ""}) {
        EXPECT_EQ(messenger::web::remove_kept_file(folder, name), 1003) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "acc.db"));
    EXPECT_TRUE(std::filesystem::exists(folder / "acc.db-wal"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path()) / "outside.db.replaced-1"));

    EXPECT_EQ(messenger::web::remove_kept_file(folder, "acc.db.replaced-1700000000"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "acc.db.replaced-1700000000"));
    EXPECT_FALSE(std::filesystem::exists(folder / "acc.db.replaced-1700000000-wal"));
    listed = messenger::web::list_kept_files(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "acc.db.damaged-1700000001");
    EXPECT_TRUE(messenger::web::list_kept_files(folder / "missing").empty());
}

}  // namespace
