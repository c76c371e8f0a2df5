// The staged program's tray follows its own talking: its page connects to the loopback voice
// peer of this process and captures a speech-like WAV file through the file plug-in; the tray's
// icon changes are logged at debug level. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "staged_voice.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"

namespace {

using cv_testing::StagedProgram;
using staged_voice::kHangBoundS;
using staged_voice::wait_until;

// The page's log lines ("cv-tray ..."), in order.
std::vector<std::string> page_lines(const StagedProgram& program) { return staged_voice::page_lines(program, "cv-tray"); }

// Connects, opens playback and capture of the file plug-in, and deactivates its input once the
// file "step_quiet.txt" appears in its folder.
std::string tray_page(uint16_t port) {
    return R"(<!DOCTYPE html><title>tray</title><script src="cvclient.js"></script><script>
function log(text) { console.log('cv-tray ' + text); }
var own = null;
function when(step, run) {
  var retry = function () { setTimeout(function () { when(step, run); }, 100); };
  fetch('step_' + step + '.txt', {cache: 'no-store'}).then(function (r) { if (r.ok) run(); else retry(); }, retry);
}
CVClient.on('connectStatusChangeEvent', function (e) {
  if (e.info && e.info.own_client_id) own = String(e.info.own_client_id);
});
CVClient.on('talkStatusChangeEvent', function (e) { if (String(e.client_id) === own) log('talk ' + e.status); });
CVClient.connect('127.0.0.1', {port: )" +
           std::to_string(port) + R"(, nickname: 'Tray'}).then(function (id) {
  CVClient.openAudioDevice(id, 0, 'file', 'spk').then(function (r) { log('open 0 ' + r[0]); });
  CVClient.openAudioDevice(id, 1, 'file', 'mic').then(function (r) { log('open 1 ' + r[0]); });
  when('quiet', function () {
    CVClient.setClientSelfVariableAsInt(id, 10, 1, true).then(function (r) { log('quiet ' + r[0]); });
  });
}, function (e) { log('connect failed ' + e.code); });
</script>)";
}

TEST(TrayProgram, TheIconShowsTalkingWhileTheWavIsSentAndNormalAfter) {
    cvtest::TempDir folder;
    file_sound::write_speech_wav(folder.file("speech.wav"));
    voice_script::PeerServer peer;

    StagedProgram program(CV_STAGE_DIR);
    program.SeedSetting("General", "log_level", "1");  // the tray's changes are logged at debug level
    staged_voice::set_up(program, folder.file("speech.wav"), folder.file("out.wav"));
    program.AddFile("html/client_ui/tray.html", tray_page(peer.port()));
    program.Start({.args = {"--initial-url-override=cvui://default/tray.html"}});

    ASSERT_TRUE(program.WaitForPage("cv-tray open 1 0", kHangBoundS)) << program.Output();
    ASSERT_TRUE(program.WaitForPage("cv-tray talk 1", kHangBoundS)) << program.Output();
    ASSERT_TRUE(program.WaitForLog("Tray: icon client_talking.ico", kHangBoundS)) << program.LogText();
    const size_t talking_at = program.LogText().find("Tray: icon client_talking.ico");

    // The input goes quiet: the page hears its own talk end, and the tray goes back to normal.
    program.AddFile("html/client_ui/step_quiet.txt", "go");
    ASSERT_TRUE(program.WaitForPage("cv-tray quiet ", kHangBoundS)) << program.Output();
    ASSERT_TRUE(wait_until([&] {
        std::string talk;
        for (const auto& line : page_lines(program))
            if (line.rfind("talk ", 0) == 0) talk = line;
        return talk == "talk 0";
    })) << program.Output();
    EXPECT_TRUE(wait_until([&] {
        const std::string log = program.LogText();
        const size_t normal = log.rfind("Tray: icon client_normal.ico");
        return normal != std::string::npos && normal > talking_at &&
               log.find("Tray: icon client_talking.ico", normal) == std::string::npos;
    })) << program.LogText();
    EXPECT_EQ(program.Terminate(), 0) << program.Output();
}

}  // namespace
