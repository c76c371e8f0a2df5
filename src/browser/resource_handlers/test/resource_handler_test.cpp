/*
 * Drives the page, image cache and preview handlers through whole requests against files in a
 * temporary folder, and checks status, type, length, headers and body. serve plays the browser's
 * part: Open, then GetResponseHeaders, then Read until it returns false. The handlers get a poster
 * that runs the file step inline, so the tests need no threads or waiting. The later tests cover
 * the PNG of a GIF's first frame: where it is kept, when it is made again and how many are kept.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "avatar/avatar_image.h"
#include "avatar/test/image_fixtures.h"
#include "cef/cef_request.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "resource_handlers/scheme_paths.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

namespace fs = std::filesystem;

class CountingCallback : public CefCallback {
public:
    void Continue() override { ++continued; }
    void Cancel() override { ++cancelled; }
    int continued = 0, cancelled = 0;
    IMPLEMENT_REFCOUNTING(CountingCallback);
};

// What one request gave. A failed load is told by body_failed, while an empty body with
// body_failed false is a normal end, as for an empty file or a 416.
struct Served {
    bool handled_at_once = false;
    int continued = 0;
    int status = 0;
    int64_t length = -1;
    std::string mime;
    CefResponse::HeaderMap headers;
    std::string body;
    bool body_failed = false;
};

// Drives one request as the browser layer does; the file step runs at once.
Served serve(CefRefPtr<BaseResourceHandler> handler, const std::string& url,
             const std::optional<std::string>& range = std::nullopt, int read_size = 333) {
    auto request = CefRequest::Create();
    request->SetURL(url);
    if (range) {
        // The name is sent in capitals, so the range tests also need the handler to find the
        // header in that spelling.
        CefRequest::HeaderMap headers{{"RANGE", *range}};
        request->SetHeaderMap(headers);
    }
    CefRefPtr<CountingCallback> callback(new CountingCallback());
    Served served;
    // Open is expected to return true even for a request that is refused; the refusal shows later,
    // as a negative count from Read.
    EXPECT_TRUE(handler->Open(request, served.handled_at_once, callback));
    served.continued = callback->continued;
    auto response = CefResponse::Create();
    CefString redirect;
    handler->GetResponseHeaders(response, served.length, redirect);
    served.status = response->GetStatus();
    served.mime = response->GetMimeType().ToString();
    response->GetHeaderMap(served.headers);
    std::string buffer(static_cast<size_t>(read_size), '\0');
    // Bounds the loop, so a handler that keeps returning true ends the test with a wrong body
    // instead of hanging it.
    for (int guard = 0; guard < 100000; ++guard) {
        int got = 0;
        const bool more = handler->Read(buffer.data(), read_size, got, nullptr);
        if (!more) {
            served.body_failed = got < 0;
            break;
        }
        served.body.append(buffer.data(), static_cast<size_t>(got));
    }
    return served;
}

// Runs the step before returning, so serve can read the callback's count right after Open.
BaseResourceHandler::FileStepPoster at_once() {
    return [](std::function<void()> step) { step(); };
}

std::string bytes(size_t n) {
    std::string s(n, '\0');
    // Neighbouring bytes differ by 7 modulo 256, so a body read from a slightly wrong offset does
    // not match: byte 0 is 3 and byte 100 is 703 mod 256 = 191.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

class ResourceHandler : public ::testing::Test {
protected:
    ResourceHandler() {
        fs::create_directories(page_folder());
        content = bytes(1000);
        dir.write("html/client_ui/data.bin", content);
        dir.write("html/client_ui/index.html", "<!DOCTYPE html><title>x</title>");
        dir.write("html/client_ui/noext", "plain");
        dir.write("html/client_ui/empty.js", "");
        dir.write("outside.txt", "must not be served");
    }
    fs::path page_folder() const { return fs::path(dir.path()) / "html" / "client_ui"; }
    CefRefPtr<BaseResourceHandler> ui() { return new UIResourceHandler(page_folder(), at_once()); }

    cvtest::TempDir dir;
    std::string content;
};

TEST_F(ResourceHandler, ServesAWholeFileAcrossReads) {
    // The default buffer of 333 bytes makes 1000 bytes take at least four reads, 3 * 333 + 1, so
    // the handler must carry its position from one Read to the next.
    const Served served = serve(ui(), "cvui://default/data.bin");
    EXPECT_FALSE(served.handled_at_once);
    EXPECT_EQ(served.continued, 1);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.length, 1000);
    EXPECT_EQ(served.mime, "application/octet-stream");
    EXPECT_EQ(served.body, content);
    EXPECT_FALSE(served.body_failed);
}

TEST_F(ResourceHandler, ServesRangesAndRefusesBadOnes) {
    const Served part = serve(ui(), "cvui://default/data.bin", "bytes=100-");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.length, 900);
    EXPECT_EQ(part.body, content.substr(100));
    ASSERT_EQ(part.headers.count("Content-Range"), 1u);
    EXPECT_EQ(part.headers.find("Content-Range")->second.ToString(), "bytes 100-999/1000");

    // Ten bytes through a 4-byte buffer end in a partial read, and the file goes on after them, so
    // the body must stop at the range's end and not at the file's.
    const Served middle = serve(ui(), "cvui://default/data.bin", "bytes=10-19", 4);
    EXPECT_EQ(middle.body, content.substr(10, 10));

    const Served refused = serve(ui(), "cvui://default/data.bin", "bytes=500-100");
    EXPECT_EQ(refused.status, 416);
    EXPECT_EQ(refused.length, 0);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_FALSE(refused.body_failed);
}

TEST_F(ResourceHandler, TypesByExtensionElseOctetStream) {
    EXPECT_EQ(serve(ui(), "cvui://default/index.html").mime, "text/html");
    EXPECT_EQ(serve(ui(), "cvui://default/noext").mime, "application/octet-stream");
    const Served empty = serve(ui(), "cvui://default/empty.js");
    EXPECT_EQ(empty.mime, "text/javascript");
    EXPECT_EQ(empty.length, 0);
    EXPECT_TRUE(empty.body.empty());
}

TEST_F(ResourceHandler, FailsWhatLeavesThePageFolderOrDoesNotExist) {
    struct {
        const char* url;
        // True when the literal "../" or "..\" in the URL is refused inside Open; false when the
        // request goes on to the file step, as escaped and missing names do.
        bool at_once;
    } cases[] = {
        {"cvui://default/../outside.txt", true},
        {"cvui://default/..\\outside.txt", true},
        {"cvui://default/%2e%2e/outside.txt", false},
        {"cvui://default/..%2Foutside.txt", false},
        {"cvui://default/missing.html", false},
        {"cvui://default/", false},  // the folder itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Served served = serve(ui(), c.url);
        EXPECT_EQ(served.handled_at_once, c.at_once);
        EXPECT_EQ(served.status, 0) << "the response must stay untouched";
        EXPECT_TRUE(served.body_failed);
        EXPECT_TRUE(served.body.empty());
    }
}

TEST_F(ResourceHandler, PreviewServesOnlyListedFiles) {
    const std::string listed = dir.write("picked.bin", "picked");
    dir.write("other.bin", "other");
    auto make = [&] { return new FilePreviewResourceHandler({listed}, at_once()); };
    EXPECT_EQ(serve(make(), "cvif://x" + listed).body, "picked");
    // The file exists beside the listed one, so the list alone causes the refusal. GetFilePath
    // returns false here, yet the callback must still continue once, or the request would wait
    // without end.
    const Served refused = serve(make(), "cvif://x" + dir.file("other.bin"));
    EXPECT_TRUE(refused.body_failed);
    EXPECT_EQ(refused.continued, 1);
}

TEST(SchemeHandlerFactory, MakesHandlersOnlyForSchemesItServes) {
    // The page folder does not need to exist, because Create touches no disk. With the other
    // arguments left out, "cvif" gets an empty list, "cvic" gets a handler whose GetFilePath
    // returns false, and "cv3image" has no maker.
    CefRefPtr<CVClientUISchemeHandlerFactory> factory(new CVClientUISchemeHandlerFactory("/nowhere"));
    EXPECT_TRUE(factory->Create(nullptr, nullptr, "cvui", nullptr));
    EXPECT_TRUE(factory->Create(nullptr, nullptr, "cvif", nullptr));
    EXPECT_TRUE(factory->Create(nullptr, nullptr, "cvic", nullptr));
    EXPECT_FALSE(factory->Create(nullptr, nullptr, "cv3image", nullptr));
    EXPECT_FALSE(factory->Create(nullptr, nullptr, "cvx", nullptr));
}

TEST(CvicPaths, HostMustBeOnePlainName) {
    cvtest::TempDir dir;
    const fs::path cache = fs::path(dir.path()) / "cache";
    fs::create_directories(cache / "avatar");
    fs::create_directories(cache / "Icons_2-x");
    // The hosts ".", "..", "%2E%2E" and "a.b" fail on a character of the name; "missing" passes
    // that test and fails because its folder cannot be resolved.
    const struct {
        const char* host;
        const char* path;
        std::optional<fs::path> file;
    } cases[] = {
        {"avatar", "/x.png", cache / "avatar" / "x.png"},
        {"avatar", "///x.png", cache / "avatar" / "x.png"},
        {"Icons_2-x", "/a", cache / "Icons_2-x" / "a"},
        {"avatar", "/../../settings.db", std::nullopt},
        {"..", "/settings.db", std::nullopt},
        {"%2E%2E", "/settings.db", std::nullopt},
        {".", "/avatar/x.png", std::nullopt},
        {"a.b", "/x", std::nullopt},
        {"a/b", "/x", std::nullopt},
        {"", "/x.png", std::nullopt},
        {"missing", "/x.png", std::nullopt},  // no such folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + c.path);
        const auto path = cvic_file_path(cache, c.host, c.path);
        // The temporary folder may itself lie behind a symbolic link, so the expected path is
        // resolved in the same way as the returned one.
        EXPECT_EQ(path, c.file ? std::optional(fs::weakly_canonical(*c.file)) : std::nullopt);
    }
}

class CvicHandler : public ::testing::Test {
protected:
    CvicHandler() { fs::create_directories(cache() / "avatar"); }
    fs::path cache() const { return fs::path(dir.path()) / "cache"; }
    CefRefPtr<BaseResourceHandler> cvic() {
        CefRefPtr<BaseResourceHandler> handler = new ImageCacheResourceHandler(cache(), at_once());
        handler->set_frame_folder(cache() / "frames");
        return handler;
    }
    cvtest::TempDir dir;
};

TEST_F(CvicHandler, TypesByImageSignatureAndNeverAsScript) {
    namespace img = cvtest::images;
    // The names carry no extension, so the type has to come from the content. The SVG holds a
    // script and must go out as plain bytes, not as an image type.
    const struct {
        const char* name;
        std::string bytes;
        const char* mime;
    } cases[] = {
        {"p", img::png(3, 3), "image/png"},
        {"j", img::jpeg(3, 3), "image/jpeg"},
        {"g", img::gif(3, 3, {{1, 2, 3}}), "image/gif"},
        {"t", std::string("II*\0", 4) + "rest", "application/octet-stream"},
        {"s", "<svg xmlns='http://www.w3.org/2000/svg' onload='x()'/>", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(std::string("cache/avatar/") + c.name, c.bytes);
        const Served served = serve(cvic(), std::string("cvic://avatar/") + c.name);
        EXPECT_EQ(served.mime, c.mime);
        EXPECT_EQ(served.body, c.bytes);
    }
    EXPECT_TRUE(serve(cvic(), "cvic://%2E%2E/settings.db").body_failed);
    EXPECT_TRUE(serve(cvic(), "cvic://avatar/").body_failed);
}

TEST_F(CvicHandler, GifFirstFrameIsKeptInTheCacheNotBesideTheGif) {
    namespace img = cvtest::images;
    const std::string gif = img::gif(4, 3, {{200, 0, 0}, {0, 200, 0}}, 2);
    const std::string expected = *first_frame_png(gif);
    // Two GIFs of one name in different folders, one of them a user's own (served through "cvif").
    fs::create_directories(cache() / "icons");
    dir.write("cache/avatar/same", gif);
    dir.write("cache/icons/same", img::gif(2, 2, {{0, 0, 9}}));
    const Served first = serve(cvic(), "cvic://avatar/same?frame=1");
    EXPECT_EQ(first.mime, "image/png");
    EXPECT_EQ(first.body, expected);
    EXPECT_EQ(first.length, static_cast<int64_t>(expected.size()));
    // Same file name in another folder: a frame kept under the bare name would return the first
    // GIF's picture here.
    const Served other = serve(cvic(), "cvic://icons/same?frame=1");
    EXPECT_EQ(other.mime, "image/png");
    EXPECT_NE(other.body, expected);
    EXPECT_EQ(serve(cvic(), "cvic://avatar/same?frame=1").body, expected);  // reused
    EXPECT_EQ(serve(cvic(), "cvic://avatar/same").mime, "image/gif");

    fs::create_directories(fs::path(dir.path()) / "own");
    const std::string own = dir.write("own/picked", gif);
    CefRefPtr<BaseResourceHandler> preview = new FilePreviewResourceHandler({own}, at_once());
    preview->set_frame_folder(cache() / "frames");
    EXPECT_EQ(serve(preview, "cvif://x" + own + "?frame=1").body, expected);
    // The folder still holds just the GIF, so the frame was not written beside the user's own
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(dir.path()) / "own"), fs::directory_iterator()), 1);
    // Four frame requests leave three files: avatar/same, icons/same and own/picked, with nothing
    // added by the repeated request.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache() / "frames"), fs::directory_iterator()), 3);

    // A GIF whose frame does not decode is served as it is.
    dir.write("cache/avatar/broken", gif.substr(0, 24));
    const Served broken = serve(cvic(), "cvic://avatar/broken?frame=1");
    EXPECT_EQ(broken.mime, "image/gif");
    EXPECT_EQ(broken.body, gif.substr(0, 24));
}

TEST_F(CvicHandler, GifFirstFrameIsMadeAnewWhenTheFileChanges) {
    namespace img = cvtest::images;
    using namespace std::chrono_literals;
    const std::string before = img::gif(4, 3, {{200, 0, 0}, {0, 200, 0}});
    // Each replacement differs from `before` in one key part only: the other is held equal.
    const struct {
        const char* name;
        std::string after;
        bool same_mtime;
    } cases[] = {
        {"other size, same time", img::gif(5, 3, {{0, 0, 200}}), true},
        {"same size, other time", img::gif(4, 3, {{0, 0, 200}, {0, 200, 0}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the fixtures: the sizes must differ when the time is held and agree when the time
        // moves, or a case would not test its one part alone.
        ASSERT_EQ(c.after.size() == before.size(), !c.same_mtime);
        const fs::path file = dir.write("cache/avatar/changing", before);
        const auto written = fs::last_write_time(file);
        ASSERT_EQ(serve(cvic(), "cvic://avatar/changing?frame=1").body, *first_frame_png(before));

        dir.write("cache/avatar/changing", c.after);
        // Writing changed the file's time, so it is set by hand: back to the old value, or 2 s
        // later, a step that file systems with coarse times can still record.
        fs::last_write_time(file, c.same_mtime ? written : written + 2s);
        const Served served = serve(cvic(), "cvic://avatar/changing?frame=1");
        EXPECT_EQ(served.mime, "image/png");
        EXPECT_EQ(served.body, *first_frame_png(c.after));
        // The old frame goes with the old file.
        EXPECT_EQ(std::distance(fs::directory_iterator(cache() / "frames"), fs::directory_iterator()), 1);
        // The next case must start with no frames, or its count of one could include a leftover.
        fs::remove_all(cache() / "frames");
    }
}

TEST_F(CvicHandler, FrameFolderKeepsAtMostTheCapDroppingTheOldest) {
    namespace img = cvtest::images;
    using namespace std::chrono_literals;
    // A full folder of earlier frames, the first one written longest ago, and a file not ours.
    const fs::path frames = cache() / "frames";
    fs::create_directories(frames);
    const auto now = fs::file_time_type::clock::now();
    for (std::size_t i = 0; i < BaseResourceHandler::kMaxFrames; ++i) {
        const fs::path old = dir.write("cache/frames/old" + std::to_string(i) + "_manipulated_gif", "png");
        // Times run from one hour ago upwards in steps of a second, so old0 is the oldest and the
        // one that must go.
        fs::last_write_time(old, now - 1h + std::chrono::seconds(i));
    }
    dir.write("cache/frames/notes.txt", "not a frame");

    const std::string gif = img::gif(3, 2, {{9, 9, 9}});
    dir.write("cache/avatar/new", gif);
    EXPECT_EQ(serve(cvic(), "cvic://avatar/new?frame=1").body, *first_frame_png(gif));

    EXPECT_FALSE(fs::exists(frames / "old0_manipulated_gif"));
    EXPECT_TRUE(fs::exists(frames / "old1_manipulated_gif"));
    EXPECT_TRUE(fs::exists(frames / "notes.txt"));
    // kMaxFrames old frames plus the new one minus old0 gives kMaxFrames, and notes.txt, which the
    // cap does not count, adds one.
    EXPECT_EQ(std::distance(fs::directory_iterator(frames), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(BaseResourceHandler::kMaxFrames) + 1);
}

}  // namespace
}  // namespace com::corvelant::client::ui
