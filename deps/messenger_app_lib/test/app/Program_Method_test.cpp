#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/Program_Method.h"
#include "app_test_support.h"
#include "Scripted_Web_Functions.h"

namespace {

using app_test::Scripted_Web_Functions;
using messenger::web::Callback_Data;
using messenger::web::Completion;
namespace wpb = com::corvelant::messenger::web;

struct Table_Rig {
    messenger::web::Callback_Queue queue;
    Scripted_Web_Functions functions;
    messenger::web::Program_Method methods{queue, functions, functions};

    Table_Rig() {
        functions.behaviour = [](const std::string&, const google::protobuf::MessageLite&,
                                 google::protobuf::MessageLite&, const Completion& done) { done(0); };
    }
    std::vector<Callback_Data> drain() {
        std::vector<Callback_Data> records;
        while (queue.size() > 0) {
            Callback_Data r;
            queue.poll_callback(r);
            records.push_back(r);
        }
        return records;
    }
};

TEST(ProgramMethod, EveryRowCallsItsOwnWebFunction) {
    const std::vector<std::string> names = {
#define CV_NAME(name, Params, Return) #name,
        CV_WEB_FUNCTIONS(CV_NAME)
#undef CV_NAME
            "request_add_contact_by_mycvid"};
    ASSERT_EQ(names.size(), 37u);
    Table_Rig rig;
    EXPECT_EQ(rig.methods.size(), 37u);
    for (const auto& name : names) {
        rig.methods.call(name, "", "js_" + name);
        ASSERT_EQ(rig.functions.called.back(), name);
        const auto records = rig.drain();
        ASSERT_EQ(records.size(), 1u) << name;
        EXPECT_EQ(records[0].name, name);
        EXPECT_EQ(records[0].return_id, "js_" + name);
        EXPECT_EQ(records[0].error, "");
        EXPECT_EQ(records[0].payload, "");  // a Return whose error is 0 and nothing else
    }
}

TEST(ProgramMethod, CallPathFailuresAnswerOnceWithTheirText) {
    wpb::GetChatEventsParams events;
    events.mutable_chat_id()->set_id("c");
    std::string truncated = events.SerializeAsString();
    truncated.pop_back();
    const std::string truncated_b64 =
        corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size());
    struct Case {
        std::string name, params, return_id, error_prefix;
        bool called;
    };
    const std::vector<Case> cases = {
        {"logout", "", "", "Missing return_id", false},
        {"no_such_method", "", "", "Missing return_id", false},
        {"Logout", "", "r", "Unknown method", false},
        {"logout ", "", "r", "Unknown method", false},
        {"", "", "r", "Unknown method", false},
        {"logout", "!!!!", "r", "Exception:Error decoding data", false},
        {"logout", "AAA", "r", "Exception:Error decoding data", false},
        {"get_chat_events", truncated_b64, "r", "Unable to parse parameters", false},
        {"get_chat_events", app_test::to_base64(events), "r", "", true},
    };
    for (const auto& c : cases) {
        Table_Rig rig;
        rig.methods.call(c.name, c.params, c.return_id);
        const auto records = rig.drain();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].name, c.name);
        EXPECT_EQ(records[0].return_id, c.return_id);
        EXPECT_EQ(records[0].error.rfind(c.error_prefix, 0), 0u) << records[0].error;
        if (!c.error_prefix.empty()) {
            EXPECT_EQ(records[0].payload, "");
        }
        EXPECT_EQ(!rig.functions.called.empty(), c.called) << c.name;
    }
}

TEST(ProgramMethod, TenMebibytesOfParametersAreRefusedAsUnparsableWithoutACall) {
    Table_Rig rig;
    const std::string junk(10 * 1024 * 1024, '\xff');
    rig.methods.call("send_message",
                     corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()), "r");
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, "Unable to parse parameters");
    EXPECT_TRUE(rig.functions.called.empty());
}

TEST(ProgramMethod, TheReturnCarriesTheCompletionsCodeAndFields) {
    Table_Rig rig;
    rig.functions.behaviour = [](const std::string&, const google::protobuf::MessageLite& params,
                                 google::protobuf::MessageLite& ret, const Completion& done) {
        const auto& p = static_cast<const wpb::GetChatEventsParams&>(params);
        static_cast<wpb::GetChatEventsReturn&>(ret).set_max_index(p.index() * 2);
        done(2004);
    };
    wpb::GetChatEventsParams params;
    params.set_index(21);
    rig.methods.call("get_chat_events", app_test::to_base64(params), "a");
    rig.methods.call("get_chat_events", app_test::to_base64(params), "a");  // same id: answered separately
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        const auto ret = app_test::payload_as<wpb::GetChatEventsReturn>(record);
        EXPECT_EQ(ret.error(), 2004);
        EXPECT_EQ(ret.max_index(), 42);
    }
}

TEST(ProgramMethod, AnUnfinishedOrThrowingWebFunctionIsStillAnsweredOnce) {
    struct Case {
        std::string what;
        std::function<void(const Completion&)> body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"returns", [](const Completion&) {}, "Method result was not actively returned (this is a bug)"},
        {"throws", [](const Completion&) { throw std::logic_error("boom"); }, "Exception"},
        {"completes twice", [](const Completion& done) { done(0); done(5); }, ""},
    };
    for (const auto& c : cases) {
        Table_Rig rig;
        rig.functions.behaviour = [&c](const std::string&, const google::protobuf::MessageLite&,
                                       google::protobuf::MessageLite& ret, const Completion& done) {
            static_cast<wpb::LogoutReturn&>(ret).set_error(7);
            c.body(done);
        };
        EXPECT_NO_THROW(rig.methods.call("logout", "", "r")) << c.what;
        const auto records = rig.drain();
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].error, c.error) << c.what;
        EXPECT_EQ(records[0].return_id, "r");
    }
}

TEST(ProgramMethod, AKeptCompletionAnswersFromAnotherThreadWithTheFilledReturn) {
    Table_Rig rig;
    Completion kept;
    google::protobuf::MessageLite* kept_ret = nullptr;
    rig.functions.behaviour = [&](const std::string&, const google::protobuf::MessageLite&,
                                  google::protobuf::MessageLite& ret, const Completion& done) {
        kept = done;
        kept_ret = &ret;
    };
    rig.methods.call("get_chat_events", "", "r");
    EXPECT_EQ(rig.queue.size(), 0u);
    std::thread later([&] {
        static_cast<wpb::GetChatEventsReturn*>(kept_ret)->set_max_index(9);
        kept(0);
        kept = nullptr;
    });
    later.join();
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(app_test::payload_as<wpb::GetChatEventsReturn>(records[0]).max_index(), 9);
}

}  // namespace
