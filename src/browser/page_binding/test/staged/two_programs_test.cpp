// Two staged programs on one loopback voice peer in this process: each program's page connects,
// opens its capture and playback devices of the file plug-in and logs what it hears. Program A
// captures speech-like sound; program B writes its playback to a WAV file. The test moves A's page
// on by files the page polls for in its own folder, each written once B has shown what the step
// before needs. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "staged_voice.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"

namespace {

using cv_testing::StagedProgram;
using file_sound::kRateHz;
using file_sound::peak_of_wav;
using file_sound::write_wav;
using staged_voice::kHangBoundS;
using staged_voice::wait_until;

// The page's log lines ("cv-e2e ..."), in order.
std::vector<std::string> page_lines(const StagedProgram& program) { return staged_voice::page_lines(program, "cv-e2e"); }

// The last talk status the page heard for `client`, or -1.
int last_talk(const StagedProgram& program, const std::string& client) {
    int status = -1;
    const std::string prefix = "talk " + client + " ";
    for (const auto& line : page_lines(program))
        if (line.rfind(prefix, 0) == 0) status = std::atoi(line.c_str() + prefix.size());
    return status;
}

// Connects as `nickname`, opens playback "spk" and capture "mic" of the file plug-in, logs every
// move, talk status and text message, and runs a step once the file "step_<name>.txt" appears.
std::string e2e_page(uint16_t port, const std::string& nickname) {
    return R"(<!DOCTYPE html><title>e2e</title><script src="cvclient.js"></script><script>
function log(text) { console.log('cv-e2e ' + text); }
var own = null, ownChannel = null;
function when(step, run) {
  var retry = function () { setTimeout(function () { when(step, run); }, 100); };
  fetch('step_' + step + '.txt', {cache: 'no-store'}).then(function (r) { if (r.ok) run(); else retry(); }, retry);
}
CVClient.on('connectStatusChangeEvent', function (e) {
  if (e.info && e.info.own_client_id) own = String(e.info.own_client_id);
});
CVClient.on('clientMoveEvent', function (e) {
  if (String(e.client_id) === own) ownChannel = String(e.new_channel_id);
  log('move ' + e.client_id + ' ' + e.new_channel_id + ' ' + (e.properties ? e.properties['1'] : '-'));
});
CVClient.on('talkStatusChangeEvent', function (e) { log('talk ' + e.client_id + ' ' + e.status); });
CVClient.on('textMessageEvent', function (e) {
  log('text ' + (e.invoker ? e.invoker.id + ' ' + e.invoker.nickname : '-') + ' ' + e.message);
});
CVClient.connect('127.0.0.1', {port: )" +
           std::to_string(port) + ", nickname: '" + nickname + R"('}).then(function (id) {
  log('connected own ' + own);
  CVClient.openAudioDevice(id, 0, 'file', 'spk').then(function (r) { log('open 0 ' + r[0]); });
  CVClient.openAudioDevice(id, 1, 'file', 'mic').then(function (r) { log('open 1 ' + r[0]); });
  when('chat', function () {
    CVClient.requestSendChannelTextMsg(id, 'hello <b>from</b> )" +
           nickname + R"(', ownChannel).then(function (r) { log('sent ' + r[0]); });
  });
  when('close', function () {
    CVClient.closeAudioDevice(id, 1).then(function (r) { log('closed 1 ' + r[0]); });
  });
  when('stop', function () {
    CVClient.stopConnection(id, 'bye').then(function (r) { log('stopped ' + r[0]); });
  });
}, function (e) { log('connect failed ' + e.code); });
</script>)";
}

// A program whose page connects to `port` as `nickname`, its capture reading `capture_wav` in a
// loop and its playback written to `playback_wav`.
void start(StagedProgram& program, uint16_t port, const std::string& nickname, const std::string& capture_wav,
           const std::string& playback_wav) {
    staged_voice::set_up(program, capture_wav, playback_wav);
    program.AddFile("html/client_ui/e2e.html", e2e_page(port, nickname));
    program.Start({.args = {"--initial-url-override=cvui://default/e2e.html"}});
}

