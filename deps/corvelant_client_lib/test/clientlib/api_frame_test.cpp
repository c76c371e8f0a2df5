#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "clientlib_api/cv3client.h"
#include "corvelog/log.h"
#include "log_capture.h"

namespace {

std::vector<uint64_t> handlerList() {
    uint64_t* ids = nullptr;
    EXPECT_EQ(cv3client_getServerConnectionHandlerList(&ids), 0u);
    std::vector<uint64_t> out;
    for (size_t i = 0; ids && ids[i]; ++i) out.push_back(ids[i]);
    out.push_back(0);
    cv3client_freeMemory(ids);
    return out;
}

TEST(ApiFrame, BeforeInitialisation) {
    LogCapture log;
    uint64_t* ids = nullptr;
    EXPECT_EQ(cv3client_getServerConnectionHandlerList(&ids), 1801u);
    EXPECT_EQ(cv3client_destroyServerConnectionHandler(5), 1801u);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].channel, "ClientLib");
        EXPECT_EQ(entries[i].message, "calling clientlib functions on uninitialized clientLib");
    }
    EXPECT_EQ(entries[0].id, 0u);
    EXPECT_EQ(entries[1].id, 5u);
    EXPECT_EQ(cv3client_freeMemory(nullptr), 0u);
    EXPECT_EQ(cv3client_stopIdentityImprovement(), 0u);
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    char* name = nullptr;
    EXPECT_EQ(cv3client_uniqueIdentifierToFileName("AAAAAAAAAAAAAAAAAAAAAAAAAAA=", &name), 0u);  // no library needed
    cv3client_freeMemory(name);
}

TEST(ApiFrame, HandlerIdsAreNeverReused) {
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    ASSERT_EQ(cv3client_initClientLib(nullptr, nullptr, 2, nullptr, ""), 0u);  // second call changes nothing
    EXPECT_EQ(handlerList(), (std::vector<uint64_t>{0}));
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &b), 0u);
    EXPECT_EQ(cv3client_destroyServerConnectionHandler(a), 0u);
    EXPECT_EQ(cv3client_destroyServerConnectionHandler(a), 1799u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &c), 0u);
    EXPECT_EQ((std::vector<uint64_t>{a, b, c}), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(handlerList(), (std::vector<uint64_t>{2, 3, 0}));
    EXPECT_EQ(cv3client_stopConnection(1, ""), 1799u);
    EXPECT_EQ(cv3client_stopConnection(2, ""), 1794u);  // not connected
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);

    // A new library starts its ids at 1 again.
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    EXPECT_EQ(a, 1u);
    cv3client_destroyClientLib();
}

TEST(ApiFrame, PortThatCannotBeBoundGives257AndUsesUpTheId) {
    // Hold a port on both families so the handler cannot bind it.
    int v4 = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4), 0);
    socklen_t len = sizeof a4;
    getsockname(v4, reinterpret_cast<sockaddr*>(&a4), &len);
    int port = ntohs(a4.sin_port);
    int v6 = socket(AF_INET6, SOCK_DGRAM, 0);
    int only = 1;
    setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    bool v6Held = bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;

    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    uint64_t id = 99;
    if (v6Held) {
        EXPECT_EQ(cv3client_spawnNewServerConnectionHandler(port, &id), 257u);
        EXPECT_EQ(id, 99u);
        EXPECT_EQ(handlerList(), (std::vector<uint64_t>{0}));
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
        EXPECT_EQ(id, 2u);
    }
    cv3client_destroyClientLib();
    close(v4);
    close(v6);
}

TEST(ApiFrame, UserLogSinkForwardsEntries) {
    static std::vector<std::string> seen;
    ClientUIFunctions ui{};
    ui.onUserLoggingMessageEvent = [](const char* message, int, const char* channel, uint64_t, const char*,
                                      const char*) { seen.push_back(std::string(channel) + ":" + message); };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 4, nullptr, ""), 0u);
    uint64_t* ids = nullptr;
    cv3client_destroyServerConnectionHandler(77);
    cv3client_getServerConnectionHandlerList(&ids);
    cv3client_freeMemory(ids);
    cv3client_destroyClientLib();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().rfind(":Corvelant Client ", 0), 0u);
    size_t before = seen.size();
    writeLogEntry("after destruction", LogLevel_INFO, "", 0);
    EXPECT_EQ(seen.size(), before);
}
}  // namespace
