// The audio family from a real page on the real library with the file sound plug-in: the level
// meter reports while a speech-like WAV is captured and the loopback voice peer carries it, and
// nothing once its stop has answered; the audio test records the capture and replays it into the
// playback on its own. Then the program's own page: its Settings > Sound section measures the
// microphone with a bar, takes the voice-activation threshold from a drag and the arrow keys,
// lets the user hear their own voice, and shows what was stored after a restart. Deadlines only
// bound a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_ui_page_host.h"
#include "held_call_host.h"
#include "page_binding/audio_test_recorder.h"
#include "pulse_server.h"
#include "sound_page_host.h"
#include "x_key_injector.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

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
var enters = {};
CVClient.on('clientMoveEvent', function (e) {
  if (e.visibility != 0 || e.sc_handler_id != 1) return;  // the page's own connection only
  enters[e.client_id] = (enters[e.client_id] || 0) + 1;
  res('enter ' + e.client_id + ' ' + enters[e.client_id], e.sc_handler_id);
});
function mute(id, client) {
  CVClient.requestSetClientsMute(id, [client], true).then(function (r) { res('mute', r[0]); }, function (e) { res('mute', 'refused ' + e); });
}
</script><script>res('loaded', 1);</script>)";

constexpr int kRate = file_sound::kRateHz;

// The 16-bit samples a playback device wrote so far (its header's sizes are fixed only on close,
// so the data runs to the end of the file).
std::vector<int16_t> wav_samples(const std::string& path) {
    const std::string data = binding_page::ReadFile(path);
    std::vector<int16_t> samples;
    const size_t at = data.find("data");
    if (at == std::string::npos) return samples;
    for (size_t i = at + 8; i + 1 < data.size(); i += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8)));
    return samples;
}

