#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/Program.h"
#include "app_test_support.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "tempdir/temp_dir.h"
#include "web_api.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace wpb = com::corvelant::messenger::web;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

messenger::web::Program_Config config_in(const cvtest::TempDir& dir, std::shared_ptr<app_test::Client_Script> script) {
    messenger::web::Program_Config config;
    config.logs_folder = dir.path();
    config.clock = std::make_shared<app_test::Manual_Clock>(/*auto_advance=*/true);
    config.client_factory = [script](std::string_view, std::string_view, bool, const std::string&,
                                     const lib::Backend_Endpoints&) -> std::unique_ptr<lib::IMessenger_Client> {
        return std::make_unique<app_test::Fake_Client>(script);
    };
    return config;
}

TEST(Program, RandomSecretsAreSixtyFourFreshBytes) {
    cvtest::TempDir dir;
    messenger::app::Program program(config_in(dir, std::make_shared<app_test::Client_Script>()));
    const std::string a = program.make_random_secret();
    const std::string b = program.make_random_secret();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(b.size(), 64u);
    EXPECT_NE(a, b);
}

TEST(Program, AppLogStartsAfreshWithTimeStampedLines) {
    cvtest::TempDir dir;
    dir.write("app.log", "an earlier run's line\n");
    {
        messenger::app::Program program(config_in(dir, std::make_shared<app_test::Client_Script>()));
        lib::Log_Source source("Program_test");
        lib::Log_Line(source, __FILE__, __LINE__, lib::LOG_INFO) << "first line";
        lib::Log_Line(source, __FILE__, __LINE__, lib::LOG_WARNING) << "second line";
    }
    const std::string text = read_file(dir.file("app.log"));
    EXPECT_EQ(text.find("earlier"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // "[2024-05-01 13:45:07.123456][INFO][Program_test.cpp:NN] first line"
        ASSERT_GE(line.size(), 28u);
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line[27], ']');
        EXPECT_EQ(line[11], ' ');
    }
    EXPECT_EQ(count, 2);
    EXPECT_NE(text.find("][INFO][Program_test.cpp:"), std::string::npos);
    EXPECT_NE(text.find("second line"), std::string::npos);
}

// Polls until the record with `return_id` (which the caller has queued) and returns the ones
// before it; polling never waits on a record that may not come.
std::vector<messenger::web::Callback_Data> poll_up_to(messenger::app::Program& program, const std::string& return_id) {
    std::vector<messenger::web::Callback_Data> records;
    for (;;) {
        messenger::web::Callback_Data record;
        program.poll_callback(record);
        if (!record.valid || record.return_id == return_id) return records;
        records.push_back(record);
    }
}

TEST(Program, DestructionAnswersCallsTheLibraryStillHoldsAndDropsQueuedRecords) {
    cvtest::TempDir dir;
    auto script = std::make_shared<app_test::Client_Script>();
    script->responder = [](const lib::Message_Ptr& command) -> lib::Message_Ptr {
        if (command->type_id() == 7 || command->type_id() == 8) return std::make_shared<lib::External_Message_Empty>();
        return nullptr;  // the push initialisation and the contact command stay pending
    };
    std::vector<messenger::web::Callback_Data> at_client_end;
    bool hook_ran = false;
    {
        messenger::app::Program program(config_in(dir, script));
        std::vector<messenger::app::Login_Result> results;
        program.call_method("ui_loaded", "", "u");
        program.login({"account", "example.test", "hash", "token", false},
                      [&results](messenger::app::Login_Result r) { results.push_back(r); });
        program.call_method("remove_contact", "", "pending");
        // Everything so far is delivered; from here on nobody polls (the UI side's worker has
        // ended before a Program is destroyed).
        program.call_method("logout_typo", "", "mark");
        poll_up_to(program, "mark");
        program.call_method("logout_typo", "", "queued");
        ASSERT_EQ(script->created, 1);
        ASSERT_TRUE(results.empty());

        // Where the client ends, the queue must still exist and hold, in order, the record
        // queued before and the answer of the call the client held. The Program is part-way
        // through its destruction here; its queue and method table are still to go.
        script->on_destroyed = [&] {
            hook_ran = true;
            program.call_method("logout_typo", "", "end");
            at_client_end = poll_up_to(program, "end");
            // Left in the queue for the destruction to delete undelivered (a leak would be
            // reported by the sanitizer).
            program.call_method("logout_typo", "", "left");
        };
    }
    EXPECT_EQ(script->destroyed, 1);
    ASSERT_TRUE(hook_ran);
    ASSERT_EQ(at_client_end.size(), 2u) << ::testing::PrintToString(app_test::names_of(at_client_end));
    EXPECT_EQ(at_client_end[0].return_id, "queued");
    EXPECT_EQ(at_client_end[0].error, "Unknown method");
    EXPECT_EQ(at_client_end[1].name, "remove_contact");
    EXPECT_EQ(at_client_end[1].return_id, "pending");
    EXPECT_EQ(at_client_end[1].error, "");
    EXPECT_EQ(app_test::payload_as<wpb::RemoveContactReturn>(at_client_end[1]).error(), 1001);
}

TEST(Program, CallsBeforeAnyLoginAreAnsweredThroughThePoll) {
    cvtest::TempDir dir;
    messenger::app::Program program(config_in(dir, std::make_shared<app_test::Client_Script>()));
    program.call_method("get_chat", "", "js_1");
    messenger::web::Callback_Data record;
    program.poll_callback(record);
    ASSERT_TRUE(record.valid);
    EXPECT_EQ(record.name, "get_chat");
    EXPECT_EQ(record.return_id, "js_1");
    EXPECT_EQ(app_test::payload_as<wpb::GetChatReturn>(record).error(), 1001);
}

}  // namespace
