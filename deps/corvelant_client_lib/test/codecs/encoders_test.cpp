#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "codecs/encode_celt.h"
#include "codecs/encode_opus.h"
#include "codecs/encode_speex.h"
#include "fake_sound_connection.h"

using sound_fakes::FakeSoundConnection;

namespace {

// A voice-like test signal: two tones and some noise, so that every codec has work to do.
std::vector<short> testFrame(int frames, int channels, int rate, int seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    std::uniform_int_distribution<int> noise(-2000, 2000);
    std::vector<short> samples(static_cast<size_t>(frames * channels));
    for (int f = 0; f < frames; ++f) {
        double t = (seed * frames + f) / static_cast<double>(rate);
        double v = 9000 * std::sin(2 * M_PI * 220 * t) + 5000 * std::sin(2 * M_PI * 1250 * t) + noise(random);
        for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(f * channels + c)] = static_cast<short>(v);
    }
    return samples;
}

std::string config(EncodeBase& encoder, const std::string& key) {
    std::string value = "untouched";
    EXPECT_EQ(encoder.getConfigValue(key, value), 0) << key;
    return value;
}

std::unique_ptr<EncodeOPUS> makeOpus(FakeSoundConnection& connection, int codec, unsigned quality) {
    int error = -1;
    auto encoder = std::make_unique<EncodeOPUS>(&connection, codec, quality, error);
    EXPECT_EQ(error, 0);
    return encoder;
}

}  // namespace

TEST(EncodeOpus, BitratesFollowTheQuality) {
    struct Row {
        int codec;
        unsigned quality;
        int libraryBitrate;
        const char* bitrate;
        const char* storedQuality;
    } rows[] = {
        {4, 0, 4096, "25600", "0"},     {4, 3, 16384, "102400", "3"}, {4, 10, 45056, "281600", "10"},
        {4, 12, 45056, "281600", "10"}, {5, 0, 7200, "45000", "0"},   {5, 3, 28800, "180000", "3"},
        {5, 10, 79200, "495000", "10"},
    };
    FakeSoundConnection connection;
    for (const Row& r : rows) {
        auto encoder = makeOpus(connection, r.codec, r.quality);
        EXPECT_EQ(encoder->libraryBitrate(), r.libraryBitrate) << r.codec << "/" << r.quality;
        EXPECT_EQ(config(*encoder, "bitrate"), r.bitrate);
        EXPECT_EQ(config(*encoder, "quality"), r.storedQuality);
    }
    auto voice = makeOpus(connection, 4, 5);
    EXPECT_EQ(config(*voice, "name"), "OPUS Voice");
    EXPECT_EQ(voice->channelCount(), 1);
    EXPECT_TRUE(voice->isVoiceCodec());
    auto music = makeOpus(connection, 5, 5);
    EXPECT_EQ(config(*music, "name"), "OPUS Music");
    EXPECT_EQ(music->channelCount(), 2);
    EXPECT_FALSE(music->isVoiceCodec());
    std::string value = "kept";
    EXPECT_EQ(music->getConfigValue("Name", value), 2306);
    EXPECT_EQ(value, "kept");
}

TEST(EncodeOpus, ByteBudgetPerQuality) {
    FakeSoundConnection connection;
    auto lowest = makeOpus(connection, 4, 0);
    auto low = makeOpus(connection, 4, 1);
    for (int i = 0; i < 10; ++i) {
        auto frame = testFrame(960, 1, 48000, i);
        lowest->encode(frame.data());
        low->encode(frame.data());
    }
    auto sent = connection.sentPackets();
    ASSERT_EQ(sent.size(), 20u);
    size_t largestLowQuality = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].codec, 4);
        EXPECT_GT(sent[i].length, 0u);
        if (i % 2 == 0) EXPECT_LE(sent[i].length, 11u) << i;  // voice at quality 0 is capped
        else largestLowQuality = std::max<size_t>(largestLowQuality, sent[i].length);
    }
    EXPECT_GT(largestLowQuality, 11u);
}

