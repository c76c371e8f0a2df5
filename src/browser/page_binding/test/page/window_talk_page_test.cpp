// Talking from the program's window on the real binding and voice library: the devices open by
// themselves once connected (the file sound plug-in here), push-to-talk sends only while its key
// is held (the key pressed on the test's virtual display through the X server's test extension),
// voice activation sends speech and not the silence after it, and the microphone's mute reaches
// the other users. A second client of the same library on the loopback voice peer is the other
// user; what it sees of the page's client is read from its view. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../file_sound_setup.h"
#include "client_ui_page_host.h"
#include "x_key_injector.h"
#include "file_backend_harness.h"
#include "input/input_manager.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace ui = com::corvelant::client::ui;

using binding_page::Injector;
using binding_page::kControlL;
constexpr std::size_t kTalking = 4, kInputMuted = 5;

class WindowTalkTest : public binding_page::ClientUiPageHost {
protected:
    void Configure(ui::BindingSetup& setup) override {
        // Speech; for voice activation two seconds of it, then four of silence, in a loop.
        const bool pauses = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("Voice") == 0;
        std::vector<int16_t> samples = speech_fixture::clickThenSyllables(file_sound::kRateHz, pauses ? 2.0 : 6.0);
        if (pauses) samples.resize(samples.size() + 4 * file_sound::kRateHz, 0);
        file_sound::write_wav(folder.file("capture.wav"), samples);
        ASSERT_EQ(sound.configure(file_sound::settings(folder.file("capture.wav"), folder.file("page_out.wav"))), 0);
        setup.folders.program = cvtest::FileBackendHarness::resources();
    }
    void Prepare() override {
        ClientUiPageHost::Prepare();
        binding->identitySync().ensure_default_items("Page", [] {});
    }
    void Release() override {
        if (other != 0) {
            (void)binding->voiceLib().stopConnection(other, "");
            (void)binding->voiceLib().destroyServerConnectionHandler(other);
        }
    }
    std::string WhenTrue(const std::string& key, const std::string& condition) { return When(key, condition, "1"); }

    // The page's connection through its dialog, with the capture mode `mode` of the file
    // plug-in; the own client's talk statuses are collected in window.ownTalk.
    void ConnectPage(const std::string& mode) {
        Execute("CVTalk.update({capture_mode: '" + mode + "', playback: {mode: 'file', device: ''},"
                "  capture: {mode: 'file', device: ''}});"
                "window.ownTalk = []; window.talks = [];"
                "CVClient.on('talkStatusChangeEvent', function (e) {"
                "  window.talks.push(e.sc_handler_id + ':' + e.client_id + ':' + e.status);"
                "  var m = CVServers.current();"
                "  if (m && String(e.sc_handler_id) === String(m.id) && String(e.client_id) === String(m.ownId)) window.ownTalk.push(e.status); });"
                "CVServers.openConnect({});"
                "document.getElementById('connect-address').value = '127.0.0.1';"
                "document.getElementById('connect-port').value = '" + std::to_string(server.port()) + "';"
                "document.getElementById('connect-nickname').value = 'Talker';"
                "document.getElementById('connect-button').click();");
        ASSERT_EQ(WhenTrue("connected", "document.getElementById('status-text').textContent === 'Connected to Loopback Server'"
                           " && document.querySelector('#channel-tree .tree__client--own')"), "1");
        ASSERT_EQ(binding->voiceLib().getClientID(1, &page_client), 0u);
    }
    // The other user: a second client of the same library, in the page's channel.
    void ConnectOther() {
        const ui::VoiceLibApi& api = binding->voiceLib();
        char* identity = nullptr;
        ASSERT_EQ(api.createIdentity(&identity), 0u);
        const std::string other_identity = identity;
        api.freeMemory(identity);
        ASSERT_EQ(api.spawnNewServerConnectionHandler(0, &other), 0u);
        const char* path[] = {""};
        ASSERT_EQ(api.startConnection(other, other_identity.c_str(), "127.0.0.1", server.port(), "127.0.0.1", "Listener",
                                      path, 0, "", "", ""),
                  0u);
        ASSERT_TRUE(RunUntil([&] {
            int status = 0;
            return api.getConnectionStatus(other, &status) == 0 && status == 4;
        }));
        // It hears through the same plug-in: talkers are known to a connection that plays.
        ASSERT_EQ(api.openPlaybackDevice(other, "file", "spk"), 0u);
    }
    // The page's client as the other user sees it (-1 while it cannot be read).
    int Seen(std::size_t property) {
        int value = -1;
        if (binding->voiceLib().getClientVariableAsInt(other, page_client, property, &value) != 0) return -1;
        return value;
    }
    // The own talk statuses the page heard, as "1,0,...".
    std::string OwnTalk(const std::string& key) { return When(key, "true", "window.ownTalk.join(',')"); }

