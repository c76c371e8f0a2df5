#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <fstream>

#include "../support/Log_Capture.h"
#include "database/Database_Manager.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::messenger::lib::database {
namespace {

namespace fs = std::filesystem;

class ManagerTest : public ::testing::Test {
protected:
    std::string stored_version() {
        return std::get<1>(manager_.database()->get_metadata("version"));
    }
    // Leaves a file whose version row holds `version` (nullptr: no row) and a marker table.
    void make_file(const char* version) {
        ASSERT_FALSE(manager_.open_account("bob"));
        ASSERT_FALSE(std::get<1>(manager_.database()->execute_statement("DELETE FROM _Metadata")));
        if (version) {
            ASSERT_FALSE(manager_.database()->set_metadata("version", version));
        }
        ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Marker (x)"));
    }
    bool has_marker() {
        return std::get<1>(manager_.database()->execute_statement("SELECT * FROM Marker")).value() == 0;
    }

    cvtest::TempDir folder_;
    Database_Manager manager_{folder_.file("data")};
};

TEST_F(ManagerTest, FileNameRule) {
    const auto allowed = [](const std::string& name) {
        if (name.size() < 4 || name.size() > 46 || name.substr(name.size() - 3) != ".db") return false;
        for (size_t i = 0; i + 3 < name.size(); ++i) {
            if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_') return false;
        }
        return true;
    };
    for (const char* account : {"alice", "bob", "", "a/b\\..", "\xff\xfe"}) {
        const fs::path path = manager_.get_database_path(account);
        EXPECT_EQ(path.parent_path(), fs::path(folder_.file("data")));
        EXPECT_TRUE(allowed(path.filename().string())) << path;
        EXPECT_EQ(path, fs::path(manager_.get_database_path(account)));
    }
    EXPECT_NE(manager_.get_database_path("alice"), manager_.get_database_path("alicf"));
    EXPECT_THROW(Database_Manager(folder_.file("no/such/parent")), fs::filesystem_error);
}

TEST_F(ManagerTest, OpenCloseDeleteStates) {
    messenger_test::Log_Capture capture;
    EXPECT_FALSE(manager_.close_account());
    EXPECT_EQ(capture.records().size(), 0u);
    EXPECT_EQ(manager_.delete_database("alice").value(), 1003);

    EXPECT_FALSE(manager_.database_exists("alice"));
    ASSERT_FALSE(manager_.open_account("alice"));
    EXPECT_TRUE(manager_.database_exists("alice"));
    EXPECT_EQ(stored_version(), "13");
    EXPECT_EQ(capture.count("Database_Manager", "Writing current version"), 1u);
    EXPECT_EQ(manager_.open_account("bob").value(), 1001);
    EXPECT_TRUE(manager_.database()->is_open());
    EXPECT_FALSE(manager_.database_exists("bob"));

    ASSERT_FALSE(manager_.database()->set_metadata("version", "12"));
    ASSERT_FALSE(manager_.close_account());
    ASSERT_FALSE(manager_.open_account("alice"));
    EXPECT_EQ(stored_version(), "12");
    EXPECT_EQ(capture.count("Database_Manager", "Writing current version"), 1u);

    EXPECT_FALSE(manager_.delete_database("alice"));
    EXPECT_FALSE(manager_.database()->is_open());
    EXPECT_FALSE(manager_.database_exists("alice"));
}

TEST_F(ManagerTest, VersionDecidesWhetherTheFileIsReplacedAndTheOldOneIsKept) {
    const struct {
        const char* version;
        bool migrate;
        bool replaced;
    } cases[] = {
        {"10", true, true},   {"0", true, true},    {"abc", true, true}, {"-1", true, true},
        {"11", true, false},  {"12", true, false},  {"13", false, false},
        {"14", false, false}, {nullptr, false, false},
    };
    for (const auto& c : cases) {
        const char* label = c.version ? c.version : "(none)";
        make_file(c.version);
        const std::string path = manager_.get_database_path("bob");
        fs::remove(path + ".bak");
        messenger_test::Log_Capture capture;
        EXPECT_EQ(manager_.do_migration_if_necessary("bob"), c.migrate) << label;
        EXPECT_EQ(capture.count("Database_Manager", "Database wants a migration"), c.migrate ? 1u : 0u);
        EXPECT_TRUE(manager_.database()->is_open()) << label;
        EXPECT_EQ(has_marker(), !c.replaced) << label;
        EXPECT_EQ(fs::exists(path + ".bak"), c.replaced) << label;
        if (c.replaced) {
            EXPECT_EQ(stored_version(), "13");
            // The kept generation is the old file, whole.
            Database_Manager old_reader(folder_.file("data"));
            fs::copy_file(path + ".bak", old_reader.get_database_path("bak-view"));
            ASSERT_FALSE(old_reader.open_account("bak-view"));
            EXPECT_FALSE(std::get<1>(old_reader.database()->execute_statement("SELECT * FROM Marker")));
            ASSERT_FALSE(old_reader.delete_database("bak-view"));
        }
        ASSERT_FALSE(manager_.delete_database("bob"));
    }
}

TEST_F(ManagerTest, RecreateKeepsOneBackupAndTheSealingKey) {
    ASSERT_FALSE(manager_.open_account("bob"));
    ASSERT_FALSE(manager_.set_local_key(std::vector<uint8_t>(32, 7)));
    const auto sealed = manager_.database()->seal({1, 2, 3});
    ASSERT_FALSE(sealed.empty());
    ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE First (x)"));
    ASSERT_FALSE(manager_.recreate_database("bob"));
    ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Second (x)"));
    ASSERT_FALSE(manager_.recreate_database("bob"));
    const auto [error, opened] = manager_.database()->open_sealed(sealed);
    EXPECT_FALSE(error);
    EXPECT_EQ(opened, (std::vector<uint8_t>{1, 2, 3}));
    // One generation: the .bak now holds the second file.
    const std::string path = manager_.get_database_path("bob");
    std::ifstream bak(path + ".bak", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(bak)), {});
    EXPECT_NE(content.find("Second"), std::string::npos);
    EXPECT_EQ(content.find("First"), std::string::npos);

    EXPECT_EQ(manager_.set_local_key(std::vector<uint8_t>(31, 7)).value(), 1001);
    EXPECT_TRUE(manager_.database()->seal({1}).empty());
}

TEST_F(ManagerTest, AFileThatIsNotADatabaseFailsToOpenWithoutCrash) {
    const std::string path = manager_.get_database_path("eve");
    std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
    EXPECT_EQ(manager_.open_account("eve").value(), 1001);
    EXPECT_FALSE(manager_.do_migration_if_necessary("eve"));
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::database
