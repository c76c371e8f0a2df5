#include "decoding/decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoding/fade_ramp.h"
#include "decoding/voice_timestamps.h"
#include "voice_packets.h"

using test_voice::build;
using test_voice::Datagram;

namespace {

struct Pull {
    std::vector<int16_t> samples;
    bool noVoice, bufferEmpty, waiting, talkEnded;
    int periods, channels;
};

Pull pull(Decode& decoder, int channels = 1) {
    Pull p{};
    p.channels = channels;
    const int16_t* data = decoder.decode(p.noVoice, p.bufferEmpty, p.waiting, p.talkEnded, p.periods, p.channels);
    p.samples.assign(data, data + p.periods * decoder.m_PeriodSizeInSamples * p.channels);
    return p;
}

bool allZero(const std::vector<int16_t>& v) {
    for (int16_t s : v)
        if (s != 0) return false;
    return true;
}

struct FakeClock {
    uint64_t now = 1000;
    MonotonicMsClock fn() {
        return [this] { return now; };
    }
};

Datagram voicePacket(uint16_t id, std::vector<uint8_t> voice, uint8_t codec = 4) {
    Datagram d;
    d.packetId = id;
    d.codec = codec;
    d.voice = std::move(voice);
    return d;
}

}  // namespace

TEST(VoiceTimestamps, PacketIdWrap) {
    VoiceTimestamps stamps;
    const uint32_t base = 65534u * 60u;
    EXPECT_EQ(stamps.timestampFor(65534), base);
    EXPECT_EQ(stamps.timestampFor(0), base + 120);  // 65535 not yet seen
    EXPECT_EQ(stamps.timestampFor(1), base + 180);
    EXPECT_EQ(stamps.timestampFor(65535), base + 60) << "late packet keeps its wrap";
    EXPECT_EQ(stamps.timestampFor(2), base + 240);
    EXPECT_EQ(stamps.timestampFor(1), base + 180) << "late packet after the wrap";
}

TEST(Decode, PacketsAcrossTheIdWrapPlayInOrder) {
    // 65535 arrives after the wrap; had it been stamped after 1, its period would be missing and
    // it would play (or be dropped) out of order.
    test_voice::OpusTalker talker(1);
    Decode decoder(4);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(talker.next());
    const uint16_t ids[4] = {65534, 65535, 0, 1};
    for (int order : {0, 2, 3, 1}) ASSERT_TRUE(decoder.add_packet(build(voicePacket(ids[order], frames[order]))));
    EXPECT_EQ(decoder.get_buffered_span(), 240);
    for (int i = 0; i < 4; ++i) {
        Pull p = pull(decoder);
        EXPECT_FALSE(p.noVoice) << "period " << i;
    }
    EXPECT_EQ(decoder.get_buffered_span(), 0);
}

TEST(FadeRamp, GainsRiseFromZeroToFullScale) {
    const auto& g = fade_ramp::gains();
    EXPECT_EQ(g.front(), 0);
    EXPECT_EQ(g.back(), 32768);
    for (size_t i = 1; i < g.size(); ++i) ASSERT_LE(g[i - 1], g[i]);
    EXPECT_EQ(fade_ramp::shapeFor(8000).frames, 80);
    EXPECT_EQ(fade_ramp::shapeFor(16000).stride, 3);
    EXPECT_EQ(fade_ramp::shapeFor(32000).frames, 480);
}

