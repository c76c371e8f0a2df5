#include "shell/main_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "page_binding/cv_binding_browser.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

class MainContextTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1); }
    CefRefPtr<CefCommandLine> line(std::vector<const char*> argv) {
        argv.insert(argv.begin(), "cvclient");
        CefRefPtr<CefCommandLine> l = CefCommandLine::CreateCommandLine();
        l->InitFromArgv(static_cast<int>(argv.size()), argv.data());
        return l;
    }
    cvtest::TempDir dir;
};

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
                const bool was_dropped = dropped.load();
                CefRefPtr<CVBindingBrowser> binding = context.GetBindingBrowser();
                if (!binding) {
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
