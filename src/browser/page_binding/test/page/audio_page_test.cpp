// The audio family from a real page on the real library with the file sound plug-in: the level
// meter reports while a speech-like WAV is captured and the loopback voice peer carries it, and
// nothing once its stop has answered. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

#include "sound_page_host.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" CV_UBSAN_WEBKIT_SUPP; }

namespace {

namespace ui = com::corvelant::client::ui;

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

class AudioPageTest : public binding_page::SoundPageHost {
protected:
    AudioPageTest() : SoundPageHost(kIndex) {}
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
