/*
 * Builds browser-process contexts from command lines made in memory and checks what they hand out:
 * the start address, the process-wide instance, the page binding, the link opener's use and the
 * browser settings. The fixture points the data folder at a temporary directory before a test body
 * makes its context. Popups travel from the client handler through the context to a recording
 * opener, so no desktop program is started.
 */
#include "shell/main_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "page_binding/cv_binding_browser.h"
#include "shell/client_handler.h"
#include "shell/link_opener.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

class MainContextTest : public ::testing::Test {
protected:
    // The final 1 replaces a value already in the environment, so the user's own data folder is
    // not the one named.
    void SetUp() override { ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1); }
    CefRefPtr<CefCommandLine> line(std::vector<const char*> argv) {
        // The first argument is the program's name; without it a switch would stand in that place
        // and not be read as one.
        argv.insert(argv.begin(), "cvclient");
        CefRefPtr<CefCommandLine> l = CefCommandLine::CreateCommandLine();
        l->InitFromArgv(static_cast<int>(argv.size()), argv.data());
        return l;
    }
    cvtest::TempDir dir;
};

// The switch's presence decides, not its value: given with nothing after "=", it still replaces
// the built-in address.
TEST_F(MainContextTest, MainUrlComesFromTheOverrideEvenWhenEmpty) {
    {
        MainContext context(line({}), ProcessRole::Browser);
        EXPECT_EQ(context.GetMainURL(), "cvui://default/index.html#/loading");
        EXPECT_EQ(MainContext::Get(), &context);
    }
    EXPECT_EQ(MainContext::Get(), nullptr);
    MainContext context(line({"--initial-url-override="}), ProcessRole::Browser);
    EXPECT_EQ(context.GetMainURL(), "");
}

// Readers on other threads take counted references while the loop's Quit drops the context's
// own: each reference they got stays usable, and none appears after the drop.
TEST_F(MainContextTest, BindingReadersRaceTheDropSafely) {
    MainContext context(line({}), ProcessRole::Browser);
    context.SetBindingBrowserForTesting(new CVBindingBrowser());
    std::atomic<bool> dropped{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            for (;;) {
                // Read before the binding is fetched. The flag is set only after Quit has
                // returned, so true here means the fetch must give null; read afterwards, it could
                // be true for a binding fetched before the drop.
                const bool was_dropped = dropped.load();
                CefRefPtr<CVBindingBrowser> binding = context.GetBindingBrowser();
                if (!binding) {
                    // Null while the flag was still false means that the drop came just before the
                    // flag was set; another turn checks again.
                    if (was_dropped) return;
                    continue;
                }
                EXPECT_FALSE(was_dropped) << "a binding after the drop";
                EXPECT_EQ(binding->browserCount(), 0u);
                ++reads;
            }
        });
    }
    while (reads.load() < 1000) std::this_thread::yield();
    MainMessageLoop loop;
    loop.Quit();
    dropped = true;
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(context.GetBindingBrowser());
}

}  // namespace
}  // namespace com::corvelant::client::ui

namespace com::corvelant::client::ui {
namespace {

class RecordingOpener : public LinkOpener {
public:
    explicit RecordingOpener(std::vector<std::string>* opened) : opened_(opened) {}
    void Open(const std::string& address) override { opened_->push_back(address); }

private:
    // Not owned; it has to be alive whenever Open runs.
    std::vector<std::string>* opened_;
};

// New windows never open; only well-formed web and mail addresses reach the desktop's opener,
// each as the one address it is given.
TEST_F(MainContextTest, PopupsGoToTheLinkOpenerAndNeverOpen) {
    MainContext context(line({}), ProcessRole::Browser);
    std::vector<std::string> opened;
    context.SetLinkOpenerForTesting(std::make_unique<RecordingOpener>(&opened));
    CefRefPtr<ClientHandler> handler(new ClientHandler(nullptr, context.GetMainURL()));
    // The return value is true for all five, the two handed to the opener included, since true
    // tells CEF to cancel the new window.
    for (const char* target : {"https://example.org/a?b=c&d", "ftp://example.org/f", "https://example.org/a b",
                               "mailto:x@example.org", "file:///etc/passwd"})
        EXPECT_TRUE(handler->OnBeforePopup(nullptr, nullptr, target, "", WOD_NEW_WINDOW, true)) << target;
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a?b=c&d", "mailto:x@example.org"}));
}

TEST_F(MainContextTest, BrowserSettingsKeepWebSecurity) {
    MainContext context(line({}), ProcessRole::Browser);
    CefBrowserSettings settings;
    context.PopulateBrowserSettings(settings);
    // Not equal to disabled, so the default state passes as well as enabled.
    EXPECT_NE(settings.web_security, STATE_DISABLED);
    EXPECT_EQ(settings.background_color, 0xFF333333u);
}

}  // namespace
}  // namespace com::corvelant::client::ui
