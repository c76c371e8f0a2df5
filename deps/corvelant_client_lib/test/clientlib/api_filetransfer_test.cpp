// File transfers through the function API, with the library connected over UDP to the loopback
// voice peer and the file served by the loopback TCP file endpoint.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "file_endpoint.h"
#include "schandler/server_connection_handler.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"
#include "start_connection.h"

namespace {
// Guards every global in this namespace that the tests share with the callbacks, including the two
// declared further down. The callbacks write while the test thread sleeps in waitFor, so both
// sides must take it.
std::mutex g_lock;
std::condition_variable g_changed;
// -1 stands for "no status reported yet"; the test waits for 4 before it sends any request.
int g_status = -1;
// Holds the final status and text by transfer id. A key being present is what tells the tests that
// a transfer has ended.
std::map<uint16_t, std::pair<unsigned, std::string>> g_transfers;
std::vector<std::string> g_listed;
bool g_listFinished = false;

// The predicate runs with g_lock held, so it may read the globals directly but must not lock
// g_lock itself, which would deadlock. A false result means that the predicate still did not hold
// after 20 seconds.
template <typename Pred>
bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(20), pred);
}

// A file that cannot be opened reads as an empty string, so an empty result does not tell a
// missing file from one of zero length.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The steps build on one connection and run in order: refused arguments, a full download, a halted
// one, downloads with size expectations, a listing, then the library's end. Later steps reuse the
// ids and files of earlier ones.
TEST(FileTransferApi, DownloadsFromTheServersFileEndpoint) {
    {
        // The globals outlive a test, so leftovers would satisfy the waits below at once. The
        // reset comes before the library starts, when no callback of this run can write yet.
        std::lock_guard<std::mutex> guard(g_lock);
        g_status = -1;
        g_transfers.clear();
        g_listed.clear();
        g_listFinished = false;
    }
    // 2097157 bytes: an odd length, so with any even block size the last block is a partial one.
    std::string data(2 * 1024 * 1024 + 5, '\0');
    // The fixed seed gives the same bytes on each run, and random content makes a lost, repeated
    // or misplaced block show up in the comparison.
    std::mt19937 rng(42);
    for (auto& c : data) c = static_cast<char>(rng());
    cvtest::TempDir dir;
    cvtest::FileEndpoint endpoint;
    endpoint.offer("e2e-key", cvtest::FileJob::sending(data));
    auto stalling = cvtest::FileJob::sending(data);
    // The endpoint goes quiet after 70000 bytes, which leaves the download unfinished for as long
    // as the halt step needs.
    stalling.stallAfterBytes = 70000;
    endpoint.offer("stall-key", stalling);
    voice_script::PeerServer server;
    voice_script::FileStorage storage;
    storage.port = endpoint.port();
    // The key ties the two servers together: the voice peer hands it out for the path, and the
    // endpoint picks the job offered under the same key. Both names must match an offer above.
    storage.files["/docs/a.bin"] = {data.size(), "e2e-key"};
    storage.files["/docs/b.bin"] = {data.size(), "stall-key"};
    server.script().setFileStorage(storage);

    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status = status;
        g_changed.notify_all();
    };
    ui.onFileTransferStatusEvent = [](uint16_t transferId, unsigned status, const char* text, uint64_t, uint64_t) {
        std::lock_guard<std::mutex> guard(g_lock);
        // Checked before the entry is written, because the assignment would hide a second report
        // for the same id. The text is copied into a std::string, so the map does not depend on
        // the callback's pointer.
        EXPECT_EQ(g_transfers.count(transferId), 0u) << "reported twice";
        g_transfers[transferId] = {status, text};
        g_changed.notify_all();
    };
    // Does not notify: nobody waits for a single entry, and the finished event below wakes the
    // waiter once the list is complete. An entry reads "1 /docs/ a.bin 2097157 1".
    ui.onFileListEvent = [](uint64_t, uint64_t channelId, const char* path, const char* name, uint64_t size, uint64_t,
                            int type, uint64_t, const char*) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_listed.push_back(std::to_string(channelId) + " " + path + " " + name + " " + std::to_string(size) + " " +
                           std::to_string(type));
    };
    ui.onFileListFinishedEvent = [](uint64_t, uint64_t, const char*) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_listFinished = true;
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, server.port(), "Carol"));
    ASSERT_TRUE(waitFor([] { return g_status == 4; }));

    uint16_t transfer = 0;
    // Each of these six calls spoils one part of a request that would otherwise be accepted: a
    // null password, a null path, an empty target folder, a path without a file name, both flags
    // set at once, and a handler id that was not spawned.
    EXPECT_EQ(cv3client_requestFile(id, 1, nullptr, "/docs/a.bin", 0, 0, dir.path().c_str(), &transfer, ""), 1538u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", nullptr, 0, 0, dir.path().c_str(), &transfer, ""), 1538u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", "/docs/a.bin", 0, 0, "", &transfer, ""), 2054u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", "/docs/", 0, 0, dir.path().c_str(), &transfer, ""), 2048u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", "/docs/a.bin", 1, 1, dir.path().c_str(), &transfer, ""), 2056u);
    EXPECT_EQ(cv3client_requestFile(id + 1, 1, "", "/docs/a.bin", 0, 0, dir.path().c_str(), &transfer, ""), 1799u);

    ASSERT_EQ(cv3client_requestFile(id, 1, "door", "/docs/a.bin", 0, 0, dir.path().c_str(), &transfer, "rc-1"), 0u);
    // Looks the id up with count, since operator[] would insert an entry and make the later report
    // look like a second one.
    ASSERT_TRUE(waitFor([&] { return g_transfers.count(transfer) > 0; }));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_transfers[transfer].first, 2065u);
        EXPECT_EQ(g_transfers[transfer].second, "file transfer complete");
    }
    EXPECT_EQ(readFile(dir.file("a.bin")), data);
    uint64_t size = 0, done = 0;
    // Both sizes can still be queried after the transfer has ended, and by then they agree.
    EXPECT_EQ(cv3client_getTransferFileSize(transfer, &size), 0u);
    EXPECT_EQ(cv3client_getTransferFileSizeDone(transfer, &done), 0u);
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(done, data.size());
    // 2053 is the answer for an id that names no transfer, from the size query and from the halt
    // alike.
    EXPECT_EQ(cv3client_getTransferFileSize(1, &size), 2053u);
    EXPECT_EQ(cv3client_haltTransfer(id, 1, 0, nullptr), 2053u);

    // The channel password went out as every password does, never in the clear.
    std::shared_ptr<ServerConnectionHandler> handler;
    // The handler is fetched only to compute the expected password text with the same function the
    // connection uses, so no encrypted value is fixed here.
    ASSERT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(id, handler), 0u);
    const std::string request = server.script().lastFileRequest();
    EXPECT_NE(request.find("cpw=" + handler->encryptPassword("door")), std::string::npos) << request;
    EXPECT_EQ(request.find("cpw=door"), std::string::npos);
    EXPECT_NE(request.find("clientftfid=" + std::to_string(transfer) + " name=\\/docs\\/a.bin cid=1"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("seekpos=0 proto=1 return_code=rc-1"), std::string::npos) << request;
    // Gives up the test's share of the handler, which would otherwise still be held when the
    // library is destroyed at the end.
    handler.reset();

    // A halt once the server's id is known goes out as "ftstop"; the download keeps what arrived
    // and ends after the grace without data.
    uint16_t halted = 0;
    ASSERT_EQ(cv3client_requestFile(id, 1, "", "/docs/b.bin", 0, 0, dir.path().c_str(), &halted, ""), 0u);
    uint64_t got = 0;
    // Polls, because the callbacks set above report only a transfer's end and not its progress.
    // The loop stops at 70000 bytes or after 20000 tries of at least a millisecond each.
    for (int i = 0; i < 20000 && got < 70000; ++i) {
        ASSERT_EQ(cv3client_getTransferFileSizeDone(halted, &got), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // All 70000 bytes must be in before the halt, or the length of the file kept below would
    // depend on timing.
    ASSERT_EQ(got, 70000u);
    ASSERT_EQ(cv3client_haltTransfer(id, halted, 0, "rc-h"), 0u);
    // The first halt is still pending, so a second one is refused with 2066, the same code the
    // transfer later ends with.
    EXPECT_EQ(cv3client_haltTransfer(id, halted, 0, nullptr), 2066u);
    EXPECT_TRUE(server.peer().waitFor([&] {
        for (const auto& c : server.peer().commands())
            if (c == "ftstop serverftfid=2 clientftfid=" + std::to_string(halted) + " delete=0 return_code=rc-h")
                return true;
        return false;
    }));
    ASSERT_TRUE(waitFor([&] { return g_transfers.count(halted) > 0; }));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_transfers[halted].first, 2066u);
    }
    EXPECT_EQ(readFile(dir.file("b.bin")), data.substr(0, 70000));

    // What the caller knows of the file: a size the server does not announce, or a limit below the
    // announced size, ends the download before any byte is written; the listed size completes it.
    const struct {
        const char* what;
        uint64_t expected, max;
        unsigned status;
    } expectations[] = {
        {"another size than listed", data.size() - 1, CV3_SIZE_UNKNOWN, 2057},
        {"over the caller's limit", CV3_SIZE_UNKNOWN, data.size() - 1, 2061},
        {"the listed size within the limit", data.size(), data.size(), 2065},
    };
    for (const auto& e : expectations) {
        SCOPED_TRACE(e.what);
        // A fresh folder for each case: the first folder already holds a complete a.bin, which
        // would defeat the check that nothing was written.
        cvtest::TempDir into;
        uint16_t expecting = 0;
        ASSERT_EQ(cv3client_requestFileExpecting(id, 1, "", "/docs/a.bin", 0, 0, into.path().c_str(), e.expected,
                                                 e.max, &expecting, ""),
                  0u);
        ASSERT_TRUE(waitFor([&] { return g_transfers.count(expecting) > 0; }));
        {
            std::lock_guard<std::mutex> guard(g_lock);
            EXPECT_EQ(g_transfers[expecting].first, e.status);
            // Were the id handed out again, a leftover entry would end the next wait at once and
            // trip the "reported twice" check.
            g_transfers.erase(expecting);
        }
        if (e.status == 2065) EXPECT_EQ(readFile(into.file("a.bin")), data);
        else EXPECT_TRUE(readFile(into.file("a.bin")).empty());
    }

    ASSERT_EQ(cv3client_requestFileList(id, 1, "", "/docs/", nullptr), 0u);
    ASSERT_TRUE(waitFor([] { return g_listFinished; }));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Compares whole vectors, so a missing, extra or reordered entry fails too.
        EXPECT_EQ(g_listed, (std::vector<std::string>{"1 /docs/ a.bin " + std::to_string(data.size()) + " 1",
                                                     "1 /docs/ b.bin " + std::to_string(data.size()) + " 1"}));
    }
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    // The id was valid a moment ago, but without a library the answer is 1801 and not 2053.
    EXPECT_EQ(cv3client_getTransferFileSize(transfer, &size), 1801u);
}

