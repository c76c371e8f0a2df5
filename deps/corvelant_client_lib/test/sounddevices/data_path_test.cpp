// The per-device data paths: playback blocks at every device rate and depth, the silence rule, and
// captured blocks with down-mix and echo reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "device_link_fakes.h"
#include "sounddevices/sound_device_manager_info.h"

using namespace com::corvelant::audio;

namespace {

// Brings each depth to the 16-bit scale so that one set of limits fits all formats. The index
// counts samples across all channels, not frames.
double sampleAt(const uint8_t* block, size_t index, uint32_t bits) {
    switch (bits) {
        case 8: return (block[index] - 128) * 256.0;
        case 16: {
            int16_t s;
            std::memcpy(&s, block + index * 2, 2);
            return s;
        }
        case 24: {
            const uint8_t* p = block + index * 3;
            int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            // Extends the sign from bit 23: FF FF FF reads as 0xFFFFFF and becomes -1, which is
            // -1/256 on the 16-bit scale.
            if (v & 0x800000) v -= 0x1000000;
            return v / 256.0;
        }
        default: {
            float f;
            std::memcpy(&f, block + index * 4, 4);
            return f * 32768.0;
        }
    }
}

// One opened playback device with a fake mixer behind it. The mode is opened under id 5 before the
// states are fetched, because pull hands those states to acquirePlaybackData.
struct Playback {
    SoundDeviceManagerInfo info{"dev", SoundDeviceManagerInfo::MODE_PLAYBACK, true, false};
    std::shared_ptr<const ModeInfoInstance> instance;
    std::shared_ptr<Playback_State> state;
    devtest::FakePlaybackLink link;
    uint32_t rate, bits, channels;

    Playback(uint32_t r, uint32_t b, uint32_t mask) : rate(r), bits(b), channels(speakerCount(mask)) {
        info.openMode(SoundDeviceManagerInfo::MODE_PLAYBACK, 5, r, mask, b);
        info.getPlaybackStates(instance, state);
    }
    uint32_t pull(std::vector<uint8_t>& block, uint32_t frames, uint32_t open_id = 5) {
        // The filler is not silence at any of the depths used, so bytes that the call leaves alone
        // cannot pass for silence.
        block.assign(static_cast<size_t>(frames) * channels * bits / 8, 0xEE);
        SoundBackendBlock b{open_id, 0, block.data(), static_cast<int32_t>(frames)};
        return SoundDeviceManagerInfo::acquirePlaybackData(link, "m", "d", b, instance, state);
    }
};

}  // namespace

