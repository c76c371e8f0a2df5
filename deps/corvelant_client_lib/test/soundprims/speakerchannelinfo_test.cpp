/*
 * Checks how a speaker mask becomes an ordered channel list with a position for each channel, a
 * directivity exponent, and the index or count of speakers in a mask. Each test builds its objects
 * from literal masks, so no state carries over.
 */
#include "soundprims/speakerchannelinfo.h"

#include <gtest/gtest.h>

TEST(SpeakerChannelInfo, FiveOneOrdersChannelsByBitWithPositions) {
    SpeakerChannelInfo info(0x3F);
    EXPECT_EQ(info.channels(), (std::vector<uint32_t>{0x1, 0x2, 0x4, 0x8, 0x10, 0x20}));
    EXPECT_FLOAT_EQ(info.directivityExponent(), 4.0f);
    ASSERT_EQ(info.positions().size(), 6u);
    EXPECT_FLOAT_EQ(info.positions()[0].x, -0.5f);
    EXPECT_FLOAT_EQ(info.positions()[5].z, -1.0f);
}

TEST(SpeakerChannelInfo, DirectivityAndUnknownSpeakers) {
    EXPECT_FLOAT_EQ(SpeakerChannelInfo(0x3).directivityExponent(), 1.0f);
    EXPECT_FLOAT_EQ(SpeakerChannelInfo(0x33).directivityExponent(), 4.0f / 1.5f);
    SpeakerChannelInfo unknown(0x100000);
    ASSERT_EQ(unknown.channelCount(), 1);
    EXPECT_EQ(unknown.positions()[0].x, 0.0f);
    EXPECT_EQ(unknown.positions()[0].z, 0.0f);
    EXPECT_EQ(SpeakerChannelInfo::mono().channelMask(), 0x40000000u);
}

TEST(SpeakerChannelInfo, MaskFunctions) {
    struct Row {
        uint32_t speaker, mask;
        // The index counts the mask's set bits below the speaker: 0x33 holds 0x1, 0x2, 0x10 and
        // 0x20, so 0x20 is 3 there but 5 in 0x3F. A speaker that is not in the mask gives -1.
        int index;
    } rows[] = {{0x20, 0x3F, 5}, {0x20, 0x33, 3}, {0x4, 0x3, -1}, {0x1, 0x3, 0}, {0x40000000, 0x40000000, 0}};
    for (const Row& r : rows) EXPECT_EQ(speakerChannelIndex(r.speaker, r.mask), r.index) << r.speaker << " " << r.mask;
    EXPECT_EQ(speakerCount(0x63F), 8);
    EXPECT_EQ(speakerCount(0), 0);
}
