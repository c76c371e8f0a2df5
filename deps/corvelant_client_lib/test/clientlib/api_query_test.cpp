// The data-model queries through the flat API over the scripted server's transport, and the
// functions that need no library.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "chanclients/property_tables.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "log_capture.h"
#include "voice_server_script/voice_server_script.h"

namespace {
// Checks what the flat query calls return, through their out pointers and as error codes, first on
// a connection to a scripted server and then with no library at all. The fixture installs the
// scripted transport, starts the library and spawns one handler; connect() then brings that
// handler to status 4. The status callback and connect() share g_status under g_lock. Lists and
// texts handed out by the library are released with cv3client_freeMemory.
std::mutex g_lock;
std::condition_variable g_changed;
int g_status = 0;

// Each test gets a fresh script, library and handler. The handler is spawned but not connected, so
// a test can query it before calling connect().
class ApiQuery : public ::testing::Test {
protected:
    void SetUp() override {
        g_status = 0;
        m_factory.script = std::make_shared<voice_script::ServerScript>();
        // Installed before the library is initialised, so the connection started later runs over
        // the script and not over a real socket.
        ClientLibPrivate::setTransportFactory(m_factory.make());
        ClientUIFunctions ui{};
        ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
            std::lock_guard<std::mutex> guard(g_lock);
            g_status = status;
            g_changed.notify_all();
        };
        ClientUIFunctionsRare rare{};
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &m_id), 0u);
    }
    void TearDown() override {
        // The library goes first and the factory after it, so the factory is not replaced while a
        // connection of this test still exists.
        cv3client_destroyClientLib();
        ClientLibPrivate::setTransportFactory(nullptr);
    }
    // A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    void connect() {
        char* identity = nullptr;
        ASSERT_EQ(cv3client_createIdentity(&identity), 0u);
        // The result is kept and asserted after the identity is freed; asserting here would leak
        // the identity on failure.
        const unsigned started =
            cv3client_startConnection(m_id, identity, "127.0.0.1", 9987, nullptr, "Bob", nullptr, 0, "", "", "hw");
        cv3client_freeMemory(identity);
        ASSERT_EQ(started, 0u);
        std::unique_lock<std::mutex> guard(g_lock);
        // The predicate is tested before the first sleep, so a status 4 that arrived before this
        // point is not missed.
        ASSERT_TRUE(g_changed.wait_for(guard, std::chrono::seconds(10), [] { return g_status == 4; }));
    }
    voice_script::ScriptTransportFactory m_factory;
    uint64_t m_id = 0;
};

// Takes ownership of a zero-terminated array from the library and frees it. The terminator is
// copied too, so the expected values show it: an array 7, 0 becomes {7, 0}, and an empty one
// becomes {0}. The pointer must not be null or used afterwards.
template <typename Id>
std::vector<Id> takeList(Id* list) {
    std::vector<Id> out;
    for (size_t i = 0;; ++i) {
        out.push_back(list[i]);
        if (list[i] == 0) break;
    }
    cv3client_freeMemory(list);
    return out;
}

