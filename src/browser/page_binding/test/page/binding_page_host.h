// The real-page tests' host: WebKit's web process runs the renderer page API (the page-call test
// extension), and every process message the page sends reaches a real CVBindingBrowser on an
// empty settings file in a temporary folder, as in the program. Pages report results through
// call_method("result", key, value); "/cvclient.js" is served. A test adds its own set-up values,
// bindings and pages through the hooks, before the start page opens. UI thread (the test's).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "captured_app_log.h"
#include "cv/sync/facade/sync.h"
#include "cef/cef_task.h"
#include "page_binding/cv_binding_browser.h"
#include "page_host/page_host.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"

namespace binding_page {

namespace ui = com::corvelant::client::ui;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The results pages report, by key; call_method runs on the binding's message-handler thread.
class PageResults {
public:
    void call_method(ui::string command, ui::string key, ui::string value) {
        if (command != "result") return;
        std::lock_guard<std::mutex> lock(mutex_);
        results_[key] = value;
    }
    bool has(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.count(key) > 0;
    }
    std::string get(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.count(key) ? results_[key] : "<none>";
    }
    // The result, removed so that the key can report again.
    std::string take(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = results_.find(key);
        if (it == results_.end()) return "<none>";
        std::string value = it->second;
        results_.erase(it);
        return value;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> results_;
};

class BindingPageHost : public cv_testing::PageHost {
protected:
    BindingPageHost() : PageHost(CV_PAGE_CALL_TEST_EXTENSION_DIR) {}

    // Before the binding object is made: the test's own set-up values (a fatal failure here ends
    // the set-up).
    virtual void Configure(ui::BindingSetup&) {}
    // After it is made, before the start page opens: the test's own bindings and pages.
    virtual void Prepare() {}
    virtual std::string StartPage() const { return "/index.html"; }
    // Whether the start page reports "loaded" once its scripts ran.
    virtual bool StartPageReportsLoaded() const { return true; }
    // On tear-down, once page messages no longer reach the binding object and before the calls
    // still queued are drained: what the test started on the library itself.
    virtual void Release() {}

    void SetUp() override {
        PageHost::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(settings.open(folder.path()));
        set_settings_database(&settings);
        ui::BindingSetup setup;
        setup.home_origin = cv_testing::kPageOrigin;
        setup.folders.data = folder.path();
        setup.folders.logs = folder.file("logs");
        setup.folders.program = folder.file("program");
        setup.folders.browser_user_data = folder.file("user data");
        Configure(setup);
        if (HasFatalFailure()) return;
        setup_ = setup;
        binding = new ui::CVBindingBrowser(std::move(setup));
        WaitForStart();
        if (HasFatalFailure()) return;
        binding->registerBinding("call_method",
                                 ui::makeBinding<PageResults>("call_method", &PageResults::call_method, &results));
        Serve("/cvclient.js", ReadFile(CV_CVCLIENT_JS), "text/javascript");
        Prepare();
        if (HasFatalFailure()) return;
        on_message = [this](CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefProcessMessage> message) {
            binding->onProcessMessageReceived(browser, frame, PID_RENDERER, message);
        };
        Open(std::string(cv_testing::kPageOrigin) + StartPage());
        ASSERT_TRUE(RunUntil([&] { return browser() != nullptr; }));
        binding->addBrowser(browser());
        if (StartPageReportsLoaded()) {
            ASSERT_EQ(Result("loaded"), "1");
        }
    }
    void TearDown() override {
        on_message = nullptr;
        if (binding) {
            Release();
            // Calls still queued use the test's objects, which go after this.
            EXPECT_TRUE(HandlerReached());
            if (browser()) binding->removeBrowser(browser());
        }
        PageHost::TearDown();
        binding = nullptr;
        set_settings_database(nullptr);
    }

    // The engine and the messenger start as the handler thread's first task; a test that reads
    // them directly does so after it (bounded: a hang fails the test).
    void WaitForStart() { ASSERT_TRUE(HandlerReached()); }

