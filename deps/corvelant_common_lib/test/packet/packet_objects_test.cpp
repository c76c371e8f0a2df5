/*
 * Checks the packet objects against exact wire bytes, in both directions. Outgoing packets turn
 * constructor arguments into a payload and flags, which later setters may still change. Incoming
 * packets start from a received datagram plus its source and generation, and their getters read
 * fields at offsets that depend on the flags.
 */
#include <gtest/gtest.h>

#include "packet/incoming_packet.h"
#include "packet/outgoing_packet.h"

using cvtransport::PacketType;

namespace {

TEST(OutgoingVoicePacket, FrameByteQualityByteAndUnencryptedFlag) {
    const uint8_t frames[3] = {1, 2, 3};
    struct Case {
        uint8_t codec;
        int frames;
        uint8_t quality;
        uint8_t flags;
        std::vector<uint8_t> payload;
    };
    // Flag 0x10 marks a frame byte after the codec and 0x40 a quality byte at the end; quality 255
    // means none is sent. Codec 4 with one frame needs neither, so its payload is 2 + 1 + 3 = 6
    // bytes.
    const Case cases[] = {
        {4, 1, 255, 0x00, {0x01, 0x02, 4, 1, 2, 3}},
        {4, 2, 255, 0x10, {0x01, 0x02, 4, 2, 1, 2, 3}},
        {3, 1, 255, 0x10, {0x01, 0x02, 3, 9, 1, 2, 3}},   // codec 3: 8 + frames
        {3, 9, 255, 0x10, {0x01, 0x02, 3, 9, 1, 2, 3}},   // 8 or more frames: 8 + 1
        {4, 1, 30, 0x40, {0x01, 0x02, 4, 1, 2, 3, 30}},
    };
    for (const Case& c : cases) {
        OutgoingVoicePacket p(frames, 3, 7, 0x0102, c.codec, c.frames, false, c.quality);
        EXPECT_EQ(p.getType(), PacketType::Voice);
        EXPECT_EQ(p.getFlags(), c.flags) << int(c.codec) << " " << c.frames;
        EXPECT_EQ(p.getPayload(), c.payload) << int(c.codec) << " " << c.frames;
        EXPECT_EQ(p.getClientId(), 7);
    }
    OutgoingVoicePacket clear(frames, 3, 7, 1, 4, 1, true, 30);
    EXPECT_EQ(clear.getFlags(), 0x80 | 0x40);
    // Dropping the quality byte must clear its flag too, or the last voice byte would be read as
    // quality. The unencrypted flag stays.
    clear.dropQualityByte();
    EXPECT_EQ(clear.getFlags(), 0x80);
    EXPECT_EQ(clear.getPayload().size(), 6u);
}

TEST(OutgoingVoicePacket, WhisperListsAndGroupLayouts) {
    const uint8_t frame[1] = {0xEE};
    // The counts 1 and 2 precede the targets: one 8-byte id, then two 2-byte ids, high byte first,
    // then the voice data.
    OutgoingVoiceWhisperPacket lists(frame, 1, 7, 5, 4, 1, false, 255, 1, 2, {0x0102030405060708ull}, {0x0A0B, 0x0C0D});
    EXPECT_EQ(lists.getType(), PacketType::VoiceWhisper);
    EXPECT_EQ(lists.getFlags(), 0);
    EXPECT_EQ(lists.getPayload(), (std::vector<uint8_t>{0, 5, 4, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D, 0xEE}));
    // Here 3 and 1 sit where the counts were, followed by a single 8-byte number. Flag 0x20 tells
    // the two layouts apart.
    OutgoingVoiceWhisperPacket group(frame, 1, 7, 5, 4, 1, false, 255, 3, 1, 0x99);
    EXPECT_EQ(group.getFlags(), 0x20);
    EXPECT_EQ(group.getPayload(), (std::vector<uint8_t>{0, 5, 4, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0x99, 0xEE}));
}

TEST(OutgoingCommandPacket, KindsAndFlags) {
    OutgoingCommandPacket c("clientinit", 3);
    EXPECT_EQ(c.getType(), PacketType::Command);
    EXPECT_EQ(c.getCommand(), "clientinit");
    // The two marks are independent: setting one must not clear the other.
    c.setHandshake(true);
    c.setFinal(true);
    EXPECT_TRUE(c.isHandshake());
    EXPECT_TRUE(c.isFinal());
    OutgoingCommandLowPacket low("clientpoke", 3);
    EXPECT_EQ(low.getType(), PacketType::CommandLow);
}

TEST(IncomingPacket, TransportFieldsAndEmptyingTheVoiceData) {
    // Server voice: header, voice id 0x0010, talker 0x0005, codec 4, frame byte, data, quality.
    std::vector<uint8_t> d = {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x50, 0x00, 0x10, 0x00, 0x05, 4, 2, 9, 9, 9, 60};
    SourceEndpoint from;
    from.family = SourceEndpoint::Family::IPv4;
    from.address = {10, 0, 0, 1};
    from.port = 9987;
    // The datagram holds only the 16-bit id, so the generation comes from the caller.
    IncomingPacket p(d, from, 3);
    EXPECT_EQ(p.getPacketId(), 0x1234);
    EXPECT_EQ(p.getGeneration(), 3u);
    EXPECT_EQ(p.getSourceText(), "10.0.0.1:9987");
    // 21 bytes less 16 up to the codec, one frame byte and one quality byte leave 3.
    EXPECT_EQ(p.getVoiceDataSize(), 3);
    EXPECT_EQ(p.getVoiceTrailerByte(), 60);
    // Only the voice data goes; the frame and quality bytes stay, so their getters still work
    // afterwards.
    p.clearVoiceData();
    EXPECT_EQ(p.size(), 16u + 1 + 1);
    EXPECT_EQ(p.getVoiceDataSize(), 0);
    EXPECT_EQ(p.getVoiceClientId(), 5);
    EXPECT_EQ(p.getVoiceFrameCount(), 2);
    EXPECT_EQ(p.getVoiceTrailerByte(), 60);

    std::vector<uint8_t> cmd(11, 0);
    // Byte 10 is the type byte of a server header; 2 is a command with no flags, and its text
    // starts at byte 11.
    cmd[10] = 2;
    const std::string text = "initserver a=1";
    cmd.insert(cmd.end(), text.begin(), text.end());
    IncomingPacket c(cmd, from, 0);
    EXPECT_EQ(c.getCommandText(), text);
    SourceEndpoint v6;
    v6.family = SourceEndpoint::Family::IPv6;
    v6.address[15] = 1;
    v6.port = 1;
    // The brackets keep the port apart from the colons of the address.
    EXPECT_EQ(v6.toString(), "[::1]:1");
}

}  // namespace