int peak_of(const std::vector<int16_t>& samples, size_t from, size_t to) {
    int peak = 0;
    for (size_t i = from; i < to && i < samples.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
}

// Whether the 10 ms of `block` (at least one sample loud) appear in `source`, sample for sample
// within a rounding step.
bool holds_block(const std::vector<int16_t>& source, const int16_t* block, size_t n) {
    for (size_t at = 0; at + n <= source.size(); ++at) {
        size_t i = 0;
        while (i < n && std::abs(source[at + i] - block[i]) <= 1) ++i;
        if (i == n) return true;
    }
    return false;
}

class AudioPageTest : public binding_page::SoundPageHost {
protected:
    AudioPageTest() : SoundPageHost(kIndex) {}

    void Release() override { StopOther(); }

    // A second client of the same library on the peer, under `identity`; its client id.
    std::uint16_t StartOther(const std::string& identity) {
        const ui::VoiceLibApi& api = binding->voiceLib();
        std::uint16_t id = 0;
        EXPECT_EQ(api.spawnNewServerConnectionHandler(0, &other), 0u);
        const char* path[] = {""};
        EXPECT_EQ(api.startConnection(other, identity.c_str(), "127.0.0.1", server.port(), "127.0.0.1", "Other",
                                      path, 0, "", "", ""),
                  0u);
        EXPECT_TRUE(RunUntil([&] {
            int status = 0;
            return api.getConnectionStatus(other, &status) == 0 && status == 4;
        }));
        EXPECT_EQ(api.getClientID(other, &id), 0u);
        return id;
    }
    // Ends the second client; with `wait`, once its leave went through.
    void StopOther(bool wait = false) {
        if (other == 0 || !binding) return;
        const ui::VoiceLibApi& api = binding->voiceLib();
        (void)api.stopConnection(other, "");
        if (wait) {
            EXPECT_TRUE(RunUntil([&] {
                int status = 0;
                return api.getConnectionStatus(other, &status) == 0 && status == 0;
            }));
        }
        (void)api.destroyServerConnectionHandler(other);
        other = 0;
    }

    std::uint64_t other = 0;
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

TEST_F(AudioPageTest, AudioTestRecordsTheCaptureAndReplaysItIntoThePlaybackOnItsOwn) {
    Execute("connect(" + std::to_string(server.port()) + ");");
    ASSERT_EQ(Result("connected"), "1 0 0");
    Execute("call('record', 'audioTest', [1, 0]);");
    ASSERT_EQ(Result("record"), "0");
    ASSERT_TRUE(RunUntil([&] { return binding->audio_test().recorded_samples() >= 2 * kRate; }, 120));
    Execute("call('stop recording', 'audioTest', [1, 2]);");
    ASSERT_EQ(Result("stop recording"), "0");
    const size_t recorded = binding->audio_test().recorded_samples();
    EXPECT_GE(recorded, static_cast<size_t>(2 * kRate));

    // With the capture closed nothing else plays: what the playback writes is the replay alone.
    Execute("call('close capture', 'closeAudioDevice', [1, 1]);");
    ASSERT_EQ(Result("close capture"), "0");
    const size_t before = wav_samples(folder.file("page_out.wav")).size();
    Execute("call('replay', 'audioTest', [1, 4]);");
    ASSERT_EQ(Result("replay"), "0");
    const std::vector<int16_t> speech = wav_samples(folder.file("speech.wav"));
    ASSERT_GT(speech.size(), 0u);
    const size_t block = kRate / 100;
    size_t loud_blocks = 0, held_blocks = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
            const std::vector<int16_t> out = wav_samples(folder.file("page_out.wav"));
            if (out.size() < before + recorded) return false;
            loud_blocks = held_blocks = 0;
            for (size_t at = before; at + block <= before + recorded; at += block) {
                if (peak_of(out, at, at + block) < 1000) continue;
                ++loud_blocks;
                if (holds_block(speech, out.data() + at, block)) ++held_blocks;
                if (loud_blocks == 20) break;
            }
            return true;
        },
        120));
    // The replay is the captured speech itself, not merely sound. On a loaded machine the device can
    // meet a chunk the replay has not handed over yet and write a short gap, so a block that straddles
    // one is not found whole; anything but the recorded speech matches none at all.
    EXPECT_EQ(loud_blocks, 20u);
    EXPECT_GE(held_blocks, 16u);

    Execute("call('stop replay', 'audioTest', [1, 5]);");
    ASSERT_EQ(Result("stop replay"), "0");
    const size_t stopped = wav_samples(folder.file("page_out.wav")).size();
    ASSERT_TRUE(RunUntil([&] { return wav_samples(folder.file("page_out.wav")).size() >= stopped + kRate; }, 120));
    // What the device had taken before the stop answered still plays (on a loaded machine some
    // blocks of it); half a second later the playback is silent and stays so.
    const std::vector<int16_t> out = wav_samples(folder.file("page_out.wav"));
    EXPECT_EQ(peak_of(out, stopped + kRate / 2, out.size()), 0);
}

// The microphone is read only while a connection uses it, and the devices that others see marked
// are those really open: once the page's connection has ended, its capture and playback devices
// are closed (the next start opens them again and tells the server).
TEST_F(AudioPageTest, TheDevicesCloseWhenTheConnectionEnds) {
    Execute("connect(" + std::to_string(server.port()) + ");");
    ASSERT_EQ(Result("connected"), "1 0 0");
    const ui::VoiceLibApi& api = binding->voiceLib();
    auto capture_mode = [&](std::uint64_t id) {
        char* mode = nullptr;
        const unsigned int code = api.getCurrentCaptureMode(id, &mode);
        if (mode) api.freeMemory(mode);
        return code;
    };
    auto playback_mode = [&](std::uint64_t id) {
        char* mode = nullptr;
        const unsigned int code = api.getCurrentPlaybackMode(id, &mode);
        if (mode) api.freeMemory(mode);
        return code;
    };
    ASSERT_EQ(capture_mode(1), 0u);
    Execute("call('stop', 'stopConnection', [1, 'bye']);");
    ASSERT_EQ(Result("stop"), "0");
    EXPECT_TRUE(RunUntil([&] { return capture_mode(1) == 2308u; }, 60));
    EXPECT_TRUE(RunUntil([&] { return playback_mode(1) == 2309u; }, 60));
}

