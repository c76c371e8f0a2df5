/*
 * Runs Outgoing_Dao on the database the base fixture opens, and checks what it stores, returns and
 * removes for two tables: the outbox Messages_To_Send and the pending Message_Receive_States. One
 * outbox row holds a whole request, which may carry several messages under one id. Reading a batch
 * leaves its good rows in place, so the tests remove or delete them explicitly before they expect
 * the next ones. Rows the dao would refuse are written with plain SQL, and column() looks at the
 * tables without going through the dao. Small builders make the requests and receipts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>

#include "../support/Database_Fixture.h"
#include "../support/Log_Capture.h"
#include "outgoing/Outgoing_Dao.h"

namespace com::corvelant::messenger::lib::outgoing {
namespace {

// A request of `copies` messages of one message id, each with `size` content bytes.
api::SendMessageRequest request(const std::string& id, int copies = 1, size_t size = 10) {
    api::SendMessageRequest r;
    for (int i = 0; i < copies; ++i) {
        auto* m = r.add_message();
        m->mutable_id()->set_message_id(id);
        m->mutable_envelope()->mutable_chat()->set_id("chat");
        // The fill letter changes with the copy (a, b, c for three copies), so a lost or swapped
        // copy shows when requests are compared.
        m->set_content(std::string(size, static_cast<char>('a' + i % 26)));
    }
    return r;
}

// Gives one entry per message, not per row: a row of two copies yields its id twice.
std::vector<std::string> ids(const api::SendMessageRequest& r) {
    std::vector<std::string> out;
    for (const auto& m : r.message()) out.push_back(m.id().message_id());
    return out;
}

api::ReceiveStateUpdate receipt(const std::string& id, int state, int64_t timestamp) {
    api::ReceiveStateUpdate u;
    u.mutable_id()->set_message_id(id);
    // The unchecked cast lets a test pass numbers the dao must refuse, such as 0 and 4.
    u.set_new_receive_state(static_cast<api::ReceiveState>(state));
    u.set_timestamp(timestamp);
    return u;
}

class OutgoingDaoTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        // The base has to run first, because database() is used on the next line. The tables must
        // also exist before a test inserts rows by SQL.
        Open_Database::SetUp();
        dao_ = std::make_unique<Outgoing_Dao>(database());
        dao_->create_tables();
    }
    std::unique_ptr<Outgoing_Dao> dao_;
};

// One message may hold 9000 content bytes but not 9001. The whole request is limited too: 116 x
// 9000 = 1044000 bytes pass, 117 x 9000 = 1053000 give 1004 although each message is within its
// own limit. A request without messages gives 1001.
TEST_F(OutgoingDaoTest, SizeLimitsAtStore) {
    const struct {
        int copies;
        size_t size;
        int expected;
    } cases[] = {
        {1, 9000, 0}, {1, 9001, 1004}, {116, 9000, 0}, {117, 9000, 1004}, {0, 0, 1001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dao_->store_message_to_send(request("m", c.copies, c.size)).value(), c.expected)
            << c.copies << " x " << c.size;
    }
    // Both accepted requests use the id "m" and still make two rows, so a message id need not be
    // unique in the outbox.
    EXPECT_EQ(column("SELECT message_id FROM Messages_To_Send").size(), 2u);
}

TEST_F(OutgoingDaoTest, BatchesKeepRowOrderAndRowsWhole) {
    // A single row comes back exactly as stored.
    api::SendMessageRequest single = request("one", 3);
    // Sets a field the builder leaves alone, on the middle copy, so the comparison of bytes covers
    // more than id, envelope and content.
    single.mutable_message(1)->set_mark_as_read(true);
    ASSERT_FALSE(dao_->store_message_to_send(single));
    auto [error, got] = dao_->get_next_messages_to_send(50);
    ASSERT_FALSE(error);
    EXPECT_EQ(got.SerializeAsString(), single.SerializeAsString());
    ASSERT_FALSE(dao_->remove_message_to_send("one"));
    // An outbox with nothing to send answers 1003, not an empty request with success. Removing
    // "one" took all three copies, since they share a row.
    EXPECT_EQ(std::get<0>(dao_->get_next_messages_to_send(50)).value(), 1003);

    // 60 rows: 50 then 10, in queueing order.
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(dao_->store_message_to_send(request("m" + std::to_string(i), 2)));
    auto [first_error, first] = dao_->get_next_batch(50);
    ASSERT_FALSE(first_error);
    ASSERT_EQ(first.row_ids.size(), 50u);
    // The limit of 50 counts rows, not messages: 50 rows of two copies make 100 messages, and
    // message 99 is the second copy of m49.
    ASSERT_EQ(first.request.message_size(), 100);
    EXPECT_EQ(first.request.message(0).id().message_id(), "m0");
    EXPECT_EQ(first.request.message(99).id().message_id(), "m49");
    for (const auto& id : first.message_ids) ASSERT_FALSE(dao_->remove_message_to_send(id));
    auto [rest_error, rest] = dao_->get_next_batch(50);
    ASSERT_FALSE(rest_error);
    ASSERT_EQ(rest.row_ids.size(), 10u);
    EXPECT_EQ(rest.message_ids.front(), "m50");
    // A limit of one row takes the head alone.
    EXPECT_EQ(std::get<1>(dao_->get_next_batch(1)).message_ids, std::vector<std::string>{"m50"});
}

// Held rows and broken ones anywhere in a long outbox: a batch still takes the oldest rows that
// may go, in order, however many rows it has to pass; and it says whether rows were left for
// want of room (a backlog that goes on at once) or it took all that may go.
TEST_F(OutgoingDaoTest, BatchesPassHeldAndBrokenRowsAndTellALeftBacklog) {
    // Held rows are named by row id, while the expected result is kept as message ids in queueing
    // order.
    std::set<int64_t> held;
    std::vector<std::string> free;
    for (int i = 0; i < 300; ++i) {
        const std::string id = "m" + std::to_string(i);
        // i = 3, 10, 17 up to 297 makes 43 broken rows, which leaves 257 good ones. They go into
        // neither list, because reading is expected to delete them.
        if (i % 7 == 3) {
            ASSERT_TRUE(database()->execute_query(
                "INSERT INTO Messages_To_Send (message_id, send_message_request) VALUES ('" + id + "', '!!')"));
            continue;
        }
        ASSERT_FALSE(dao_->store_message_to_send(request(id)));
        // Long runs of held rows, longer than any read of the store.
        if (i < 200 && (i / 70) % 2 == 0) {
            // The row just stored has the highest id, so this must run before the next insert.
            // Rows 0-69 and 140-199 are held, 111 without the broken ones; the other 146 are free,
            // starting with m70.
            held.insert(std::stoll(column("SELECT MAX(id) FROM Messages_To_Send").front()));
        } else {
            free.push_back(id);
        }
    }
    // The third case asks for exactly the 146 free rows: a full batch with only held rows left
    // behind must report no backlog. Otherwise a sender that goes on at once would find nothing it
    // may send.
    const struct {
        int max_rows;
        size_t taken;
        bool more;
    } cases[] = {{1, 1, true}, {50, 50, true}, {static_cast<int>(free.size()), free.size(), false}, {500, free.size(), false}};
    // The cases can share one outbox because a batch does not remove the good rows it returns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_rows);
        auto [error, batch] = dao_->get_next_batch(c.max_rows, held);
        ASSERT_FALSE(error);
        EXPECT_EQ(batch.message_ids, std::vector<std::string>(free.begin(), free.begin() + static_cast<long>(c.taken)));
        EXPECT_EQ(batch.more, c.more);
    }
    // The broken rows are gone, the held ones stay.
    EXPECT_EQ(column("SELECT COUNT(*) FROM Messages_To_Send"),
              std::vector<std::string>{std::to_string(held.size() + free.size())});
    // Starting from the held ids, the union reaches 111 + 146 = 257 only if the batch contains
    // every free row.
    std::set<int64_t> everything = held;
    auto [all_error, all] = dao_->get_next_batch(500);
    ASSERT_FALSE(all_error);
    for (int64_t row : all.row_ids) everything.insert(row);
    EXPECT_EQ(everything.size(), held.size() + free.size());
}

TEST_F(OutgoingDaoTest, RowThatWouldPassTheByteLimitWaitsWhole) {
    // Two rows of 600000 bytes each (in 9000-byte copies).
    ASSERT_FALSE(dao_->store_message_to_send(request("a", 67, 9000)));
    ASSERT_FALSE(dao_->store_message_to_send(request("b", 67, 9000)));
    auto [error, batch] = dao_->get_next_batch(50);
    ASSERT_FALSE(error);
    EXPECT_EQ(batch.message_ids, std::vector<std::string>{"a"});
    // A row is never split to fill the room left: 67 x 9000 = 603000 bytes go out, and the second
    // row, which would bring the total to 1206000, stays for the next batch.
    EXPECT_EQ(batch.request.message_size(), 67);
    ASSERT_FALSE(dao_->remove_message_to_send("a"));
    auto [next_error, next] = dao_->get_next_batch(50);
    ASSERT_FALSE(next_error);
    EXPECT_EQ(next.request.message_size(), 67);
    EXPECT_EQ(ids(next.request).front(), "b");
}

TEST_F(OutgoingDaoTest, BrokenRowsLeaveWithAWarningInsteadOfBlockingTheHead) {
    // The capture has to exist before the batch is read, since the warnings are written during
    // that read.
    messenger_test::Log_Capture log;
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO Messages_To_Send (message_id, send_message_request) VALUES ('x', '!!!not base64')"));
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO Messages_To_Send (message_id, send_message_request) VALUES ('y', '')"));
    // A hand-made row over the content limit.
    std::string big;
    // Serialized and inserted by hand, because store_message_to_send refuses 9001 bytes with 1004.
    // The column holds the request as base64 text.
    ASSERT_TRUE(request("z", 1, 9001).SerializeToString(&big));
    ASSERT_TRUE(database()->execute_query(database::Database::format_query(
        "INSERT INTO Messages_To_Send (message_id, send_message_request) VALUES ('z', %Q)",
        database::bytes_to_db_base64(big))));
    // Stored last, so a single read has to get past all three broken rows to reach it.
    ASSERT_FALSE(dao_->store_message_to_send(request("good")));

    auto [error, batch] = dao_->get_next_batch(50);
    ASSERT_FALSE(error);
    EXPECT_EQ(ids(batch.request), std::vector<std::string>{"good"});
    EXPECT_EQ(column("SELECT message_id FROM Messages_To_Send"), std::vector<std::string>{"good"});
    EXPECT_EQ(log.count("Outgoing_Dao", "Removed outbox row"), 3u);
}

// The unsent messages of a file set aside come after the outbox's own, in their order; the file
// is only read. A file that is gone, or holds no outbox, gives nothing and makes no file.
TEST_F(OutgoingDaoTest, TheUnsentMessagesOfAReplacedFileComeAfterTheOwnInTheirOrder) {
    // Uses its own Database_Manager, so the fixture's database stays open. The checks are EXPECT
    // because gtest's ASSERT macros need a function returning void, and this lambda returns the
    // path.
    const auto make_file = [&](const std::string& name, bool with_outbox) {
        database::Database_Manager other(folder_.file(name));
        EXPECT_FALSE(other.open_account("old"));
        if (with_outbox) {
            Outgoing_Dao old(other.database());
            old.create_tables();
            EXPECT_FALSE(old.store_message_to_send(request("old-1")));
            EXPECT_FALSE(old.store_message_to_send(request("old-2", 2)));
        }
        const std::string path = other.get_database_path("old");
        EXPECT_FALSE(other.close_account());
        return path;
    };
    const std::string replaced = make_file("replaced", true);
    const std::string without = make_file("without", false);
    const std::string gone = folder_.file("gone.db");
    ASSERT_FALSE(dao_->store_message_to_send(request("own")));

    // The count is of rows, not messages: "replaced" gives 2, though old-2 carries two messages.
    // The failing files come first, and the final order shows they added nothing.
    const struct {
        const char* what;
        std::string file;
        int error;
        int taken;
    } cases[] = {{"gone", gone, 1001, 0}, {"no outbox", without, 1001, 0}, {"replaced", replaced, 0, 2}};
    for (const auto& c : cases) {
        const auto [error, taken] = dao_->take_unsent_messages_of(c.file);
        EXPECT_EQ(error.value(), c.error) << c.what;
        EXPECT_EQ(taken, c.taken) << c.what;
    }
    // SQLite by default creates a missing file when it opens one, so this guards against a plain
    // open of the path.
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(column("SELECT message_id FROM Messages_To_Send ORDER BY id"),
              (std::vector<std::string>{"own", "old-1", "old-2"}));
    auto [error, batch] = dao_->get_next_batch(50);
    ASSERT_FALSE(error);
    EXPECT_EQ(ids(batch.request), (std::vector<std::string>{"own", "old-1", "old-2", "old-2"}));
    // Read only: the kept file still holds its messages.
    database::Database_Manager reader(folder_.file("replaced"));
    ASSERT_FALSE(reader.open_account("old"));
    Outgoing_Dao kept(reader.database());
    auto [kept_error, kept_batch] = kept.get_next_batch(50);
    ASSERT_FALSE(kept_error);
    EXPECT_EQ(kept_batch.row_ids.size(), 2u);
}

// For "r" the state rises from 2 to 3 but the timestamp stays 100, not 500. For "s" the later 2
// does not lower the 3.
TEST_F(OutgoingDaoTest, ReceiveStatesOnlyRiseAndKeepTheirFirstTimestamp) {
    ASSERT_FALSE(dao_->store_receive_state_update(receipt("r", 2, 100)));
    ASSERT_FALSE(dao_->store_receive_state_update(receipt("r", 3, 500)));
    ASSERT_FALSE(dao_->store_receive_state_update(receipt("s", 3, 50)));
    ASSERT_FALSE(dao_->store_receive_state_update(receipt("s", 2, 60)));
    // States 0 and 4 throw instead of returning an error code, and the count of two updates below
    // shows that "t" left no row.
    EXPECT_THROW((void)dao_->store_receive_state_update(receipt("t", 0, 1)), std::logic_error);
    EXPECT_THROW((void)dao_->store_receive_state_update(receipt("t", 4, 1)), std::logic_error);

    auto [error, updates] = dao_->get_receive_state_updates();
    ASSERT_FALSE(error);
    ASSERT_EQ(updates.size(), 2u);
    // Updates come ordered by timestamp, not by arrival: "s" at 50 precedes "r" at 100, although
    // "r" was stored first.
    EXPECT_EQ(updates[0].id().message_id(), "s");
    EXPECT_EQ(updates[0].new_receive_state(), 3);
    EXPECT_EQ(updates[1].id().message_id(), "r");
    EXPECT_EQ(updates[1].new_receive_state(), 3);
    EXPECT_EQ(updates[1].timestamp(), 100);
}

TEST_F(OutgoingDaoTest, ReceiveStateBatchesOfFiftyAndRaisedStatesSurviveTheirDeletion) {
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(dao_->store_receive_state_update(receipt("m" + std::to_string(i), 2, i)));
    auto [error, batch] = dao_->get_receive_state_updates();
    ASSERT_FALSE(error);
    ASSERT_EQ(batch.size(), 50u);
    // m3 is read while its RECEIVED is in flight.
    ASSERT_FALSE(dao_->store_receive_state_update(receipt("m3", 3, 999)));
    // The batch still lists m3 with state 2 while its row now says 3. Deletion must match the
    // state as well as the id, or the raised state would be lost unsent.
    ASSERT_FALSE(dao_->delete_receive_state_updates(batch));
    auto [rest_error, rest] = dao_->get_receive_state_updates();
    ASSERT_FALSE(rest_error);
    // m3 and m50 to m59 remain, 11 in all. m3 comes first because it kept timestamp 3 rather than
    // taking 999.
    ASSERT_EQ(rest.size(), 11u);
    EXPECT_EQ(rest[0].id().message_id(), "m3");
    EXPECT_EQ(rest[0].new_receive_state(), 3);
    // An empty list is valid input and succeeds.
    ASSERT_FALSE(dao_->delete_receive_state_updates({}));
    ASSERT_FALSE(dao_->delete_receive_state_updates(rest));
    EXPECT_EQ(std::get<0>(dao_->get_receive_state_updates()).value(), 1003);
}

TEST_F(OutgoingDaoTest, StoredReceiveStateOutOfRangeIsDropped) {
    messenger_test::Log_Capture log;
    // The bad row has the lower timestamp, so it is met before the good one and must not stop the
    // read.
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO Message_Receive_States VALUES ('bad', 9, 1), ('ok', 2, 2)"));
    auto [error, updates] = dao_->get_receive_state_updates();
    ASSERT_FALSE(error);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].id().message_id(), "ok");
    // The row is deleted from the table, not just skipped, so the next read does not meet it
    // again.
    EXPECT_EQ(column("SELECT message_id FROM Message_Receive_States"), std::vector<std::string>{"ok"});
    EXPECT_EQ(log.count("Outgoing_Dao", "unknown value"), 1u);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::outgoing