    cvtest::FileBackendHarness sound;
    voice_script::PeerServer server;
    std::uint64_t other = 0;
    std::uint16_t page_client = 0;
};

TEST_F(WindowTalkTest, PushToTalkSendsOnlyWhileTheKeyIsHeld) {
    Injector inject;
    ASSERT_TRUE(inject.ok());
    Execute("CVClient.getHotkeyProfiles().then(function (r) {"
            "  var profile = (r[0] || []).filter(function (p) { return p.is_default; })[0];"
            "  return CVClient.applyHotkeyProfile(2, {uuid: profile.uuid, is_default: true, hotkeys: [{"
            "    keys: [{identifier: 'Keyboard:162'}],"
            "    down: {uuid: '0f6d2a1e-6d1b-4c1e-9a55-6a0d6a4f0a01', mode: 'PushToTalk', type: 0},"
            "    up: {uuid: '0f6d2a1e-6d1b-4c1e-9a55-6a0d6a4f0a02', mode: 'PushToTalk', type: 0}}]});"
            "}).then(function (r) { CVClient.call_method('result', 'applied', String(r[0])); });");
    ASSERT_EQ(Result("applied"), "0");
    ConnectPage("ptt");
    ConnectOther();
    // The devices are open and nothing is sent while the key is up.
    ASSERT_EQ(WhenTrue("ptt-ready", "document.getElementById('status-capture').textContent === 'Push to talk'"), "1");
    ASSERT_TRUE(RunUntil([&] { return Seen(kInputMuted) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(OwnTalk("before"), "");
    EXPECT_EQ(Seen(kTalking), 0);

    inject.key(kControlL, true);
    EXPECT_EQ(WhenTrue("held", "window.ownTalk.indexOf(1) >= 0"), "1");
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 1; }))
        << "the other user never saw the page's client talk: " << When("talks", "true", "window.talks.join(' ')");
    EXPECT_EQ(When("lit", "true", "document.getElementById('status-capture').textContent"), "Push to talk: sending");
    inject.key(kControlL, false);
    EXPECT_EQ(WhenTrue("released", "window.ownTalk[window.ownTalk.length - 1] === 0"), "1");
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 0; }));
    EXPECT_EQ(OwnTalk("after"), "1,0");
}

TEST_F(WindowTalkTest, VoiceActivationSendsSpeechAndNotTheSilenceAfterIt) {
    ConnectPage("vad");
    ConnectOther();
    // Speech turns the own talk flag on; the silence that follows turns it off again while the
    // capture goes on, and the other user sees the page's client quiet then.
    EXPECT_EQ(WhenTrue("spoke", "window.ownTalk.indexOf(1) >= 0"), "1");
    EXPECT_EQ(WhenTrue("quiet", "window.ownTalk.lastIndexOf(0) > window.ownTalk.indexOf(1)"), "1");
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 1; })) << "the other user never saw the page's client talk";
    EXPECT_TRUE(RunUntil([&] { return Seen(kTalking) == 0; })) << "the other user saw the silence as talk";
    EXPECT_EQ(When("mode", "true", "document.getElementById('status-capture').textContent"), "Voice activation");

    // The microphone muted from the toolbar: the other user sees the mark.
    Execute("document.getElementById('toolbar-mic').click();");
    EXPECT_TRUE(RunUntil([&] { return Seen(kInputMuted) == 1; })) << "the mute did not reach the other user";
    EXPECT_EQ(When("pressed", "document.getElementById('toolbar-mic').getAttribute('aria-pressed') === 'true'",
                   "document.querySelectorAll('#channel-tree .tree__client--own img[alt=\"microphone muted\"]').length"),
              "1");
}

}  // namespace
