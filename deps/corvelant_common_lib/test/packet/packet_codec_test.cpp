/*
 * Exercises the packet layer's building blocks one at a time, from raw header bytes up to whole
 * commands. Each test builds its own objects and compares results with exact bytes, numbers or
 * verdicts, so no state passes between tests. The sealing tests write a header first, seal the
 * datagram in place, then open copies of it, while the command tests look at the pieces before any
 * header is added.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "packet/command_codec.h"
#include "packet/packet_crypto.h"
#include "packet/packet_header.h"
#include "packet/packet_sequence.h"

using namespace cvtransport;

TEST(PacketHeader, FieldOrderPerDirection) {
    uint8_t d[13] = {};
    // Fields start at offset 8, high byte first. The last byte joins flags and type: 0x82 is flag
    // 0x80 with type 2, a command.
    writeHeader(Role::Client, {0x1234, 0xABCD, 0x82}, d);
    EXPECT_EQ(std::vector<uint8_t>(d + 8, d + 13), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD, 0x82}));
    PacketHeader h;
    ASSERT_TRUE(readHeader(Role::Client, d, 13, h));
    EXPECT_EQ(h.packetId, 0x1234);
    EXPECT_EQ(h.clientId, 0xABCD);
    EXPECT_EQ(h.type(), PacketType::Command);
    EXPECT_EQ(h.flags(), 0x80);
    // A client header ends at byte 13, so 12 bytes are refused. A server header carries no client
    // id and ends at 11.
    EXPECT_FALSE(readHeader(Role::Client, d, 12, h));

    uint8_t s[11] = {};
    writeHeader(Role::Server, {0x0102, 0, 0x50}, s);
    EXPECT_EQ(std::vector<uint8_t>(s + 8, s + 11), (std::vector<uint8_t>{0x01, 0x02, 0x50}));
    EXPECT_FALSE(readHeader(Role::Server, s, 10, h));
}

TEST(PacketSequence, InfersGenerationAcrossTheWrap) {
    struct Case { uint32_t reference; uint16_t id; uint32_t expected; };
    // The result has `id` as its low 16 bits and lies nearest the reference. For 0x30000 and id
    // 0x8001, 0x28001 is 0x7FFF away but 0x38001 is 0x8001 away, so the lower one wins.
    const Case cases[] = {
        {0, 0, 0},
        {0, 5, 5},
        {0, 0xFFFF, 0xFFFF - 0x10000 + 0x10000},  // nothing below 0: stays in generation 0
        {0xFFF0, 0x0002, 0x10002},
        {0x10002, 0xFFF0, 0xFFF0},
        {0x30000, 0x7FFF, 0x37FFF},
        {0x30000, 0x8001, 0x28001},
    };
    for (const Case& c : cases) EXPECT_EQ(inferAbsolute(c.reference, c.id), c.expected) << c.reference << " " << c.id;
}

TEST(PacketSequence, ReplayWindowVerdicts) {
    ReplayWindow w;
    EXPECT_EQ(w.check(10), ReplayWindow::Verdict::Fresh);
    w.accept(10);
    EXPECT_EQ(w.check(10), ReplayWindow::Verdict::Replayed);
    EXPECT_EQ(w.check(9), ReplayWindow::Verdict::Fresh);  // late but never seen
    w.accept(9);
    EXPECT_EQ(w.check(9), ReplayWindow::Verdict::Replayed);
    // The window now ends at 10 + kSize and covers kSize numbers, so 11 is the oldest still inside
    // and 10 has just left.
    w.accept(10 + ReplayWindow::kSize);
    EXPECT_EQ(w.check(10), ReplayWindow::Verdict::TooOld);
    EXPECT_EQ(w.check(11), ReplayWindow::Verdict::Fresh);
    // A long jump must not leave marks that make a skipped number look seen.
    w.accept(100000);
    EXPECT_EQ(w.check(100000 - 1), ReplayWindow::Verdict::Fresh);
}

// GTEST_SKIP in SetUp keeps the test body from running, so a CPU without these instructions
// reports a skip, not a failure.
class PacketCryptoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
    }
};

TEST_F(PacketCryptoTest, KeyNonceDependOnEveryInput) {
    PacketCrypto c;
    uint8_t k0[16], n0[16], k[16], n[16];
    c.keyNonce(1, 0, 2, 0, k0, n0);
    // The second argument is XORed into the first two key bytes, high byte first, and leaves the
    // nonce alone.
    c.keyNonce(1, 0x0102, 2, 0, k, n);
    EXPECT_EQ(k[0], k0[0] ^ 0x01);
    EXPECT_EQ(k[1], k0[1] ^ 0x02);
    EXPECT_EQ(0, memcmp(k + 2, k0 + 2, 14));
    EXPECT_EQ(0, memcmp(n, n0, 16));
    // The other three arguments are changed one at a time, and each must give a different nonce.
    c.keyNonce(0, 0, 2, 0, k, n);
    EXPECT_NE(0, memcmp(n, n0, 16));
    c.keyNonce(1, 0, 3, 0, k, n);
    EXPECT_NE(0, memcmp(n, n0, 16));
    c.keyNonce(1, 0, 2, 1, k, n);
    EXPECT_NE(0, memcmp(n, n0, 16));
    uint8_t iv[64] = {}, secret[64] = {};
    c.startCrypto(2, iv, secret, secret);
    c.keyNonce(1, 0, 2, 0, k, n);
    EXPECT_NE(0, memcmp(n, n0, 16));
}

TEST_F(PacketCryptoTest, SealOpenBothDirectionsAndRejectsTheWrongOnes) {
    PacketCrypto a, b;
    uint8_t iv[64], secret[64];
    for (int i = 0; i < 64; ++i) iv[i] = static_cast<uint8_t>(i), secret[i] = static_cast<uint8_t>(200 - i);
    // Both sides start from the same inputs, which is what lets `b` open what `a` seals.
    a.startCrypto(2, iv, secret, iv);
    b.startCrypto(2, iv, secret, iv);
    for (uint8_t flags : {uint8_t{0}, kFlagUnencrypted}) {
        std::vector<uint8_t> d(13 + 40, 0x5A);
        writeHeader(Role::Client, {7, 3, static_cast<uint8_t>(2 | flags)}, d.data());
        a.seal(Role::Client, 4, d.data(), d.size());
        EXPECT_EQ(d[20], flags ? 0x5A : d[20]);
        auto copy = d;
        EXPECT_FALSE(b.open(Role::Server, 4, copy.data(), copy.size()));  // wrong direction
        EXPECT_FALSE(b.open(Role::Client, 5, copy.data(), copy.size()));  // wrong generation
        // A failed open must leave the buffer untouched, because the next open works on the same
        // bytes.
        EXPECT_EQ(copy, d);
        ASSERT_TRUE(b.open(Role::Client, 4, copy.data(), copy.size()));
        EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 13, copy.end()), std::vector<uint8_t>(40, 0x5A));
    }
    PacketCrypto fresh;  // default keys
    std::vector<uint8_t> d(11 + 5, 1);
    writeHeader(Role::Server, {1, 0, 2}, d.data());
    a.seal(Role::Server, 0, d.data(), d.size());
    EXPECT_FALSE(fresh.open(Role::Server, 0, d.data(), d.size()));
}

TEST(CommandCodec, SplitsFlagsEdgesAndCompressesOnlyWhenAsked) {
    std::string big(3000, 'a');
    auto plain = splitCommand(big, 487, false);
    // 6 * 487 = 2922 leaves 78 bytes for a seventh piece. Only the first and last pieces carry the
    // fragment flag, so the ones between are known by their position alone.
    ASSERT_EQ(plain.size(), 7u);
    EXPECT_EQ(plain.front().flags, kFlagFragmented);
    EXPECT_EQ(plain[1].flags, 0);
    EXPECT_EQ(plain.back().flags, kFlagFragmented);
    EXPECT_EQ(plain.back().payload.size(), 3000u - 6 * 487);

    auto packed = splitCommand(big, 487, true);
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0].flags, kFlagCompressed);
    std::string back;
    ASSERT_TRUE(inflateBounded(packed[0].payload.data(), packed[0].payload.size(), 1 << 20, back));
    EXPECT_EQ(back, big);
    // The limit applies to the inflated size: 2999 is one byte too few for 3000. A stream cut
    // short by three bytes fails as well.
    EXPECT_FALSE(inflateBounded(packed[0].payload.data(), packed[0].payload.size(), 2999, back));
    EXPECT_FALSE(inflateBounded(packed[0].payload.data(), packed[0].payload.size() - 3, 1 << 20, back));

    // Asking for compression does not force it: this short command goes out plain.
    auto small = splitCommand("clientupdate", 487, true);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].flags, 0);
    // Text of exactly the piece size needs no second piece.
    auto exact = splitCommand(std::string(487, 'x'), 487, false);
    EXPECT_EQ(exact.size(), 1u);
}

// A command naming a secret goes uncompressed: its compressed size next to text a peer chose
// (a file name from the server's list, say) would tell the secret letter by letter.
TEST(CommandCodec, CommandsCarryingASecretAreNeverCompressed) {
    // A long run of one letter always compresses well, so a missing compressed flag below can only
    // come from the secret check.
    const std::string peerText(2000, 'n');
    struct Case {
        const char* params;
        bool secret;
    };
    // Parameter names decide, whatever their case and whether a space or `|` comes before them.
    const Case cases[] = {
        {"cid=5 cpw=hunter2", true},
        {"client_server_password=abc", true},
        {"channel_name=x|channel_password=abc", true},
        {"CLIENT_LOGIN_PASSWORD=abc", true},
        {"client_default_token=abc", true},
        {"virtualserver_autogenerated_privilegekey=abc", true},
        {"authSign=abc", true},
        {"cid=5 channel_flag_password=1", false},  // a flag, not the secret: compressed
        {"cid=5 msg=password", false},           // a value is not a name
        {"cid=5 channel_name=pw", false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("ftinitdownload ") + c.params + " name=" + peerText;
        EXPECT_EQ(carriesSecret(text), c.secret) << c.params;
        const auto pieces = splitCommand(text, 487, true);
        // The first piece is enough to look at: a plain command of this length splits into
        // several, a compressed one fits in one.
        EXPECT_EQ((pieces.front().flags & kFlagCompressed) != 0, !c.secret) << c.params;
    }
}
