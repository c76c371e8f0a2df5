/*
 * Runs Chats_Dao's event storage against a real database and pins down how two numbers of an event
 * relate: message_order, which the caller supplies, and message_index, which the DAO assigns per
 * chat. A row is first inserted with the next free index and then renumbered into the place its
 * order gives it, so the tests compare both the index handed back and the rows read afterwards
 * through raw SQL. The fixture opens a database and creates the tables before a test body runs.
 * The last test does without the fixture, because it must open, break and reopen its own database
 * for every failing file operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "../support/Database_Fixture.h"
#include "chats/Chats_Dao.h"
#include "database/Database_Manager.h"
#include "faulty_vfs.h"
#include "messages.pb.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

// The raw SQL in the tests spells ids as both parts joined by @, so this chat is 'room@dc1' there
// and must be changed in both places.
const chat::Id kChat{"room", "dc1"};
const identity::Id kMe{"me", "dc1"}, kBob{"bob", "dc1"}, kCarol{"carol", "dc1"};

// Builds a message addressed to kMe. message_index keeps its default because the DAO assigns it
// when storing, so a test that compares whole events has to copy the assigned index in first.
Chat_Event text_event(const std::string& id, int64_t order, const identity::Id& from = kBob,
                      const chat::Id& chat = kChat) {
    Chat_Event event;
    event.chat_id = chat;
    event.from_identity = from;
    event.to_identity = kMe;
    event.message_order = order;
    event.message_id = {id};
    event.receive_state = message::NOT_RECEIVED;
    event.content = Chat_Message_Content{"text " + id, 1, false};
    return event;
}

// Builds a membership event from kMe about contact. Only action 5 carries a permission group, here
// 2; the other actions leave it 0.
Chat_Event history_event(const std::string& id, int64_t order, int32_t action, const identity::Id& contact,
                         const chat::Id& chat = kChat) {
    Chat_Event event;
    event.chat_id = chat;
    event.from_identity = kMe;
    event.to_identity = contact;
    event.message_order = order;
    event.message_id = {id};
    event.content = Contacts_History_Content{action, contact.id, "me", action == 5 ? 2 : 0};
    return event;
}

class ChatEventsTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Chats_Dao>(database());
        dao_->create_tables();
    }
    // Stores a message whose index the test does not care about. The ASSERT ends only this helper,
    // not the calling test; the id is streamed so a failure names the message.
    void receive(const std::string& id, int64_t order) {
        int64_t index = 0;
        ASSERT_FALSE(dao_->store_received_message(text_event(id, order), index)) << id;
    }
    // "id:index" of the chat in message_order, to show both numbers at once.
    std::vector<std::string> by_order() {
        // Sorting by order first and index second means that a wrong renumbering shows as indexes
        // out of sequence, for example a:1, b:3, c:2, instead of being hidden by the sort.
        return column("SELECT message_id || ':' || message_index FROM Chat_Events WHERE chat_id = 'room@dc1' "
                      "ORDER BY message_order, message_index");
    }
    std::unique_ptr<Chats_Dao> dao_;
};

// Thirty events with orders 10 to 300 get indexes 1 to 30, so the expected pages can be written as
// plain index ranges.
TEST_F(ChatEventsTest, PagingByIndex) {
    for (int i = 1; i <= 30; ++i) {
        int64_t index = 0;
        ASSERT_FALSE(dao_->store_outgoing_event(text_event("m" + std::to_string(i), i * 10, kMe), index));
        ASSERT_EQ(index, i);
    }
    // A positive index with an offset asks for index to index + offset, so 5 and 10 give 5 to 15.
    // Index -1 counts back from the newest: offset 20 of 30 rows gives 11 to 30. The last case
    // would overflow if the two were simply added, and must still return the whole chat. A last
    // below first makes the expected list empty.
    struct Case {
        int64_t index, offset, first, last;
    } cases[] = {
        {5, 10, 5, 15},   // both bounds inclusive
        {-1, 20, 11, 30},  // the newest, oldest first
        {0, 5, 1, 30},     // the whole chat
        {3, 0, 1, 30},     // no offset: the whole chat
        {-1, 0, 1, 30},
        {28, 10, 28, 30},
        {31, 5, 0, -1},    // past the end: empty page
        {1, INT64_MAX, 1, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "/" << c.offset);
        auto [error, events, highest] = dao_->get_events_of_chat(kChat, c.index, c.offset);
        ASSERT_FALSE(error);
        // The highest index describes the chat and not the page, so it is 30 even for the empty
        // page past the end.
        EXPECT_EQ(highest, 30);
        std::vector<int64_t> got, want;
        for (const auto& e : events) got.push_back(e.message_index);
        for (int64_t i = c.first; i <= c.last; ++i) want.push_back(i);
        EXPECT_EQ(got, want);
    }
    // A chat without events is not an error: the page is empty and the highest index is 0.
    auto [error, none, highest] = dao_->get_events_of_chat({"other", "dc1"}, -1, 10);
    EXPECT_FALSE(error);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(highest, 0);
}

// Indexes stay dense and follow message_order through late arrivals, corrections and deletions.
TEST_F(ChatEventsTest, RenumberingKeepsIndexesDenseInOrder) {
    receive("a", 100);
    receive("c", 300);
    int64_t index = 0;
    // Two rows exist, so b goes in as 3 and is then moved between a and c, where it ends as 2. The
    // index handed back is therefore not the final one for a late message; read the event again to
    // get that.
    ASSERT_FALSE(dao_->store_received_message(text_event("b", 200), index));
    EXPECT_EQ(index, 3);  // the index it was inserted with
    EXPECT_EQ(by_order(), (std::vector<std::string>{"a:1", "b:2", "c:3"}));

    // The same message again: refused, nothing changes, the index is not touched.
    index = 77;
    EXPECT_EQ(dao_->store_received_message(text_event("b", 50), index).value(), 1001);
    EXPECT_EQ(index, 77);
    EXPECT_EQ(by_order(), (std::vector<std::string>{"a:1", "b:2", "c:3"}));

    // The server's order for "c" is earlier than "a".
    auto [order_error, old_index] = dao_->update_message_order(kChat, {"c"}, 50);
    ASSERT_FALSE(order_error);
    EXPECT_EQ(old_index, 3);
    EXPECT_EQ(by_order(), (std::vector<std::string>{"c:1", "a:2", "b:3"}));

    // Mode 0 removes the row and closes the gap, so b drops from 3 to 2. The last argument is the
    // message's current order.
    ASSERT_FALSE(dao_->delete_message(kChat, {"a"}, 0, 100));
    EXPECT_EQ(by_order(), (std::vector<std::string>{"c:1", "b:2"}));

    // Mode 1 keeps the row and its index but empties the text and sets the last content field, so
    // no renumbering shows. The order passed is 50, the one c was moved to, not the 300 it arrived
    // with. Mode 2 is refused below with 1001.
    ASSERT_FALSE(dao_->delete_message(kChat, {"c"}, 1, 50));
    auto [event_error, blanked] = dao_->get_event({"c"});
    ASSERT_FALSE(event_error);
    EXPECT_EQ(blanked.message_index, 1);
    EXPECT_EQ(std::get<Chat_Message_Content>(blanked.content), (Chat_Message_Content{"", 2, true}));
    EXPECT_EQ(dao_->delete_message(kChat, {"b"}, 2, 200).value(), 1001);
    EXPECT_EQ(std::get<0>(dao_->get_event({"a"})).value(), 1003);
}

// A long history with arrivals, moves and deletions anywhere in it (orders all distinct, so the
// expected numbering is the orders' rank): a renumbering that starts from the changed place must
// leave every chat dense and in order, also when the rows before that place are many.
TEST_F(ChatEventsTest, ChangesAnywhereInALongHistoryKeepEveryChatNumberedInOrder) {
    const chat::Id other{"side", "dc1"};
    std::map<std::string, int64_t> model;  // room's id -> order
    uint32_t seed = 12345;
    // A fixed seed gives the same sequence on every run, so a failing step can be repeated. The
    // unsigned arithmetic wraps by definition, and the shift drops the low bits, which vary least
    // in such a generator. below must not be 0.
    const auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    std::set<int64_t> used;
    // Draws until it finds an unused order from 1 to 100000. Orders are never taken out of used,
    // even after a deletion, so ties cannot arise and the expected ranking stays unambiguous.
    const auto fresh_order = [&] {
        int64_t order = 0;
        do order = 1 + next(100000); while (!used.insert(order).second);
        return order;
    };
    // Computes the numbering independently of the database by ranking the model's orders. With m1
    // at 200001 and m2 at 500 it yields m2:1, m1:2, the same format as by_order.
    const auto expected = [&] {
        std::vector<std::pair<int64_t, std::string>> sorted;
        for (const auto& [id, order] : model) sorted.emplace_back(order, id);
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> out;
        for (size_t i = 0; i < sorted.size(); ++i) out.push_back(sorted[i].second + ":" + std::to_string(i + 1));
        return out;
    };
    int side_rows = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // Below 20 messages the step always inserts. That also keeps the model from being empty
        // when a later branch picks a random entry, which would otherwise take a remainder by 0.
        const uint32_t what = model.size() < 20 ? 0 : next(10);
        if (what < 6) {
            // Mostly the newest, sometimes an old place.
            const std::string id = "m" + std::to_string(step);
            // 200000 + step lies above everything fresh_order can return and grows with the step,
            // so three times out of four the message becomes the newest one.
            const int64_t order = next(4) == 0 ? fresh_order() : 200000 + step;
            used.insert(order);
            int64_t index = 0;
            ASSERT_FALSE(dao_->store_received_message(text_event(id, order), index));
            model[id] = order;
        } else if (what < 8) {
            auto moved = model.begin();
            std::advance(moved, next(static_cast<uint32_t>(model.size())));
            // The new order is at most 100000, so a message that arrived as one of the newest is
            // moved back in front of the others of its kind.
            const int64_t order = fresh_order();
            ASSERT_FALSE(std::get<0>(dao_->update_message_order(kChat, {moved->first}, order)));
            moved->second = order;
        } else if (what < 9) {
            auto gone = model.begin();
            std::advance(gone, next(static_cast<uint32_t>(model.size())));
            ASSERT_FALSE(dao_->delete_message(kChat, {gone->first}, DELETE_AND_RENUMBER, gone->second));
            model.erase(gone);
        } else {
            int64_t index = 0;
            ASSERT_FALSE(dao_->store_received_message(
                text_event("s" + std::to_string(step), fresh_order(), kBob, other), index));
            // The orders here are random, yet the index is always the count of side rows, because
            // the call reports the index at insertion, before renumbering. It also shows that rows
            // of the main chat are not counted.
            EXPECT_EQ(index, ++side_rows);
        }
        // Checked after every step, side chat steps included, so a change there that disturbed
        // this chat would be caught at once.
        ASSERT_EQ(by_order(), expected());
    }
    // The side chat is read in order only at the end: its rows must be numbered 1 to side_rows in
    // spite of their random orders.
    const auto side = column("SELECT message_index FROM Chat_Events WHERE chat_id = 'side@dc1' ORDER BY message_order");
    std::vector<std::string> dense;
    for (int i = 1; i <= side_rows; ++i) dense.push_back(std::to_string(i));
    EXPECT_EQ(side, dense);
}

TEST_F(ChatEventsTest, ContentRoundTripAndOddRows) {
    // The quotes in the thumbnail and the JSON text are there on purpose: a single quote would end
    // an SQL string literal if it reached the statement as it is.
    File_Message_Content file{"caption", "https://files/x?y=1", "thumb'data", "image/png", "{\"k\":1}", 1234,
                              640, 480, 1, false};
    Chat_Event sent = text_event("f", 10, kMe);
    sent.content = file;
    int64_t index = 0;
    ASSERT_FALSE(dao_->store_outgoing_event(sent, index));
    // The DAO assigned the index, so it is copied in before the whole event is compared with the
    // one read back.
    sent.message_index = index;
    EXPECT_EQ(std::get<1>(dao_->get_event({"f"})), sent);
    // The four file texts are stored encoded.
    EXPECT_EQ(column("SELECT content_type FROM Chat_Events"), std::vector<std::string>{"aW1hZ2UvcG5n"});

    // A history event is not an outgoing message; the index is still reported.
    index = 0;
    // Index 2 is the next free one after the file event, but no row is written; the raw insert
    // below uses that number itself.
    EXPECT_EQ(dao_->store_outgoing_event(history_event("h", 20, 1, kBob), index).value(), 1001);
    EXPECT_EQ(index, 2);

    // A row of a type this client does not know reads as an empty event.
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO Chat_Events (chat_id, from_identity, to_identity, message_order, message_index, "
        "message_id, receive_state, type) VALUES ('room@dc1', 'x@dc1', 'me@dc1', 30, 2, 'odd', 1, 9)"));
    EXPECT_EQ(std::get<1>(dao_->get_event({"odd"})), Chat_Event());
    // An empty id list is handled differently by the two calls: get_events_by_ids returns an empty
    // list, while get_unread_events refuses it with 1001.
    EXPECT_TRUE(std::get<1>(dao_->get_events_by_ids({})).empty());
    EXPECT_EQ(std::get<0>(dao_->get_unread_events({})).value(), 1001);
}

TEST_F(ChatEventsTest, OutgoingEventFromContent) {
    api::FileMessageExtraContent file;
    file.set_download("uri");
    file.set_content_size(5);
    file.set_message_text("ignored");
    // A tick is 100 nanoseconds, so 12'345'678 ticks are 1.2345678 seconds. message_order counts
    // milliseconds and cuts off the rest, which gives 1'700'000'001'234.
    const Time_Point now = from_unix_seconds(1'700'000'000) + Ticks(12'345'678);
    const Chat_Event event = Chats_Dao::make_outgoing_event(kMe, kChat, "id1", "hello", file, now);
    EXPECT_EQ(event.message_order, 1'700'000'001'234);
    // -1 marks an event that has not been stored yet; storing it gives the real index.
    EXPECT_EQ(event.message_index, -1);
    EXPECT_EQ(event.receive_state, 1);
    const auto& content = std::get<File_Message_Content>(event.content);
    // The text comes from the separate argument, not from the message_text inside the extra
    // content. The type of that extra content decides whether the event becomes a file or a plain
    // text message, as the second call shows.
    EXPECT_EQ(content.text, "hello");
    EXPECT_EQ(content.download_uri, "uri");
    EXPECT_EQ(content.send_state, 1);
    const Chat_Event text = Chats_Dao::make_outgoing_event(kMe, kChat, "id2", "hi", api::ChatMessageExtraContent(), now);
    EXPECT_EQ(std::get<Chat_Message_Content>(text.content), (Chat_Message_Content{"hi", 1, false}));
}

TEST_F(ChatEventsTest, StatesOnlyRiseAndConfirmationsCountChanges) {
    receive("m", 10);
    ASSERT_FALSE(std::get<0>(dao_->store_contacts_history_events({{kChat, {history_event("h", 5, 4, kCarol)}}})));
    ASSERT_FALSE(dao_->update_receive_state({"m"}, 3));
    // Asking for a lower state succeeds without changing anything, so state updates that arrive
    // out of order do no harm: m stays at 3.
    ASSERT_FALSE(dao_->update_receive_state({"m"}, 2));
    ASSERT_FALSE(dao_->update_receive_state({"h"}, 9));
    ASSERT_FALSE(dao_->update_send_state({"m"}, 1));
    ASSERT_FALSE(dao_->update_send_state({"h"}, 4));
    // IFNULL is needed because joining NULL with || makes the whole string NULL. Row h has no
    // send_state, and update_send_state leaves it that way without an error.
    EXPECT_EQ(column("SELECT message_id || ':' || receive_state || ':' || IFNULL(send_state, 'null') FROM "
                     "Chat_Events ORDER BY message_id"),
              (std::vector<std::string>{"h:4:null", "m:3:2"}));
    // The column holds 4 for h while get_event reports 3, so raw SQL and the DAO's reading of this
    // row differ.
    EXPECT_EQ(std::get<1>(dao_->get_event({"h"})).receive_state, 3);

    // One confirmation row is kept for each recipient. Unlike the state updates above, these calls
    // return 1003 when no row changes: for a lower state, for an identity without a row, and for a
    // second delete.
    ASSERT_FALSE(dao_->store_message_confirmations({"m"}, {kBob, kCarol}));
    EXPECT_FALSE(dao_->update_confirmation_receive_state({"m"}, kBob, 3));
    EXPECT_EQ(dao_->update_confirmation_receive_state({"m"}, kBob, 2).value(), 1003);
    EXPECT_EQ(dao_->update_confirmation_receive_state({"m"}, kMe, 3).value(), 1003);
    EXPECT_FALSE(dao_->delete_message_confirmations({"m"}));
    EXPECT_EQ(dao_->delete_message_confirmations({"m"}).value(), 1003);
}

TEST_F(ChatEventsTest, HistoryActionsStoredOnceEach) {
    receive("m", 150);
    // Two different actions sharing one time stamp are both kept.
    Events_By_Chat batch{{kChat,
                          {history_event("h1", 100, 1, kBob), history_event("h2", 100, 1, kCarol),
                           history_event("h3", 100, 2, kBob), history_event("h4", 200, 5, kBob)}}};
    auto [error, stored] = dao_->store_contacts_history_events(batch);
    ASSERT_FALSE(error);
    ASSERT_EQ(stored.size(), 4u);
    // m already holds index 1, so h1 is stored as 2 although its order 100 lies before m's 150.
    EXPECT_EQ(stored[0].message_index, 2);
    EXPECT_EQ(stored[3].message_index, 5);
    EXPECT_EQ(std::get<Contacts_History_Content>(std::get<1>(dao_->get_event({"h4"})).content).permission_group, 2);

    // The same actions again (as a repeated notice delivers them, under new ids): nothing new.
    Events_By_Chat again{{kChat,
                          {history_event("x1", 100, 1, kBob), history_event("x2", 100, 1, kCarol),
                           history_event("x5", 300, 3, kCarol)}}};
    // A repeat is recognised by order, action and contact, not by message id. h1 and h2 differ
    // only in contact and h1 and h3 only in action, so all were kept, while x1 and x2 match h1 and
    // h2 and are dropped. x5 takes index 6 after five rows.
    auto [again_error, again_stored] = dao_->store_contacts_history_events(again);
    ASSERT_FALSE(again_error);
    ASSERT_EQ(again_stored.size(), 1u);
    EXPECT_EQ(again_stored[0].message_id.id, "x5");
    EXPECT_EQ(again_stored[0].message_index, 6);

    // Messages go, history stays with its indexes.
    ASSERT_FALSE(dao_->delete_all_messages_of_chat(kChat));
    // The five left are h1 to h4 and x5; only m was a message.
    EXPECT_EQ(column("SELECT COUNT(*) FROM Chat_Events"), std::vector<std::string>{"5"});

    // An event filed under another chat is a caller's bug: nothing of the batch stays.
    Events_By_Chat wrong{{kChat, {history_event("y1", 400, 1, kBob), history_event("y2", 401, 1, kBob, {"x", "dc1"})}}};
    // y1 is valid and comes before the misfiled y2, so finding y1 afterwards would mean that half
    // the batch was kept.
    EXPECT_THROW(dao_->store_contacts_history_events(wrong), std::logic_error);
    EXPECT_EQ(std::get<0>(dao_->get_event({"y1"})).value(), 1003);

    // This removes history events as well, unlike delete_all_messages_of_chat above.
    ASSERT_FALSE(dao_->delete_events_of_chats({kChat}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM Chat_Events"), std::vector<std::string>{"0"});
}

// Whatever file operation fails while history is stored and a late message is renumbered into
// place, each operation is applied whole or not at all and the indexes stay dense.
TEST(ChatEventsFaults, HistoryStoreAndLateMessageNeverHalfWritten) {
    faulty_vfs::install();
    // Keeps the default VFS so that it can be put back at the end. Registering the faulty one as
    // default sends the database manager's file operations through it without the manager knowing.
    sqlite3_vfs* previous = sqlite3_vfs_find(nullptr);
    ASSERT_EQ(sqlite3_vfs_register(sqlite3_vfs_find(faulty_vfs::kName), 1), SQLITE_OK);
    cvtest::TempDir folder;
    int failures = 0;
    // Each round starts with a fresh database and lets the nth file operation fail. The loop ends
    // with the first n that is larger than the number of operations, because then no fault fires.
    for (int64_t n = 1;; ++n) {
        faulty_vfs::fail_nth(0);
        database::Database_Manager manager(folder.file("m"));
        ASSERT_FALSE(manager.open_account("acct"));
        Chats_Dao dao(manager.database());
        dao.create_tables();
        int64_t index = 0;
        for (int i = 1; i <= 6; ++i) {
            ASSERT_FALSE(dao.store_received_message(text_event("m" + std::to_string(i), i * 10), index));
        }
        // Armed only now, so that opening the database and storing the six messages are neither
        // counted nor broken.
        faulty_vfs::fail_nth(n);
        Events_By_Chat batch{{kChat, {history_event("h1", 1000, 1, kBob), history_event("h2", 1001, 2, kBob)}}};
        // A row the fault hit is reported and left out; the copies returned are exactly those kept.
        const auto [history_error, history_stored] = dao.store_contacts_history_events(batch);
        const std::error_code late_error = dao.store_received_message(text_event("late", 5), index);
        // Read before the fault is switched off, so the closing, reopening and checking below run
        // on working files.
        const bool fired = faulty_vfs::fired();
        faulty_vfs::fail_nth(0);
        failures += (history_error || late_error) ? 1 : 0;
        // Reopening makes the check read what reached the file, not what the old connection still
        // had in memory.
        ASSERT_FALSE(manager.close_account());
        ASSERT_FALSE(manager.open_account("acct"));
        auto [read_error, events, highest] = dao.get_events_of_chat(kChat, 0, 0);
        ASSERT_FALSE(read_error) << n;
        // Without any error this is 6 + 2 + 1 = 9 rows. A failed late message must leave no row,
        // and history counts just the copies that were returned.
        const size_t expected = 6 + history_stored.size() + (late_error ? 0 : 1);
        if (!history_error) {
            EXPECT_EQ(history_stored.size(), 2u) << n;
        }
        EXPECT_EQ(events.size(), expected) << n << " " << history_error.value() << " " << history_stored.size() << " " << late_error.value();
        EXPECT_EQ(highest, static_cast<int64_t>(events.size())) << n;
        if (!late_error) {
            // Order 5 lies before the first message's 10, so a successful late message must end up
            // at the front.
            EXPECT_EQ(std::get<1>(dao.get_event({"late"})).message_index, 1) << n;
        }
        ASSERT_FALSE(manager.delete_database("acct"));
        if (!fired) break;
        // Stops the loop if the fault keeps firing, so a mistake here fails the test and does not
        // hang it.
        ASSERT_LT(n, 3000);
    }
    // Makes sure that some faults really reached the DAO; otherwise the loop could pass without
    // testing anything.
    EXPECT_GT(failures, 0);
    sqlite3_vfs_register(previous, 1);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::chats
