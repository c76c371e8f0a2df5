// The file-transfer manager against the loopback TCP file endpoint: downloads and uploads end to
// end, resume and overwrite, halts, timers on a fake clock, the bandwidth limit and every code
// the manager and its transfers produce.
#include "corvelant_client_lib/src/filetransfer/file_manager.h"
#include "corvelant_client_lib/src/filetransfer/transfer_address.h"

#include "file_endpoint.h"
#include "log_capture.h"
#include "sync_watch.h"
#include "tempdir/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <thread>

namespace {

using Progress = FileManager::Progress;
using com::corvelant::asyncfile::File_Service;
using cvtest::FileJob;

// Drives a FileManager from request to report against a loopback endpoint, with real files in a
// temporary folder. A typical download asks for the file, waits for the open to give a seek
// position, offers the server's side under a key, announces that key to the manager and waits for
// the report. Reports arrive on the manager's thread and are stored in maps under the fixture's
// mutex, where the test thread waits for them. Time limits and bandwidth depend on a fake clock
// that moves when a test advances it, and take effect when the test calls tick(). Fault hooks on
// the manager's file service make chosen file operations fail or wait.
constexpr uint64_t kHandler = 5;
constexpr int kHangMs = 20000;  // bounds a hang only

// The same seed gives the same bytes on each run, so a failure can be repeated. Random content
// also shows misplaced or repeated blocks, which a constant fill would hide.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// A file that cannot be opened reads as an empty string, so an empty result does not tell a
// missing file from an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces existing content. The stream is a temporary, so it is flushed and closed by the end of
// the statement and the data can be read as soon as the function returns.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

struct Report {
    uint32_t code;
    std::string text;
    uint64_t remote_size;
    uint64_t handler;
};

class FileManagerTest : public ::testing::Test {
protected:
    FileManagerTest() { makeManager({}); }
    ~FileManagerTest() override {
        // The manager goes before the mutex is taken, because its report callback locks the same
        // mutex: a report made during shutdown could otherwise wait for a destructor that waits
        // for it. Such a late report is then counted as well.
        manager.reset();
        std::lock_guard lock(mutex);
        for (const auto& [id, count] : reportCount) EXPECT_EQ(count, 1) << "transfer " << id << " reported twice";
    }

    // Replaces the manager, so a test with its own settings calls this before its first request.
    // The old one is destroyed before the new one exists. The clock and the timer setting are
    // overwritten whatever the caller passed, and the connection is registered again because the
    // new manager knows none.
    void makeManager(FileManager::Settings settings) {
        manager.reset();
        settings.clock = [this] { return clockNs.load(); };
        // Without the timer, limits are examined when a test calls tick(), which makes boundaries
        // of one millisecond testable.
        settings.tick_timer = false;
        manager = std::make_unique<FileManager>(
            [this](uint16_t id, uint32_t code, const char* text, uint64_t remote, uint64_t handler) {
                std::lock_guard lock(mutex);
                // The hook runs before the report is stored and the waiters are woken, so whatever
                // it records is complete when waitReport returns.
                if (reportHook) reportHook(id, code);
                // Counted apart from the stored report, which a second one would overwrite without
                // a trace.
                ++reportCount[id];
                reports[id] = {code, text, remote, handler};
                changed.notify_all();
            },
            std::move(settings));
        manager->registerConnection(kHandler);
    }

    // Converts to nanoseconds, so 500 adds 500000000. Moving the clock ends nothing by itself; a
    // tick has to follow.
    void advanceMs(int64_t ms) { clockNs += ms * 1000000; }

    // Returns a copy made under the lock, or nothing after 20 seconds. A report that arrived
    // before the call is found at once, since the condition is checked before waiting.
    std::optional<Report> waitReport(uint16_t id) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return reports.count(id) > 0; }))
            return std::nullopt;
        return reports[id];
    }
    bool hasReport(uint16_t id) {
        std::lock_guard lock(mutex);
        return reports.count(id) > 0;
    }
    // Synchronous, unlike the reports, which arrive on the manager's thread.
    bool stopped(uint16_t id) {
        Progress p;
        // An id the manager no longer knows counts as stopped too. FINISHING is reached before the
        // report is made, so this can be true while hasReport is still false.
        return manager->getTransferProgress(id, p) != 0 ||
               p.state >= com::corvelant::commonlib::File_Transfer_State::FINISHING;
    }
    // Polls on the calling thread in real time, independent of the fake clock. The condition is
    // tried at least once, and the result is false when it has not held within 20 seconds.
    template <typename F>
    bool waitUntil(F condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Requests a download and waits until its file is open: (code, id, seek position).
    struct Requested {
        // The code is the immediate answer to the request. With 0 and no seek position the request
        // was accepted but the open failed, and the reason is in the report.
        uint32_t code;
        uint16_t id;
        std::optional<uint64_t> seek;
    };
    Requested request(const std::string& name, bool overwrite, bool resume, FileManager::Expectation expect = {}) {
        // Shared with the callback, because this function can return after a failed open while the
        // manager still holds the callback; a promise on the stack would then be gone.
        auto opened = std::make_shared<std::promise<uint64_t>>();
        auto future = opened->get_future();
        uint16_t id = 0;
        const uint32_t code = manager->requestDownload(dir.path() + "/", name, "/remote/", kHandler, overwrite, resume,
                                                       &id, [opened](auto, Progress p) {
                                                           // The size of the local file becomes the seek
                                                           // position: 0 for a new file, 70000 when a resume
                                                           // finds 70000 bytes.
                                                           opened->set_value(p.local_file_size);
                                                       },
                                                       expect);
        if (code != 0) return {code, id, std::nullopt};
        // An open that fails ends the transfer instead of calling back.
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (hasReport(id)) return {code, id, std::nullopt};
        }
        return {code, id, future.get()};
    }

    FileManager::StartResult announce(uint16_t id, const std::string& key, uint64_t size,
                                      const std::string& ip = "0.0.0.0") {
        // The server's transfer id is the local id plus 100, so a test can recognise it when a
        // halt returns it. The default address is the wildcard, which the manager replaces with
        // the server address given last.
        return manager->startDownload(kHandler, id, size, static_cast<uint16_t>(id + 100), key, ip, endpoint.port(),
                                      1, "127.0.0.1");
    }

    // Runs one download of `data` into `name` whose server side is `job`: the report's code.
    uint32_t download(const std::string& name, const std::string& data, FileJob job, bool overwrite = false,
                      bool resume = false, FileManager::Expectation expect = {}) {
        // Steps through request, offer, announcement and report, and returns the code of the first
        // step that ends the transfer. A result of 0 means that no report came in time.
        auto r = request(name, overwrite, resume, expect);
        if (r.code) return r.code;
        if (!r.seek) return waitReport(r.id)->code;
        job.data = data;
        // The server starts at the position the local file has reached; data and offset set by the
        // caller are overwritten here.
        job.offset = *r.seek;
        // The id makes the key differ between transfers that are alive together, so the endpoint
        // serves each its own job.
        const std::string key = "key-" + std::to_string(r.id);
        endpoint.offer(key, job);
        // The immediate answer is dropped: a refused size or address also ends the transfer, and
        // its report carries the code that is returned.
        announce(r.id, key, data.size());
        auto report = waitReport(r.id);
        return report ? report->code : 0;
    }

    std::vector<std::string> folderEntries() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        // Directory iteration has no defined order, so the names are sorted to compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    cvtest::TempDir dir;
    cvtest::FileEndpoint endpoint;
    // Atomic, because the manager reads the time on its own threads while a test advances it. It
    // starts at 1000 seconds.
    std::atomic<int64_t> clockNs{1'000'000'000'000};
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint16_t, Report> reports;
    std::map<uint16_t, int> reportCount;
    // Runs on the manager's thread as a report is made, before the test sees it; under `mutex`.
    std::function<void(uint16_t, uint32_t)> reportHook;
    // Declared after everything its callbacks touch, so those members exist before it and outlast
    // it.
    std::unique_ptr<FileManager> manager;
};

