// Password and user-name changes, the backup keys, the recovery-key file and the item fallback.
#include "account_fixture.h"
#include "recovery_key/recovery_key_store.h"
#include "tempdir/full_disk.h"

#include <fstream>

namespace com::corvelant::client::ui::mycv_test {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Keyed = std::vector<std::pair<std::uint32_t, std::string>>;

class Account_Keys : public Account_Test {
public:
    // Tests start logged in, with a known current password. A test for another status has to
    // change it, and tables set the status again for each row.
    void SetUp() override {
        Account_Test::SetUp();
        am->grade_texts = true;
        am->password = "current-password";
        am->status = acc::Account_Status::connected;
    }
    // Returning a list instead of one key also checks the number of answers. One empty text means
    // "answered, no key", while an empty list would mean that no answer came before the request
    // returned.
    std::vector<std::string> stored_key() {
        std::vector<std::string> got;
        account->request_stored_backup_key([&](const std::string& key) { got.push_back(key); });
        return got;
    }
};

// The answer is a pair: a number for the new password and a result code. A text that is too short,
// too long or not UTF-8 comes back at once with its own first number and 20, so 20 alone doesn't
// say that the password was changed.
TEST_F(Account_Keys, PasswordChange) {
    struct Row {
        const char* name;
        std::string current, next;
        acc::Account_Status status;
        acc::Account_Error manager;
        std::optional<int> event;  // the management result that arrives later
        // The first number is given even when the change fails later or isn't sent: nine
        // characters give 2 in the rows that end with 5, and twelve give 3 with the late 16. Only
        // a wrong current password leaves it at 0.
        std::pair<std::uint32_t, std::uint32_t> answer;
    };
    const auto connected = acc::Account_Status::connected;
    const auto ok = acc::Account_Error::no_error;
    const Row rows[] = {
        {"wrong current password", "nope", "new-password-123", connected, ok, std::nullopt, {0, 16}},
        {"five characters", "current-password", "abcde", connected, ok, std::nullopt, {1, 20}},
        {"not UTF-8", "current-password", std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7"), connected, ok,
         std::nullopt, {7, 20}},
        {"over 100 bytes", "current-password", std::string(101, 'x'), connected, ok, std::nullopt, {5, 20}},
        {"nine characters, changed", "current-password", "ninechars", connected, ok, 20, {2, 20}},
        {"twelve characters, refused later", "current-password", "twelve-chars", connected, ok, 16, {3, 16}},
        {"not logged in", "current-password", "ninechars", acc::Account_Status::pseudo_connected, ok, std::nullopt,
         {2, 5}},
        {"manager refuses", "current-password", "ninechars", connected, acc::Account_Error::in_process, std::nullopt,
         {2, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        am->status = row.status;
        am->scripted = row.manager;
        // A payload left by the row before would let the check below pass although this row sent
        // nothing.
        am->last_payload.reset();
        Pairs answers;
        account->change_password(row.current, row.next,
                                 [&](std::uint32_t v, std::uint32_t c) { answers.emplace_back(v, c); });
        if (row.event) {
            EXPECT_TRUE(answers.empty());
            ASSERT_TRUE(am->last_payload);
            raise_management(*row.event, am->last_payload);
            // The repeated event must find no callback left; the check for exactly one answer
            // catches a second call.
            raise_management(*row.event, am->last_payload);
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], row.answer);
    }
}

TEST_F(Account_Keys, UserNameChangeRenamesTheDefaultNicknames) {
    // A two-letter name goes with the default nickname "ab___", filled up with underscores. The
    // first identity has that nickname and is a default one, so it takes part in the renaming. The
    // second has its own nickname and is_default off, and keeps it.
    am->user_name = "ab";
    const std::string renamed_uuid = sync->new_uuid(), other_uuid = sync->new_uuid();
    ASSERT_TRUE(sync->add_identity(MyCorvelant::Identity("unique-1", renamed_uuid, "ab___")));
    auto other = MyCorvelant::Identity("unique-2", other_uuid, "someone else");
    other.is_default = false;
    ASSERT_TRUE(sync->add_identity(other));

    std::vector<std::uint32_t> codes;
    const auto code = [&](std::uint32_t c) { codes.push_back(c); };
    account->change_username("wrong", "new name", code);
    account->change_username("current-password", "", code);
    // One byte over the accepted length. An empty and an overlong name both give 15, a wrong
    // password gives 16, and all three are answered at once without a request.
    account->change_username("current-password", std::string(101, 'n'), code);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{16, 15, 15}));

