// A user interface that destroys its handler, or the whole library, from a callback that the
// library runs on its own threads (a received answer, or the transport's timer giving up the
// connect, also at the handshake deadline or while a puzzle worker is busy), against the loopback voice peer over UDP: the callback returns, nothing hangs, and
// the sanitizers see no freed memory touched.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "chanclients/command_builder.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "schandler/server_connection_handler.h"
#include "voice_server_script/peer_server.h"
#include "start_connection.h"

namespace {

// What makes the library call the user interface.
enum class Trigger {
    StatusZeroFromAnswer,  // the server's answer to the disconnect (receive thread)
    CommandAnswer,         // the "error" answer to a command (receive thread)
    StatusZeroFromTimer,   // the connect timing out on a server that never answers (timer)
    StatusZeroFromHandshakeDeadline,  // a server that never uses the agreed keys (timer)
    StatusZeroWhileSolving,  // the INIT1 time-out while the puzzle worker still searches (timer)
};

bool fromTimer(Trigger t) {
    return t == Trigger::StatusZeroFromTimer || t == Trigger::StatusZeroFromHandshakeDeadline ||
           t == Trigger::StatusZeroWhileSolving;
}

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
        Trigger trigger;
        bool wholeLibrary;
    } cases[] = {
        {"handler from status 0", Trigger::StatusZeroFromAnswer, false},
        {"handler from a command answer", Trigger::CommandAnswer, false},
        {"handler from the timer's status 0", Trigger::StatusZeroFromTimer, false},
        {"library from status 0", Trigger::StatusZeroFromAnswer, true},
        {"library from a command answer", Trigger::CommandAnswer, true},
        {"library from the timer's status 0", Trigger::StatusZeroFromTimer, true},
        {"handler from the handshake deadline's status 0", Trigger::StatusZeroFromHandshakeDeadline, false},
        {"library from the handshake deadline's status 0", Trigger::StatusZeroFromHandshakeDeadline, true},
        {"handler from status 0 while the puzzle is solved", Trigger::StatusZeroWhileSolving, false},
        {"library from status 0 while the puzzle is solved", Trigger::StatusZeroWhileSolving, true},
    };
    // Beyond any search within the time-out: the worker is still busy when the connect fails.
    constexpr uint8_t kEndlessPuzzle = 60;
    // A server that never answers: a bound socket nobody reads.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in silentAddress{};
    silentAddress.sin_family = AF_INET;
    silentAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&silentAddress), sizeof silentAddress), 0);
    socklen_t length = sizeof silentAddress;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&silentAddress), &length), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransportTiming quickGiveUp;
        quickGiveUp.tick_ms = 10;
        if (c.trigger == Trigger::StatusZeroFromHandshakeDeadline) {
            quickGiveUp.handshake_timeout_ms = 200;
        } else {
            quickGiveUp.init1_timeout_ms = 200;
            quickGiveUp.puzzle_max_difficulty = kEndlessPuzzle;
        }
        ClientLibPrivate::setTransportTiming(quickGiveUp);
        Teardown& t = Teardown::instance();
        {
            std::lock_guard<std::mutex> guard(t.lock);
            t.fromStatusZero = c.trigger != Trigger::CommandAnswer;
            t.wholeLibrary = c.wholeLibrary;
            t.established = false;
            t.destroyReturned = false;
            t.destroyResult = 99;
        }
        voice_script::Faults faults;
        faults.keyless = c.trigger == Trigger::StatusZeroFromHandshakeDeadline;
        voicepeer::Options options;
        if (c.trigger == Trigger::StatusZeroWhileSolving) options.puzzle_difficulty = kEndlessPuzzle;
        voice_script::PeerServer server(faults, options);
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
        const unsigned port = c.trigger == Trigger::StatusZeroFromTimer ? ntohs(silentAddress.sin_port) : server.port();
        ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, port, "Trent"));
        if (!fromTimer(c.trigger)) {
            ASSERT_TRUE(t.waitFor([&] { return t.established; }));
        }

        if (fromTimer(c.trigger)) {
            // Nothing to do: the transport's timer gives the connect up.
        } else if (c.trigger == Trigger::StatusZeroFromAnswer) {
            ASSERT_EQ(cv3client_stopConnection(id, "leaving"), 0u);  // the server's answer ends it
        } else {
            std::shared_ptr<ServerConnectionHandler> handler;
            ASSERT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(id, handler), 0u);
            CommandBuilder poke("clientpoke");
            ASSERT_EQ(handler->sendCommand(poke, "bye", nullptr, false, false), 0u);
        }
        ASSERT_TRUE(t.waitFor([&] { return t.destroyReturned; }));
        {
            std::lock_guard<std::mutex> guard(t.lock);
            EXPECT_EQ(t.destroyResult, 0u);
            if (fromTimer(c.trigger)) {
                EXPECT_FALSE(t.established);
            }
        }

        if (c.wholeLibrary) {
            EXPECT_EQ(ClientLibPrivate::instance(), nullptr);  // unregistered at once
            ClientLibPrivate::waitForPendingDestruction();
        } else {
            EXPECT_EQ(cv3client_destroyServerConnectionHandler(id), 1799u);
            EXPECT_EQ(cv3client_destroyClientLib(), 0u);
        }
    }
    ClientLibPrivate::setTransportTiming(TransportTiming{});
    close(silent);
}

}  // namespace
