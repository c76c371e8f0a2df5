// The browser binding with a real page: WebKit's web process runs the renderer page API, and every
// process message the page sends reaches the real CVBindingBrowser, as in the program. Pages report
// results through call_method("result", key, value), answered by a test binding.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "captured_app_log.h"
#include "cef/cef_task.h"
#include "full_unwind.h"
#include "page_binding/cv_binding_browser.h"
#include "page_host/page_host.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"

// Page script runs in WebKit's web process; JavaScriptCore's lasting state in this process, made
// when the first view is built, never holds code of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace {

namespace ui = com::corvelant::client::ui;
using cv_testing::kPageOrigin;

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char kIndex[] = R"(<!DOCTYPE html><title>index</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function reply(key, call) {
  call.then(function (r) { res(key, JSON.stringify(r)); }, function (e) { res(key, 'rejected ' + e); });
}
function echo(key, text) {
  CVClient.requestSendChannelTextMsg(1, text, '5').then(function (r) { res(key, r.join('|')); },
                                                          function (e) { res(key, 'rejected ' + e); });
}
CVClient.on('testEvent', function (payload) { res('event', payload.value); });
</script>
<iframe src="/frame.html"></iframe><script>res('loaded', 1);</script>)";
const char kFrame[] = R"(<!DOCTYPE html><title>frame</title>)";

// Stands in for family bodies: the echo answers (0, "handler|text|channel"); results are kept.
class TestFamily {
public:
    void echo(ui::uint64 handler, ui::string text, ui::string channel, ui::Callback<ui::uint32, ui::string> reply) {
        reply.invoke(0, std::to_string(handler) + "|" + text + "|" + channel);
    }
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

private:
    std::mutex mutex_;
    std::map<std::string, std::string> results_;
};

class PageCallTest : public cv_testing::PageHost {
protected:
    PageCallTest() : PageHost(CV_PAGE_CALL_TEST_EXTENSION_DIR) {}

    void SetUp() override {
        PageHost::SetUp();
        if (HasFatalFailure()) return;
        // The real voice library and the program's stand-in back ends, on an empty settings file.
        ASSERT_TRUE(settings.open(folder.path()));
        set_settings_database(&settings);
        ui::BindingSetup setup;
        setup.home_origin = kPageOrigin;
        setup.folders.data = folder.path();
        setup.folders.logs = folder.file("logs");
        setup.folders.program = folder.file("program");
        setup.folders.browser_user_data = folder.file("user data");
        binding = new ui::CVBindingBrowser(std::move(setup));
        binding->registerBinding("requestSendChannelTextMsg",
                                 ui::makeBinding<TestFamily>("requestSendChannelTextMsg", &TestFamily::echo, &family));
        binding->registerBinding("call_method",
                                 ui::makeBinding<TestFamily>("call_method", &TestFamily::call_method, &family));
        Serve("/index.html", kIndex);
        Serve("/frame.html", kFrame);
        Serve("/cvclient.js", ReadFile(CV_CVCLIENT_JS), "text/javascript");
        on_message = [this](CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefProcessMessage> message) {
            binding->onProcessMessageReceived(browser, frame, PID_RENDERER, message);
        };
        Open(std::string(kPageOrigin) + "/index.html");
        ASSERT_TRUE(RunUntil([&] { return browser() != nullptr; }));
        binding->addBrowser(browser());
        ASSERT_EQ(Result("loaded"), "1");
    }
    void TearDown() override {
        on_message = nullptr;
        if (binding) {
            // Calls still queued use `family`, which the fixture destroys after this.
            std::promise<void> drained;
            auto done = drained.get_future();
            binding->messageHandlerRunner()->PostTask(CefCreateClosureTask([&drained] { drained.set_value(); }));
            EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            if (browser()) binding->removeBrowser(browser());
        }
        PageHost::TearDown();
        binding = nullptr;
        set_settings_database(nullptr);
    }

    std::string Result(const std::string& key) {
        EXPECT_TRUE(RunUntil([&] { return family.has(key); })) << "no result " << key;
        return family.get(key);
    }

    CapturedAppLog log;
    cvtest::TempDir folder;
    SettingsDatabase settings;
    TestFamily family;
    CefRefPtr<ui::CVBindingBrowser> binding;
};

TEST_F(PageCallTest, TheBaseFunctionsAnswerFromTheRealVoiceLibrary) {
    Execute("reply('handlers', CVClient.getServerConnectionHandlerList());"
            "reply('server', CVClient.requestSendServerTextMsg(5, 'x'));"
            "reply('update', CVClient.getUpdateState().then(function (r) { return r[0].phase; }));");
    EXPECT_EQ(Result("handlers"), "[0,[]]");
    EXPECT_EQ(Result("server"), R"([1799,""])");  // no handler 5
    EXPECT_EQ(Result("update"), R"("disabled")");
}

TEST_F(PageCallTest, ACallIsAnsweredWithItsArgumentsAndEventsReachListeners) {
    Execute("echo('echo', 'hello page');");
    EXPECT_EQ(Result("echo"), "0|1|hello page|5");

    ui::PropertyMap payload = {{"value", "from the browser"}};
    binding->emit_event("testEvent", std::move(payload));
    EXPECT_EQ(Result("event"), "from the browser");
}

TEST_F(PageCallTest, AFamilyNotBuiltYetIsLoggedAndTheNextCallAnswers) {
    Execute("CVClient.abortImproveIdentity(); echo('after', 'next');");
    EXPECT_EQ(Result("after"), "0|1|next|5");
    EXPECT_TRUE(log.contains("[error] page call abortImproveIdentity failed: The method or operation is not implemented."));
}

TEST_F(PageCallTest, ACallFromAFrameIsDroppedAndLoggedAndTheMainFrameIsAnswered) {
    ASSERT_TRUE(RunUntil([&] { return binding->counters().wrong_sender >= 1; }));
    EXPECT_TRUE(log.contains("did not come from the main frame of the program's page"));
    Execute("echo('main', 'main frame');");
    EXPECT_EQ(Result("main"), "0|1|main frame|5");
}

}  // namespace
