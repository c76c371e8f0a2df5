// The audio family from a real page on the real library with the file sound plug-in: the level
// meter reports while a speech-like WAV is captured and the loopback voice peer carries it, and
// nothing once its stop has answered; the audio test records the capture and replays it into the
// playback on its own. Deadlines only bound a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "page_binding/audio_test_recorder.h"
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
    // A block written as the stop answered may still hold the replay; later ones are silent.
    const std::vector<int16_t> out = wav_samples(folder.file("page_out.wav"));
    EXPECT_EQ(peak_of(out, stopped + 2 * block, out.size()), 0);
}

// The microphone is read only while a connection uses it: once the page's connection has ended,
// its capture device is closed (the playback stays), and the file plug-in reads no more of it.
TEST_F(AudioPageTest, TheCaptureClosesWhenTheConnectionEnds) {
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
    EXPECT_EQ(playback_mode(1), 0u);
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

}  // namespace
