// Real page and real window: avatars answered by the cache load through "cvic" as <img> with
// their natural size (a GIF as its first frame), and the badge of 3 goes onto a frameless
// window's icon.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "avatar/avatar_cache.h"
#include "avatar/test/image_fixtures.h"
#include "badge/badge_images.h"
#include "badge/window_badge.h"
#include "full_unwind.h"
#include "http/http_peers.h"
#include "page_host/page_host.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "shell/views_window.h"
#include "tempdir/temp_dir.h"

// LeakSanitizer finds this hook by its name, hence the C linkage. Leaks whose stack runs through
// the named library are not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace com::corvelant::client::ui {
namespace {

namespace fs = std::filesystem;
namespace img = cvtest::images;
using cv_testing::kPageOrigin;

// Made before the page host, which takes the extension folder's path.
struct Folders {
    cvtest::TempDir extension;  // no renderer code is needed
    cvtest::TempDir data;
};

// Base classes are constructed in the order listed here, whatever the initializer list says. With
// PageHost first, extension.path() would be called on a directory not yet constructed.
class ImagesPage : private Folders, public cv_testing::PageHost {
protected:
    ImagesPage() : Folders(), PageHost(extension.path()) {}
    using Folders::data;
};

// Turns the cache's callback into a blocking call: the io_context runs on a thread of its own
// while the caller waits for up to 20 seconds. A timeout gives an empty vector, which the caller's
// check of the size catches.
std::vector<Avatar_Cache::Answer> fetch_avatars(const fs::path& data_folder, const std::vector<Avatar_Cache::Entry>& entries) {
    boost::asio::io_context io;
    // Without the guard, run() could return before the first request has given it any work.
    auto guard = boost::asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });
    std::mutex mutex;
    std::condition_variable cv;
    // The optional tells "no answer yet" from an answer with no entries.
    std::optional<std::vector<Avatar_Cache::Answer>> answers;
    {
        native_http::Client_Settings settings;
        settings.max_response_size = kAvatarClientMaxResponse;
        auto client = native_http::Http_Client::make(io, {}, 10, settings);
        Avatar_Cache cache(client, [&] { return data_folder; });
        cache.request_avatar_from_urls(entries, [&](const std::vector<Avatar_Cache::Answer>& a) {
            // The answers are copied under the lock, as the waiting thread reads the same
            // variable.
            std::lock_guard lock(mutex);
            answers = a;
            cv.notify_all();
        });
        std::unique_lock lock(mutex);
        // The predicate covers an answer that arrives before the wait begins, and wake-ups without
        // one.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.has_value(); });
    }
    guard.reset();
    // Comes before join, which would otherwise wait for as long as the loop still had work.
    io.stop();
    thread.join();
    return answers.value_or(std::vector<Avatar_Cache::Answer>{});
}

