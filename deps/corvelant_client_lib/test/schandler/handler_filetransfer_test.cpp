// The file storage notifications of a connection: listings to the user interface, and transfer
// announcements and statuses through the file-transfer manager.
#include "handler_fixture.h"

#include <fstream>
#include <future>
#include <map>

#include "file_endpoint.h"
#include "corvelant_client_lib/src/filetransfer/file_manager.h"
#include "tempdir/temp_dir.h"

namespace {

std::mutex g_listLock;
std::vector<std::string> g_listed;

class HandlerFileTransfer : public HandlerConnect {
protected:
    void SetUp() override {
        HandlerConnect::SetUp();
        {
            std::lock_guard<std::mutex> guard(g_listLock);
            g_listed.clear();
        }
        m_ui.onFileListEvent = [](uint64_t, uint64_t channelId, const char* path, const char* name, uint64_t size,
                                  uint64_t datetime, int type, uint64_t incomplete, const char* returnCode) {
            std::lock_guard<std::mutex> guard(g_listLock);
            g_listed.push_back("list " + std::to_string(channelId) + " " + path + " " + name + " " +
                               std::to_string(size) + " " + std::to_string(datetime) + " " + std::to_string(type) +
                               " " + std::to_string(incomplete) + " [" + returnCode + "]");
        };
        m_ui.onFileListFinishedEvent = [](uint64_t, uint64_t channelId, const char* path) {
            std::lock_guard<std::mutex> guard(g_listLock);
            g_listed.push_back("finished " + std::to_string(channelId) + " " + path);
        };
        m_ui.onFileInfoEvent = [](uint64_t, uint64_t channelId, const char* name, uint64_t size, uint64_t datetime) {
            std::lock_guard<std::mutex> guard(g_listLock);
            g_listed.push_back("info " + std::to_string(channelId) + " " + name + " " + std::to_string(size) + " " +
                               std::to_string(datetime));
        };
        // No tick: no transfer times out, so every end seen here comes from a notification.
        FileManager::Settings settings;
        settings.tick_timer = false;
        settings.clock = [] { return int64_t{0}; };
        m_files = std::make_unique<FileManager>(
            [this](uint16_t id, uint32_t code, const char*, uint64_t, uint64_t) {
                std::lock_guard<std::mutex> guard(m_reportLock);
                m_reports[id] = code;
                m_reportChanged.notify_all();
            },
            settings);
        m_fileManager = m_files.get();
    }
    void TearDown() override {
        HandlerConnect::TearDown();
        m_files.reset();
    }

    std::optional<uint32_t> waitReport(uint16_t id) {
        std::unique_lock<std::mutex> guard(m_reportLock);
        if (!m_reportChanged.wait_for(guard, std::chrono::seconds(20), [&] { return m_reports.count(id) > 0; }))
            return std::nullopt;
        return m_reports[id];
    }
    // A download of `connection` whose local file is open, waiting for the server's announcement.
    uint16_t openDownload(const std::string& name, uint64_t connection = 1) {
        auto opened = std::make_shared<std::promise<void>>();
        uint16_t id = 0;
        EXPECT_EQ(m_files->requestDownload(m_dir.path() + "/", name, "/", connection, false, false, &id,
                                           [opened](auto, auto) { opened->set_value(); }),
                  0u);
        EXPECT_EQ(opened->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return id;
    }
    std::vector<std::string> listed() {
        std::lock_guard<std::mutex> guard(g_listLock);
        return g_listed;
    }
    bool sentText(const std::string& text) {
        for (const auto& c : transport().sent())
            if (c.text == text) return true;
        return false;
    }

    cvtest::TempDir m_dir;
    std::unique_ptr<FileManager> m_files;
    std::mutex m_reportLock;
    std::condition_variable m_reportChanged;
    std::map<uint16_t, uint32_t> m_reports;
};

TEST_F(HandlerFileTransfer, ListingsReachTheUserInterface) {
    auto handler = connected();
    transport().inject(
        "notifyfilelist cid=3 path=\\/docs return_code=rc7 name=a size=10 datetime=20 type=257|name=b size=11 "
        "datetime=21 type=0 incompletesize=5");
    transport().inject("notifyfilelistfinished cid=3 path=\\/docs");
    transport().inject("notifyfileinfo cid=3 name=a size=10 datetime=20|cid=3 name=b size=11 datetime=21");
    // Items missing a required key: the ones before it are reported, the rest not.
    transport().inject("notifyfilelist cid=4 path=\\/x name=c size=1 datetime=2 type=1|name=d size=1 datetime=2");
    transport().inject("notifyfilelist name=e size=1 datetime=2 type=1");
    transport().inject("notifyfileinfo cid=5 name=f size=1");
    transport().drain();
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "list 3 /docs a 10 20 1 0 [rc7]",
                            "list 3 /docs b 11 21 0 5 [rc7]",
                            "finished 3 /docs",
                            "info 3 a 10 20",
                            "info 3 b 11 21",
                            "list 4 /x c 1 2 1 0 []",
                        }));
}

