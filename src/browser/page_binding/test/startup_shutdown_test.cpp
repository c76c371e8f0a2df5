// The back ends the binding object starts and stops, in order, and the crash-report scan.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "binding_test_support.h"
#include "cv/sync/local_key/local_key.h"
#include "page_api/page_function_table.h"
#include "settings_db/test/held_settings.h"
#include "sync_redirect/sync_redirect.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;

class StartAndStop : public ::testing::Test {
protected:
    ui::BindingFolders folders() {
        ui::BindingFolders f;
        f.data = fs::path(temp.path()) / "data";
        f.logs = f.data / "logs";
        f.program = fs::path(temp.path()) / "program";
        f.browser_user_data = fs::path(temp.path()) / "user data";
        fs::create_directories(f.data);
        return f;
    }
    std::optional<std::string> crash_row() { return settings.database.get_value("General", "crash_reports"); }

    CapturedAppLog log;
    ScopedSettings settings;
    cvtest::TempDir temp;
    FakeBackends fakes;
};

TEST_F(StartAndStop, BothSequencesRunInTheirOrder) {
    const auto f = folders();
    std::ofstream(f.data / "sync_redirect.json") << R"({"API": {"url": "https://api.test"}})";
    auto* raw = new ui::CVBindingBrowser(fakes.setup(f));
    CefRefPtr<ui::CVBindingBrowser> binding(raw);
    // The engine and the messenger start as the handler thread's first task, after the
    // constructor.
    drain_binding(*binding);
    EXPECT_EQ(fakes.log.calls(), (std::vector<std::string>{
                                     "updates.create_updater(latest)",
                                     "messenger.create",
                                     "sync.create(https://api.test)",
                                     "voice.initClientLib",
                                     "voice.loadClientLibCache",
                                     "sync.init_sync",
                                     "messenger.init",
                                     "sync.try_login",
                                 }));
    EXPECT_EQ(ui::CVBindingBrowser::instance(), raw);
    EXPECT_EQ(take_sync_redirect(), nullptr);  // the address record is gone once it was used
    EXPECT_EQ(binding->bindingCount(), ui::kPageFunctionCount);
    EXPECT_EQ(fakes.voice.log_types(), 4);
    EXPECT_EQ(fakes.voice.log_folder(), f.logs.string());
    EXPECT_EQ(fakes.voice.resources_folder(), f.program.string());

    fakes.log.clear();
    binding = nullptr;
    EXPECT_EQ(fakes.log.calls(), (std::vector<std::string>{
                                     // The engine's stop lets its account manager go.
                                     "sync.shutdown",
                                     "sync.destroyed",
                                     "voice.getClientLibCache",
                                     "voice.getServerConnectionHandlerList",
                                     "voice.destroyClientLib",
                                     "updater.stop(latest)",
                                     "messenger.destroyed",
                                 }));
    EXPECT_EQ(ui::CVBindingBrowser::instance(), nullptr);
    EXPECT_FALSE(fakes.voice.initialised());
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

TEST_F(StartAndStop, CrashReportNamesAreStoredJoinedByCommas) {
    const auto f = folders();
    const fs::path reports = f.browser_user_data / "Crashpad" / "reports";
    settings.database.set_value("General", "crash_reports", SettingsValue::text("old"));
    CefRefPtr<ui::CVBindingBrowser>(new ui::CVBindingBrowser(fakes.setup(f)));
    EXPECT_EQ(crash_row(), std::optional<std::string>(""));  // no folder

    fs::create_directories(reports);
    std::ofstream(reports / "one.dmp");
    CefRefPtr<ui::CVBindingBrowser>(new ui::CVBindingBrowser(fakes.setup(f)));
    EXPECT_EQ(crash_row(), std::optional<std::string>("one.dmp"));

    std::ofstream(reports / "two.dmp");
    CefRefPtr<ui::CVBindingBrowser>(new ui::CVBindingBrowser(fakes.setup(f)));
    // Both names, each once, joined by one comma (in whatever order the folder lists them).
    const std::optional<std::string> row = crash_row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(*row == "one.dmp,two.dmp" || *row == "two.dmp,one.dmp") << *row;
}

TEST_F(StartAndStop, AnUnreadableCrashFolderLeavesTheRowAndTheStartGoesOn) {
    const auto f = folders();
    fs::create_directories(f.browser_user_data / "Crashpad");
    std::ofstream(f.browser_user_data / "Crashpad" / "reports") << "not a folder";
    settings.database.set_value("General", "crash_reports", SettingsValue::text("a.dmp"));
    CefRefPtr<ui::CVBindingBrowser> binding(new ui::CVBindingBrowser(fakes.setup(f)));
    EXPECT_EQ(binding->bindingCount(), ui::kPageFunctionCount);
    EXPECT_EQ(crash_row(), std::optional<std::string>("a.dmp"));
    EXPECT_TRUE(log.contains("the crash-report folder could not be read"));
}

// The stored list could not be read at the start (another thread held the file past the wait):
// no report counts as new, and the row stays as it was for the next start to read.
TEST_F(StartAndStop, ACrashListThatCouldNotBeReadTellsNoCrashAndStays) {
    const auto f = folders();
    const fs::path reports = f.browser_user_data / "Crashpad" / "reports";
    fs::create_directories(reports);
    std::ofstream(reports / "one.dmp");
    settings.database.set_value("General", "crash_reports", SettingsValue::text("one.dmp"));
    CefRefPtr<ui::CVBindingBrowser> binding;
    {
        settings_test::HeldSettings held(settings.database, /*let_go_when_a_reader_gives_up=*/false);
        binding = new ui::CVBindingBrowser(fakes.setup(f));
        EXPECT_GE(held.gave_up(), 1);
    }
    EXPECT_FALSE(binding->unexpectedShutdown()) << "a list not read named no report";
    EXPECT_EQ(crash_row(), std::optional<std::string>("one.dmp"));
    EXPECT_TRUE(log.contains("the crash-report list could not be read or stored"));
}

// A keyring that holds the key it was given; while `stall` is set every call waits for release()
// (at most a minute, then it answers anyway).
class StallingKeyring final : public ui::sync::Local_Key_Source {
public:
    bool stall = false;

    ui::sync::Key_Lookup lookup(const fs::path&) override {
        wait_if_stalled();
        ui::sync::Key_Lookup answer;
        std::lock_guard<std::mutex> g(mutex_);
        if (held_) answer = {ui::sync::Key_Lookup::Found, *held_, ""};
        else answer.status = ui::sync::Key_Lookup::Missing;
        ++finished_;
        return answer;
    }
    bool store(const fs::path&, const std::string& key, std::string&) override {
        wait_if_stalled();
        std::lock_guard<std::mutex> g(mutex_);
        held_ = key;
        ++finished_;
        return true;
    }
    void release() {
        std::lock_guard<std::mutex> g(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    // Bounds a hang only.
    bool wait_entered() {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, std::chrono::seconds(10), [&] { return entered_ > 0; });
    }
    int finished() {
        std::lock_guard<std::mutex> g(mutex_);
        return finished_;
    }

private:
    void wait_if_stalled() {
        std::unique_lock<std::mutex> g(mutex_);
        ++entered_;
        cv_.notify_all();
        if (stall) cv_.wait_for(g, std::chrono::seconds(60), [&] { return released_; });
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::string> held_;
    bool released_ = false;
    int entered_ = 0;
    int finished_ = 0;
};

// Runs `read` on the binding's handler thread, where every page call runs.
template <class F>
auto on_handler_thread(ui::CVBindingBrowser& binding, F read) {
    auto task = std::make_shared<std::packaged_task<decltype(read())()>>(std::move(read));
    auto result = task->get_future();
    binding.messageHandlerRunner()->PostTask(CefCreateClosureTask([task] { (*task)(); }));
    return result;
}

TEST_F(StartAndStop, AStalledKeyringHoldsUpThePageCallsButNotTheStart) {
    const auto f = folders();
    auto keyring = std::make_shared<StallingKeyring>();
    // The time-out is far beyond the stall: the stored items load once the keyring answers.
    const auto setup = [&] {
        ui::BindingSetup s = fakes.setup(f);
        s.backends.create_sync = ui::program_sync_factory(keyring, std::chrono::minutes(5));
        return s;
    };
    {
        // The first run makes the key (kept in the keyring) and stores a bookmark under it.
        CefRefPtr<ui::CVBindingBrowser> binding(new ui::CVBindingBrowser(setup()));
        ui::sync::Bookmark bookmark;
        bookmark.name = "kept";
        bookmark.address = "voice.test";
        auto added = on_handler_thread(*binding, [&] { return binding->syncEngine()->add_bookmark(bookmark); });
        ASSERT_EQ(added.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(added.get());
    }
    ASSERT_GT(keyring->finished(), 0);

    keyring->stall = true;
    const int answered_before = keyring->finished();
    CefRefPtr<ui::CVBindingBrowser> binding(new ui::CVBindingBrowser(setup()));
    // The constructor returned while the keyring still holds every call.
    EXPECT_EQ(keyring->finished(), answered_before);
    EXPECT_EQ(binding->bindingCount(), ui::kPageFunctionCount);

    auto names = on_handler_thread(*binding, [&] {
        std::vector<std::string> out;
        for (const auto& stored : binding->syncEngine()->get_bookmarks()) out.push_back(stored.name);
        return out;
    });
    ASSERT_TRUE(keyring->wait_entered());
    // The start task waits in the keyring: the read queued behind it has no answer yet.
    EXPECT_EQ(names.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    keyring->release();
    ASSERT_EQ(names.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(names.get(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace binding_test
