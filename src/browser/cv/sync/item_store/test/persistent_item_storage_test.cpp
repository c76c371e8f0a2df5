/*
 * Checks with GoogleTest that PersistentItemStorage_Desktop returns the item set and the account
 * record as saved, and that what it cannot read is kept instead of lost. The usual path is to save
 * through a store from the ItemStore fixture, change the rows, the key or the files behind it, and
 * load again, often through a second store on the same database. A set lives in a table as rows
 * "1", "2" and so on, beside a "Checksum" and a "Sealed" row. A table failing its form or checksum
 * is copied to a "_damaged_" table, and one whose seal does not open to an "_unopened_" table,
 * each named with the clock's seconds. Other tests make single file operations fail, make the key
 * source fail or stall, or leave files of an earlier run beside the database.
 */
#include "cv/sync/item_store/persistent_item_storage.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvelant_common_lib/src/encryption/sha.h"
#include "faulty_vfs.h"
#include "interfaces/std_wrappers.h"
#include "log_capture.h"
#include "settings_test_support.h"

namespace {

using namespace com::corvelant::client::ui::sync;
namespace ifc = com::corvelant::interfaces;
using Strings = std::vector<std::string>;
using List = ifc::Std_Wrapper_IConst_Vector<ifc::IConst_String, ifc::Std_Wrapper_Const_String<const std::string>>;

// Two different local keys in the text form Local_Key::from_text takes. What is sealed under one
// must not open under the other, so the tests only need them to differ.
const std::string kKeyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kKeyB = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
const char* kItems = "ProtobufItems";
const char* kAccount = "AccountData";

// Returns the raw digest bytes, not hex: 20 of them for SHA-1. The size is passed on because a
// digest may hold a zero byte, which would cut a string built from the pointer alone.
std::string sha1_text(const std::string& data) {
    const auto d = corvenative_crypto::sha1(data);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// The database pointer db, open(), close(), file(), the clock and the folder dir come from
// settings_test::Fixture. The helpers below reach the rows directly through db, past the store, so
// that a test can compare or harm exactly what is stored.
class ItemStore : public testing::Test, public settings_test::Fixture {
protected:
    // Opens the database only when none is open, so stores made one after another in a test work
    // on the same rows. This is how a second key is tried on data sealed under the first, and why
    // tests that want a new connection call close() or reset db first.
    std::unique_ptr<PersistentItemStorage_Desktop> store(const std::string& key = kKeyA) {
        return std::make_unique<PersistentItemStorage_Desktop>(db ? *db : open(), Local_Key::from_text(key), clock);
    }
    // The wrapper made from items is a temporary that lives until save_items returns, so the
    // vector only has to outlast this call.
    static void save(PersistentItemStorage& s, const Strings& items, Sealed_Kind kind = Sealed_Kind::plain_items) {
        s.save_items(List(items), kind);
    }
    // A caller that passes no kind_out gets the items alone; the kind is still asked for, since
    // load_items takes it by reference.
    static Strings load(PersistentItemStorage& s, Sealed_Kind* kind_out = nullptr) {
        Sealed_Kind kind{};
        Strings items = s.load_items(kind);
        if (kind_out) *kind_out = kind;
        return items;
    }
    // Every row of a table, key and value, read through the open database.
    std::vector<std::pair<std::string, std::string>> rows(const std::string& table) {
        std::vector<std::pair<std::string, std::string>> out;
        // A row whose value get_value does not give still counts and is shown as "<not text>", so
        // a missing or extra row changes the result even when its value cannot be read.
        for (const auto& key : db->find_keys_by_value(table, ""))
            out.emplace_back(key, db->get_value(table, key).value_or("<not text>"));
        // Sorted by key and then value, so two snapshots compare equal whatever order the keys
        // were found in. As text, "10" comes before "2".
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> tables_like(const std::string& prefix) {
        std::vector<std::string> out;
        // rfind with position 0 can match only at the very start, so this is a test for the
        // prefix. "ProtobufItems" itself passes for the prefix "ProtobufItems" but not for
        // "ProtobufItems_".
        for (const auto& t : db->find_keys_by_value("CV3Tables", ""))
            if (t.rfind(prefix, 0) == 0) out.push_back(t);
        // Callers use the order: of names ending in the same number of digits, back() is the one
        // with the latest time.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Writes items in the clear with their checksum, as stored before sealing.
    void write_plain_set(const Strings& items) {
        // The checksum covers the values joined in row order with nothing between them: "old one"
        // and "old two" are hashed as "old oneold two". No "Sealed" row is written, which is what
        // marks the set as one from before.
        std::string all;
        for (size_t i = 0; i < items.size(); ++i) {
            db->set_value(kItems, std::to_string(i + 1), SettingsValue::text(items[i]));
            all += items[i];
        }
        db->set_value(kItems, "Checksum", SettingsValue::text(sha1_text(all)));
    }
    // Makes the checksum fit rows a test has changed, so that a load gets past it to the seal. It
    // hashes the values as stored, sealed or not, and stops at the first missing number: with rows
    // "1", "2" and "4" it would cover only the first two.
    void rewrite_checksum() {
        std::string all;
        for (size_t i = 1; auto value = db->get_value(kItems, std::to_string(i)); ++i) all += *value;
        db->set_value(kItems, "Checksum", SettingsValue::text(sha1_text(all)));
    }
};

TEST_F(ItemStore, NothingSavedGivesTheDefaults) {
    auto s = store();
    // Starts from a kind that the load must replace; a load that left the argument alone would
    // fail the check two lines down.
    Sealed_Kind kind = Sealed_Kind::sync_export;
    EXPECT_TRUE(load(*s, &kind).empty());
    EXPECT_EQ(kind, Sealed_Kind::plain_from_before);
    EXPECT_EQ(s->load_account_data(kind), "");
    EXPECT_FALSE(s->has_account_data());
    EXPECT_TRUE(s->get_using_synchronization());
    EXPECT_TRUE(s->get_keep_account_session());
    EXPECT_EQ(s->get_synchronization_user_mode(), 0);
    // Filled with values other than the defaults, so the checks show that the getter overwrites
    // both arguments when nothing is stored, instead of leaving them.
    std::string data = "x";
    int64_t time = 5;
    s->get_badges_list(data, time);
    EXPECT_EQ(data, "");
    EXPECT_EQ(time, 0);
    s->get_integrations_list(data, time);
    EXPECT_EQ(time, 0);
}

TEST_F(ItemStore, ItemsAndRecordComeBackInOrderByteForByte) {
    auto s = store();
    // Twelve items take the row numbers into two digits. Rows read back in text order would give
    // "1", "10", "11", "12", "2", so this fails unless they are ordered as numbers.
    Strings twelve;
    // The zero byte is added as a string of its own, because a literal holding one would be cut
    // there when turned into a std::string. Each item therefore has bytes past a zero that must
    // come back too.
    for (int i = 1; i <= 12; ++i) twelve.push_back("item " + std::to_string(i) + std::string(1, '\0') + "tail");
    twelve[3].clear();  // an empty item keeps its place
    for (const auto kind : {Sealed_Kind::plain_items, Sealed_Kind::sync_export}) {
        save(*s, twelve, kind);
        Sealed_Kind loaded{};
        EXPECT_EQ(load(*s, &loaded), twelve);
        EXPECT_EQ(loaded, kind);
    }
    // The length is given so that the zero byte does not end the string: 5 bytes of "login", the
    // zero, and 4 of "hash" make 10.
    const std::string record("login\0hash", 10);
    s->save_account_data(record);
    Sealed_Kind kind{};
    EXPECT_EQ(s->load_account_data(kind), record);
    EXPECT_EQ(kind, Sealed_Kind::plain_items);
    EXPECT_TRUE(s->has_account_data());
    s->clear_account_data();
    EXPECT_FALSE(s->has_account_data());

    // Saving an empty set is not the same as clearing: it is written with its own checksum and
    // seal rows. The table held 12 item rows before, so the count of 2 also shows that a shorter
    // save removes the rows it no longer needs.
    save(*s, {});
    EXPECT_EQ(rows(kItems).size(), 2u);  // "Checksum" and "Sealed"
    EXPECT_TRUE(load(*s).empty());
    s->clear_items();
    save(*s, {"again"});
    EXPECT_EQ(load(*s), Strings{"again"});
    // plain_from_before is a kind that only a load reports, for data not stored as the store
    // writes it now. A save given it must throw, not write it.
    EXPECT_THROW(save(*s, {"x"}, Sealed_Kind::plain_from_before), std::invalid_argument);
}

TEST_F(ItemStore, FlagsModeAndListsReadAsStored) {
    auto s = store();
    struct Case {
        SettingsValue stored;
        bool reads;
    };
    // How a flag reads depends on the type of the stored value. The integer 2 reads as false,
    // while the texts " 1abc", "yes" and a number too large for 64 bits read as true; the text "0"
    // reads as false.
    const std::vector<Case> cases = {
        {SettingsValue::integer(1), true},   {SettingsValue::integer(2), false},   {SettingsValue::integer(0), false},
        {SettingsValue::text("1"), true},    {SettingsValue::text(" 1abc"), true}, {SettingsValue::text("0"), false},
        {SettingsValue::text("yes"), true},  {SettingsValue::text("99999999999999999999"), true},
        {SettingsValue::real(0.0), false},  // stored as its text "0.0": the number 0
    };
    for (const auto& c : cases) {
        db->set_value("Synchronization", "UsingSynchronization", c.stored);
        db->set_value("Synchronization", "KeepAccountSession", c.stored);
        // On failure the message names the stored type and text, since one loop runs all the
        // cases.
        EXPECT_EQ(s->get_using_synchronization(), c.reads) << c.stored.tag() << " " << c.stored.as_text();
        EXPECT_EQ(s->get_keep_account_session(), c.reads);
    }
    s->set_using_synchronization(false);
    EXPECT_FALSE(s->get_using_synchronization());
    s->set_synchronization_user_mode(-7);
    EXPECT_EQ(s->get_synchronization_user_mode(), -7);
    // The mode is stricter than the flags: text with anything after the number gives the default
    // 0, not 3.
    db->set_value("Synchronization", "SynchronizationUserMode", SettingsValue::text("3x"));
    EXPECT_EQ(s->get_synchronization_user_mode(), 0);

    // The length 7 keeps the zero byte and what follows it, and the time is larger than 32 bits
    // can hold, so a narrower type on the way would show. The -1 further down checks that the sign
    // is kept as well.
    s->set_badges_list(std::string("b\0adges", 7), 1234567890123);
    std::string data;
    int64_t time = 0;
    s->get_badges_list(data, time);
    EXPECT_EQ(data, std::string("b\0adges", 7));
    EXPECT_EQ(time, 1234567890123);
    s->set_integrations_list("list", -1);
    s->get_integrations_list(data, time);
    EXPECT_EQ(data, "list");
    EXPECT_EQ(time, -1);
}

// The accounts whose key was opened at the current version, and the one last opened under each
// login e-mail, outlive the record and a restart: in plain rows of their own.
TEST_F(ItemStore, OpenedAccountKeysAreKeptApartFromTheRecordAndPastARestart) {
    // The ids differ early and a sorts before b, which is the order in which rows() lists them in
    // the comparison below.
    const std::string a = "0a000000-0000-4000-8000-00000000000a", b = "0b000000-0000-4000-8000-00000000000b";
    const std::string mail = "owner@example.com";
    {
        auto s = store();
        EXPECT_FALSE(s->opened_current_account_key(a));
        EXPECT_EQ(s->account_opened_under(mail), "");
        s->save_account_data("record");
        s->remember_opened_current_account_key(mail, b);
        s->remember_opened_current_account_key(mail, a);  // the last one opened under the e-mail
        // Repeating the same pair must change nothing, and the empty pair after it must be
        // ignored; the exact row lists checked after the restart would show an extra row from
        // either.
        s->remember_opened_current_account_key(mail, a);
        s->remember_opened_current_account_key("", "");
        s->clear_account_data();  // as at logout
        // Both accounts count as opened although the e-mail now leads only to a: the first table
        // gathers accounts, the second keeps one account for each e-mail.
        EXPECT_TRUE(s->opened_current_account_key(a));
        EXPECT_TRUE(s->opened_current_account_key(b));
        EXPECT_FALSE(s->opened_current_account_key(""));
        EXPECT_EQ(s->account_opened_under(mail), a);
        EXPECT_EQ(s->account_opened_under(""), "");
    }
    close();
    open();
    auto s = store(kKeyB);  // the rows are not sealed: another local key reads them too
    EXPECT_TRUE(s->opened_current_account_key(a));
    EXPECT_EQ(s->account_opened_under(mail), a);
    EXPECT_EQ(s->account_opened_under("other@example.com"), "");
    EXPECT_EQ(rows("AccountKeys"), (std::vector<std::pair<std::string, std::string>>{{a, "1"}, {b, "1"}}));
    EXPECT_EQ(rows("AccountKeyLogins"), (std::vector<std::pair<std::string, std::string>>{{mail, a}}));
    db->set_value("AccountKeys", "0c000000-0000-4000-8000-00000000000c", SettingsValue::text("yes"));
    EXPECT_FALSE(s->opened_current_account_key("0c000000-0000-4000-8000-00000000000c"));  // not what this store writes
}

TEST_F(ItemStore, ADamagedSetIsKeptAsideAndNotLoaded) {
    // damage changes the stored rows directly after a good save. It takes the fixture because db
    // is reached through it.
    struct Case {
        const char* what;
        std::function<void(ItemStore&)> damage;
    };
    const std::vector<Case> cases = {
        {"one byte of an item changed",
         [](ItemStore& t) {
             // The row holds the sealed value, so index 20 has to lie inside that and not inside
             // "second item", which is only 11 bytes long. The checksum is left as it was, so this
             // counts as damage and not as a seal that does not open.
             auto v = *t.db->get_value(kItems, "2");
             v[20] ^= 1;
             t.db->set_value(kItems, "2", SettingsValue::text(v));
         }},
        {"an item row deleted", [](ItemStore& t) { t.db->remove_value(kItems, "3"); }},
        {"the checksum row deleted", [](ItemStore& t) { t.db->remove_value(kItems, "Checksum"); }},
        {"a checksum of another length",
         [](ItemStore& t) {
             // One byte more than a digest has: the first 20 bytes still match, so a comparison of
             // only those would let it pass.
             t.db->set_value(kItems, "Checksum", SettingsValue::text(*t.db->get_value(kItems, "Checksum") + "x"));
         }},
        {"a key that is not a number", [](ItemStore& t) { t.db->set_value(kItems, "x1", SettingsValue::text("")); }},
        {"a key with a leading zero", [](ItemStore& t) { t.db->set_value(kItems, "01", SettingsValue::text("")); }},
        {"a Sealed row of another number", [](ItemStore& t) { t.db->set_value(kItems, "Sealed", SettingsValue::integer(3)); }},
        {"a Sealed row of another type", [](ItemStore& t) { t.db->set_value(kItems, "Sealed", SettingsValue::real(1.5)); }},
    };
    // Every case's copy, by table: a later damage never replaces an earlier copy.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> copies;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = store();
        save(*s, {"first item", "second item", "third item"});
        c.damage(*this);
        // Taken after the damage and before the load, because the copy has to hold the rows as the
        // load met them, the damaged one included.
        const auto damaged_rows = rows(kItems);
        // Starts capturing only now, so that the single entry expected below can come from nothing
        // but the load.
        LogCapture log;
        EXPECT_TRUE(load(*s).empty());
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].level, LogLevel_ERROR);
        EXPECT_NE(log.entries()[0].message.find("ProtobufItems"), std::string::npos);
        const auto tables = tables_like("ProtobufItems_damaged");
        // Exactly one new table for each case. The clock stands still in this loop, so all the
        // copies fall in the same second and their names must be told apart in another way than by
        // time.
        ASSERT_EQ(tables.size(), copies.size() + 1);
        std::string added;
        for (const auto& table : tables)
            if (!copies.count(table)) added = table;
        EXPECT_NE(log.entries()[0].message.find(added), std::string::npos) << log.entries()[0].message;
        EXPECT_EQ(rows(added), damaged_rows);
        copies[added] = damaged_rows;
        save(*s, {"new"});
        EXPECT_EQ(load(*s), Strings{"new"});
        // Checked after the new save in every round, so an earlier copy is compared again after
        // each later damage and each later save.
        for (const auto& [table, kept] : copies) EXPECT_EQ(rows(table), kept) << table;
    }
}

// No load comes before the saves of b, so the save itself has to look at what is stored and copy
// it first. Otherwise a program that saved before loading would destroy rows nobody had read.
TEST_F(ItemStore, TheFirstSaveKeepsWhatItWouldWriteOver) {
    {
        auto a = store();
        save(*a, {"first", "second"});
        a->save_account_data("account");
    }
    db->remove_value(kItems, "Checksum");  // damaged
    const auto damaged = rows(kItems);
    const auto account = rows(kAccount);
    // The item set is now both without a checksum and sealed under another key, and its copy is
    // named "_damaged_": the form of the set is judged before its seal. The account record has a
    // good checksum, so it goes to "_unopened_".
    auto b = store(kKeyB);  // and the account record does not open under this key
    save(*b, {"new"});
    b->save_account_data("new account");
    // 1700000000 is the time of the fixture's clock, which this test does not move, so the name of
    // the copy is known in advance.
    EXPECT_EQ(rows("ProtobufItems_damaged_1700000000"), damaged);
    EXPECT_EQ(rows("AccountData_unopened_1700000000"), account);
    Sealed_Kind kind{};
    EXPECT_EQ(b->load_account_data(kind), "new account");
}

TEST_F(ItemStore, ADamagedAccountRecordIsKeptAside) {
    auto s = store();
    s->save_account_data("record");
    // Five bytes can be no SHA-1 digest. The record itself is untouched, yet without a fitting
    // checksum it is not returned.
    db->set_value(kAccount, "Checksum", SettingsValue::text("short"));
    const auto before = rows(kAccount);
    Sealed_Kind kind{};
    EXPECT_EQ(s->load_account_data(kind), "");
    EXPECT_EQ(rows("AccountData_damaged_1700000000"), before);
}

TEST_F(ItemStore, DataSealedUnderAnotherKeyIsKeptAsideTwiceAndNeverReplaced) {
    auto a = store(kKeyA);
    save(*a, {"one", "two"});
    a->save_account_data("account");
    const auto items_rows = rows(kItems);
    const auto account_rows = rows(kAccount);

    auto b = store(kKeyB);
    // The same load is done twice within one clock second, so the second copy gets "_2". Both
    // copies equal the rows taken before, which also shows that the first load left the live table
    // as it was.
    for (const char* suffix : {"", "_2"}) {
        SCOPED_TRACE(suffix);
        LogCapture log;
        // Set to another kind in each round, so the check after the load shows that a failed load
        // resets the kind as well as returning no items.
        Sealed_Kind kind = Sealed_Kind::sync_export;
        EXPECT_TRUE(load(*b, &kind).empty());
        EXPECT_EQ(kind, Sealed_Kind::plain_from_before);
        EXPECT_EQ(b->load_account_data(kind), "");
        // One entry for each table, in the order of the loads: first the items, then the account
        // record.
        ASSERT_EQ(log.entries().size(), 2u);
        EXPECT_NE(log.entries()[0].message.find("ProtobufItems"), std::string::npos);
        EXPECT_NE(log.entries()[1].message.find("AccountData"), std::string::npos);
        EXPECT_EQ(rows(std::string("ProtobufItems_unopened_1700000000") + suffix), items_rows);
        EXPECT_EQ(rows(std::string("AccountData_unopened_1700000000") + suffix), account_rows);
    }
    // Saves under the new key write over the live tables only.
    save(*b, {"fresh"});
    b->save_account_data("fresh account");
    EXPECT_EQ(load(*b), Strings{"fresh"});
    EXPECT_EQ(rows("ProtobufItems_unopened_1700000000"), items_rows);
    EXPECT_EQ(rows("AccountData_unopened_1700000000"), account_rows);
    // Still the two copies made by the loads. The saves add no third one, because b has already
    // kept what they write over.
    EXPECT_EQ(tables_like("ProtobufItems_").size(), 2u);
    EXPECT_EQ(tables_like("AccountData_").size(), 2u);
}

TEST_F(ItemStore, SealedValuesThatDoNotOpenAreKeptAside) {
    struct Case {
        const char* what;
        std::function<void(ItemStore&)> change;
    };
    // Each change leaves the form of the set whole and has its checksum recomputed below, so the
    // load has to refuse it at the seal. That is why the copies are looked for under "_unopened_"
    // and not under "_damaged_".
    const std::vector<Case> cases = {
        {"cut short",
         [](ItemStore& t) { t.db->set_value(kItems, "1", SettingsValue::text(t.db->get_value(kItems, "1")->substr(0, 20))); }},
        {"a flipped byte",
         [](ItemStore& t) {
             auto v = *t.db->get_value(kItems, "2");
             // Changes one bit in the last byte, so a check that covered only the beginning of the
             // value would miss it.
             v.back() ^= 0x80;
             t.db->set_value(kItems, "2", SettingsValue::text(v));
         }},
        {"two rows swapped",
         [](ItemStore& t) {
             // Both values were sealed under the right key and are unchanged. The load can refuse
             // them only if the seal also covers the place of the item; without that, the items
             // would come back in the wrong order unnoticed.
             const auto one = *t.db->get_value(kItems, "1");
             t.db->set_value(kItems, "1", SettingsValue::text(*t.db->get_value(kItems, "2")));
             t.db->set_value(kItems, "2", SettingsValue::text(one));
         }},
        {"a plain value in a sealed set", [](ItemStore& t) { t.db->set_value(kItems, "1", SettingsValue::text("plain")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(std::chrono::seconds(1));  // a fresh copy name per case
        auto s = store();
        save(*s, {"first", "second"});
        c.change(*this);
        rewrite_checksum();  // only the seal can tell
        const auto changed = rows(kItems);
        EXPECT_TRUE(load(*s).empty());
        const auto copies = tables_like("ProtobufItems_unopened_");
        ASSERT_FALSE(copies.empty());
        // The clock moved on one second in each case, so the names end in 1700000001, 1700000002
        // and so on, and the last in sorted order is the copy just made.
        EXPECT_EQ(rows(copies.back()), changed);
    }
}

TEST_F(ItemStore, APlainSetFromBeforeLoadsAsKindZero) {
    // The rows are written before there is a store, and the helper writes through db, so the
    // database has to be opened by hand here.
    open();
    write_plain_set({"old one", "old two"});
    db->set_value(kAccount, "Account", SettingsValue::text("old account"));
    db->set_value(kAccount, "Checksum", SettingsValue::text(sha1_text("old account")));
    auto s = store();
    Sealed_Kind kind = Sealed_Kind::sync_export;
    EXPECT_EQ(load(*s, &kind), (Strings{"old one", "old two"}));
    EXPECT_EQ(kind, Sealed_Kind::plain_from_before);
    EXPECT_EQ(s->load_account_data(kind), "old account");
    EXPECT_EQ(kind, Sealed_Kind::plain_from_before);
    // Saving the same items again is what moves an old set to the sealed form: the next load
    // reports plain_items instead of plain_from_before.
    save(*s, {"old one", "old two"});
    EXPECT_EQ(load(*s, &kind), (Strings{"old one", "old two"}));
    EXPECT_EQ(kind, Sealed_Kind::plain_items);
}

TEST_F(ItemStore, NoSecretReachesTheFileOrItsJournal) {
    const std::string marker = "Marker-7f3a-server-password";
    auto s = store();
    save(*s, {"bookmark with password " + marker, "other"});
    s->save_account_data("login hash " + marker);
    save(*s, {"bookmark with password " + marker});  // a second save fills the journal with the first
    std::set<std::string> seen;
    const auto scan = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            // Takes in the database and whatever SQLite keeps beside it under the same beginning
            // of the name, such as the journal.
            if (entry.path().filename().string().rfind("settings.db", 0) != 0) continue;
            // Remembers which files were really read. Without the two checks at the end, a scan
            // that matched no file would pass as if nothing had leaked.
            seen.insert(entry.path().filename().string());
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(content.find(marker), std::string::npos) << entry.path();
            EXPECT_EQ(content.find("login hash"), std::string::npos) << entry.path();
        }
    };
    scan();  // while open: the journal of the exclusive connection is still there
    // The store goes before the database it works on is closed. The second scan then reads what is
    // left on the disk after the close.
    s.reset();
    close();
    scan();
    EXPECT_TRUE(seen.count("settings.db"));
    EXPECT_TRUE(seen.count("settings.db-journal"));
}

TEST_F(ItemStore, WithoutAKeyNothingIsLoadedOrSavedAndStoredDataStays) {
    auto with_key = store();
    save(*with_key, {"kept"});
    with_key->save_account_data("kept account");
    const auto before = rows(kItems);
    const auto account_before = rows(kAccount);

    // Works on the same open database as with_key, so each store's effect on the rows can be seen
    // through the other.
    auto no_key = std::make_unique<PersistentItemStorage_Desktop>(*db, std::nullopt, clock);
    LogCapture log;
    EXPECT_TRUE(load(*no_key).empty());
    Sealed_Kind kind{};
    EXPECT_EQ(no_key->load_account_data(kind), "");
    // A save without a key returns without an exception and writes nothing; the row comparisons
    // below are what show it.
    save(*no_key, {"lost"});
    no_key->save_account_data("lost");
    EXPECT_EQ(rows(kItems), before);
    EXPECT_EQ(rows(kAccount), account_before);
    // Two loads and two saves are turned away, but the missing key is reported once for the store
    // and not once for each call.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, LogLevel_ERROR);
    EXPECT_EQ(load(*with_key), Strings{"kept"});
}

TEST_F(ItemStore, ASaveFailingAtAnyFileOperationLeavesThePreviousSet) {
    faulty_vfs::install();
    const Strings old_set = {"old 1", "old 2", "old 3"};
    Strings new_set;
    // Forty items of more than 500 bytes each make over 20,000 bytes, so the save has many pages
    // to write and thus many file operations that can be made to fail.
    for (int i = 0; i < 40; ++i) new_set.push_back("new item " + std::to_string(i) + std::string(500, 'n'));
    {
        auto s = store();
        save(*s, old_set);
        s.reset();
        close();
    }
    // A closed, complete database with the old set. Every round starts from a copy of it, so what
    // one failure leaves behind cannot affect the next.
    const std::string seed = dir.file("seed.db");
    std::filesystem::copy_file(file(), seed);
    int failures = 0, old_loaded = 0, unreported = 0;
    // There is no upper bound: round n makes the nth file operation of the save fail, and the loop
    // ends in the first round where the save finishes before reaching it. A save of 9 operations
    // would give 9 failing rounds and stop in the 10th.
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "failing operation " << n);
        std::filesystem::copy_file(seed, file(), std::filesystem::copy_options::overwrite_existing);
        bool reported_failure = false;
        {
            // The faulty connection lives only in this block. It has to be gone before store()
            // below opens the same file through the normal one, as a new start of the program
            // would.
            SettingsDatabase faulty(clock, faulty_vfs::kName);
            ASSERT_TRUE(faulty.open(dir.path()));
            PersistentItemStorage_Desktop s(faulty, Local_Key::from_text(kKeyA), clock);
            // Armed after the open and after the store is made, so the count begins with the save
            // and its failures are the only ones tested.
            faulty_vfs::fail_nth(n);
            try {
                save(s, new_set);
            } catch (const std::exception&) {
                reported_failure = true;
            }
            const bool fired = faulty_vfs::fired();
            // Disarmed before the block ends, so that closing the faulty database runs without an
            // injected failure.
            faulty_vfs::fail_nth(0);
            if (!fired) break;
            ++failures;
        }
        auto s = store();
        const Strings loaded = load(*s);
        // Either whole set is allowed, but never a mixture: a save must be one step as seen from
        // the next start.
        EXPECT_TRUE(loaded == old_set || loaded == new_set) << loaded.size() << " items";
        // A save that returned is on the disk. (A failed sync after the commit point may leave the
        // new set while the save reports failure: the engine then saves it again.)
        if (!reported_failure) EXPECT_EQ(loaded, new_set);
        unreported += !reported_failure;
        old_loaded += loaded == old_set;
        s.reset();
        close();
    }
    // These totals guard the loop itself. If the faults did not reach the save, the first round
    // would break and every check inside would be skipped without a failure.
    EXPECT_GT(failures, 3);
    EXPECT_GT(old_loaded, 0);
    EXPECT_EQ(unreported, 0);  // every failing operation of a save made it throw
}