// A remembered mute follows the person: the peer's second client is muted through the page, leaves
// (the peer tells the page's library that its muted client is gone) and enters again under the
// same identity, and the page's side mutes it again with a second "clientmute".
TEST_F(AudioPageTest, ARememberedMuteIsAppliedWhenTheClientEntersAgain) {
    server.script().setAnnounceUniqueIds(true);
    Execute("connect(" + std::to_string(server.port()) + ");");
    ASSERT_EQ(Result("connected"), "1 0 0");
    const ui::VoiceLibApi& api = binding->voiceLib();
    char* created = nullptr;
    ASSERT_EQ(api.createIdentity(&created), 0u);
    const std::string identity = created;
    api.freeMemory(created);

    const std::uint16_t client = StartOther(identity);
    const std::string entered = "enter " + std::to_string(client);
    ASSERT_EQ(Result(entered + " 1"), "1");
    Execute("mute(1, " + std::to_string(client) + ");");
    // The page is answered only after the peer's answer to the command it received.
    ASSERT_EQ(Result("mute"), "0");
    EXPECT_EQ(server.script().commandCount("clientmute"), 1u);
    int muted = 0;
    ASSERT_EQ(api.getClientVariableAsInt(1, client, 16, &muted), 0u);
    EXPECT_EQ(muted, 1);

    StopOther(/*wait=*/true);
    ASSERT_TRUE(RunUntil([&] {
        return api.getClientVariableAsInt(1, client, 16, &muted) == 0 && muted == 0;
    })) << "the library still counts the client that left as muted";
    ASSERT_EQ(StartOther(identity), client);  // the peer hands out the lowest free id again
    ASSERT_EQ(Result(entered + " 2"), "1");
    EXPECT_TRUE(RunUntil([&] { return server.script().commandCount("clientmute") == 2; }));
    EXPECT_TRUE(RunUntil([&] { return api.getClientVariableAsInt(1, client, 16, &muted) == 0 && muted == 1; }));
}

// Settings > Sound of the program's page with the file sound plug-in capturing speech-like sound
// in a loop and no connection: the section's own sound check opens the devices.
class SoundSectionTest : public binding_page::ClientUiPageHost {
protected:
    void Configure(ui::BindingSetup& setup) override {
        file_sound::write_speech_wav(folder.file("speech.wav"));
        ASSERT_EQ(sound.configure(file_sound::settings(folder.file("speech.wav"), folder.file("page_out.wav"))), 0);
        setup.folders.program = cvtest::FileBackendHarness::resources();
    }
    // The default identity, as the first start makes it: the start's own making of it would hold
    // the page calls back on a loaded machine.
    void Prepare() override {
        ClientUiPageHost::Prepare();
        binding->identitySync().ensure_default_items("Page", [] {});
    }
    // Settings > Sound from the toolbar, once its sound systems are listed and the file plug-in's
    // are chosen (a person picks them in the lists).
    void OpenSound() {
        Execute("document.getElementById('toolbar-settings').click();"
                "document.querySelector('[data-section=settings-sound]').click();");
        ASSERT_EQ(When("listed", "document.getElementById('audio-mode-1').options.length > 1 &&"
                                 " document.getElementById('audio-device-1').options.length > 0", "1"),
                  "1");
        Execute("['audio-mode-0', 'audio-mode-1'].forEach(function (id) {"
                "  var list = document.getElementById(id);"
                "  if (list.value !== 'file') { list.value = 'file'; list.dispatchEvent(new Event('change')); }"
                "});");
    }
    void CloseSettings() { Execute("CVUI.closeDialog('settings-dialog');"); }
    // The stored talk settings, read back through the page.
    nlohmann::json Stored(const std::string& key) {
        Execute("CVClient.getJsonBlob('talk_settings').then(function (r) { CVClient.call_method('result', '" + key +
                "', r[1]); });");
        nlohmann::json stored = nlohmann::json::parse(Result(key), nullptr, /*allow_exceptions=*/false);
        return stored.is_object() ? stored : nlohmann::json::object();
    }
    // The connection handlers the library holds.
    std::size_t Handlers() {
        const ui::VoiceLibApi& api = binding->voiceLib();
        std::uint64_t* list = nullptr;
        if (api.getServerConnectionHandlerList(&list) != 0 || !list) return 0;
        std::size_t n = 0;
        while (list[n] != 0) ++n;
        api.freeMemory(list);
        return n;
    }
    // The page's point at `fraction` of the level meter's width, as "x y".
    std::string MeterPoint(double fraction) {
        const std::string point = When("meter-" + std::to_string(fraction), "true",
                    "(function (r) { return Math.round(r.left + r.width * " + std::to_string(fraction) +
                    ") + ' ' + Math.round(r.top + r.height / 2); })"
                    "(document.getElementById('audio-level').getBoundingClientRect())");
        return point;
    }