// Resolves links and dots, so that two spellings of one path compare equal; it also accepts a path
// that does not exist.
std::string canonical(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }

// Whether `events` sync `file` and, after that, `folder`.
bool syncedThenFolder(const std::vector<sync_watch::Event>& events, const std::string& file,
                      const std::string& folder) {
    const auto isSync = [](const sync_watch::Event& e, const std::string& path) {
        return e.kind == sync_watch::Event::sync && e.path == path;
    };
    const std::string f = canonical(file), d = canonical(folder);
    // Order matters: a folder sync followed by the file's is not enough, while folder, file,
    // folder is, because the inner search begins after the file's sync.
    for (size_t i = 0; i < events.size(); ++i) {
        if (!isSync(events[i], f)) continue;
        for (size_t j = i + 1; j < events.size(); ++j)
            if (isSync(events[j], d)) return true;
    }
    return false;
}

TEST_F(FileManagerTest, DownloadsSeveralMegabytesIntact) {
    // An odd 123 bytes above three mebibytes, 3145851 in all, so the last block is a partial one.
    const std::string data = randomBytes(3 * 1024 * 1024 + 123, 1);
    auto r = request("big.bin", false, false);
    ASSERT_EQ(r.code, 0u);
    // The comparison also fails when no position came back, which covers an open that failed.
    ASSERT_EQ(r.seek, 0u);
    endpoint.offer("key-big", FileJob::sending(data));
    EXPECT_EQ(announce(r.id, "key-big", data.size()).code, 0u);
    auto report = waitReport(r.id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 2065u);
    EXPECT_EQ(report->text, "file transfer complete");
    EXPECT_EQ(report->remote_size, data.size());
    EXPECT_EQ(report->handler, kHandler);
    EXPECT_EQ(readFile(dir.file("big.bin")), data);
    Progress p;
    // Progress can still be read after the report, because a finished transfer stays known for a
    // while before its id is freed.
    ASSERT_EQ(manager->getTransferProgress(r.id, p), 0u);
    EXPECT_EQ(p.transferred, data.size());
    // A single key means a single connection: the whole file came through without a second
    // attempt.
    EXPECT_EQ(endpoint.keysSeen(), std::vector<std::string>{"key-big"});
    const auto stats = manager->connectionStatistics(kHandler);
    EXPECT_EQ(stats.bytes_received_total, data.size());
    EXPECT_EQ(stats.bytes_sent_total, 0u);
    // The figures the connection statistics read: 1799 and zeroes for a handler without any.
    TransferStatistics figures;
    EXPECT_EQ(manager->transferStatistics(kHandler, figures), 0u);
    EXPECT_EQ(figures.bytesReceivedTotal, data.size());
    EXPECT_EQ(figures.bytesSentTotal, 0u);
    EXPECT_EQ(manager->transferStatistics(kHandler + 1, figures), 1799u);
    EXPECT_EQ(figures.bytesReceivedTotal, 0u);
}

TEST_F(FileManagerTest, UploadSendsSeveralMegabytesAndLeavesTheSourceUnchanged) {
    const std::string data = randomBytes(3 * 1024 * 1024 + 7, 2);
    writeFile(dir.file("up.bin"), data);
    auto opened = std::make_shared<std::promise<Progress>>();
    uint16_t id = 0;
    ASSERT_EQ(manager->createUploadForTest(dir.path() + "/", "up.bin", "/remote/", kHandler, &id,
                                           [opened](auto, Progress p) { opened->set_value(p); }),
              0u);
    // Waits for the source to be open, at which point its full size is known without any word from
    // the server.
    const Progress atOpen = opened->get_future().get();
    EXPECT_EQ(atOpen.total_size, data.size());
    endpoint.offer("key-up", FileJob::receiving());
    // A download announcement for an upload is refused and changes nothing.
    EXPECT_NE(
        manager->startDownload(kHandler, id, 10, 9, "key-up", "127.0.0.1", endpoint.port(), 1, "127.0.0.1").code,
        0u);
    Progress p;
    ASSERT_EQ(manager->getTransferProgress(id, p), 0u);
    EXPECT_EQ(p.state, com::corvelant::commonlib::File_Transfer_State::INITIALISING);
    // The same transfer accepts the right kind of announcement after the wrong one. The address is
    // the IPv6 wildcard, used here with an IPv4 server, and again stands for the server's own
    // address.
    EXPECT_EQ(manager->startUpload(kHandler, id, 0, 9, "key-up", "0::0", endpoint.port(), 1, "127.0.0.1").code, 0u);
    auto received = endpoint.waitReceived("key-up", kHangMs);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, data);
    auto report = waitReport(id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 2065u);
    EXPECT_EQ(readFile(dir.file("up.bin")), data);
}

TEST_F(FileManagerTest, UploadFromSeekPositionSendsTheRest) {
    const std::string data = randomBytes(100000, 3);
    writeFile(dir.file("up.bin"), data);
    auto opened = std::make_shared<std::promise<void>>();
    uint16_t id = 0;
    ASSERT_EQ(manager->createUploadForTest(dir.path() + "/", "up.bin", "/", kHandler, &id,
                                           [opened](auto, Progress) { opened->set_value(); }),
              0u);
    opened->get_future().get();
    endpoint.offer("k", FileJob::receiving());
    // Starting at 40000 of 100000 bytes, the endpoint must receive the last 60000 and none of the
    // earlier ones.
    EXPECT_EQ(
        manager->startUpload(kHandler, id, 40000, 9, "k", "127.0.0.1", endpoint.port(), 1, "127.0.0.1").code, 0u);
    auto received = endpoint.waitReceived("k", kHangMs);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, data.substr(40000));
    EXPECT_EQ(waitReport(id)->code, 2065u);
}

