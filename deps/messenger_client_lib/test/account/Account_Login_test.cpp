// The login chain against the loopback back end: first login, re-logins, device recovery,
// version checks, credentials, backups that do not open, new accounts, logout, the datacenter
// check, and what the log never shows.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <sqlite3.h>

#include "Account_World.h"
#include "../support/Full_Disk_Vfs.h"
#include "../support/Log_Capture.h"
#include "database/Database.h"
#include "database/Database_Row.h"
#include "outgoing.pb.h"

namespace messenger_test {
namespace {

using lib::account::Login_Data;

std::vector<Bytes> sorted(std::vector<Bytes> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

struct Memo {
    std::string device_id;
    std::vector<Bytes> keys;
};

// A whole earlier session: login, the account-service id "cv-1", logout.
void session(World& w, Memo& m, const Login_Data& data = alice()) {
    w.open_root();
    ASSERT_EQ(w.login(data), 0);
    ASSERT_EQ(w.result_of(std::make_shared<lib::External_Message_Set_MyCorvelantID>("cv-1")), 0);
    m.device_id = w.device_row().device_id;
    m.keys = w.own_public_keys();
    ASSERT_EQ(m.keys.size(), 2u);
    ASSERT_EQ(w.logout(), 0);
    w.close_root();
}

int mycorvelant_error(World& w) {
    return w.on_worker([&] { return std::get<0>(w.root->account_manager().get_mycorvelant_id()).value(); });
}

// The marker row of the earlier session; "" when the file does not hold it.
std::string mycorvelant_id(World& w) {
    return w.on_worker([&] { return std::get<1>(w.root->account_manager().get_mycorvelant_id()); });
}

bool backup_file_kept(World& w) {
    return std::filesystem::exists(w.root->database_manager()->get_database_path("alice") + ".bak");
}

// One SQL statement on the closed account file of an earlier session; false when it fails.
bool on_closed_file(World& w, const std::string& sql) {
    w.open_root();
    const std::string path = w.root->database_manager()->get_database_path("alice");
    w.close_root();
    sqlite3* raw = nullptr;
    const bool done = sqlite3_open(path.c_str(), &raw) == SQLITE_OK &&
                      sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(raw);
    return done;
}

// Leaves one unsent message ("queued-1") in the outbox of the closed file.
void queue_unsent_message(World& w) {
    api::SendMessageRequest request;
    auto* message = request.add_message();
    message->mutable_id()->set_message_id("queued-1");
    message->mutable_envelope()->mutable_chat()->set_id("chat");
    message->set_content("sealed");
    ASSERT_TRUE(on_closed_file(
        w, lib::database::Database::format_query(
               "INSERT INTO Messages_To_Send (message_id, send_message_request) VALUES ('queued-1', %Q)",
               lib::database::bytes_to_db_base64(request.SerializeAsString()))));
}

// The files beside the account file that were set aside as replaced.
std::vector<std::string> replaced_files(World& w) {
    const std::filesystem::path path = w.root->database_manager()->get_database_path("alice");
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        const std::string name = entry.path().string();
        const bool companion = name.size() > 4 && (name.substr(name.size() - 4) == "-wal" || name.substr(name.size() - 4) == "-shm");
        if (name.find(".replaced-") != std::string::npos && !companion) found.push_back(name);
    }
    return found;
}

// The one value a query gives on the kept file `path`; "" when it fails.
std::string value_in(const std::string& path, const char* sql) {
    sqlite3* raw = nullptr;
    std::string value;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            raw, sql,
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &value, nullptr);
    }
    sqlite3_close(raw);
    return value;
}

// A replaced account file is kept whole (its history: the marker row; its outbox), and its unsent
// message is sent from the new file.
void the_replaced_file_is_kept_and_its_outbox_sent(World& w) {
    const auto kept = replaced_files(w);
    EXPECT_EQ(kept.size(), 1u);
    if (kept.size() != 1u) return;  // not fatal: the table's later rows still run
    EXPECT_EQ(value_in(kept[0], "SELECT value FROM _Metadata WHERE key = 'mycorvelant_id'"), "cv-1");
    EXPECT_EQ(value_in(kept[0], "SELECT message_id FROM Messages_To_Send"), "queued-1");
    EXPECT_TRUE(w.peer.wait_for_calls("sendMessage", 1, kHangBound));
}

