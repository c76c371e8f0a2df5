#include "capture/genericcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fake_sound_connection.h"
#include "preprocess/preprocess_speex.h"
#include "recording_encoder.h"

namespace {

using com::corvelant::audio::Audio_Buffer;
using com::corvelant::audio::PreProcessBase;
using com::corvelant::audio::Sample_Rate_Converter;

// Records the chunks and flags it is handed.
class RecordingPreProcess final : public PreProcessBase {
public:
    RecordingPreProcess() : PreProcessBase(nullptr, 48000) {}
    struct Call {
        uint64_t samples;
        int32_t rate;
        bool allowed;
        bool present;
    };
    uint16_t getInfoValue(std::string_view, float&) override { return 0; }
    uint16_t getConfigValue(std::string_view, std::string&) override { return 0; }
    uint16_t setConfigValue(std::string_view, std::string_view) override { return 0; }
    void setEncoder(int32_t, EncodeBase*) override {}
    bool isEchoCanceling() const override { return false; }
    int32_t encoderChannelCount() const override { return 1; }
    void process(Audio_Buffer* chunk, int32_t rate, bool allowed, bool, bool, int32_t) override {
        calls.push_back({chunk ? chunk->frameCount() * chunk->channelCount() : 0, rate, allowed, chunk != nullptr});
    }
    std::vector<Call> calls;
};

int g_hook_frames = 0;
void refusingHook(uint64_t, short*, int frames, int, int* flags) {
    g_hook_frames = frames;
    *flags |= 1;
}

CaptureJob jobOf(int frames, int channels) {
    CaptureJob job;
    job.captureSamples.assign(size_t(frames) * channels + 7, 100);  // longer than the frame count says
    job.captureFrameCount = frames;
    job.echoSamples = std::vector<int16_t>(960, 5);
    job.echoFrameCount = 480;
    job.echoSampleRate = 48000;
    job.echoChannelCount = 2;
    return job;
}

TEST(GenericCapture, ChunksAreTenMillisecondsOfTheDeviceRate) {
    struct Row {
        uint32_t rate;
        uint32_t channels;
        uint64_t chunkSamples;
    };
    for (Row row : {Row{48000, 2, 960}, Row{44100, 1, 441}, Row{16000, 1, 160}}) {
        sound_fakes::FakeSoundConnection connection;
        connection.setCaptureState({0, false, false, true});
        Sample_Rate_Converter<short> resampler;
        RecordingPreProcess pre;
        int error = -1;
        {
            GenericCapture capture(nullptr, &resampler, &pre, &connection, row.rate, row.channels, error);
            ASSERT_EQ(error, 0);
            const int chunk = int(row.rate / 100);
            capture.process_job(jobOf(chunk + chunk / 2, int(row.channels)));
            capture.process_job(jobOf(chunk - chunk / 2, int(row.channels)));
        }
        ASSERT_EQ(pre.calls.size(), 3u) << row.rate;  // two chunks, then the final call without a chunk
        EXPECT_EQ(pre.calls[0].samples, row.chunkSamples);
        EXPECT_EQ(pre.calls[0].rate, int32_t(row.rate));
        EXPECT_TRUE(pre.calls[0].allowed);
        EXPECT_FALSE(pre.calls[2].present);
    }
}

TEST(GenericCapture, HookSeesFortyEightKilohertzAndCanKeepAChunkBack) {
    sound_fakes::FakeSoundConnection connection;
    connection.setCaptureState({0, false, false, true});
    Sample_Rate_Converter<short> resampler;
    RecordingPreProcess pre;
    int error = -1;
    GenericCapture capture(refusingHook, &resampler, &pre, &connection, 44100, 1, error);
    ASSERT_EQ(error, 0);
    capture.process_job(jobOf(441, 1));
    EXPECT_EQ(g_hook_frames, 480);
    ASSERT_EQ(pre.calls.size(), 1u);
    EXPECT_EQ(pre.calls[0].rate, 48000);
    EXPECT_EQ(pre.calls[0].samples, 480u);
    EXPECT_FALSE(pre.calls[0].allowed);  // processed, not sent
}

TEST(GenericCapture, InvalidChannelCounts) {
    sound_fakes::FakeSoundConnection connection;
    Sample_Rate_Converter<short> resampler;
    RecordingPreProcess pre;
    for (uint32_t channels : {0u, 3u}) {
        int error = 0;
        GenericCapture capture(nullptr, &resampler, &pre, &connection, 48000, channels, error);
        EXPECT_EQ(error, 2318);
    }
}

// The echo reference of the capture jobs reaches the echo canceller: a captured tone that is its
// own echo reference (a perfect echo) is taken out of what is encoded; the same tone with a silent
// reference is not.
TEST(GenericCapture, EchoReferenceReachesTheEchoCanceller) {
    double energy[2] = {0, 0};
    for (int withEcho : {0, 1}) {
        sound_fakes::FakeSoundConnection connection;
        connection.setCaptureState({0, false, false, true});
        capture_fakes::RecordingEncoder encoder(48000, 480, 1);
        com::corvelant::audio::PreProcessSpeex pre(&encoder, &connection, nullptr, 48000, 1);
        ASSERT_EQ(pre.setConfigValue("aec", "true"), 0);
        ASSERT_TRUE(pre.isEchoCanceling());
        Sample_Rate_Converter<short> resampler;
        int error = -1;
        {
            GenericCapture capture(nullptr, &resampler, &pre, &connection, 48000, 1, error);
            ASSERT_EQ(error, 0);
            for (int chunk = 0; chunk < 300; ++chunk) {
                CaptureJob job;
                job.captureSamples.resize(480);
                for (int i = 0; i < 480; ++i)
                    job.captureSamples[size_t(i)] =
                        static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 500.0 * (chunk * 480 + i) / 48000)));
                job.captureFrameCount = 480;
                job.echoSamples = withEcho ? job.captureSamples : std::vector<int16_t>(480, 0);
                job.echoFrameCount = 480;
                job.echoSampleRate = 48000;
                job.echoChannelCount = 1;
                capture.process_job(job);
            }
        }
        const auto frames = encoder.frames();
        ASSERT_GE(frames.size(), 100u) << withEcho;
        for (size_t f = frames.size() - 50; f < frames.size(); ++f)
            for (short s : frames[f]) energy[withEcho] += double(s) * s;
    }
    EXPECT_GT(energy[0], 0.0);
    EXPECT_LT(energy[1], energy[0] / 100.0) << "the echo is at most 20 dB down";
}

}  // namespace