std::string own_id(const StagedProgram& program) {
    const std::string prefix = "connected own ";
    for (const auto& line : page_lines(program))
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() &&
            line.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            return line.substr(prefix.size());
    return "";
}

TEST(TwoPrograms, TalkMessagesAndLeaveReachTheOtherProgramsPage) {
    cvtest::TempDir folder;
    file_sound::write_speech_wav(folder.file("speech.wav"));
    write_wav(folder.file("silence.wav"), std::vector<int16_t>(kRateHz, 0));
    voice_script::PeerServer peer;

    StagedProgram b(CV_STAGE_DIR);
    start(b, peer.port(), "Beta", folder.file("silence.wav"), folder.file("beta_out.wav"));
    ASSERT_TRUE(b.WaitForPage("cv-e2e connected own ", kHangBoundS)) << b.Output();
    ASSERT_TRUE(b.WaitForPage("cv-e2e open 0 0", kHangBoundS)) << b.Output();
    ASSERT_TRUE(b.WaitForPage("cv-e2e open 1 0", kHangBoundS)) << b.Output();

    StagedProgram a(CV_STAGE_DIR);
    start(a, peer.port(), "Alpha", folder.file("speech.wav"), folder.file("alpha_out.wav"));
    ASSERT_TRUE(a.WaitForPage("cv-e2e connected own ", kHangBoundS)) << a.Output();
    const std::string alpha = own_id(a);
    ASSERT_FALSE(alpha.empty()) << a.Output();
    ASSERT_TRUE(a.WaitForPage("cv-e2e open 0 0", kHangBoundS)) << a.Output();
    ASSERT_TRUE(a.WaitForPage("cv-e2e open 1 0", kHangBoundS)) << a.Output();

    // B sees A arrive in its channel, then talk; A sees its own talk status.
    ASSERT_TRUE(wait_until([&] {
        for (const auto& line : page_lines(b))
            if (line.rfind("move " + alpha + " ", 0) == 0 && line.find(" Alpha") != std::string::npos) return true;
        return false;
    })) << b.Output();
    ASSERT_TRUE(b.WaitForPage("cv-e2e talk " + alpha + " 1", kHangBoundS)) << b.Output();
    ASSERT_TRUE(a.WaitForPage("cv-e2e talk " + alpha + " 1", kHangBoundS)) << a.Output();
    // What B plays back is A's speech, not silence.
    ASSERT_TRUE(wait_until([&] { return peak_of_wav(folder.file("beta_out.wav")) > 1000; }))
        << "peak " << peak_of_wav(folder.file("beta_out.wav"));

    // A's channel message reaches B as text, with A as its invoker.
    a.AddFile("html/client_ui/step_chat.txt", "go");
    ASSERT_TRUE(a.WaitForPage("cv-e2e sent 0", kHangBoundS)) << a.Output();
    ASSERT_TRUE(b.WaitForPage("cv-e2e text " + alpha + " Alpha hello <b>from</b> Alpha", kHangBoundS)) << b.Output();

    // A closes its capture: B hears A stop talking.
    a.AddFile("html/client_ui/step_close.txt", "go");
    ASSERT_TRUE(a.WaitForPage("cv-e2e closed 1 0", kHangBoundS)) << a.Output();
    EXPECT_TRUE(wait_until([&] { return last_talk(b, alpha) == 0; })) << b.Output();

    // A stops its connection: B sees it leave the server (channel 0).
    a.AddFile("html/client_ui/step_stop.txt", "go");
    ASSERT_TRUE(a.WaitForPage("cv-e2e stopped 0", kHangBoundS)) << a.Output();
    EXPECT_TRUE(b.WaitForPage("cv-e2e move " + alpha + " 0 ", kHangBoundS)) << b.Output();

    EXPECT_EQ(a.Terminate(), 0) << a.Output();
    EXPECT_EQ(b.Terminate(), 0) << b.Output();
}

}  // namespace