messenger_peer::Fault reject_once(int code) {
    messenger_peer::Fault fault;
    fault.times = 1;
    fault.reject_code = code;
    fault.reject_message = "scripted";
    return fault;
}

// An earlier session with one unsent message, then an account reset that the back end refuses
// once at `method` (with `code`); the program drops its client after a failed login.
std::function<void(World&, Memo&)> failed_reset(const char* method, int code) {
    return [method, code](World& w, Memo& m) {
        session(w, m);
        queue_unsent_message(w);
        w.open_root();
        w.peer.set_fault(method, reject_once(code));
        EXPECT_NE(w.login(alice(true)), 0);
        w.close_root();
    };
}

// The queued message is sent once: it left the outbox after exactly one send.
void the_queued_message_is_sent_once(World& w) {
    EXPECT_TRUE(w.wait_until([&] { return w.count_rows("Messages_To_Send") == 0; }));
    EXPECT_EQ(w.peer.count("sendMessage"), 1u);
}

// The reset did not happen: the file goes on with its history and sends its message.
void the_account_goes_on_in_its_file(World& w) {
    EXPECT_EQ(mycorvelant_id(w), "cv-1");
    EXPECT_TRUE(replaced_files(w).empty());
    the_queued_message_is_sent_once(w);
}

struct Case {
    const char* name;
    std::function<void(World&, Memo&)> prepare;
    Login_Data login;
    int expected;
    std::function<void(World&, Memo&)> check;
};