TEST_F(ItemStore, ALoadFailingAtAnyFileOperationLosesNothing) {
    // The start loads, the engine saves what it holds (nothing, after a failed load), and the
    // next start must still find every stored item and the account record.
    faulty_vfs::install();
    const Strings stored = {"identity with its key", "bookmark with a password", "hotkey profile"};
    {
        auto s = store();
        save(*s, stored);
        s->save_account_data("record");
        s.reset();
        close();
    }
    const std::string seed = dir.file("seed.db");
    std::filesystem::copy_file(file(), seed);
    int failures = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "failing operation " << n);
        std::filesystem::copy_file(seed, file(), std::filesystem::copy_options::overwrite_existing);
        {
            SettingsDatabase faulty(clock, faulty_vfs::kName);
            ASSERT_TRUE(faulty.open(dir.path()));
            PersistentItemStorage_Desktop s(faulty, Local_Key::from_text(kKeyA), clock);
            // Here the count covers both loads, of the items and of the account record, and the
            // fault is disarmed before anything is saved.
            faulty_vfs::fail_nth(n);
            Sealed_Kind kind{};
            const Strings loaded = load(s);
            const std::string record = s.load_account_data(kind);
            const bool fired = faulty_vfs::fired();
            faulty_vfs::fail_nth(0);
            if (!fired) break;
            ++failures;
            bool refused = false;
            try {
                // By now the disk works again, so an exception here comes from the store, which
                // remembers that a load failed and will not write over what it could not read.
                // Without that refusal, the empty result of the failed load would replace the
                // stored items.
                save(s, loaded);
                s.save_account_data(record);
            } catch (const std::exception&) {
                refused = true;
            }
            // Refusal must match loss exactly. If the failed operation did no harm and both loads
            // returned everything, the saves have to go through; if either came back short, one of
            // them must throw.
            EXPECT_EQ(refused, loaded != stored || record != "record");
            // held_reason() carries the same fact for the caller: it is empty while saving is
            // allowed and filled once the store holds back.
            EXPECT_EQ(s.held_reason().empty(), !refused);
        }
        auto s = store();
        EXPECT_EQ(load(*s), stored);
        Sealed_Kind kind{};
        EXPECT_EQ(s->load_account_data(kind), "record");
        s.reset();
        close();
    }
    EXPECT_GE(failures, 6);
}

