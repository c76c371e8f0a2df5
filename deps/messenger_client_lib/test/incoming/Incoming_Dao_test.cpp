/*
 * Runs Incoming_Dao against a database opened by the fixture and checks what it keeps for incoming
 * messages: pending rows, held times, the highest event order and the nonces received per sender.
 * Rows are written through the dao and read back through it, while direct SQL plants damaged rows
 * and tables of older layouts. Dao calls return an error code, so false means success, whereas
 * execute_query returns true on success.
 */
#include <gtest/gtest.h>

#include "../support/Database_Fixture.h"
#include "incoming/Incoming_Dao.h"

namespace com::corvelant::messenger::lib::incoming {
namespace {

// An entry that isn't opened keeps only the sealed text in its update and leaves content at its
// default. The id is worked into the sealed text and the sender, so a mixed-up row shows in the
// checks.
Pending_Incoming entry(const std::string& id, int64_t timestamp, bool opened = true) {
    Pending_Incoming e;
    e.update.mutable_id()->set_message_id(id);
    e.update.set_timestamp(timestamp);
    e.update.set_receive_state(api::NOT_RECEIVED);
    e.update.set_content("sealed " + id);
    e.opened = opened;
    if (opened) {
        e.content.set_message_description("chat message");
        e.content.mutable_envelope()->mutable_from()->set_identity("from-" + id);
    }
    return e;
}

std::vector<std::string> ids(const std::vector<Pending_Incoming>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.update.id().message_id());
    return out;
}

// The base SetUp has to run first, since it provides the database that the dao is built on.
// Chat_Events must exist because forget_nonces_before looks up message ids there.
class IncomingDaoTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Incoming_Dao>(database());
        dao_->create_tables();
        // The chats store's events, as far as the nonces read them.
        ASSERT_TRUE(database()->execute_query("CREATE TABLE Chat_Events (message_id TEXT NOT NULL PRIMARY KEY)"));
    }
    std::vector<Pending_Incoming> pending() {
        auto [error, entries] = dao_->get_pending_inbox_updates();
        // An ASSERT macro can't be used here, because it returns without a value and this method
        // returns one.
        EXPECT_FALSE(error);
        return entries;
    }
    std::unique_ptr<Incoming_Dao> dao_;
};