TEST(AccountLoginTest, LoginTable) {
    const std::string other_secret = "Other-secret-31";
    const Case cases[] = {
        {"first login", [](World&, Memo&) {}, alice(), 0,
         [](World& w, Memo&) {
             const auto row = w.device_row();
             EXPECT_EQ(row.device_id.size(), 36u);
             EXPECT_EQ(row.device_type, 4);
             EXPECT_EQ(row.push_service_type, 2);
             EXPECT_EQ(w.peer.count("getPushToken", "ok"), 1u);
             EXPECT_EQ(w.peer.count("updateDeviceValidity"), 0u);
             EXPECT_EQ(w.on_worker([&] { return w.root->account_manager().device()->token(); }),
                       "push-alice-" + row.device_id);
             // The push settings sent after the fetch carry no token: a token in them would be
             // registered a second time, and the backup's notice would reach it twice.
             EXPECT_EQ(w.peer.notices("push-alice-" + row.device_id).size(), 1u);
             const auto keys = w.own_keys();
             ASSERT_EQ(keys.size(), 1u);
             ASSERT_EQ(keys[0].key_pairs.size(), 2u);
             std::vector<int> usages;
             for (const auto& pair : keys[0].key_pairs) usages.push_back(static_cast<int>(pair.key_usage));
             std::sort(usages.begin(), usages.end());
             EXPECT_EQ(usages, (std::vector<int>{3, 4}));
             EXPECT_EQ(w.backup().version(), 2);
             EXPECT_EQ(w.backup().upload_count(), 1);  // the back end held none: 0 + 1
             EXPECT_EQ(sorted(w.published()), w.own_public_keys());
             EXPECT_TRUE(w.root->account_initialised());
         }},
        {"re-login with the stored token", [](World& w, Memo& m) { session(w, m); }, alice(), 0,
         [](World& w, Memo& m) {
             EXPECT_EQ(w.peer.count("login"), 1u);
             EXPECT_EQ(w.peer.count("updateDeviceValidity"), 1u);
             EXPECT_EQ(w.device_row().device_id, m.device_id);
             EXPECT_EQ(w.own_public_keys(), m.keys);
             EXPECT_EQ(w.peer.count("setPrivateData"), 1u);
             EXPECT_EQ(w.peer.count("updateUserKeys"), 1u);
         }},
        {"re-login with an expired token", [](World& w, Memo& m) { session(w, m); w.peer.expire_tokens(); }, alice(), 0,
         [](World& w, Memo& m) {
             EXPECT_EQ(w.peer.count("login", "ok"), 2u);
             EXPECT_EQ(w.own_public_keys(), m.keys);
         }},
        {"invalid device", [](World& w, Memo& m) { session(w, m); w.peer.set_device_valid(m.device_id, false); },
         alice(), 0,
         [](World& w, Memo& m) {
             EXPECT_NE(w.device_row().device_id, m.device_id);
             EXPECT_EQ(w.device_row().device_id.size(), 36u);
             EXPECT_EQ(w.on_worker([&] { return std::get<1>(w.root->account_manager().get_datacenter()); }), "dc1.test");
             const auto ids = w.on_worker([&] { return std::get<1>(w.root->account_manager().get_private_identity_ids()); });
             EXPECT_EQ(ids, (std::vector<lib::identity::Id>{{"alice-id", "dc1.test"}}));
             EXPECT_EQ(w.peer.count("login"), 1u);  // the stored token survived
             EXPECT_EQ(mycorvelant_id(w), "cv-1");  // the same file goes on under the new device
             EXPECT_FALSE(backup_file_kept(w));
             EXPECT_TRUE(replaced_files(w).empty());  // the same file goes on
             EXPECT_EQ(w.own_public_keys(), m.keys);
             EXPECT_EQ(w.on_worker([&] { return w.root->account_manager().device()->token(); }),
                       "push-alice-" + w.device_row().device_id);
         }},
        {"changed server version",
         [](World& w, Memo& m) {
             session(w, m);
             messenger_peer::Login_Script script;
             script.server_version = 101;
             script.client_minimal_version = 13;
             w.peer.script_login(script);
             w.peer.expire_tokens();
         },
         alice(), 0,
         [](World& w, Memo& m) {
             EXPECT_NE(w.device_row().device_id, m.device_id);
             EXPECT_EQ(mycorvelant_id(w), "cv-1");
             EXPECT_FALSE(backup_file_kept(w));
             EXPECT_TRUE(replaced_files(w).empty());  // the same file goes on
         }},
        {"minimal client version 14",
         [](World& w, Memo& m) {
             session(w, m);
             messenger_peer::Login_Script script;
             script.client_minimal_version = 14;
             w.peer.script_login(script);
             w.peer.expire_tokens();
         },
         alice(), 1101,
         [](World& w, Memo&) {
             EXPECT_TRUE(w.wait_until([&] { return w.outdated.load() > 0; }));
             w.on_worker([] { return 0; });
             EXPECT_EQ(w.outdated.load(), 1);
             EXPECT_FALSE(w.root->account_initialised());
         }},
        {"refused credentials on a stored account",
         [](World& w, Memo& m) {
             session(w, m);
             w.peer.expire_tokens();
             w.peer.set_fault("login", reject_once(16));
         },
         alice(), 2001,
         [](World& w, Memo& m) {
             EXPECT_EQ(w.loggedout.load(), 0);  // the login itself answered the refusal
             EXPECT_FALSE(w.root->database_manager()->database()->is_open());
             EXPECT_TRUE(w.root->database_manager()->database_exists("alice"));
             // The file opens again with the right hash, as it was.
             ASSERT_EQ(w.login(), 0);
             EXPECT_EQ(mycorvelant_id(w), "cv-1");
             EXPECT_EQ(w.device_row().device_id, m.device_id);
             EXPECT_EQ(w.own_public_keys(), m.keys);
             EXPECT_EQ(w.peer.count("lookupUser"), 1u);
             EXPECT_TRUE(replaced_files(w).empty());
         }},
        {"permission denied on create", [](World& w, Memo&) { w.peer.set_fault("login", reject_once(7)); }, alice(),
         2004, [](World& w, Memo&) { EXPECT_FALSE(w.root->database_manager()->database_exists("alice")); }},
        {"backup sealed under another secret", [](World& w, Memo& m) { session(w, m); },
         alice(false, other_secret), 0,
         [](World& w, Memo& m) {
             const auto keys = w.own_public_keys();
             ASSERT_EQ(keys.size(), 2u);
             EXPECT_NE(keys, m.keys);
             EXPECT_EQ(w.count_rows("Private_Keys"), 2);
             const auto published = w.published();
             ASSERT_EQ(published.size(), 4u);
             EXPECT_EQ(sorted({published.begin() + 2, published.end()}), keys);
             EXPECT_EQ(w.backup().upload_count(), 2);
         }},
        {"a junk account file",
         [](World& w, Memo& m) {
             session(w, m);
             w.open_root();
             const std::string path = w.root->database_manager()->get_database_path("alice");
             w.close_root();
             std::ofstream(path, std::ios::binary) << std::string(8192, 'j');
         },
         alice(), 0,
         [](World& w, Memo& m) {
             EXPECT_EQ(w.own_public_keys(), m.keys);  // back from the server's backup
             EXPECT_EQ(w.published().size(), 2u);
             const std::string path = w.root->database_manager()->get_database_path("alice");
             int aside = 0;
             for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
                 aside += entry.path().filename().string().find(".damaged-") != std::string::npos;
             EXPECT_EQ(aside, 1);
         }},
        {"a damaged byte in the backup",
         [](World& w, Memo& m) {
             session(w, m);
             auto stored = w.backup();
             std::string data = stored.private_data();
             data.back() = static_cast<char>(data.back() ^ 0x01);
             stored.set_private_data(data);
             w.peer.set_private_data("alice", stored.SerializeAsString());
         },
         alice(), 0,
         [](World& w, Memo& m) {
             EXPECT_EQ(w.own_public_keys(), m.keys);
             EXPECT_EQ(w.count_rows("Private_Keys"), 2);
             EXPECT_EQ(w.published().size(), 2u);  // the first session's only
             EXPECT_EQ(w.backup().upload_count(), 2);
             // The fresh backup opens: the next login pulls it and uploads nothing.
             ASSERT_EQ(w.logout(), 0);
             EXPECT_EQ(w.login(), 0);
             EXPECT_EQ(w.own_public_keys(), m.keys);
             EXPECT_EQ(w.backup().upload_count(), 2);
             EXPECT_EQ(w.published().size(), 2u);
         }},
        {"changed secret without a backup",
         [](World& w, Memo& m) {
             session(w, m);
             w.peer.set_private_data("alice", "");
         },
         alice(false, other_secret), 0,
         [](World& w, Memo& m) {
             const auto keys = w.own_public_keys();
             ASSERT_EQ(keys.size(), 2u);
             EXPECT_NE(keys, m.keys);
             EXPECT_EQ(w.count_rows("Private_Keys"), 2);  // the unreadable rows went
             EXPECT_EQ(w.published().size(), 4u);
         }},
        {"backup with a 15-byte salt",
         [](World& w, Memo& m) {
             session(w, m);
             w.peer.set_private_data("alice", container(2, backup_v2(kSecret, std::string(15, 's'), {3}), 7));
         },
         alice(), 1900,
         [](World& w, Memo& m) {
             EXPECT_EQ(w.own_public_keys(), m.keys);
             EXPECT_EQ(w.peer.private_data("alice"), container(2, w.backup().private_data(), 7));
             EXPECT_EQ(w.peer.count("setPrivateData"), 1u);
         }},
        {"an account file of a replaced version",
         [](World& w, Memo& m) {
             session(w, m);
             queue_unsent_message(w);
             ASSERT_TRUE(on_closed_file(w, "UPDATE _Metadata SET value = '10' WHERE key = 'version'"));
         },
         alice(), 0,
         [](World& w, Memo&) {
             EXPECT_EQ(mycorvelant_error(w), 1003);  // the new file starts without the old rows
             the_replaced_file_is_kept_and_its_outbox_sent(w);
         }},
        {"new account over an old database",
         [](World& w, Memo& m) {
             session(w, m);
             queue_unsent_message(w);
         },
         alice(true), 0,
         [](World& w, Memo& m) {
             the_replaced_file_is_kept_and_its_outbox_sent(w);
             EXPECT_EQ(mycorvelant_error(w), 1003);
             EXPECT_EQ(w.peer.count("clearInbox", "ok"), 1u);
             EXPECT_EQ(w.peer.count("getPrivateData"), 1u);  // the first session's only
             EXPECT_NE(w.own_public_keys(), m.keys);
         }},
        // A reset whose first login fails changes nothing: the ordinary login that follows (in a
        // new client) goes on in the old file, and a reset tried again carries the message once.
        {"reset refused at login, then an ordinary login", failed_reset("login", 16), alice(), 0,
         [](World& w, Memo&) { the_account_goes_on_in_its_file(w); }},
        {"reset refused at the look-up, then an ordinary login", failed_reset("lookupUser", 14), alice(), 0,
         [](World& w, Memo&) { the_account_goes_on_in_its_file(w); }},
        {"reset without permission, then an ordinary login", failed_reset("login", 7), alice(), 0,
         [](World& w, Memo&) { the_account_goes_on_in_its_file(w); }},
        {"reset refused at login, then the reset again", failed_reset("login", 16), alice(true), 0,
         [](World& w, Memo&) {
             the_replaced_file_is_kept_and_its_outbox_sent(w);
             EXPECT_EQ(mycorvelant_error(w), 1003);
             the_queued_message_is_sent_once(w);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        Memo memo;
        c.prepare(w, memo);
        if (::testing::Test::HasFatalFailure()) return;
        if (!w.root) w.open_root();
        EXPECT_EQ(w.login(c.login), c.expected);
        c.check(w, memo);
    }
}

// A kept file recorded for its carry-over that cannot be carried is told of: one that is gone
// once (its record goes), one that does not open at each login (its record stays for the next).
TEST(AccountLoginTest, AKeptFileThatCannotBeCarriedIsToldOf) {
    struct Row {
        const char* name;
        bool junk;  // false: the kept file is gone
        bool tried_again;
    };
    for (const Row& row : {Row{"gone", false, false}, Row{"not a database", true, true}}) {
        SCOPED_TRACE(row.name);
        World w;
        Memo memo;
        session(w, memo);
        w.open_root();
        const std::string path = w.root->database_manager()->get_database_path("alice");
        w.close_root();
        const std::string kept = std::filesystem::path(path).filename().string() + ".replaced-1";
        if (row.junk) std::ofstream(path + ".replaced-1", std::ios::binary) << std::string(8192, 'j');
        ASSERT_TRUE(on_closed_file(w, "INSERT INTO _Metadata (key, value) VALUES ('carry_over:" + kept + "', '" +
                                          kept + "')"));
        for (int login = 0; login < 2; ++login) {
            std::vector<std::pair<std::string, bool>> told;
            std::mutex mutex;
            w.open_root();
            w.root->register_ui_callback("unsent_messages_not_carried", [&](lib::Message_Ptr m) {
                auto& event = static_cast<lib::External_Message_Unsent_Messages_Not_Carried&>(*m);
                std::lock_guard lock(mutex);
                told.emplace_back(event.kept_file, event.tried_again);
            });
            ASSERT_EQ(w.login(), 0);
            EXPECT_EQ(mycorvelant_id(w), "cv-1");
            const auto pending = w.on_worker([&] { return w.root->database_manager()->pending_carry_overs("alice"); });
            EXPECT_EQ(pending.size(), row.tried_again ? 1u : 0u);
            ASSERT_EQ(w.logout(), 0);
            w.close_root();
            const bool telling = login == 0 || row.tried_again;
            EXPECT_EQ(told, (telling ? std::vector<std::pair<std::string, bool>>{{kept, row.tried_again}}
                                     : std::vector<std::pair<std::string, bool>>{}));
        }
    }
}

// A replacement of the account file (an account reset, or a file of a replaced version) whose
// new file finds the disk full fails as a whole: the login answers the failure, the old file is
// the account's again (nothing set aside, nothing half made), and once there is room the queued
// message goes out once, whether the same client or a new one logs in next, and whether it
// replaces the file again or goes on in it.
TEST(AccountLoginTest, AReplacementThatFindsTheDiskFullLeavesTheQueuedMessageToBeSentOnce) {
    struct Row {
        const char* name;
        bool replaced_version;  // the file's version asks for a new file at every login
        bool new_client;
        bool reset_again;  // false: an ordinary login
    };
    for (const Row& row : {Row{"reset, same client, reset again", false, false, true},
                           Row{"reset, same client, ordinary login", false, false, false},
                           Row{"reset, new client, reset again", false, true, true},
                           Row{"reset, new client, ordinary login", false, true, false},
                           Row{"replaced version, same client", true, false, false},
                           Row{"replaced version, new client", true, true, false}}) {
        SCOPED_TRACE(row.name);
        World w;
        Memo memo;
        session(w, memo);
        queue_unsent_message(w);
        if (row.replaced_version) {
            ASSERT_TRUE(on_closed_file(w, "UPDATE _Metadata SET value = '10' WHERE key = 'version'"));
        }
        w.open_root();
        const std::string path = w.root->database_manager()->get_database_path("alice");
        Full_Disk disk(path);
        disk.set_full(true);
        EXPECT_NE(w.login(alice(/*new_account=*/!row.replaced_version)), 0);
        disk.set_full(false);
        EXPECT_GT(disk.refused(), 0);
        EXPECT_TRUE(replaced_files(w).empty());
        EXPECT_EQ(value_in(path, "SELECT value FROM _Metadata WHERE key = 'mycorvelant_id'"), "cv-1");
        EXPECT_EQ(w.peer.count("sendMessage"), 0u);
        if (row.new_client) {
            w.close_root();
            w.open_root();
        }
        ASSERT_EQ(w.login(alice(row.reset_again)), 0);
        if (row.reset_again || row.replaced_version) {
            the_replaced_file_is_kept_and_its_outbox_sent(w);
            EXPECT_EQ(mycorvelant_error(w), 1003);
            the_queued_message_is_sent_once(w);
        } else {
            the_account_goes_on_in_its_file(w);
        }
        // Carried once: a later login sends nothing more.
        ASSERT_EQ(w.logout(), 0);
        ASSERT_EQ(w.login(), 0);
        EXPECT_TRUE(w.on_worker([&] { return w.root->database_manager()->pending_carry_overs("alice"); }).empty());
        EXPECT_EQ(w.count_rows("Messages_To_Send"), 0);
        EXPECT_EQ(w.peer.count("sendMessage"), 1u);
    }
}

// A reset that ends (the program with it) after the old file was set aside, before or after the
// new file was begun, leaves its carry-over on the disk: the next login, in a new client, sends
// the queued message, once.
TEST(AccountLoginTest, AResetThatEndsAfterTheRenameLeavesTheQueuedMessageToTheNextLogin) {
    struct Row {
        const char* name;
        bool new_file_begun;  // an empty file under the account's name, as an open leaves it
    };
    for (const Row& row : {Row{"nothing after the rename", false}, Row{"the new file begun", true}}) {
        SCOPED_TRACE(row.name);
        World w;
        Memo memo;
        session(w, memo);
        queue_unsent_message(w);
        w.open_root();
        const std::string path = w.root->database_manager()->get_database_path("alice");
        ASSERT_FALSE(w.on_worker([&] { return w.root->database_manager()->set_aside_for_replacement("alice"); }));
        w.close_root();
        if (row.new_file_begun) std::ofstream(path, std::ios::binary).flush();
        w.open_root();
        ASSERT_EQ(replaced_files(w).size(), 1u);
        ASSERT_EQ(w.login(), 0);
        the_replaced_file_is_kept_and_its_outbox_sent(w);
        the_queued_message_is_sent_once(w);
        ASSERT_EQ(w.logout(), 0);
        w.close_root();
        w.open_root();
        ASSERT_EQ(w.login(), 0);
        EXPECT_TRUE(w.on_worker([&] { return w.root->database_manager()->pending_carry_overs("alice"); }).empty());
        EXPECT_EQ(w.count_rows("Messages_To_Send"), 0);
        EXPECT_EQ(w.peer.count("sendMessage"), 1u);
    }
}

// A login that fails after opening the file closes it again: the next login in the same client
// asks the back end (with its own password hash) instead of finding the file open (1001). Both
// the first login (create path) and a re-login (open path); a wrong hash, and a refusal of the
// back end's.
TEST(AccountLoginTest, AFailedLoginClosesTheFileItOpened) {
    struct Row {
        const char* name;
        bool stored_account;
        int reject_code;  // 0: the first login's hash is wrong
        int expected;
    };
    for (const Row& row : {Row{"first login, wrong hash", false, 0, 2001}, Row{"first login not found", false, 5, 1003},
                           Row{"re-login, wrong hash", true, 0, 2001}, Row{"re-login not found", true, 5, 1003}}) {
        SCOPED_TRACE(row.name);
        World w;
        Memo memo;
        if (row.stored_account) {
            session(w, memo);
            w.peer.expire_tokens();
        }
        w.open_root();
        Login_Data first = alice();
        if (row.reject_code == 0) first.password_hash = "Wrong-hash";
        else w.peer.set_fault("login", reject_once(row.reject_code));
        EXPECT_EQ(w.login(first), row.expected);
        EXPECT_FALSE(w.root->database_manager()->database()->is_open());
        EXPECT_EQ(w.login(), 0);
        EXPECT_TRUE(w.root->account_initialised());
        if (row.stored_account) EXPECT_EQ(mycorvelant_id(w), "cv-1");
        ASSERT_EQ(w.logout(), 0);
        EXPECT_EQ(w.login(), 0);
    }
}

TEST(AccountLoginTest, LogoutStopsServicesAndClosesAndALoginFollowsInTheSameRoot) {
    Log_Capture log;
    World w;
    w.open_root();
    EXPECT_EQ(w.logout(), 0);  // before any login: nothing to stop
    EXPECT_FALSE(w.root->database_manager()->database()->is_open());
    ASSERT_EQ(w.login(), 0);
    const auto keys = w.own_public_keys();
    EXPECT_EQ(w.logout(), 0);
    EXPECT_FALSE(w.root->account_initialised());
    EXPECT_FALSE(w.root->database_manager()->database()->is_open());
    EXPECT_EQ(log.count("Account_Manager", "Done service shutdown"), 1u);
    EXPECT_EQ(log.count("Database_Manager", "Failed to vacuum"), 0u);
    EXPECT_EQ(log.count("Database_Manager", "Closed sqlite db: 0"), 1u);
    ASSERT_EQ(w.login(), 0);
    EXPECT_TRUE(w.root->account_initialised());
    EXPECT_EQ(w.own_public_keys(), keys);
    // A second login without a logout finds the file open.
    EXPECT_EQ(w.login(), 1001);
}

TEST(AccountLoginTest, DatacenterOutsideTheDomainGetsNoCredentials) {
    EXPECT_TRUE(lib::account::datacenter_in_domain("dc1.test", "test"));
    EXPECT_TRUE(lib::account::datacenter_in_domain("test", "test"));
    EXPECT_TRUE(lib::account::datacenter_in_domain("anything", ""));
    EXPECT_FALSE(lib::account::datacenter_in_domain("evil-test", "test"));
    EXPECT_FALSE(lib::account::datacenter_in_domain("test.evil", "test"));
    EXPECT_FALSE(lib::account::datacenter_in_domain(".test", "test"));

    struct Case {
        const char* datacenter;
        int expected;
    };
    for (const Case& c : {Case{"evil-test", 1100}, Case{"test.evil", 1100}, Case{"dc1.test", 0}}) {
        SCOPED_TRACE(c.datacenter);
        // Create path: the look-up names the datacenter. Every target reaches the peer, so only
        // the check stands between the credentials and the named host.
        {
            World w;
            w.endpoints.resolve[std::string(c.datacenter) + ":9000"] = w.peer.address();
            w.peer.set_lookup("alice", 1, c.datacenter);
            w.open_root();
            EXPECT_EQ(w.login(), c.expected);
            EXPECT_EQ(w.root->rpc() == nullptr, c.expected != 0);
            if (c.expected != 0) {
                EXPECT_EQ(w.peer.count("login"), 0u);
            }
        }
        // Open path: a stored datacenter.
        {
            World w;
            w.endpoints.resolve[std::string(c.datacenter) + ":9000"] = w.peer.address();
            Memo memo;
            session(w, memo);
            w.open_root();
            ASSERT_FALSE(w.on_worker([&] { return w.root->database_manager()->open_account("alice"); }));
            ASSERT_FALSE(w.on_worker([&] { return w.root->account_manager().account_dao().set_datacenter(c.datacenter); }));
            ASSERT_FALSE(w.on_worker([&] { return w.root->database_manager()->close_account(); }));
            w.close_root();
            const size_t logins = w.peer.count("login");
            w.open_root();
            EXPECT_EQ(w.login(), c.expected);
            EXPECT_EQ(w.root->rpc() == nullptr, c.expected != 0);
            EXPECT_EQ(w.peer.count("login"), logins);
        }
    }
}

TEST(AccountLoginTest, LogHoldsNoSecret) {
    Log_Capture capture;
    World w;
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    const auto keys = w.own_keys();
    const auto token = w.on_worker([&] { return w.root->rpc()->get_auth_data().token; });
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(w.logout(), 0);
    std::vector<std::string> secrets = {kHash, kSecret, token};
    for (const auto& pair : keys[0].key_pairs) {
        std::string hex(pair.private_key.size() * 2 + 1, '\0');
        sodium_bin2hex(hex.data(), hex.size(), pair.private_key.data(), pair.private_key.size());
        hex.pop_back();
        secrets.push_back(hex);
        std::string upper = hex;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        secrets.push_back(upper);
        std::string base64(sodium_base64_ENCODED_LEN(pair.private_key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(base64.data(), base64.size(), pair.private_key.data(), pair.private_key.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        base64.resize(base64.find('\0'));
        secrets.push_back(base64);
    }
    const auto records = capture.records();
    ASSERT_GT(records.size(), 10u);
    for (const auto& record : records)
        for (const auto& secret : secrets)
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.channel << ": " << record.message;
}

}  // namespace
}  // namespace messenger_test