    codes.clear();
    am->last_payload.reset();
    account->change_username("current-password", "a much longer user name than thirty bytes", code);
    ASSERT_TRUE(am->last_payload);
    EXPECT_TRUE(codes.empty());
    // The fake doesn't change its name by itself, so the test does it before the result is raised
    // and the handler finds the new name in the manager.
    am->user_name = "a much longer user name than thirty bytes";
    raise_management(20, am->last_payload);
    EXPECT_EQ(codes, std::vector<std::uint32_t>{20});
    // The name has 41 bytes. The nickname keeps the first 26 and adds three dots, 29 bytes in all.
    // The renaming happens once the result 20 has arrived.
    EXPECT_EQ(sync->get_identity(renamed_uuid).nickname, "a much longer user name th...");
    EXPECT_EQ(sync->get_identity(other_uuid).nickname, "someone else");

    am->status = acc::Account_Status::disconnected;
    codes.clear();
    account->change_username("current-password", "other", code);
    EXPECT_EQ(codes, std::vector<std::uint32_t>{1});
}

// A key is stored only in the row where the result is 20. Failures that the manager reports at
// once are turned into 16 or 1, while a code that arrives with the event, here 8, is passed on
// unchanged.
TEST_F(Account_Keys, NewBackupKey) {
    struct Row {
        const char* name;
        acc::Account_Status status;
        acc::Account_Error manager;
        std::optional<std::pair<int, std::string>> event;
        std::pair<std::uint32_t, std::string> answer;
        std::string stored;
    };
    const auto connected = acc::Account_Status::connected;
    const Row rows[] = {
        {"not logged in", acc::Account_Status::pseudo_connected, acc::Account_Error::no_error, std::nullopt, {1, ""}, ""},
        {"wrong password", connected, acc::Account_Error::invalid_password, std::nullopt, {16, ""}, ""},
        {"refused", connected, acc::Account_Error::offline, std::nullopt, {1, ""}, ""},
        {"refused by the service", connected, acc::Account_Error::no_error, std::make_pair(8, std::string()), {8, ""}, ""},
        {"made", connected, acc::Account_Error::no_error, std::make_pair(20, std::string("NEW-KEY")), {20, "NEW-KEY"},
         "NEW-KEY"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one account, so a key kept by an earlier row has to go before the stored
        // text of this one can be judged.
        account->delete_stored_backup_key();
        am->status = row.status;
        am->scripted = row.manager;
        am->last_payload.reset();
        Keyed answers;
        account->request_new_backup_key("current-password",
                                        [&](std::uint32_t c, const std::string& k) { answers.emplace_back(c, k); });
        if (row.event) {
            ASSERT_TRUE(am->last_payload);
            EXPECT_TRUE(answers.empty());
            raise_key(row.event->first, row.event->second, am->last_payload);
            raise_key(row.event->first, row.event->second, am->last_payload);
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], row.answer);
        EXPECT_EQ(stored_key(), std::vector<std::string>{row.stored});
    }
}

TEST_F(Account_Keys, AKeyForAPageThatArrivesLoggedOutWaitsForTheLogin) {
    am->last_payload.reset();
    Keyed answers;
    account->request_new_backup_key("current-password",
                                    [&](std::uint32_t c, const std::string& k) { answers.emplace_back(c, k); });
    const auto payload = am->last_payload;
    ASSERT_TRUE(payload);
    // Only the manager's answer to a status query changes here; no status event is raised. The key
    // then arrives while the account isn't logged in, and the page gets nothing yet.
    am->status = acc::Account_Status::connecting;
    raise_key(20, "LATER-KEY", payload);
    EXPECT_TRUE(answers.empty());
    raise_status(2);
    // These two events make up the login. The kept answer is delivered after them, with its code
    // and key as they arrived, and the key can then also be read back as the stored one.
    raise_result(5, nullptr);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(20u, std::string("LATER-KEY")));
    EXPECT_EQ(stored_key(), std::vector<std::string>{"LATER-KEY"});
}

