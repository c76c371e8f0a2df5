// The account queries, the key texts and logout, over the fakes.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace com::corvelant::client::ui::sync::test {
namespace {

using Status = acc::Account_Status;

// updating_key and connecting do not count as logged in, although logout() still ends a session in
// either state.
TEST_F(Engine_Test, LoggedInOnlyWhileConnectedOrWaitingForThePassword) {
    start(/*connected=*/false);
    const std::pair<Status, bool> table[] = {{Status::disconnected, false},
                                             {Status::connecting, false},
                                             {Status::connected, true},
                                             {Status::updating_key, false},
                                             {Status::pseudo_connected, true}};
    for (const auto& [status, expected] : table) {
        // The status is changed on the fake between the calls, so the engine has to ask the
        // account manager each time and may not keep an answer from an earlier call.
        am->status = status;
        EXPECT_EQ(engine->is_account_logged_in(), expected) << static_cast<int>(status);
    }
}

TEST_F(Engine_Test, AccountIdIsHandedOutOnlyWhenVerified) {
    start();
    am->account_id = "id-bytes";
    am->id_data = "verified id data";
    // Not stored: empty and quiet; failing verification: empty and one ERROR line; verified: the
    // verified data, which is what a voice server is shown.
    am->id_data_result = acc::Account_Error::not_initialized;
    // The captured log only grows, so the check that nothing was logged has to come before the
    // case that does log.
    EXPECT_EQ(engine->get_mycorvelant_id(), "");
    EXPECT_FALSE(log.contains("Error getting mycorvelant id"));
    am->id_data_result = acc::Account_Error::invalid_data;
    EXPECT_EQ(engine->get_mycorvelant_id(), "");
    EXPECT_TRUE(log.has(LogLevel_ERROR, "SyncImpl", "Error getting mycorvelant id: invalid_data"));
    am->id_data_result = acc::Account_Error::no_error;
    EXPECT_EQ(engine->get_mycorvelant_id(), "verified id data");
    // The bytes are handed out without the check.
    am->id_data_result = acc::Account_Error::invalid_data;
    // The same failing result that emptied get_mycorvelant_id() above has no effect here, so a
    // caller of this method must not take its answer as verified.
    EXPECT_EQ(engine->get_mycorvelant_id_bytes(), "id-bytes");
}

TEST_F(Engine_Test, AccountRecordQueriesTurnErrorsIntoEmptyAnswers) {
    start();
    // The fake has not been given any record yet; each query answers with an empty value.
    EXPECT_EQ(engine->get_user_certificate(), "");
    EXPECT_EQ(engine->get_avatar_data(), "");
    EXPECT_TRUE(engine->get_permissions().empty());
    am->certificate = "cert";
    am->avatar = "avatar";
    // The permissions are deliberately out of alphabetical order: the engine has to pass them on
    // in the order it got them.
    am->permissions = {"b", "a"};
    EXPECT_EQ(engine->get_user_certificate(), "cert");
    EXPECT_EQ(engine->get_avatar_data(), "avatar");
    EXPECT_EQ(engine->get_permissions(), (std::vector<std::string>{"b", "a"}));
}

// One missing part empties the whole answer: with a user and a password but no token, neither of
// the two is handed out. A caller can therefore test any single text to know whether it has all
// three.
TEST_F(Engine_Test, PresenceCredentialsComeAllThreeOrNotAtAll) {
    start();
    struct Case {
        std::string user, password, token;
        bool answer;
        bool expected;
    };
    const Case table[] = {{"uuid", "pw", "token", true, true},
                          {"uuid", "pw", "", true, false},  // no presence token in the configuration
                          {"", "pw", "token", true, false},
                          {"uuid", "pw", "token", false, false}};
    for (const auto& c : table) {
        am->presence_user = c.user;
        am->presence_password = c.password;
        am->presence_token = c.token;
        // The last row has all three texts filled and still expects nothing, so the account
        // manager's yes or no counts as well as the texts.
        am->presence_answer = c.answer;
        const auto texts = engine->get_global_presence_credentials();
        if (c.expected) {
            EXPECT_EQ(texts, (std::array<std::string, 3>{c.user, c.password, c.token}));
        } else {
            EXPECT_EQ(texts, (std::array<std::string, 3>{})) << c.user << "/" << c.token;
        }
    }
}

TEST_F(Engine_Test, KeyTextsGoThroughTheSyncLibrary) {
    start();
    EXPECT_EQ(engine->derive_stored_key_name(), "derived");
    EXPECT_EQ(engine->encrypt_to_text(""), "");  // nothing to seal: the library is not asked
    // The sealed text itself is not compared with a fixed value; what matters is that it is not
    // empty and opens to the same secret.
    const std::string sealed = engine->encrypt_to_text("secret");
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(engine->decrypt_from_text(sealed), "secret");
    // Text that cannot be opened gives an empty string, the same answer as after stop_engine(), so
    // callers cannot tell the two apart by the result.
    EXPECT_EQ(engine->decrypt_from_text("garbage"), "");
}

TEST_F(Engine_Test, AfterStopEveryQueryAnswersEmpty) {
    start();
    am->account_id = "id";
    am->id_data_result = acc::Account_Error::no_error;
    // The fake is filled before the stop, so the empty answers below come from the stopped engine
    // and not from an empty account manager.
    am->presence_user = am->presence_password = am->presence_token = "x";
    engine->stop_engine();
    EXPECT_FALSE(engine->is_account_logged_in());
    EXPECT_EQ(engine->get_mycorvelant_id(), "");
    EXPECT_EQ(engine->get_mycorvelant_id_bytes(), "");
    EXPECT_EQ(engine->get_global_presence_credentials(), (std::array<std::string, 3>{}));
    EXPECT_EQ(engine->derive_stored_key_name(), "");
    EXPECT_EQ(engine->encrypt_to_text("secret"), "");
    EXPECT_EQ(engine->decrypt_from_text("sealed:secret"), "");
    engine->logout();  // nothing to do, nothing breaks
}

TEST_F(Engine_Test, LogoutEndsTheSessionUnlessLoggedOut) {
    // Every state but disconnected has a session to end, also the half-finished ones, connecting
    // and updating_key. For disconnected the stored record must stay as it was.
    for (const auto& [status, logs_out] : std::vector<std::pair<Status, bool>>{{Status::pseudo_connected, true},
                                                                              {Status::connected, true},
                                                                              {Status::connecting, true},
                                                                              {Status::updating_key, true},
                                                                              {Status::disconnected, false}}) {
        // Each round builds a new engine with its own store and fakes, so the record is there
        // again and the call list starts empty.
        make([](Memory_Item_Storage& s) { s.account = "record"; });
        engine->init_sync_lib("", nullptr);
        am->status = status;
        // Declared after make() and inside the loop, so its listeners are dropped before the next
        // round replaces the engine they are registered with.
        Recorder recorder(*engine);
        recorder.watch<Event_No_Collision>();
        engine->logout();
        EXPECT_TRUE(pump.drain());
        const int status_number = static_cast<int>(status);
        EXPECT_EQ(store->has_account_data(), !logs_out) << status_number;
        // 7 is the id of Event_No_Collision. It is raised when a session is ended, and not when
        // there was none.
        EXPECT_EQ(recorder.seen(), logs_out ? std::vector<int>{7} : std::vector<int>{}) << status_number;
        // The whole list is compared, so ending a session means exactly one logout call and no
        // other call to the account manager.
        EXPECT_EQ(am->calls == std::vector<std::string>{"logout"}, logs_out) << status_number;
        if (logs_out) {
            EXPECT_EQ(am->status.load(), Status::disconnected);
        }
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui::sync::test