TEST_F(FileManagerTest, ResumeContinuesTheLocalFile) {
    const std::string data = randomBytes(200000, 4);
    writeFile(dir.file("r.bin"), data.substr(0, 70000));
    auto r = request("r.bin", false, true);
    ASSERT_EQ(r.seek, 70000u);
    // The server's job starts at the same 70000 bytes the local file holds, as a server would
    // after being told the seek position.
    endpoint.offer("k", FileJob::sending(data, 70000));
    announce(r.id, "k", data.size());
    EXPECT_EQ(waitReport(r.id)->code, 2065u);
    EXPECT_EQ(readFile(dir.file("r.bin")), data);
    Progress p;
    ASSERT_EQ(manager->getTransferProgress(r.id, p), 0u);
    // The transferred count covers this session alone: 70000 already there plus 130000 received
    // make the full 200000.
    EXPECT_EQ(p.start_offset + p.transferred, data.size());
    EXPECT_EQ(p.transferred, data.size() - 70000);
}

TEST_F(FileManagerTest, ResumeWithALongerLocalFileEndsWithInvalidSize) {
    writeFile(dir.file("r.bin"), std::string(5000, 'x'));
    auto r = request("r.bin", false, true);
    ASSERT_EQ(r.seek, 5000u);
    // Nothing is offered under this key, because 4000 announced bytes cannot continue a file of
    // 5000 and the transfer must end before it connects.
    announce(r.id, "k", 4000);
    EXPECT_EQ(waitReport(r.id)->code, 2057u);
    EXPECT_EQ(endpoint.connections(), 0);
    EXPECT_EQ(readFile(dir.file("r.bin")), std::string(5000, 'x'));
}

// A size no disk here holds (a pebibyte) is refused before any connection, with 2060; what the
// local file held stays.
TEST_F(FileManagerTest, AnAnnouncedSizeBeyondTheFreeSpaceIsRefused) {
    writeFile(dir.file("p.bin"), std::string(3000, 'p'));
    // A resume, so that there is earlier content the refusal could damage; a new file would not
    // show that.
    auto r = request("p.bin", false, true);
    ASSERT_EQ(r.seek, 3000u);
    announce(r.id, "k", uint64_t{1} << 50);
    EXPECT_EQ(waitReport(r.id)->code, 2060u);
    EXPECT_EQ(endpoint.connections(), 0);
    EXPECT_EQ(readFile(dir.file("p.bin")), std::string(3000, 'p'));
}

// What the caller knew before the announcement (the listing's size, the largest file it takes)
// holds against the server's word: a size that differs ends with 2057, one over the largest with
// 2061, both before any connection, and nothing is written.
TEST_F(FileManagerTest, AnAnnouncedSizeTheCallerDidNotExpectIsRefused) {
    const std::string data = randomBytes(5000, 3);
    struct Case {
        const char* name;
        std::optional<uint64_t> expected, max;
        uint32_t code;
    };
    // Limits are inclusive: 5000 bytes pass a maximum of 5000 and fail one of 4999. The last case
    // matches the expected size and still ends with 2061, so a correct listing does not lift the
    // maximum.
    const Case cases[] = {
        {"listed.bin", 5000, std::nullopt, 2065},
        {"longer.bin", 4999, std::nullopt, 2057},
        {"shorter.bin", 5001, std::nullopt, 2057},
        {"at_limit.bin", std::nullopt, 5000, 2065},
        {"over_limit.bin", std::nullopt, 4999, 2061},
        {"both.bin", 5000, 4096, 2061},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The endpoint counts connections over the whole test, so a refusal is recognised by an
        // unchanged number, not by zero.
        const int before = endpoint.connections();
        EXPECT_EQ(download(c.name, data, FileJob::sending(data), false, false, {c.expected, c.max}), c.code);
        if (c.code == 2065) {
            EXPECT_EQ(readFile(dir.file(c.name)), data);
        } else {
            EXPECT_EQ(endpoint.connections(), before);
            // This holds whether the refused download left an empty file or none at all.
            EXPECT_TRUE(readFile(dir.file(c.name)).empty());
        }
    }
}

TEST_F(FileManagerTest, OverwriteReplacesTheFileOnlyOnCompletion) {
    const std::string old = "the old content";
    const std::string data = randomBytes(300000, 5);
    writeFile(dir.file("o.bin"), old);
    // Closed early: the old file stays, the temporary file goes.
    FileJob early = FileJob::sending();
    // The connection closes after 100000 of 300000 bytes, when the temporary file already holds
    // part of the new content.
    early.closeAfterBytes = 100000;
    EXPECT_EQ(download("o.bin", data, early, /*overwrite=*/true), 2063u);
    EXPECT_EQ(readFile(dir.file("o.bin")), old);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"o.bin"});
    // Complete: replaced.
    EXPECT_EQ(download("o.bin", data, FileJob::sending(), /*overwrite=*/true), 2065u);
    EXPECT_EQ(readFile(dir.file("o.bin")), data);
    // After the success the folder again holds one name, so the temporary took the place of the
    // target instead of being copied and left behind.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"o.bin"});
}

// The three kinds of download, each starting from what its folder holds before.
struct DownloadKind {
    const char* name;
    // For an overwrite the number is not used as a size: any value, even 0, means that a file with
    // other content is put there first.
    std::optional<size_t> localBytes;  // the part of the data already there, or none
    bool overwrite, resume;
};
constexpr size_t kKindBytes = 120000;
const DownloadKind kDownloadKinds[] = {
    {"new.bin", std::nullopt, false, false},
    {"resumed.bin", 50000, false, true},
    {"replaced.bin", 0, true, false},  // over a file of other bytes
};

