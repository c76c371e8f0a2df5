// The library against the loopback voice peer over UDP with a fake account side: the server's
// confirmation of the own account id brings "newintegrationrequestdata", its request data brings
// the subscription info in "clientupdate", and an answer naming a delay asks again after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../schandler/fake_integration_account.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "start_connection.h"
#include "voice_server_script/peer_server.h"

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
bool g_established = false;

// The first command the peer received that begins with `prefix`, as its index; none: -1.
long indexOf(const std::vector<std::string>& commands, const std::string& prefix) {
    auto found = std::find_if(commands.begin(), commands.end(),
                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    return found == commands.end() ? -1 : static_cast<long>(found - commands.begin());
}

TEST(LibraryIntegrationsOnLoopbackPeer, RequestDataAndSubscriptionInfoReachTheServer) {
    g_established = false;
    // A "second" of the retry lasts a millisecond for the handlers of this library.
    ClientLibPrivate::setIntegrationRetryUnit(std::chrono::milliseconds(1));
    FakeIntegrationAccount account;
    account.setTypes("t1 t2");
    account.setAnswers({{"", 2}, {"info-9", 0}});
    voice_script::PeerServer server;

    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](cv3_scHandlerID, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (status == 4) g_established = true;
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, server.port(), "Erin"));
    {
        std::unique_lock<std::mutex> guard(g_lock);
        ASSERT_TRUE(g_changed.wait_for(guard, std::chrono::seconds(20), [] { return g_established; }));
    }

    const std::string own = std::to_string(server.script().clientId());
    server.peer().sendCommand("notifyclientupdated clid=" + own + " client_mycorvelant_id=acc1");
    server.peer().sendCommand("notifynewintegrationrequestdata integrationrequestdata=req\\s9");
    const std::string update = "clientupdate client_active_integrations_info=info-9";
    ASSERT_TRUE(server.peer().waitFor([&] { return indexOf(server.peer().commands(), update) >= 0; }, 20000));

    const auto commands = server.peer().commands();
    const long request = indexOf(commands, "newintegrationrequestdata client_integration=t1\\st2");
    EXPECT_GE(request, 0);
    EXPECT_LT(request, indexOf(commands, update));
    // The first answer named a delay of 2: the same data was asked for again.
    EXPECT_EQ(account.requests(), (std::vector<std::string>{"req 9", "req 9"}));

    ASSERT_EQ(cv3client_stopConnection(id, "done"), 0u);
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    ClientLibPrivate::setIntegrationRetryUnit(std::chrono::seconds(1));
}
}  // namespace