TEST(EncodeOpus, SameQualityKeepsStateAndEndOfTalkResets) {
    FakeSoundConnection a, b;
    auto first = makeOpus(a, 5, 7);
    auto twin = makeOpus(b, 5, 7);
    auto f1 = testFrame(960, 2, 48000, 1), f2 = testFrame(960, 2, 48000, 2);
    first->encode(f1.data());
    first->setQuality(7);  // the stored value: no reset
    first->encode(f2.data());
    twin->encode(f1.data());
    twin->encode(f2.data());
    EXPECT_EQ(a.sentPackets()[1].data, b.sentPackets()[1].data);

    first->encode(nullptr);  // end of talk: marker, then reset
    first->encode(f1.data());
    auto sent = a.sentPackets();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].length, 0u);
    EXPECT_TRUE(sent[2].data.empty());
    EXPECT_EQ(sent[2].codec, 5);
    EXPECT_EQ(sent[3].data, b.sentPackets()[0].data) << "state was not reset after the talk";
}

TEST(EncodeSpeex, ModesNamesAndFrames) {
    struct Row {
        int codec;
        int rate;
        int frameSize;
        const char* name;
    } rows[] = {{0, 8000, 160, "Speex 8kHz Encoder"},
                {1, 16000, 320, "Speex 16kHz Encoder"},
                {2, 32000, 640, "Speex 32kHz Encoder"}};
    for (const Row& r : rows) {
        FakeSoundConnection connection;
        EncodeSpeex encoder(&connection, r.codec, 7);
        EXPECT_EQ(encoder.sampleRate(), r.rate);
        EXPECT_EQ(encoder.frameSize(), r.frameSize);
        EXPECT_EQ(config(encoder, "name"), r.name);
        EXPECT_EQ(config(encoder, "quality"), "7");
        EXPECT_GT(std::stoi(config(encoder, "bitrate")), 0);
        auto frame = testFrame(r.frameSize, 1, r.rate, 3);
        const auto original = frame;
        encoder.encode(frame.data());
        EXPECT_EQ(frame, original) << "the caller's frame must stay untouched";
        encoder.encode(nullptr);
        auto sent = connection.sentPackets();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].codec, r.codec);
        EXPECT_GT(sent[0].length, 0u);
        EXPECT_LE(sent[0].length, static_cast<uint32_t>(r.frameSize * 2));
        EXPECT_EQ(sent[1].length, 0u);
    }
    FakeSoundConnection connection;
    EncodeSpeex unset(&connection, 1, EncodeBase::QUALITY_UNSET);
    EXPECT_EQ(config(unset, "quality"), "255");
    std::string value;
    EXPECT_EQ(unset.getConfigValue("Name", value), 2306);
}

TEST(EncodeSpeex, HigherQualityRaisesTheBitrate) {
    FakeSoundConnection connection;
    EncodeSpeex encoder(&connection, 1, 2);
    int low = std::stoi(config(encoder, "bitrate"));
    encoder.setQuality(12);
    EXPECT_EQ(config(encoder, "quality"), "10");
    EXPECT_GT(std::stoi(config(encoder, "bitrate")), low);
}

TEST(EncodeCelt, ReportsItselfUnavailable) {
    FakeSoundConnection connection;
    int error = 0;
    EncodeCELT encoder(&connection, 3, 12, error);
    EXPECT_EQ(error, 2);
    EXPECT_EQ(config(encoder, "name"), "CELT Mono 48kHz");
    EXPECT_EQ(config(encoder, "quality"), "10");
    EXPECT_EQ(config(encoder, "bitrate"), "12000");
    encoder.setQuality(0);
    EXPECT_EQ(config(encoder, "bitrate"), "4000");
    auto frame = testFrame(960, 1, 48000, 0);
    encoder.encode(frame.data());
    EXPECT_EQ(connection.sentCount(), 0u);
}
