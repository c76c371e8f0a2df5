#include "resampler/polyphase_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> tone(double hz, uint32_t rate, size_t frames, double amplitude) {
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * i / rate)));
    return s;
}

// Runs the whole signal through channel 0 in blocks of `block` input frames.
std::vector<int16_t> run(PolyphaseResampler& r, const std::vector<int16_t>& in, uint32_t block) {
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(block * 4 + 64);
    size_t pos = 0;
    while (pos < in.size()) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - pos));
        uint32_t room = static_cast<uint32_t>(buffer.size());
        EXPECT_EQ(r.processInt(0, in.data() + pos, n, buffer.data(), room), 0);
        out.insert(out.end(), buffer.begin(), buffer.begin() + room);
        pos += n;
    }
    return out;
}

// Amplitude of the `hz` component and the RMS of what remains, over s[from..].
void analyse(const std::vector<int16_t>& s, size_t from, double hz, uint32_t rate, double& amplitude, double& residual) {
    double c = 0, q = 0;
    const size_t n = s.size() - from;
    for (size_t i = from; i < s.size(); ++i) {
        c += s[i] * std::cos(2 * kPi * hz * i / rate);
        q += s[i] * std::sin(2 * kPi * hz * i / rate);
    }
    c *= 2.0 / n;
    q *= 2.0 / n;
    amplitude = std::hypot(c, q);
    double err = 0;
    for (size_t i = from; i < s.size(); ++i) {
        const double fit = c * std::cos(2 * kPi * hz * i / rate) + q * std::sin(2 * kPi * hz * i / rate);
        err += (s[i] - fit) * (s[i] - fit);
    }
    residual = std::sqrt(err / n);
}

}  // namespace

TEST(PolyphaseResampler, ToneSurvivesEveryDeviceRate) {
    // 22050 exceeds the direct table and takes the interpolated prototype.
    for (uint32_t out_rate : {44100u, 96000u, 22050u, 48000u, 8000u}) {
        SCOPED_TRACE(out_rate);
        int error = -1;
        auto r = PolyphaseResampler::create(1, 48000, out_rate, 3, error);
        ASSERT_TRUE(r);
        EXPECT_EQ(error, 0);
        const auto in = tone(1000, 48000, 48000, 10000);
        const auto out = run(*r, in, 441);
        // Output count: the input duration at the output rate, less the filter's delay.
        const double expected = in.size() * double(out_rate) / 48000.0;
        EXPECT_NEAR(double(out.size()), expected, 2.0 + r->taps() * double(out_rate) / 48000.0);
        double amplitude = 0, residual = 0;
        analyse(out, out.size() / 4, 1000, out_rate, amplitude, residual);
        EXPECT_NEAR(amplitude, 10000, 100);
        EXPECT_LT(residual, 10000 * 0.003);  // about -50 dB
    }
}

TEST(PolyphaseResampler, DownsamplingRemovesWhatTheOutputCannotCarry) {
    int error = 0;
    auto r = PolyphaseResampler::create(1, 48000, 22050, 3, error);
    ASSERT_TRUE(r);
    const auto out = run(*r, tone(15000, 48000, 24000, 10000), 480);
    double rms = 0;
    for (size_t i = out.size() / 4; i < out.size(); ++i) rms += double(out[i]) * out[i];
    rms = std::sqrt(rms / (out.size() - out.size() / 4));
    EXPECT_LT(rms, 10000 / std::sqrt(2.0) * 0.01);  // at least 40 dB down
}

TEST(PolyphaseResampler, NeededInputIsExact) {
    for (uint32_t out_rate : {44100u, 96000u, 22050u, 32000u}) {
        int error = 0;
        auto r = PolyphaseResampler::create(1, 48000, out_rate, 3, error);
        ASSERT_TRUE(r);
        std::vector<int16_t> in(8192, 100), out(16384);
        // Walk through many phases with odd request sizes.
        for (uint32_t want : {1u, 7u, 441u, 480u, 1000u, 3u, 2048u, 13u}) {
            SCOPED_TRACE(testing::Message() << out_rate << " want " << want);
            const uint32_t needed = r->neededInput(0, want);
            ASSERT_LE(needed, in.size());
            // One frame less cannot make `want` frames: try on a copy.
            if (needed > 0) {
                auto probe = *r;
                uint32_t n = needed - 1, room = want;
                ASSERT_EQ(probe.processInt(0, in.data(), n, out.data(), room), 0);
                EXPECT_LT(room, want);
            }
            uint32_t n = needed, room = want;
            ASSERT_EQ(r->processInt(0, in.data(), n, out.data(), room), 0);
            EXPECT_EQ(room, want);
            // The last frame read may stay unconsumed: the next output starts on it.
            EXPECT_LE(n, needed);
            EXPECT_GE(n + 1, needed);
        }
    }
}

