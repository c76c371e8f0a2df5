// The account commands, the accessors, the version check, the logout after refused credentials,
// the identity update, and what the back end may send that a login must survive.
#include <limits>
#include <set>

#include "Account_World.h"
#include "../support/Log_Capture.h"

namespace messenger_test {
namespace {

using lib::account::Login_Data;

// Yields null when the reply has another type or never came, so callers assert on the pointer
// before they read its fields.
std::shared_ptr<lib::External_Message_Desktop_Push_Init_Return> desktop_push(World& w) {
    return std::dynamic_pointer_cast<lib::External_Message_Desktop_Push_Init_Return>(
        w.command(std::make_shared<lib::External_Message_Desktop_Push_Init>()));
}

// The DAO is read on the worker, where the client's own work runs. Version and error number come
// back as one tuple, so a single comparison covers both: a stored version 5 reads as (5, 0).
std::tuple<int64_t, int> stored_server_version(World& w) {
    return w.on_worker([&] {
        auto [version, error] = w.root->account_manager().account_dao().get_last_known_server_version();
        return std::make_tuple(version, error.value());
    });
}

// Starts from a fresh script rather than the one the World set, so whatever is not one of the two
// versions takes its default. It has to run before the login that should meet it.
void script_versions(World& w, int64_t server, int64_t minimal) {
    messenger_peer::Login_Script script;
    script.server_version = server;
    script.client_minimal_version = minimal;
    w.peer.script_login(script);
}

// The "once" in the name is checked inside World::command, which adds a failure when a second
// reply to the same command arrives.
TEST(AccountManagerTest, PushSetUpsAnswerOnceBeforeAndAfterALogin) {
    World w;
    w.open_root();
    auto before = desktop_push(w);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->error.value(), 1001);
    EXPECT_EQ(before->datacenter, "");
    EXPECT_EQ(before->token, "");
    // result_of gives -1 for a reply that is not an External_Message_Empty, so this number also
    // proves the type of the reply.
    EXPECT_EQ(w.result_of(std::make_shared<lib::External_Message_Mobile_Push_Init>("tok")), 1210);

    ASSERT_EQ(w.login(), 0);
    auto after = desktop_push(w);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->error.value(), 0);
    EXPECT_EQ(after->datacenter, "dc1.test");
    // The expected token ends in the device id the client stored, so a set-up done for any other
    // device id would fail here.
    EXPECT_EQ(after->token, "push-alice-" + w.device_row().device_id);

    // A push token handed over: set on the device, then the push settings go to the back end.
    const size_t updates = w.peer.count("updatePushMessageInfo");
    // An empty token is accepted too and still leads to one call. The count taken just before
    // keeps the calls made by the login out of the comparison.
    EXPECT_EQ(w.result_of(std::make_shared<lib::External_Message_Mobile_Push_Init>("")), 0);
    EXPECT_EQ(w.peer.count("updatePushMessageInfo"), updates + 1);
}

