// The whole sound path through the file plug-in: a speech-like WAV is captured, preprocessed and
// encoded with Opus; the connection hands every frame straight back as received voice, which is
// decoded, mixed and played into the plug-in's output WAV. Schedule per step: one 10 ms capture
// block, the capture queue drained, one 10 ms playback block. Reports the delay (a click found in
// both files) and the correlation of the 10 ms level envelopes in dB after aligning.
#include <gtest/gtest.h>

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
#include "wav_file.h"

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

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
                                                                       static_cast<uint8_t>(codec)));
        return 0;
    }

private:
    DecodeManagerClient* m_decode = nullptr;
    uint16_t m_packet_id = 1;
};

// A click at 0.4 s, then syllables: harmonic tones with a gliding pitch under raised-cosine
// envelopes of varying loudness, separated by short pauses.
std::vector<int16_t> speechLike(double seconds, size_t& click_at) {
    std::vector<int16_t> s(static_cast<size_t>(seconds * kRate), 0);
    click_at = static_cast<size_t>(0.4 * kRate);
    for (int i = 0; i < 48; ++i) s[click_at + i] = static_cast<int16_t>((i % 2 ? -1 : 1) * 26000);
    const double loudness[] = {9000, 4000, 12000, 6000, 2500, 10000, 7000, 3500, 11000};
    double t0 = 0.7, phase = 0;
    for (int syllable = 0; t0 + 0.2 < seconds - 0.3; ++syllable) {
        const double length = 0.16 + 0.04 * (syllable % 3), amplitude = loudness[syllable % 9];
        for (size_t i = static_cast<size_t>(t0 * kRate); i < static_cast<size_t>((t0 + length) * kRate); ++i) {
            const double t = i / double(kRate) - t0;
            const double f0 = 120 + 40 * t / length + 10 * (syllable % 4);
            phase += 2 * kPi * f0 / kRate;
            double v = 0;
            for (int k = 1; k <= 20; ++k) v += std::sin(k * phase) / k * (k < 6 ? 1.0 : 0.5);
            const double ramp = std::min({1.0, t / 0.02, (length - t) / 0.02});
            const double env = 0.5 - 0.5 * std::cos(kPi * std::max(0.0, ramp));
            s[i] = static_cast<int16_t>(std::lround(amplitude * 0.5 * v * env));
        }
        t0 += length + 0.06 + 0.03 * (syllable % 2);
    }
    return s;
}

// First sample in [from, to) whose magnitude reaches half of the largest there.
size_t onset(const std::vector<double>& x, size_t from, size_t to) {
    double peak = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    for (size_t i = from; i < to && i < x.size(); ++i)
        if (std::fabs(x[i]) >= peak / 2) return i;
    return to;
}

std::vector<double> envelopeDb(const std::vector<double>& x, size_t from, size_t frames) {
    std::vector<double> env;
    for (size_t f = 0; f < frames; ++f) {
        double power = 0;
        for (size_t i = 0; i < 480; ++i) {
            const size_t at = from + f * 480 + i;
            const double v = at < x.size() ? x[at] : 0.0;
            power += v * v;
        }
        env.push_back(10 * std::log10(power / 480 + 1.0));
    }
    return env;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

}  // namespace

TEST(SoundPath, CaptureToPlaybackThroughTheFilePlugin) {
    cvtest::TempDir dir;
    size_t click_in = 0;
    const auto input = speechLike(3.0, click_in);
    ASSERT_TRUE(writeWavFile(dir.file("in.wav"), WavFormat{kRate, 1, 16, 0}, input.data(), static_cast<uint32_t>(input.size())));
    std::filesystem::create_directory(dir.file("soundbackends"));
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), dir.file("soundbackends/file_linux64.so"));

    cvtest::FileBackendHarness plugin;
    ASSERT_EQ(plugin.configure("step 1\ndevice mic capture in=" + dir.file("in.wav") + "\ndevice spk playback out=" +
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
        ASSERT_EQ(devices.open_playback_device(&connection, "", "", &playback_objects), 0u);
        ASSERT_EQ(devices.open_capture_device(&connection, 4, 10, "", "", &capture_objects), 0u);
        devices.unlock_backends();
        ASSERT_NE(playback_objects.decode_manager, nullptr);
        connection.setDecodeManager(playback_objects.decode_manager);

        const uint64_t blocks = input.size() / 480;
        for (uint64_t i = 1; i <= blocks; ++i) {
            ASSERT_EQ(plugin.control("step capture"), 0);
            while (capture.processedJobs() < i) std::this_thread::yield();
            ASSERT_EQ(plugin.control("step playback"), 0);
        }
        devices.lock_backends();
        devices.close_capture_device(&connection);
        devices.close_playback_device(&connection);
        devices.unlock_backends();
        devices.wait_for_closed_devices();
        connection.setDecodeManager(nullptr);
    }

    WavData out;
    std::string error;
    ASSERT_TRUE(readWavFile(dir.file("out.wav"), out, error)) << error;
    ASSERT_EQ(out.format.channels, 2u);
    ASSERT_GE(out.frames(), input.size());
    std::vector<double> in_samples(input.begin(), input.end()), out_left(out.frames());
    const auto* o = reinterpret_cast<const int16_t*>(out.bytes.data());
    for (size_t i = 0; i < out_left.size(); ++i) out_left[i] = o[2 * i];

    const size_t click_found_in = onset(in_samples, click_in - 4800, click_in + 4800);
    const size_t click_out = onset(out_left, click_found_in, click_found_in + 12000);
    const double delay_ms = (double(click_out) - double(click_found_in)) * 1000.0 / kRate;
    const size_t from = static_cast<size_t>(0.6 * kRate), frames = static_cast<size_t>(2.1 * kRate) / 480;
    const double corr = correlation(envelopeDb(in_samples, from, frames),
                                    envelopeDb(out_left, from + (click_out - click_found_in), frames));
    std::cout << "sound path: delay " << delay_ms << " ms, envelope correlation " << corr << "\n";
    RecordProperty("delay_ms", std::to_string(delay_ms));
    RecordProperty("envelope_correlation", std::to_string(corr));
    EXPECT_GE(delay_ms, 0.0);
    EXPECT_LE(delay_ms, 100.0);
    EXPECT_GT(corr, 0.9);
}
