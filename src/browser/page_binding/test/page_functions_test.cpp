// The Channel, Client and Server page functions that answer at once: what each reads or edits in
// the library and what the page receives, with the ids and secrets the page may not use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server_requests_test_support.h"

namespace binding_test {
namespace {

// The reply's values after the callback id and flag: numbers, "texts", [lists] and {n keys}.
std::string render(const CefRefPtr<CefListValue>& list, std::size_t i);
// Joins the values from index `from` on with single spaces; a null list gives an empty string.
// This and render call one another, so render is declared first. A reply of id, flag, 0 and Lobby,
// read from 2, comes out as 0 "Lobby".
std::string render_list(const CefRefPtr<CefListValue>& list, std::size_t from) {
    std::string out;
    for (std::size_t i = from; list && i < list->GetSize(); ++i) out += (i == from ? "" : " ") + render(list, i);
    return out;
}
std::string render(const CefRefPtr<CefListValue>& list, std::size_t i) {
    switch (list->GetType(i)) {
        case VTYPE_INT: return std::to_string(list->GetInt(i));
        case VTYPE_BOOL: return list->GetBool(i) ? "true" : "false";
        case VTYPE_DOUBLE: {
            const double d = list->GetDouble(i);
            // A whole double is written without a fraction: 5.0 and the int 5 both read 5, so a
            // row does not depend on which of the two types the reply carries.
            return d == std::floor(d) ? std::to_string(static_cast<long long>(d)) : std::to_string(d);
        }
        case VTYPE_STRING: return "\"" + list->GetString(i).ToString() + "\"";
        // A nested list has no callback id and flag in front of its values, so it is read from 0.
        case VTYPE_LIST: return "[" + render_list(list->GetList(i), 0) + "]";
        case VTYPE_DICTIONARY: return "{" + std::to_string(list->GetDictionary(i)->GetSize()) + " keys}";
        default: return "?";
    }
}

// The fake library's content for the tests below. A value is stored under its connection, a letter
// for its kind, the id of its owner and the variable number: 'h' with 6 and 12 is what
// getChannelVariableAsInt(1,6,12) reads. 'c' is for clients and 's' for the server, with id 0.
class PageFunctions : public ServerRequestsFixture {
public:
    PageFunctions() {
        auto& v = fakes.voice;
        v.set_value(1, 'h', 6, 12, 1);
        // Channel 0 has a value for the sake of ids that cannot be read: getChannelVariableAsInt
        // with "abc" asks for channel 0 and must come back with this 7, not with a default 0.
        v.set_value(1, 'h', 0, 4, 7);
        // These values are really stored, so an empty answer with 1538 shows that the page
        // function held them back, not that the library had nothing to give.
        v.set_value(1, 'c', 3, 13, std::string("channel secret"));
        v.set_value(1, 'c', 3, 14, std::string("server secret"));
        v.set_value(1, 'c', 3, 55, std::string("token"));
        v.set_client_variable(1, 3, 8, "1.0");
        v.set_value(1, 'c', 3, 33, 2);
        v.set_value(1, 's', 0, 6, std::string("server password"));
        v.set_value(1, 's', 0, 1, std::string("<b>Server</b>"));
        v.set_value(1, 's', 0, 5, 32);
        v.set_value(1, 's', 0, 9, std::uint64_t{5});
    }
};

// For each row the page function is called, its reply rendered from index 2 and the library calls
// made meanwhile compared. Where a getter is refused, a value still follows the 1538: an empty
// string or 0, by the type it returns.
TEST_F(PageFunctions, AnswerAtOnceWithWhatTheLibraryGives) {
    struct Case {
        const char* page;
        std::function<void(CefListValue&)> fill;
        const char* reply;
        std::vector<std::string> library;  // the calls it makes (releases aside)
    };
    // Functions differ in what they do with an id they cannot read. getChannelVariableAsInt falls
    // back to 0 for "abc" and for a number beyond 64 bits; getChannelVariableAsUInt64, the channel
    // setters and requestChannelMove answer 1538 without asking the library. 18446744073709551616
    // is 2^64, one more than 64 bits can hold, while "0" is a good id for a setter. Withheld
    // variables go by their number, whichever getter asks, as channel variable 3 and server
    // variable 6 show.
    const Case cases[] = {
        {"getChannelVariableAsInt", args({s("6"), n(12)}), "0 1", {"getChannelVariableAsInt(1,6,12)"}},
        {"getChannelVariableAsInt", args({s("abc"), n(4)}), "0 7", {"getChannelVariableAsInt(1,0,4)"}},
        {"getChannelVariableAsInt", args({s("99999999999999999999"), n(4)}), "0 7", {"getChannelVariableAsInt(1,0,4)"}},
        {"getChannelVariableAsUInt64", args({s("abc"), n(8)}), "1538 0", {}},
        {"getChannelVariableAsUInt64", args({s("6"), n(8)}), "0 5", {"getChannelVariableAsUInt64(1,6,8)"}},
        {"getChannelVariableAsString", args({s("5"), n(0)}), "0 \"Lobby\"", {"getChannelVariableAsString(1,5,0)"}},
        {"getChannelVariableAsString", args({s("5"), n(1)}), "512 \"\"", {"getChannelVariableAsString(1,5,1)"}},
        {"getChannelVariableAsString", args({s("6"), n(3)}), "1538 \"\"", {}},
        {"getChannelVariableAsInt", args({s("6"), n(3)}), "1538 0", {}},
        {"getChannelVariableAsUInt64", args({s("6"), n(3)}), "1538 0", {}},
        {"setChannelVariableAsInt", args({s("x"), n(6), i(3)}), "1538", {}},
        {"setChannelVariableAsString", args({s(""), n(0), s("n")}), "1538", {}},
        {"setChannelVariableAsString", args({s("0"), n(0), s("n")}), "0", {"setChannelVariableAsString(1,0,0,n)"}},
        {"setChannelVariableAsInt", args({s("6"), n(6), i(3)}), "0", {"setChannelVariableAsInt(1,6,6,3)"}},
        {"setChannelVariables", args({s("-"), map([](CefDictionaryValue& d) { d.SetString("0", "n"); })}), "1538", {}},
        {"setChannelVariables", args({s("6"), map([](CefDictionaryValue& d) { d.SetString("0", "n"); })}), "0",
         {"setChannelVariableAsString(1,6,0,n)"}},
        {"flushChannelUpdates", args({s("none")}), "1538", {}},
        {"requestChannelMove", args({s("x"), s("0"), s("0")}), "1538", {}},
        {"requestChannelMove", args({s("6"), s("top"), s("0")}), "1538", {}},
        {"requestChannelMove", args({s("6"), s("0"), s("18446744073709551616")}), "1538", {}},
        {"getChannelClientList", args({s("6")}), "0 [\"3\"]", {"getChannelClientList(1,6)"}},
        {"getChannelClientList", args({s("6")}), "1799 []", {"getChannelClientList(9,6)"}},
        {"getChannelList", {}, "0 [\"5\" \"6\"]", {"getChannelList(1)"}},
        {"getParentChannelOfChannel", args({s("6")}), "0 \"0\"", {"getParentChannelOfChannel(1,6)"}},
        {"getParentChannelOfChannel", args({s("8")}), "512 \"0\"", {"getParentChannelOfChannel(1,8)"}},
        {"getClientVariableAsString", args({n(3), n(8)}), "0 \"1.0\"", {"getClientVariableAsString(1,3,8)"}},
        {"getClientVariableAsString", args({n(3), n(13)}), "1538 \"\"", {}},
        {"getClientVariableAsString", args({n(3), n(14)}), "1538 \"\"", {}},
        {"getClientVariableAsString", args({n(3), n(55)}), "1538 \"\"", {}},
        {"getClientVariableAsInt", args({n(3), n(55)}), "1538 0", {}},
        {"getClientVariableAsUInt64", args({n(3), n(13)}), "1538 0", {}},
        {"getClientVariableAsInt", args({n(3), n(33)}), "0 2", {"getClientVariableAsInt(1,3,33)"}},
        {"cleanupConnectionInfo", args({n(3)}), "0", {"cleanupConnectionInfo(1,3)"}},
        {"setClientSelfVariableAsInt", args({n(30), i(1), b(false)}), "0", {"setClientSelfVariableAsInt(1,30,1)"}},
        {"getServerVariableAsString", args({n(1)}), "0 \"<b>Server</b>\"", {"getServerVariableAsString(1,0,1)"}},
        {"getServerVariableAsString", args({n(6)}), "1538 \"\"", {}},
        {"getServerVariableAsInt", args({n(6)}), "1538 0", {}},
        {"getServerVariableAsUInt64", args({n(6)}), "1538 0", {}},
        {"getServerVariableAsInt", args({n(5)}), "0 32", {"getServerVariableAsInt(1,0,5)"}},
        {"getServerVariableAsUInt64", args({n(9)}), "0 5", {"getServerVariableAsUInt64(1,0,9)"}},
        {"getServerVariableAsString", args({n(1)}), "1799 \"\"", {"getServerVariableAsString(9,0,1)"}},
        {"setServerVariableAsInt", args({s("x"), n(5), i(40)}), "0", {"setServerVariableAsInt(1,0,5,40)"}},
        {"setServerVariableAsString", args({s("4"), n(1), s("Name")}), "0", {"setServerVariableAsString(1,4,1,Name)"}},
        {"setServerVariableAsUInt64", args({s("4"), n(29), n(1e6)}), "0",
         {"setServerVariableAsUInt64(1,4,29,1000000)"}},
        {"setServerVariableAsDouble", args({s("4"), n(38), n(-2.5)}), "0",
         {"setServerVariableAsDouble(1,4,38,-2.500000)"}},
        {"getServerLicenseType", {}, "1 0", {}},
        {"requestServerProperties", {}, "0", {"requestServerVariables(1)"}},
        {"getClientId", {}, "0 7", {"getClientID(1)"}},
        {"getClientId", {}, "1799 0", {"getClientID(9)"}},
        {"getConnectionStatus", {}, "4", {"getConnectionStatus(1)"}},
        {"getConnectionStatus", {}, "1799", {"getConnectionStatus(9)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.reply);
        // A row has no field for its connection; its expected call tells it. One with "(9" in it,
        // such as getChannelClientList(9,6), runs on connection 9, which the fake does not know
        // and answers with 1799. The others, also those that expect no call, run on connection 1.
        const bool unknown = !c.library.empty() && c.library[0].find("(9") != std::string::npos;
        // The fake's record of calls grows over the whole test, so the row's own calls start at
        // this index.
        const std::size_t before = fakes.voice.calls().size();
        const auto r = call(c.page, c.fill, unknown ? 9 : 1);
        ASSERT_TRUE(r);
        EXPECT_EQ(render_list(r, 2), c.reply);
        std::vector<std::string> made;
        const auto all = fakes.voice.calls();
        // The freeMemory calls are left out of the comparison; that the library's results were
        // released is checked once for the whole table, by the outstanding count after the loop.
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].rfind("freeMemory", 0) != 0) made.push_back(all[i]);
        EXPECT_EQ(made, c.library);
        // These functions answer at once, so none may leave a return code waiting, not even those
        // that send a request to the server.
        EXPECT_EQ(binding->returnCodes.size(), 0u);
    }
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

// The code has to come through in the reply: an empty map with code 0 would look like a channel or
// client that has no properties.
TEST_F(PageFunctions, InfoOfAnUnknownIdAnswersTheLibrarysCodeNotAnEmptyMap) {
    struct Case {
        const char* page;
        std::function<void(CefListValue&)> fill;
        std::uint64_t connection;
        const char* reply;  // "code {n keys}"; "0 +" for code 0 with at least one property
    };
    const Case cases[] = {
        {"getChannelInfo", args({s("5")}), 1, "0 +"},
        {"getChannelInfo", args({s("404")}), 1, "512 {0 keys}"},  // the fake's code for a channel it lacks
        {"getChannelInfo", args({s("5")}), 9, "1799 {0 keys}"},
        {"getClientInfo", args({n(3)}), 1, "0 +"},
        {"getClientInfo", args({n(404)}), 1, "512 {0 keys}"},
        {"getClientInfo", args({n(3)}), 9, "1799 {0 keys}"},
        {"getServerProperties", {}, 1, "0 +"},
        {"getServerProperties", {}, 9, "1799 {0 keys}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " on " + std::to_string(c.connection) + ": " + c.reply);
        const auto r = call(c.page, c.fill, static_cast<double>(c.connection));
        ASSERT_TRUE(r);
        if (std::string(c.reply) == "0 +") {
            EXPECT_EQ(code(r), 0);
            EXPECT_GT(r->GetDictionary(3)->GetSize(), 0u);
        } else {
            EXPECT_EQ(render_list(r, 2), c.reply);
        }
    }
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

TEST_F(PageFunctions, ServerPropertiesLeaveOutThePasswordAndClientsListEveryone) {
    auto r = call("getServerProperties");
    ASSERT_EQ(code(r), 0);
    const auto properties = r->GetDictionary(3);
    EXPECT_FALSE(properties->HasKey("6"));
    EXPECT_EQ(properties->GetString("1").ToString(), "<b>Server</b>");

    r = call("getClients");
    // The reply of getClients has no code in front: the list itself is at index 2, so a failure
    // can show here just as an empty list.
    const auto clients = r->GetList(2);
    ASSERT_EQ(clients->GetSize(), 2u);
    std::vector<int> listed;
    for (std::size_t i = 0; i < clients->GetSize(); ++i) {
        const auto client = clients->GetDictionary(i);
        listed.push_back(static_cast<int>(client->GetType("id") == VTYPE_INT ? client->GetInt("id")
                                                                              : client->GetDouble("id")));
        // The fixture stores variable 13 for client 3, so a list that let it through would fail
        // here.
        EXPECT_FALSE(client->GetDictionary("properties")->HasKey("13"));
    }
    EXPECT_EQ(listed, (std::vector<int>{7, 3}));

    // A client list that cannot be read gives an empty list.
    fakes.voice.set_result("getClientList", 1794);
    r = call("getClients");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetList(2)->GetSize(), 0u);
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

// The refusal comes from the library call itself and no answer from the server will follow it: the
// page must get 1794 now, and no return code may stay behind.
TEST_F(PageFunctions, RequestServerPropertiesPassesTheLibrarysRefusal) {
    fakes.voice.set_result("requestServerVariables", 1794);
    EXPECT_EQ(code(call("requestServerProperties")), 1794);
    EXPECT_EQ(binding->returnCodes.size(), 0u);
}

TEST_F(PageFunctions, ChannelsAreTheLibrarysTree) {
    const auto r = call("getChannels");
    ASSERT_TRUE(r);
    // The tree is under root_channels of a dictionary at index 2, with no code in front. Ids are
    // strings, as a JavaScript number is exact just up to 2^53 and ids have 64 bits.
    const auto roots = r->GetDictionary(2)->GetList("root_channels");
    ASSERT_EQ(roots->GetSize(), 2u);
    EXPECT_EQ(roots->GetDictionary(0)->GetString("id").ToString(), "5");
    EXPECT_EQ(roots->GetDictionary(1)->GetString("order").ToString(), "5");
}

}  // namespace
}  // namespace binding_test