TEST_F(HandlerFileTransfer, AnnouncementOfTheServersOwnAddressDownloads) {
    auto handler = connected();
    cvtest::FileEndpoint endpoint;
    const std::string data(100000, 'q');
    endpoint.offer("key7", cvtest::FileJob::sending(data));
    const uint16_t id = openDownload("a.bin");
    // The first list entry counts; "0.0.0.0" is the voice server's address (here 127.0.0.1).
    transport().inject("notifystartdownload clientftfid=" + std::to_string(id) +
                       " serverftfid=9 ftkey=key7 port=" + std::to_string(endpoint.port()) +
                       " ip=0.0.0.0,198.51.100.1 size=" + std::to_string(data.size()) + " proto=1");
    EXPECT_EQ(waitReport(id), 2065u);
    std::ifstream in(m_dir.file("a.bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
}

TEST_F(HandlerFileTransfer, AHaltBeforeTheAnnouncementIsSentWithIt) {
    auto handler = connected();
    const uint16_t id = openDownload("h.bin");
    EXPECT_EQ(m_files->haltTransfer(1, id, /*delete_file=*/true, std::string("rc9")).code, 0u);
    transport().inject("notifystartdownload clientftfid=" + std::to_string(id) +
                       " serverftfid=33 ftkey=k port=30033 size=10");
    transport().drain();
    EXPECT_TRUE(sentText("ftstop serverftfid=33 clientftfid=" + std::to_string(id) + " delete=1 return_code=rc9"));
    // The server's answer ends the transfer with its own status.
    transport().inject("notifystatusfiletransfer clientftfid=" + std::to_string(id) +
                       " status=2068 msg=quota\\sexceeded size=0");
    EXPECT_EQ(waitReport(id), 2068u);
}

TEST_F(HandlerFileTransfer, HostileAnnouncementsChangeNothingElse) {
    auto handler = connected();
    const uint16_t id = openDownload("x.bin");
    const std::string cid = "clientftfid=" + std::to_string(id);
    // A live transfer of another connection, waiting for its own server.
    cvtest::FileEndpoint endpoint;
    endpoint.offer("hijack", cvtest::FileJob::sending(std::string(1000, 'h')));
    m_files->registerConnection(2);
    const uint16_t theirs = openDownload("theirs.bin", 2);
    const std::string named = "clientftfid=" + std::to_string(theirs);
    transport().inject("notifystartupload " + cid + " serverftfid=1 ftkey=k port=30033 seekpos=0");  // wrong way
    transport().inject("notifystartdownload clientftfid=77 serverftfid=1 ftkey=k port=30033 size=1");   // unknown id
    transport().inject("notifystatusfiletransfer clientftfid=77 status=2068 msg=x size=0");
    // Another connection's id: refused like an unknown one.
    transport().inject("notifystartdownload " + named + " serverftfid=3 ftkey=hijack port=" +
                       std::to_string(endpoint.port()) + " size=1000");
    transport().inject("notifystatusfiletransfer " + named + " status=2068 msg=x size=0");
    transport().drain();
    FileManager::Progress p;
    ASSERT_EQ(m_files->getTransferProgress(id, p), 0u);
    EXPECT_EQ(p.state, com::corvelant::commonlib::File_Transfer_State::INITIALISING);
    ASSERT_EQ(m_files->getTransferProgress(theirs, p), 0u);
    EXPECT_EQ(p.state, com::corvelant::commonlib::File_Transfer_State::INITIALISING);
    EXPECT_EQ(p.remote_transfer_id, 0);
    EXPECT_EQ(endpoint.connections(), 0);
    // A port that would wrap ends it.
    transport().inject("notifystartdownload " + cid + " serverftfid=1 ftkey=k port=65536 size=1");
    EXPECT_EQ(waitReport(id), 2059u);
    // Without its key the announcement is refused.
    const uint16_t other = openDownload("y.bin");
    transport().inject("notifystartdownload clientftfid=" + std::to_string(other) + " serverftfid=1 port=30033 size=1");
    transport().drain();
    ASSERT_EQ(m_files->getTransferProgress(other, p), 0u);
    EXPECT_EQ(p.state, com::corvelant::commonlib::File_Transfer_State::INITIALISING);

}

}  // namespace