// When a download's completion is reported, its bytes are on the disk: the file synced, then its
// folder (a new name, a resumed file), or the synced temporary renamed over the old file and the
// folder synced after that (a replacement). Recorded at the moment of the report.
TEST_F(FileManagerTest, ACompletedDownloadIsOnTheDiskWhenItIsReported) {
    const std::string data = randomBytes(kKindBytes, 21);
    for (const auto& kind : kDownloadKinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir.file(kind.name);
        if (kind.localBytes) writeFile(path, kind.overwrite ? std::string("the old content") : data.substr(0, *kind.localBytes));
        std::vector<sync_watch::Event> atReport;
        {
            std::lock_guard lock(mutex);
            // Stopping the recording inside the report leaves out any sync that happens
            // afterwards, so a report made too early cannot be excused by a later sync.
            reportHook = [&](uint16_t, uint32_t) { atReport = sync_watch::stop(); };
        }
        // Started after the test's own file is written, so that write is not among the recorded
        // events.
        sync_watch::start();
        EXPECT_EQ(download(kind.name, data, FileJob::sending(), kind.overwrite, kind.resume), 2065u);
        {
            std::lock_guard lock(mutex);
            // The hook refers to a vector that ends with this pass of the loop, so it is removed
            // before the next one. The lock is the one under which the manager's thread reads the
            // hook.
            reportHook = nullptr;
        }
        // Ends the recording also when no report came and the hook never ran.
        sync_watch::stop();
        EXPECT_EQ(readFile(path), data);
        if (kind.overwrite) {
            EXPECT_TRUE(sync_watch::durably_renamed(atReport, path));
        } else {
            EXPECT_TRUE(syncedThenFolder(atReport, path, dir.path())) << "reported complete with unsynced bytes";
        }
    }
}

// A sync that fails ends the download with the failure's code and words instead of "complete";
// a replaced file keeps its old content and its temporary goes; a new or resumed file is kept,
// so a resume can finish it.
TEST_F(FileManagerTest, ASyncThatFailsEndsTheDownloadWithAnError) {
    const std::string data = randomBytes(kKindBytes, 22);
    struct Case {
        int error;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {{EIO, 2052, "file input/output error"}, {ENOSPC, 2060, "no space left on device (disk full?)"}};
    for (const auto& c : cases) {
        for (const auto& kind : kDownloadKinds) {
            SCOPED_TRACE(std::string(kind.name) + " " + c.text);
            const std::string path = dir.file(kind.name);
            const std::string old = kind.overwrite ? "the old content" : kind.localBytes ? data.substr(0, *kind.localBytes) : "";
            // The names are used again for the second error, so whatever the first round left is
            // removed before the starting state is written.
            std::filesystem::remove(path);
            if (kind.localBytes) writeFile(path, old);
            // Opening and writing work as usual and just the sync fails, so all bytes have arrived
            // by the time the error appears.
            manager->fileService().set_fault_hook([&](File_Service::Operation op, const std::string&) {
                return op == File_Service::Operation::sync ? c.error : 0;
            });
            // The steps are written out instead of using the download helper, because the text of
            // the report is checked along with its code.
            auto r = request(kind.name, kind.overwrite, kind.resume);
            ASSERT_TRUE(r.seek);
            const std::string key = "fail-" + std::to_string(r.id);
            endpoint.offer(key, FileJob::sending(data, *r.seek));
            announce(r.id, key, data.size());
            const auto report = waitReport(r.id);
            // Removed before the assertion that could leave the test, since the hook refers to a
            // loop variable.
            manager->fileService().set_fault_hook({});
            ASSERT_TRUE(report);
            EXPECT_EQ(report->code, c.code);
            EXPECT_EQ(report->text, c.text);
            // A new or resumed file holds the complete data despite the error: the bytes were
            // written, and what failed was the promise that they are on the disk.
            EXPECT_EQ(readFile(path), kind.overwrite ? old : data);
        }
        // The two kept files are removed so that the folder should hold just the replaced one; any
        // other name is then a temporary left by one of the failed overwrites.
        std::filesystem::remove(dir.file("new.bin"));
        std::filesystem::remove(dir.file("resumed.bin"));
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"replaced.bin"}) << "a temporary was left";
    }
}

// A download's sync runs off the manager's lock: while one is held on a slow disk, the queries,
// another transfer's announcement and a halt answer at once, and the held download reports only
// once its sync ends. The sync is held until the calls are answered, so a call that waited for it
// would answer only when the bound releases it.
TEST_F(FileManagerTest, ADownloadsSyncHoldsNoOtherCaller) {
    const std::string data = randomBytes(kKindBytes, 23);
    std::mutex m;
    std::condition_variable cv;
    bool syncing = false, released = false;
    // The hook blocks inside the file operation, which imitates a slow disk. Its wait is bounded,
    // so the test ends even when nobody releases it.
    manager->fileService().set_fault_hook([&](File_Service::Operation op, const std::string&) {
        if (op != File_Service::Operation::sync) return 0;
        std::unique_lock lock(m);
        syncing = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return released; });
        return 0;
    });
    const auto release = [&] {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    };
    // Both files are opened before the hold begins, so the second transfer needs no more than its
    // announcement while the first one is in its sync.
    auto held = request("held.bin", false, false);
    auto other = request("other.bin", false, false);
    ASSERT_TRUE(held.seek && other.seek);
    endpoint.offer("held", FileJob::sending(data));
    announce(held.id, "held", data.size());
    {
        std::unique_lock lock(m);
        // From here on the first download is known to be inside its sync, with all its data
        // received.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return syncing; }));
    }
    // Run on another thread, so that a call which blocks shows up as a missed deadline below and
    // the test can still release the sync.
    auto calls = std::async(std::launch::async, [&] {
        TransferStatistics figures;
        EXPECT_EQ(manager->transferStatistics(kHandler, figures), 0u);
        EXPECT_EQ(figures.bytesReceivedTotal, data.size());
        Progress p;
        EXPECT_EQ(manager->getTransferProgress(held.id, p), 0u);
        // The state is already FINISHING while the report is outstanding: the end is decided, but
        // it is not announced before the sync returns.
        EXPECT_EQ(p.state, com::corvelant::commonlib::File_Transfer_State::FINISHING);
        (void)manager->haltTransfer(kHandler, held.id, false, std::nullopt);  // too late to change the end
        endpoint.offer("other", FileJob::sending(data));
        EXPECT_EQ(announce(other.id, "other", data.size()).code, 0u);
    });
    // Five seconds for the answers against a hold of twenty, so a call stuck behind the sync
    // cannot be freed by the hook's own limit and pass as prompt.
    const bool answered = calls.wait_for(std::chrono::milliseconds(kHangMs / 4)) == std::future_status::ready;
    // Checked before the release, while the sync is certain to be unfinished.
    EXPECT_FALSE(hasReport(held.id)) << "reported before its bytes were on the disk";
    // The flag stays set, so the second download's sync passes through the hook without waiting.
    release();
    calls.get();
    EXPECT_TRUE(answered) << "a call waited for another download's sync";
    const auto report = waitReport(held.id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 2065u);
    EXPECT_EQ(readFile(dir.file("held.bin")), data);
    const auto second = waitReport(other.id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, 2065u);
    // Removed after both reports, since the hook uses the mutex, the condition variable and the
    // flags of this test.
    manager->fileService().set_fault_hook({});
}