TEST_F(ImagesPage, AvatarAnswersLoadThroughCvicWithTheirNaturalSize) {
    // The sizes differ, so the title shows which picture was loaded; the GIF has two frames.
    const std::string png = img::png(40, 30), gif = img::gif(5, 4, {{200, 0, 0}, {0, 200, 0}}, 2);
    cvtest::http::HttpServer server([&](const cvtest::http::ReceivedRequest& r) {
        return cvtest::http::Reply::send(cvtest::http::response(200, r.target == "/a.gif" ? gif : png));
    });
    const auto answers = fetch_avatars(data.path(), {{1, server.url("/a.png")}, {2, server.url("/a.gif")}});
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_FALSE(answers[0].second.empty());
    ASSERT_FALSE(answers[1].second.empty());
    // The GIF's address built by hand from its file name, so that the page can ask for it with a
    // frame number too.
    const std::string gif_url = "cvic://avatar/" + Avatar_Cache::file_name_for(server.url("/a.gif"));

    // Registered before the page opens, as its script requests the "cvic" addresses straight away.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory(
        "cvic", "", new CVClientUISchemeHandlerFactory(data.path(), {}, fs::path(data.path()) / "cache")));
    // Results are stored by index, so the title lists them in the order of urls, whichever
    // finishes first. Load and error both count down, and the title stays "wait" until all four
    // are settled. The last address, whose host is an escaped "..", has to end in an error.
    Serve("/index.html", "<!DOCTYPE html><title>wait</title><script>"
                         "var urls = ['" + answers[0].second + "', '" + answers[1].second + "', '" + gif_url +
                             "?frame=1', 'cvic://%2E%2E/settings.db'];"
                         "var out = []; var left = urls.length;"
                         "urls.forEach(function (u, i) { var im = new Image();"
                         "  im.onload = function () { out[i] = im.naturalWidth + 'x' + im.naturalHeight; done(); };"
                         "  im.onerror = function () { out[i] = 'error'; done(); }; im.src = u; });"
                         "function done() { if (--left === 0) document.title = out.join(' '); }"
                         "</script>");
    Open(std::string(kPageOrigin) + "/index.html");
    // The title may for a moment be empty or show the page's address, which contains "index";
    // neither is the result.
    EXPECT_TRUE(RunUntil([&] { return title() != "wait" && !title().empty() && title().find("index") == std::string::npos; }));
    EXPECT_EQ(title(), "40x30 5x4 5x4 error");
    // A null factory removes the registration, which refers to this test's temporary folder.
    CefRegisterSchemeHandlerFactory("cvic", "", nullptr);
}

class NoDelegateWork : public ViewsWindow::Delegate {
public:
    CefRect GetInitialBounds() override { return CefRect(); }
    void OnViewsWindowCreated(CefRefPtr<ViewsWindow>) override { created = true; }
    void OnViewsWindowDestroyed(CefRefPtr<ViewsWindow>) override { destroyed = true; }
    void SavePlacement(const PlacementInfo&) override {}
    bool LoadPlacement(PlacementInfo&) override { return false; }
    bool created = false, destroyed = false;
};

class EmptyClient : public CefClient {
    IMPLEMENT_REFCOUNTING(EmptyClient);
};

TEST_F(ImagesPage, BadgeOfThreeGoesOntoTheFramelessWindowsIcon) {
    NoDelegateWork delegate;
    CefRefPtr<ViewsWindow> window =
        ViewsWindow::Create(&delegate, new EmptyClient(), "about:blank", CefBrowserSettings(), nullptr);
    ASSERT_TRUE(window);
    ASSERT_TRUE(RunUntil([&] { return delegate.created; }));
    window->Show();
    // Switched on before the count is set, so that the change to 3 is the one entry found.
    cvplatform::set_badge_change_recording(true);
    window->SetBadgeCount(3);
    const auto changes = cvplatform::recorded_badge_changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].count, 3);
    EXPECT_EQ(changes[0].png, *badge_cell_png(draw_badge_strip(), 3));
    EXPECT_EQ(window->badge_count(), 3);

    GtkWidget* toplevel = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next)
        if (gtk_widget_get_visible(GTK_WIDGET(it->data)) && gtk_window_get_icon(GTK_WINDOW(it->data)))
            toplevel = GTK_WIDGET(it->data);
    // Frees only the list; the windows in it belong to GTK.
    g_list_free(toplevels);
    ASSERT_TRUE(toplevel) << "no shown window carries an icon";
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(toplevel));
    // The badge's red is in the icon's bottom-right corner.
    const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon), n = gdk_pixbuf_get_n_channels(icon);
    // Eight pixels in from the right and bottom edges: in an icon of 64 by 64 that is pixel (56,
    // 56). Rows are stepped by the rowstride, because it can be larger than w * n.
    const guchar* corner = gdk_pixbuf_get_pixels(icon) + (h - 8) * gdk_pixbuf_get_rowstride(icon) + (w - 8) * n;
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], 65);

    window->SetBadgeCount(0);
    EXPECT_EQ(cvplatform::recorded_badge_changes().back().count, 0);
    window->Close(true);
    // The delegate is a local that the window reports to, so the test waits for the window's end
    // before leaving.
    EXPECT_TRUE(RunUntil([&] { return delegate.destroyed; }));
}

}  // namespace
}  // namespace com::corvelant::client::ui
