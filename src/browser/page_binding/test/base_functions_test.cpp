// The base page functions on the fake voice library: the handler list and the three text
// messages, answered at once or by the server's answer that echoes their return code.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "binding_test_support.h"
#include "page_binding/property_map_readers.h"

namespace binding_test {
namespace {

struct Reply {
    int callback_id;
    int error;
    std::string text;
};

class BaseFunctions : public BindingFixture {
public:
    BaseFunctions() { fakes.voice.add_handler(1, /*status=*/2); }

    void call(const std::string& name, const std::function<void(CefListValue&)>& fill) {
        send(page_call("CVClient." + name, fill));
        drain();
    }
    std::vector<Reply> replies() const {
        std::vector<Reply> out;
        for (const auto& sent : frame->sent()) {
            if (sent.name != "cvclient_callback") continue;
            out.push_back({sent.arguments->GetInt(0), sent.arguments->GetInt(2),
                           sent.arguments->GetSize() > 3 ? sent.arguments->GetString(3).ToString() : ""});
        }
        return out;
    }
    void channel_message(const std::string& channel, int callback_id = 7) {
        call("requestSendChannelTextMsg", [&](CefListValue& l) {
            l.SetInt(0, 1);
            l.SetString(1, "hi");
            l.SetString(2, channel);
            l.SetInt(3, callback_id);
        });
    }
    void private_message(bool poke, int callback_id = 7) {
        call("requestSendPrivateTextMsg", [&](CefListValue& l) {
            l.SetInt(0, 1);
            l.SetString(1, "hi");
            l.SetInt(2, 42);
            l.SetBool(3, poke);
            l.SetInt(4, callback_id);
        });
    }
    void server_message(int callback_id = 7) {
        call("requestSendServerTextMsg", [&](CefListValue& l) {
            l.SetInt(0, 1);
            l.SetString(1, "hi");
            l.SetInt(2, callback_id);
        });
    }
};

TEST_F(BaseFunctions, ChannelIdsAreReadAsUnsignedDecimalText) {
    struct Case {
        const char* channel;
        std::optional<std::uint64_t> sent_to;  // nullopt: answered (1538, code) and nothing sent
    };
    const Case cases[] = {
        {"abc", std::nullopt},
        {"12xyz", 12},
        {"18446744073709551616", std::nullopt},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"-1", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        frame->clear();
        const std::size_t before = fakes.voice.count("requestSendChannelTextMsg");
        channel_message(c.channel);
        if (c.sent_to) {
            EXPECT_EQ(fakes.voice.count("requestSendChannelTextMsg"), before + 1);
            EXPECT_EQ(fakes.voice.calls().back(),
                      "requestSendChannelTextMsg(1,hi," + std::to_string(*c.sent_to) + "," +
                          fakes.voice.last_return_code() + ")");
            EXPECT_TRUE(replies().empty());  // the server's answer replies
            EXPECT_TRUE(binding->returnCodes.contains(fakes.voice.last_return_code()));
        } else {
            EXPECT_EQ(fakes.voice.count("requestSendChannelTextMsg"), before);
            ASSERT_EQ(replies().size(), 1u);
            EXPECT_EQ(replies()[0].error, 1538);
            EXPECT_EQ(replies()[0].text.size(), 5u);
        }
    }
}

TEST_F(BaseFunctions, TheServersAnswerRepliesOnceWithItsErrorAndAnEmptyText) {
    server_message(/*callback_id=*/3);
    const std::string code = fakes.voice.last_return_code();
    ASSERT_EQ(code.size(), 5u);
    EXPECT_EQ(fakes.voice.calls().back(), "requestSendServerTextMsg(1,hi," + code + ")");

    // Answers that carry no code, an empty one or another one complete nothing.
    fakes.voice.answer(1, 0, nullptr);
    fakes.voice.answer(1, 0, "");
    fakes.voice.answer(1, 0, "zzzzz");
    fakes.voice.answer(1, 2568, "yyyyy", "no permission");
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(binding->returnCodes.contains(code));

    fakes.voice.answer(1, 0, code.c_str(), "ok", "extra");
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].callback_id, 3);
    EXPECT_EQ(replies()[0].error, 0);
    EXPECT_EQ(replies()[0].text, "");
    EXPECT_EQ(binding->returnCodes.size(), 0u);
    fakes.voice.answer(1, 0, code.c_str());  // a repeated answer finds nobody waiting
    EXPECT_EQ(replies().size(), 1u);
}