TEST_F(FileManagerTest, TheOverwriteTemporaryFileIsAlwaysANewFile) {
    const std::string data = randomBytes(100000, 13);
    // 255 bytes, the usual limit of a name: 'a' and then two-byte characters.
    std::string longName = "a";
    while (longName.size() < 255) longName += "\xc3\xa9";
    struct Case {
        std::string name;
        int plant;  // temporary names on which a file of the user's appears just before the open
        uint32_t code;
    };
    // The long name is one byte plus 127 characters of two bytes, 255 in all, so the leading dot
    // and the ending cannot be added without shortening it. With one planted file the first
    // temporary name is taken and a later one must succeed.
    const Case cases[] = {
        {"o.bin", 1, 2065},
        {longName, 0, 2065},
        {"p.bin", 1000, 2050},  // every name taken: it gives up, touching none of them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string old = "the old content";
        writeFile(dir.file(c.name), old);
        std::mutex m;
        std::vector<std::string> opened, planted;
        // The file is planted between the choice of the name and its opening, the moment in which
        // a check made beforehand would miss it. An open that did not insist on creating the file
        // would overwrite it.
        manager->fileService().set_fault_hook([&](File_Service::Operation op, const std::string& path) {
            // Openings of the target itself are passed over, so the list holds temporary names
            // alone.
            if (op != File_Service::Operation::open || path == dir.file(c.name)) return 0;
            std::lock_guard lock(m);
            opened.push_back(path);
            if (static_cast<int>(planted.size()) < c.plant) {
                writeFile(path, "the user's own file");
                planted.push_back(path);
            }
            return 0;
        });
        EXPECT_EQ(download(c.name, data, FileJob::sending(), /*overwrite=*/true), c.code);
        manager->fileService().set_fault_hook({});
        // Compared as a plain truth value, so a failure prints the short message and not 100000
        // random bytes.
        EXPECT_TRUE(readFile(dir.file(c.name)) == (c.code == 2065 ? data : old)) << "the target holds other bytes";
        // Both lists were filled in the hook under this mutex, possibly on another thread.
        std::lock_guard lock(m);
        for (const auto& path : planted) EXPECT_EQ(readFile(path), "the user's own file") << path;
        ASSERT_FALSE(opened.empty());
        for (const auto& path : opened) {
            const std::string base = std::filesystem::path(path).filename();
            EXPECT_LE(base.size(), 255u) << base;
            // Hidden, beside the target: as much of its name as fits, cut between characters,
            // then a part of its own.
            ASSERT_GT(base.size(), 6u);
            ASSERT_EQ(base.substr(base.size() - 5), ".part");
            // Drops the leading dot and the five characters of the ending, then cuts at the last
            // dot. A name such as ".o.bin.7.part" has 13 characters, gives "o.bin.7" and leaves
            // the stem "o.bin".
            const std::string rest = base.substr(1, base.size() - 6);
            const std::string stem = rest.substr(0, rest.rfind('.'));
            EXPECT_EQ(base[0], '.');
            EXPECT_EQ(stem, c.name.substr(0, stem.size())) << base;
            // In UTF-8 the bytes after the first of a character have 10 as their top bits. If the
            // first byte left out is one of those, such as a9, the cut fell inside a character; c3
            // starts one and is fine.
            const bool atBoundary =
                stem.size() == c.name.size() || (static_cast<unsigned char>(c.name[stem.size()]) & 0xc0) != 0x80;
            EXPECT_TRUE(atBoundary) << base;
        }
        // Nothing of the transfer's own is left behind.
        auto entries = folderEntries();
        // The planted files plus the target: an own temporary left behind would make one more.
        EXPECT_EQ(entries.size(), planted.size() + 1);
        for (const auto& path : planted) std::filesystem::remove(path);
        std::filesystem::remove(dir.file(c.name));
    }
}

TEST_F(FileManagerTest, OnlyItsOwnConnectionReachesATransfer) {
    constexpr uint64_t kOther = kHandler + 1;
    manager->registerConnection(kOther);
    const std::string data = randomBytes(50000, 14);
    auto r = request("own.bin", false, false);
    ASSERT_TRUE(r.seek);
    // The same length as the real data but other bytes, so an announcement wrongly accepted would
    // show in the content, not in the size.
    endpoint.offer("theirs", FileJob::sending(std::string(data.size(), 'x')));
    // The other connection's server announces and reports, its user halts: all refused.
    EXPECT_EQ(manager->startDownload(kOther, r.id, data.size(), 7, "theirs", "127.0.0.1", endpoint.port(), 1,
                                     "127.0.0.1")
                  .code,
              2053u);
    EXPECT_EQ(manager->onServerStatus(kOther, r.id, 0, 2068), 2053u);
    EXPECT_EQ(manager->haltTransfer(kOther, r.id, true, std::string("rc")).code, 2053u);
    EXPECT_EQ(manager->haltTransferWithCode(kOther, r.id, true, 2067), 2053u);
    Progress p;
    ASSERT_EQ(manager->getTransferProgress(r.id, p), 0u);
    // The refusals must not have moved the transfer on, or the right announcement further down
    // would be rejected.
    EXPECT_EQ(p.state, com::corvelant::commonlib::File_Transfer_State::INITIALISING);
    EXPECT_FALSE(hasReport(r.id));
    // Its own server's announcement runs it to the end with its own bytes.
    endpoint.offer("mine", FileJob::sending(data));
    EXPECT_EQ(announce(r.id, "mine", data.size()).code, 0u);
    auto report = waitReport(r.id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 2065u);
    EXPECT_EQ(readFile(dir.file("own.bin")), data);
    // The foreign key was never used to connect, so that announcement was refused before any
    // network traffic.
    EXPECT_EQ(endpoint.keysSeen(), std::vector<std::string>{"mine"});
}

