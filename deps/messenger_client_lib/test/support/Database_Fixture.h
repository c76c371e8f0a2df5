// A Database_Manager over a fresh temporary folder with one account open (tests only).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/Database_Manager.h"
#include "tempdir/temp_dir.h"

namespace messenger_test {

namespace db = com::corvelant::messenger::lib::database;

class Open_Database : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<db::Database_Manager>(folder_.file("messenger"));
        ASSERT_FALSE(manager_->open_account(kAccount));
        ASSERT_FALSE(manager_->set_local_key(std::vector<uint8_t>(32, 0x42)));
    }

    // All values of one column, as text.
    std::vector<std::string> column(const std::string& sql) {
        auto [error, values] = database()->select_query<std::string>(
            sql, [](const db::IDatabase_Row& row) { return row.get_string(0); });
        EXPECT_FALSE(error) << sql;
        return values;
    }

    db::Database* database() { return manager_->database(); }

    static constexpr const char* kAccount = "alice";
    cvtest::TempDir folder_;
    std::unique_ptr<db::Database_Manager> manager_;
};

}  // namespace messenger_test
