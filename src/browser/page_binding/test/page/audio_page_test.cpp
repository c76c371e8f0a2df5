// The audio family from a real page on the real library with the file sound plug-in: the level
// meter reports while a speech-like WAV is captured and the loopback voice peer carries it, and
// nothing once its stop has answered. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "captured_app_log.h"
#include "cef/cef_task.h"
#include "file_backend_harness.h"
#include "page_binding/cv_binding_browser.h"
#include "page_host/page_host.h"
#include "settings_db/settings_database.h"
#include "speech_fixture.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" CV_UBSAN_WEBKIT_SUPP; }

namespace {

namespace ui = com::corvelant::client::ui;
using cv_testing::kPageOrigin;

constexpr int kRate = 48000;

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit mono WAV file at 48 kHz.
void write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, kRate, 4);
    put_le(out, kRate * 2, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data_bytes, 4);
    for (int16_t s : samples) put_le(out, static_cast<uint16_t>(s), 2);
    std::ofstream(path, std::ios::binary) << out;
}

const char kIndex[] = R"(<!DOCTYPE html><title>audio</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
var meterEvents = 0, stopped = false, afterStop = 0, lastLevel = null;
CVClient.on('onCapturePowerDecibelMeterEvent', function (level) {
  meterEvents++;
  lastLevel = level;
  if (stopped) afterStop++;
  if (meterEvents == 20) res('meter20', typeof level);
});
function connect(port) {
  CVClient.connect('127.0.0.1', {port: port, nickname: 'Page'}).then(function (id) {
    CVClient.openAudioDevice(id, 0, 'file', 'spk').then(function (p) {
      CVClient.openAudioDevice(id, 1, 'file', 'mic').then(function (c) { res('connected', id + ' ' + p[0] + ' ' + c[0]); });
    });
  }, function (e) { res('connected', 'failed ' + e.code); });
}
function call(key, name, args) {
  CVClient[name].apply(null, args).then(function (r) { res(key, r[0]); }, function (e) { res(key, 'refused ' + e); });
}
function stopMeter() {
  CVClient.stopPowerDbMeter().then(function (r) { stopped = true; res('stopped', r[0]); });
}
function meterReport() { res('report', meterEvents + ' ' + afterStop); }
</script><script>res('loaded', 1);</script>)";

class Results {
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

private:
    std::mutex mutex_;
    std::map<std::string, std::string> results_;
};

class AudioPageTest : public cv_testing::PageHost {
protected:
    AudioPageTest() : PageHost(CV_PAGE_CALL_TEST_EXTENSION_DIR) {}

    void SetUp() override {
        PageHost::SetUp();
        if (HasFatalFailure()) return;
        write_wav(folder.file("speech.wav"), speech_fixture::clickThenSyllables(kRate, 4.0));
        // The plug-in is configured before the library loads it.
        ASSERT_EQ(sound.configure("device spk playback out=" + folder.file("page_out.wav") +
                                  " channels=1 rate=48000 bits=16\n"
                                  "device mic capture in=" + folder.file("speech.wav") + " loop=1\n"
                                  "default capture mic\ndefault playback spk\n"),
                  0);
        ASSERT_TRUE(settings.open(folder.path()));
        set_settings_database(&settings);
        ui::BindingSetup setup;
        setup.home_origin = kPageOrigin;
        setup.folders.data = folder.path();
        setup.folders.logs = folder.file("logs");
        setup.folders.program = cvtest::FileBackendHarness::resources();
        setup.folders.browser_user_data = folder.file("user data");
        binding = new ui::CVBindingBrowser(std::move(setup));
        binding->registerBinding("call_method",
                                 ui::makeBinding<Results>("call_method", &Results::call_method, &results));
        Serve("/index.html", kIndex);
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
        EXPECT_TRUE(RunUntil([&] { return results.has(key); })) << "no result " << key;
        return results.get(key);
    }

    CapturedAppLog log;
    cvtest::TempDir folder;
    cvtest::FileBackendHarness sound;
    SettingsDatabase settings;
    Results results;
    voice_script::PeerServer server;
    CefRefPtr<ui::CVBindingBrowser> binding;
};

TEST_F(AudioPageTest, MeterReportsWhileCapturingAndNothingAfterItsStop) {
    Execute("connect(" + std::to_string(server.port()) + ");");
    ASSERT_EQ(Result("connected"), "1 0 0");
    Execute("call('start', 'startPowerDbMeter', []);");
    ASSERT_EQ(Result("start"), "0");
    EXPECT_EQ(Result("meter20"), "number");

    Execute("stopMeter();");
    ASSERT_EQ(Result("stopped"), "0");
    // The capture goes on: the peer carries many more of the page's packets before the page counts.
    const size_t seen = server.peer().voicePackets().size();
    ASSERT_TRUE(RunUntil([&] { return server.peer().voicePackets().size() >= seen + 50; }, 120));
    Execute("meterReport();");
    std::istringstream report(Result("report"));
    int events = -1, after_stop = -1;
    report >> events >> after_stop;
    EXPECT_GE(events, 20);
    EXPECT_EQ(after_stop, 0);
}

}  // namespace
