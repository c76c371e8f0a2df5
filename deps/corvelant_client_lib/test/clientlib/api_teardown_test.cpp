// A user interface that destroys its handler, or the whole library, from a callback that the
// library runs on its receive thread, against the loopback voice peer over UDP: the callback
// returns, nothing hangs, and the sanitizers see no freed memory touched.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "chanclients/command_builder.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "schandler/server_connection_handler.h"
#include "voice_server_script/peer_server.h"

namespace {

struct Teardown {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t id = 0;
    bool fromStatusZero = false;  // else from the answer to a command
    bool wholeLibrary = false;
    bool established = false;
    bool destroyReturned = false;
    unsigned destroyResult = 99;

    static Teardown& instance() {
        static Teardown t;
        return t;
    }
    // Runs on the library's receive thread, inside the callback.
    void destroyNow() {
        const unsigned rc = wholeLibrary ? cv3client_destroyClientLib() : cv3client_destroyServerConnectionHandler(id);
        std::lock_guard<std::mutex> guard(lock);
        destroyResult = rc;
        destroyReturned = true;
        changed.notify_all();
    }
    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), pred);  // bounds a hang only
    }
};

TEST(LibraryTeardownFromCallback, HandlerOrLibraryDestroyedOnTheReceiveThread) {
    struct Case {
        const char* what;
        bool fromStatusZero;
        bool wholeLibrary;
    } cases[] = {
        {"handler from status 0", true, false},
        {"handler from a command answer", false, false},
        {"library from status 0", true, true},
        {"library from a command answer", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Teardown& t = Teardown::instance();
        {
            std::lock_guard<std::mutex> guard(t.lock);
            t.fromStatusZero = c.fromStatusZero;
            t.wholeLibrary = c.wholeLibrary;
            t.established = false;
            t.destroyReturned = false;
            t.destroyResult = 99;
        }
        voice_script::PeerServer server;
        ClientUIFunctions ui{};
        ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
            Teardown& t = Teardown::instance();
            if (status == 0 && t.fromStatusZero) t.destroyNow();
            std::lock_guard<std::mutex> guard(t.lock);
            if (status == 4) t.established = true;
            t.changed.notify_all();
        };
        ui.onServerErrorEvent = [](uint64_t, const char*, unsigned, const char* code, const char*) {
            Teardown& t = Teardown::instance();
            if (code && std::string(code) == "bye" && !t.fromStatusZero) t.destroyNow();
        };
        ClientUIFunctionsRare rare{};
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
        uint64_t id = 0;
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
        {
            std::lock_guard<std::mutex> guard(t.lock);
            t.id = id;
        }
        char* identity = nullptr;
        ASSERT_EQ(cv3client_createIdentity(&identity), 0u);
        ASSERT_EQ(cv3client_startConnection(id, identity, "127.0.0.1", server.port(), nullptr, "Trent", nullptr, 0, "",
                                            "", "hw"),
                  0u);
        cv3client_freeMemory(identity);
        ASSERT_TRUE(t.waitFor([&] { return t.established; }));

        if (c.fromStatusZero) {
            ASSERT_EQ(cv3client_stopConnection(id, "leaving"), 0u);  // the server's answer ends it
        } else {
            std::shared_ptr<ServerConnectionHandler> handler;
            ASSERT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(id, handler), 0u);
            CommandBuilder poke("clientpoke");
            ASSERT_EQ(handler->sendCommand(poke, "bye", nullptr, false, false), 0u);
        }
        ASSERT_TRUE(t.waitFor([&] { return t.destroyReturned; }));
        EXPECT_EQ(t.destroyResult, 0u);

        if (c.wholeLibrary) {
            EXPECT_EQ(ClientLibPrivate::instance(), nullptr);  // unregistered at once
            ClientLibPrivate::waitForPendingDestruction();
        } else {
            EXPECT_EQ(cv3client_destroyServerConnectionHandler(id), 1799u);
            EXPECT_EQ(cv3client_destroyClientLib(), 0u);
        }
    }
}

}  // namespace