    cvtest::FileBackendHarness sound;
};

TEST_F(SoundSectionTest, TheBarFollowsTheMicrophoneAndTheThresholdIsDraggedAndKeyedIntoTheSettings) {
    binding_page::Injector inject;
    ASSERT_TRUE(inject.ok());
    OpenSound();
    // The speech's syllables and the pauses between them: the bar goes up and down.
    Execute("window.levels = [];"
            "new MutationObserver(function () {"
            "  var l = document.getElementById('audio-level').getAttribute('data-level');"
            "  if (l !== null) window.levels.push(Number(l));"
            "}).observe(document.getElementById('audio-level'), {attributes: true});");
    EXPECT_EQ(When("moved", "window.levels.length > 20 && Math.max.apply(null, window.levels) > 0 &&"
                            " Math.min.apply(null, window.levels) < -30", "1"),
              "1")
        << When("levels", "true", "window.levels.join(' ')");
    EXPECT_EQ(When("bar", "parseFloat(document.getElementById('audio-level-bar').style.width) > 50", "1"), "1");

    // A person drags the threshold line from where it is to three quarters of the scale: the
    // settings hold the level there (-50 dB to +20 dB across the bar).
    // The test's window is small: a person scrolls the meter into view first.
    Execute("document.getElementById('audio-level').scrollIntoView({block: 'center'});");
    ASSERT_TRUE(inject.pressPage(PagePoint("capture-vad-handle")));
    ASSERT_EQ(When("pressed", "document.activeElement === document.getElementById('capture-vad-handle')", "1"), "1");
    for (const double at : {0.3, 0.5, 0.75}) {
        ASSERT_TRUE(inject.movePage(MeterPoint(at)));
        ASSERT_EQ(When("at " + std::to_string(at), "true", "1"), "1");  // the page has seen the move
    }
    inject.release();
    // Let go, the line stays where it was dropped and the level there is stored.
    EXPECT_TRUE(RunUntil([&] {
        results.take("after drag");
        return Stored("after drag").value("vad_level", -40) != -40;
    }));
    EXPECT_EQ(Stored("dropped").value("vad_level", 0), 3);  // -50 + 0.75 * 70 = 2.5, rounded
    EXPECT_EQ(When("dropped line", "true", "document.getElementById('capture-vad-handle').getAttribute('aria-valuenow')"),
              "3");
    // The line has the focus now; the arrow key moves it by one.
    inject.key(binding_page::kRight, true);
    inject.key(binding_page::kRight, false);
    EXPECT_TRUE(RunUntil([&] {
        results.take("after key");
        return Stored("after key").value("vad_level", 0) == 4;
    }));
    EXPECT_EQ(When("shown", "true", Text("capture-vad-value")), "4 dB");

    // Closed, the section gives up its sound check: the handler it made is gone again.
    EXPECT_EQ(Handlers(), 1u);
    CloseSettings();
    EXPECT_TRUE(RunUntil([&] { return Handlers() == 0; }));
}

