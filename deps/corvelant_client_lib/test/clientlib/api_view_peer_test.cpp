// The library against the loopback voice peer over UDP: a view the server scripts (the own
// entry, another client entering, moving and leaving, a text message, a server group list)
// reaches the callback table in order, and the server's identifier is the peer's key digest.
#include <gtest/gtest.h>

#include "../schandler/view_recorder.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "chanclients/property_tables.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "schandler/server_connection_handler.h"
#include "voice_server_script/peer_server.h"
#include "start_connection.h"

namespace {
TEST(LibraryViewOnLoopbackPeer, ScriptedViewReachesTheCallbackTable) {
    ViewRecorder::instance().reset();
    voice_script::PeerServer server;
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ClientUIFunctionsHidden hidden{};
    ViewRecorder::install(ui, rare, hidden);
    rare.onRawServerCommandEvent = nullptr;
    ui.onConnectStatusChangeEvent = [](cv3_scHandlerID, int status, unsigned error) {
        ViewRecorder::record("status", status, error);
    };
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, server.port(), "Alice"));

    const std::vector<std::string> connect = {"status 1 0", "status 2 0", "new 1 0",   "new 2 0",
                                              "status 3 0", "move 7 0 1 0 ''", "status 4 0"};
    ASSERT_TRUE(ViewRecorder::instance().waitForCount(connect.size()));
    EXPECT_EQ(ViewRecorder::instance().calls(), connect);

    for (const char* text : {
             "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Dan",
             "notifyclientmoved ctid=2 reasonid=1 invokerid=7 invokername=Alice invokeruid=a clid=8",
             "notifytextmessage targetmode=3 msg=hello\\sall invokerid=8 invokername=Dan invokeruid=u8",
             "notifyservergrouplist sgid=6 name=Guest type=1 iconid=0 savedb=1",
             "notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=8",
         })
        server.peer().sendCommand(text);
    std::vector<std::string> expected = connect;
    for (const char* line : {"move 8 0 1 0 ''", "moved 8 1 2 1 7 'Alice' 'a' ''", "text 3 0 8 'Dan' 'u8' 'hello all'",
                             "sgroup 6 'Guest' 1 0 1 0 0 0 0 0", "sgroupend", "move 8 2 0 2 'bye'"})
        expected.emplace_back(line);
    ASSERT_TRUE(ViewRecorder::instance().waitForCount(expected.size()));
    EXPECT_EQ(ViewRecorder::instance().calls(), expected);

    {
        std::shared_ptr<ServerConnectionHandler> handler;
        ASSERT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(id, handler), 0u);
        EXPECT_EQ(handler->getServerVariableAsString(prop::VIRTUALSERVER_UNIQUE_IDENTIFIER),
                  identity_level::uniqueIdentifier(server.script().serverKeyText()));
        EXPECT_EQ(prop::VIRTUALSERVER_UNIQUE_IDENTIFIER, 0u);
    }
    ASSERT_EQ(cv3client_stopConnection(id, "done"), 0u);
    expected.push_back("move 7 1 0 2 'done'");
    expected.push_back("status 0 0");
    ASSERT_TRUE(ViewRecorder::instance().waitForCount(expected.size()));
    EXPECT_EQ(ViewRecorder::instance().calls(), expected);
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