TEST(DevicePlaybackPath, ToneReachesEveryFormatAndOtherChannelsAreSilent) {
    struct Case {
        uint32_t rate, bits, mask;
    };
    for (const Case& c : {Case{48000, 16, 0x3}, Case{48000, 8, 0x3}, Case{44100, 16, 0x3}, Case{44100, 24, 0x3},
                          Case{96000, 32, 0x3F}, Case{96000, 16, 0x3F}, Case{44100, 32, 0x40000000},
                          Case{22050, 8, 0x3}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bits << " bits mask " << c.mask);
        Playback p(c.rate, c.bits, c.mask);
        // The tone object keeps its position between calls, so the phase runs on across blocks;
        // each new case starts again from zero.
        p.link.mix = devtest::ToneMix{};
        std::vector<double> first, others;
        std::vector<uint8_t> block;
        for (int i = 0; i < 50; ++i) {
            // Asks for 10 ms at a time. At 22050 Hz the division gives 220 frames, not 220.5,
            // which does no harm because the tone is continuous.
            ASSERT_EQ(p.pull(block, c.rate / 100), 0u);
            for (uint32_t f = 0; f < c.rate / 100; ++f) {
                first.push_back(sampleAt(block.data(), f * p.channels, c.bits));
                for (uint32_t ch = 1; ch < p.channels; ++ch) others.push_back(sampleAt(block.data(), f * p.channels + ch, c.bits));
            }
        }
        // The 1 kHz tone at the device rate, after the resampler's delay has passed.
        double cs = 0, sn = 0, err = 0;
        // Skips the first fifth: at 48 kHz that is 4800 of 24000 samples.
        const size_t from = first.size() / 5;
        for (size_t i = from; i < first.size(); ++i) {
            // Correlating with a cosine and a sine finds the tone whatever its phase, so the
            // resampler's delay need not be known. Scaled by 2/n, the two sums are the amplitudes
            // of the parts.
            cs += first[i] * std::cos(2 * M_PI * 1000 * i / c.rate);
            sn += first[i] * std::sin(2 * M_PI * 1000 * i / c.rate);
        }
        const double n = static_cast<double>(first.size() - from);
        cs *= 2 / n;
        sn *= 2 / n;
        for (size_t i = from; i < first.size(); ++i) {
            const double fit = cs * std::cos(2 * M_PI * 1000 * i / c.rate) + sn * std::sin(2 * M_PI * 1000 * i / c.rate);
            // What remains after subtracting the fitted tone is noise and distortion.
            err += (first[i] - fit) * (first[i] - fit);
        }
        EXPECT_NEAR(std::hypot(cs, sn), 8000, 8000 * 0.02);
        // One 8-bit step is 256 on this scale, hence the wider limit for that depth.
        EXPECT_LT(std::sqrt(err / n), c.bits == 8 ? 200 : 40);
        // The tone source never writes these channels and reports only the first as filled, so
        // exact zeros show that the rest is silenced on the way.
        for (double v : others) ASSERT_EQ(v, 0.0);
    }
}

TEST(DevicePlaybackPath, BufferSizes) {
    // The capacities fit 2048 frames scaled from 48 kHz and rounded down, plus 512: 2048 * 44100 /
    // 48000 = 1881 and 1881 + 512 = 2393; at 96 kHz, 4096 + 512 = 4608. A device at 48 kHz gets no
    // resampler.
    EXPECT_EQ(Playback(44100, 24, 3).state->m_resample_capacity, 2393u);
    EXPECT_EQ(Playback(96000, 24, 3).state->m_resample_capacity, 4608u);
    EXPECT_EQ(Playback(44100, 16, 3).state->m_mix_buffer.size(), 2048u * 2);
    EXPECT_FALSE(Playback(48000, 16, 3).state->m_resampler);
}

