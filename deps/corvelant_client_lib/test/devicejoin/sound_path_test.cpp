// The whole sound path through the file plug-in: a speech-like WAV is captured, preprocessed and
// encoded with Opus; the connection hands every frame straight back as received voice, which is
// decoded, mixed and played into the plug-in's output WAV. Schedule per step: one 10 ms capture
// block, the capture queue drained, one 10 ms playback block. Reports the delay (a click found in
// both files), the correlation of the 10 ms level envelopes in dB after aligning, and the
// distortion: the share of the output's energy above 5 kHz (the input's harmonics end below 4 kHz)
// and of clipped samples, with the talker gain control on (as by default) and off.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "devicejoin/manager_links.h"
#include "fake_sound_connection.h"
#include "file_backend_harness.h"
#include "packet/incoming_packet.h"
#include "sounddevices/sounddevicemanager.h"
#include "decoding/decodemanagerclient.h"
#include "tempdir/temp_dir.h"
#include "speech_fixture.h"
#include "wav_file.h"

using speech_fixture::correlation;
using speech_fixture::envelopeDb;
using speech_fixture::onset;

namespace {

constexpr int kRate = 48000;

// Hands every sent frame back as a received voice packet of the loop-back talker.
class LoopbackConnection : public sound_fakes::FakeSoundConnection {
public:
    using FakeSoundConnection::FakeSoundConnection;
    void setDecodeManager(DecodeManagerClient* manager) { m_decode = manager; }
    uint16_t sendVoicePacket(const uint8_t* data, uint32_t length, int codec) override {
        FakeSoundConnection::sendVoicePacket(data, length, codec);
        if (m_decode)
            m_decode->on_voice_packet(getServerConnectionHandlerID(), this,
                                      std::make_unique<IncomingPacket>(data, static_cast<int>(length), m_packet_id++,
                                                                       static_cast<uint8_t>(codec)),
                                      VoiceTalkerSettings{.own = true, .ownPingDeviationMs = 0.0,
                                                          .talkerPingDeviationMs = 0.0});
        return 0;
    }

private:
    DecodeManagerClient* m_decode = nullptr;
    uint16_t m_packet_id = 1;
};

struct PathFigures {
    double delay_ms = 0;
    double correlation = 0;
    double above_5khz = 0;     // share of the output's energy above 5 kHz (the input has almost none)
    double clipped_share = 0;  // share of output samples at or beyond +-32000
};

// Runs the speech-like input through the whole path, talker gain control on or off.
PathFigures runPath(bool gain_control) {
    PathFigures figures;
    cvtest::TempDir dir;
    const size_t click_in = static_cast<size_t>(0.4 * kRate);  // where the input's click starts
    const auto input = speech_fixture::clickThenSyllables(kRate, 3.0);
    EXPECT_TRUE(writeWavFile(dir.file("in.wav"), WavFormat{kRate, 1, 16, 0}, input.data(),
                             static_cast<uint32_t>(input.size())));
    std::filesystem::create_directory(dir.file("soundbackends"));
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), dir.file("soundbackends/file_linux64.so"));

    cvtest::FileBackendHarness plugin;
    EXPECT_EQ(plugin.configure("step 1\ndevice mic capture in=" + dir.file("in.wav") + "\ndevice spk playback out=" +
                               dir.file("out.wav") + " channels=2\ndefault capture mic\ndefault playback spk\n"),
              0);
    {
        CaptureManager capture(nullptr, nullptr);
        PlaybackManager playback(PlaybackManager::Callbacks{},
                                 com::corvelant::audio::playback::GenericPlayback::Options{monotonicMilliseconds, 10, false});
        CaptureManagerLink capture_link(capture);
        PlaybackManagerLink playback_link(playback);
        SoundDeviceManager devices(&capture_link, &playback_link, nullptr, dir.path().c_str());

        LoopbackConnection connection(7, 1);
        connection.setCaptureState({0, false, false, true});
        connection.setConnectionDouble(0, "connection_ping_deviation", 0.0);
        CaptureObjects capture_objects;
        PlaybackObjects playback_objects;
        devices.lock_backends();
        EXPECT_EQ(devices.open_playback_device(&connection, "", "", &playback_objects), 0u);
        EXPECT_EQ(devices.open_capture_device(&connection, 4, 10, "", "", &capture_objects), 0u);
        devices.unlock_backends();
        if (!playback_objects.decode_manager || !playback_objects.playback) {
            ADD_FAILURE() << "no playback objects";
            return figures;
        }
        EXPECT_EQ(playback_objects.playback->setPlaybackConfigValue(&connection, "agc", gain_control ? "1" : "0"), 0);
        connection.setDecodeManager(playback_objects.decode_manager);

        const uint64_t blocks = input.size() / 480;
        for (uint64_t i = 1; i <= blocks; ++i) {
            EXPECT_EQ(plugin.control("step capture"), 0);
            // A bound on a hang only: the capture thread drains one job per step.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (capture.processedJobs() < i && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            if (capture.processedJobs() < i) {
                ADD_FAILURE() << "capture job " << i << " not processed";
                break;
            }
            EXPECT_EQ(plugin.control("step playback"), 0);
        }
        devices.lock_backends();
        (void)devices.close_capture_device(&connection);
        (void)devices.close_playback_device(&connection);
        devices.unlock_backends();
        devices.wait_for_closed_devices();
        connection.setDecodeManager(nullptr);
    }

    WavData out;
    std::string error;
    EXPECT_TRUE(readWavFile(dir.file("out.wav"), out, error)) << error;
    if (out.format.channels != 2u || out.frames() < input.size()) {
        ADD_FAILURE() << "output too short or not stereo";
        return figures;
    }
    std::vector<double> in_samples(input.begin(), input.end()), out_left(out.frames());
    const auto* o = reinterpret_cast<const int16_t*>(out.bytes.data());
    for (size_t i = 0; i < out_left.size(); ++i) out_left[i] = o[2 * i];

    const size_t click_found_in = onset(in_samples, click_in - 4800, click_in + 4800);
    const size_t click_out = onset(out_left, click_found_in, click_found_in + 12000);
    figures.delay_ms = (double(click_out) - double(click_found_in)) * 1000.0 / kRate;
    const size_t from = static_cast<size_t>(0.6 * kRate), frames = static_cast<size_t>(2.1 * kRate) / 480;
    figures.correlation = correlation(envelopeDb(in_samples, from, frames, 480),
                                      envelopeDb(out_left, from + (click_out - click_found_in), frames, 480));
    // The speech after the click: its harmonics stay below 4 kHz, so what reaches above 5 kHz is
    // distortion (clipping, a limiter working per sample) or codec noise.
    std::vector<float> speech(out_left.begin() + static_cast<std::ptrdiff_t>(from + (click_out - click_found_in)),
                              out_left.begin() + static_cast<std::ptrdiff_t>(from + (click_out - click_found_in) + frames * 480));
    for (float& v : speech) v /= 32768.0f;
    figures.above_5khz = speech_fixture::energyShareAbove(speech, kRate, 5000.0);
    size_t clipped = 0;
    for (float v : speech) clipped += std::fabs(v) >= 32000.0f / 32768.0f;
    figures.clipped_share = double(clipped) / double(speech.size());
    return figures;
}

}  // namespace