// A keyring for the starts below: it answers, fails, or does not answer until the test ends.
class Keyring final : public Local_Key_Source {
public:
    // works answers, fails returns an error at once, and stalls keeps the caller waiting until the
    // mode is changed.
    enum Mode { works, fails, stalls };

    Key_Lookup lookup(const std::filesystem::path&) override {
        std::unique_lock<std::mutex> g(mutex_);
        // Failed and Missing must stay apart. Missing means that the keyring was read and holds
        // nothing, so a key may be made; after Failed a key may exist unseen, and making another
        // would shut out the data sealed under it.
        if (!pass(g)) return {Key_Lookup::Failed, "", "the keyring is locked"};
        if (!held_) return {Key_Lookup::Missing, "", ""};
        return {Key_Lookup::Found, *held_, ""};
    }
    bool store(const std::filesystem::path&, const std::string& key, std::string& error) override {
        std::unique_lock<std::mutex> g(mutex_);
        if (!pass(g)) {
            error = "the keyring is locked";
            return false;
        }
        held_ = key;
        return true;
    }
    void set_mode(Mode mode) {
        std::lock_guard<std::mutex> g(mutex_);
        mode_ = mode;
        // Threads waiting in pass() wake up and look at the new mode. Changing to stalls needs no
        // wake-up, as nobody waiting could go on.
        if (mode != stalls) cv_.notify_all();
    }
    bool holds_a_key() {
        std::lock_guard<std::mutex> g(mutex_);
        return held_.has_value();
    }

private:
    // The caller must hold the lock through g. The wait releases it while blocked, or set_mode()
    // could never get in to end the stall, and holds it again on return, so the callers may then
    // use held_. A call that stalled answers by the mode it wakes up to.
    bool pass(std::unique_lock<std::mutex>& g) {
        cv_.wait(g, [&] { return mode_ != stalls; });
        return mode_ == works;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    Mode mode_ = works;
    std::optional<std::string> held_;
};

TEST_F(ItemStore, AKeyringThatFailsOrStallsOnceLosesNothing) {
    for (const auto second : {Keyring::fails, Keyring::stalls}) {
        SCOPED_TRACE(second == Keyring::fails ? "fails" : "stalls");
        // Each round begins without the database of the one before. Removing a file that is not
        // there is no error, so the first round passes here as well.
        for (const char* name : {"settings.db", "settings.db-journal"}) std::filesystem::remove(dir.file(name));
        cvtest::TempDir data;
        // Shared, because a lookup that stalls may still be running when obtain_keys has reached
        // its bound and returned; the object must not go away under it.
        auto keyring = std::make_shared<Keyring>();
        // One start: the store asks for its key at first use, loads, and saves at the quit.
        // Only the start whose keyring stalls meets the short bound; the others get the program's,
        // so a loaded machine never turns an answer into a time-out.
        const auto start = [&](const Strings& save_at_quit, std::chrono::milliseconds bound = Local_Key::kServiceTimeout) {
            open();
            PersistentItemStorage_Desktop s(*db, [&](bool sealed) {
                return Local_Key::obtain_keys(data.path(), keyring, bound, sealed);
            }, clock);
            Strings loaded = load(s);
            Sealed_Kind kind{};
            const std::string account = s.load_account_data(kind);
            // With an empty save_at_quit the start saves what it loaded, as the program does when
            // nothing was changed. After a failed load that is an empty set, which is exactly the
            // save that must not reach the stored items.
            save(s, save_at_quit.empty() ? loaded : save_at_quit, Sealed_Kind::sync_export);
            s.save_account_data(account.empty() ? "fresh account" : account);
            close();
            // Moves the clock on a minute, so each start has a time of its own.
            clock.advance(std::chrono::seconds(60));
            return std::make_pair(loaded, account);
        };
        const Strings items = {"identity with its private key", "bookmark with a password"};
        // The first start finds an empty keyring, which is Missing and not Failed, so a key is
        // made and put into the keyring, with no key file beside it. It loads nothing and then
        // seals the items under that key.
        EXPECT_TRUE(start(items).first.empty());
        ASSERT_TRUE(keyring->holds_a_key());
        EXPECT_FALSE(std::filesystem::exists(data.file("local.key")));

        keyring->set_mode(second);
        LogCapture log;
        // The bound of 50 milliseconds is for the stall alone, where it is certain to run out and
        // decides how long the test takes.
        const auto during = start({}, second == Keyring::stalls ? std::chrono::milliseconds(50) : Local_Key::kServiceTimeout);
        EXPECT_TRUE(during.first.empty());
        EXPECT_FALSE(std::filesystem::exists(data.file("local.key")));  // no new key
        bool said = false;
        for (const auto& e : log.entries()) said |= e.message.find("no new key is made") != std::string::npos;
        EXPECT_TRUE(said);

        keyring->set_mode(Keyring::works);  // a stalled call answers now, too late to matter
        const auto after = start({});
        EXPECT_EQ(after.first, items);
        // The first start loaded no record and so saved "fresh account"; that is the text expected
        // here.
        EXPECT_EQ(after.second, "fresh account");
        open();
        // A copy here would mean that some start had tried the set with a key other than the one
        // that sealed it.
        EXPECT_TRUE(tables_like("ProtobufItems_unopened_").empty());
        close();
    }
}

TEST_F(ItemStore, ASetSealedUnderAnotherKeyFoundOpensAndIsSealedAnewAtTheNextSave) {
    auto a = store(kKeyA);
    save(*a, {"one", "two"}, Sealed_Kind::sync_export);
    a->save_account_data("account");
    a.reset();

    // Keys as they stand when another one has been found: B seals whatever is saved, and A in
    // others serves only to open what is already there.
    const auto with_b_and_a = [&] {
        return std::make_unique<PersistentItemStorage_Desktop>(*db, [](bool) {
            Local_Keys keys;
            keys.key = Local_Key::from_text(kKeyB);
            keys.others.push_back(*Local_Key::from_text(kKeyA));
            return keys;
        }, clock);
    };
    auto b = with_b_and_a();
    Sealed_Kind kind{};
    EXPECT_EQ(load(*b, &kind), (Strings{"one", "two"}));
    EXPECT_EQ(kind, Sealed_Kind::sync_export);
    EXPECT_EQ(b->sealing_key_text(), kKeyB);
    // Tells which key opened the set when it was not the sealing one. Further down, with B alone
    // and the set sealed under B, the same call gives an empty text.
    EXPECT_EQ(b->loaded_items_key_text(), kKeyA);
    EXPECT_EQ(b->load_account_data(kind), "account");
    EXPECT_EQ(kind, Sealed_Kind::plain_from_before);  // to be saved again at once
    // These saves write both tables anew under B. Nothing had failed to open, so no copy is set
    // aside.
    save(*b, {"one", "two"}, Sealed_Kind::sync_export);
    b->save_account_data("account");
    EXPECT_TRUE(tables_like("ProtobufItems_unopened_").empty());
    EXPECT_TRUE(tables_like("AccountData_unopened_").empty());

    // Now sealed under B alone.
    auto only_b = store(kKeyB);
    EXPECT_EQ(load(*only_b), (Strings{"one", "two"}));
    EXPECT_EQ(only_b->loaded_items_key_text(), "");
    EXPECT_EQ(only_b->load_account_data(kind), "account");
    EXPECT_EQ(kind, Sealed_Kind::plain_items);
}

}  // namespace

