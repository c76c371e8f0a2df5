// The staged program's tray follows its own talking: its page connects to the loopback voice
// peer of this process and captures a speech-like WAV file through the file plug-in; the tray's
// icon changes are logged at debug level. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encryption/cert_chain.h"
#include "speech_fixture.h"
#include "staged_program.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"

namespace {

using cv_testing::StagedProgram;

constexpr int kHangBoundS = 120;
constexpr int kRate = 48000;

std::string hex(const std::array<uint8_t, 32>& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : key) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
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

bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangBoundS);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The page's log lines ("cv-tray ..."), in order.
std::vector<std::string> page_lines(const StagedProgram& program) {
    std::vector<std::string> lines;
    std::istringstream output(program.Output());
    const std::string mark = "CONSOLE LOG cv-tray ";
    for (std::string line; std::getline(output, line);) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
}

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
    write_wav(folder.file("speech.wav"), speech_fixture::clickThenSyllables(kRate, 4.0));
    voice_script::PeerServer peer;

    StagedProgram program(CV_STAGE_DIR);
    program.SeedSetting("General", "log_level", "1");  // the tray's changes are logged at debug level
    program.SeedSetting("Deployment", "voice_root_key", hex(com::corvelant3::cv3cert::getRootKeyRecord().key));
    program.AddFile("html/client_ui/tray.html", tray_page(peer.port()));
    const std::string settings = program.root() + "/sound.txt";
    std::ofstream(settings) << "device mic capture in=" << folder.file("speech.wav") << " loop=1\n"
                            << "device spk playback out=" << folder.file("out.wav") << " channels=1 rate=48000 bits=16\n"
                            << "default capture mic\ndefault playback spk\n";
    program.AddEnvironment("CV_FILE_BACKEND_SETTINGS=" + settings);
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