TEST_F(ApiQuery, ListsTextsAndNumbers) {
    uint64_t* channels = reinterpret_cast<uint64_t*>(0x1);  // a marker the refusal must leave alone
    EXPECT_EQ(cv3client_getChannelList(m_id, &channels), 1794u);  // no tree before the channel list
    // A refused call must not write to its out pointer, not even a null.
    EXPECT_EQ(channels, reinterpret_cast<uint64_t*>(0x1));
    ASSERT_NO_FATAL_FAILURE(connect());

    ASSERT_EQ(cv3client_getChannelList(m_id, &channels), 0u);
    EXPECT_EQ(takeList(channels), (std::vector<uint64_t>{1, 2, 0}));
    uint16_t* clients = nullptr;
    ASSERT_EQ(cv3client_getChannelClientList(m_id, 2, &clients), 0u);
    EXPECT_EQ(takeList(clients), std::vector<uint16_t>{0});  // an empty channel
    ASSERT_EQ(cv3client_getClientList(m_id, &clients), 0u);
    // The only client in view is the connection itself, whose id is checked again below.
    EXPECT_EQ(takeList(clients), (std::vector<uint16_t>{7, 0}));
    ASSERT_EQ(cv3client_getWhisperAllowList(m_id, &clients), 0u);
    EXPECT_EQ(takeList(clients), std::vector<uint16_t>{0});

    char* text = nullptr;
    ASSERT_EQ(cv3client_getChannelVariableAsString(m_id, 1, prop::CHANNEL_NAME, &text), 0u);
    EXPECT_STREQ(text, "Lobby");
    cv3client_freeMemory(text);
    ASSERT_EQ(cv3client_getClientSelfVariableAsString(m_id, prop::CLIENT_NICKNAME, &text), 0u);
    EXPECT_STREQ(text, "Bob");
    cv3client_freeMemory(text);
    // Cleared because it still holds the freed address; the null check below then shows that the
    // refused call wrote nothing.
    text = nullptr;
    EXPECT_EQ(cv3client_getClientVariableAsString(m_id, 0, prop::CLIENT_NICKNAME, &text), 512u);
    EXPECT_EQ(text, nullptr);

    uint16_t own = 0;
    ASSERT_EQ(cv3client_getClientID(m_id, &own), 0u);
    EXPECT_EQ(own, 7u);
    uint64_t channel = 0;
    // Client ids given as int use their low 16 bits.
    ASSERT_EQ(cv3client_getChannelOfClient(m_id, 0x10007, &channel), 0u);
    // 0x10007 without its upper bits is 7, the connection's own id, which sits in channel 1.
    EXPECT_EQ(channel, 1u);
    // inList starts at -1, which is no valid answer, so the 0 expected below must have been
    // written by the call.
    int status = 0, inList = -1;
    ASSERT_EQ(cv3client_getConnectionStatus(m_id, &status), 0u);
    EXPECT_EQ(status, 4);
    ASSERT_EQ(cv3client_isInWhisperAllowList(m_id, 5, &inList), 0u);
    EXPECT_EQ(inList, 0);
    double ping = -1;
    EXPECT_EQ(cv3client_getConnectionVariableAsDouble(m_id, 0, prop::CONNECTION_PING, &ping), 1796u);  // no ping yet
    // Starts at -1 for the same reason: a loss of 0.0 has to come from the library.
    float loss = -1;
    EXPECT_EQ(cv3client_getServerConnectionVariableAsFloat(m_id, prop::CONNECTION_PACKETLOSS_TOTAL, &loss), 0u);
    EXPECT_EQ(loss, 0.0f);
}

