/*
 * Exercises single sound channels and the mixers that sum them, using leaves that write a constant
 * so that each expected sample can be worked out by hand. A fill asks the source for samples,
 * applies the volume or fade and reports the written channels in a mask; a mixer does this for its
 * children and adds the results with clipping. Activity travels the other way, from a leaf up
 * through its parent mixers. The tests also pin down what stays untouched when a channel is idle
 * or a speaker gets no samples.
 */
#include "soundmix/genericsoundchannel.h"

#include <gtest/gtest.h>

#include <vector>

namespace com::corvelant::audio {
namespace {

// A leaf that writes a constant value into the channels of a mask.
struct ConstantLeaf {
    int16_t value;
    uint32_t mask;
    GenericComplexSoundChannelContent channel;

    // The callback captures this, so a leaf must stay at its address for as long as its channel
    // can be filled.
    ConstantLeaf(int16_t v, uint32_t m)
        : value(v), mask(m),
          channel([this](int16_t* out, int frames, int channels, const uint32_t*, uint32_t* fillMask,
                         const SoundRender3DInfo*, const SpeakerChannelInfo*, PlaybackLock*) {
              for (int f = 0; f < frames; ++f) {
                  for (int c = 0; c < channels; ++c) {
                      if (mask & (1u << c)) out[f * channels + c] = value;
                  }
              }
              *fillMask = mask & ((1u << channels) - 1);
          }, 48000, 500) {
        channel.setActive(true);
    }
};

const SpeakerChannelInfo kStereo(speaker::MASK_STEREO);

TEST(GenericSoundChannel, GainTables) {
    struct Row {
        float gain;
        int16_t in;
        int16_t out;
    };
    // 9-bit fixed point; above unity the product is clipped before the shift.
    const Row rows[] = {{1.0f, 1000, 1000}, {0.5f, 1001, 500}, {0.5f, -1001, -501}, {2.0f, 20000, 32767},
                        {2.0f, -20000, -32768}, {2.0f, 1000, 2000}, {0.0f, 1234, 0}};
    // Gain 0.5 is 256/512. For -1001 the product is -256256, and shifting it right by 9 rounds
    // down to -501, while 1001 gives 500. At gain 2.0, 20000 * 1024 is clipped first and ends at
    // 32767.
    for (const Row& row : rows) {
        int16_t sample = row.in;
        applyConstantGain(&sample, 1, 1, {0}, row.gain);
        EXPECT_EQ(sample, row.out) << row.gain << " " << row.in;
    }
    std::vector<int16_t> ramp = {30000, 30000, 30000, 30000};
    // The last two arguments are the gain of the first frame and the step added per frame: 1.0,
    // 1.5, 2.0, 2.5. The first frame therefore passes unchanged and the others clip.
    applyRampedGain(ramp.data(), 4, 1, {0}, 1.0f, 0.5f);
    EXPECT_EQ(ramp, (std::vector<int16_t>{30000, 32767, 32767, 32767}));
    std::vector<int16_t> down = {1000, 1000, 1000, 1000};
    applyRampedGain(down.data(), 4, 1, {0}, 1.0f, -0.25f);
    EXPECT_EQ(down, (std::vector<int16_t>{1000, 750, 500, 250}));
}

TEST(GenericSoundChannel, FadeStepsAndEndsExactlyAtTheTarget) {
    ConstantLeaf leaf(10000, 0x3);
    leaf.channel.setVolume(0.5f, false);
    // The rate is in volume per second and negative when fading down. A fill of 480 frames at
    // 48000 Hz lasts 10 ms, so it moves the volume by 0.01.
    EXPECT_FLOAT_EQ(leaf.channel.volumeRate(), -1.0f);
    std::vector<int16_t> out(960);
    uint32_t mask = 0;
    int fills = 0;
    // The limit of 100 fills keeps the test from hanging if the fade never ends.
    while (leaf.channel.volumeRate() != 0.0f && fills < 100) {
        const float before = leaf.channel.currentVolume();
        ASSERT_TRUE(leaf.channel.fill(out.data(), 480, nullptr, &kStereo, &mask, false));
        ++fills;
        // The step that reaches the target is left out, as it may be shorter than 0.01.
        if (leaf.channel.volumeRate() != 0.0f) {
            EXPECT_NEAR(before - leaf.channel.currentVolume(), 0.01f, 1e-5f);
        }
    }
    EXPECT_EQ(leaf.channel.currentVolume(), 0.5f);
    EXPECT_GE(fills, 50);  // 0.5 in steps of 0.01; float rounding may leave a last tiny step
    EXPECT_LE(fills, 51);
    // With the fade over, the whole block has gain 0.5, so the first sample is already 10000 / 2.
    leaf.channel.fill(out.data(), 480, nullptr, &kStereo, &mask, false);
    EXPECT_EQ(out[0], 5000);
}

TEST(GenericSoundChannel, ZeroVolumeWritesZerosButKeepsTheMask) {
    ConstantLeaf leaf(10000, 0x1);
    // With true the volume applies at once, without a fade.
    leaf.channel.setVolume(0.0f, true);
    std::vector<int16_t> out(4, 77);
    uint32_t mask = 0;
    ASSERT_TRUE(leaf.channel.fill(out.data(), 2, nullptr, &kStereo, &mask, false));
    EXPECT_EQ(mask, 0x1u);
    // Channel 1 is zeroed as well, although the leaf does not write it and silence filling is off.
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST(GenericSoundChannel, InactiveLeavesTheMaskAndSilenceFillsTheRest) {
    ConstantLeaf leaf(100, 0x1);
    leaf.channel.setActive(false);
    std::vector<int16_t> out(4, 9);
    uint32_t mask = 0xABCD;
    // The false result is the sign that the mask holds nothing new: it keeps the caller's old
    // value.
    EXPECT_FALSE(leaf.channel.fill(out.data(), 2, nullptr, &kStereo, &mask, true));
    EXPECT_EQ(mask, 0xABCDu);
    leaf.channel.setActive(true);
    EXPECT_TRUE(leaf.channel.fill(out.data(), 2, nullptr, &kStereo, &mask, true));
    EXPECT_EQ(mask, 0x1u);
    // Channel 1 has no mask bit, so the last argument, true, makes fill write zeros there.
    EXPECT_EQ(out, (std::vector<int16_t>{100, 0, 100, 0}));
}

TEST(GenericSoundChannelMixer, SumsClipsAndLeavesUnwrittenChannels) {
    struct Row {
        int16_t a;
        uint32_t maskA;
        int16_t b;
        uint32_t maskB;
        std::vector<int16_t> expected;  // one stereo frame
        uint32_t mask;
    };
    const Row rows[] = {
        {100, 0x1, 200, 0x2, {100, 200}, 0x3},         // disjoint channels: each its own samples
        {100, 0x1, 200, 0x1, {300, -7}, 0x1},           // same channel summed, other untouched
        {30000, 0x3, 30000, 0x3, {32767, 32767}, 0x3},  // clipped once
        {-30000, 0x1, -30000, 0x1, {-32768, -7}, 0x1},
    };
    for (const Row& row : rows) {
        GenericSoundChannelMixer mixer(48000, 500, false);
        ConstantLeaf a(row.a, row.maskA), b(row.b, row.maskB);
        mixer.addChannel(&a.channel);
        mixer.addChannel(&b.channel);
        // -7 marks samples nobody wrote. Silence filling is off, so a channel outside the
        // resulting mask must still hold it.
        std::vector<int16_t> out(2, -7);
        uint32_t mask = 0;
        ASSERT_TRUE(mixer.fill(out.data(), 1, nullptr, &kStereo, &mask, false));
        EXPECT_EQ(out, row.expected);
        EXPECT_EQ(mask, row.mask);
        // The leaves are declared after the mixer and so are destroyed before it. Detaching them
        // first keeps the mixer from holding pointers to dead channels.
        mixer.removeChannel(&a.channel);
        mixer.removeChannel(&b.channel);
    }
}

TEST(GenericSoundChannelMixer, ActivityFollowsChildrenAfterTheFill) {
    // With false as its last argument a mixer stays active even when its children are idle; with
    // true it follows them.
    GenericSoundChannelMixer root(48000, 500, false);
    GenericSoundChannelMixer group(48000, 500, true);
    GenericSoundChannelMixer voices(48000, 500, true);
    root.addChannel(&group);
    group.addChannel(&voices);
    ConstantLeaf leaf(5, 0x3);
    leaf.channel.setActive(false);
    voices.addChannel(&leaf.channel);
    EXPECT_FALSE(group.isActive());
    // One change at the leaf must climb two levels, through voices to group.
    leaf.channel.setActive(true);
    EXPECT_TRUE(voices.isActive());
    EXPECT_TRUE(group.isActive());

    // Deactivation asked for during a pass takes effect at endFill.
    leaf.channel.requestDeactivate();
    EXPECT_TRUE(leaf.channel.isActive());
    // Called on the root only, yet it has to reach the leaf three levels down and then update the
    // mixers above that leaf.
    root.endFill();
    EXPECT_FALSE(leaf.channel.isActive());
    EXPECT_FALSE(voices.isActive());
    EXPECT_FALSE(group.isActive());
    EXPECT_TRUE(root.isActive());

    leaf.channel.setActive(true);
    EXPECT_TRUE(group.isActive());
    // Taking away the last active child must idle the parents just as deactivating it does.
    voices.removeChannel(&leaf.channel);
    EXPECT_FALSE(voices.isActive());
    EXPECT_FALSE(group.isActive());
    group.removeChannel(&voices);
    root.removeChannel(&group);
}

TEST(GenericSoundChannel, EditCallbackRunsWithTheLockReleased) {
    std::recursive_mutex mutex;
    PlaybackLock lock(mutex);
    ConstantLeaf leaf(10, 0x3);
    // Starts as true so that the test also fails if the callback never runs.
    bool heldDuringCallback = true;
    leaf.channel.setEditCallback([&](int16_t* buffer, int frames, int channels, const uint32_t*, int rate, uint32_t*) {
        heldDuringCallback = lock.owns_lock();
        EXPECT_EQ(rate, 48000);
        for (int i = 0; i < frames * channels; ++i) buffer[i] = 42;
    });
    std::vector<int16_t> out(2);
    uint32_t mask = 0;
    // The lock is handed to fill, which releases it around the callback and takes it again before
    // returning.
    leaf.channel.fill(out.data(), 1, nullptr, &kStereo, &mask, false, &lock);
    EXPECT_FALSE(heldDuringCallback);
    EXPECT_TRUE(lock.owns_lock());
    // The callback edits the buffer in place: its 42 replaces the 10 written by the leaf.
    EXPECT_EQ(out, (std::vector<int16_t>{42, 42}));
}

}  // namespace
}  // namespace com::corvelant::audio
