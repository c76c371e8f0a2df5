/*
 * Runs the presence DAO against the database that the fixture base opens. Presences go in through
 * store_presence or raw SQL and come back from get_stored_presences as an error code and a map
 * keyed by identity. The set-up creates the tables before each test body, so the cases cover
 * reading an empty table, replacing a row, and skipping a row with a bad state.
 */
#include <gtest/gtest.h>

#include "../support/Database_Fixture.h"
#include "../support/Log_Capture.h"
#include "messenger_client_lib/src/lib/presence/Presence_Dao.h"

namespace com::corvelant::messenger::lib::presence {
namespace {

const identity::Id kMe{"me", "dc1"}, kOther{"other", "dc2"};

class PresenceDaoTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Presence_Dao>(database());
        dao_->create_tables();
    }
    std::unique_ptr<Presence_Dao> dao_;
};

TEST_F(PresenceDaoTest, EmptyTableIsSuccess) {
    auto [error, presences] = dao_->get_stored_presences();
    EXPECT_FALSE(error);
    EXPECT_TRUE(presences.empty());
}

TEST_F(PresenceDaoTest, RowsAreReplacedWholeAndTextsReadBackUnchanged) {
    ASSERT_FALSE(dao_->store_presence(kMe, {Presence_State::AWAY, "at lunch"}));
    ASSERT_FALSE(dao_->store_presence(kMe, {Presence_State::OFFLINE, ""}));
    ASSERT_FALSE(dao_->store_presence(kOther, {Presence_State::DND, "it's 'quoted' \"too\""}));
    // Stored keys have the form identity@datacenter, as in 'me@dc1', so an identity that itself
    // holds an '@' is refused with 1001 and adds no row.
    EXPECT_EQ(dao_->store_presence({"a@b", "dc"}, {Presence_State::ONLINE, ""}).value(), 1001);
    EXPECT_EQ(column("SELECT identity_id FROM Presence").size(), 2u);

    auto [error, presences] = dao_->get_stored_presences();
    ASSERT_FALSE(error);
    ASSERT_EQ(presences.size(), 2u);
    EXPECT_EQ(presences.at(kMe), (Presence{Presence_State::OFFLINE, ""}));
    EXPECT_EQ(presences.at(kOther), (Presence{Presence_State::DND, "it's 'quoted' \"too\""}));
}

TEST_F(PresenceDaoTest, StoredStateOutOfRangeIsSkippedWithAWarning) {
    messenger_test::Log_Capture log;
    // Of the three rows, states 7 and -1 are out of range and 4 reads back as INVISIBLE, so one
    // presence and two warnings remain.
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO Presence VALUES ('x@dc', 7, 'm'), ('y@dc', -1, NULL), ('me@dc1', 4, NULL)"));
    auto [error, presences] = dao_->get_stored_presences();
    ASSERT_FALSE(error);
    ASSERT_EQ(presences.size(), 1u);
    EXPECT_EQ(presences.at(kMe).state, Presence_State::INVISIBLE);
    EXPECT_EQ(log.count("Presence_Dao", "unknown state"), 2u);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::presence