TEST_F(SoundSectionTest, TestPlaysTheOwnVoiceAndAMissingMicrophoneIsToldInWords) {
    OpenSound();
    ASSERT_EQ(When("measuring", "document.getElementById('audio-level').hasAttribute('data-level')", "1"), "1");
    // Before the test the speakers play nothing.
    const size_t before = wav_samples(folder.file("page_out.wav")).size();
    ASSERT_TRUE(RunUntil([&] { return wav_samples(folder.file("page_out.wav")).size() > before + kRate / 2; }, 60));
    EXPECT_EQ(peak_of(wav_samples(folder.file("page_out.wav")), 0, SIZE_MAX), 0);

    Execute("document.getElementById('audio-test').click();");
    EXPECT_EQ(When("testing", Text("audio-test") + " === 'Stop test'", Text("audio-status")),
              "Speak now: you hear yourself as others would.");
    const size_t started = wav_samples(folder.file("page_out.wav")).size();
    EXPECT_TRUE(RunUntil([&] {
        const std::vector<int16_t> out = wav_samples(folder.file("page_out.wav"));
        return peak_of(out, started, out.size()) > 1000;
    }, 60)) << "the own voice never reached the speakers";
    Execute("document.getElementById('audio-test').click();");
    EXPECT_EQ(When("ended", Text("audio-status") + " === 'The test has ended.'", Text("audio-test")), "Test");

    // The microphone goes away (its device closed under the sound check): the test says so.
    ASSERT_EQ(Handlers(), 1u);
    std::uint64_t* list = nullptr;
    ASSERT_EQ(binding->voiceLib().getServerConnectionHandlerList(&list), 0u);
    const std::uint64_t check = list[0];
    binding->voiceLib().freeMemory(list);
    ASSERT_EQ(binding->voiceLib().closeCaptureDevice(check), 0u);
    Execute("document.getElementById('audio-test').click();");
    EXPECT_EQ(When("refused", Text("audio-status") + ".indexOf('(') > 0", Text("audio-status")),
              "The test did not start: no capture device available (2308)");
    EXPECT_EQ(When("not testing", "true", Text("audio-test")), "Test");
}

TEST_F(SoundSectionTest, WhatWasChosenShowsAfterARestart) {
    OpenSound();
    Execute("document.getElementById('capture-mode-continuous').click();"
            "var volume = document.getElementById('audio-volume');"
            "volume.value = '-12'; volume.dispatchEvent(new Event('input')); volume.dispatchEvent(new Event('change'));"
            "document.getElementById('audio-aec').click();"
            "document.getElementById('audio-denoise').click();"
            "document.getElementById('audio-agc').click();");
    ASSERT_TRUE(RunUntil([&] {
        results.take("stored");
        const nlohmann::json s = Stored("stored");
        return s.value("capture_mode", "") == "continuous" && s.value("playback_volume", 0) == -12 &&
               s.value("aec", false) && !s.value("denoise", true) && s.value("agc", false) && s.contains("capture") &&
               s["capture"].is_object() && s["capture"].value("mode", "") == "file";
    }));
    CloseSettings();

    // The program starts again over the same settings file, and its window loads anew.
    Rebuild();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ReloadUntilTitle("Corvelant #/main")) << title();
    Execute("document.getElementById('toolbar-settings').click();");
    EXPECT_EQ(When("restored", "document.getElementById('audio-mode-1').value === 'file'",
                   "[document.querySelector('input[name=capture-mode]:checked').value,"
                   " document.getElementById('audio-volume').value, document.getElementById('audio-volume-value').textContent,"
                   " document.getElementById('audio-aec').checked, document.getElementById('audio-denoise').checked,"
                   " document.getElementById('audio-agc').checked, document.getElementById('audio-mode-0').value].join(' ')"),
              "continuous -12 -12 dB true false true file");
}

// The sound section asks each connection whether it captures before it makes its own sound check;
// that question is held on the message-handler thread, where page calls run.
class HeldSoundQuestionTest : public binding_page::HeldCallHost<SoundSectionTest> {
protected:
    void Configure(ui::BindingSetup& setup) override {
        HeldCallHost::Configure(setup);
        setup.voice_lib.getCurrentCaptureMode = &mode;
    }
    // The file plug-in's devices open now, as "device type" lines, from its log of calls.
    std::multiset<std::string> OpenDevices() {
        std::map<std::string, std::string> open;  // "device type open-id" -> "device type"
        std::istringstream calls(sound.calls());
        // One call a line; some ("initialize", "wait") have no device.
        for (std::string line; std::getline(calls, line);) {
            std::istringstream words(line);
            std::string verb, device, type, id;
            if (!(words >> verb >> device >> type >> id)) continue;
            if (verb == "open") open[device + " " + type + " " + id] = device + " " + type;
            if (verb == "close") open.erase(device + " " + type + " " + id);
        }
        std::multiset<std::string> out;
        for (const auto& entry : open) out.insert(entry.second);
        return out;
    }

    voice_script::PeerServer server;

private:
    static unsigned int mode(std::uint64_t id, char** result) {
        hold_on_handler_thread();
        return real_.getCurrentCaptureMode(id, result);
    }
};