TEST_F(BaseFunctions, ARefusedMessageRepliesAtOnceAndLeavesNoEntry) {
    struct Case {
        const char* function;
        std::function<void(BaseFunctions&)> send;
        bool text_is_return_code;
    };
    const Case cases[] = {
        {"requestSendServerTextMsg", [](BaseFunctions& t) { t.server_message(); }, false},
        {"requestSendPrivateTextMsg", [](BaseFunctions& t) { t.private_message(/*poke=*/false); }, false},
        {"requestClientPoke", [](BaseFunctions& t) { t.private_message(/*poke=*/true); }, false},
        {"requestSendChannelTextMsg", [](BaseFunctions& t) { t.channel_message("5"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        frame->clear();
        fakes.voice.set_result(c.function, 1794);
        c.send(*this);
        const std::string code = fakes.voice.last_return_code();
        ASSERT_EQ(replies().size(), 1u);
        EXPECT_EQ(replies()[0].error, 1794);
        EXPECT_EQ(replies()[0].text, c.text_is_return_code ? code : "");
        EXPECT_EQ(binding->returnCodes.size(), 0u);
        fakes.voice.answer(1, 0, code.c_str());  // a late answer cannot reply a second time
        EXPECT_EQ(replies().size(), 1u);
    }
}

TEST_F(BaseFunctions, AnAcceptedPokeReadsTheOwnClientForItsEcho) {
    fakes.voice.set_client_id(1, 9);
    fakes.voice.set_client_variable(1, 9, 1, "me");
    private_message(/*poke=*/true);
    const std::string code = fakes.voice.last_return_code();
    const auto calls = fakes.voice.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "requestClientPoke(1,42,hi," + code + ")"), calls.end());
    EXPECT_EQ(fakes.voice.count("getClientID"), 1u);
    EXPECT_EQ(fakes.voice.count("getClientVariableAsString"), 2u);  // nickname, unique id (missing: empty)
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
    EXPECT_TRUE(replies().empty());

    private_message(/*poke=*/false);
    EXPECT_EQ(fakes.voice.count("getClientID"), 1u);  // a plain message is not echoed
}

TEST_F(BaseFunctions, TheHandlerListLeavesOutAndDestroysDisconnectedHandlers) {
    fakes.voice.add_handler(2, /*status=*/0);
    fakes.voice.add_handler(3, /*status=*/4);
    call("getServerConnectionHandlerList", [](CefListValue& l) { l.SetInt(0, 11); });
    ASSERT_EQ(frame->sent_count(), 1u);
    const auto reply = frame->sent()[0].arguments;
    EXPECT_EQ(reply->GetInt(0), 11);
    EXPECT_EQ(reply->GetInt(2), 0);
    const auto ids = reply->GetList(3);
    ASSERT_EQ(ids->GetSize(), 2u);
    EXPECT_EQ(ids->GetDouble(0), 1.0);
    EXPECT_EQ(ids->GetDouble(1), 3.0);
    EXPECT_EQ(fakes.voice.handlers(), (std::set<std::uint64_t>{1, 3}));
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
    EXPECT_EQ(fakes.voice.bad_frees(), 0u);

    frame->clear();
    fakes.voice.set_result("getServerConnectionHandlerList", 1801);
    call("getServerConnectionHandlerList", [](CefListValue& l) { l.SetInt(0, 12); });
    ASSERT_EQ(frame->sent_count(), 1u);
    EXPECT_EQ(frame->sent()[0].arguments->GetInt(2), 1801);
    EXPECT_EQ(frame->sent()[0].arguments->GetList(3)->GetSize(), 0u);
}

TEST_F(BaseFunctions, ArgumentTestsAnswersNothing) {
    call("argumentTests", [](CefListValue& l) {
        auto dictionary = CefDictionaryValue::Create();
        dictionary->SetString("a", "b");
        l.SetDictionary(0, dictionary);
    });
    EXPECT_EQ(frame->sent_count(), 0u);
    EXPECT_EQ(binding->counters().failed, 0u);
}

TEST(PageValueReaders, UnsignedDecimalText) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"  42", 42},
        {"+7", 7},
        {"12xyz", 12},
        {"-1", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {" x1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::try_parse_uint64(c.text), c.value) << '"' << c.text << '"';
}

TEST(PageValueReaders, TypedLookupsLeaveTheOutputAloneOnAMiss) {
    ui::PropertyMap map;
    map["name"] = ui::VariantType(std::string("x"));
    map["count"] = ui::VariantType(std::int32_t{3});
    map["list"] = ui::VariantType(std::vector<ui::PropertyMap>{ui::PropertyMap{}, ui::PropertyMap{}});

    std::string text = "kept";
    EXPECT_FALSE(ui::property_map_get_string(map, "count", text));
    EXPECT_FALSE(ui::property_map_get_string(map, "missing", text));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(ui::property_map_get_string(map, "name", text));
    EXPECT_EQ(text, "x");

    std::vector<ui::PropertyMap> list(1);
    EXPECT_FALSE(ui::property_map_get_map_list(map, "name", list));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(ui::property_map_get_map_list(map, "list", list));
    EXPECT_EQ(list.size(), 2u);

    EXPECT_EQ(ui::property_map_at(map, "count"), ui::VariantType(std::int32_t{3}));
    try {
        (void)ui::property_map_at(map, "missing");
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Unable to find key in unordered_map.");
    }
}

}  // namespace
}  // namespace binding_test