// Stored as c, a, b, the rows come back as a, b, c, with timestamps 10, 20 and 30. Storing an id
// that is already there reports success but leaves the first row untouched, as the unchanged
// description of a shows.
TEST_F(IncomingDaoTest, PendingRowsInOrderFirstStoredKeptUnopenedToldApart) {
    EXPECT_FALSE(dao_->store_pending_inbox_updates({}));
    ASSERT_FALSE(dao_->store_pending_inbox_updates({entry("c", 30), entry("a", 10), entry("b", 20, false)}));
    auto again = entry("a", 10);
    again.content.set_message_description("changed");
    ASSERT_FALSE(dao_->store_pending_inbox_updates({again}));

    auto stored = pending();
    EXPECT_EQ(ids(stored), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(stored[0].opened);
    EXPECT_EQ(stored[0].content.message_description(), "chat message");
    EXPECT_FALSE(stored[1].opened);
    EXPECT_EQ(stored[1].update.content(), "sealed b");
    EXPECT_EQ(stored[1].content.ByteSizeLong(), 0u);

    // Opened late: its content is written and it reads back as opened.
    api::MessageContent late;
    late.mutable_envelope()->mutable_from()->set_identity("from-b");
    ASSERT_FALSE(dao_->store_opened_content("b", late));
    // A default message serializes to no bytes. The call is refused with 1001, and the content
    // written just before stays in place.
    EXPECT_EQ(dao_->store_opened_content("b", api::MessageContent()).value(), 1001);
    stored = pending();
    EXPECT_TRUE(stored[1].opened);
    EXPECT_EQ(stored[1].content.envelope().from().identity(), "from-b");

    // Rows that do not parse come back partly empty.
    ASSERT_TRUE(database()->execute_query("UPDATE Pending_Incoming_Messages SET inbox_update = X'FFFF' WHERE message_id = 'c'"));
    ASSERT_TRUE(database()->execute_query("UPDATE Pending_Incoming_Messages SET message_content = 'zz' WHERE message_id = 'a'"));
    // Damaged rows are neither dropped nor reported as an error. With unreadable content, a counts
    // as not opened; with an unreadable update, c still takes its place at the end but has an
    // empty id.
    stored = pending();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_FALSE(stored[0].opened);
    EXPECT_EQ(stored[2].update.id().message_id(), "");
}

// The first held time of a message stays: b is stored with 1000 and then 5000, and 1000 is read
// back. The id with an apostrophe checks that ids can't break the SQL in either storing or
// clearing.
TEST_F(IncomingDaoTest, ClearingTakesTheHeldTimesWithIt) {
    ASSERT_FALSE(dao_->store_pending_inbox_updates({entry("a", 1), entry("b", 2, false), entry("it's", 3)}));
    const Time_Point first(Ticks(1000)), later(Ticks(5000));
    ASSERT_FALSE(dao_->store_held("b", first));
    ASSERT_FALSE(dao_->store_held("b", later));
    ASSERT_FALSE(dao_->store_held("it's", later));
    auto [held_error, held] = dao_->get_held();
    ASSERT_FALSE(held_error);
    EXPECT_EQ(held.at("b"), first);
    EXPECT_EQ(held.size(), 2u);

    // An empty list clears nothing, rather than being taken as no restriction and emptying the
    // table.
    EXPECT_FALSE(dao_->clear_pending_inbox_updates({}));
    EXPECT_EQ(pending().size(), 3u);
    ASSERT_FALSE(dao_->clear_pending_inbox_updates({"b", "it's"}));
    EXPECT_EQ(ids(pending()), std::vector<std::string>{"a"});
    EXPECT_TRUE(std::get<1>(dao_->get_held()).empty());
}

// With no stored value the order is 0 without an error. Stored text is read as a leading number:
// blanks are skipped and trailing letters ignored, while text without a number, or one too large
// for 64 bits, gives 0.
TEST_F(IncomingDaoTest, EventOrder) {
    EXPECT_EQ(dao_->get_highest_event_order(), std::make_tuple(int64_t{0}, std::error_code()));
    const struct {
        std::string text;
        int64_t value;
    } cases[] = {{"abc", 0}, {"  42abc", 42}, {"-5", -5}, {"99999999999999999999", 0}, {"1700000000123", 1700000000123}};
    // The order of the cases matters, since the last one leaves 1700000000123 stored and the check
    // after the refused zero relies on it.
    for (const auto& c : cases) {
        ASSERT_FALSE(database()->set_metadata("event_order", c.text));
        EXPECT_EQ(std::get<0>(dao_->get_highest_event_order()), c.value) << c.text;
    }
    EXPECT_EQ(dao_->store_new_highest_event_order(0).value(), 1100);
    EXPECT_EQ(std::get<0>(dao_->get_highest_event_order()), 1700000000123);
    // Zero is the value refused above, with 1100. A negative one is accepted and replaces a larger
    // one, so the method doesn't compare it with what is stored.
    ASSERT_FALSE(dao_->store_new_highest_event_order(-5));
    EXPECT_EQ(column("SELECT value FROM _Metadata WHERE key = 'event_order'"), std::vector<std::string>{"-5"});
}

TEST_F(IncomingDaoTest, AnOlderFileGainsTheColumnAndTheHeldTable) {
    ASSERT_TRUE(database()->execute_query("DROP TABLE Pending_Incoming_Messages"));
    ASSERT_TRUE(database()->execute_query("DROP TABLE Pending_Incoming_Held"));
    ASSERT_TRUE(database()->execute_query(
        "CREATE TABLE Pending_Incoming_Messages (message_id TEXT NOT NULL, inbox_update BYTES NOT NULL, "
        "message_content BYTES NOT NULL, PRIMARY KEY(message_id)) WITHOUT ROWID"));
    // Version 8 must leave the table alone, which the failing SELECT proves. From version 7 the
    // message_order column is added, and create_tables then supplies the held table.
    dao_->migrate_tables(8);
    EXPECT_FALSE(database()->execute_query("SELECT message_order FROM Pending_Incoming_Messages"));
    dao_->migrate_tables(7);
    dao_->create_tables();
    EXPECT_TRUE(database()->execute_query("SELECT message_order FROM Pending_Incoming_Messages"));
    ASSERT_FALSE(dao_->store_held("x", Time_Point(Ticks(1))));
    // The column exists by now, so running the same migration a second time throws; a version's
    // step can be applied only once to a file.
    EXPECT_THROW(dao_->migrate_tables(7), std::logic_error);
}

TEST_F(IncomingDaoTest, ReceivedNoncesPerSenderUntilForgotten) {
    const identity::Id alice{"alice-id", "dc1.test"};
    const identity::Id bob{"bob-id", "dc1.test"};
    // The literal has 8 bytes, and the length 9 takes in its terminating zero as well. The nonce
    // thus begins and ends with a zero byte, and the 8-byte prefix tested below differs only in
    // lacking the last one.
    const std::string nonce("\x00\x01nonce\xff", 9);
    EXPECT_EQ(dao_->nonce_seen(alice, nonce), std::make_tuple(std::error_code(), false));
    ASSERT_FALSE(dao_->store_nonce(alice, nonce, Time_Point(Ticks(100)), "m-1"));
    ASSERT_FALSE(dao_->store_nonce(alice, nonce, Time_Point(Ticks(500)), "m-2"));  // the first time stays
    EXPECT_EQ(dao_->nonce_seen(alice, nonce), std::make_tuple(std::error_code(), true));
    EXPECT_FALSE(std::get<1>(dao_->nonce_seen(bob, nonce)));
    EXPECT_FALSE(std::get<1>(dao_->nonce_seen(alice, nonce.substr(0, 8))));
    // An @ in an id is refused with 1001, since the sender is stored as the id and the second part
    // joined by that sign.
    EXPECT_EQ(dao_->store_nonce({"a@b", "dc1.test"}, nonce, Time_Point(Ticks(1)), "m-3").value(), 1001);

    // The limit is exclusive: a nonce received at 100 survives a clean-up before 100 and goes with
    // one before 101. Had the second store replaced the time with 500, it would survive both.
    ASSERT_FALSE(dao_->forget_nonces_before(Time_Point(Ticks(100))));
    EXPECT_TRUE(std::get<1>(dao_->nonce_seen(alice, nonce)));
    ASSERT_FALSE(dao_->forget_nonces_before(Time_Point(Ticks(101))));
    EXPECT_FALSE(std::get<1>(dao_->nonce_seen(alice, nonce)));
}

// Both nonces are far older than the limit, and only the one whose message id is in Chat_Events
// survives.
TEST_F(IncomingDaoTest, ANonceStaysWhileItsMessageIsStored) {
    const identity::Id alice{"alice-id", "dc1.test"};
    ASSERT_FALSE(dao_->store_nonce(alice, "kept", Time_Point(Ticks(1)), "stored"));
    ASSERT_FALSE(dao_->store_nonce(alice, "receipt", Time_Point(Ticks(1)), "not-an-event"));
    ASSERT_TRUE(database()->execute_query("INSERT INTO Chat_Events VALUES ('stored')"));
    ASSERT_FALSE(dao_->forget_nonces_before(Time_Point(Ticks(1'000'000))));
    EXPECT_TRUE(std::get<1>(dao_->nonce_seen(alice, "kept")));
    EXPECT_FALSE(std::get<1>(dao_->nonce_seen(alice, "receipt")));
    // The message deleted: its nonce goes at the next clean-up.
    ASSERT_TRUE(database()->execute_query("DELETE FROM Chat_Events"));
    ASSERT_FALSE(dao_->forget_nonces_before(Time_Point(Ticks(1'000'000))));
    EXPECT_FALSE(std::get<1>(dao_->nonce_seen(alice, "kept")));
}

TEST_F(IncomingDaoTest, ANonceTableWithoutMessageIdsGainsTheColumnAndKeepsItsRows) {
    ASSERT_TRUE(database()->execute_query("DROP TABLE Received_Nonces"));
    ASSERT_TRUE(database()->execute_query(
        "CREATE TABLE Received_Nonces (sender TEXT NOT NULL, nonce TEXT NOT NULL, received INTEGER NOT NULL, "
        "PRIMARY KEY(sender, nonce)) WITHOUT ROWID"));
    // The nonce column holds upper-case hex, so 6F6C64 is the text "old" that is looked up below.
    ASSERT_TRUE(database()->execute_query("INSERT INTO Received_Nonces VALUES ('alice-id@dc1.test', '6F6C64', 5)"));
    dao_->create_tables();
    dao_->create_tables();  // once only
    const identity::Id alice{"alice-id", "dc1.test"};
    EXPECT_TRUE(std::get<1>(dao_->nonce_seen(alice, "old")));
    ASSERT_FALSE(dao_->store_nonce(alice, "new", Time_Point(Ticks(6)), "m"));
    // The old row has time 5 and the new one 6, so a limit of 6 removes only the first. A row
    // carried over without a message id is still cleaned up by its age.
    ASSERT_FALSE(dao_->forget_nonces_before(Time_Point(Ticks(6))));
    EXPECT_FALSE(std::get<1>(dao_->nonce_seen(alice, "old")));
    EXPECT_TRUE(std::get<1>(dao_->nonce_seen(alice, "new")));
}

// SetUp has already made the nonce table, so it is dropped first. Version 14 doesn't bring it
// back, while version 13 does, and storing a nonce then works.
TEST_F(IncomingDaoTest, AFileOfVersionThirteenGainsTheNonceTable) {
    ASSERT_TRUE(database()->execute_query("DROP TABLE Received_Nonces"));
    dao_->migrate_tables(14);
    EXPECT_FALSE(database()->execute_query("SELECT * FROM Received_Nonces"));
    dao_->migrate_tables(13);
    ASSERT_FALSE(dao_->store_nonce({"alice-id", "dc1.test"}, "n", Time_Point(Ticks(1)), "m"));
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::incoming
