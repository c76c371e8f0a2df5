/*
 * Runs the avatar cache against a local HTTP server and a temporary data folder, and judges it by
 * three things: the answers its callbacks bring, the files in the folder and the number of
 * requests the server saw. The serve function maps each path to one kind of reply, and Calls
 * collects the callbacks so that a test can wait for them. The fixture owns the folder, the io
 * thread and the server, while each test makes its own client and cache.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "avatar/avatar_cache.h"
#include "avatar/avatar_image.h"
#include "http/http_peers.h"
#include "http/io_thread.h"
#include "image_fixtures.h"
#include "sync_watch.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

namespace fs = std::filesystem;
namespace img = cvtest::images;
namespace nh = com::corvelant::native_http;
using cvtest::http::HttpServer;
using cvtest::http::ReceivedRequest;
using cvtest::http::Reply;
using cvtest::http::response;
using Answers = std::vector<Avatar_Cache::Answer>;

using cvtest::IoThread;

// Every callback the cache made, with the thread it ran on.
struct Calls {
    // Guards calls, which is filled by whichever thread the cache calls back on and read by the
    // test's thread.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answers> calls;

    Avatar_Cache::Callback callback() {
        // The callback holds a pointer to this object, so a test waits for its answers before its
        // Calls goes out of scope.
        return [this](const Answers& answers) {
            std::lock_guard lock(mutex);
            calls.push_back(answers);
            cv.notify_all();
        };
    }
    // Waits (bounded: only a hang ends it) for the n-th call and returns it.
    Answers wait(size_t n) {
        std::unique_lock lock(mutex);
        // No test asks for id 999, so after a hang a comparison of the answers fails instead of
        // blocking the run.
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; })) return {{999, "hang"}};
        // n counts from 1 over the whole life of this object. The copy is made while the lock is
        // held, since a later callback may move the vector's storage.
        return calls[n - 1];
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// Well within 320 pixels per side, so the tests can expect the stored file to equal the served
// bytes.
const std::string kPng = img::png(40, 30);
const std::string kGif = img::gif(5, 4, {{10, 20, 30}, {40, 50, 60}}, 2);

Reply serve(const ReceivedRequest& request) {
    const std::string& t = request.target;
    // Matching by prefix lets /a.png1 to /a.png4 serve the same picture under different URLs,
    // which gives the budget test several entries of one known size.
    if (t.rfind("/a.png", 0) == 0 || t.rfind("/other/a.png", 0) == 0) return Reply::send(response(200, kPng));
    if (t == "/b.gif") return Reply::send(response(200, kGif));
    // The body is a good PNG, so only the status can be the reason for refusing it.
    if (t == "/missing.png") return Reply::send(response(404, kPng, {}, "Not Found"));
    if (t == "/text") return Reply::send(response(200, "<html>not an image</html>"));
    if (t == "/big.png") {
        std::string big = kPng;
        // Zeros after the picture's end leave it readable, as /unsized-small.png shows, so here
        // the size alone is at fault.
        big.resize(2'100'000, '\0');
        return Reply::send(response(200, big));
    }
    if (t == "/unsized.png" || t == "/unsized-small.png") {
        // No length: the body ends when the server closes, past the largest avatar or below it.
        std::string body = kPng;
        body.resize(t == "/unsized.png" ? 3'000'000 : 1'500'000, '\0');
        return Reply::send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n" + body, Reply::After::close);
    }
    if (t == "/bomb.png") return Reply::send(response(200, img::png_header_only(30000, 30000)));
    // The first 24 bytes keep the GIF signature, so the kind is recognised, but no first frame can
    // be made from them.
    if (t == "/bad.gif") return Reply::send(response(200, kGif.substr(0, 24)));
    if (t == "/silent") return Reply::silence();
    return Reply::send(response(404, ""));
}

class AvatarCache : public ::testing::Test {
protected:
    nh::Http_Client make_client(uint32_t timeout_ms = 0) {
        nh::Client_Settings settings;
        settings.max_response_size = kAvatarClientMaxResponse;
        settings.timeout_ms_for_tests = timeout_ms;
        return nh::Http_Client::make(io.io, {}, 10, settings);
    }
    fs::path avatar_folder() const { return fs::path(data.path()) / "cache" / "avatar"; }
    // The path is looked up when the cache calls the function, through a pointer to the fixture,
    // which outlives the caches made in the test bodies.
    std::function<fs::path()> data_folder() const {
        return [this] { return fs::path(data.path()); };
    }
    std::string read(const std::string& answer) const {
        const std::string prefix = "cvic://avatar/";
        EXPECT_EQ(answer.rfind(prefix, 0), 0u) << answer;
        // What follows the prefix is the file's name in the folder, so this reads the very file
        // that was answered. A missing file reads as an empty string.
        std::ifstream in(avatar_folder() / answer.substr(prefix.size()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t files_in_folder() const {
        std::error_code e;
        // The folder may not exist when nothing was stored, and the directory iterator below would
        // throw on it.
        if (!fs::exists(avatar_folder(), e)) return 0;
        // Every directory entry counts, so a temporary left behind shows up as one file too many.
        return static_cast<size_t>(std::distance(fs::directory_iterator(avatar_folder()), fs::directory_iterator()));
    }

    // Members are destroyed in reverse order: the server goes first, then the io thread, and the
    // folder they work with last.
    cvtest::TempDir data;
    IoThread io;
    HttpServer server{serve};
};

TEST_F(AvatarCache, DownloadsThenAnswersFromTheCacheBeforeReturning) {
    auto client = make_client();
    Avatar_Cache cache(client, data_folder());
    Calls calls;
    const std::vector<Avatar_Cache::Entry> entries = {{7, server.url("/a.png")}, {8, server.url("/b.gif")}};
    cache.request_avatar_from_urls(entries, calls.callback());
    const Answers first = calls.wait(1);
    ASSERT_EQ(first.size(), 2u);
    const std::string png_name = Avatar_Cache::file_name_for(server.url("/a.png"));
    const std::string gif_name = Avatar_Cache::file_name_for(server.url("/b.gif"));
    EXPECT_EQ(first[0], (Avatar_Cache::Answer{7, "cvic://avatar/" + png_name}));
    // For a GIF the still first frame is answered, while the animation is stored beside it under
    // the bare name.
    EXPECT_EQ(first[1], (Avatar_Cache::Answer{8, "cvic://avatar/" + gif_name + "_first_frame"}));
    EXPECT_EQ(read(first[0].second), kPng);
    EXPECT_EQ(read("cvic://avatar/" + gif_name), kGif);
    EXPECT_EQ(read(first[1].second), *first_frame_png(kGif));
    EXPECT_EQ(files_in_folder(), 3u);  // no temporary file is left

    const size_t asked = server.requests().size();
    // The ids are new and the order is reversed, so the answers must follow this request and not
    // the one that filled the cache.
    cache.request_avatar_from_urls({{9, server.url("/b.gif")}, {10, server.url("/a.png")}}, calls.callback());
    // The count is read before any wait, because wait would also accept an answer that came later.
    ASSERT_EQ(calls.count(), 2u);  // answered before the call returned
    EXPECT_EQ(calls.wait(2), (Answers{{9, first[1].second}, {10, first[0].second}}));
    EXPECT_EQ(server.requests().size(), asked);

    // A request with no entries still gets its callback, with an empty list, so a caller that
    // waits for one is not left hanging.
    cache.request_avatar_from_urls({}, calls.callback());
    ASSERT_EQ(calls.count(), 3u);
    EXPECT_TRUE(calls.wait(3).empty());
}

TEST_F(AvatarCache, AnAvatarIsOnTheDiskBeforeItIsAnswered) {
    auto client = make_client();
    Avatar_Cache cache(client, data_folder());
    Calls calls;
    sync_watch::start();
    // The recording covers the whole download, and the events are searched for a durable rename
    // onto the avatar's final name. A plain write to that name would leave the right content and
    // still fail here.
    cache.request_avatar_from_urls({{7, server.url("/a.png")}}, calls.callback());
    const Answers answers = calls.wait(1);
    const auto events = sync_watch::stop();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(sync_watch::durably_renamed(events, (avatar_folder() / Avatar_Cache::file_name_for(server.url("/a.png"))).string()));
}

TEST_F(AvatarCache, AnEmptyOrDamagedCachedFileIsRemovedAndFetchedAgain) {
    // What a power cut in the write-back delay leaves, and what a damaged disk does.
    const std::string url = server.url("/a.png");
    const std::string name = Avatar_Cache::file_name_for(url);
    const std::string gif_name = Avatar_Cache::file_name_for(server.url("/b.gif"));
    struct Case {
        const char* what;
        std::string file;
        std::string content;
        std::string url;
        // How many requests the server must see for this case: 1 when the avatar itself is
        // unusable, 0 when only its first frame is.
        size_t fetches;
        std::string answered;  // the content of the file answered
    };
    const std::vector<Case> cases = {
        {"an empty avatar", name, "", url, 1, kPng},
        {"an avatar that is not an image", name, "<html>not an image</html>", url, 1, kPng},
        {"an avatar cut short", name, kPng.substr(0, 10), url, 1, kPng},
        // As a missing first frame: the cached animation itself is answered.
        {"an empty first frame", gif_name + "_first_frame", "", server.url("/b.gif"), 0, kGif},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(avatar_folder(), ignored);
        fs::create_directories(avatar_folder());
        // The first frame case needs a sound GIF beside the empty frame, so that the frame is the
        // only thing wrong.
        if (c.file != name) std::ofstream(avatar_folder() / gif_name, std::ios::binary) << kGif;
        std::ofstream(avatar_folder() / c.file, std::ios::binary) << c.content;
        auto client = make_client();
        // A new cache for each case starts from nothing but the files just written.
        Avatar_Cache cache(client, data_folder());
        Calls calls;
        // The server is shared by all the cases, so its requests are counted from here.
        const size_t asked = server.requests().size();
        cache.request_avatar_from_urls({{1, c.url}}, calls.callback());
        const Answers answers = calls.wait(1);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(server.requests().size(), asked + c.fetches);
        EXPECT_EQ(read(answers[0].second), c.answered);
        // Where a fetch took place, the same name exists again with new content, so absence can be
        // tested only when nothing was fetched.
        if (c.fetches == 0) EXPECT_FALSE(fs::exists(avatar_folder() / c.file));  // removed, not answered
    }
}

TEST_F(AvatarCache, TemporariesOfEndedWritersAreRemoved) {
    fs::create_directories(avatar_folder());
    // The name carries the id of a process that has ended, so no running writer can own this
    // temporary.
    const std::string left = "abc.part" + std::to_string(sync_watch::ended_process()) + "_4";
    std::ofstream(avatar_folder() / left) << "half";
    auto client = make_client();
    Avatar_Cache cache(client, data_folder());
    Calls calls;
    // An entry that is no web address brings an answer without a download; the temporary has to be
    // gone by then.
    cache.request_avatar_from_urls({{1, "not a web address"}}, calls.callback());
    calls.wait(1);
    EXPECT_FALSE(fs::exists(avatar_folder() / left));
}

// Past its byte budget the folder drops the avatars asked for longest ago (a GIF with its first
// frame as one), never the one just fetched; files that are no avatar are left alone.
TEST_F(AvatarCache, TheFolderKeepsToItsBudgetDroppingTheLongestUnasked) {
    auto client = make_client();
    const std::string gif_frame = *first_frame_png(kGif);
    // Room for the GIF with its frame and two PNGs, not for a third.
    const std::uintmax_t budget = kGif.size() + gif_frame.size() + 2 * kPng.size();
    Avatar_Cache cache(client, data_folder(), budget);
    Calls calls;
    fs::create_directories(avatar_folder());
    // As large as the whole budget, so if it were counted the avatars could not stay.
    std::ofstream(avatar_folder() / "notes.txt") << std::string(budget, 'n');  // not an avatar: stays
    const auto name = [&](const std::string& path) { return Avatar_Cache::file_name_for(server.url(path)); };
    // n is the running number of the callback, since one Calls serves the whole test. A fatal
    // assertion leaves only this lambda, which is why the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    const auto fetch = [&](const std::string& path, size_t n) {
        cache.request_avatar_from_urls({{1, server.url(path)}}, calls.callback());
        const Answers answers = calls.wait(n);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0].second.empty()) << path;
    };
    ASSERT_NO_FATAL_FAILURE(fetch("/b.gif", 1));
    ASSERT_NO_FATAL_FAILURE(fetch("/a.png1", 2));
    ASSERT_NO_FATAL_FAILURE(fetch("/a.png2", 3));
    // The GIF was written first; asked for again, it is the newest.
    ASSERT_NO_FATAL_FAILURE(fetch("/b.gif", 4));
    const size_t asked = server.requests().size();
    // With this PNG the folder is one PNG over its budget. The GIF was just renewed, so /a.png1 is
    // now the longest unasked, and dropping it meets the budget exactly; nothing else may go.
    ASSERT_NO_FATAL_FAILURE(fetch("/a.png3", 5));
    EXPECT_EQ(server.requests().size(), asked + 1);
    EXPECT_TRUE(fs::exists(avatar_folder() / name("/b.gif")));
    EXPECT_TRUE(fs::exists(avatar_folder() / (name("/b.gif") + "_first_frame")));
    EXPECT_FALSE(fs::exists(avatar_folder() / name("/a.png1")));
    EXPECT_TRUE(fs::exists(avatar_folder() / name("/a.png2")));
    EXPECT_TRUE(fs::exists(avatar_folder() / name("/a.png3")));
    EXPECT_TRUE(fs::exists(avatar_folder() / "notes.txt"));

    // One avatar larger than the whole budget is kept while every other goes.
    Avatar_Cache tight(client, data_folder(), 1);
    // The second cache works on the same folder with a budget of 1 byte. Its callback is the sixth
    // that calls receives.
    tight.request_avatar_from_urls({{1, server.url("/a.png4")}}, calls.callback());
    EXPECT_FALSE(calls.wait(6)[0].second.empty());
    EXPECT_TRUE(fs::exists(avatar_folder() / name("/a.png4")));
    EXPECT_FALSE(fs::exists(avatar_folder() / name("/b.gif")));
    EXPECT_FALSE(fs::exists(avatar_folder() / name("/a.png3")));
}

TEST_F(AvatarCache, NamesAreDigestsOfTheWholeUrl) {
    const std::string a = Avatar_Cache::file_name_for("http://one.example/a.png");
    const std::string b = Avatar_Cache::file_name_for("http://two.example/a.png");
    // A URL ending in dots and a slash must still give plain hex, so that no part of it acts as a
    // path.
    const std::string up = Avatar_Cache::file_name_for("http://x/..");
    EXPECT_NE(a, b);
    for (const auto& name : {a, b, up}) {
        // 32 digest bytes written as two hex digits each.
        EXPECT_EQ(name.size(), 64u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Two servers' avatars of one name are both kept.
    auto client = make_client();
    Avatar_Cache cache(client, data_folder());
    Calls calls;
    // Both paths end in a.png and serve the same bytes, so only the rest of the URL can keep the
    // two files apart.
    cache.request_avatar_from_urls({{1, server.url("/a.png")}, {2, server.url("/other/a.png")}}, calls.callback());
    const Answers answers = calls.wait(1);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0].second, answers[1].second);
    EXPECT_EQ(files_in_folder(), 2u);
}

TEST_F(AvatarCache, BadAnswersGiveEmptyTextsAndWriteNothing) {
    auto client = make_client();
    Avatar_Cache cache(client, data_folder());
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"404", server.url("/missing.png")},
        {"not an image", server.url("/text")},
        {"over 2,000,000 bytes", server.url("/big.png")},
        {"header of 30000 x 30000", server.url("/bomb.png")},
        {"gif whose first frame does not decode", server.url("/bad.gif")},
        {"not http", "ftp://127.0.0.1/a.png"},
        {"file url", "file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Calls for each case makes wait(1) mean this case's answer.
        Calls calls;
        cache.request_avatar_from_urls({{3, c.url}}, calls.callback());
        EXPECT_EQ(calls.wait(1), (Answers{{3, ""}}));
        // The folder is shared by the cases, so a file written by one of them would be caught
        // right there.
        EXPECT_EQ(files_in_folder(), 0u);
    }
}

// A body without a length is taken up to the avatar limit: below it the avatar is stored, past
// it the download ends there and nothing is written.
TEST_F(AvatarCache, ABodyWithoutALengthEndsAtTheAvatarLimit) {
    auto client = make_client();
    Avatar_Cache cache(client, data_folder());
    Calls calls;
    cache.request_avatar_from_urls({{1, server.url("/unsized-small.png")}}, calls.callback());
    const Answers small = calls.wait(1);
    ASSERT_EQ(small.size(), 1u);
    // The padding is stored as well: the file holds the body as it came, all 1,500,000 bytes.
    EXPECT_EQ(read(small[0].second).size(), 1'500'000u);
    cache.request_avatar_from_urls({{2, server.url("/unsized.png")}}, calls.callback());
    EXPECT_EQ(calls.wait(2), (Answers{{2, ""}}));
    // Only the smaller avatar is there; the broken-off download left neither a file nor a
    // temporary.
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(AvatarCache, SilentServerTimesOutWhileTheOtherEntryCompletes) {
    Calls calls;
    {
        // The 300 ms limit keeps the wait for the silent server short. Calls stands outside this
        // block, so it outlives the client and the cache.
        auto client = make_client(300);
        Avatar_Cache cache(client, data_folder());
        cache.request_avatar_from_urls({{1, server.url("/silent")}, {2, server.url("/a.png")}}, calls.callback());
        // Both entries come in one callback, so the picture that arrived early is answered only
        // once the silent request has timed out.
        const Answers answers = calls.wait(1);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0], (Avatar_Cache::Answer{1, ""}));
        EXPECT_EQ(answers[1].first, 2u);
        EXPECT_EQ(read(answers[1].second), kPng);
    }  // the client is gone: no callback can follow
    EXPECT_EQ(calls.count(), 1u);
}

TEST_F(AvatarCache, EveryRequestEndsWhenTheFolderCannotBeMade) {
    // A regular file takes the name of the parent folder, so cache/avatar cannot be created.
    std::ofstream(fs::path(data.path()) / "cache") << "a file where the folder should be";
    auto client = make_client();
    Avatar_Cache cache(client, data_folder());
    Calls calls;
    cache.request_avatar_from_urls({{1, server.url("/a.png")}, {2, server.url("/b.gif")}}, calls.callback());
    const Answers answers = calls.wait(1);
    // Each entry keeps its id and its place with an empty text, so a caller can tell which avatars
    // are missing.
    EXPECT_EQ(answers, (Answers{{1, ""}, {2, ""}}));
}

}  // namespace
}  // namespace com::corvelant::client::ui
