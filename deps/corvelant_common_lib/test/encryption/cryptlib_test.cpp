/*
 * Exercises the cryptographic primitives behind the cryptlib_ functions: AES in counter and GCM
 * modes, SHA-512, PBKDF2 and the random generator. Results are compared with fixed vectors or with
 * a second implementation given the same random input. libtomcrypt finds ciphers by index in a
 * table shared by the process, so the CryptlibTest fixture registers them before each test. The
 * AesNi tests call the instruction code directly, without that table, and are skipped on
 * processors that lack the instructions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "secret_memory/secret_bytes.h"
#include "test_hex.h"

namespace aes_ni = corvenative_crypto::aes_ni;

namespace {

class CryptlibTest : public ::testing::Test {
protected:
    // Runs before each test, so registration is repeated many times in one process and has to
    // tolerate that. A failed ASSERT here keeps the test body from running with an invalid cipher
    // index.
    void SetUp() override { ASSERT_EQ(cryptlib_register(), CRYPT_OK); }
};

std::vector<uint8_t> noise(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Runs CTR on one cipher index over the data in pieces of the given sizes.
std::vector<uint8_t> ctr_in_pieces(int cipher, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                   int mode, const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
    // One state serves all the pieces and remembers the position in the keystream, so any split
    // must give the same bytes as a single call. The call takes no length for the iv, which must
    // hold a full 16-byte block.
    symmetric_CTR ctr;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns one.
    EXPECT_EQ(ctr_start(cipher, iv.data(), key.data(), static_cast<int>(key.size()), 0, mode, &ctr), CRYPT_OK);
    std::vector<uint8_t> out(data.size());
    size_t at = 0;
    for (size_t p : pieces) {
        // Cuts a piece down to what is left, so callers may pass sizes that add up to more than
        // the data. The pieces may then be empty, and an empty call must succeed too.
        p = std::min(p, data.size() - at);
        EXPECT_EQ(ctr_encrypt(data.data() + at, out.data() + at, p, &ctr), CRYPT_OK);
        at += p;
    }
    // Handles the rest: 64 bytes in pieces of 5, 16 and 33 leave 10 for this call.
    EXPECT_EQ(ctr_encrypt(data.data() + at, out.data() + at, data.size() - at, &ctr), CRYPT_OK);
    ctr_done(&ctr);
    return out;
}

}  // namespace

TEST_F(CryptlibTest, RegistryFindsTheCiphersAndHashes) {
    EXPECT_GE(cryptlib_find_cipher_rijndael(), 0);
    EXPECT_GE(find_prng("yarrow"), 0);
    EXPECT_GE(find_hash("sha256"), 0);
    EXPECT_GE(find_hash("sha512"), 0);
    EXPECT_GE(find_hash("sha1"), 0);
    EXPECT_EQ(cryptlib_register(), CRYPT_OK);  // again: nothing changes
    const bool has_ni = aes_ni::cpu_has_aes_ni();
    // Which AES descriptor is registered depends on the processor at run time. The accelerated
    // counter function must be present exactly when the instructions are.
    EXPECT_EQ(cipher_descriptor[cryptlib_find_cipher_rijndael()].accel_ctr_encrypt != nullptr, has_ni);
}

TEST(AesNi, Fips197BlocksAtEveryKeySize) {
    // Without the instructions the calls below would stop the process with an illegal instruction.
    if (!aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
    const auto pt = from_hex("00112233445566778899aabbccddeeff");
    const std::pair<size_t, const char*> cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                                                    {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                                                    {32, "8ea2b7ca516745bfeafc49904b496089"}};
    for (auto [key_length, expected] : cases) {
        std::vector<uint8_t> key(key_length);
        for (size_t i = 0; i < key_length; ++i) key[i] = static_cast<uint8_t>(i);
        aes_ni::Key_Schedule ks;
        ASSERT_TRUE(aes_ni::expand_key(key.data(), key.size(), ks));
        uint8_t ct[16], back[16];
        aes_ni::encrypt_block(ks, pt.data(), ct);
        EXPECT_EQ(to_hex(ct, 16), expected);
        aes_ni::decrypt_block(ks, ct, back);
        EXPECT_EQ(to_hex(back, 16), to_hex(pt));
        // A schedule for encryption alone must agree with the full one in rounds and in output;
        // decryption above needs the full one.
        aes_ni::Encrypt_Schedule encrypt_only;
        ASSERT_TRUE(aes_ni::expand_encrypt_key(key.data(), key.size(), encrypt_only));
        EXPECT_EQ(encrypt_only.rounds, ks.rounds);
        aes_ni::encrypt_block(encrypt_only, pt.data(), ct);
        EXPECT_EQ(to_hex(ct, 16), expected);
    }
    aes_ni::Key_Schedule ks;
    aes_ni::Encrypt_Schedule encrypt_only;
    // 20 bytes is no AES key size. A bad length or a null key must come back as false and not as a
    // schedule that looks usable.
    uint8_t key[20] = {};
    EXPECT_FALSE(aes_ni::expand_key(key, 20, ks));
    EXPECT_FALSE(aes_ni::expand_encrypt_key(key, 20, encrypt_only));
    EXPECT_FALSE(aes_ni::expand_encrypt_key(nullptr, 16, encrypt_only));
}

// Side-by-side blocks give what one block at a time gives, for every lane count and key size.
TEST(AesNi, InterleavedLanesEqualSingleBlocks) {
    if (!aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
    std::mt19937 rng(5);
    for (size_t key_length : {16u, 24u, 32u}) {
        const auto key = noise(rng, key_length);
        aes_ni::Encrypt_Schedule ks;
        ASSERT_TRUE(aes_ni::expand_encrypt_key(key.data(), key.size(), ks));
        for (size_t count = 1; count <= aes_ni::kMaxLanes; ++count) {
            auto blocks = noise(rng, 16 * count);
            std::vector<uint8_t> expected(blocks.size());
            // The expected blocks are computed first, because encrypt_lanes overwrites its input
            // in place.
            for (size_t j = 0; j < count; ++j) aes_ni::encrypt_block(ks, &blocks[16 * j], &expected[16 * j]);
            aes_ni::encrypt_lanes(ks, blocks.data(), count);
            EXPECT_EQ(to_hex(blocks), to_hex(expected)) << key_length << " " << count;
        }
    }
}

// The AES-NI descriptor against libtomcrypt's table descriptor on random data: every key size,
// both counter modes, block operations, and CTR calls split at odd places around its
// accelerated whole-block path.
TEST_F(CryptlibTest, AesNiDescriptorEqualsTableDescriptor) {
    if (!aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
    // Both descriptors are registered as copies with their own name and id. With an id already in
    // the table, registration would find the existing entry, and the comparison could run one
    // implementation against itself.
    ltc_cipher_descriptor ni_copy = aes_ni::descriptor();
    ni_copy.name = "rijndael-ni-test";
    ni_copy.ID = 250;  // registration matches descriptors by id
    int ni = register_cipher(&ni_copy);
    ltc_cipher_descriptor table_copy = rijndael_desc;
    table_copy.name = "rijndael-table-test";
    table_copy.ID = 251;
    int table = register_cipher(&table_copy);
    ASSERT_GE(ni, 0);
    ASSERT_GE(table, 0);
    // Equal indexes would make each comparison below pass without testing anything.
    ASSERT_NE(ni, table);
    std::mt19937 rng(42);
    for (size_t key_length : {16u, 24u, 32u}) {
        for (int mode : {CTR_COUNTER_LITTLE_ENDIAN, CTR_COUNTER_BIG_ENDIAN}) {
            for (int round = 0; round < 20; ++round) {
                auto key = noise(rng, key_length);
                auto iv = noise(rng, 16);
                // With all bits set, the first increment wraps the counter to zero, whichever end
                // it counts from.
                if (round % 4 == 0) std::memset(iv.data(), 0xff, 16);  // carry through every byte
                // Sets the lowest counter byte, which is the last one in big-endian mode and the
                // first in little-endian. It runs fd, fe, ff, 00, so the carry comes on the fourth
                // block, in the middle of a longer run and not at its start.
                if (round % 4 == 1) iv[mode == CTR_COUNTER_BIG_ENDIAN ? 15 : 0] = 0xfd;
                auto data = noise(rng, 1 + rng() % 700);
                std::vector<size_t> pieces;
                // Pieces of 0 to 199 bytes mostly end inside a block, so the accelerated path has
                // to start and stop around leftover keystream.
                for (int i = 0; i < 4; ++i) pieces.push_back(rng() % 200);
                EXPECT_EQ(ctr_in_pieces(ni, key, iv, mode, data, pieces),
                          ctr_in_pieces(table, key, iv, mode, data, pieces))
                    << "key " << key_length << " mode " << mode << " round " << round;

                symmetric_key a, b;
                ASSERT_EQ(cipher_descriptor[ni].setup(key.data(), static_cast<int>(key_length), 0, &a), CRYPT_OK);
                ASSERT_EQ(cipher_descriptor[table].setup(key.data(), static_cast<int>(key_length), 0, &b), CRYPT_OK);
                uint8_t x[16], y[16];
                // A block operation reads 16 bytes, and the random data may be as short as one.
                if (data.size() >= 16) {
                    cipher_descriptor[ni].ecb_encrypt(data.data(), x, &a);
                    cipher_descriptor[table].ecb_encrypt(data.data(), y, &b);
                    EXPECT_EQ(to_hex(x, 16), to_hex(y, 16));
                    // Decrypting bytes that were never encrypted is fine here: any block has a
                    // defined result, and the two implementations must agree on it.
                    cipher_descriptor[ni].ecb_decrypt(data.data(), x, &a);
                    cipher_descriptor[table].ecb_decrypt(data.data(), y, &b);
                    EXPECT_EQ(to_hex(x, 16), to_hex(y, 16));
                }
            }
        }
    }
    // The table of ciphers outlives the test, so the extra entries are taken out again.
    EXPECT_EQ(unregister_cipher(&ni_copy), CRYPT_OK);
    EXPECT_EQ(unregister_cipher(&table_copy), CRYPT_OK);
}

TEST_F(CryptlibTest, Sp80038aCtrVectorsWithBigEndianCounter) {
    // The last byte is ff, so the second block already needs a carry: feff becomes ff00. A counter
    // running from the other end would differ from that block on.
    const auto iv = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const auto pt = from_hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::pair<const char*, const char*> cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    int cipher = cryptlib_find_cipher_rijndael();
    for (auto [key, expected] : cases) {
        EXPECT_EQ(to_hex(ctr_in_pieces(cipher, from_hex(key), iv, CTR_COUNTER_BIG_ENDIAN, pt, {64})), expected);
        // The same vector in uneven pieces, so that a block begun in one call is finished in the
        // next.
        EXPECT_EQ(to_hex(ctr_in_pieces(cipher, from_hex(key), iv, CTR_COUNTER_BIG_ENDIAN, pt, {5, 16, 33})),
                  expected);
    }
}

// Our vectors for the little-endian whole-block counter (docs/certificate-chain.md):
// key 00..1f, zero plaintext, so the output is the keystream.
TEST_F(CryptlibTest, CtrStateUsesLittleEndianCounter) {
    std::vector<uint8_t> key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* iv;
        size_t length;
        const char* keystream;
    };
    // The first counter starts with bytes fe ff. Counting from the low end it goes to ff ff and
    // then to 00 00 01, so the third block shows a carry through two bytes. The second counter is
    // all ones and wraps to zero for its second block.
    const Case cases[] = {
        {"feff0000000000000000000000000080", 48,
         "bd4cec8e585bf45ac5610a012c89f7e17ed5098c9fead374815357c00b0b89cd"
         "f726a1a763c912db4a9ef68a682d221d"},
        {"ffffffffffffffffffffffffffffffff", 32,
         "e999e41d4ca770da5387117b5d8f57eef29000b62a499fd0a9f39a6add2e7780"},
    };
    for (const auto& c : cases) {
        auto iv = from_hex(c.iv);
        // The start call hands out a state that the caller must give back with cryptlib_ctr_done.
        // It takes no lengths: the key here has 32 bytes and the iv 16.
        symmetric_CTR* state = nullptr;
        ASSERT_EQ(cryptlib_ctr_start(key.data(), iv.data(), &state), CRYPT_OK);
        std::vector<uint8_t> zero(c.length), out(c.length);
        // Seven bytes stop inside the first block, so the next call has to use up the remaining
        // nine bytes of keystream before it advances the counter.
        ASSERT_EQ(cryptlib_ctr_encrypt(zero.data(), out.data(), 7, state), CRYPT_OK);
        ASSERT_EQ(cryptlib_ctr_encrypt(zero.data() + 7, out.data() + 7, c.length - 7, state), CRYPT_OK);
        EXPECT_EQ(to_hex(out), c.keystream);
        // setiv restarts the keystream; decrypt is the same operation
        ASSERT_EQ(cryptlib_ctr_setiv(iv.data(), 16, state), CRYPT_OK);
        std::vector<uint8_t> back(c.length);
        ASSERT_EQ(cryptlib_ctr_decrypt(out.data(), back.data(), c.length, state), CRYPT_OK);
        EXPECT_EQ(back, std::vector<uint8_t>(c.length));  // keystream xor keystream
        // Any length but a full block is refused, since a shorter iv would leave part of the
        // counter undefined.
        EXPECT_EQ(cryptlib_ctr_setiv(iv.data(), 15, state), CRYPT_INVALID_ARG);
        cryptlib_ctr_done(state);
    }
    // Giving back a null state does nothing, so clean-up code needs no check of its own.
    cryptlib_ctr_done(nullptr);
}

// The state holds the key schedule: it lives in memory that core dumps leave out and is wiped
// before it is given back.
TEST_F(CryptlibTest, CtrStateIsHeldOutOfDumpsAndWipedWhenDone) {
    // Static, so that the lambda can reach it without a capture.
    static std::vector<uint8_t> released;
    // The observer sees the memory at the moment of release. It copies the content, because the
    // memory can't be read afterwards.
    cvplatform::set_secret_release_observer([](const uint8_t* data, size_t size) { released.assign(data, data + size); });
    const std::vector<uint8_t> key(32, 0x5a), iv(16, 1);
    symmetric_CTR* state = nullptr;
    ASSERT_EQ(cryptlib_ctr_start(key.data(), iv.data(), &state), CRYPT_OK);
    EXPECT_TRUE(cvplatform::excluded_from_dumps(state));
    cryptlib_ctr_done(state);
    // Removed before the checks, so that secrets released later don't overwrite the copy or reach
    // this observer from other tests.
    cvplatform::set_secret_release_observer(nullptr);
    ASSERT_EQ(released.size(), sizeof(symmetric_CTR));
    // The number of zero bytes must equal the size, so one byte left unwiped is enough to fail.
    EXPECT_EQ(std::count(released.begin(), released.end(), 0), static_cast<long>(released.size()));
}

TEST_F(CryptlibTest, NistGcmVectorsBothDirections) {
    struct Case {
        const char *key, *iv, *aad, *pt, *ct, *tag;
    };
    // 60 bytes are three full blocks and 12 bytes more, so the last block is a partial one.
    const char* p60 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
    const Case cases[] = {
        {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "58e2fccefa7e3061367f1d57a4e7455a"},
        {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
         "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         p60,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
         "1ba30b396a0aac973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2", p60,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
         "c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    int cipher = cryptlib_find_cipher_rijndael();
    for (const auto& c : cases) {
        auto key = from_hex(c.key), iv = from_hex(c.iv), aad = from_hex(c.aad), pt = from_hex(c.pt);
        // The spare byte keeps data() usable when the plaintext is empty.
        std::vector<uint8_t> ct(pt.size() + 1), back(pt.size() + 1);
        uint8_t tag[16];
        unsigned long tag_length = 16;
        ASSERT_EQ(cryptlib_gcm_memory(cipher, key.data(), key.size(), iv.data(), iv.size(), aad.data(), aad.size(),
                                      pt.data(), pt.size(), ct.data(), tag, &tag_length, GCM_ENCRYPT),
                  CRYPT_OK);
        EXPECT_EQ(to_hex(ct.data(), pt.size()), c.ct);
        EXPECT_EQ(to_hex(tag, tag_length), c.tag);
        // decrypting a tampered text still computes (another) tag and leaves the comparison to us
        if (!pt.empty()) ct[0] ^= 1;
        uint8_t tag2[16];
        tag_length = 16;
        // For decryption the plaintext argument becomes the output and the ciphertext the input,
        // though their places in the call stay the same. Success means that a tag was computed,
        // not that the text is genuine: the caller has to compare the tags.
        ASSERT_EQ(cryptlib_gcm_memory(cipher, key.data(), key.size(), iv.data(), iv.size(), aad.data(), aad.size(),
                                      back.data(), pt.size(), ct.data(), tag2, &tag_length, GCM_DECRYPT),
                  CRYPT_OK);
        if (!pt.empty()) {
            EXPECT_NE(to_hex(tag2, 16), c.tag);
            // GCM encrypts by xor with a keystream, so the bit flipped in the ciphertext comes out
            // as the same bit flipped in the plaintext. Flipping it back must restore the whole
            // text, as no other byte is affected.
            back[0] ^= 1;
        }
        EXPECT_EQ(to_hex(back.data(), pt.size()), c.pt);
    }
}

TEST_F(CryptlibTest, Sha512AndPbkdf2Vectors) {
    unsigned char out[64];
    unsigned long n = sizeof out;
    ASSERT_EQ(cryptlib_sha512(reinterpret_cast<const unsigned char*>("abc"), 3, out, &n), CRYPT_OK);
    // Compares just the first 16 of the 64 bytes.
    EXPECT_EQ(to_hex(out, n).substr(0, 32), "ddaf35a193617abacc417349ae204131");
    // One iteration shows the first round alone, two add the xor with the next round, and 4096
    // checks that the loop holds up over many.
    const std::pair<int, const char*> cases[] = {
        {1, "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f"
            "050235d7d68b1da55e63f73b60a57fce"},
        {2, "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5a82"
            "be67335c77a6068e04112754f27ccf4e"},
        {4096, "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5143f30602641b3d55cd335988cb36b84"
               "376060ecd532e039b742a239434af2d5"},
    };
    for (auto [iterations, expected] : cases) {
        // The call reads the wanted length from n and writes the produced length back, so it is
        // set again for each case.
        n = sizeof out;
        ASSERT_EQ(cryptlib_pbkdf2_sha512(reinterpret_cast<const unsigned char*>("password"), 8,
                                         reinterpret_cast<const unsigned char*>("salt"), 4, iterations, out, &n),
                  CRYPT_OK);
        EXPECT_EQ(to_hex(out, n), expected);
    }
}

TEST_F(CryptlibTest, YarrowStatesAndThreadInstances) {
    prng_state* a = nullptr;
    ASSERT_EQ(cryptlib_yarrow_new(&a), CRYPT_OK);
    ASSERT_NE(a, nullptr);
    unsigned char x[64], y[64];
    EXPECT_EQ(cryptlib_yarrow_read(x, sizeof x, a), sizeof x);
    EXPECT_EQ(cryptlib_yarrow_read(y, sizeof y, a), sizeof y);
    // Two reads from one state must move on. A match of 64 random bytes by chance is too unlikely
    // to matter.
    EXPECT_NE(std::memcmp(x, y, sizeof x), 0);
    cryptlib_yarrow_free(a);
    cryptlib_yarrow_free(nullptr);

    RandomNumber& mine = RandomNumber::threadInstance();
    EXPECT_EQ(&mine, &RandomNumber::threadInstance());
    RandomNumber* other = nullptr;
    // Each thread must get its own generator, so that drawing numbers needs no lock.
    std::thread t([&] {
        other = &RandomNumber::threadInstance();
        uint8_t buf[100000];
        // A large request in one call has to be filled too.
        other->fill(buf, sizeof buf);
    });
    t.join();
    // Compares addresses only. The other thread has ended, so its generator may be gone and must
    // not be used through this pointer.
    EXPECT_NE(other, &mine);
    // This thread's generator must still work after the other thread has come and gone.
    mine.fill(x, sizeof x);
}
