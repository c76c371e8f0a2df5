// A hotkey notice from another thread while a client-move callback calls back into the library:
// neither waits for the other. The callback sleeps so that the notices run into the move.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "start_connection.h"
#include "voice_server_script/voice_server_script.h"

namespace {

struct MoveState {
    std::mutex lock;
    std::condition_variable changed;
    int status = 0;
    bool moveDone = false;
    unsigned clientIdResult = 1;
    uint16_t ownId = 0;
    bool hotkeysDone = false;
};
MoveState& state() {
    static MoveState s;
    return s;
}

TEST(ApiHotkeyMove, HotkeyNoticesDuringAMoveCallbackThatCallsTheLibrary) {
    voice_script::ScriptTransportFactory factory;
    factory.script = std::make_shared<voice_script::ServerScript>();
    ClientLibPrivate::setRevocationListBaseUrl("https://127.0.0.1:1");
    ClientLibPrivate::setTransportFactory(factory.make());

    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
        std::lock_guard<std::mutex> guard(state().lock);
        state().status = status;
        state().changed.notify_all();
    };
    ui.onClientMoveEvent = [](uint64_t id, uint16_t, uint64_t, uint64_t, int visibility, const char*) {
        if (visibility != 1) return;  // the enter views of the connect, not the move
        // Long enough for the notices on the other thread to run into the move.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        uint16_t own = 0;
        const unsigned rc = cv3client_getClientID(id, &own);
        std::lock_guard<std::mutex> guard(state().lock);
        state().clientIdResult = rc;
        state().ownId = own;
        state().moveDone = true;
        state().changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, 9987, "Bob"));
    {
        std::unique_lock<std::mutex> guard(state().lock);
        ASSERT_TRUE(state().changed.wait_for(guard, std::chrono::seconds(20), [] { return state().status == 4; }));
    }
    (*factory.last)->drain();

    std::atomic<bool> stop{false};
    std::thread hotkeys([&] {
        while (!stop.load()) {
            (void)cv3client_notifyHotkeyStateChanged();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> guard(state().lock);
        state().hotkeysDone = true;
        state().changed.notify_all();
    });
    // The own client moves to channel 2, delivered on the transport's receiving thread.
    (*factory.last)->inject("notifyclientmoved ctid=2 reasonid=0 clid=7");

    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(state().lock);
        finished = state().changed.wait_for(guard, std::chrono::seconds(5), [] { return state().moveDone; });
        stop = true;
        if (finished)
            finished = state().changed.wait_for(guard, std::chrono::seconds(5), [] { return state().hotkeysDone; });
    }
    if (!finished) {
        // The threads hold the library's locks: nothing can be torn down, and waiting would hang.
        std::fprintf(stderr, "the move callback or the hotkey notices did not return within 5 s\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    hotkeys.join();
    EXPECT_EQ(state().clientIdResult, 0u);
    EXPECT_EQ(state().ownId, 7u);

    EXPECT_EQ(cv3client_stopConnection(id, ""), 0u);
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    ClientLibPrivate::setTransportFactory(nullptr);
    ClientLibPrivate::setRevocationListBaseUrl("https://revocation.corvelant.com");
}

}  // namespace
