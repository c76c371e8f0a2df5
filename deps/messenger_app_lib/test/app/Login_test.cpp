#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "app/Program.h"
#include "app_test_support.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "web_api.pb.h"

namespace {

using namespace std::string_literals;

namespace lib = com::corvelant::messenger::lib;
namespace wpb = com::corvelant::messenger::web;
using app_test::Rig;
using messenger::web::Login_Credentials;

const Login_Credentials kCredentials{"account", "example.test", "hash", "token", false};

std::error_code code(int number) { return lib::make_client_error_code(number); }

void load_ui(Rig& rig, bool no_autologin = false) {
    wpb::UiLoadedParams loaded;
    loaded.set_no_autologin(no_autologin);
    rig.call("ui_loaded", loaded, "loaded");
}

struct Login_Outcome {
    std::vector<int> codes;  // what the login's completion received, per attempt
};

std::shared_ptr<Login_Outcome> start_login(Rig& rig) {
    auto outcome = std::make_shared<Login_Outcome>();
    rig.web->_login(kCredentials, [outcome](int c, std::string_view) { outcome->codes.push_back(c); });
    return outcome;
}

TEST(Login, ALoginBeforeTheUiLoadsWaitsAndThenCompletesAfterThePushInitialisation) {
    Rig rig;
    auto outcome = start_login(rig);
    EXPECT_EQ(rig.script->created, 0);
    load_ui(rig);
    auto login = std::dynamic_pointer_cast<lib::External_Message_Login>(rig.script->command_of(7));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username, "account");
    EXPECT_EQ(login->password_hash, "hash");
    EXPECT_EQ(login->domain, "example.test");
    EXPECT_EQ(rig.script->system_identity_id, rig.config.system_identity_id);
    EXPECT_EQ(rig.script->ui.size(), 19u);  // every library event name has its callback
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>()));
    EXPECT_TRUE(outcome->codes.empty());  // not before the push initialisation answered
    ASSERT_TRUE(rig.script->answer(
        12, std::make_shared<lib::External_Message_Desktop_Push_Init_Return>(std::error_code{}, "dc", "tok")));
    EXPECT_EQ(outcome->codes, std::vector<int>{0});
    const auto records = rig.drain();
    ASSERT_EQ(app_test::names_of(records), (std::vector<std::string>{"ui_loaded", "on_login"}));
    const auto event = app_test::payload_as<wpb::OnLoginReturn>(records[1]);
    EXPECT_EQ(event.error(), 0);
    EXPECT_EQ(event.domain(), "example.test");
    EXPECT_EQ(rig.web->relogin_attempts(), 0);
}

TEST(Login, NoAutologinAnswersZeroAtOnceWithoutAClient) {
    Rig rig;
    load_ui(rig, /*no_autologin=*/true);
    auto outcome = start_login(rig);
    EXPECT_EQ(outcome->codes, std::vector<int>{0});
    EXPECT_EQ(rig.script->created, 0);
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(app_test::payload_as<wpb::UiLoadedReturn>(records[0]).error(), 1100);  // no client
}

TEST(Login, PredefinedCredentialsNeedTheUiACallableAndFourTexts) {
    Rig rig;
    rig.call("login_predefined_credentials", wpb::LoginPredefCredParams{});  // before ui_loaded
    load_ui(rig);
    rig.call("login_predefined_credentials", wpb::LoginPredefCredParams{});  // no callable
    rig.web->set_credentials_callback([] { return Login_Credentials{"account", "example.test", "", "token", false}; });
    rig.call("login_predefined_credentials", wpb::LoginPredefCredParams{});  // a text missing
    const auto records = rig.drain();
    ASSERT_EQ(app_test::names_of(records),
              (std::vector<std::string>{"login_predefined_credentials", "ui_loaded", "login_predefined_credentials",
                                        "login_predefined_credentials"}));
    for (size_t i : {0, 2, 3}) EXPECT_EQ(app_test::payload_as<wpb::LoginPredefCredReturn>(records[i]).error(), 1001);
    EXPECT_EQ(rig.script->created, 0);
}

