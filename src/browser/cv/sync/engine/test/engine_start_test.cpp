// Construction, start with the local key, login with a kept record, stop.
#include "engine_fixture.h"

namespace com::corvelant::client::ui::sync::test {
namespace {

// Feeds each row's section to endpoints_from and compares the lists it builds. The first two rows
// differ in where slashes stand: the api address gets one added when it lacks it, the bucket
// address is joined just as written.
TEST(SyncEngineEndpoints, FromTheApiSection) {
    struct Case {
        Api_Section api;
        std::string auth, bucket, push;
        bool empty;
    } cases[] = {
        {{"https://api.test", "https://b.test/", "push.test:1"}, "https://api.test/authentication",
         "https://b.test/static_integration_info", "push.test:1", false},
        {{"https://api.test/", "https://b.test", ""}, "https://api.test/authentication",
         "https://b.teststatic_integration_info", "", false},
        {{"", "https://b.test/", "push.test:1"}, "", "", "", true},
        // The badge list's address is taken also without the other addresses.
        {{"https://api.test", "https://b.test/", "push.test:1", "http://127.0.0.1:9/list"},
         "https://api.test/authentication", "https://b.test/static_integration_info", "push.test:1", false},
        {{"", "", "", "http://127.0.0.1:9/list"}, "", "", "", true},
    };
    for (const auto& c : cases) {
        const auto e = Sync_Impl::endpoints_from(c.api);
        // Compared before the branch below, since the badge list must come through for the empty
        // rows as well: the last row has only that address and still keeps it.
        EXPECT_EQ(e.badge_list, c.api.badges_list);
        if (c.empty) {
            EXPECT_TRUE(e.authentication.empty() && e.push.empty() && e.static_integration_info.empty());
            // Leaving here also keeps the url.back() call further down off an empty string, where
            // it would be undefined.
            continue;
        }
        EXPECT_EQ(e.authentication, std::vector<std::string>{c.auth});
        EXPECT_EQ(e.messenger, std::vector<std::string>{c.api.url + (c.api.url.back() == '/' ? "" : "/") + "messenger"});
        EXPECT_EQ(e.static_integration_info, std::vector<std::string>{c.bucket});
        EXPECT_EQ(e.push, std::vector<std::string>{c.push});  // one entry, also when empty
    }
}

// The local key reaches the library for every kind of stored set: at init for an export, else
// afterwards; sets from before sealing are written again at once.
TEST_F(Engine_Test, LocalKeyHandedOverForEachKind) {
    struct Case {
        Sealed_Kind kind;
        bool key_at_init;
        int saves_after_start;
    } cases[] = {
        {Sealed_Kind::sync_export, true, 0},
        {Sealed_Kind::plain_items, false, 0},
        {Sealed_Kind::plain_from_before, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        make([&](Memory_Item_Storage& s) {
            s.items = {bookmark_record("", "a"), bookmark_record("", "b")};
            s.items_kind = c.kind;
        });
        // The text passed here must lose to the local key: init_key below is either the key or
        // empty, never this text.
        engine->init_sync_lib("ignored when there is a key", nullptr);
        EXPECT_TRUE(engine->sync_lib_ready());
        EXPECT_EQ(lib->loaded.size(), 2u);
        EXPECT_EQ(lib->init_key, c.key_at_init ? key->text() : "");
        EXPECT_EQ(lib->master_key, key->text());
        EXPECT_EQ(key->text().size(), 44u);
        EXPECT_EQ(store->item_saves, c.saves_after_start);
        if (c.saves_after_start) {
            EXPECT_EQ(store->items_kind, Sealed_Kind::sync_export);  // the export, keyed
            EXPECT_EQ(store->items.size(), 2u);
            // rfind with start position 0 can match only at the front, so a result of 0 means the
            // first item starts with the key and a bar, which ties the saved export to this key.
            EXPECT_EQ(store->items[0].rfind(std::string(key->text()) + "|", 0), 0u);
        }
        EXPECT_TRUE(pump.drain());
        engine.reset();
    }
}

TEST_F(Engine_Test, SynchronisationOffIsSwitchedOffBeforeInit) {
    make([](Memory_Item_Storage& s) { s.using_sync = false; });
    engine->init_sync_lib("", nullptr);
    // ASSERT rather than EXPECT: with fewer than two calls the test must end here, or the indexing
    // below would read past the end.
    ASSERT_GE(lib->calls.size(), 2u);
    EXPECT_EQ(lib->calls[0].second, "sync_enabled:0");
    EXPECT_EQ(lib->calls[1].second, "init");
}

TEST_F(Engine_Test, FailedInitLeavesStoredItemsAlone) {
    make([](Memory_Item_Storage& s) {
        s.items = {bookmark_record("", "a")};
        // In the key table above this kind costs one save on a good start, so the zero saves
        // expected below show that a failed init holds back that rewrite too.
        s.items_kind = Sealed_Kind::plain_from_before;
    });
    lib->init_result = cs::Item_Error::invalid_item_master_key;
    engine->init_sync_lib("", nullptr);
    EXPECT_FALSE(engine->sync_lib_ready());
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Failed to init sync lib: invalid_item_master_key"));
    // An explicit save is refused as well; otherwise a library that never loaded the set could
    // overwrite the stored bookmark.
    EXPECT_FALSE(engine->persist_items());
    EXPECT_EQ(store->item_saves, 0);
    EXPECT_EQ(store->items.size(), 1u);
}

TEST_F(Engine_Test, TryLoginTable) {
    struct Case {
        std::string record;
        Sealed_Kind kind;
        acc::Account_Error answer;
        // False only for the empty record: with nothing kept, the account manager is not started
        // and started_with stays empty.
        bool started;
        int saves;
        const char* logged;
    } cases[] = {
        {"", Sealed_Kind::plain_items, acc::Account_Error::no_error, false, 0, nullptr},
        {"rec", Sealed_Kind::plain_items, acc::Account_Error::no_error, true, 0, nullptr},
        {"rec", Sealed_Kind::plain_from_before, acc::Account_Error::no_error, true, 1, nullptr},
        {"rec", Sealed_Kind::plain_items, acc::Account_Error::invalid_data, true, 0,
         "Failed to init account manager: invalid_data"},
        {"rec", Sealed_Kind::plain_items, static_cast<acc::Account_Error>(77), true, 0,
         "Failed to init account manager: 77"},
    };
    for (const auto& c : cases) {
        make([&](Memory_Item_Storage& s) {
            s.account = c.record;
            s.account_kind = c.kind;
        });
        engine->init_sync_lib("", nullptr);
        // Scripted before try_login, whose start of the account manager meets this answer. An
        // error is only logged: the failing rows still expect the record handed over and the
        // listener registered.
        am->scripted = c.answer;
        engine->try_login();
        EXPECT_EQ(am->started_with, c.started ? c.record : "");
        // Only a record kept in the older kind is written again, once, and its kind is then
        // plain_items; the saves are counted before the second try_login below.
        EXPECT_EQ(store->account_saves, c.saves);
        if (c.saves) {
            EXPECT_EQ(store->account_kind, Sealed_Kind::plain_items);
        }
        if (c.logged) {
            EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", c.logged));
        }
        EXPECT_EQ(engine->size(), 1u);  // the status listener
        engine->try_login();            // a second call replaces it
        EXPECT_EQ(engine->size(), 1u);
        EXPECT_TRUE(pump.drain());
        engine.reset();
    }
}

// Three idle statuses after a login start the post-login task once: the config item, local here,
// is copied to the remote store (refused here, so each run would log once).
TEST_F(Engine_Test, PostLoginTaskRunsOncePerLogin) {
    start();
    lib->sync_enabled = false;  // remote adds answer deactivated
    lib->put(0, config_record(kConfigUuid));
    for (int i = 0; i < 3; ++i) lib->deliver_status(cs::Sync_Status::idle);
    ASSERT_TRUE(pump.drain());
    ASSERT_TRUE(eventually([&] { return log.contains("Failed to copy local to remote config after login"); }));
    // Stopping before the count makes it final: a second run already under way would have logged
    // by now and pushed the sum to 2.
    engine->stop_engine();  // waits for a running task
    int warnings = 0;
    for (const auto& e : log.entries()) warnings += e.message == "Failed to copy local to remote config after login";
    EXPECT_EQ(warnings, 1);
}

TEST_F(Engine_Test, OperationsAfterStopAnswerAsWithoutLibrary) {
    start();
    // An item is in place before the stop, so the empty answers below come from the stop and not
    // from an empty store.
    lib->put(0, bookmark_record("5b2c1c5e-0000-4000-8000-000000000001", "kept"));
    engine->stop_engine();  // the fakes are gone with the manager: not touched below
    EXPECT_EQ(engine->sync_lib(), nullptr);
    EXPECT_FALSE(engine->sync_lib_ready());
    Bookmark b;
    b.name = "new";
    // From here each call reports through its ordinary return value: false for a refused change,
    // an empty list or default Config for reads, not_initialized for the account setup. Only the
    // move of local items answers true.
    EXPECT_FALSE(engine->add_bookmark(b));
    EXPECT_TRUE(engine->get_bookmarks().empty());
    EXPECT_TRUE(engine->get_config() == Config{});
    EXPECT_FALSE(engine->delete_item("5b2c1c5e-0000-4000-8000-000000000001"));
    EXPECT_FALSE(engine->begin_transaction());
    EXPECT_FALSE(engine->persist_items());
    EXPECT_EQ(engine->request_account_setup("a@b.c", "password1", nullptr), acc::Account_Error::not_initialized);
    EXPECT_EQ(engine->get_account_email(), "");
    EXPECT_FALSE(engine->change_password("old", "newpassword", nullptr));
    EXPECT_TRUE(engine->move_local_items_to_remote());  // nothing to move
    engine->stop_engine();  // twice is harmless
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync::test