TEST(Decode, FirstPacketFadesInAndPacketBeforeEndFadesOut) {
    test_voice::OpusTalker talker(1);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(talker.next());

    // What the library itself makes of the frames, for comparison.
    int error = 0;
    OpusDecoder* reference = opus_decoder_create(48000, 1, &error);
    std::vector<std::vector<int16_t>> raw(3, std::vector<int16_t>(960));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(opus_decode(reference, frames[i].data(), static_cast<opus_int32>(frames[i].size()), raw[i].data(), 960, 0),
                  960);
    }
    opus_decoder_destroy(reference);

    Decode decoder(4);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(decoder.add_packet(build(voicePacket(static_cast<uint16_t>(10 + i), frames[i]))));
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(13, {}))));
    EXPECT_EQ(decoder.get_buffered_span(), 240);
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(14, {}))));  // a second end while one is pending
    EXPECT_EQ(decoder.get_buffered_span(), 240);

    const auto& g = fade_ramp::gains();
    Pull first = pull(decoder);
    EXPECT_FALSE(first.noVoice);
    EXPECT_FALSE(first.waiting);
    ASSERT_EQ(first.samples.size(), 960u);
    for (int k = 0; k < 480; ++k) ASSERT_EQ(first.samples[k], static_cast<int16_t>((raw[0][k] * g[k]) >> 15)) << k;
    for (int k = 480; k < 960; ++k) ASSERT_EQ(first.samples[k], raw[0][k]) << k;

    Pull second = pull(decoder);
    EXPECT_FALSE(second.noVoice);
    EXPECT_EQ(second.samples, raw[1]);

    Pull third = pull(decoder);  // the packet before the end marker
    EXPECT_FALSE(third.noVoice);
    EXPECT_FALSE(third.talkEnded);
    EXPECT_EQ(third.samples[959], 0);
    for (int k = 0; k < 480; ++k) ASSERT_EQ(third.samples[959 - k], static_cast<int16_t>((raw[2][959 - k] * g[k]) >> 15)) << k;

    Pull end = pull(decoder);  // the end-of-talk packet
    EXPECT_TRUE(allZero(end.samples));
    EXPECT_TRUE(end.bufferEmpty);
    EXPECT_TRUE(end.talkEnded);
    EXPECT_FALSE(end.noVoice);

    Pull after = pull(decoder);  // the passed marker still counts once
    EXPECT_TRUE(allZero(after.samples));
    EXPECT_TRUE(after.talkEnded);
    EXPECT_TRUE(after.noVoice);

    for (int i = 0; i < 3; ++i) {
        Pull idle = pull(decoder);
        EXPECT_TRUE(allZero(idle.samples));
        EXPECT_TRUE(idle.noVoice);
        EXPECT_TRUE(idle.bufferEmpty);
        EXPECT_FALSE(idle.talkEnded);
    }
}

TEST(Decode, MissingPacketIsConcealedDuringTalkAndSilentOtherwise) {
    test_voice::OpusTalker talker(1);
    Decode decoder(4);
    for (uint16_t id : {20, 21, 22, 23, 24}) {
        auto frame = talker.next();
        if (id != 22) {
            ASSERT_TRUE(decoder.add_packet(build(voicePacket(id, frame))));
        }
    }
    EXPECT_FALSE(pull(decoder).noVoice);
    EXPECT_FALSE(pull(decoder).noVoice);
    Pull lost = pull(decoder);
    EXPECT_TRUE(lost.noVoice);
    EXPECT_FALSE(allZero(lost.samples)) << "a loss in the middle of a talk is concealed";
    EXPECT_FALSE(pull(decoder).noVoice);
    EXPECT_FALSE(pull(decoder).noVoice);

    // A loss with no talk running: the talk ends with its end packet, then a gap before the next.
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(25, {}))));
    pull(decoder);
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(26, talker.next()))));
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(28, talker.next()))));
    Pull start = pull(decoder);
    EXPECT_FALSE(start.noVoice);
    EXPECT_EQ(start.samples[0], 0) << "a new talk fades in again";
}

TEST(Decode, MultiFramePacketIsSplit) {
    test_voice::OpusTalker talker(1);
    // Three frames of 30 bytes each: the frames are cut by size, not parsed.
    std::vector<uint8_t> joined;
    for (int i = 0; i < 3; ++i) {
        auto frame = talker.next();
        frame.resize(30, 0);
        joined.insert(joined.end(), frame.begin(), frame.end());
    }
    Datagram d = voicePacket(100, joined);
    d.frameCount = 3;
    Decode decoder(4);
    ASSERT_TRUE(decoder.add_packet(build(d)));
    EXPECT_EQ(decoder.get_buffered_span(), 180);
    for (int i = 0; i < 3; ++i) {
        Pull p = pull(decoder);
        EXPECT_EQ(p.periods, 1);
        EXPECT_EQ(p.samples.size(), 960u);
    }
    EXPECT_EQ(decoder.get_buffered_span(), 0);
}

TEST(Decode, StereoMusicFollowsTheRequestedChannels) {
    test_voice::OpusTalker talker(2);
    Decode decoder(5);
    EXPECT_EQ(decoder.m_Channels, 2);
    for (uint16_t id = 0; id < 4; ++id) ASSERT_TRUE(decoder.add_packet(build(voicePacket(id, talker.next(), 5))));
    Pull stereo = pull(decoder, 2);
    pull(decoder, 2);
    stereo = pull(decoder, 2);
    ASSERT_EQ(stereo.channels, 2);
    ASSERT_EQ(stereo.samples.size(), 1920u);
    int differing = 0;
    for (size_t f = 0; f < 960; ++f) differing += stereo.samples[2 * f] != stereo.samples[2 * f + 1];
    EXPECT_GT(differing, 500) << "left and right carry different tones";

    Pull mono = pull(decoder, 1);
    EXPECT_EQ(mono.channels, 1);
    EXPECT_EQ(mono.samples.size(), 960u);
    EXPECT_EQ(decoder.m_Channels, 1);

    Decode voice(4);
    ASSERT_TRUE(voice.add_packet(build(voicePacket(0, test_voice::OpusTalker(1).next(), 4))));
    EXPECT_EQ(pull(voice, 2).channels, 1) << "only music streams decode stereo";
}