TEST(Login, RejectedLoginsReportTheirCodeAndOnlySomeAreRetried) {
    struct Case {
        int reply;
        int reported;
        bool on_login;
        bool retried;
        bool client_goes;
    };
    const std::vector<Case> cases = {
        {2001, 2001, true, false, true},   // invalid credentials: the account side logs in again
        {2004, 2004, true, false, true},
        {2009, 1101, true, false, true},
        {1003, 1003, true, false, false},  // not found: told too, the view must not wait
        {2006, 2006, true, true, true},
    };
    for (const auto& c : cases) {
        Rig rig(/*auto_advance=*/false);
        load_ui(rig);
        auto outcome = start_login(rig);
        ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(c.reply))));
        EXPECT_EQ(outcome->codes, std::vector<int>{c.reported}) << c.reply;
        const auto records = rig.drain();
        std::vector<std::string> expected = {"ui_loaded"};
        if (c.on_login) expected.push_back("on_login");
        EXPECT_EQ(app_test::names_of(records), expected) << c.reply;
        if (c.on_login) {
            EXPECT_EQ(app_test::payload_as<wpb::OnLoginReturn>(records.back()).error(), c.reported);
        }
        if (c.client_goes) {
            // The delayed shutdown waits one second on the clock, then the client goes.
            ASSERT_TRUE(rig.clock->wait_for_waits(c.retried ? 2 : 1));
            rig.clock->advance(std::chrono::seconds(1));
            rig.web->join_shutdown_thread();
            EXPECT_EQ(rig.script->destroyed, 1) << c.reply;
        } else {
            EXPECT_EQ(rig.script->destroyed, 0) << c.reply;
        }
        if (c.retried) {
            const auto waits = rig.clock->waits();
            EXPECT_NE(std::find(waits.begin(), waits.end(), std::chrono::seconds(5)), waits.end());
            rig.clock->advance(std::chrono::seconds(5));
            // The retry logs in on a new client.
            for (int i = 0; i < 2000 && !rig.script->command_of(7, 1); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(rig.script->command_of(7, 1));
            EXPECT_EQ(rig.script->created, 2);
        } else {
            EXPECT_EQ(rig.web->relogin_attempts(), 0) << c.reply;
        }
    }
}

// The account side's first login of a new account: its logins find no messenger account (1003)
// until the account service has made it. Catches a view told "not found" for every login of the
// set-up (each redrawing it, several times a second) and a set-up that ends without a word. The
// set-up's end is told once with its own code and lets the kept client go; a new set-up, or the
// same one after a page load, is told again.
TEST(Login, ASetUpIsToldOnceHoweverManyOfItsLoginsFindNoAccountAndItsEndIsTold) {
    Rig rig(/*auto_advance=*/false);
    load_ui(rig);
    auto on_login_errors = [&] {
        std::vector<int> errors;
        for (const auto& record : rig.drain())
            if (record.name == "on_login") errors.push_back(app_test::payload_as<wpb::OnLoginReturn>(record).error());
        return errors;
    };
    for (int turn = 0; turn < 3; ++turn) {
        auto outcome = start_login(rig);
        ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(1003)))) << turn;
        EXPECT_EQ(outcome->codes, std::vector<int>{1003}) << turn;  // the account side hears each one
    }
    EXPECT_EQ(rig.script->created, 1);  // the client stays for the set-up's logins
    EXPECT_EQ(on_login_errors(), std::vector<int>{1003});

    // The account side ends the set-up inside the callback of the login that found no account:
    // the end is the last the view hears.
    rig.web->_login(kCredentials, [&rig](int, std::string_view) { rig.web->report_account_setup_failed(); });
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(1003))));
    EXPECT_EQ(on_login_errors(), std::vector<int>{messenger::web::kAccountSetupFailedError});
    ASSERT_TRUE(rig.clock->wait_for_waits(1));
    rig.clock->advance(std::chrono::seconds(1));
    rig.web->join_shutdown_thread();
    EXPECT_EQ(rig.script->destroyed, 1);

    // A new set-up is told; a page that loads during it hears it too.
    auto outcome = start_login(rig);
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(1003))));
    EXPECT_EQ(on_login_errors(), std::vector<int>{1003});
    load_ui(rig);  // logs in again with the pending request
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(1003))));
    EXPECT_EQ(on_login_errors(), std::vector<int>{1003});
    // Another outcome ends the set-up's silence.
    (void)start_login(rig);
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(2004))));
    ASSERT_TRUE(rig.clock->wait_for_waits(2));  // that client goes a second later
    rig.clock->advance(std::chrono::seconds(1));
    rig.web->join_shutdown_thread();
    (void)start_login(rig);
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(1003))));
    EXPECT_EQ(on_login_errors(), (std::vector<int>{2004, 1003}));
}