// The stored text has exactly two parts with a space between them: a check value and the sealed
// key. The key is opened from the second part and handed out only if the first part belongs to it.
// In all other rows the page gets an empty text.
TEST_F(Account_Keys, AStoredKeyIsHandedOutOnlyWhenItsCheckValueMatches) {
    const struct {
        const char* name;
        std::string text;
        std::string answer;
    } rows[] = {
        {"sound", "derived:KEY sealed:KEY", "KEY"},
        {"wrong check value", "derived:OTHER sealed:KEY", ""},
        {"one part", "sealed:KEY", ""},
        {"three parts", "derived:KEY sealed:KEY extra", ""},
        {"undecryptable", "derived:KEY garbage", ""},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            RecoveryKeyStore file(folder.path());
            // Loading first tells the store which file it works on, so that save() writes to the
            // one the account will read. The block ends the store before the account opens that
            // file.
            file.load("stored_key_derived");
            ASSERT_TRUE(file.save(row.text));
        }
        raise_status(2);
        raise_result(2, nullptr);  // loads the account's file
        EXPECT_EQ(stored_key(), std::vector<std::string>{row.answer});
    }
    account->delete_stored_backup_key();
    EXPECT_EQ(stored_key(), std::vector<std::string>{""});
    // Deleting has to remove the file as well as the key in memory, or the next login would load
    // it again.
    EXPECT_FALSE(std::filesystem::exists(dir() / "storage" / "stored_key_derived"));
}

