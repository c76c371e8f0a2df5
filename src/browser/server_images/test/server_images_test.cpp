/*
 * Tests the image index format, the query parsing and the request handler that serves server icons
 * from a disk cache. The fixture joins a transfer manager on a fake voice library, a fake clock
 * and an ImageIndex whose background tasks are only collected, so a test chooses when maintenance
 * happens by calling run_posted(). A request goes through ask() into GetFilePath; on a cache miss
 * it starts a transfer, which the test ends by reporting a status for the transfer's number. The
 * results are read from the disk, from the index in memory and from the decoded cache.db.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "captured_app_log.h"
#include "clock/fake_clock.h"
#include "fake_voice_lib.h"
#include "server_images/image_index.h"
#include "server_images/server_image_handler.h"
#include "sync_watch.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// The parent folders are created first because ofstream does not create them. The temporary stream
// closes at the end of its statement, so the bytes are on disk before the caller goes on.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
// Lowest byte first, whatever the machine's own order: 513 becomes the bytes 1, 2, 0, 0.
std::string u32(std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST(ImageIndexFile, RoundTripsAndStopsAtWhatItCannotRead) {
    // A negative time must survive the round trip, and the longest path is 10 + 500 = 510 bytes,
    // just within the limit of 512.
    const ImageIndexEntries entries{{"/c/images/a", 5}, {"/c/images/b/c", -1}, {"/c/images/" + std::string(500, 'x'), 7}};
    EXPECT_EQ(decode_image_index(encode_image_index(entries)), entries);
    EXPECT_EQ(encode_image_index({}), std::string(4, '\0'));

    // The layout is a count, then for each entry the path length, the path and an eight byte time:
    // 4 + 4 + 3 + 8 = 19 bytes here.
    const std::string one = u32(1) + u32(3) + "abc" + std::string("\x01\0\0\0\0\0\0\0", 8);
    // The count says 3, but the third path is 513 bytes, one over the limit, so decoding ends with
    // the two entries before it.
    const std::string two_then_long = u32(3) + u32(1) + "a" + std::string(8, '\0') + u32(1) + "b" +
                                      std::string(8, '\0') + u32(513) + std::string(513, 'z') + std::string(8, '\0');
    // Damage costs the entry it hits and what follows, not the entries already read. Cutting at 9
    // bytes leaves one byte of a three byte path, and a count of 1000 is only an upper bound when
    // the data ends after one entry.
    const struct {
        const char* what;
        std::string bytes;
        std::size_t entries;
    } cases[] = {
        {"nothing", "", 0},
        {"a short count", "\x01\x00", 0},
        {"no entries", std::string(4, '\0'), 0},
        {"one", one, 1},
        {"truncated time", one.substr(0, one.size() - 1), 0},
        {"truncated path", one.substr(0, 9), 0},
        {"a count above the entries", u32(1000) + one.substr(4), 1},
        {"a path above 512 bytes", two_then_long, 2},
        {"garbage", std::string("\xff\xff\xff\xff\xff\xff\xff\xff garbage"), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_image_index(c.bytes).size(), c.entries) << c.what;
    EXPECT_EQ(decode_image_index(one).at("abc"), 1);
}

TEST(ImageQuery, IdsAndKeysAreReadAsTheSchemeSays) {
    // Blanks around the number and a single plus are accepted. The largest 64-bit value parses,
    // and the next one up is refused instead of wrapping to 0.
    const struct {
        const char* text;
        std::optional<std::uint64_t> id;
    } ids[] = {
        {"3", 3}, {"+3", 3}, {" 3 ", 3}, {"\t+7\n", 7}, {"18446744073709551615", UINT64_MAX},
        {"", std::nullopt}, {"-3", std::nullopt}, {"3a", std::nullopt}, {"x7", std::nullopt},
        {"++3", std::nullopt}, {"18446744073709551616", std::nullopt}, {"3 4", std::nullopt},
    };
    for (const auto& c : ids) EXPECT_EQ(parse_image_id(c.text), c.id) << '"' << c.text << '"';

    // The value starts after the first equals sign, so a later one stays in it. A matching part
    // without a sign ends the search with an empty value, which is why "server&server=2" never
    // reaches the 2; an absent key gives the same empty value.
    const struct {
        const char* query;
        const char* key;
        const char* value;
    } values[] = {
        {"server=3&channel=7&path=/icons", "server", "3"},
        {"server=3&channel=7&path=/icons", "path", "/icons"},
        {"serverid=3", "server", "3"},  // the first part that begins with the key
        {"path=/a=b&server=1", "path", "/a=b"},
        {"server&server=2", "server", ""},
        {"channel=1", "server", ""},
        {"path=%2Fx", "path", "%2Fx"},  // nothing is decoded
    };
    for (const auto& c : values) EXPECT_EQ(image_query_value(c.query, c.key), c.value) << c.query;
}

class ServerImages : public ::testing::Test {
protected:
    ServerImages() {
        lib.set_initialised(true);
        lib.add_handler(3, 4);
        clock.set_wall(FakeClock::wall_time(std::chrono::hours(24 * 365)));
        transfers = new FiletransferManager(cv_testing::FakeVoiceLib::api(), 3);
        // Tasks are stored and not run, so the size of posted tells how many maintenance runs are
        // pending.
        index = std::make_shared<ImageIndex>(images, [this](std::function<void()> task) { posted.push_back(task); },
                                             &clock);
    }
    // Shut down while the fake library, declared before transfers, is still alive.
    ~ServerImages() override { transfers->shutdown(); }

    // A new handler for each call, but all of them share the fixture's index. Only connection 3
    // resolves, so any other id stands for a server that is not connected.
    CefRefPtr<ServerImageResourceHandler> handler() {
        return new ServerImageResourceHandler(index, [this](std::uint64_t id) -> std::optional<ServerImageConnection> {
            if (id != 3) return std::nullopt;
            return ServerImageConnection{"ab=", transfers};
        });
    }
    // GetFilePath of a URL; the path the continuation got ("-" for none, "" before it ran).
    struct Asked {
        bool accepted = false;
        // Shared, because the continuation may run long after ask() has returned: it writes to the
        // same string that the returned copy reads.
        std::shared_ptr<std::string> served = std::make_shared<std::string>();
    };
    Asked ask(const std::string& host, const std::string& query) {
        CefURLParts parts;
        parts.host = host;
        parts.query = query;
        Asked asked;
        asked.accepted = handler()->GetFilePath(parts, [served = asked.served](std::optional<fs::path> path) {
            *served = path ? path->string() : "-";
        });
        return asked;
    }
    // The list is taken out before the tasks run, since a task may post another one. Such a task
    // waits for the next call instead of changing the vector being walked.
    void run_posted() {
        auto tasks = std::move(posted);
        posted.clear();
        for (auto& task : tasks) task();
    }

    CapturedAppLog log;
    cvtest::TempDir folder;
    // Built from folder, so it must be declared after it. The directory itself is not created
    // here.
    const fs::path images = fs::path(folder.path()) / "cache" / "images";
    cv_testing::FakeVoiceLib lib;
    FakeClock clock;
    CefRefPtr<FiletransferManager> transfers;
    std::vector<std::function<void()>> posted;
    std::shared_ptr<ImageIndex> index;
};

TEST_F(ServerImages, TheFirstRequestDownloadsAndTheSecondIsServedFromDiskWithItsTimeRenewed) {
    // The first folder is the hex form of the connection's "ab=" (61, 62, 3d), the second is the
    // channel, and the file is named after the URL's host.
    const fs::path cached = images / "61623d" / "7" / "icon_42";
    auto first = ask("icon_42", "server=3&channel=7&path=/icons");
    ASSERT_TRUE(first.accepted);
    EXPECT_EQ(*first.served, "");
    const auto transfer = lib.transfer(1);
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->file, "/icons/icon_42");
    EXPECT_EQ(transfer->channel, 7u);
    EXPECT_EQ(transfer->local_directory, (images / "61623d" / "7").string() + "/");
    // The library refuses an announced size over the image limit before fetching any byte.
    std::string asked;
    for (const auto& call : lib.calls())
        if (call.rfind("requestFile(", 0) == 0) asked = call;
    EXPECT_NE(asked.find(",expected -,max " + std::to_string(kServerImageMaxBytes)), std::string::npos) << asked;
    run_posted();  // the maintenance keeps the new folder for the download
    EXPECT_TRUE(fs::is_directory(cached.parent_path()));
    // The test plays the library's part: the file has to be in place before the status that
    // completes transfer 1.
    write_file(cached, "png");
    transfers->on_transfer_status(1, 2065);
    EXPECT_EQ(*first.served, cached.string());
    const std::int64_t first_time = index->entries().at(cached.string());

    clock.advance(std::chrono::hours(1));
    // "+3" parses to 3, so this request reaches the same cached file and needs no second transfer.
    auto second = ask("icon_42", "server=+3&channel=7&path=/icons");
    EXPECT_TRUE(second.accepted);
    EXPECT_EQ(*second.served, cached.string());
    EXPECT_EQ(lib.count("requestFile"), 1u);
    // One hour is 3600 seconds of 10,000,000 ticks, so a tick is 100 nanoseconds. The time in
    // memory is renewed by the request itself; the one on disk follows with the posted run.
    EXPECT_EQ(index->entries().at(cached.string()), first_time + 36'000'000'000);
    run_posted();
    EXPECT_EQ(decode_image_index(read_file(images / "cache.db")).at(cached.string()), first_time + 36'000'000'000);

    // Without a channel the folder is 0; a failed download fails the request.
    auto failed = ask("gone", "server=3");
    EXPECT_TRUE(failed.accepted);
    EXPECT_EQ(lib.transfer(2)->local_directory, (images / "61623d" / "0").string() + "/");
    transfers->on_transfer_status(2, 2051);
    EXPECT_EQ(*failed.served, "-");
}

TEST_F(ServerImages, UnusableRequestsFailWithoutATransfer) {
    // Server 4 is well formed but unknown. A malformed channel is refused, while an absent one
    // would mean folder 0. An empty host, "." and ".." cannot name a file inside the channel's
    // folder.
    const struct {
        const char* host;
        const char* query;
    } cases[] = {
        {"icon", ""},           {"icon", "server="},        {"icon", "server=-3"},
        {"icon", "server=3a"},  {"icon", "server=4"},       {"icon", "server=3&channel=x7"},
        {"", "server=3"},       {".", "server=3"},          {"..", "server=3&channel=1"},
    };
    for (const auto& c : cases) {
        auto asked = ask(c.host, c.query);
        EXPECT_FALSE(asked.accepted) << c.host << "?" << c.query;
        // A refused request must not run its continuation as well, so the string stays empty and
        // does not become "-".
        EXPECT_EQ(*asked.served, "") << c.host << "?" << c.query;
    }
    EXPECT_EQ(lib.count("requestFile"), 0u);
    EXPECT_TRUE(ask("icon", "serverid=3").accepted);  // begins with "server"
}

TEST_F(ServerImages, MaintenanceExpiresUnknownAndOldFilesButNothingOutsideTheImagesFolder) {
    const fs::path fresh = images / "61623d" / "1" / "fresh";
    const fs::path old = images / "61623d" / "1" / "old";
    const fs::path stray = images / "61623d" / "2" / "by_hand";
    const fs::path partial = images / "61623d" / "1" / ".fresh.4.part";
    const fs::path outside = fs::path(folder.path()) / "precious";
    for (const auto& path : {fresh, old, stray, partial, outside}) write_file(path, "x");
    fs::create_directories(images / "empty" / "deeper");
    const std::int64_t now = static_cast<std::int64_t>(ticks_of(clock.wall_now()));
    // The two times lie one tick on either side of the expiry limit. The last path begins with the
    // images folder but leaves it through "..", so comparing prefixes alone would let it in.
    write_file(images / "cache.db", encode_image_index({{fresh.string(), now - kImageExpiryTicks + 1},
                                                        {old.string(), now - kImageExpiryTicks - 1},
                                                        {outside.string(), now},
                                                        {(images / ".." / "precious").string(), now}}));
    index->load();
    EXPECT_EQ(index->entries().size(), 2u);  // the paths outside are dropped
    ASSERT_EQ(posted.size(), 1u);
    index->schedule_maintenance();
    EXPECT_EQ(posted.size(), 1u);  // one run pending at most
    // Watching starts just before the run, so the recorded rename is the one made by this save.
    sync_watch::start();
    run_posted();
    EXPECT_TRUE(sync_watch::durably_renamed(sync_watch::stop(), (images / "cache.db").string()));

    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(old));
    // It has no index entry, and a file the index does not know is removed whatever its age.
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(partial));  // a download's own file
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(images / "cache.db"));
    // Only the innermost empty folder goes in this run; its parent becomes empty by that and is
    // left for the next.
    EXPECT_FALSE(fs::exists(images / "empty" / "deeper"));
    EXPECT_EQ(decode_image_index(read_file(images / "cache.db")),
              (ImageIndexEntries{{fresh.string(), now - kImageExpiryTicks + 1}}));
    index->schedule_maintenance();
    run_posted();  // a folder emptied by a scan goes at the next one
    EXPECT_FALSE(fs::exists(images / "61623d" / "2"));
    EXPECT_FALSE(fs::exists(images / "empty"));
}

// A save of the index that a crash ended before its rename left its temporary beside it (which
// the scan keeps, as a live save may be writing one): the next load removes it.
TEST_F(ServerImages, AnIndexTemporaryAnEndedSaveLeftIsRemovedAtTheNextLoad) {
    const fs::path left = images / ("cache.db.part" + std::to_string(sync_watch::ended_process()) + "_5");
    write_file(left, "half");
    // The posted maintenance is not run in this test, so the removal has to happen in load()
    // itself.
    index->load();
    EXPECT_FALSE(fs::exists(left));
}

// Past the byte budget the files least recently asked for go, the newer ones stay.
TEST_F(ServerImages, MaintenanceKeepsTheCacheWithinItsByteBudget) {
    // Four files of 4 bytes make 16. Dropping the one asked for 40 ticks ago leaves 12, dropping
    // the next oldest leaves 8, which fits the budget of 10.
    auto small = std::make_shared<ImageIndex>(images, [this](std::function<void()> task) { posted.push_back(std::move(task)); },
                                              &clock, /*budget_bytes=*/10);
    const std::int64_t now = static_cast<std::int64_t>(ticks_of(clock.wall_now()));
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(images / "61623d" / "1" / ("f" + std::to_string(i)));
        write_file(files.back(), "abcd");
    }
    // The times deliberately do not follow the file names, so eviction in name order would remove
    // the wrong pair.
    write_file(images / "cache.db", encode_image_index({{files[0].string(), now - 40}, {files[1].string(), now - 10},
                                                        {files[2].string(), now - 30}, {files[3].string(), now - 20}}));
    small->load();
    run_posted();
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_FALSE(fs::exists(files[2]));
    EXPECT_TRUE(fs::exists(files[1]));
    EXPECT_TRUE(fs::exists(files[3]));
    EXPECT_EQ(decode_image_index(read_file(images / "cache.db")),
              (ImageIndexEntries{{files[1].string(), now - 10}, {files[3].string(), now - 20}}));
}