TEST(Login, StoppingDuringAReloginWaitEndsItWithoutALogin) {
    Rig rig(/*auto_advance=*/false);
    load_ui(rig);
    auto outcome = start_login(rig);
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>(code(2006))));
    ASSERT_TRUE(rig.clock->wait_for_waits(2));  // the delayed shutdown and the re-login
    rig.web->stop_relogin();
    rig.web->stop();  // does not wait for the clock
    EXPECT_EQ(rig.script->created, 1);
    EXPECT_FALSE(rig.script->command_of(7, 1));
}

TEST(Login, LoggedOutEventReportsTheCodeAndDropsTheClientOneSecondLater) {
    Rig rig(/*auto_advance=*/false);
    rig.log_in();
    rig.script->emit("loggedout_state", std::make_shared<lib::External_Message_Logged_Out_State>(code(1003)));
    const auto records = rig.drain();
    ASSERT_EQ(app_test::names_of(records), std::vector<std::string>{"on_logout"});
    EXPECT_EQ(app_test::payload_as<wpb::OnLogoutReturn>(records[0]).error(), 1003);
    ASSERT_TRUE(rig.clock->wait_for_waits(1));
    EXPECT_EQ(rig.clock->waits().back(), std::chrono::seconds(1));
    EXPECT_EQ(rig.script->destroyed, 0);
    rig.clock->advance(std::chrono::seconds(1));
    rig.web->join_shutdown_thread();
    EXPECT_EQ(rig.script->destroyed, 1);
    EXPECT_FALSE(rig.script->command_of(8));  // registration kept
    EXPECT_FALSE(rig.web->get_client());
}

TEST(Login, ALoginAfterALoggedOutEventIsNotDecidedByItsOldReason) {
    Rig rig;
    rig.log_in();
    rig.script->emit("loggedout_state", std::make_shared<lib::External_Message_Logged_Out_State>(code(2001)));
    rig.web->join_shutdown_thread();
    rig.drain();
    auto outcome = start_login(rig);
    EXPECT_EQ(outcome->codes, std::vector<int>{0});
}

TEST(Login, LogoutAndPageReload) {
    Rig rig;
    rig.call("logout", wpb::LogoutParams{});  // logged out: answer 0, no event
    auto records = rig.drain();
    ASSERT_EQ(app_test::names_of(records), std::vector<std::string>{"logout"});
    EXPECT_EQ(app_test::payload_as<wpb::LogoutReturn>(records[0]).error(), 0);
    rig.log_in();
    rig.call("logout", wpb::LogoutParams{});
    EXPECT_TRUE(rig.script->command_of(8));  // deregistered
    EXPECT_EQ(rig.script->destroyed, 1);
    rig.call("ui_loaded", wpb::UiLoadedParams{}, "reload");
    records = rig.drain();
    ASSERT_EQ(app_test::names_of(records), (std::vector<std::string>{"on_logout", "logout", "ui_loaded"}));
    EXPECT_EQ(app_test::payload_as<wpb::OnLogoutReturn>(records[0]).error(), 1100);
    EXPECT_EQ(app_test::payload_as<wpb::LogoutReturn>(records[1]).error(), 0);
    EXPECT_EQ(app_test::payload_as<wpb::UiLoadedReturn>(records[2]).error(), 1100);
}

TEST(Login, PageReloadWhileLoggedInRaisesOnLoginAgain) {
    Rig rig;
    rig.log_in("example.test");
    rig.call("ui_loaded", wpb::UiLoadedParams{}, "reload");
    const auto records = rig.drain();
    ASSERT_EQ(app_test::names_of(records), (std::vector<std::string>{"on_login", "ui_loaded"}));
    EXPECT_EQ(app_test::payload_as<wpb::OnLoginReturn>(records[0]).domain(), "example.test");
}