// Connects first, because an unconnected handler has refusals of its own, such as 1794 for the
// channel list, that could hide the ones tested here.
TEST_F(ApiQuery, RefusalsBeforeTheHandlerIsAsked) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // A null out pointer: 1538 for every form (an unknown handler is still 1799 first).
    const std::vector<std::pair<const char*, std::function<unsigned(uint64_t)>>> calls = {
        {"channel list", [](uint64_t id) { return cv3client_getChannelList(id, nullptr); }},
        {"channel clients", [](uint64_t id) { return cv3client_getChannelClientList(id, 1, nullptr); }},
        {"clients", [](uint64_t id) { return cv3client_getClientList(id, nullptr); }},
        {"channel of client", [](uint64_t id) { return cv3client_getChannelOfClient(id, 7, nullptr); }},
        {"parent", [](uint64_t id) { return cv3client_getParentChannelOfChannel(id, 1, nullptr); }},
        {"channel int", [](uint64_t id) { return cv3client_getChannelVariableAsInt(id, 1, 0, nullptr); }},
        {"channel uint64", [](uint64_t id) { return cv3client_getChannelVariableAsUInt64(id, 1, 0, nullptr); }},
        {"channel text", [](uint64_t id) { return cv3client_getChannelVariableAsString(id, 1, 0, nullptr); }},
        {"own id", [](uint64_t id) { return cv3client_getClientID(id, nullptr); }},
        {"self int", [](uint64_t id) { return cv3client_getClientSelfVariableAsInt(id, 0, nullptr); }},
        {"self text", [](uint64_t id) { return cv3client_getClientSelfVariableAsString(id, 0, nullptr); }},
        {"client int", [](uint64_t id) { return cv3client_getClientVariableAsInt(id, 7, 0, nullptr); }},
        {"client uint64", [](uint64_t id) { return cv3client_getClientVariableAsUInt64(id, 7, 0, nullptr); }},
        {"client text", [](uint64_t id) { return cv3client_getClientVariableAsString(id, 7, 0, nullptr); }},
        {"status", [](uint64_t id) { return cv3client_getConnectionStatus(id, nullptr); }},
        {"connection double", [](uint64_t id) { return cv3client_getConnectionVariableAsDouble(id, 0, 0, nullptr); }},
        {"connection uint64", [](uint64_t id) { return cv3client_getConnectionVariableAsUInt64(id, 0, 2, nullptr); }},
        {"connection text", [](uint64_t id) { return cv3client_getConnectionVariableAsString(id, 0, 6, nullptr); }},
        {"server int", [](uint64_t id) { return cv3client_getServerVariableAsInt(id, 0, nullptr); }},
        {"server uint64", [](uint64_t id) { return cv3client_getServerVariableAsUInt64(id, 0, nullptr); }},
        {"server text", [](uint64_t id) { return cv3client_getServerVariableAsString(id, 0, nullptr); }},
        {"server connection float", [](uint64_t id) { return cv3client_getServerConnectionVariableAsFloat(id, 0, nullptr); }},
        {"server connection uint64",
         [](uint64_t id) { return cv3client_getServerConnectionVariableAsUInt64(id, 0, nullptr); }},
        {"whisper list", [](uint64_t id) { return cv3client_getWhisperAllowList(id, nullptr); }},
        {"whisper allowed", [](uint64_t id) { return cv3client_isInWhisperAllowList(id, 5, nullptr); }},
    };
    // Every entry runs twice with the same null pointer. The spawned handler yields 1538; an id
    // 100 higher belongs to no handler and yields 1799, which shows that the handler is looked up
    // before the pointer is checked.
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(m_id), 1538u);
        EXPECT_EQ(call(m_id + 100), 1799u);
    }
    // An index beyond its table.
    int number = -1;
    char* text = nullptr;
    // Client 7 exists, so the refusal can only come from the index.
    EXPECT_EQ(cv3client_getClientVariableAsInt(m_id, 7, 100000, &number), 1538u);
    EXPECT_EQ(cv3client_getServerVariableAsString(m_id, 100000, &text), 1538u);
    EXPECT_EQ(text, nullptr);
    // Preset to 5 so that a write by the refused call would show.
    uint64_t whole = 5;
    EXPECT_EQ(cv3client_getServerConnectionVariableAsUInt64(m_id, 66, &whole), 1538u);
    EXPECT_EQ(whole, 5u);
}

// Uses no fixture, so no library is initialised here: a query on a handler gets 1801, while
// version, error texts and logging still work.
TEST(ApiWithoutLibrary, VersionErrorTextsAndLog) {
    uint64_t* channels = nullptr;
    EXPECT_EQ(cv3client_getChannelList(1, &channels), 1801u);
    char* text = nullptr;
    ASSERT_EQ(cv3client_getClientLibVersion(&text), 0u);
    // Copied because the library's buffer is freed on the next line.
    const std::string version = text;
    cv3client_freeMemory(text);
    uint64_t number = 0;
    ASSERT_EQ(cv3client_getClientLibVersionNumber(&number), 0u);
    // The version text must contain the number in decimal digits, which ties the two calls
    // together without fixing a version in the test.
    EXPECT_NE(version.find(std::to_string(number)), std::string::npos) << version;
    EXPECT_GT(number, 0u);

    // The last two codes share the fallback text: a code without a text of its own still succeeds
    // and returns a string that must be freed.
    const std::pair<unsigned, const char*> texts[] = {
        {1794, "not connected"}, {1808, "unknown error code"}, {5120, "unknown error code"}};
    for (const auto& [code, expected] : texts) {
        ASSERT_EQ(cv3client_getErrorMessage(code, &text), 0u);
        EXPECT_STREQ(text, expected);
        cv3client_freeMemory(text);
    }
    EXPECT_EQ(cv3client_getErrorMessage(0, nullptr), 1538u);
    EXPECT_EQ(cv3client_getClientLibVersion(nullptr), 1538u);

    // Created before the log calls so that it can collect what they write.
    LogCapture log;
    EXPECT_EQ(cv3client_logMessage("from the page", 2, "UI", 9), 0u);
    EXPECT_EQ(cv3client_logMessage(nullptr, 2, "UI", 9), 1538u);
    // Two calls but one entry: the null message is refused and must not reach the log.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "from the page");
    EXPECT_EQ(log.entries()[0].level, 2);
    EXPECT_EQ(log.entries()[0].channel, "UI");
    EXPECT_EQ(log.entries()[0].id, 9u);
}
}  // namespace