// What a person did: with a connection whose microphone is not open, opened Settings' sound
// section and closed the dialog before the section had its answer. The answer comes late; the
// sound check it would have started is not left with the microphone and speakers open.
TEST_F(HeldSoundQuestionTest, SettingsClosedBeforeTheSoundSectionsAnswerLeavesNoDeviceOfTheSoundCheckOpen) {
    // The file devices are the chosen ones from now on (stored), and the section closes again.
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-sound]').click();");
    ASSERT_EQ(When("modes", "document.getElementById('audio-mode-1').options.length > 0",
                   "Array.prototype.map.call(document.getElementById('audio-mode-1').options,"
                   "  function (o) { return o.value; }).indexOf('file') >= 0"), "true");
    Execute("['audio-mode-0', 'audio-mode-1'].forEach(function (id) {"
            "  var list = document.getElementById(id);"
            "  if (list.value !== 'file') { list.value = 'file'; list.dispatchEvent(new Event('change')); }"
            "});");
    ASSERT_EQ(When("measuring", "document.getElementById('audio-level').hasAttribute('data-level')", "1"), "1");
    CloseSettings();
    ASSERT_TRUE(RunUntil([&] { return Handlers() == 0 && OpenDevices().empty(); })) << sound.calls();

    Execute("CVServers.connectTo('127.0.0.1', " + std::to_string(server.port()) + ", {nickname: 'Ann'});");
    ASSERT_EQ(When("on", "CVServers.all().length === 1 && CVServers.all()[0].status === 4", "1"), "1");
    std::uint64_t* list = nullptr;
    ASSERT_EQ(binding->voiceLib().getServerConnectionHandlerList(&list), 0u);
    const std::uint64_t connection = list[0];
    binding->voiceLib().freeMemory(list);
    // Once the page opened the connection's devices (after its status 4), its microphone is
    // closed: the section would make its own sound check.
    ASSERT_TRUE(RunUntil([&] { return OpenDevices().count("mic 2") == 1 && OpenDevices().count("spk 1") == 1; }))
        << sound.calls();
    (void)binding->voiceLib().closeCaptureDevice(connection);
    ASSERT_TRUE(RunUntil([&] { return OpenDevices().count("mic 2") == 0; })) << sound.calls();
    const std::multiset<std::string> before = OpenDevices();

    Arm();
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-sound]').click();");
    ASSERT_TRUE(RunUntil([&] { return Held(); }));
    CloseSettings();
    // Read through the title: a page call would wait behind the held one.
    Execute("(function poll() {"
            "  if (document.getElementById('settings-dialog').hidden) document.title = 'closed';"
            "  else setTimeout(poll, 20);"
            "})();");
    ASSERT_TRUE(RunUntil([&] { return title() == "closed"; })) << title();
    release();
    // The late answer is handled (a later page call answers after it); then nothing of the
    // sound check is open, and no handler of its own is left.
    ASSERT_EQ(When("after", "true", "1"), "1");
    Execute("CVClient.getAudioCurrentMode(" + std::to_string(connection) + ", 0).then(function () {"
            "  setTimeout(function () { CVClient.call_method('result', 'settled', '1'); }, 500); });");
    ASSERT_EQ(Result("settled"), "1");
    EXPECT_TRUE(RunUntil([&] { return Handlers() == 1 && OpenDevices() == before; }, 20))
        << "handlers " << Handlers() << ", open before " << before.size() << "\n" << sound.calls();
}

// The section's lists of sound systems asked when it shows; the microphone's is held on the
// message-handler thread, where page calls run, so every later call waits behind it.
class HeldSoundListsTest : public binding_page::HeldCallHost<SoundSectionTest> {
protected:
    void Configure(ui::BindingSetup& setup) override {
        HeldCallHost::Configure(setup);
        setup.voice_lib.getCaptureModeList = &modes;
    }

private:
    static unsigned int modes(char*** result) {
        hold_on_handler_thread();
        return real_.getCaptureModeList(result);
    }
};