TEST(AccountManagerTest, AccountServiceIdIdentitiesAndTheirAccessors) {
    // Declared before the World and therefore destroyed after it, so the capture is still there
    // while the client closes and logs.
    Log_Capture log;
    World w;
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    EXPECT_EQ(w.result_of(std::make_shared<lib::External_Message_Set_MyCorvelantID>("first")), 0);
    EXPECT_EQ(w.result_of(std::make_shared<lib::External_Message_Set_MyCorvelantID>("second")), 0);
    // Two sets in a row must leave the later value, which is the second half of the returned pair.
    EXPECT_EQ(w.on_worker([&] { return std::get<1>(w.root->account_manager().get_mycorvelant_id()); }), "second");
    EXPECT_EQ(log.count("Account_Manager", "Setting myCV ID: second"), 1u);

    auto& manager = w.root->account_manager();
    // Id and datacenter must both match: the same "alice-id" on "dc2.test" is not one of the
    // account's identities.
    EXPECT_TRUE(w.on_worker([&] { return manager.is_private_identity({"alice-id", "dc1.test"}); }));
    EXPECT_FALSE(w.on_worker([&] { return manager.is_private_identity({"alice-id", "dc2.test"}); }));
    auto reply = std::dynamic_pointer_cast<lib::External_Message_Get_Private_Identities_Return>(
        w.command(std::make_shared<lib::External_Message_Get_Private_Identities>()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->identities, (std::vector<lib::identity::Private_Id>{{{"alice-id", "dc1.test"}, "Alice"}}));

    // The sign-in raised the list once (a new account has no chat to learn its identities from).
    EXPECT_EQ(w.identities_updated.load(), 1);
    // The callback stores the list before it raises the counter, so the counter is checked first
    // and the list read after it.
    EXPECT_EQ(w.last_identities.size(), 1u);

    // The back end announces a changed list: fetched, stored, raised with the whole list.
    messenger_peer::Account account{"alice", kHash, "dc1.test", {{"alice-id", "Alice"}, {"alice-2", "Work"}}};
    // Same username and hash as the account the World made, now with a second identity, so the
    // list is the only thing that differs.
    w.peer.add_account(account);
    std::promise<std::error_code> done;
    w.on_worker([&] {
        // on_worker returns when this call returns, which may be before the new list has been
        // fetched. The promise carries the real end, and the test thread waits on it so that the
        // worker stays free to do the fetch.
        manager.handle_private_identity_updated([&](const std::error_code& e) { done.set_value(e); });
        return 0;
    });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    EXPECT_FALSE(future.get());
    EXPECT_EQ(w.identities_updated.load(), 2);
    EXPECT_EQ(w.last_identities.size(), 2u);
}

TEST(AccountManagerTest, AccountWithoutIdentitiesHasAnEmptyList) {
    World w;
    // Takes the place of the World's account under the same name, and must do so before the login
    // that reads the identities.
    w.peer.add_account({"alice", kHash, "dc1.test", {}});
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    auto reply = std::dynamic_pointer_cast<lib::External_Message_Get_Private_Identities_Return>(
        w.command(std::make_shared<lib::External_Message_Get_Private_Identities>()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error.value(), 0);
    EXPECT_TRUE(reply->identities.empty());
    EXPECT_EQ(w.peer.count("updateUserKeys"), 0u);  // no identity: nothing made or sent
}

TEST(AccountManagerTest, VersionCheckStoresTheServerVersionAndForcesANewDeviceOnAChange) {
    World w;
    script_versions(w, 5, 13);
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    // No earlier version is stored at the first login, and that does not count as a change.
    EXPECT_FALSE(w.root->account_manager().server_version_changed());
    EXPECT_FALSE(w.root->account_manager().client_outdated());
    EXPECT_EQ(stored_server_version(w), std::make_tuple(int64_t{5}, 0));
    // Read before the logout, because the row comes from the database of the account that is
    // logged in.
    const std::string first_device = w.device_row().device_id;
    ASSERT_EQ(w.logout(), 0);

    // Only the server version moves, from 5 to 6, while the minimal client version stays 13. The
    // new device id below can thus be put down to the server version alone.
    script_versions(w, 6, 13);
    w.peer.expire_tokens();
    ASSERT_EQ(w.login(), 0);
    EXPECT_TRUE(w.root->account_manager().server_version_changed());
    const std::string second_device = w.device_row().device_id;
    EXPECT_NE(second_device, first_device);
    ASSERT_EQ(w.logout(), 0);

    // The same version again: the device stays.
    w.peer.expire_tokens();
    ASSERT_EQ(w.login(), 0);
    EXPECT_FALSE(w.root->account_manager().server_version_changed());
    EXPECT_EQ(w.device_row().device_id, second_device);
}

TEST(AccountManagerTest, RefusedCredentialsAfterALoginLogOutOnce) {
    World w;
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    // The password changed on the back end; the next implicit login is refused.
    w.peer.add_account({"alice", "changed", "dc1.test", {{"alice-id", "Alice"}}});
    w.peer.expire_tokens();
    std::promise<std::error_code> done;
    w.on_worker([&] {
        w.root->account_manager().handle_private_identity_updated([&](const std::error_code& e) { done.set_value(e); });
        return 0;
    });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    // The command that met the refusal ends with 2001, while the logged-out event it sets off
    // carries 1003. The two are checked apart because they reach different receivers.
    EXPECT_EQ(future.get().value(), 2001);
    // The event may arrive after the command's callback has run, so the counter is waited for
    // instead of being read at once.
    EXPECT_TRUE(w.wait_until([&] { return w.loggedout.load() > 0; }));
    // An empty job is queued behind the work already waiting on the worker. A second logged-out
    // event in that queue would be counted before the exact check that follows.
    w.on_worker([] { return 0; });
    EXPECT_EQ(w.loggedout.load(), 1);
    EXPECT_EQ(w.loggedout_error.load(), 1003);
    EXPECT_FALSE(w.root->account_initialised());
    EXPECT_FALSE(w.root->database_manager()->database()->is_open());
}

TEST(AccountManagerTest, LogoutBeforeAnyLoginWarnsAndSucceeds) {
    Log_Capture log;
    World w;
    w.open_root();
    // With no account open the logout still answers 0; the missing device shows only as a warning
    // in the log.
    EXPECT_EQ(w.logout(), 0);
    EXPECT_EQ(log.count("Account_Manager", "Missing device on shutdown"), 1u);
    EXPECT_FALSE(w.root->database_manager()->database()->is_open());
}

// What the back end may send at a first login, and the login's one answer.
TEST(AccountManagerTest, FirstLoginSurvivesWhatTheBackEndSends) {
    // Static, so the lambdas below can pass it to make_tuple, which takes it by reference, without
    // capturing it. They need no captures at all that way.
    static constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // prepare shapes the peer before the client opens, expected is the login's result, and check
    // looks at what is left afterwards. An empty check means the result says enough.
    struct Case {
        const char* name;
        std::function<void(World&)> prepare;
        int expected;
        std::function<void(World&)> check;
    };
    // The login succeeds in these cases, so the proof lies in the DAO: reading the version gives
    // error 1003 instead of a stored 0 or -1.
    const auto no_version_stored = [](World& w) { EXPECT_EQ(std::get<1>(stored_server_version(w)), 1003); };
    // Lookup results 0, 3 and 7 share the error 2010, while 2 ends with 1003. Result 1 is what the
    // World scripts for a known account, and it fails with 1001 once the datacenter is empty. For
    // the minimal client version the border lies between 13, which passes, and 14, which is
    // refused with 1101 and raises the outdated event once.
    const Case cases[] = {
        {"lookup result 0", [](World& w) { w.peer.set_lookup("alice", 0, "dc1.test"); }, 2010, {}},
        {"lookup result 3", [](World& w) { w.peer.set_lookup("alice", 3, "dc1.test"); }, 2010, {}},
        {"lookup result 7", [](World& w) { w.peer.set_lookup("alice", 7, "dc1.test"); }, 2010, {}},
        {"lookup not found", [](World& w) { w.peer.set_lookup("alice", 2, ""); }, 1003, {}},
        {"found without a datacenter", [](World& w) { w.peer.set_lookup("alice", 1, ""); }, 1001, {}},
        {"server version 0", [](World& w) { script_versions(w, 0, 13); }, 0, no_version_stored},
        {"server version -1", [](World& w) { script_versions(w, -1, 13); }, 0, no_version_stored},
        {"largest server version", [](World& w) { script_versions(w, kMax, 13); }, 0,
         [](World& w) { EXPECT_EQ(stored_server_version(w), std::make_tuple(kMax, 0)); }},
        {"minimal client version 13", [](World& w) { script_versions(w, 100, 13); }, 0,
         [](World& w) { EXPECT_EQ(w.outdated.load(), 0); }},
        {"minimal client version 14", [](World& w) { script_versions(w, 100, 14); }, 1101,
         [](World& w) { EXPECT_TRUE(w.wait_until([&] { return w.outdated.load() == 1; })); }},
        {"largest minimal client version", [](World& w) { script_versions(w, 100, kMax); }, 1101,
         [](World& w) { EXPECT_TRUE(w.wait_until([&] { return w.outdated.load() == 1; })); }},
        {"identities holding @ or NUL",
         [](World& w) {
             // The explicit length of 6 keeps the NUL and the two letters after it. Built from the
             // literal alone, the string would end at "nul" and be an ordinary id, and the case
             // would test nothing.
             w.peer.add_account({"alice", kHash, "dc1.test",
                                 {{"bad@id", "A"}, {"alice-id", "Alice"}, {std::string("nul\0id", 6), "N"}}});
         },
         0,
         [](World& w) {
             // The two malformed ids are dropped one by one: the login still gives 0 and the
             // well-formed identity between them survives.
             const auto ids = w.on_worker([&] { return std::get<1>(w.root->account_manager().get_private_identity_ids()); });
             EXPECT_EQ(ids, (std::vector<lib::identity::Id>{{"alice-id", "dc1.test"}}));
         }},
        {"an empty push token", [](World& w) { w.peer.set_empty_push_tokens(true); }, 1001,
         [](World& w) { EXPECT_EQ(w.peer.count("updatePushMessageInfo"), 0u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, peer and client, so the login really is a first one and
        // no stored version or device carries over.
        World w;
        c.prepare(w);
        w.open_root();
        EXPECT_EQ(w.login(), c.expected);
        // Calling an empty std::function throws, hence the test before the call.
        if (c.check) c.check(w);
    }
}

// Backups that are malformed (not sealed under another secret) end the login and delete nothing.
TEST(AccountManagerTest, MalformedBackupsKeepTheOwnKeysAndTheServerBackup) {
    // An unknown container version gives 1101, while version 2 with unusable content gives 1900.
    // The version 3 case holds data built in the version 2 layout, so the number alone causes its
    // refusal.
    const struct Case {
        const char* name;
        std::string stored;
        int expected;
    } cases[] = {
        {"version 0", container(0, "data"), 1101},
        {"version 3", container(3, backup_v2(kSecret, std::string(32, 's'), {3})), 1101},
        {"garbage", container(2, "\x0a\xff\x01"), 1900},
        {"key usage 0", container(2, backup_v2(kSecret, std::string(32, 's'), {0})), 1900},
        {"key usage 7", container(2, backup_v2(kSecret, std::string(32, 's'), {7})), 1900},
    };
    World w;
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    // The keys made by the first, successful login are the reference for all cases.
    // own_public_keys sorts them, so the comparison does not depend on row order.
    const auto keys = w.own_public_keys();
    ASSERT_EQ(w.logout(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced while logged out, so the next login is the one that meets the malformed backup.
        w.peer.set_private_data("alice", c.stored);
        EXPECT_EQ(w.login(), c.expected);
        // The login has failed, yet the account's keys can still be read. The logout at the end of
        // each round then closes the account for the next case.
        EXPECT_EQ(w.own_public_keys(), keys);
        EXPECT_EQ(w.peer.private_data("alice"), c.stored);
        EXPECT_EQ(w.logout(), 0);
    }
    // The single upload belongs to the first login. Had any failed login written its own backup
    // over the stored one, the count would be higher.
    EXPECT_EQ(w.peer.count("setPrivateData"), 1u);
}

TEST(AccountManagerTest, ALoginStillRunningWhenTheClientEndsLeavesNothingBehind) {
    World w;
    w.open_root();
    // The login call is never answered: the client's end drops the login's chain, which ends
    // the account manager's running command after the manager is gone.
    messenger_peer::Fault silent;
    // The peer swallows the request without an answer, which keeps the login pending for as long
    // as the test needs.
    silent.drop_request = true;
    w.peer.set_fault("login", silent);
    // Shared with the callback, which may run or be destroyed while the client closes.
    auto replies = std::make_shared<std::atomic<int>>(0);
    // Sent directly because World::login would wait for the reply, run into the bound and report a
    // failure.
    w.root->send_message(std::make_shared<lib::External_Message_Login>("alice", kHash, "test", kSecret, false),
                         [replies](lib::Message_Ptr) { ++*replies; });
    // Closing before the call has reached the peer would test a login that had barely begun; this
    // makes sure it is in flight.
    ASSERT_TRUE(w.peer.wait_for_calls("login", 1, kHangBound));
    w.close_root();
    // Both outcomes are allowed: the dropped chain may end the command with one reply or with
    // none, but never with two.
    EXPECT_LE(replies->load(), 1);
}

// One client, two accounts one after the other: the second runs on its own connection and token,
// and the first account's keys and backup on the back end stay as they were.
TEST(AccountManagerTest, ALogoutEndsTheAccountsConnectionAndTheNextLoginOpensItsOwn) {
    World w;
    w.peer.add_account({"bob", kHash, "dc1.test", {{"bob-id", "Bob"}}});
    // The World scripts the lookup for alice only, so bob needs an entry of his own.
    w.peer.set_lookup("bob", 1, "dc1.test");
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    // Taken while alice is logged in, as the reference for what bob's login must leave unchanged.
    const auto alice_published = w.published("alice-id");
    const std::string alice_backup = w.peer.private_data("alice");
    ASSERT_FALSE(alice_published.empty());
    ASSERT_FALSE(alice_backup.empty());
    ASSERT_EQ(w.logout(), 0);
    // The connection must be gone right after the logout, not merely replaced when the next login
    // opens one.
    EXPECT_EQ(w.on_worker([&] { return w.root->rpc(); }), nullptr);

    // Splits the peer's call log in two: entries below this index belong to alice's session, those
    // from it on to bob's.
    const size_t calls_before = w.peer.calls().size();
    ASSERT_EQ(w.login({"bob", kHash, "test", kSecret, false}), 0);
    auto [error, ids] = w.on_worker([&] { return w.root->account_manager().get_private_identity_ids(); });
    ASSERT_FALSE(error);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].id, "bob-id");
    EXPECT_FALSE(w.published("bob-id").empty());
    EXPECT_EQ(w.published("alice-id"), alice_published);
    EXPECT_EQ(w.peer.private_data("alice"), alice_backup);
    EXPECT_FALSE(w.peer.private_data("bob").empty());
    // Bob's calls log in as bob first and carry none of alice's tokens.
    const auto calls = w.peer.calls();
    // Calls without a token are left out of the set. An empty entry would match every later call
    // that carries no token either, and the check would fail for the wrong reason.
    std::set<std::string> alice_tokens;
    for (size_t i = 0; i < calls_before; ++i)
        if (!calls[i].authorization.empty()) alice_tokens.insert(calls[i].authorization);
    for (size_t i = calls_before; i < calls.size(); ++i)
        EXPECT_EQ(alice_tokens.count(calls[i].authorization), 0u) << calls[i].method;
}

// Covers both an existing and a new account. The empty call log shows that not even the lookup was
// asked, and the missing database that no account file was made.
TEST(AccountManagerTest, AnEmptySecretIsRefusedBeforeAnythingIsMadeOrAsked) {
    World w;
    w.open_root();
    EXPECT_EQ(w.login(alice(false, "")), 1001);
    EXPECT_EQ(w.login(alice(true, "")), 1001);
    EXPECT_TRUE(w.peer.calls().empty());
    EXPECT_FALSE(w.root->database_manager()->database_exists("alice"));
    // The refusals leave the client usable: the same one logs in with a proper secret.
    EXPECT_EQ(w.login(), 0);
}

// A file a newer version wrote is refused with the outdated-client error and stays as it was:
// no table is made in it, its version stays.
TEST(AccountManagerTest, AnAccountFileOfANewerVersionIsRefusedAndLeftAsItIs) {
    World w;
    w.open_root();
    ASSERT_EQ(w.login(), 0);
    ASSERT_EQ(w.logout(), 0);
    auto* manager = w.root->database_manager();
    // Sorted by name, so two snapshots can be compared directly. The account's database must be
    // open when this runs.
    const auto tables = [&] {
        return w.on_worker([&] {
            auto [error, names] = manager->database()->select_query<std::string>(
                "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                [](const lib::database::IDatabase_Row& row) { return row.get_string(0); });
            EXPECT_FALSE(error);
            return names;
        });
    };
    std::vector<std::string> before;
    w.on_worker([&] {
        // Opened through the database manager and not by a login, so the file can be altered
        // without the login's own steps running on it.
        EXPECT_FALSE(manager->open_account("alice"));
        // The dropped table is the probe: a login that created missing tables before checking the
        // version would bring it back, and the later snapshot would differ. Note that this call
        // returns true on success, while its neighbours return an error that is false on success.
        EXPECT_TRUE(manager->database()->execute_query("DROP TABLE Received_Nonces"));
        EXPECT_FALSE(manager->database()->set_metadata("version", "99"));
        return 0;
    });
    // Taken after the drop and before the close, since it needs the altered file open.
    before = tables();
    // The login has to open the file itself and find version 99 there.
    w.on_worker([&] { return manager->close_account(); });
    EXPECT_EQ(w.login(), 1101);
    EXPECT_FALSE(w.root->account_initialised());
    w.on_worker([&] {
        // The refused login must not leave the file open. It is then opened directly once more,
        // only to look inside.
        EXPECT_FALSE(manager->database()->is_open());
        EXPECT_FALSE(manager->open_account("alice"));
        return 0;
    });
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(w.on_worker([&] { return std::get<1>(manager->database()->get_metadata("version")); }), "99");
}

}  // namespace
}  // namespace messenger_test
