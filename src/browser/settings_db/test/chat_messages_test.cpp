/*
 * Saves chat lines through the fixture's SettingsDatabase and reads them back in pages, checking
 * the ids that each conversation hands out. Expected pages are written as id ranges, so one
 * comparison covers both which lines came back and in what order. Two tests also reach the file
 * over a separate SQLite connection and close the database before they do. The last two use the
 * database from more than one thread: one interrupts a long read, the other saves to a single
 * conversation from two sides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "settings_test_support.h"

using namespace settings_test;

namespace {

class ChatMessages : public ::testing::Test, public Fixture {
protected:
    StoredChatMessage message(const std::string& content) {
        StoredChatMessage m;
        m.id = 999;  // ignored by the store
        m.timestamp = -5;
        m.sender_uuid = "sender";
        m.sender_name = "Name";
        m.content = content;
        m.message_type = 7;
        return m;
    }
    std::vector<int64_t> ids(const StoredChatPage& page) {
        std::vector<int64_t> out;
        for (const auto& m : page.messages) out.push_back(m.id);
        return out;
    }
    // Gives an empty list when first is greater than last, which is how a case states a page
    // without lines: range(1, 0).
    std::vector<int64_t> range(int64_t first, int64_t last) {
        std::vector<int64_t> out;
        for (int64_t i = first; i <= last; ++i) out.push_back(i);
        return out;
    }
};

TEST_F(ChatMessages, PagesOfAConversation) {
    SettingsDatabase& db = open();
    // Reading before the first save is an ordinary empty result, not an error.
    EXPECT_EQ(db.get_messages("me", "srv", "chat", -1, 20).max_id, 0);  // no table yet
    EXPECT_TRUE(db.get_messages("me", "srv", "chat", -1, 20).messages.empty());
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(db.save_message("me", "srv", "chat", message("m" + std::to_string(i))), i);
    struct Case {
        int64_t start, count, first, last;  // expected ids first..last (first > last: none)
    };
    // A page holds the lines after start, but start is pulled back when fewer than count lines
    // would follow it. With 50 lines, start 45 and count 20 act as start 30 and give 31 to 50,
    // while start 10 has enough lines after it and gives 11 to 30. Start -1 asks for the newest
    // lines; INT64_MIN does not, it counts from the beginning.
    const Case cases[] = {
        {-1, 20, 31, 50}, {45, 20, 31, 50}, {10, 20, 11, 30}, {-1, 100, 1, 50}, {0, 100, 1, 50},
        {49, 1, 50, 50},  {50, 1, 50, 50},  {0, 0, 1, 0},
        // Page input at the ends of the number range neither overflows nor fails.
        {INT64_MAX, 20, 31, 50}, {INT64_MIN, 5, 1, 5}, {-1, INT64_MAX, 1, 50}, {-1, INT64_MIN, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        const StoredChatPage page = db.get_messages("me", "srv", "chat", c.start, c.count);
        // max_id is the conversation's highest id, not the page's, so it is 50 even when the page
        // is empty.
        EXPECT_EQ(page.max_id, 50);
        EXPECT_EQ(ids(page), range(c.first, c.last));
    }
    const auto last = db.get_messages("me", "srv", "chat", -1, 1).messages.at(0);
    EXPECT_EQ(last.content, "m50");
    EXPECT_EQ(last.timestamp, -5);
    EXPECT_EQ(last.sender_uuid, "sender");
    EXPECT_EQ(last.sender_name, "Name");
    EXPECT_EQ(last.message_type, 7);
}

TEST_F(ChatMessages, IdsCountPerConversationAndAnIndexServesThePages) {
    SettingsDatabase& db = open();
    // The count belongs to identity, server and conversation together: changing one of the three
    // starts again at 1, and the last save to the first conversation goes on with 3.
    EXPECT_EQ(db.save_message("me", "srv", "a", message("x")), 1);
    EXPECT_EQ(db.save_message("me", "srv", "a", message("x")), 2);
    EXPECT_EQ(db.save_message("me", "srv", "b", message("x")), 1);
    EXPECT_EQ(db.save_message("me", "other", "a", message("x")), 1);
    EXPECT_EQ(db.save_message("you", "srv", "a", message("x")), 1);
    EXPECT_EQ(db.save_message("me", "srv", "a", message("x")), 3);
    EXPECT_EQ(db.get_messages("me", "srv", "b", -1, 10).max_id, 1);
    close();
    // Column 3 of EXPLAIN QUERY PLAN is the text of the step, which names the index when one is
    // used.
    const auto plan = raw(file(),
                          "EXPLAIN QUERY PLAN SELECT * from ChatMessages WHERE identity = 'me' AND server_uuid = "
                          "'srv' AND unique_id = 'a' AND id > 1 LIMIT 5",
                          /*column=*/3);
    EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [](const std::string& step) {
        return step.find("index_ChatMessages_conversation") != std::string::npos;
    }));
}

// The quit's way out of a long read: the read that runs throws SQLITE_INTERRUPT on its own
// thread, what is stored stays, and the next operation runs as usual. With nothing running the
// interrupt changes nothing.
TEST_F(ChatMessages, AnInterruptEndsTheRunningReadAndNothingElse) {
    // Creates the table that the bulk insert below fills, and takes id 1.
    ASSERT_EQ(open().save_message("me", "srv", "chat", message("first")), 1);
    close();
    {
        SQLite::Database raw(file(), SQLite::OPEN_READWRITE);
        // The counter starts at 2 because id 1 is taken, so the ids run from 1 to 100000. No
        // columns are named, so the values must follow the table's own column order.
        raw.exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                 "INSERT INTO ChatMessages SELECT i, 'me', 'srv', 'chat', i, 's', 'S', 'text ' || i, 1 FROM n;");
    }
    SettingsDatabase& db = open();
    db.interrupt_running();  // nothing runs: a no-op
    EXPECT_EQ(db.get_messages("me", "srv", "chat", -1, 1).max_id, 100000);

    std::atomic<bool> done{false};
    int code = SQLITE_OK;
    std::thread reader([&] {
        try {
            (void)db.get_messages("me", "srv", "chat", 0, 100000);
        } catch (const SQLite::Exception& e) {
            code = e.getErrorCode();
        }
        done = true;
    });
    // Repeated because an interrupt that arrives before the read has started does nothing; a
    // single call could miss it.
    while (!done.load()) {
        db.interrupt_running();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    // The plain int can be read here because join() orders it after the reader's write. It would
    // still be SQLITE_OK had the read run to its end.
    EXPECT_EQ(code, SQLITE_INTERRUPT);
    const auto page = db.get_messages("me", "srv", "chat", -1, 2);
    EXPECT_EQ(page.max_id, 100000);
    EXPECT_EQ(ids(page), range(99999, 100000));
}

TEST_F(ChatMessages, TwoThreadsSavingNeverShareAnId) {
    SettingsDatabase& db = open();
    constexpr int kPerThread = 100;
    std::vector<int64_t> got[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) got[t].push_back(db.save_message("me", "srv", "chat", message("x")));
        });
    }
    for (auto& th : threads) th.join();
    // The set drops duplicates, so 200 distinct ids with lowest 1 and highest 200 mean that no id
    // was shared and none was skipped.
    std::set<int64_t> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(all.size(), 2u * kPerThread);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 2 * kPerThread);
    EXPECT_EQ(ids(db.get_messages("me", "srv", "chat", -1, 1000)), range(1, 2 * kPerThread));
}

}  // namespace