TEST_F(FileManagerTest, RefusedRequestsCreateNoTransfer) {
    struct Case {
        std::string directory, name;
        bool overwrite, resume;
        uint64_t handler;
        uint32_t code;
    };
    const std::string folder = dir.path() + "/";
    // Overwrite together with resume is contradictory and gives 2056. A name that is empty, a dot
    // entry or a path gives 2048, a missing directory 2054, and a connection that was never
    // registered 1799.
    const Case cases[] = {
        {folder, "a", true, true, kHandler, 2056},  {folder, "", false, false, kHandler, 2048},
        {folder, ".", false, false, kHandler, 2048}, {folder, "..", false, false, kHandler, 2048},
        {folder, "a/b", false, false, kHandler, 2048}, {"", "a", false, false, kHandler, 2054},
        {folder, "a", false, false, 999, 1799},
    };
    for (const auto& c : cases) {
        uint16_t id = 0;
        EXPECT_EQ(manager->requestDownload(c.directory, c.name, "/", c.handler, c.overwrite, c.resume, &id, {}), c.code)
            << "'" << c.name << "' in '" << c.directory << "'";
        // A refused request leaves the caller's id as it was, so 0 shows that none was handed out.
        EXPECT_EQ(id, 0);
    }
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(FileManagerTest, FileErrorsBecomeTheirCodes) {
    const std::string data = randomBytes(50000, 6);
    writeFile(dir.file("exists.bin"), "12345");
    // Neither overwrite nor resume was asked for, so an existing file is an error and its content
    // stays; the reverse, a resume without a file, gives 2051.
    EXPECT_EQ(download("exists.bin", data, FileJob::sending()), 2050u);
    EXPECT_EQ(readFile(dir.file("exists.bin")), "12345");
    EXPECT_EQ(download("missing.bin", data, FileJob::sending(), false, /*resume=*/true), 2051u);

    int injectOpen = 0, injectWrite = 0;
    std::mutex m;
    manager->fileService().set_fault_hook([&](File_Service::Operation op, const std::string&) {
        std::lock_guard lock(m);
        // A value other than 0 becomes the error of the operation, and 0 lets it run. The two
        // numbers are read under the mutex because the hook may run on another thread than the
        // test.
        return op == File_Service::Operation::open ? injectOpen : op == File_Service::Operation::write ? injectWrite : 0;
    });
    struct Case {
        int open_errno, write_errno;
        uint32_t code;
    };
    // Errors of one meaning share a code: both permission errors give 2049, a full disk and an
    // exhausted quota both give 2060, and a plain I/O error gives 2052.
    const Case cases[] = {{EACCES, 0, 2049}, {EPERM, 0, 2049}, {0, ENOSPC, 2060}, {0, EDQUOT, 2060}, {0, EIO, 2052}};
    int n = 0;
    for (const auto& c : cases) {
        {
            std::lock_guard lock(m);
            injectOpen = c.open_errno;
            injectWrite = c.write_errno;
        }
        // Each case takes a new name, f0 to f4, because a file left by an earlier one would turn
        // the result into 2050.
        EXPECT_EQ(download("f" + std::to_string(n++), data, FileJob::sending()), c.code) << c.open_errno << "/" << c.write_errno;
    }
}

TEST_F(FileManagerTest, WritesToAFullDeviceEndWithDiskFull) {
    // On Linux each write to this device fails with "no space left", so the error comes from the
    // system and not from a hook. Resume is set because the path exists and a plain download would
    // refuse it.
    std::filesystem::create_symlink("/dev/full", dir.file("full"));
    EXPECT_EQ(download("full", randomBytes(50000, 7), FileJob::sending(), false, /*resume=*/true), 2060u);
}

TEST_F(FileManagerTest, HostileServersEndTransfersWithTheirCodes) {
    const std::string data = randomBytes(100000, 8);
    FileJob tooMuch = FileJob::sending();
    // Seven bytes more than announced end the transfer with an error even though the announced
    // part arrived in full.
    tooMuch.extraBytes = "surplus";
    EXPECT_EQ(download("much", data, tooMuch), 2052u);
    FileJob early = FileJob::sending();
    early.closeAfterBytes = 1000;
    EXPECT_EQ(download("early", data, early), 2063u);
    FileJob none = FileJob::sending();
    // A connection closed before its first byte gives the same code as one closed midway.
    none.closeAfterBytes = 0;
    EXPECT_EQ(download("none", data, none), 2063u);

    // Unknown ids and refused addresses.
    EXPECT_EQ(announce(4000, "k", 10).code, 2053u);
    struct Case {
        std::string ip;
        uint32_t port;
    };
    // A port of zero, one above 65535, text that is no address and a multicast address.
    const Case refused[] = {{"10.0.0.1", 0}, {"10.0.0.1", 70000}, {"not an address", 1000}, {"224.0.0.1", 1000}};
    for (const auto& c : refused) {
        auto r = request("addr" + std::to_string(&c - refused), false, false);
        ASSERT_TRUE(r.seek);
        // The same code comes back twice: at once from the call, and again in the report that ends
        // the transfer.
        EXPECT_EQ(manager->startDownload(kHandler, r.id, 10, 1, "k", c.ip, c.port, 1, "127.0.0.1").code, 2059u)
            << c.ip;
        EXPECT_EQ(waitReport(r.id)->code, 2059u);
    }

    // A server on the internet that names an address in the user's network: refused, and the
    // log says which address.
    LogCapture log;
    auto lan = request("lan", false, false);
    ASSERT_TRUE(lan.seek);
    // The first address of the list decides: it is private while the server's is public, and the
    // public second entry is not tried in its place.
    EXPECT_EQ(manager->startDownload(kHandler, lan.id, 10, 1, "k", "192.168.1.20,198.51.100.1", 30033, 1,
                                     "203.0.113.5")
                  .code,
              2059u);
    auto report = waitReport(lan.id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 2059u);
    EXPECT_TRUE(log.contains("\"192.168.1.20\"")) << "no log line names the refused address";
}

TEST_F(FileManagerTest, AnnouncedAddressesAreCheckedAgainstTheServers) {
    using filetransfer::resolveTransferAddress;
    struct Case {
        std::string announced;
        // Wider than a port needs, so that 65536 reaches the check as it is and is refused instead
        // of wrapping to 0.
        uint32_t port;
        std::string server;
        std::string expected;  // empty: refused
    };
    // Wildcards become the server's address, and are refused when there is none to put in. Of a
    // list the first entry counts. Loopback and link-local addresses need a server of the same
    // kind, and an IPv4 address mapped into IPv6 is judged as the IPv4 one. Private ranges count
    // as one kind across both families, so a private IPv6 address is accepted from a private IPv4
    // server, while shared addresses form a kind of their own.
    const Case cases[] = {
        {"0.0.0.0", 30033, "203.0.113.5", "203.0.113.5"},
        {"0.0.0.0,198.51.100.1", 30033, "203.0.113.5", "203.0.113.5"},
        {"::", 30033, "2001:db8::1", "2001:db8::1"},
        {"0::0", 30033, "203.0.113.5", "203.0.113.5"},
        {"198.51.100.1", 30033, "203.0.113.5", "198.51.100.1"},
        {"127.0.0.1", 30033, "203.0.113.5", ""},
        {"127.0.0.1", 30033, "127.0.0.1", "127.0.0.1"},
        {"::1", 30033, "203.0.113.5", ""},
        {"169.254.1.1", 30033, "203.0.113.5", ""},
        {"fe80::1", 30033, "fe80::2", "fe80::1"},
        {"239.1.1.1", 30033, "203.0.113.5", ""},
        {"::ffff:127.0.0.1", 30033, "203.0.113.5", ""},
        {"198.51.100.1", 0, "203.0.113.5", ""},
        {"198.51.100.1", 65536, "203.0.113.5", ""},
        {"0.0.0.0", 30033, "", ""},
        // Private (10/8, 172.16/12, 192.168/16, fc00::/7) and shared (100.64/10) addresses: only
        // from a server reached on an address of the same kind.
        {"10.1.2.3", 30033, "203.0.113.5", ""},
        {"172.16.0.1", 30033, "203.0.113.5", ""},
        {"172.31.255.254", 30033, "203.0.113.5", ""},
        {"192.168.1.20", 30033, "203.0.113.5", ""},
        {"100.64.0.1", 30033, "203.0.113.5", ""},
        {"100.127.255.254", 30033, "203.0.113.5", ""},
        {"fd12:3456::1", 30033, "2001:db8::1", ""},
        {"fc00::1", 30033, "203.0.113.5", ""},
        {"::ffff:10.0.0.1", 30033, "203.0.113.5", ""},
        {"10.0.0.9", 30033, "127.0.0.1", ""},
        {"10.0.0.9", 30033, "100.64.0.2", ""},
        {"100.64.0.9", 30033, "10.0.0.2", ""},
        {"127.0.0.1", 30033, "10.0.0.2", ""},
        {"10.0.0.9", 30033, "192.168.1.2", "10.0.0.9"},
        {"192.168.1.9", 30033, "::ffff:172.20.0.2", "192.168.1.9"},
        {"fd00::9", 30033, "10.0.0.2", "fd00::9"},
        {"100.100.0.9", 30033, "100.64.0.2", "100.100.0.9"},
        {"0.0.0.0", 30033, "10.0.0.2", "10.0.0.2"},
        {"198.51.100.1", 30033, "10.0.0.2", "198.51.100.1"},
        // The neighbours of those ranges are public.
        {"172.15.255.254", 30033, "203.0.113.5", "172.15.255.254"},
        {"172.32.0.1", 30033, "203.0.113.5", "172.32.0.1"},
        {"192.169.0.1", 30033, "203.0.113.5", "192.169.0.1"},
        {"100.63.255.254", 30033, "203.0.113.5", "100.63.255.254"},
        {"100.128.0.1", 30033, "203.0.113.5", "100.128.0.1"},
        {"fe00::1", 30033, "2001:db8::1", "fe00::1"},
    };
    for (const auto& c : cases) {
        auto got = resolveTransferAddress(c.announced, c.port, c.server);
        EXPECT_EQ(got ? got->to_string() : "", c.expected) << c.announced << " from " << c.server;
    }
}

TEST_F(FileManagerTest, UserHaltBeforeTheAnnouncementOpensNoConnection) {
    auto r = request("h.bin", false, false);
    ASSERT_TRUE(r.seek);
    auto halt = manager->haltTransfer(kHandler, r.id, /*delete_file=*/true, std::string("rc1"));
    EXPECT_EQ(halt.code, 0u);
    // No announcement has come yet, so there is no server transfer id to return.
    EXPECT_EQ(halt.remote_transfer_id, 0);
    EXPECT_EQ(manager->haltTransfer(kHandler, r.id, true, std::nullopt).code, 2066u);
    // The late announcement is answered with what the first halt asked for, including its return
    // code; the second halt, which brought none, changed nothing. The caller needs these values to
    // tell the server.
    auto start = announce(r.id, "k", 100);
    EXPECT_EQ(start.code, 2066u);
    EXPECT_TRUE(start.halted_by_user);
    EXPECT_TRUE(start.delete_file);
    EXPECT_EQ(start.return_code, std::optional<std::string>("rc1"));
    EXPECT_EQ(endpoint.connections(), 0);
    // The server answers the "ftstop" with its status, which ends the transfer unchanged.
    EXPECT_EQ(manager->onServerStatus(kHandler, r.id, 0, 2070), 0u);
    EXPECT_EQ(waitReport(r.id)->code, 2070u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("h.bin")));  // new and empty: removed
}