// A new key that cannot be kept lives only in memory: the page hears it at once (to have it
// written down), a reloading page hears it again, and a key saved later ends the notice.
TEST_F(Account_Keys, ANewKeyThatCannotBeSavedIsToldToThePage) {
    raise_status(2);
    raise_result(2, nullptr);  // the account's file name
    const struct {
        const char* name;
        bool full_disk;
    } cases[] = {{"a full disk", true}, {"a file where the storage folder should be", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.clear();
        // Clears what the case before left behind, so that each case fails for its own reason
        // only.
        std::filesystem::remove_all(dir() / "storage");
        // An ordinary file now has the folder's name, so the folder can't be created and nothing
        // can be saved below it.
        if (!c.full_disk) std::ofstream(dir() / "storage") << "not a folder";
        am->last_payload.reset();
        Keyed answers;
        account->request_new_backup_key("current-password",
                                        [&](std::uint32_t code, const std::string& k) { answers.emplace_back(code, k); });
        ASSERT_TRUE(am->last_payload);
        {
            std::optional<cvtest::FullDisk> full;
            // The disk is full only inside this block, around the event that tries to save. When
            // the optional is destroyed, later writes work again. The assertion makes sure that
            // the condition really holds, or the case would prove nothing.
            if (c.full_disk) ASSERT_TRUE(full.emplace().active());
            raise_key(20, "UNSAVED-KEY", am->last_payload);
        }
        // The answer is still 20 with the key: it was made and is valid, and only keeping it
        // failed. That failure reaches the page separately, as a notice.
        EXPECT_EQ(answers, (Keyed{{20, "UNSAVED-KEY"}}));
        ASSERT_EQ(count("recovery_key_not_saved"), 1);
        ASSERT_EQ(page.texts.size(), 1u);
        EXPECT_NE(page.texts[0], "");
        // The notice must not contain the key itself.
        EXPECT_EQ(page.texts[0].find("UNSAVED-KEY"), std::string::npos);
        EXPECT_EQ(account->recovery_key_not_saved(), page.texts[0]);
    }
    page.clear();
    // Removes the file that blocked the folder, so the next key can be saved. Success then sends
    // no notice and also empties the text that a reloading page would ask for.
    std::filesystem::remove_all(dir() / "storage");
    am->last_payload.reset();
    account->request_new_backup_key("current-password", [](std::uint32_t, const std::string&) {});
    ASSERT_TRUE(am->last_payload);
    raise_key(20, "SAVED-KEY", am->last_payload);
    EXPECT_EQ(count("recovery_key_not_saved"), 0);
    EXPECT_EQ(account->recovery_key_not_saved(), "");
}

// Here request_triggered is the reply that means "sent, wait for the event". A plain no_error is
// already the final answer and gives 9, unlike in the other requests, where it means that an event
// will follow. Other errors at once give 10, and a missing login gives 1.
TEST_F(Account_Keys, UseBackupKey) {
    struct Row {
        const char* name;
        acc::Account_Status status;
        acc::Account_Error manager;
        std::optional<int> event;
        std::uint32_t answer;
    };
    const auto connected = acc::Account_Status::connected;
    const Row rows[] = {
        {"not logged in", acc::Account_Status::disconnected, acc::Account_Error::no_error, std::nullopt, 1},
        {"sent", connected, acc::Account_Error::request_triggered, 17, 17},
        {"answered at once, well", connected, acc::Account_Error::no_error, std::nullopt, 9},
        {"answered at once, badly", connected, acc::Account_Error::invalid_data, std::nullopt, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        am->status = row.status;
        am->scripted = row.manager;
        am->last_payload.reset();
        std::vector<std::uint32_t> codes;
        account->use_backup_key("AAAA-BBBB", [&](std::uint32_t c) { codes.push_back(c); });
        if (row.event) {
            EXPECT_TRUE(codes.empty());
            raise_management(*row.event, am->last_payload);
        }
        EXPECT_EQ(codes, std::vector<std::uint32_t>{row.answer});
    }
}

TEST_F(Account_Keys, ItemFallbackTakesTheWaitingKey) {
    Keyed answers;
    const auto keep = [&](std::uint32_t c, const std::string& k) { answers.emplace_back(c, k); };
    // A key without a payload belongs to no request, so it is kept until an item fallback takes
    // it.
    raise_key(20, "WAITING-KEY", nullptr);
    account->start_item_fallback(keep);
    const auto first = am->last_payload;
    ASSERT_TRUE(first);
    EXPECT_TRUE(answers.empty());
    account->start_item_fallback(keep);
    const auto second = am->last_payload;
    // Each call has its own payload, which decides whose callback is answered. The first gets the
    // waiting key with 20, the second gets 3 and no key, and the repeated event for the first adds
    // nothing.
    raise_management(20, first);
    raise_management(20, first);
    raise_management(3, second);
    EXPECT_EQ(answers, (Keyed{{20, "WAITING-KEY"}, {3, ""}}));
    EXPECT_EQ(stored_key(), std::vector<std::string>{"WAITING-KEY"});
    // Event 2 without a payload writes nothing; with one of another kind it is an error.
    raise_management(20, nullptr);
    EXPECT_FALSE(app_log.contains("failed to call management callback"));
    // A missing payload is normal and stays quiet, but a payload that isn't a management request
    // is logged as an error.
    raise_management(20, std::make_shared<Payload>());
    EXPECT_TRUE(app_log.contains("[error] failed to call management callback"));
}

// Covers the ways a secret passes through the glue: a key that nobody asked for, a new password, a
// key made on request and a key typed in by the user. A new path for secrets needs a step here
// too.
TEST_F(Account_Keys, NoSecretReachesTheLog) {
    raise_key(20, "SECRET-KEY-1", nullptr);
    account->change_password("current-password", "SECRET-PASS-2", [](std::uint32_t, std::uint32_t) {});
    raise_status(2);
    raise_result(5, nullptr);
    account->request_new_backup_key("current-password", [](std::uint32_t, const std::string&) {});
    raise_key(20, "SECRET-KEY-3", am->last_payload);
    account->use_backup_key("SECRET-KEY-4", [](std::uint32_t) {});
    // The test secrets share the prefix "SECRET", so one search finds any of them, also when only
    // the beginning was logged.
    for (const char* secret : {"SECRET", "current-password"}) EXPECT_FALSE(app_log.contains(secret)) << secret;
}

}  // namespace
}  // namespace com::corvelant::client::ui::mycv_test
