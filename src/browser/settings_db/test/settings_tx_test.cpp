#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "faulty_vfs.h"
#include "settings_test_support.h"

using namespace settings_test;

namespace {

class SettingsTransactions : public ::testing::Test, public Fixture {};

// Whether another connection of this process is kept out of the file.
bool file_is_locked(const std::string& path) {
    sqlite3* other = nullptr;
    sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
    const int rc = sqlite3_exec(other, "BEGIN EXCLUSIVE; END", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return rc == SQLITE_BUSY;
}

// Whether another thread can take a transaction (the mutex is free); a hang is bounded.
bool mutex_is_free(SettingsDatabase& db) {
    auto done = std::async(std::launch::async, [&] { SettingsDatabaseTX tx(db); });
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST_F(SettingsTransactions, AnExceptionLeavingTheScopeRollsBack) {
    SettingsDatabase& db = open();
    db.set_value("T", "kept", SettingsValue::text("1"));
    try {
        SettingsDatabaseTX tx(db);
        db.set_value("T", "kept", SettingsValue::text("2"));
        db.set_value("T", "new", SettingsValue::text("2"));
        throw std::runtime_error("caller fails half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(db.get_value("T", "kept"), std::optional<std::string>("1"));
    EXPECT_EQ(db.get_value("T", "new"), std::nullopt);
    {
        SettingsDatabaseTX tx(db);
        db.set_value("T", "new", SettingsValue::text("3"));
        tx.commit();
    }
    EXPECT_EQ(db.get_value("T", "new"), std::optional<std::string>("3"));
}

// A thread that holds the database (stalled inside its transaction, a commit on a slow disk)
// costs the other threads the bound, not their life: a transaction, a plain write and the chat
// history's read fail as a failed one does, a plain read answers its fallback, each while the
// holder still holds; everything after the holder ended goes through.
TEST_F(SettingsTransactions, ATransactionHeldElsewhereIsWaitedForOnlyUpToTheBound) {
    SettingsDatabase& db = open();
    db.set_value("T", "stored", SettingsValue::text("0"));
    StoredChatMessage message;
    message.content = "hello";
    ASSERT_EQ(db.save_message("me", "server", "them", message), 1);
    db.set_busy_wait(std::chrono::milliseconds(100));
    std::promise<void> holding, release;
    std::atomic<bool> let_go{false};
    auto holder = std::async(std::launch::async, [&] {
        SettingsDatabaseTX tx(db);
        db.set_value("T", "held", SettingsValue::text("1"));
        holding.set_value();
        // Bounds a hang only: a wait without a bound ends here instead of never.
        release.get_future().wait_for(std::chrono::seconds(20));
        let_go = true;
        tx.commit();
    });
    holding.get_future().wait();
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"transaction", [&] { EXPECT_THROW(SettingsDatabaseTX tx(db), SettingsBusy); }},
        {"get_value", [&] { EXPECT_EQ(db.get_value("T", "stored"), std::nullopt); }},
        {"select_value",
         [&] { EXPECT_EQ(db.select_value("T", "stored", SettingsValue::text("fallback")).as_text(), "fallback"); }},
        {"find_keys_by_value", [&] { EXPECT_TRUE(db.find_keys_by_value("T", "0").empty()); }},
        {"set_value", [&] { EXPECT_THROW(db.set_value("T", "k", SettingsValue::text("1")), SQLite::Exception); }},
        {"remove_value", [&] { EXPECT_THROW(db.remove_value("T", "stored"), SQLite::Exception); }},
        {"get_messages", [&] { EXPECT_THROW(db.get_messages("me", "server", "them", -1, 10), SQLite::Exception); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_FALSE(let_go) << "waited until the holder let go";
    }
    release.set_value();
    holder.get();
    SettingsDatabaseTX tx(db);
    db.set_value("T", "after", SettingsValue::text("2"));
    tx.commit();
    EXPECT_EQ(db.get_value("T", "held"), std::optional<std::string>("1"));
    EXPECT_EQ(db.get_value("T", "after"), std::optional<std::string>("2"));
    EXPECT_EQ(db.get_value("T", "stored"), std::optional<std::string>("0"));
    EXPECT_EQ(db.get_messages("me", "server", "them", -1, 10).messages.size(), 1u);
}

// The bound holds per stall: behind a holder that stalled one wait, the later calls give up at
// once until it lets go, so eight reads, a write and a transaction take about one bound, not
// ten. Once it lets go, the file is used as before.
TEST_F(SettingsTransactions, CallsBehindAStalledHolderTakeOneBoundInAll) {
    SettingsDatabase& db = open();
    db.set_value("T", "stored", SettingsValue::text("0"));
    constexpr auto kBound = std::chrono::milliseconds(1000);
    db.set_busy_wait(kBound);
    std::promise<void> holding, release;
    auto holder = std::async(std::launch::async, [&] {
        SettingsDatabaseTX tx(db);
        holding.set_value();
        release.get_future().wait_for(std::chrono::seconds(60));  // bounds a hang only
        tx.commit();
    });
    holding.get_future().wait();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(db.select_value("T", "stored", SettingsValue::text("fallback")).as_text(), "fallback");
    EXPECT_THROW(db.set_value("T", "k", SettingsValue::text("1")), SettingsBusy);
    EXPECT_THROW(SettingsDatabaseTX tx(db), SettingsBusy);
    const auto took = std::chrono::steady_clock::now() - started;
    // Ten bounds without the rule; a busy machine adds far less than three.
    EXPECT_LT(took, 4 * kBound) << "each call waited the whole bound";
    release.set_value();
    holder.get();
    // The stall ended with its holder.
    EXPECT_EQ(db.select_value("T", "stored", SettingsValue::text("fallback")).as_text(), "0");
    EXPECT_NO_THROW(db.set_value("T", "k", SettingsValue::text("1")));
    SettingsDatabaseTX tx(db);
    tx.commit();
}

// The quit's close while another thread is inside its transaction (a commit stalled on a slow
// disk): the close waits the bound, as every other wait does, and returns without freeing the
// connection under the holder. The holder's commit still goes through, the file closes as it
// lets go, later operations fail, and everything committed is in the file.
TEST_F(SettingsTransactions, ACloseWhileAnotherThreadHoldsTheFileReturnsAfterTheBound) {
    SettingsDatabase& db = open();
    db.set_value("T", "before", SettingsValue::text("0"));
    db.set_busy_wait(std::chrono::milliseconds(100));
    std::promise<void> holding, release;
    std::atomic<bool> let_go{false};
    auto holder = std::async(std::launch::async, [&] {
        SettingsDatabaseTX tx(db);
        db.set_value("T", "held", SettingsValue::text("1"));
        holding.set_value();
        // Bounds a hang only: a close without a bound ends here instead of never.
        release.get_future().wait_for(std::chrono::seconds(20));
        let_go = true;
        tx.commit();
    });
    holding.get_future().wait();
    EXPECT_FALSE(db.close());
    EXPECT_FALSE(let_go) << "the close waited until the holder let go";
    release.set_value();
    EXPECT_NO_THROW(holder.get());
    EXPECT_FALSE(db.is_open());
    EXPECT_THROW(db.set_value("T", "after", SettingsValue::text("2")), SQLite::Exception);
    EXPECT_EQ(db.get_value("T", "before"), std::nullopt);
    EXPECT_TRUE(db.close());  // nothing left to close

    // The connection is gone: the file's lock with it.
    SettingsDatabase again(clock);
    ASSERT_TRUE(again.open(dir.path()));
    EXPECT_EQ(again.get_value("T", "before"), std::optional<std::string>("0"));
    EXPECT_EQ(again.get_value("T", "held"), std::optional<std::string>("1"));
    EXPECT_EQ(again.get_value("T", "after"), std::nullopt);
}

// A close that finds the file free closes it at once, and the one after it has nothing to do.
TEST_F(SettingsTransactions, ACloseOfAFreeFileClosesItAtOnce) {
    SettingsDatabase& db = open();
    db.set_value("T", "kept", SettingsValue::text("1"));
    EXPECT_TRUE(db.close());
    EXPECT_FALSE(db.is_open());
    EXPECT_FALSE(file_is_locked(file()));
    EXPECT_EQ(raw(file(), "SELECT value FROM T WHERE key = 'kept'"), std::vector<std::string>{"1"});
}

TEST_F(SettingsTransactions, ABeginThatKeepsFailingGivesUpWithTheMutexReleased) {
    SettingsDatabase never_opened(clock);
    EXPECT_THROW(SettingsDatabaseTX tx(never_opened), SQLite::Exception);
    EXPECT_THROW(SettingsDatabaseTX tx(never_opened), SQLite::Exception);  // not locked by the first
    EXPECT_THROW(never_opened.set_value("T", "k", SettingsValue::text("v")), SQLite::Exception);
}

TEST_F(SettingsTransactions, TransactionsDoNotNest) {
    SettingsDatabase& db = open();
    SettingsDatabaseTX outer(db);
    EXPECT_THROW(SettingsDatabaseTX inner(db), std::logic_error);
    EXPECT_TRUE(db.set_value("T", "k", SettingsValue::text("v")));  // the holder itself is not blocked
}

TEST_F(SettingsTransactions, OtherThreadsWaitInsteadOfJoiningTheOpenTransaction) {
    SettingsDatabase& db = open();
    std::future<bool> other;
    try {
        SettingsDatabaseTX tx(db);
        db.set_value("T", "mine", SettingsValue::text("1"));
        other = std::async(std::launch::async, [&] { return db.set_value("T", "theirs", SettingsValue::text("1")); });
        // Gives an unguarded write time to slip into this transaction; with the lock it waits.
        other.wait_for(std::chrono::milliseconds(200));
        throw std::runtime_error("roll back");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(other.get());
    EXPECT_EQ(db.get_value("T", "mine"), std::nullopt);
    EXPECT_EQ(db.get_value("T", "theirs"), std::optional<std::string>("1"));
}

TEST_F(SettingsTransactions, AFailingFileOperationLeavesAllOrNoneOfTheWrites) {
    faulty_vfs::install();
    {
        auto& db = open();
        for (int i = 0; i < 5; ++i) db.set_value("T", "k" + std::to_string(i), SettingsValue::text("old"));
        close();
    }
    const std::string seed = dir.file("seed.db");
    std::filesystem::copy_file(file(), seed);

    int failures_seen = 0, reported_failures = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "failing operation " << n);
        std::filesystem::copy_file(seed, file(), std::filesystem::copy_options::overwrite_existing);
        bool reported_done = false;
        {
            SettingsDatabase db(clock, faulty_vfs::kName);
            ASSERT_TRUE(db.open(dir.path()));
            faulty_vfs::fail_nth(n);
            try {
                SettingsDatabaseTX tx(db);
                for (int i = 0; i < 5; ++i) {
                    db.set_value("T", "k" + std::to_string(i), SettingsValue::text("new"));
                    db.set_value("U", "k" + std::to_string(i), SettingsValue::text("new"));  // a new table too
                }
                tx.commit();
                reported_done = true;
            } catch (const std::exception&) {
            }
            const bool fired = faulty_vfs::fired();
            faulty_vfs::fail_nth(0);
            if (!fired) break;  // every operation of the transaction has been failed once
            ++failures_seen;
            EXPECT_TRUE(mutex_is_free(db));
            EXPECT_TRUE(file_is_locked(file()));
        }
        SettingsDatabase reopened(clock);
        ASSERT_TRUE(reopened.open(dir.path()));
        const auto first = reopened.get_value("T", "k0");
        ASSERT_TRUE(first == std::optional<std::string>("old") || first == std::optional<std::string>("new"));
        // A commit that returned is on the disk. (A failed sync after the commit point may leave
        // the new values while the commit reports failure: the writer then writes them again.)
        if (reported_done) EXPECT_EQ(first, std::optional<std::string>("new"));
        reported_failures += !reported_done;
        for (int i = 0; i < 5; ++i) {
            const std::string key = "k" + std::to_string(i);
            EXPECT_EQ(reopened.get_value("T", key), first);
            EXPECT_EQ(reopened.get_value("U", key), *first == "new" ? first : std::nullopt);
        }
    }
    RecordProperty("failed_operations", failures_seen);
    EXPECT_GT(failures_seen, 5);
    EXPECT_EQ(reported_failures, failures_seen);  // every failing operation made the transaction throw
}

TEST_F(SettingsTransactions, OneWriteOutsideATransactionIsAllOrNothing) {
    // set_value on a new table creates it, its index and registry row, then writes the row.
    faulty_vfs::install();
    open();
    close();
    const std::string seed = dir.file("seed.db");
    std::filesystem::copy_file(file(), seed);
    int failures_seen = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "failing operation " << n);
        std::filesystem::copy_file(seed, file(), std::filesystem::copy_options::overwrite_existing);
        {
            SettingsDatabase db(clock, faulty_vfs::kName);
            ASSERT_TRUE(db.open(dir.path()));
            faulty_vfs::fail_nth(n);
            try {
                db.set_value("T", "k", SettingsValue::text("v"));
            } catch (const std::exception&) {
            }
            const bool fired = faulty_vfs::fired();
            faulty_vfs::fail_nth(0);
            if (!fired) break;
            ++failures_seen;
        }
        SettingsDatabase reopened(clock);
        ASSERT_TRUE(reopened.open(dir.path()));
        const bool has_row = reopened.select_row("T", "k");
        EXPECT_EQ(reopened.select_row("CV3Tables", "T"), has_row);
        EXPECT_EQ(reopened.create_table("T"), !has_row);  // no table without its row
    }
    EXPECT_GT(failures_seen, 3);
}

}  // namespace