TEST_F(FileManagerTest, UserHaltAfterTheAnnouncementEndsAfterTheGrace) {
    const std::string data = randomBytes(200000, 9);
    auto r = request("h.bin", false, false);
    FileJob stall = FileJob::sending(data);
    stall.stallAfterBytes = 50000;
    endpoint.offer("k", stall);
    announce(r.id, "k", data.size());
    Progress p;
    // Waits for the exact stall point, so the data is in the file before the halt and the size
    // checked at the end is certain.
    ASSERT_TRUE(waitUntil([&] { return manager->getTransferProgress(r.id, p) == 0 && p.transferred == 50000; }));
    auto halt = manager->haltTransfer(kHandler, r.id, false, std::nullopt);
    EXPECT_EQ(halt.code, 0u);
    // The announcement has been made this time, so the halt returns the server's id for the
    // transfer.
    EXPECT_EQ(halt.remote_transfer_id, r.id + 100);
    // The limit is exclusive: at exactly 500 ms the transfer still runs, and the tick at 501 ms
    // ends it.
    advanceMs(500);
    manager->tick();
    EXPECT_FALSE(stopped(r.id));
    advanceMs(1);
    manager->tick();
    EXPECT_EQ(waitReport(r.id)->code, 2066u);
    EXPECT_EQ(readFile(dir.file("h.bin")), data.substr(0, 50000));  // the partial file stays
}

TEST_F(FileManagerTest, AHaltedDownloadEndsAfterTheGraceThoughTheServerKeepsSending) {
    // One block per tick: the transfer moves only when the test ticks, and the server, which
    // ignores the stop, always has more to send.
    FileManager::Settings settings;
    settings.connection_receive_bps = 16 * 16384;
    // Replaces the fixture's manager before any request, so the limit applies from the first byte.
    makeManager(settings);
    const std::string data = randomBytes(4 * 1024 * 1024, 12);
    auto r = request("g.bin", false, false);
    endpoint.offer("k", FileJob::sending(data));
    announce(r.id, "k", data.size());
    // A deferred task means that the transfer has used up its allowance and waits for a tick, a
    // steady point at which to halt it.
    ASSERT_TRUE(waitUntil([&] { return manager->deferredTaskCount() > 0; }));
    ASSERT_EQ(manager->haltTransfer(kHandler, r.id, false, std::nullopt).code, 0u);
    Progress atHalt;
    ASSERT_EQ(manager->getTransferProgress(r.id, atHalt), 0u);
    int ticks = 0;
    // Forty ticks bound the loop in case the halt never takes effect; the assertion after it tells
    // the two endings apart.
    while (ticks < 40 && !stopped(r.id)) {
        advanceMs(FileManager::kTickMs);
        manager->tick();
        ++ticks;
        // Lets the transfer use the allowance of this tick before the next one. Without the wait
        // several ticks could pass before any data moved, and the grace would be tested on an idle
        // connection.
        ASSERT_TRUE(waitUntil([&] { return manager->deferredTaskCount() > 0 || stopped(r.id); }));
    }
    // Data kept arriving during the grace, and the first tick past it ended the transfer.
    ASSERT_TRUE(stopped(r.id)) << "still running " << ticks * FileManager::kTickMs << " ms after the halt";
    EXPECT_GT(ticks * FileManager::kTickMs, com::corvelant::commonlib::File_Transfer::kClosingGraceMs);
    // One tick fewer was still within the grace, so together with the line before this pins the
    // end to the first tick beyond it.
    EXPECT_LE((ticks - 1) * FileManager::kTickMs, com::corvelant::commonlib::File_Transfer::kClosingGraceMs);
    auto report = waitReport(r.id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 2066u);
    Progress atStop;
    ASSERT_EQ(manager->getTransferProgress(r.id, atStop), 0u);
    // More bytes than at the halt show that data really flowed during the grace; fewer than the
    // whole show that the grace ended the transfer and not the end of the file.
    EXPECT_GT(atStop.transferred, atHalt.transferred);
    EXPECT_LT(atStop.transferred, data.size());
    // The file holds what arrived before the end, and does not grow any more.
    EXPECT_EQ(readFile(dir.file("g.bin")), data.substr(0, atStop.transferred));
    // Each of these ticks would allow another block if the transfer were still taking data.
    for (int i = 0; i < 5; ++i) {
        advanceMs(FileManager::kTickMs);
        manager->tick();
    }
    EXPECT_EQ(readFile(dir.file("g.bin")).size(), atStop.transferred);
}