TEST(Login, AccountServiceIdWaitsForTheNextLoginAndIsSentOnce) {
    Rig rig;
    rig.mycv->set_mycvid("id\0x"s);
    EXPECT_EQ(rig.mycv->pending_id(), "aWQAeA==");
    rig.log_in();
    auto sent = std::dynamic_pointer_cast<lib::External_Message_Set_MyCorvelantID>(rig.script->command_of(11));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->id, "aWQAeA==");
    EXPECT_EQ(rig.mycv->pending_id(), "");
    EXPECT_FALSE(rig.script->command_of(11, 1));
}

TEST(Login, PushInitialisationErrorBecomesTheLoginsCode) {
    auto endpoints = std::make_shared<std::vector<std::string>>();
    Rig rig(/*auto_advance=*/false, [endpoints](messenger::web::Program_Config& config) {
        config.push_system_factory = [endpoints](const std::string& endpoint, lib::IMessenger_Client*,
                                                 const std::string&) {
            endpoints->push_back(endpoint);
            return std::shared_ptr<messenger::web::Push_System_Interface>();
        };
    });
    load_ui(rig);
    auto failed = start_login(rig);
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>()));
    ASSERT_TRUE(rig.script->answer(
        12, std::make_shared<lib::External_Message_Desktop_Push_Init_Return>(code(2006), "", "")));
    EXPECT_EQ(failed->codes, std::vector<int>{2006});
    EXPECT_TRUE(endpoints->empty());
    rig.web->stop_relogin();
    auto ok = start_login(rig);
    ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>()));
    ASSERT_TRUE(rig.script->answer(
        12, std::make_shared<lib::External_Message_Desktop_Push_Init_Return>(std::error_code{}, "dc7.example", "t")));
    EXPECT_EQ(ok->codes, std::vector<int>{0});
    EXPECT_EQ(*endpoints, std::vector<std::string>{"dc7.example:9100"});
}

TEST(Login, ThePushEndpointFollowsTheRedirects) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"dc7.example", "127.0.0.1:4712"},  // redirected like the messenger's own targets
        {"dc8.example", "dc8.example:9100"},  // no redirect: the formed target
    };
    for (const auto& [datacenter, expected] : table) {
        SCOPED_TRACE(datacenter);
        auto endpoints = std::make_shared<std::vector<std::string>>();
        Rig rig(/*auto_advance=*/false, [endpoints](messenger::web::Program_Config& config) {
            config.resolve["dc7.example:9100"] = "127.0.0.1:4712";
            config.resolve["dc7.example:9000"] = "127.0.0.1:4711";
            config.push_system_factory = [endpoints](const std::string& endpoint, lib::IMessenger_Client*,
                                                     const std::string&) {
                endpoints->push_back(endpoint);
                return std::shared_ptr<messenger::web::Push_System_Interface>();
            };
        });
        load_ui(rig);
        auto ok = start_login(rig);
        ASSERT_TRUE(rig.script->answer(7, std::make_shared<lib::External_Message_Empty>()));
        ASSERT_TRUE(rig.script->answer(
            12, std::make_shared<lib::External_Message_Desktop_Push_Init_Return>(std::error_code{}, datacenter, "t")));
        EXPECT_EQ(ok->codes, std::vector<int>{0});
        EXPECT_EQ(*endpoints, std::vector<std::string>{expected});
    }
}

TEST(Login, ReloginWaitsGrowByFiveSecondsUpToAMinute) {
    using messenger::web::relogin_wait;
    const std::vector<std::pair<int, int>> table = {{1, 5}, {2, 10}, {11, 55}, {12, 60}, {40, 60}};
    for (const auto& [attempt, seconds] : table) EXPECT_EQ(relogin_wait(attempt), std::chrono::seconds(seconds));
}

TEST(Login, ProgramLoginAdapterMapsTheCodes) {
    using messenger::app::Login_Result;
    const std::vector<std::pair<int, Login_Result>> table = {
        {0, Login_Result::ok},          {1003, Login_Result::not_found}, {2001, Login_Result::invalid_credentials},
        {2004, Login_Result::permission_denied}, {1001, Login_Result::failed}, {-1, Login_Result::failed}};
    for (const auto& [number, result] : table) EXPECT_EQ(messenger::app::login_result_from_code(number), result);
}

}  // namespace