namespace {

// The keys are asked for once, at the first load or save of the item set or the account record
// (not when the store is made, and not for the unsealed settings), and the store tells whether it
// already holds sealed data, so that a keyring that fails then never leads to a new key.
TEST_F(ItemStore, TheKeysAreAskedForOnceAtTheFirstSealedUse) {
    std::vector<bool> asked;  // the `sealed_data` of each call
    const auto make = [&] {
        // The database is opened here at the latest, so in the first round it does not exist
        // before the store is made.
        return std::make_unique<PersistentItemStorage_Desktop>(db ? *db : open(), [&](bool sealed) {
            asked.push_back(sealed);
            Local_Keys keys;
            keys.key = Local_Key::from_text(kKeyA);
            return keys;
        }, clock);
    };
    struct Step {
        const char* what;
        std::function<void(PersistentItemStorage&)> first_use;
    };
    const Step steps[] = {
        {"load of the item set", [](PersistentItemStorage& s) { (void)load(s); }},
        {"save of the item set", [](PersistentItemStorage& s) { save(s, {"one"}, Sealed_Kind::sync_export); }},
        {"load of the account record", [](PersistentItemStorage& s) {
             Sealed_Kind kind{};
             (void)s.load_account_data(kind);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // From the second round on the tables hold the sealed data of the round before. They are
        // cleared so that the first use again finds none and the store asks with false.
        if (db) {
            db->remove_value(kItems, "");
            db->remove_value(kAccount, "");
        }
        asked.clear();
        auto s = make();
        EXPECT_TRUE(asked.empty());
        (void)s->has_account_data();
        (void)s->get_using_synchronization();
        EXPECT_TRUE(asked.empty());
        step.first_use(*s);
        EXPECT_EQ(asked, (std::vector<bool>{false}));
        save(*s, {"one", "two"}, Sealed_Kind::sync_export);
        s->save_account_data("account");
        // The keys from the first call are kept for all later loads and saves of this store,
        // whichever of the three uses came first.
        EXPECT_EQ(asked.size(), 1u);

        // The next start finds sealed data.
        s = make();
        EXPECT_EQ(load(*s), (Strings{"one", "two"}));
        // The new store asks once more, now with true, because the set saved above is sealed. That
        // value is what keeps a key source that fails from being answered with a new key.
        EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    }
}

// A set kept because it could not be saved comes back at the next load (its kind too) while the
// stored set is the one it was changed from; one cut short or with bytes added is renamed aside,
// and one whose item does not open stays (as if another key sealed it); either way the stored set loads.
TEST_F(ItemStore, AKeptUnsavedSetLoadsOnlyWhole) {
    // change edits the bytes of the kept file between two starts. loads tells whether the set in
    // it must then come back in place of the stored one.
    struct Row {
        const char* name;
        std::function<void(std::string&)> change;
        bool loads;
        const char* aside;  // the suffix it is renamed to, or nullptr when it stays
    };
    const Row rows_[] = {
        {"whole", [](std::string&) {}, true, nullptr},
        {"cut short", [](std::string& b) { b.pop_back(); }, false, ".damaged-"},
        {"a byte added", [](std::string& b) { b.push_back('x'); }, false, ".damaged-"},
        {"another file", [](std::string& b) { b[0] = 'X'; }, false, ".damaged-"},
        // An item that does not open reads as sealed under another key: left for that start.
        {"an item changed", [](std::string& b) { b.back() = static_cast<char>(b.back() ^ 1); }, false, nullptr},
    };
    for (const Row& row : rows_) {
        SCOPED_TRACE(row.name);
        // Closes the database before its folder is removed, and makes the next store() open a new
        // one in the empty folder.
        db.reset();
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        const std::string kept = dir.file(PersistentItemStorage_Desktop::kUnsavedFile);
        {
            auto s = store();
            save(*s, {"stored"}, Sealed_Kind::sync_export);
            EXPECT_EQ(load(*s), Strings{"stored"});
            const Strings unsaved = {"stored", "unsaved"};
            ASSERT_TRUE(s->keep_unsaved_items(List(unsaved), Sealed_Kind::sync_export));
        }
        std::string bytes;
        {
            std::ifstream in(kept, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        row.change(bytes);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the store below reads the file.
        std::ofstream(kept, std::ios::binary | std::ios::trunc) << bytes;
        auto s = store();
        Sealed_Kind kind{};
        // A set that is refused costs nothing but its unsaved change: the load falls back to the
        // one item in the database and still reports its kind.
        EXPECT_EQ(load(*s, &kind), row.loads ? (Strings{"stored", "unsaved"}) : Strings{"stored"});
        EXPECT_EQ(kind, Sealed_Kind::sync_export);
        EXPECT_EQ(s->loaded_unsaved_items(), row.loads);
        int renamed = 0;
        // The name goes on after the suffix, so only its beginning is compared; exactly one
        // renamed file is expected for the damaged cases.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            renamed += row.aside && entry.path().filename().string().rfind(
                                        std::string(PersistentItemStorage_Desktop::kUnsavedFile) + row.aside, 0) == 0;
        EXPECT_EQ(renamed, row.aside ? 1 : 0);
        // Loading a whole set does not remove its file. It goes only with the save further down,
        // so a run that ends in between still has the change.
        EXPECT_EQ(std::filesystem::exists(kept), !row.aside);
        if (row.loads) {
            save(*s, {"stored", "unsaved"}, Sealed_Kind::sync_export);
            EXPECT_FALSE(std::filesystem::exists(kept));  // in the store now
        }
    }
}

// The quit's changes that can be neither saved nor kept are told at the next start, whatever the
// start before found: a set loaded whole, one sealed under a key that is gone, or a damaged one.
// The disk is full: the kept set's file cannot be written (a folder holds its name).
TEST_F(ItemStore, AChangeThatCannotBeKeptIsToldAtTheNextStartAfterEveryKindOfLoad) {
    struct Start {
        const char* what;
        std::string key;                       // the key of the run that cannot keep its change
        std::function<void(ItemStore&)> harm;  // done to the stored set before that run
    };
    const Start starts[] = {
        {"loaded whole", kKeyA, [](ItemStore&) {}},
        {"sealed under a key that is gone", kKeyB, [](ItemStore&) {}},
        {"damaged", kKeyA, [](ItemStore& t) { t.db->remove_value(kItems, "Checksum"); }},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        db.reset();
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        // The store is a temporary that is gone after this statement, so the harm below is done
        // with no store in use.
        save(*store(), {"stored"});
        start.harm(*this);
        const std::string kept = dir.file(PersistentItemStorage_Desktop::kUnsavedFile);
        {
            auto s = store(start.key);
            (void)load(*s);
            // A folder that is not empty stands where the file would go. A file can neither be
            // written under that name nor renamed over it, so keeping the set fails and the store
            // has to leave its lost mark instead.
            std::filesystem::create_directories(std::filesystem::path(kept) / "full");
            EXPECT_FALSE(s->keep_unsaved_items(List(Strings{"stored", "added"}), Sealed_Kind::plain_items));
        }
        // Clears the obstacle, so the next start meets only the mark.
        std::filesystem::remove_all(kept);
        auto next = store(start.key);
        (void)load(*next);
        EXPECT_TRUE(next->last_run_changes_lost());
        // The load that reports the loss also removes the mark, which is why the start after it
        // reports nothing.
        EXPECT_FALSE(std::filesystem::exists(dir.file(PersistentItemStorage_Desktop::kLostFile)));
        // Told once.
        auto after = store(start.key);
        (void)load(*after);
        EXPECT_FALSE(after->last_run_changes_lost());
    }
}

// A run ended while it wrote the kept set or the lost mark leaves a temporary beside
// settings.db; the store's first load removes those two files' temporaries, and nothing else.
TEST_F(ItemStore, TheFirstLoadRemovesTheStoresOwnLeftoverTemporaries) {
    // Gives the id of a process that has really ended. The child leaves through _exit, so it runs
    // none of the parent's exit handlers, and waitpid makes sure that it is gone before its id is
    // used.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string ended = std::to_string(child);
    const std::string own = std::to_string(::getpid());
    const std::string unsaved = PersistentItemStorage_Desktop::kUnsavedFile;
    const std::string lost = PersistentItemStorage_Desktop::kLostFile;
    auto s = store();
    // A temporary is named after its file, then ".part", the id of the process writing it, "_" and
    // a number. For an ended process 4242 the first is the kept set's name followed by
    // ".part4242_0".
    const std::set<std::string> leftovers = {unsaved + ".part" + ended + "_0", lost + ".part" + ended + "_7"};
    const std::set<std::string> others = {
        "settings.db.part" + ended + "_1",  // not the store's own file
        "notes.txt",
        unsaved + ".part" + own + "_2",  // this process may be writing it
    };
    for (const auto& name : leftovers) std::ofstream(dir.file(name)) << std::string(4096, 's');
    for (const auto& name : others) std::ofstream(dir.file(name)) << "x";
    (void)load(*s);
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    // The cleaning has to check both the file's name and its process: another file's temporary
    // stays though its process has ended, and the store's own stays while its process runs.
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
}

}  // namespace