TEST_F(FileManagerTest, StallsAndMissingAnnouncementsTimeOut) {
    const std::string data = randomBytes(200000, 10);
    auto stalled = request("s.bin", false, false);
    FileJob stall = FileJob::sending(data);
    stall.stallAfterBytes = 1000;
    endpoint.offer("k", stall);
    announce(stalled.id, "k", data.size());
    Progress p;
    // The last byte must have arrived before the clock moves, or the idle time would be counted
    // from a later moment.
    ASSERT_TRUE(waitUntil([&] { return manager->getTransferProgress(stalled.id, p) == 0 && p.transferred == 1000; }));
    // Requested at the same fake time as the stall, so both limits can be followed on one clock.
    auto unannounced = request("u.bin", false, false);
    // An idle time of exactly 10000 ms is still allowed; one millisecond more ends the transfer
    // with 2063.
    advanceMs(10000);
    manager->tick();
    EXPECT_FALSE(stopped(stalled.id));
    advanceMs(1);
    manager->tick();
    EXPECT_EQ(waitReport(stalled.id)->code, 2063u);
    // 10001 and 4999 make exactly 15000 ms, still within the limit for a missing announcement; the
    // next millisecond gives 2059.
    advanceMs(4999);  // 15 s since it was made
    manager->tick();
    EXPECT_FALSE(stopped(unannounced.id));
    advanceMs(1);
    manager->tick();
    EXPECT_EQ(waitReport(unannounced.id)->code, 2059u);
}

TEST_F(FileManagerTest, AStoppedTransferLingersThenItsIdIsReused) {
    auto r = request("l.bin", false, false);
    ASSERT_EQ(r.id, 4096);  // taken from the end of the pool
    // The code given to the halt is the one reported, and with no announcement made the transfer
    // ends without waiting for a server.
    ASSERT_EQ(manager->haltTransferWithCode(kHandler, r.id, false, 2067), 0u);
    EXPECT_EQ(waitReport(r.id)->code, 2067u);
    EXPECT_EQ(manager->haltTransferWithCode(kHandler, r.id, false, 2067), 3u);
    // For 30000 ms the stopped transfer can still be queried; one millisecond later the tick
    // removes it and its id is unknown.
    advanceMs(30000);
    manager->tick();
    Progress p;
    EXPECT_EQ(manager->getTransferProgress(r.id, p), 0u);
    EXPECT_EQ(p.state, com::corvelant::commonlib::File_Transfer_State::FINISHING);
    advanceMs(1);
    manager->tick();
    EXPECT_EQ(manager->getTransferProgress(r.id, p), 2053u);
    std::shared_ptr<const FileManager::ImmutableInfo> info;
    EXPECT_EQ(manager->getTransferInfo(r.id, info), 2053u);
    {
        std::lock_guard lock(mutex);
        // The next transfer gets the same id. A stale report would make the helper take it for
        // ended, and a second count would look like a duplicate to the destructor.
        reports.erase(r.id);
        reportCount.erase(r.id);
    }
    EXPECT_EQ(request("l2.bin", false, false).id, r.id);
}

TEST_F(FileManagerTest, UnregisteringAConnectionInterruptsItsTransfers) {
    auto r = request("i.bin", false, false);
    // Nobody halted the transfer; removing its connection is enough to end it, and a report is
    // still made.
    manager->unregisterConnection(kHandler);
    EXPECT_EQ(waitReport(r.id)->code, 2067u);
}

TEST_F(FileManagerTest, AConnectionsBandwidthLimitHolds) {
    constexpr uint64_t kLimit = 16 * 16384;  // one block per tick
    FileManager::Settings settings;
    settings.connection_receive_bps = kLimit;
    makeManager(settings);
    const std::string data = randomBytes(4 * 1024 * 1024, 11);
    auto r = request("bw.bin", false, false);
    endpoint.offer("k", FileJob::sending(data));
    announce(r.id, "k", data.size());
    // Five seconds of ticks; before each, the transfer has spent its budget and waits.
    constexpr int kTicks = 80;
    for (int i = 0; i < kTicks; ++i) {
        // Ticking before the allowance is spent would lose part of it and measure the machine's
        // speed instead of the limit.
        ASSERT_TRUE(waitUntil([&] { return manager->deferredTaskCount() > 0; })) << "tick " << i;
        advanceMs(FileManager::kTickMs);
        manager->tick();
    }
    // The bytes allowed by the last tick have to arrive before the count is read.
    ASSERT_TRUE(waitUntil([&] { return manager->deferredTaskCount() > 0; }));
    Progress p;
    ASSERT_EQ(manager->getTransferProgress(r.id, p), 0u);
    // Fake time: the ticks made, not the time the test took.
    const double seconds = kTicks * FileManager::kTickMs / 1000.0;
    const double rate = p.transferred / seconds;
    // At 262144 bytes a second, five seconds allow about 1310720 bytes, less than a third of the 4
    // MiB offered, so the limit and not the end of the file sets the figure. The tolerance of a
    // tenth leaves room for what was sent before the first tick.
    EXPECT_NEAR(rate, static_cast<double>(kLimit), kLimit * 0.10) << p.transferred << " bytes";
    EXPECT_GT(manager->connectionRate(kHandler, 1, /*sent=*/false), 0.0);
}

}  // namespace