// The path with the talker gain control on (as by default) and off: a plausible delay, the level
// envelope kept, and no distortion from the gain control.
TEST(SoundPath, CaptureToPlaybackThroughTheFilePlugin) {
    for (bool gain_control : {true, false}) {
        const PathFigures f = runPath(gain_control);
        std::cout << "sound path, gain control " << (gain_control ? "on" : "off") << ": delay " << f.delay_ms
                  << " ms, envelope correlation " << f.correlation << ", energy above 5 kHz " << f.above_5khz * 100
                  << " %, clipped samples " << f.clipped_share * 100 << " %\n";
        const std::string suffix = gain_control ? "_gain_control_on" : "_gain_control_off";
        RecordProperty("delay_ms" + suffix, std::to_string(f.delay_ms));
        RecordProperty("envelope_correlation" + suffix, std::to_string(f.correlation));
        RecordProperty("energy_above_5khz" + suffix, std::to_string(f.above_5khz));
        RecordProperty("clipped_share" + suffix, std::to_string(f.clipped_share));
        EXPECT_GE(f.delay_ms, 0.0) << suffix;
        EXPECT_LE(f.delay_ms, 100.0) << suffix;
        EXPECT_GT(f.correlation, 0.9) << suffix;
        EXPECT_LT(f.above_5khz, 1e-4) << suffix;  // a per-sample clipper puts 1.5e-4 there
        EXPECT_LT(f.clipped_share, 0.001) << suffix;
    }
}
