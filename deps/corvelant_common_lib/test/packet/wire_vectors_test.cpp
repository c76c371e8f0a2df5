// The documented wire vectors: a change here breaks every peer that speaks the protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "packet/handshake_transcript.h"
#include "packet/init1.h"
#include "packet/packet_crypto.h"
#include "packet/packet_header.h"

using namespace cvtransport;

namespace {

// Writes two lower-case digits per byte, high half first, so n bytes give 2n characters. The
// expected strings below rely on that form.
std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

TEST(WireVectors, KeyScheduleAndSealedPackets) {
    // The skip ends the whole test, so without AES instructions none of the key and packet vectors
    // below are compared.
    if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
    EXPECT_EQ(hex(PacketCrypto::defaultState().data(), 64),
              "171bfdb9c5a4c3d6cb109a05a56f02abb1b229e069718a9df95e59698fccab7e2792b8e7f0c1daaff7d44e9068a8f4750f"
              "b9c2558a82337d93169cee56a39363");
    PacketCrypto c;
    uint8_t k[16], n[16];
    c.keyNonce(1, 0, 2, 0, k, n);
    EXPECT_EQ(hex(k, 16), "a1458c3562c47e4522ecdf2192f68ef3");
    EXPECT_EQ(hex(n, 16), "292cfc98107db591c8bff3aaa5a0b631");
    // A client header takes 13 bytes, so the payload starts at offset 13. In the expected result
    // the fields {1, 0, 2} stand in clear from offset 8 as 0001, 0000 and 02, high byte first.
    std::vector<uint8_t> d(13 + 5);
    writeHeader(Role::Client, {1, 0, 2}, d.data());
    std::memcpy(d.data() + 13, "hello", 5);
    // Sealing happens in place and keeps the size: 18 bytes go in and 18 come out, with "hello"
    // turned into 5a89041196. The header has to be written before this call.
    c.seal(Role::Client, 0, d.data(), d.size());
    EXPECT_EQ(hex(d.data(), d.size()), "a5661f102da03eba00010000025a89041196");

    uint8_t iv[64], secret[64], transcript[32];
    // Together the three arrays run from 0x00 to 0x9f without a repeat, so a swapped input or a
    // misplaced byte would show in the derived values.
    for (int i = 0; i < 64; ++i) iv[i] = uint8_t(i), secret[i] = uint8_t(0x40 + i);
    for (int i = 0; i < 32; ++i) transcript[i] = uint8_t(0x80 + i);
    // From here on c no longer uses the state it was built with, so this call must stay after the
    // vectors above and before those below.
    c.startCrypto(2, iv, secret, transcript);
    c.keyNonce(0, 0x0102, 0, 3, k, n);
    EXPECT_EQ(hex(k, 16), "e9b80eb724ee30be94e94af555e1a84d");
    EXPECT_EQ(hex(n, 16), "665d661a001470884f637abc9faba3e6");
    // A server header is two bytes shorter than a client one: after the 8 leading bytes come just
    // 0102 and 00. The two unlike bytes of 0x0102 also pin the byte order.
    std::vector<uint8_t> v(11 + 6);
    writeHeader(Role::Server, {0x0102, 0, 0}, v.data());
    const uint8_t payload[6] = {0, 1, 0, 5, 4, 0xaa};
    std::memcpy(v.data() + 11, payload, 6);
    c.seal(Role::Server, 3, v.data(), v.size());
    EXPECT_EQ(hex(v.data(), v.size()), "e8cd7c7d7fb1c052010200b00be0b9fdcc");
}

TEST(WireVectors, HandshakeTranscriptDigest) {
    HandshakeTranscript t;
    for (uint8_t i = 0; i < 10; ++i) t.alpha.push_back(i);
    for (uint8_t i = 10; i < 64; ++i) t.beta.push_back(i);
    t.chain = {1};
    t.clientOmega = "QUJD";
    t.serverOmega = "REVG";
    for (uint8_t i = 0x40; i < 0x60; ++i) t.ek.push_back(i);
    const auto d = transcriptDigest(t);
    EXPECT_EQ(hex(d.data(), 32), "1ccf080ead8c8c8bd8efbd6f5571d6da3bf1a15815f2c722156778075edf30c0");
    // Moving a byte from one value to the next changes the digest: the lengths bind the fields.
    t.clientOmega = "QUJ";
    // Both versions join to the same text, QUJDREVG, so a digest over the bare joined strings
    // could not tell them apart.
    t.serverOmega = "DREVG";
    EXPECT_NE(hex(transcriptDigest(t).data(), 32), hex(d.data(), 32));
}

TEST(WireVectors, PuzzleAndChallenge) {
    init1::Challenge ch{};
    for (int i = 0; i < 32; ++i) ch[i] = uint8_t(i);
    // The exact number is pinned, so a solver that searched in another order and returned a
    // different valid solution would fail here.
    EXPECT_EQ(init1::solve(ch, 8), 537u);
    EXPECT_EQ(init1::solve(ch, 12), 1755u);
    EXPECT_TRUE(init1::solves(ch, 12, 1755));
    // A solution counts for its own difficulty: 537 is what solve returns for 8, yet it does not
    // meet 12.
    EXPECT_FALSE(init1::solves(ch, 12, 537));
    const auto mc = init1::makeChallenge({}, "127.0.0.1:5000", 0x12345678, 1700000000);
    EXPECT_EQ(hex(mc.data(), 32), "81fd2542917e8f812798163edfead5b6eee53b62cf3ec999508c3580af3821ef");
}

// The server role's check of a step 2: every refusal has its reason, and a solution expires
// with the time its challenge carries.
TEST(Init1Messages, ServerChecksStep2AndRefusesStaleSolutions) {
    const std::array<uint8_t, 32> secret{1, 2, 3};
    const std::string client = "127.0.0.1:5000";
    constexpr uint32_t T = 1700000000;
    // Builds a complete message whose challenge and solution match its own time and difficulty, so
    // each case below can spoil one thing at a time.
    auto step2 = [&](uint32_t server_time, uint8_t difficulty) {
        init1::Step2 m;
        m.random = 9;
        m.difficulty = difficulty;
        m.server_time = server_time;
        m.challenge = init1::makeChallenge(secret, client, m.random, server_time);
        m.solution = init1::solve(m.challenge, difficulty);
        return m;
    };
    const auto good = step2(T, 8);
    auto unsolved = good;
    // The next number might happen to solve the puzzle too, so the loop steps on until one does
    // not.
    unsolved.solution += 1;
    while (init1::solves(unsolved.challenge, 8, unsolved.solution)) ++unsolved.solution;
    auto retimed = good;
    // In its case below, now is T + 40, which is 35 seconds after this time and past the lifetime
    // of 30. The expected WrongChallenge therefore also fixes that the challenge is judged before
    // the age.
    retimed.server_time = T + 5;  // a fresher time on the old challenge
    struct Case {
        const char* what;
        init1::Step2 m;
        uint32_t now;
        init1::Step2Check verdict;
    };
    // The lifetime of 30 seconds is inclusive: T + 30 passes and T + 31 does not. A time ahead of
    // the server's clock counts as stale as well.
    const Case cases[] = {
        {"fresh", good, T, init1::Step2Check::Ok},
        {"at the end of its lifetime", good, T + 30, init1::Step2Check::Ok},
        {"one second past it", good, T + 31, init1::Step2Check::Stale},
        {"from the future", good, T - 1, init1::Step2Check::Stale},
        {"time changed", retimed, T + 40, init1::Step2Check::WrongChallenge},
        {"other difficulty", step2(T, 7), T, init1::Step2Check::WrongDifficulty},
        {"not a solution", unsolved, T, init1::Step2Check::Unsolved},
    };
    for (const auto& c : cases)
        EXPECT_EQ(init1::checkStep2(c.m, secret, client, 8, c.now, 30), c.verdict) << c.what;
    // Only the port differs, so the challenge is bound to address and port together.
    EXPECT_EQ(init1::checkStep2(good, secret, "127.0.0.1:5001", 8, T, 30), init1::Step2Check::WrongChallenge);
}

TEST(Init1Messages, RoundTripAndRejectMalformed) {
    init1::Step2 s;
    s.random = 77;
    s.difficulty = 3;
    s.challenge[5] = 9;
    s.server_time = 0xa1b2c3d4;
    // Eight different bytes make a truncated or reordered field visible after the round trip.
    s.solution = 0x0102030405060708ull;
    s.command = "clientinitiv alpha=x";
    const auto bytes = init1::encode(s);
    init1::Step2 back;
    ASSERT_TRUE(init1::decode(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.random, 77u);
    EXPECT_EQ(back.solution, s.solution);
    EXPECT_EQ(back.server_time, s.server_time);
    EXPECT_EQ(back.challenge, s.challenge);
    EXPECT_EQ(back.command, s.command);
    EXPECT_FALSE(init1::decode(bytes.data(), 53, back));             // shorter than the fixed part
    EXPECT_FALSE(init1::decode(bytes.data(), bytes.size(), back, 5));  // text over the limit
    init1::Step1 one;
    // The type of the output object selects the decoder. These bytes are not too short for a step
    // 1, so it is not a lack of data that refuses them.
    EXPECT_FALSE(init1::decode(bytes.data(), bytes.size(), one));      // wrong step
    init1::Step1 first{5, 20, {}, 0x01020304};
    first.challenge[31] = 7;
    const auto f = init1::encode(first);
    ASSERT_EQ(f.size(), 42u);
    ASSERT_TRUE(init1::decode(f.data(), f.size(), one));
    EXPECT_EQ(one.server_time, 0x01020304u);
    EXPECT_EQ(one.challenge, first.challenge);
    // The time is the last 4 bytes, so 42 - 4 = 38 cuts off exactly that field.
    EXPECT_FALSE(init1::decode(f.data(), 38, one));                   // without the time
    init1::Step0 zero{1, 2, 3};
    const auto z = init1::encode(zero);
    init1::Step0 zback;
    ASSERT_TRUE(init1::decode(z.data(), z.size(), zback));
    EXPECT_EQ(zback.random, 3u);
    EXPECT_FALSE(init1::decode(z.data(), z.size() - 1, zback));
}

}  // namespace
