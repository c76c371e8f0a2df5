// Commands of the flat API end to end: two handlers of the library on the loopback voice peer
// over UDP. What the first sends arrives at the peer as the exact text, the peer's answers come
// back with their return codes, and its text messages reach the second handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "start_connection.h"
#include "voice_server_script/peer_server.h"

namespace {
// Guards g_events, which the library's callbacks append to while the test thread searches it.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_events;  // "<handler> <event> <arguments>"

// Handler 1 reaching status 4 becomes "1 status 4". It takes the lock itself, so it must not be
// called with g_lock held.
void record(uint64_t handler, const std::string& line) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(std::to_string(handler) + " " + line);
    g_changed.notify_all();
}
// Searches the whole history, so an event that came before the wait still counts. For the same
// reason each awaited line must be unique within the test, or an older match would end the wait
// too early.
bool waitForEvent(const std::string& line) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(20),
                              [&] { return std::find(g_events.begin(), g_events.end(), line) != g_events.end(); });
}

TEST(CommandsOnLoopbackPeer, ArriveExactlyAndMessagesReachTheOtherClient) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.clear();
    }
    // Points the revocation list at the local machine, so the test does not depend on the public
    // host.
    ClientLibPrivate::setRevocationListBaseUrl("https://127.0.0.1:1");
    voice_script::PeerServer server;
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t h, int status, unsigned) {
        record(h, "status " + std::to_string(status));
    };
    ui.onServerErrorEvent = [](uint64_t h, const char*, unsigned error, const char* code, const char*) {
        // The return code may be null, and appending a null pointer to a std::string is undefined.
        record(h, "error " + std::to_string(error) + " " + (code ? code : "(none)"));
    };
    ui.onTextMessageEvent = [](uint64_t h, uint16_t mode, uint16_t to, uint16_t from, const char* name,
                               const char* uid, const char* message) {
        // The identities are new on each run, so the sender's uid cannot be compared; only whether
        // one was given is recorded.
        record(h, "text " + std::to_string(mode) + " " + std::to_string(to) + " " + std::to_string(from) + " " + name +
                      " " + (uid && *uid ? "uid" : "no-uid") + " " + message);
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    // Its destructor also runs when an ASSERT leaves the test early. Being declared after the
    // server, it ends the library while the peer still exists, and it restores the address for
    // later tests.
    struct Library {
        ~Library() {
            (void)cv3client_destroyClientLib();
            ClientLibPrivate::setRevocationListBaseUrl("https://revocation.corvelant.com");
        }
    } library;
    uint64_t a = 0, b = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &b), 0u);
    const std::string A = std::to_string(a) + " ", B = std::to_string(b) + " ";
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(a, server.port(), "Alice"));
    // Alice must be in before Bob starts, because the client ids 7 and 8 used below follow the
    // order of arrival.
    ASSERT_TRUE(waitForEvent(A + "status 4"));
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(b, server.port(), "Bob"));
    ASSERT_TRUE(waitForEvent(B + "status 4"));
    // Alice is 7, Bob 8, both in channel 1.

    ASSERT_EQ(cv3client_requestSendChannelTextMsg(a, "hello all", 1, "m1"), 0u);
    ASSERT_TRUE(waitForEvent(B + "text 2 0 7 Alice uid hello all"));
    ASSERT_EQ(cv3client_requestSendPrivateTextMsg(a, "just you|me", 8, "m2"), 0u);
    // The bar travels as \p and arrives as a plain bar again, so this covers both directions of
    // the escaping.
    ASSERT_TRUE(waitForEvent(B + "text 1 8 7 Alice uid just you|me"));

    // Parallel arrays with one entry per permission. The skip value 5 goes out as permskip=1, so
    // any nonzero value is expected to count as set.
    const int ids[] = {42}, values[] = {-3}, negated[] = {0}, skip[] = {5};
    ASSERT_EQ(cv3client_requestServerGroupAddPerm(a, 6, 1, ids, values, negated, skip, 1, "perm"), 0u);
    ASSERT_EQ(cv3client_requestClientPoke(a, 8, "wake up", "poke"), 0u);
    // The client list ends with a 0. The sender's own id 7 is expected on the wire as clid=0.
    const uint16_t self[] = {7, 0};
    ASSERT_EQ(cv3client_requestClientMove(a, self, 2, "secret", "move"), 0u);
    // Waiting for all five answers ensures that the peer has received every command before its
    // list is read.
    for (const char* code : {"m1", "m2", "perm", "poke", "move"}) EXPECT_TRUE(waitForEvent(A + "error 0 " + code));

    const std::vector<std::string> expected = {
        "sendtextmessage targetmode=2 msg=hello\\sall return_code=m1",
        "sendtextmessage targetmode=1 msg=just\\syou\\pme target=8 return_code=m2",
        "servergroupaddperm sgid=6 continueonerror permid=42 permvalue=-3 permnegated=0 permskip=1 return_code=perm",
        "clientpoke clid=8 msg=wake\\sup return_code=poke",
        "clientmove cid=2 cpw=5en6G6MezRroT3XKqkdPOmY\\/BfQ= clid=0 return_code=move",
    };
    const std::vector<std::string> arrived = server.peer().commands();
    // Exactly one match is required, so a command that was sent twice fails as well as a missing
    // one.
    for (const std::string& text : expected)
        EXPECT_EQ(std::count(arrived.begin(), arrived.end(), text), 1) << text;
    // The move by id 0 was the sender's own: the peer has Alice in channel 2 now.
    EXPECT_EQ(server.script().channelOf(1), std::optional<uint64_t>(2));

    // A channel message now reaches no one in channel 1; Bob's own reaches no one either.
    ASSERT_EQ(cv3client_requestSendChannelTextMsg(b, "anyone?", 1, "m3"), 0u);
    ASSERT_TRUE(waitForEvent(B + "error 0 m3"));
    std::lock_guard<std::mutex> guard(g_lock);
    // The two are the messages Bob received above. A copy echoed to a sender, or the last message
    // reaching anyone, would raise the count. The guard is released before the library is torn
    // down, so callbacks during the teardown can still record.
    EXPECT_EQ(std::count_if(g_events.begin(), g_events.end(),
                            [](const std::string& e) { return e.find(" text ") != std::string::npos; }),
              2);
}

}  // namespace
