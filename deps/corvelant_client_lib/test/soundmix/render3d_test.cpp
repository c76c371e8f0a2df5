/*
 * Follows a 3D source from its position to the samples of each speaker. The position is turned
 * into the listener's axes, the distance gives an attenuation, and the direction splits that
 * attenuation into speaker gains. The last test runs these steps through a channel's fill, where
 * gains move in a ramp from one block to the next.
 */
#include "soundmix/render3d.h"
#include "soundmix/genericsoundchannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace com::corvelant::audio {
namespace {

TEST(Render3D, DefaultListenerLeavesTheDirectionUnchanged) {
    SoundRender3DInfo listener;
    const Vector3 v = listenerRelative({1.0f, 2.0f, 3.0f}, listener);
    EXPECT_FLOAT_EQ(v.x, 1.0f);
    EXPECT_FLOAT_EQ(v.y, 2.0f);
    EXPECT_FLOAT_EQ(v.z, 3.0f);
}

TEST(Render3D, ListenerFacingRightSeesASourceOnTheRightInFront) {
    SoundRender3DInfo listener;
    listener.forward = {1.0f, 0.0f, 0.0f};
    const Vector3 v = listenerRelative({5.0f, 0.0f, 0.0f}, listener);
    // In listener axes z points ahead, so a source 5 units along the new forward direction ends up
    // at z = 5 with no sideways part.
    EXPECT_NEAR(v.z, 5.0f, 1e-4f);
    EXPECT_NEAR(v.x, 0.0f, 1e-4f);
}

TEST(Render3D, DistanceAttenuationTable) {
    struct Row {
        float d;
        float k;
        float a;
    };
    // The level falls by 1 dB per unit of d * k beyond 0.09: 10.09 gives 10^(-10/20) = 0.31623,
    // and so does 5.045 with k = 2. Past 20 dB of loss it is cut to 0, hence 0.10104 at 20.0 but 0
    // at 20.1.
    const Row rows[] = {{0.0f, 1.0f, 1.0f},     {0.05f, 1.0f, 1.0f},  {0.09f, 1.0f, 1.0f}, {10.09f, 1.0f, 0.31623f},
                        {5.045f, 2.0f, 0.31623f}, {20.1f, 1.0f, 0.0f}, {20.0f, 1.0f, 0.10104f}};
    for (const Row& row : rows) EXPECT_NEAR(distanceAttenuation(row.d, row.k), row.a, 1e-3f) << row.d << " " << row.k;
}

TEST(Render3D, SpeakerGains) {
    const SpeakerChannelInfo stereo(speaker::MASK_STEREO);
    std::vector<float> gains;
    speakerGains({0.0f, 0.0f, 0.0f}, 0.5f, stereo, gains);  // at the listener: both get a
    EXPECT_FLOAT_EQ(gains[0], 0.5f);
    EXPECT_FLOAT_EQ(gains[1], 0.5f);
    // Straight at the left speaker: it gets twice the attenuation (the other ~0 with exponent 1).
    const SpeakerPosition left = stereo.positions()[0];
    // The attenuation is passed in, so the factor 3 changes the distance without changing the
    // loudness; the sum stays 2 * 0.5.
    speakerGains({left.x * 3, left.y * 3, left.z * 3}, 0.5f, stereo, gains);
    EXPECT_GT(gains[0], gains[1]);
    EXPECT_NEAR(gains[0] + gains[1], 1.0f, 1e-5f);  // gains are normalised to sum to 2a

    const SpeakerChannelInfo surround(speaker::MASK_5_1);
    speakerGains({0.0f, 0.0f, 1.0f}, 1.0f, surround, gains);
    EXPECT_EQ(gains[3], 0.0f);  // LFE
}

TEST(Render3D, ChannelRampsInFromSilenceAndSetsEveryMaskBit) {
    const SpeakerChannelInfo surround(speaker::MASK_5_1);
    GenericComplexSoundChannelContent channel(
        [](int16_t* out, int frames, int channels, const uint32_t*, uint32_t* mask, const SoundRender3DInfo*,
           const SpeakerChannelInfo*, PlaybackLock*) {
            // A positioned source is rendered as mono and then spread over the six speakers.
            ASSERT_EQ(channels, 1);
            for (int f = 0; f < frames; ++f) out[f] = 10000;
            *mask = 1;
        },
        48000, 500);
    channel.setActive(true);
    // A distance of 0.05 is below 0.09, so no attenuation disturbs the values checked below.
    ASSERT_EQ(channel.set3DPosition({0.0f, 0.0f, 0.05f}), 0);
    SoundRender3DInfo listener;
    std::vector<int16_t> out(480 * 6);
    uint32_t mask = 0;
    ASSERT_TRUE(channel.fill(out.data(), 480, &listener, &surround, &mask, false));
    EXPECT_EQ(mask, 0x3Fu);
    EXPECT_EQ(out[2], 0);                     // the first frame starts from silence
    EXPECT_GT(out[479 * 6 + 2], 5000);        // the centre speaker ramps up
    for (int f = 0; f < 480; ++f) EXPECT_EQ(out[f * 6 + 3], 0);  // LFE stays silent
    // Second fill: constant gains.
    channel.fill(out.data(), 480, &listener, &surround, &mask, false);
    // Start and target gains are now equal, so the first and the last centre sample match.
    EXPECT_EQ(out[2], out[479 * 6 + 2]);

    // A rolloff that mutes silences the source, also at the listener's position.
    channel.set3DRolloffCallback([](float, float* volume) { *volume = 0.0f; });
    channel.fill(out.data(), 480, &listener, &surround, &mask, false);
    // The fill before this one still ramps down from the old gains; this is the first block that
    // is silent throughout.
    channel.fill(out.data(), 480, &listener, &surround, &mask, false);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    // Position zero turns 3D rendering off again, which shows as a null render3D.
    EXPECT_EQ(channel.set3DPosition({0.0f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(channel.render3D(), nullptr);
}

}  // namespace
}  // namespace com::corvelant::audio
