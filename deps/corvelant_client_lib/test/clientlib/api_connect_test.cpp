// A connection through the flat API over the scripted server's transport.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "schandler/server_connection_handler.h"
#include "voice_server_script/voice_server_script.h"

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<int, unsigned>> g_statuses;

bool waitForStatus(int status) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(10), [&] {
        for (auto& s : g_statuses)
            if (s.first == status) return true;
        return false;
    });
}

class ApiConnect : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_statuses.clear();
        }
        m_factory.script = std::make_shared<voice_script::ServerScript>();
        ClientLibPrivate::setTransportFactory(m_factory.make());
        ClientUIFunctions ui{};
        ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned error) {
            std::lock_guard<std::mutex> guard(g_lock);
            g_statuses.emplace_back(status, error);
            g_changed.notify_all();
        };
        ClientUIFunctionsRare rare{};
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &m_id), 0u);
        char* identity = nullptr;
        ASSERT_EQ(cv3client_createIdentity(&identity), 0u);
        m_identity = identity;
        cv3client_freeMemory(identity);
    }
    void TearDown() override {
        cv3client_destroyClientLib();
        ClientLibPrivate::setTransportFactory(nullptr);
    }
    voice_script::ScriptTransportFactory m_factory;
    uint64_t m_id = 0;
    std::string m_identity;
};

TEST_F(ApiConnect, ConnectsToEstablishedAndStops) {
    const char* channels[] = {"Lobby", "A/B", ""};
    ASSERT_EQ(cv3client_startConnection(m_id, m_identity.c_str(), "127.0.0.1", 9987, nullptr, "Bob", channels, 0, "",
                                        "", "hw"),
              0u);
    ASSERT_TRUE(waitForStatus(4));
    EXPECT_NE(m_factory.script->lastClientInit().find("client_default_channel=Lobby\\/A\\\\\\/B"), std::string::npos)
        << m_factory.script->lastClientInit();
    ASSERT_EQ(cv3client_stopConnection(m_id, ""), 0u);
    ASSERT_TRUE(waitForStatus(0));
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<int> statuses;
    for (auto& s : g_statuses) statuses.push_back(s.first);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(g_statuses.back().second, 0u);
}

TEST_F(ApiConnect, PortOutsideTheSixteenBitRangeIsRefused) {
    // 65536 + 9987 would reach port 9987 if it were cut to 16 bits.
    for (unsigned int port : {0u, 65536u, 65536u + 9987u, 0xffffffffu}) {
        EXPECT_EQ(cv3client_startConnection(m_id, m_identity.c_str(), "127.0.0.1", port, nullptr, "B", nullptr, 0, "",
                                            "", ""),
                  1538u)
            << port;
        EXPECT_EQ(cv3client_startConnectionEx(m_id, m_identity.c_str(), "127.0.0.1", port, nullptr, "B", nullptr, 0,
                                              "", "", "", nullptr),
                  1538u)
            << port;
    }
    EXPECT_TRUE(m_factory.script->lastClientInit().empty());
    int status = -1;
    std::shared_ptr<ServerConnectionHandler> handler;
    ASSERT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(m_id, handler), 0u);
    status = handler->getConnectStatus();
    EXPECT_EQ(status, 0);
}

TEST_F(ApiConnect, StartChecksIdentityAndHandler) {
    EXPECT_EQ(cv3client_startConnection(m_id + 1, m_identity.c_str(), "127.0.0.1", 1, nullptr, "B", nullptr, 0, "", "",
                                        ""),
              1799u);
    EXPECT_EQ(cv3client_startConnection(m_id, "7Vbroken", "127.0.0.1", 1, nullptr, "B", nullptr, 0, "", "", ""), 519u);
    // The same key at an offset below level 8 (one offset in 256 reaches it, so a few tries find one).
    std::string lowered;
    for (int offset = 0; offset < 64 && lowered.empty(); ++offset) {
        std::string text = std::to_string(offset) + m_identity.substr(m_identity.find('V'));
        int level = 0;
        ASSERT_EQ(cv3client_getIdentitySecurityLevel(text.c_str(), &level), 0u);
        if (level < 8) lowered = text;
    }
    ASSERT_FALSE(lowered.empty());
    EXPECT_EQ(cv3client_startConnection(m_id, lowered.c_str(), "127.0.0.1", 1, nullptr, "B", nullptr, 0, "", "", ""),
              519u);
    EXPECT_TRUE(m_factory.script->lastClientInit().empty());
}
}  // namespace
