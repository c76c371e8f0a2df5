// The library against the loopback voice peer over UDP: statuses 1 to 4 through the callback
// table, a command with a return code answered by "error", and the disconnect to status 0.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "chanclients/command_builder.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/server_connection_handler.h"
#include "voice_server_script/peer_server.h"

namespace {
// Takes one library connection through its whole life against a peer in the same process, then
// connects twice to a peer whose certificate names another host. The callbacks append to the
// shared state under g_lock and notify g_changed, while the test thread blocks in waitFor until a
// condition on that state holds. The state outlives each connection, so it has to be emptied
// before a new attempt is judged by it.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<int, unsigned>> g_statuses;
std::optional<std::string> g_answeredCode;

// The predicate runs with g_lock already held, so it must not take that lock itself. The result is
// false if the condition still fails after 20 seconds.
template <typename Pred>
bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(20), pred);
}
// Takes no lock: callers run it as a waitFor predicate. It searches the whole history, so a status
// that was quickly followed by another still counts.
bool sawStatus(int status) {
    for (auto& s : g_statuses)
        if (s.first == status) return true;
    return false;
}

TEST(LibraryOnLoopbackPeer, ConnectsSendsAndDisconnects) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_statuses.clear();
        g_answeredCode.reset();
    }
    voice_script::PeerServer server;
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned error) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_statuses.emplace_back(status, error);
        g_changed.notify_all();
    };
    ui.onServerErrorEvent = [](uint64_t, const char*, unsigned error, const char* code, const char*) {
        std::lock_guard<std::mutex> guard(g_lock);
        // Only a successful answer that carries a return code is kept, so a refused command leaves
        // the optional empty and the wait below fails.
        if (error == 0 && code) g_answeredCode = code;
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    char* identity = nullptr;
    ASSERT_EQ(cv3client_createIdentity(&identity), 0u);

    ASSERT_EQ(cv3client_startConnection(id, identity, "127.0.0.1", server.port(), nullptr, "Carol", nullptr, 0, "",
                                        "pw", "hw"),
              0u);
    // Freed while the connection is still being made; from here on the test holds no identity
    // text.
    cv3client_freeMemory(identity);
    ASSERT_TRUE(waitFor([] { return sawStatus(4); }));
    EXPECT_TRUE(server.peer().clientAccepted());
    EXPECT_TRUE(server.script().clientProofValid());

    std::shared_ptr<ServerConnectionHandler> handler;
    ASSERT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(id, handler), 0u);
    CommandBuilder poke("clientpoke");
    poke.addParamU16("clid", 7);
    poke.addParam("msg", "hello there");
    ASSERT_EQ(handler->sendCommand(poke, "poke 1", nullptr, false, false), 0u);
    handler.reset();
    ASSERT_TRUE(waitFor([] { return g_answeredCode.has_value(); }));
    EXPECT_EQ(*g_answeredCode, "poke 1");

    ASSERT_EQ(cv3client_stopConnection(id, "done"), 0u);
    ASSERT_TRUE(waitFor([] { return sawStatus(0); }));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<int> statuses;
        for (auto& s : g_statuses) statuses.push_back(s.first);
        // Compares the complete history, so a repeated, skipped or reordered status fails even
        // though the waits above passed.
        EXPECT_EQ(statuses, (std::vector<int>{1, 2, 3, 4, 0}));
        EXPECT_EQ(g_statuses.back().second, 0u);
    }
    // Status 0 is the client's view; the peer may record the command later, so this waits on the
    // peer's own state.
    EXPECT_TRUE(server.peer().waitFor([&] {
        for (const auto& c : server.peer().commands())
            if (c == "clientdisconnect reasonid=8 reasonmsg=done") return true;
        return false;
    }));

    // A server reached by its address whose certificate names another host: refused (4877)
    // unless the caller pinned its identifier.
    voice_script::Faults otherName;
    otherName.chainName = "voice.example.com";
    voice_script::PeerServer named(otherName);
    ASSERT_EQ(cv3client_createIdentity(&identity), 0u);
    // The refused pass comes first, while no pin has been set on this handler id.
    for (bool pinned : {false, true}) {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            // The first connection left both 4 and 0 in the history, and either would end the wait
            // below at once.
            g_statuses.clear();
        }
        if (pinned) {
            const std::string uid = identity_level::uniqueIdentifier(named.script().serverKeyText());
            ASSERT_EQ(cv3client_setServerIdentifierPin(id, uid.c_str()), 0u);
        }
        ASSERT_EQ(cv3client_startConnection(id, identity, "127.0.0.1", named.port(), nullptr, "Carol", nullptr, 0, "",
                                            "pw", "hw"),
                  0u);
        ASSERT_TRUE(waitFor([&] { return sawStatus(pinned ? 4 : 0); })) << pinned;
        if (!pinned) {
            std::lock_guard<std::mutex> guard(g_lock);
            EXPECT_EQ(g_statuses.back().second, 4877u);
        }
    }
    // Both passes use this identity, so it is released only after the loop.
    cv3client_freeMemory(identity);
    EXPECT_EQ(cv3client_setServerIdentifierPin(id, nullptr), cverr::invalid_parameter);
    // The pinned connection was never stopped, so the library is destroyed with it still at status
    // 4.
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