TEST(PolyphaseResampler, SilenceStepKeepsPhaseAndWritesZeros) {
    int error = 0;
    auto a = PolyphaseResampler::create(1, 48000, 44100, 3, error);
    auto b = PolyphaseResampler::create(1, 48000, 44100, 3, error);
    const auto sound = tone(700, 48000, 1000, 8000);
    std::vector<int16_t> oa(4096), ob(4096, 123);
    uint32_t na = 1000, ra = 4096, nb = 1000, rb = 4096;
    a->processInt(0, sound.data(), na, oa.data(), ra);
    b->processInt(0, sound.data(), nb, ob.data(), rb);

    // a hears real zeros, b takes the silence step: same counts, b writes zeros.
    std::vector<int16_t> zeros(960, 0);
    na = 960; ra = 700; nb = 960; rb = 700;
    a->processInt(0, zeros.data(), na, oa.data(), ra);
    ASSERT_EQ(b->processSilence(0, nb, ob.data(), rb), 0);
    EXPECT_EQ(na, nb);
    EXPECT_EQ(ra, rb);
    for (uint32_t i = 0; i < rb; ++i) ASSERT_EQ(ob[i], 0) << i;

    // Afterwards both continue identically (same phase, same history).
    na = nb = 480; ra = rb = 1000;
    a->processInt(0, sound.data(), na, oa.data(), ra);
    b->processInt(0, sound.data(), nb, ob.data(), rb);
    ASSERT_EQ(ra, rb);
    EXPECT_EQ(std::vector<int16_t>(oa.begin(), oa.begin() + ra), std::vector<int16_t>(ob.begin(), ob.begin() + rb));
    EXPECT_EQ(a->neededInput(0, 300), b->neededInput(0, 300));
}

TEST(PolyphaseResampler, InterleavedChannelsAreIndependent) {
    int error = 0;
    auto stereo = PolyphaseResampler::create(2, 48000, 44100, 3, error);
    auto mono = PolyphaseResampler::create(1, 48000, 44100, 3, error);
    stereo->setInputStride(2);
    stereo->setOutputStride(2);
    const auto left = tone(440, 48000, 960, 9000);
    std::vector<int16_t> interleaved(1920), out(1920), ref(960);
    for (size_t i = 0; i < 960; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = static_cast<int16_t>(-left[i]);
    }
    uint32_t n0 = 960, r0 = 960, n1 = 960, r1 = 960, nm = 960, rm = 960;
    stereo->processInt(0, interleaved.data(), n0, out.data(), r0);
    stereo->processInt(1, interleaved.data() + 1, n1, out.data() + 1, r1);
    mono->processInt(0, left.data(), nm, ref.data(), rm);
    ASSERT_EQ(r0, rm);
    ASSERT_EQ(r1, rm);
    for (uint32_t i = 0; i < rm; ++i) {
        ASSERT_EQ(out[2 * i], ref[i]);
        ASSERT_NEAR(out[2 * i + 1], -ref[i], 1);
    }
}

TEST(PolyphaseResampler, RefusesBadArguments) {
    int error = 0;
    EXPECT_FALSE(PolyphaseResampler::create(0, 48000, 44100, 3, error));
    EXPECT_EQ(error, PolyphaseResampler::kInvalidArgument);
    EXPECT_FALSE(PolyphaseResampler::create(2, 0, 44100, 3, error));
    EXPECT_FALSE(PolyphaseResampler::create(2, 48000, 44100, 11, error));
    auto r = PolyphaseResampler::create(1, 48000, 44100, 3, error);
    int16_t buffer[16] = {};
    uint32_t n = 4, room = 4;
    EXPECT_EQ(r->processInt(1, buffer, n, buffer, room), PolyphaseResampler::kInvalidArgument);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(room, 0u);
}
