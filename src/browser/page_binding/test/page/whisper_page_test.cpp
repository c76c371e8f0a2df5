// Whisper receive modes from a real page: the page's connection plays back into a WAV file of the
// file sound plug-in, and a second connection of the same library whispers speech to the page's
// client through the loopback voice peer over UDP. In mode 1 the whisper is ignored (and the page
// told); in mode 0 it is heard. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "other_user_page_host.h"
#include "sound_page_host.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

using file_sound::peak_of_wav;

const char kIndex[] = R"(<!DOCTYPE html><title>whisper</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
var ignored = 0;
CVClient.on('ignoredWhisperEvent', function (e) {
  ignored++;
  res('ignored', e.sc_handler_id + ' ' + e.client_id);
});
function connect(port) {
  CVClient.connect('127.0.0.1', {port: port, nickname: 'Page'}).then(function (id) {
    CVClient.openAudioDevice(id, 0, 'file', 'spk').then(function (r) { res('connected', id + ' ' + r[0]); });
  }, function (e) { res('connected', 'failed ' + e.code); });
}
function mode(key, id, m) {
  CVClient.setWhisperReceiveMode(id, m).then(function (r) { res(key, r); });
}
</script><script>res('loaded', 1);</script>)";

class WhisperPageTest : public binding_page::WithOtherUser<binding_page::SoundPageHost> {
protected:
    WhisperPageTest() : WithOtherUser(kIndex) {}
};

TEST_F(WhisperPageTest, IgnoredInModeOneAndHeardInModeZero) {
    Execute("connect(" + std::to_string(server.port()) + ");");
    ASSERT_EQ(Result("connected"), "1 0");
    Execute("mode('mode1', 1, 1);");
    ASSERT_EQ(Result("mode1"), "0");

    const ui::VoiceLibApi& api = binding->voiceLib();
    std::uint16_t page_client = 0;
    ASSERT_EQ(api.getClientID(1, &page_client), 0u);

    // A second client of the same library whispers the speech file to the page's client only.
    ASSERT_NO_FATAL_FAILURE(ConnectOtherAs("Whisperer"));
    std::uint16_t whisperer = 0;
    ASSERT_EQ(api.getClientID(other, &whisperer), 0u);
    const std::uint64_t channels[] = {0};
    const std::uint16_t clients[] = {page_client, 0};
    ASSERT_EQ(api.requestClientSetWhisperList(other, whisperer, channels, clients, "whisper-list"), 0u);
    ASSERT_EQ(api.openCaptureDevice(other, "file", "mic"), 0u);

    // Mode 1: the page is told of the whisper, and the playback stays silent while the peer
    // carries many more of the whisperer's packets.
    EXPECT_EQ(Result("ignored"), "1 " + std::to_string(whisperer));
    const size_t seen = server.peer().voicePackets().size();
    ASSERT_TRUE(RunUntil([&] { return server.peer().voicePackets().size() >= seen + 100; }, 120));
    EXPECT_EQ(peak_of_wav(folder.file("page_out.wav")), 0);

    // Mode 0: the same whisper is heard.
    Execute("mode('mode0', 1, 0);");
    ASSERT_EQ(Result("mode0"), "0");
    EXPECT_TRUE(RunUntil([&] { return peak_of_wav(folder.file("page_out.wav")) > 1000; }, 120))
        << "peak " << peak_of_wav(folder.file("page_out.wav"));
}

}  // namespace
