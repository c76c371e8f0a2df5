/*
 * Drives a download manager with a fake voice library, a clock moved by hand and a captured list
 * of delayed tasks, so that nothing here waits on real time or a server. A test starts transfers,
 * plays the library's part by handing status codes to on_transfer_status, then compares the
 * strings recorded by the requesters' callbacks and the calls logged by the fake. The fake numbers
 * transfers from 1 in the order of the requestFile calls, and many tests name a transfer by that
 * number. Periodic progress comes only when run_polls runs the captured tasks. Tests that keep
 * existing files work in a real temporary folder.
 */
#include "browser/filetransfer/filetransfer_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "clock/fake_clock.h"
#include "fake_voice_lib.h"
#include "sync_watch.h"
#include "tempdir/temp_dir.h"

namespace {

namespace ui = com::corvelant::client::ui;
using Manager = ui::FiletransferManager;

// Shows up as the first argument of the logged library calls, as in "requestFile(4,...".
constexpr std::uint64_t kConnection = 4;

// Every callback a requester received, in order. The callbacks share the record, so a manager
// may outlive the requester (its destruction still answers).
struct Requester {
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    // Bound to the vector that log owns, so log has to be declared first. A copied Requester
    // shares the same vector, and its reference still points to it.
    std::vector<std::string>& events = *log;
    ui::FiletransferManager::Completion completion() {
        // Captures the shared pointer by value, not the Requester: a callback that runs after the
        // Requester is gone still writes to a live vector.
        return [log = log](std::uint32_t status, std::uint64_t time) {
            log->push_back("done " + std::to_string(status) + " " + std::to_string(time));
        };
    }
    ui::FiletransferManager::Progress progress() {
        return [log = log](std::uint64_t size, std::uint64_t done, std::uint64_t start, std::uint64_t at) {
            log->push_back("progress " + std::to_string(size) + " " + std::to_string(done) + " " +
                           std::to_string(start) + " " + std::to_string(at));
        };
    }
};

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes can be read back as
    // soon as the function returns. A missing parent folder raises no error here.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Members are destroyed in reverse order: manager first, then the posted tasks, which may hold the
// last reference to it, and only then the clock and the library. Keep lib and clock declared
// before the other two, since the manager's destruction still halts transfers and reads the time.
class FiletransferManagerTest : public ::testing::Test {
protected:
    FiletransferManagerTest() {
        lib.set_initialised(true);
        lib.add_handler(kConnection, 4);
        // 1 s and 2345 ticks after the epoch: times are rounded down to whole milliseconds.
        clock.set_wall(FakeClock::wall_time(std::chrono::nanoseconds(1'000'234'500)));
        ui::FiletransferTiming timing;
        timing.clock = &clock;
        // Stores the task instead of scheduling it. A test decides when a poll happens by calling
        // run_polls, usually after advancing the clock by the same period.
        timing.post_delayed = [this](std::function<void()> task, std::int64_t delay_ms) {
            posted.emplace_back(std::move(task), delay_ms);
            return true;
        };
        manager = new Manager(cv_testing::FakeVoiceLib::api(), kConnection, timing);
    }

    // Runs the poll tasks posted so far; how many ran.
    std::size_t run_polls() {
        // A running poll may post its successor into posted, so the list is moved out first.
        // Looping over posted itself would invalidate the iterators, and would also run the
        // successors in the same round.
        auto tasks = std::move(posted);
        posted.clear();
        for (auto& [task, delay] : tasks) {
            EXPECT_EQ(delay, 500);
            task();
        }
        return tasks.size();
    }
    // With the defaults two calls differ only by name, so equal names mean the same local file and
    // the second call joins the first.
    void start(Requester& r, const std::string& name, std::uint64_t channel = 1, const std::string& remote = "/",
               const std::filesystem::path& local = "/downloads") {
        manager->start_transfer(channel, name, remote, local, r.completion(), r.progress());
    }

    cv_testing::FakeVoiceLib lib;
    FakeClock clock;
    std::vector<std::pair<std::function<void()>, std::int64_t>> posted;
    CefRefPtr<Manager> manager;
};

TEST_F(FiletransferManagerTest, TheEleventhDownloadWaitsAndStartsWhenOneOfTheTenEnds) {
    std::vector<Requester> requesters(11);  // the records are shared: copies stay valid
    // Names f0 to f10 give eleven different local files, so none joins another. The first ten get
    // ids 1 to 10 and f10 has to wait.
    for (int i = 0; i < 11; ++i) start(requesters[i], "f" + std::to_string(i));
    EXPECT_EQ(lib.count("requestFile"), 10u);
    EXPECT_EQ(manager->running_count(), 10u);
    EXPECT_EQ(manager->queued_count(), 1u);
    EXPECT_TRUE(manager->has_transfer(99, "/downloads", "f10"));  // any channel

    // Id 3 belongs to requesters[2], as ids start at 1 and indices at 0. The failure frees a slot,
    // and the waiting f10 is requested within the same call as id 11.
    manager->on_transfer_status(3, 2051);
    EXPECT_EQ(requesters[2].events, std::vector<std::string>{"done 2051 0"});
    EXPECT_EQ(lib.count("requestFile"), 11u);
    EXPECT_EQ(lib.transfer(11)->file, "/f10");
    EXPECT_EQ(manager->queued_count(), 0u);
    EXPECT_EQ(manager->running_count(), 10u);
}

// Requests are matched by the normalised local path alone. The joined request's channel and remote
// folder are not used: the one download already asked for serves all three.
TEST_F(FiletransferManagerTest, ARequestForTheSameLocalFileJoinsAndBothHearTheSameEnd) {
    Requester first, second, third;
    start(first, "a.txt", 1, "/docs");
    start(second, "a.txt", 2, "/other/");      // another channel and folder, same local file
    start(third, "a.txt", 1, "/docs", "/downloads//");  // the same folder written otherwise
    EXPECT_EQ(lib.count("requestFile"), 1u);
    // The end reports the last progress before the completion. Library status 2065 reaches the
    // requester as 0 with the time of the end: 1,000,234,500 ns is 10002345 ticks of 100 ns, and
    // rounding down to a whole millisecond (10000 ticks) gives 10000000.
    lib.set_transfer_progress(1, 10, 10);
    manager->on_transfer_status(1, 2065);
    for (Requester* r : {&first, &second, &third})
        EXPECT_EQ(r->events, (std::vector<std::string>{"progress 10 10 10000000 10000000", "done 0 10000000"}));
}

TEST_F(FiletransferManagerTest, AQueuedTransferIsJoinedToo) {
    std::vector<Requester> busy(10);
    for (int i = 0; i < 10; ++i) start(busy[i], "busy" + std::to_string(i));
    Requester first, second;
    start(first, "late");
    start(second, "late");
    // Two requests for "late" make one queue entry, so the second joined the first although the
    // library has not been asked for it yet.
    EXPECT_EQ(manager->queued_count(), 1u);
    manager->on_transfer_status(1, 2065);
    EXPECT_EQ(lib.count("requestFile"), 11u);
    // Eleven is the id "late" got when transfer 1 ended. Both requesters hear the failure code,
    // with time 0 because a failed download carries no end time.
    manager->on_transfer_status(11, 2063);
    EXPECT_EQ(first.events, std::vector<std::string>{"done 2063 0"});
    EXPECT_EQ(second.events, first.events);
}

TEST_F(FiletransferManagerTest, TheRemoteFileIsTheFolderWithoutOneTrailingSlashAndTheName) {
    const struct {
        const char* folder;
        const char* name;
        const char* requested;
    } cases[] = {
        {"/", "a.txt", "/a.txt"},
        {"", "a.txt", "/a.txt"},
        {"/docs", "a.txt", "/docs/a.txt"},
        {"/docs/", "b.txt", "/docs/b.txt"},
        {"/icons//", "c", "/icons//c"},
    };
    Requester r;
    int folder = 0;
    // Each case gets its own local folder (/dl/0, /dl/1 and so on). In a shared folder the three
    // requests for a.txt would be one transfer, and the ids would no longer match the case
    // indices.
    for (const auto& c : cases) start(r, c.name, 7, c.folder, "/dl/" + std::to_string(folder++));
    for (std::uint16_t id = 1; id <= std::size(cases); ++id) {
        const auto transfer = lib.transfer(id);
        ASSERT_TRUE(transfer);
        EXPECT_EQ(transfer->file, cases[id - 1].requested);
        EXPECT_EQ(transfer->channel, 7u);
        EXPECT_EQ(transfer->overwrite, 1);
        EXPECT_EQ(transfer->resume, 0);
        // The local folder is passed with a trailing slash although the test gave it without one.
        EXPECT_EQ(transfer->local_directory.back(), '/');
    }
    EXPECT_EQ(lib.calls()[0], "requestFile(4,7,,/a.txt,1,0,/dl/0/,<null>)");
}

TEST_F(FiletransferManagerTest, ARefusedStartAnswersOnlyItsOwnRequesterAndKeepsNothing) {
    Requester running, refused;
    start(running, "one");
    // Makes the fake refuse the start. The answer comes from inside start_transfer, so it can be
    // checked right after the call, and no entry for "two" may remain for a later request to join.
    lib.set_result("requestFile", 1801);
    start(refused, "two");
    EXPECT_EQ(refused.events, std::vector<std::string>{"done 1801 0"});
    EXPECT_TRUE(running.events.empty());
    EXPECT_FALSE(manager->has_transfer(1, "/downloads", "two"));
}

TEST_F(FiletransferManagerTest, NamesThatAreNoPlainFileNameAreRefusedWithoutAsking) {
    // A name is joined to a local folder, so one that is empty, names a folder or holds a slash
    // could point somewhere other than a file in that folder. The request is answered with 2048
    // before the library is called.
    for (const char* name : {"", ".", "..", "a/b", "../x"}) {
        Requester r;
        start(r, name);
        EXPECT_EQ(r.events, std::vector<std::string>{"done 2048 0"}) << name;
    }
    EXPECT_EQ(lib.count("requestFile"), 0u);
}

TEST_F(FiletransferManagerTest, StatusesEndTheTransferOnce) {
    const struct {
        std::uint32_t status;
        const char* answer;
    } cases[] = {
        {2051, "done 2051 0"},
        {2063, "done 2063 0"},
        {9999, "done 9999 0"},  // outside the file-transfer codes: still an end, never a success
        {0, "done 1 0"},
    };
    for (const auto& c : cases) {
        Requester r;
        // The same name can be used in each round only because the round before has ended. A
        // transfer still running would be joined, and back() would return its old id.
        start(r, "file");
        const std::uint16_t id = lib.transfer_ids().back();
        manager->on_transfer_status(id, c.status);
        manager->on_transfer_status(id, 2065);  // a second end for the same id changes nothing
        EXPECT_EQ(r.events, std::vector<std::string>{c.answer}) << c.status;
    }
    manager->on_transfer_status(777, 2065);  // an id no transfer has
    EXPECT_EQ(manager->running_count(), 0u);
}

TEST_F(FiletransferManagerTest, ProgressIsPolledEveryPeriodWhileTransfersRun) {
    Requester r;
    start(r, "big");
    ASSERT_EQ(posted.size(), 1u);
    Requester joined;
    // Joining adds a listener to the running transfer and posts no second poll task, yet both
    // listeners get the next progress.
    start(joined, "big");
    EXPECT_EQ(posted.size(), 1u);  // one poll at a time

    lib.set_transfer_progress(1, 1000, 100);
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(run_polls(), 1u);
    // The values are size, bytes done, start time and time of the reading. Advancing by 500 ms
    // adds 5,000,000 ticks, so the start at 10000000 is followed by a reading at 15000000.
    EXPECT_EQ(r.events, std::vector<std::string>{"progress 1000 100 10000000 15000000"});
    EXPECT_EQ(joined.events, r.events);

    // The library forgets the transfer before it ends: the last values read stay.
    lib.forget_transfer(1);
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(run_polls(), 1u);
    manager->on_transfer_status(1, 2065);
    EXPECT_EQ(r.events.back(), "done 0 20000000");
    // The entry before the last is the progress sent by the end itself. It repeats 1000 and 100,
    // the last values known, as the library can no longer be asked.
    EXPECT_EQ(r.events[r.events.size() - 2], "progress 1000 100 10000000 20000000");
    EXPECT_EQ(run_polls(), 1u);  // the poll already posted finds nothing and stops
    EXPECT_EQ(run_polls(), 0u);
    // Two polls, one closing progress and one completion make four. The late poll added nothing.
    EXPECT_EQ(r.events.size(), 4u);
}

TEST_F(FiletransferManagerTest, ShutdownCancelsQueuedAndRunningTransfersOnce) {
    std::vector<Requester> requesters(12);
    for (int i = 0; i < 12; ++i) start(requesters[i], "f" + std::to_string(i));
    clock.advance(std::chrono::microseconds(1));  // the cancellation time is not rounded
    manager->shutdown();
    // Queued and running requests get the same answer. One microsecond is 10 ticks, so 10002345
    // becomes 10002355; a rounded time would have read 10000000.
    for (auto& r : requesters) EXPECT_EQ(r.events, std::vector<std::string>{"done 2066 10002355"});
    // Only the ten running transfers are known to the library. The two queued ones are dropped
    // without a call to it.
    EXPECT_EQ(lib.count("haltTransfer"), 10u);
    EXPECT_TRUE(lib.transfer(1)->halted);
    EXPECT_NE(lib.calls().back().find("haltTransfer(4,"), std::string::npos);
    EXPECT_NE(lib.calls().back().find(",1,)"), std::string::npos);  // the unfinished file goes

    Requester later;
    // After a shutdown a new request is answered at once with the cancellation code and is never
    // passed on.
    start(later, "after");
    EXPECT_EQ(later.events, std::vector<std::string>{"done 2066 10002355"});
    manager->shutdown();
    manager = nullptr;  // the destructor does not answer again
    EXPECT_EQ(later.events.size(), 1u);
    EXPECT_EQ(run_polls(), 1u);  // a poll still posted finds nothing
}

// The completion calls back into the manager and drops the fixture's reference while
// on_transfer_status is still running. The manager therefore has to be in a consistent state
// before it calls out: the first transfer gone, its slot free, and nothing held that
// start_transfer needs.
TEST_F(FiletransferManagerTest, ACallbackMayStartATransferAndDropTheLastReference) {
    Requester second;
    manager->start_transfer(
        1, "first", "/", "/dl",
        [&](std::uint32_t, std::uint64_t) {
            manager->start_transfer(1, "second", "/", "/dl", second.completion(), nullptr);
            manager = nullptr;  // the caller still holds its own reference
        },
        nullptr);
    // Without this second reference the callback's manager = nullptr could leave only the poll
    // task keeping the object alive.
    CefRefPtr<Manager> keep = manager;
    keep->on_transfer_status(1, 2051);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(keep->running_count(), 1u);
    // Has to come before keep is released. A posted poll holds the manager too, so its destructor
    // would not run yet and the second request would get no answer.
    posted.clear();  // the poll's reference
    keep = nullptr;  // destruction cancels the second
    // The cancellation time is the exact clock value, as in an explicit shutdown.
    EXPECT_EQ(second.events, std::vector<std::string>{"done 2066 10002345"});
}

TEST_F(FiletransferManagerTest, KeepingExistingFilesDownloadsApartAndMovesToAFreeName) {
    cvtest::TempDir folder;
    const std::filesystem::path downloads = folder.path();
    write_file(downloads / "a.txt", "mine");
    write_file(downloads / "a (1).txt", "mine too");
    // Runs one complete download with the given library status and file content, and returns the
    // requester's last answer. The final rename happens inside on_transfer_status, so the files
    // can be checked as soon as it returns.
    const auto download = [&](const std::string& name, std::uint32_t status, const std::string& bytes) {
        Requester r;
        manager->start_transfer(1, name, "/", downloads, r.completion(), nullptr, /*keep_existing=*/true);
        const auto transfer = lib.transfer(lib.transfer_ids().back());
        const std::filesystem::path staging = transfer->local_directory;
        // The library's folder ends with a slash, so the first parent_path only strips that slash
        // and the second goes up one level.
        EXPECT_EQ(staging.parent_path().parent_path(), downloads);  // a folder of its own beside the target
        write_file(staging / name, bytes);                           // what the library writes
        manager->on_transfer_status(lib.transfer_ids().back(), status);
        EXPECT_FALSE(std::filesystem::exists(staging));
        return r.events.back();
    };
    EXPECT_EQ(download("a.txt", 2065, "server"), "done 0 10000000");
    EXPECT_EQ(read_file(downloads / "a.txt"), "mine");
    EXPECT_EQ(read_file(downloads / "a (1).txt"), "mine too");
    // Both a.txt and a (1).txt are taken, so the next number is used, placed before the extension.
    // A name without an extension gets it at the end, as "b (1)" below shows.
    EXPECT_EQ(read_file(downloads / "a (2).txt"), "server");
    EXPECT_EQ(download("b", 2065, "new"), "done 0 10000000");
    EXPECT_EQ(read_file(downloads / "b"), "new");
    EXPECT_EQ(download("b", 2065, "again"), "done 0 10000000");
    EXPECT_EQ(read_file(downloads / "b (1)"), "again");
    // A failed download removes its staging folder with the partial file in it, and nothing
    // appears under the target name.
    EXPECT_EQ(download("c.txt", 2063, "part"), "done 2063 0");
    EXPECT_FALSE(std::filesystem::exists(downloads / "c.txt"));
    std::size_t entries = 0;
    for (auto it = std::filesystem::directory_iterator(downloads); it != std::filesystem::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 5u);  // a.txt, a (1).txt, a (2).txt, b, b (1): no staging folder left
}

// A name that steers the text's direction or holds a control character is saved with each of them
// replaced: "invoice" U+202E "fdp.exe" would read as "invoiceexe.pdf" in a file manager.
TEST_F(FiletransferManagerTest, ASavedNameHoldsNoDirectionOrControlCharacter) {
    cvtest::TempDir folder;
    const std::filesystem::path downloads = folder.path();
    // One underscore stands for one character, not for one byte: U+202E takes three bytes in UTF-8
    // but gives a single "_". In the second case U+2069, U+200F and U+061C in a row give three.
    struct {
        std::string name, saved;
    } cases[] = {
        {"invoice\u202efdp.exe", "invoice_fdp.exe"},
        {"a\u2066b\u2069\u200f\u061c.txt", "a_b___.txt"},
        {"bell\x07\x1b[31m\u0085", "bell__[31m_"},
        {"caf\u00e9 \u65e5\u672c \U0001f600.txt", "caf\u00e9 \u65e5\u672c \U0001f600.txt"},  // letters and emoji stay
        {"\u05e9\u05dc\u05d5\u05dd.txt", "\u05e9\u05dc\u05d5\u05dd.txt"},  // right-to-left letters are letters
    };
    for (const auto& c : cases) {
        Requester r;
        manager->start_transfer(1, c.name, "/", downloads, r.completion(), nullptr, /*keep_existing=*/true);
        const auto transfer = lib.transfer(lib.transfer_ids().back());
        // In the staging folder the file keeps the name asked for. The replacement applies only
        // when it is moved to the download folder.
        write_file(std::filesystem::path(transfer->local_directory) / c.name, "data");
        manager->on_transfer_status(lib.transfer_ids().back(), 2065);
        EXPECT_EQ(r.events.back(), "done 0 10000000") << c.saved;
        EXPECT_EQ(read_file(downloads / c.saved), "data") << c.saved;
        // For names that change, the unaltered name must not exist next to the saved one. The last
        // two cases are saved unchanged, so the check leaves them out.
        EXPECT_FALSE(std::filesystem::exists(downloads / c.name) && c.name != c.saved) << c.saved;
    }
}

TEST_F(FiletransferManagerTest, ADownloadIsCompleteOnlyOnceItsFileAndNameAreOnTheDisk) {
    cvtest::TempDir folder;
    const std::filesystem::path downloads = folder.path();
    Requester r;
    manager->start_transfer(1, "song.ogg", "/", downloads, r.completion(), nullptr, /*keep_existing=*/true);
    const std::filesystem::path staging = lib.transfer(lib.transfer_ids().back())->local_directory;
    write_file(staging / "song.ogg", "all of it");
    // Recording starts after the test has written its own file, so it covers only what the manager
    // does while handling the final status.
    sync_watch::start();
    manager->on_transfer_status(lib.transfer_ids().back(), 2065);
    const auto events = sync_watch::stop();
    EXPECT_EQ(r.events.back(), "done 0 10000000");
    EXPECT_TRUE(sync_watch::durably_renamed(events, (downloads / "song.ogg").string()));
}

TEST_F(FiletransferManagerTest, StagingFoldersOfEndedProcessesGoAtTheNextDownload) {
    cvtest::TempDir folder;
    const std::filesystem::path downloads = folder.path();
    const std::string ended = std::to_string(sync_watch::ended_process());
    // Two forms of abandoned folder: one carrying the id of a process that has ended, and one
    // without any process id.
    const std::vector<std::string> abandoned = {".cv-download-" + ended + "-Ab12Cd", ".cv-download-Xy34Zw"};
    // The parent process is certainly alive during the test, so a folder carrying its id may
    // belong to a running download and has to stay.
    const std::vector<std::string> kept = {".cv-download-" + std::to_string(::getppid()) + "-Ef56Gh",  // runs
                                           ".cv-download-notes.txt", "mine"};
    for (const auto& name : abandoned) {
        std::filesystem::create_directories(downloads / name);
        // With a file inside, the folder goes only if it is removed together with its contents.
        write_file(downloads / name / ".big.iso.3.part", std::string(1 << 20, 'p'));
    }
    std::filesystem::create_directories(downloads / kept[0]);
    write_file(downloads / kept[1], "a file, not a staging folder");
    write_file(downloads / kept[2], "mine");

    Requester r;
    manager->start_transfer(1, "a.txt", "/", downloads, r.completion(), nullptr, /*keep_existing=*/true);
    const std::filesystem::path staging = lib.transfer(lib.transfer_ids().back())->local_directory;
    // Its own running download's folder stays when the next one starts.
    Requester second;
    manager->start_transfer(1, "b.txt", "/", downloads, second.completion(), nullptr, /*keep_existing=*/true);
    EXPECT_TRUE(std::filesystem::is_directory(staging));
    // No status has been sent yet, so the cleanup took place while a download was being started.
    for (const auto& name : abandoned) EXPECT_FALSE(std::filesystem::exists(downloads / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(downloads / name)) << name;
}

TEST_F(FiletransferManagerTest, FileListsCollectPerChannelAndPathAndKeepTheFirstOfANameAlike) {
    // The last four arguments are size, date, type and incomplete size, as the checks below show.
    // The second a.txt differs in size and date, which makes it visible which entry was kept.
    manager->on_file_info(12, "/", "a.txt", 1000, 77, 1, 0);
    manager->on_file_info(12, "/", "a.txt", 5, 78, 1, 0);
    manager->on_file_info(12, "/", "b.txt", 2, 79, 0, 1);
    manager->on_file_info(12, "/icons", "c.png", 3, 80, 1, 0);
    const ui::PropertyMap list = manager->on_file_list(12, "/");
    ASSERT_EQ(list.size(), 2u);
    const auto& a = std::get<ui::PropertyMap>(list.at("a.txt").storage());
    EXPECT_EQ(a.at("size"), ui::VariantType(std::uint64_t{1000}));
    EXPECT_EQ(a.at("datetime"), ui::VariantType(std::uint64_t{77}));
    EXPECT_EQ(a.at("type"), ui::VariantType(std::int32_t{1}));
    EXPECT_EQ(a.at("incomplete_size"), ui::VariantType(std::uint64_t{0}));
    EXPECT_EQ(a.at("name"), ui::VariantType("a.txt"));
    EXPECT_TRUE(manager->on_file_list(12, "/").empty());  // taken
    EXPECT_EQ(manager->on_file_list(12, "/icons").size(), 1u);
}

TEST_F(FiletransferManagerTest, AServerFloodingListsLosesWhatIsAboveTheCap) {
    // The last five names are past the cap and are dropped; the entries collected before them are
    // unaffected.
    for (std::size_t i = 0; i < Manager::kMaxListEntries + 5; ++i)
        manager->on_file_info(1, "/", "f" + std::to_string(i), 1, 1, 1, 0);
    EXPECT_EQ(manager->on_file_list(1, "/").size(), Manager::kMaxListEntries);
    manager->on_file_info(1, "/", "again", 1, 1, 1, 0);  // taking the list frees its room
    EXPECT_EQ(manager->on_file_list(1, "/").size(), 1u);
}

// The sizes of the listings handed out go with a later download of those files; the library is
// asked with them only when something is known, so every other download asks as before.
TEST_F(FiletransferManagerTest, AListedSizeGoesToTheLibraryWithTheDownload) {
    manager->on_file_info(7, "/docs/", "a.txt", 5, 1, 1, 0);
    manager->on_file_info(7, "/docs/", "a.txt", 6, 1, 1, 0);  // the page sees the first of a name
    // Size 0 is a known size and has to stay distinct from an unknown one, which listed_size
    // returns as an empty optional.
    manager->on_file_info(7, "/", "top.txt", 0, 1, 1, 0);
    (void)manager->on_file_list(7, "/docs/");
    (void)manager->on_file_list(7, "/");
    manager->on_file_info(7, "/docs", "never.txt", 9, 1, 1, 0);  // listed, never handed out
    const struct {
        std::uint64_t channel;
        const char* folder;
        const char* name;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {7, "/docs", "a.txt", 5}, {7, "/docs/", "a.txt", 5}, {7, "", "top.txt", 0}, {7, "/", "top.txt", 0},
        {8, "/docs", "a.txt", {}}, {7, "/docs", "b.txt", {}}, {7, "/docs", "never.txt", {}},
    };
    // Folders match with or without their trailing slash, and an empty folder means "/". Another
    // channel, an unlisted name and a listing that was not handed out all give no size.
    for (const auto& c : cases)
        EXPECT_EQ(manager->listed_size(c.channel, c.folder, c.name), c.size) << c.channel << c.folder << c.name;

    Requester listed, capped, plain;
    manager->start_transfer(7, "a.txt", "/docs", "/dl", listed.completion(), nullptr, /*keep_existing=*/false,
                            ui::DownloadExpectation{manager->listed_size(7, "/docs", "a.txt"), std::nullopt});
    manager->start_transfer(7, "i.png", "/", "/dl", capped.completion(), nullptr, /*keep_existing=*/false,
                            ui::DownloadExpectation{std::nullopt, 4096});
    start(plain, "p.txt", 7, "/", "/dl");
    EXPECT_EQ(lib.calls(), (std::vector<std::string>{
                               "requestFile(4,7,,/docs/a.txt,1,0,/dl/,<null>,expected 5,max -)",
                               "requestFile(4,7,,/i.png,1,0,/dl/,<null>,expected -,max 4096)",
                               "requestFile(4,7,,/p.txt,1,0,/dl/,<null>)",
                           }));

    // The library's refusal ends the download with its code; nothing is left of a download kept
    // apart.
    cvtest::TempDir folder;
    const std::filesystem::path downloads = std::filesystem::path(folder.path()) / "downloads";
    std::filesystem::create_directories(downloads);
    Requester refused;
    manager->start_transfer(7, "a.txt", "/docs", downloads, refused.completion(), nullptr, /*keep_existing=*/true,
                            ui::DownloadExpectation{5, std::nullopt});
    const auto id = lib.transfer_ids().back();
    // Two bytes where five were expected. The fake does not compare them: the test itself sends
    // 2057 as the library's verdict.
    write_file(std::filesystem::path(lib.transfer(id)->local_directory) / "a.txt", "12");
    manager->on_transfer_status(id, 2057);
    EXPECT_EQ(refused.events, std::vector<std::string>{"done 2057 0"});
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
}

// The kept sizes are bounded: the oldest listed go first, and a folder listed again keeps all of
// its latest listing.
TEST_F(FiletransferManagerTest, ListedSizesKeepTheLatestWithinTheirBound) {
    // Two listings of this length pass the bound and one does not. The length also has to stay
    // within kMaxListEntries, or the end of a listing would be lost before its sizes are kept.
    constexpr std::size_t kHalf = Manager::kMaxListedSizes / 2 + Manager::kMaxListedSizes / 10;  // 60 %
    const auto list = [&](const std::string& folder) {
        for (std::size_t i = 0; i < kHalf; ++i) manager->on_file_info(1, folder, "f" + std::to_string(i), i, 1, 1, 0);
        (void)manager->on_file_list(1, folder);
    };
    list("/a");
    // Listing the folder again replaces its sizes. If both rounds counted, 120 % would be held and
    // the check of f0 would fail.
    list("/a");
    EXPECT_EQ(manager->listed_size(1, "/a", "f0"), 0u);
    EXPECT_EQ(manager->listed_size(1, "/a", "f" + std::to_string(kHalf - 1)), kHalf - 1);
    list("/b");
    // With a bound of 1000, kHalf is 600 and both folders together hold 1200, so the 200 oldest
    // go: f199 of /a is gone and f200 is still there. Each size equals its index, so a hit also
    // proves that the right entry was found.
    const std::size_t dropped = 2 * kHalf - Manager::kMaxListedSizes;
    EXPECT_FALSE(manager->listed_size(1, "/a", "f" + std::to_string(dropped - 1)));
    EXPECT_EQ(manager->listed_size(1, "/a", "f" + std::to_string(dropped)), dropped);
    EXPECT_EQ(manager->listed_size(1, "/b", "f0"), 0u);
}

TEST(FiletransferKeys, OneFormForHashAndEquality) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"/dl/a.txt", "/dl/a.txt", true},
        {"/dl//a.txt", "/dl/a.txt", true},
        {"/dl/./a.txt", "/dl/a.txt", true},
        {"/dl/a.txt", "/dl/A.txt", false},
        {"/dl/a.txt", "/other/a.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Manager::path_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
        // Equal paths must hash alike for a hash table to find them. Different paths may share a
        // hash, so nothing is checked for those.
        if (c.equal) {
            EXPECT_EQ(Manager::hash_path(c.a), Manager::hash_path(c.b));
        }
    }
    // 64-bit FNV-1a of the empty text is its offset basis; of "a" the published value.
    EXPECT_EQ(Manager::hash_path("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Manager::make_key("/dl/", "a.txt"), "/dl/a.txt");
}

}  // namespace