    // Whether the handler thread reached a task posted now within the hang bound: it runs the
    // tasks before it first, which on a busy machine (the start's key derivations) take long. The
    // task owns what it sets, as it may run after a wait that gave up.
    bool HandlerReached(int timeout_s = 120) {
        auto reached = std::make_shared<std::promise<void>>();
        auto done = reached->get_future();
        binding->messageHandlerRunner()->PostTask(CefCreateClosureTask([reached] { reached->set_value(); }));
        return done.wait_for(std::chrono::seconds(timeout_s)) == std::future_status::ready;
    }

    // Tears the binding object down and builds it again from the same set-up, over the same data
    // folder and settings; the open page is handed to the new one.
    void Rebuild() {
        ASSERT_TRUE(HandlerReached());
        binding->removeBrowser(browser());
        ASSERT_TRUE(binding->HasOneRef());
        binding = nullptr;
        binding = new ui::CVBindingBrowser(setup_);
        WaitForStart();
        binding->registerBinding("call_method",
                                 ui::makeBinding<PageResults>("call_method", &PageResults::call_method, &results));
        binding->addBrowser(browser());
    }

    // Every page, script and style of our page's folder under "/app/" (a new view's file too).
    void ServeOurPage() {
        namespace fs = std::filesystem;
        const fs::path page_folder = fs::path(CV_CVCLIENT_JS).parent_path();
        // With its folders (the page's modules live in folders of what they hold).
        for (const auto& entry : fs::recursive_directory_iterator(page_folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".html" && ext != ".js" && ext != ".css") continue;
            Serve("/app/" + entry.path().lexically_relative(page_folder).generic_string(), ReadFile(entry.path().string()),
                  ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css" : "text/html");
        }
    }

    // The voice library's unique identifier of an identity text; empty when it has none.
    std::string UniqueId(const std::string& identity) {
        const ui::VoiceLibApi& api = binding->voiceLib();
        char* made = nullptr;
        if (api.identityStringToUniqueIdentifier(identity.c_str(), &made) != 0 || made == nullptr) return "";
        std::string id = made;
        api.freeMemory(made);
        return id;
    }

    std::string Result(const std::string& key, int timeout_s = 120) {
        const bool reported = RunUntil([&] { return results.has(key); }, timeout_s);
        EXPECT_TRUE(reported) << "no result " << key << "\n" << (reported ? std::string() : Diagnostics());
        return results.get(key);
    }

    // What a hang leaves to see: the page's own words, the binding's gate counters, what the
    // store holds (read on the browser side, bounded: a stalled store is named as such) and the
    // log's errors, the handler thread's watchdog report among them.
    virtual std::string PageText() { return {}; }
    std::string Diagnostics() {
        std::ostringstream out;
        out << "page: " << PageText() << "\n";
        const auto c = binding ? binding->counters() : ui::PageCallCounters{};
        out << "page calls: dispatched " << c.dispatched << ", no browsers " << c.no_browsers << ", not a page call "
            << c.not_page_call << ", wrong sender " << c.wrong_sender << ", unknown name " << c.unknown_name
            << ", short list " << c.short_list << ", failed " << c.failed << ", after shutdown " << c.after_shutdown
            << "\n";
        out << "store: " << StoreText() << "\n";
        for (const auto& line : log.lines())
            if (line.rfind("[error]", 0) == 0 || line.rfind("[warning]", 0) == 0) out << line << "\n";
        return out.str();
    }

private:
    std::string StoreText() {
        ui::sync::Sync* engine = binding ? binding->syncEngine() : nullptr;
        if (!engine) return "no sync engine";
        auto text = std::make_shared<std::promise<std::string>>();
        auto answer = text->get_future();
        // Its own thread, left behind when the store does not answer: a stalled lock must not
        // stall the report too.
        std::thread([engine, text] {
            std::string out;
            for (const auto& b : engine->get_bookmarks()) out += "bookmark " + b.name + "; ";
            for (const auto& f : engine->get_folders()) out += "folder " + f.name + "; ";
            for (const auto& i : engine->get_identities()) out += "identity " + i.nickname + "; ";
            text->set_value(out.empty() ? "empty" : out);
        }).detach();
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return "the store did not answer within 10 s";
        return answer.get();
    }

protected:

    CapturedAppLog log;
    cvtest::TempDir folder;
    SettingsDatabase settings;
    PageResults results;
    CefRefPtr<ui::CVBindingBrowser> binding;

private:
    ui::BindingSetup setup_;  // what the binding object was built from
};

}  // namespace binding_page