// What a person did: opened the sound settings again and chose another microphone system before
// the section's lists came. The choice and its own device list stay; the lists that answer the
// section's opening are not drawn over them.
TEST_F(HeldSoundListsTest, AModeChosenWhileTheSectionsListsAreOnTheirWayStaysWithItsDevices) {
    OpenSound();
    ASSERT_TRUE(RunUntil([&] {
        results.take("file chosen");
        const nlohmann::json s = Stored("file chosen");
        return s.contains("capture") && s["capture"].is_object() && s["capture"].value("mode", "") == "file";
    }));
    const std::string other = When("other", "true",
        "Array.prototype.map.call(document.getElementById('audio-mode-1').options, function (o) { return o.value; })"
        ".filter(function (v) { return v !== 'file'; })[0] || ''");
    ASSERT_NE(other, "");
    CloseSettings();

    Arm();
    Execute("document.getElementById('toolbar-settings').click();");
    ASSERT_TRUE(RunUntil([&] { return Held(); }));
    // Read through the title: a page call would wait behind the held one.
    Execute("var modes = document.getElementById('audio-mode-1');"
            "modes.value = '" + other + "'; modes.dispatchEvent(new Event('change'));"
            "document.title = 'chosen ' + modes.value;");
    ASSERT_TRUE(RunUntil([&] { return title() == "chosen " + other; })) << title();
    // The other system's devices, asked behind the held list; then one more call, asked once
    // that answer came: every list the section asked has come before it answers.
    Execute("CVClient.getAudioDeviceList(1, '" + other + "').then(function (listed) {"
            "  window.otherDevices = (listed[1] || []).map(function (d) { return String(d.id); })"
            "    .filter(function (id, at, all) { return id !== '' && id !== 'default' && all.indexOf(id) === at; }).join(',');"
            "  return CVClient.getAudioModeList(1);"
            "}).then(function () { CVClient.call_method('result', 'settled', '1'); });");
    release();
    ASSERT_EQ(Result("settled"), "1");
    const std::string shown = When("shown", "true",
        "document.getElementById('audio-mode-1').value + '|' + Array.prototype.map.call("
        "  document.getElementById('audio-device-1').options, function (o) { return o.value; })"
        "  .filter(function (v) { return v !== ''; }).join(',') + '|' + window.otherDevices");
    const std::string mode = shown.substr(0, shown.find('|'));
    const std::string lists = shown.substr(shown.find('|') + 1);
    EXPECT_EQ(mode, other);
    EXPECT_EQ(lists.substr(0, lists.find('|')), lists.substr(lists.find('|') + 1)) << "shown|listed: " << lists;
    EXPECT_TRUE(RunUntil([&] {
        results.take("other stored");
        const nlohmann::json s = Stored("other stored");
        return s.contains("capture") && s["capture"].is_object() && s["capture"].value("mode", "") == other;
    }));
}

}  // namespace

// Settings > Sound with every plug-in of the build, on a sound server of the test's own: the
// server's mode is offered first with its devices by their names, and a sink loaded or unloaded
// while the settings are open appears in or leaves the device list.
class SoundServerSectionTest : public binding_page::ClientUiPageHost {
protected:
    void Configure(ui::BindingSetup& setup) override { setup.folders.program = cvtest::FileBackendHarness::resources(); }
    void Prepare() override {
        ClientUiPageHost::Prepare();
        binding->identitySync().ensure_default_items("Page", [] {});
    }
    static std::string Options(const std::string& id) {
        return "Array.prototype.map.call(document.getElementById('" + id +
               "').options, function (o) { return o.value + '=' + o.text; }).join(',')";
    }

    pulsetest::PulseServer server{"load-module module-null-sink sink_name=spk "
                                  "sink_properties=device.description=Speakers\nset-default-sink spk\n"};
};