TEST_F(ServerImages, HandlersShareOneIndexSoNoSaveDropsAnotherRequestsEntry) {
    write_file(images / "61623d" / "0" / "a", "a");
    write_file(images / "61623d" / "0" / "b", "b");
    EXPECT_TRUE(ask("a", "server=3").accepted);
    EXPECT_TRUE(ask("b", "server=3").accepted);
    // Both requests recorded an entry, yet they share one pending run. With an index for each
    // handler, the later save would hold only its own entry and the scan would delete the other
    // file.
    EXPECT_EQ(posted.size(), 1u);
    run_posted();
    const auto saved = decode_image_index(read_file(images / "cache.db"));
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_TRUE(fs::exists(images / "61623d" / "0" / "a"));
    EXPECT_TRUE(fs::exists(images / "61623d" / "0" / "b"));
}

TEST_F(ServerImages, AGarbageIndexGivesAnEmptyIndexAndIsRewritten) {
    // The count is huge and the next four bytes, " gar", give a path length far above 512, so not
    // one entry is decoded.
    write_file(images / "cache.db", "\xff\xff\xff\xff garbage");
    write_file(images / "61623d" / "0" / "a", "a");
    index->load();
    EXPECT_TRUE(index->entries().empty());
    run_posted();
    EXPECT_EQ(read_file(images / "cache.db"), std::string(4, '\0'));
    // With the index lost, the cached image is unknown and goes too.
    EXPECT_FALSE(fs::exists(images / "61623d" / "0" / "a"));
}

}  // namespace
}  // namespace com::corvelant::client::ui