TEST(Decode, SpeexStreamsDecodeAtTheirOwnRate) {
    Decode decoder(1);
    EXPECT_EQ(decoder.m_SampleRate, 16000);
    EXPECT_EQ(decoder.m_PeriodSizeInSamples, 320);
    std::vector<uint8_t> garbage(40, 0x5A);
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(1, garbage, 1))));
    Pull p = pull(decoder);
    EXPECT_EQ(decoder.codec(), 1);
    EXPECT_EQ(p.samples.size(), 320u);
    EXPECT_FALSE(p.waiting);
}

TEST(Decode, StaleDecoderRefusesPackets) {
    FakeClock clock;
    Decode decoder(4, clock.fn());
    test_voice::OpusTalker talker(1);
    clock.now += 4999;
    EXPECT_TRUE(decoder.add_packet(build(voicePacket(1, talker.next()))));
    pull(decoder);
    clock.now += 5000;
    EXPECT_FALSE(decoder.add_packet(build(voicePacket(2, talker.next()))));
    EXPECT_EQ(decoder.get_buffered_span(), 0);
}

TEST(Decode, ClosedDecoderReportsAnEndedEmptyStream) {
    Decode decoder(4);
    test_voice::OpusTalker talker(1);
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(1, talker.next()))));
    decoder.close();
    EXPECT_EQ(decoder.get_buffered_span(), 0);
    Pull p = pull(decoder);
    EXPECT_TRUE(p.noVoice);
    EXPECT_TRUE(p.bufferEmpty);
    EXPECT_TRUE(p.talkEnded);
    EXPECT_TRUE(allZero(p.samples));
}

TEST(Decode, CeltStreamPlaysSilence) {
    Decode decoder(3);
    std::vector<uint8_t> voice(60, 1);
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(1, voice, 3))));
    ASSERT_TRUE(decoder.add_packet(build(voicePacket(2, {}, 3))));
    Pull p = pull(decoder);
    EXPECT_TRUE(p.noVoice);
    EXPECT_TRUE(p.waiting);
    EXPECT_TRUE(allZero(p.samples));
    EXPECT_EQ(decoder.codec(), -1);
    Pull end = pull(decoder);
    EXPECT_TRUE(end.talkEnded);
}

TEST(Decode, MalformedPacketsAreDroppedAndCounted) {
    Decode decoder(4);
    Datagram noFrames = voicePacket(1, {1, 2, 3});
    noFrames.frameCount = 0;
    Datagram shortData = voicePacket(2, {1, 2});
    shortData.frameCount = 3;
    const uint8_t tiny[12] = {};
    EXPECT_TRUE(decoder.add_packet(build(voicePacket(3, {1, 2}, 7))));
    EXPECT_TRUE(decoder.add_packet(build(noFrames)));
    EXPECT_TRUE(decoder.add_packet(build(shortData)));
    EXPECT_TRUE(decoder.add_packet(std::make_unique<IncomingPacket>(tiny, sizeof tiny)));
    EXPECT_EQ(decoder.get_buffered_span(), 0);
    EXPECT_EQ(decoder.drops().get(VoiceDropReason::UnknownCodec), 1u);
    EXPECT_EQ(decoder.drops().get(VoiceDropReason::NoFrames), 1u);
    EXPECT_EQ(decoder.drops().get(VoiceDropReason::DataShorterThanFrames), 1u);
    EXPECT_EQ(decoder.drops().get(VoiceDropReason::TooShortForHeader), 1u);
    Pull p = pull(decoder);
    EXPECT_TRUE(p.waiting);
}

TEST(Decode, LatePacketsAreReleased) {
    // Packets far behind the playout point are dropped and counted, never buffered (and, in the
    // sanitizer build, the leak detector sees that they are freed).
    test_voice::OpusTalker talker(1);
    Decode decoder(4);
    for (uint16_t id = 100; id < 110; ++id) ASSERT_TRUE(decoder.add_packet(build(voicePacket(id, talker.next()))));
    for (int i = 0; i < 10; ++i) pull(decoder);
    const int buffered = decoder.get_buffered_span();
    for (uint16_t id = 50; id < 60; ++id) ASSERT_TRUE(decoder.add_packet(build(voicePacket(id, talker.next()))));
    EXPECT_EQ(decoder.drops().get(VoiceDropReason::TooLate), 10u);
    EXPECT_EQ(decoder.get_buffered_span(), buffered);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(pull(decoder).talkEnded);
    EXPECT_EQ(decoder.drops().get(VoiceDropReason::TooLate), 10u);
}