// Two connections, each to a server of its own. A's server names B's live transfer: its
// announcement (with A's bytes), its status and A's halt are refused, and B's own server then
// completes the download with B's bytes.
std::map<uint64_t, int> g_statuses;
// Connections whose file listing has ended.
std::set<uint64_t> g_synced;

// Showing that something did not happen needs a point in time to check at: the end of a listing,
// sent after the refused commands, provides it. The later success with B's server then shows that
// the attempts left the transfer usable.
TEST(FileTransferApi, AServerReachesOnlyItsOwnConnectionsTransfers) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_statuses.clear();
        g_synced.clear();
        g_transfers.clear();
    }
    // Both contents are 300000 bytes long, so a mix-up cannot show in the size and must show in
    // the bytes.
    const std::string bytesOfA(300000, 'A');
    std::string bytesOfB(300000, '\0');
    std::mt19937 rng(7);
    for (auto& c : bytesOfB) c = static_cast<char>(rng());
    cvtest::TempDir dir;
    cvtest::FileEndpoint endpoint;
    endpoint.offer("key-of-a", cvtest::FileJob::sending(bytesOfA));
    endpoint.offer("key-of-b", cvtest::FileJob::sending(bytesOfB));
    // Neither script answers "ftinitdownload" (no file storage): the announcements are sent below.
    // A script installs its own trusted root as it starts, so each server is made only once the
    // connection before it is in.
    voice_script::PeerServer serverA;
    std::optional<voice_script::PeerServer> serverB;

    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t connection, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_statuses[connection] = status;
        g_changed.notify_all();
    };
    ui.onFileTransferStatusEvent = [](uint16_t transferId, unsigned status, const char* text, uint64_t, uint64_t) {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_transfers.count(transferId), 0u) << "reported twice";
        g_transfers[transferId] = {status, text};
        g_changed.notify_all();
    };
    // A listing's end marks that a connection handled everything its server sent before it.
    ui.onFileListFinishedEvent = [](uint64_t connection, uint64_t, const char*) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_synced.insert(connection);
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &b), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(a, serverA.port(), "Alice"));
    // For an unknown connection operator[] inserts 0, which is not 4, so the wait simply goes on.
    ASSERT_TRUE(waitFor([&] { return g_statuses[a] == 4; }));
    serverB.emplace();
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(b, serverB->port(), "Bob"));
    ASSERT_TRUE(waitFor([&] { return g_statuses[b] == 4; }));

    uint16_t transfer = 0;
    ASSERT_EQ(cv3client_requestFile(b, 1, "", "/docs/b.bin", 0, 0, dir.path().c_str(), &transfer, ""), 0u);
    // Its file is open once the request reached B's server: the transfer is live.
    ASSERT_TRUE(serverB->peer().waitFor(
        [&] {
            for (const auto& c : serverB->peer().commands())
                if (c.rfind("ftinitdownload clientftfid=" + std::to_string(transfer) + " ", 0) == 0) return true;
            return false;
        },
        20000));
    const std::string port = std::to_string(endpoint.port());
    // Both servers send this same id; only the connection on which it arrives differs.
    const std::string named = "clientftfid=" + std::to_string(transfer);
    serverA.peer().sendCommand("notifystartdownload " + named + " serverftfid=1 ftkey=key-of-a port=" + port +
                               " ip=127.0.0.1 size=" + std::to_string(bytesOfA.size()) + " proto=1");
    serverA.peer().sendCommand("notifystatusfiletransfer " + named + " status=2068 msg=quota size=0");
    // Has to be sent last: its callback proves the two commands before it were handled only
    // because they arrive in order.
    serverA.peer().sendCommand("notifyfilelistfinished cid=1 path=\\/");
    EXPECT_EQ(cv3client_haltTransfer(a, transfer, 1, nullptr), 2053u);
    ASSERT_TRUE(waitFor([&] { return g_synced.count(a) > 0; }));
    // Starts at 1 so that a call which left the output untouched could not pass for a count of 0.
    uint64_t done = 1;
    EXPECT_EQ(cv3client_getTransferFileSizeDone(transfer, &done), 0u);
    EXPECT_EQ(done, 0u);
    // No key seen means that A's announcement did not even open a connection to the file endpoint.
    EXPECT_TRUE(endpoint.keysSeen().empty());
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_transfers.count(transfer), 0u) << "ended by the other server";
    }

    serverB->peer().sendCommand("notifystartdownload " + named + " serverftfid=1 ftkey=key-of-b port=" + port +
                               " ip=127.0.0.1 size=" + std::to_string(bytesOfB.size()) + " proto=1");
    ASSERT_TRUE(waitFor([&] { return g_transfers.count(transfer) > 0; }));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_transfers[transfer].first, 2065u);
    }
    EXPECT_EQ(readFile(dir.file("b.bin")), bytesOfB);
    // The endpoint lives through the whole test, so a single entry also rules out a late attempt
    // with A's key.
    EXPECT_EQ(endpoint.keysSeen(), std::vector<std::string>{"key-of-b"});
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