TEST_F(SoundServerSectionTest, ItsModeComesFirstAndItsDeviceListFollowsTheServer) {
    Execute("document.getElementById('toolbar-settings').click();"
            "document.querySelector('[data-section=settings-sound]').click();");
    EXPECT_EQ(When("modes", "document.getElementById('audio-mode-0').options.length > 2", Options("audio-mode-0")),
              "pulse=Desktop sound server,alsa=ALSA device,file=File (for tests)");
    // The file system, chosen, says that it plays to nowhere; the desktop's says nothing more.
    const std::string note = "(document.getElementById('audio-mode-note-0').hidden ? '' : "
                             "document.getElementById('audio-mode-note-0').textContent)";
    EXPECT_EQ(When("no note", "true", note), "");
    Execute("var list = document.getElementById('audio-mode-0'); list.value = 'file'; list.dispatchEvent(new Event('change'));");
    EXPECT_EQ(When("file note", note + " !== ''", note), "The file sound system plays to nowhere: nothing is heard from it.");
    Execute("list.value = 'pulse'; list.dispatchEvent(new Event('change'));");
    EXPECT_EQ(When("note gone", note + " === ''", note), "");
    EXPECT_EQ(When("devices", "document.getElementById('audio-device-0').options.length > 1", Options("audio-device-0")),
              "=Default,spk=Speakers");

    const std::string module = server.control("load-module module-null-sink sink_name=usb "
                                              "\"sink_properties=\\\"device.description='USB Headset'\\\"\"");
    ASSERT_NE(module, "");
    EXPECT_EQ(When("plugged", Options("audio-device-0") + ".indexOf('usb=') >= 0", Options("audio-device-0")),
              "=Default,spk=Speakers,usb=USB Headset");
    ASSERT_NE(server.control("unload-module " + module.substr(0, module.find('\n'))), "");
    EXPECT_EQ(When("unplugged", Options("audio-device-0") + ".indexOf('usb=') < 0", Options("audio-device-0")),
              "=Default,spk=Speakers");
}

// A connection's devices on the sound server of the test, one of them taken away while it runs
// (a headset unplugged): the window says so in a sentence, and again when it is back; the other
// device stays as it was.
class LostSoundDeviceTest : public SoundServerSectionTest {
protected:
    std::string Port() const { return std::to_string(voice.port()); }
    voice_script::PeerServer voice;
};

TEST_F(LostSoundDeviceTest, UnpluggedSpeakersAreToldInASentenceAndAgainWhenTheyAreBack) {
    const auto load = [&] {
        return server.control("load-module module-null-sink sink_name=usb "
                              "\"sink_properties=\\\"device.description='USB Headset'\\\"\"");
    };
    const std::string module = load();
    ASSERT_NE(module, "");
    ASSERT_NE(server.control("load-module module-null-source source_name=mic"), "");
    // The headset's speakers and a microphone of its own, as chosen in Settings.
    Execute("CVTalk.update({playback: {mode: 'pulse', device: 'usb'}, capture: {mode: 'pulse', device: 'mic'}});"
            "CVConnectDialog.open({});"
            "document.getElementById('connect-address').value = '127.0.0.1';"
            "document.getElementById('connect-port').value = '" + Port() + "';"
            "document.getElementById('connect-nickname').value = 'Ann';"
            "document.getElementById('connect-button').click();");
    const std::string own = "document.querySelector('#channel-tree .tree__client--own')";
    ASSERT_EQ(When("connected", "document.getElementById('status-text').textContent === 'Connected to Loopback Server' && " +
                                    own + " && " + own + ".querySelectorAll('[aria-label^=\"no \"]').length === 0",
                   "1"),
              "1");
    const std::string told = "(function () { var t = document.getElementById('chat-log').textContent;"
                             "  var at = t.indexOf('Your '); return at < 0 ? '' : t.slice(at); })()";
    const std::string bar = "document.getElementById('status-capture').textContent";

    ASSERT_NE(server.control("unload-module " + module.substr(0, module.find('\n'))), "");
    const std::string lost =
        "Your speakers \u201cUSB Headset\u201d were unplugged or stopped: sound comes back when they return, or choose "
        "others in Settings.";
    EXPECT_EQ(When("lost", told + ".indexOf('were unplugged') > 0", told + " + '|' + " + bar), lost + "|Voice activation \u00b7 speakers gone");
    ASSERT_NE(load(), "");
    const std::string back = When("back", told + ".indexOf('are back') > 0", told + " + '|' + " + bar);
    EXPECT_NE(back.find("Your speakers \u201cUSB Headset\u201d are back.|Voice activation"), std::string::npos) << back;
    EXPECT_EQ(back.find("gone"), std::string::npos) << back;
    // The microphone was never gone.
    EXPECT_EQ(When("microphone", "true", told + ".indexOf('microphone')"), "-1");
}
