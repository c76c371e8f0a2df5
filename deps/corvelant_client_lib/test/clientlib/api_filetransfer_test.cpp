// File transfers through the function API, with the library connected over UDP to the loopback
// voice peer and the file served by the loopback TCP file endpoint.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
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
std::mutex g_lock;
std::condition_variable g_changed;
int g_status = -1;
std::map<uint16_t, std::pair<unsigned, std::string>> g_transfers;
std::vector<std::string> g_listed;
bool g_listFinished = false;

template <typename Pred>
bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(20), pred);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileTransferApi, DownloadsFromTheServersFileEndpoint) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status = -1;
        g_transfers.clear();
        g_listed.clear();
        g_listFinished = false;
    }
    std::string data(2 * 1024 * 1024 + 5, '\0');
    std::mt19937 rng(42);
    for (auto& c : data) c = static_cast<char>(rng());
    cvtest::TempDir dir;
    cvtest::FileEndpoint endpoint;
    endpoint.offer("e2e-key", cvtest::FileJob::sending(data));
    auto stalling = cvtest::FileJob::sending(data);
    stalling.stallAfterBytes = 70000;
    endpoint.offer("stall-key", stalling);
    voice_script::PeerServer server;
    voice_script::FileStorage storage;
    storage.port = endpoint.port();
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
        EXPECT_EQ(g_transfers.count(transferId), 0u) << "reported twice";
        g_transfers[transferId] = {status, text};
        g_changed.notify_all();
    };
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
    EXPECT_EQ(cv3client_requestFile(id, 1, nullptr, "/docs/a.bin", 0, 0, dir.path().c_str(), &transfer, ""), 1538u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", nullptr, 0, 0, dir.path().c_str(), &transfer, ""), 1538u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", "/docs/a.bin", 0, 0, "", &transfer, ""), 2054u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", "/docs/", 0, 0, dir.path().c_str(), &transfer, ""), 2048u);
    EXPECT_EQ(cv3client_requestFile(id, 1, "", "/docs/a.bin", 1, 1, dir.path().c_str(), &transfer, ""), 2056u);
    EXPECT_EQ(cv3client_requestFile(id + 1, 1, "", "/docs/a.bin", 0, 0, dir.path().c_str(), &transfer, ""), 1799u);

    ASSERT_EQ(cv3client_requestFile(id, 1, "door", "/docs/a.bin", 0, 0, dir.path().c_str(), &transfer, "rc-1"), 0u);
    ASSERT_TRUE(waitFor([&] { return g_transfers.count(transfer) > 0; }));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_transfers[transfer].first, 2065u);
        EXPECT_EQ(g_transfers[transfer].second, "file transfer complete");
    }
    EXPECT_EQ(readFile(dir.file("a.bin")), data);
    uint64_t size = 0, done = 0;
    EXPECT_EQ(cv3client_getTransferFileSize(transfer, &size), 0u);
    EXPECT_EQ(cv3client_getTransferFileSizeDone(transfer, &done), 0u);
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(done, data.size());
    EXPECT_EQ(cv3client_getTransferFileSize(1, &size), 2053u);
    EXPECT_EQ(cv3client_haltTransfer(id, 1, 0, nullptr), 2053u);

    // The channel password went out as every password does, never in the clear.
    std::shared_ptr<ServerConnectionHandler> handler;
    ASSERT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(id, handler), 0u);
    const std::string request = server.script().lastFileRequest();
    EXPECT_NE(request.find("cpw=" + handler->encryptPassword("door")), std::string::npos) << request;
    EXPECT_EQ(request.find("cpw=door"), std::string::npos);
    EXPECT_NE(request.find("clientftfid=" + std::to_string(transfer) + " name=\\/docs\\/a.bin cid=1"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("seekpos=0 proto=1 return_code=rc-1"), std::string::npos) << request;
    handler.reset();

    // A halt once the server's id is known goes out as "ftstop"; the download keeps what arrived
    // and ends after the grace without data.
    uint16_t halted = 0;
    ASSERT_EQ(cv3client_requestFile(id, 1, "", "/docs/b.bin", 0, 0, dir.path().c_str(), &halted, ""), 0u);
    uint64_t got = 0;
    for (int i = 0; i < 20000 && got < 70000; ++i) {
        ASSERT_EQ(cv3client_getTransferFileSizeDone(halted, &got), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got, 70000u);
    ASSERT_EQ(cv3client_haltTransfer(id, halted, 0, "rc-h"), 0u);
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

    ASSERT_EQ(cv3client_requestFileList(id, 1, "", "/docs/", nullptr), 0u);
    ASSERT_TRUE(waitFor([] { return g_listFinished; }));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_listed, (std::vector<std::string>{"1 /docs/ a.bin " + std::to_string(data.size()) + " 1",
                                                     "1 /docs/ b.bin " + std::to_string(data.size()) + " 1"}));
    }
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    EXPECT_EQ(cv3client_getTransferFileSize(transfer, &size), 1801u);
}
}  // namespace