TEST(DevicePlaybackPath, SilenceRules) {
    // Before anyone spoke: no sound at once.
    Playback p(44100, 16, 3);
    std::vector<uint8_t> block;
    EXPECT_EQ(p.pull(block, 441), 2327u);
    // Sound, then silence: resampled silence until 480 frames without sound, then no sound.
    p.link.mix = devtest::ToneMix{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(p.pull(block, 441), 0u);
    p.link.mix = nullptr;
    ASSERT_EQ(p.pull(block, 441), 0u);
    // The pull above was the first silent block. Each covers 441 frames, or 480 frames at 48 kHz,
    // and the limit allows at most three successful silent blocks before the refusal.
    int calls = 1;
    while (p.pull(block, 441) == 0) {
        ASSERT_LT(++calls, 4);
        // The resampler may still give out the end of the tone, but no louder than the tone was.
        for (size_t i = 0; i < block.size(); i += 2) ASSERT_LE(std::abs(sampleAt(block.data(), i / 2, 16)), 8000.0);
    }
    // 48 kHz, 8 bits, 4096 frames: two pieces; the silent second piece is the zero line (128).
    Playback q(48000, 8, 3);
    int pieces = 0;
    q.link.mix = [&](const SpeakerChannelInfo&, int16_t* s, int32_t frames, uint32_t& mask) -> uint32_t {
        if (pieces++ > 0) return 2327;
        for (int32_t i = 0; i < frames * 2; ++i) s[i] = 1000;
        mask = 3;
        return 0;
    };
    ASSERT_EQ(q.pull(block, 4096), 0u);
    EXPECT_EQ(pieces, 2);
    // A sample of 1000 is about 3 steps at 8 bits, so the first piece must lie off the zero line.
    EXPECT_NE(block[0], 128);
    // First byte of the second piece: 2048 frames of 2 channels at one byte each.
    EXPECT_EQ(block[2048 * 2], 128);
    EXPECT_EQ(block.back(), 128);
    // A block of an earlier opening is refused.
    EXPECT_EQ(q.pull(block, 480, /*open_id=*/4), 2307u);
}

TEST(DeviceCapturePath, SurroundDownMixAndEchoReference) {
    SoundDeviceManagerInfo info("mic", SoundDeviceManagerInfo::MODE_CAPTURE, true, false);
    info.openMode(SoundDeviceManagerInfo::MODE_CAPTURE, 9, 48000, 0x3F, 24);
    // Set before the states are fetched, so that the echo state handed out is this one, with id
    // 77.
    info.setEchoState(Echo_State::create(77, 2, 16, 44100));
    std::shared_ptr<const ModeInfoInstance> instance;
    std::shared_ptr<Capture_State> state;
    std::shared_ptr<Echo_State> echo_state;
    info.getCaptureStates(instance, state, echo_state);
    devtest::FakeCaptureLink link;

    const int n = 480;
    std::vector<uint8_t> six(static_cast<size_t>(n) * 6 * 3, 0);
    for (int f = 0; f < n; ++f) {
        const int32_t left = 1000 << 8, right = -(1000 << 8);
        // Copies the low three bytes of a little-endian integer, which is the 24-bit form of the
        // sample. Shifting by 8 makes it 1000 on the 16-bit scale.
        std::memcpy(&six[(f * 6 + 0) * 3], &left, 3);
        std::memcpy(&six[(f * 6 + 1) * 3], &right, 3);
    }
    // 441 frames at 44.1 kHz last 10 ms, as long as the 480 captured frames at 48 kHz.
    std::vector<int16_t> echo(441 * 2, 5);
    SoundBackendBlock block{9, 0, six.data(), n};
    SoundBackendBlock echo_block{77, 0, echo.data(), 441};
    ASSERT_EQ(SoundDeviceManagerInfo::deliverCaptureData(link, "m", "mic", block, &echo_block, instance, state, echo_state), 0u);
    echo_block.open_id = 78;
    // A foreign echo id does not fail the delivery; the capture is still passed on, just without
    // the reference.
    ASSERT_EQ(SoundDeviceManagerInfo::deliverCaptureData(link, "m", "mic", block, &echo_block, instance, state, echo_state), 0u);
    block.open_id = 8;
    EXPECT_EQ(SoundDeviceManagerInfo::deliverCaptureData(link, "m", "mic", block, nullptr, instance, state, echo_state), 2318u);

    // The third block, from opening 8 instead of 9, was refused and must not have produced a job.
    ASSERT_EQ(link.jobs.size(), 2u);
    const CaptureJob& job = *link.jobs[0];
    EXPECT_EQ(job.captureFrameCount, n);
    ASSERT_GE(job.captureSamples.size(), 2u * n);
    // The other four channels are silent, so the fold-down weakens the level of 1000. The limits
    // check sign and rough strength, not an exact weight.
    EXPECT_GT(job.captureSamples[0], 200);  // front left keeps its sign through the fold-down
    EXPECT_LT(job.captureSamples[1], -200);
    ASSERT_TRUE(job.echoSamples.has_value());
    EXPECT_EQ(job.echoSamples->size(), 441u * 2);
    EXPECT_EQ(job.echoFrameCount, 441);
    EXPECT_EQ(job.echoSampleRate, 44100);
    EXPECT_EQ(job.echoChannelCount, 2);
    // An echo block of another association carries nothing.
    EXPECT_FALSE(link.jobs[1]->echoSamples.has_value());
    EXPECT_EQ(link.jobs[1]->echoChannelCount, 0);
    EXPECT_EQ(link.jobs[1]->echoFrameCount, 0);
}
