/*
 * Checks that EAX sealing gives the expected ciphertext and tag, and that opening returns the
 * plaintext or refuses. The expected bytes come from published vectors, from pinned voice
 * datagrams and from libtomcrypt's own EAX run on the same random input. All tests share a fixture
 * that skips them on a processor without AES instructions. Where a 16-byte tag is opened as an
 * 8-byte one, its first half is used.
 */
#include "packet/eax.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"

namespace {

// Turns pairs of hex digits into bytes. The bound i + 1 < size drops an unpaired last digit, so
// "FA3" gives one byte, and an empty text gives an empty vector.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// All fields are hex text. The last one holds the ciphertext, as long as the message, followed by
// the 16-byte tag: two message bytes make 18.
struct Vector {
    const char* msg;
    const char* key;
    const char* nonce;
    const char* header;
    const char* cipher_and_tag;
};

// Published EAX-AES-128 vectors (16-byte tags).
const Vector kVectors[] = {
    {"", "233952DEE4D5ED5F9B9C6D6FF80FF478", "62EC67F9C3A4A407FCB2A8C49031A8B3", "6BFB914FD07EAE6B",
     "E037830E8389F27B025A2D6527E79D01"},
    {"F7FB", "91945D3F4DCBEE0BF45EF52255F095A4", "BECAF043B0A23D843194BA972C66DEBD", "FA3BFD4806EB53FA",
     "19DD5C4C9331049D0BDAB0277408F67967E5"},
    {"1A47CB4933", "01F74AD64077F2E704C0F60ADA3DD523", "70C3DB4F0D26368400A10ED05D2BFF5E", "234A3463C1264AC6",
     "D851D5BAE03A59F238A23E39199DC9266626C40F80"},
    {"8B0A79306C9CE7ED99DAE4F87F8DD61636", "7C77D6E813BED5AC98BAA417477A2E7D", "1A8C98DCD73D38393B2BF1569DEEFC19",
     "65D2017990D62528", "02083E3979DA014812F59F11D52630DA30137327D10649B0AA6E1C181DB617D7F2"},
};

class EaxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so seal and open are not reached
        // without the instructions.
        if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
    }
};

TEST_F(EaxTest, PublishedVectorsSealAndOpen) {
    for (const Vector& v : kVectors) {
        auto msg = hex(v.msg), key = hex(v.key), nonce = hex(v.nonce), header = hex(v.header);
        auto expected = hex(v.cipher_and_tag);
        std::vector<uint8_t> out(msg.size());
        uint8_t tag[16];
        cvtransport::eax::seal(key.data(), nonce.data(), header.data(), header.size(), msg.data(), out.data(),
                               msg.size(), tag, 16);
        // Joined to the ciphertext because the vectors list both in one string; for the empty
        // message only the tag is left to compare.
        out.insert(out.end(), tag, tag + 16);
        EXPECT_EQ(out, expected) << v.msg;

        std::vector<uint8_t> plain(msg.size());
        ASSERT_TRUE(cvtransport::eax::open(key.data(), nonce.data(), header.data(), header.size(), expected.data(),
                                           plain.data(), msg.size(), expected.data() + msg.size(), 8));
        EXPECT_EQ(plain, msg);
    }
}

TEST_F(EaxTest, AnyChangedBitFailsAndLeavesOutputAlone) {
    const Vector& v = kVectors[3];
    auto key = hex(v.key), nonce = hex(v.nonce), header = hex(v.header), sealed = hex(v.cipher_and_tag);
    const size_t n = sealed.size() - 16;
    // The last vector has 17 message bytes and an 8-byte header, so positions 0 to 16 hit the
    // ciphertext, 17 to 24 the checked part of the tag and 25 to 32 the header. The other eight
    // tag bytes are left out because open is told to check only 8.
    for (size_t byte = 0; byte < n + 8 + header.size(); ++byte) {
        auto c = sealed;
        auto h = header;
        if (byte < n + 8) {
            c[byte] ^= 0x01;
        } else {
            h[byte - n - 8] ^= 0x80;
        }
        // The 0xAA fill would show any plaintext written before the tag was found wrong.
        std::vector<uint8_t> out(n, 0xAA);
        EXPECT_FALSE(cvtransport::eax::open(key.data(), nonce.data(), h.data(), h.size(), c.data(), out.data(), n,
                                            c.data() + n, 8)) << byte;
        EXPECT_EQ(out, std::vector<uint8_t>(n, 0xAA));
    }
}

TEST_F(EaxTest, InPlaceRoundTripAcrossBlockBoundaries) {
    uint8_t key[16] = {1, 2, 3};
    uint8_t nonce[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The small lengths sit just below, on and above one and two blocks of 16 bytes; 0 leaves only
    // a tag to make and check.
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 487, 1000}) {
        std::vector<uint8_t> data(len);
        for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 7);
        auto original = data;
        uint8_t tag[8];
        // Input and output are the same buffer, and a null header goes with length 0.
        cvtransport::eax::seal(key, nonce, nullptr, 0, data.data(), data.data(), len, tag, 8);
        // An empty message has nothing to change, so the comparison would fail.
        if (len > 0) {
            EXPECT_NE(data, original);
        }
        ASSERT_TRUE(cvtransport::eax::open(key, nonce, nullptr, 0, data.data(), data.data(), len, tag, 8)) << len;
        EXPECT_EQ(data, original);
    }
}

// The shapes of a 60-byte voice datagram in both directions (3 or 5 bytes of associated data, 49
// or 47 encrypted), pinned: peers seal and open exactly these bytes.
TEST_F(EaxTest, VoiceDatagramShapesPinned) {
    struct Pinned {
        size_t header_length;
        const char* cipher_and_tag;
    };
    const Pinned cases[] = {
        {3, "6afe4e96674c398d4bbcb98b6c22d8730f9d65d97db7f341fb9ea99b528bbff6e7aad7a9909e3c733a33e2dceece7db6"
            "39401f3020e96e8766"},
        {5, "60f470a06d562f8331c6b79d7628ee4d05977bcf774d054fe184a7ad6881a9e8eda0a9df9a842a7d0009eccaf4c48b75"
            "16fb51ce50cfdd"},
    };
    uint8_t key[16], nonce[16], data[60];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xA0 + i), nonce[i] = static_cast<uint8_t>(i * 17);
    // The cast keeps the low 8 bits: i = 51 gives 256, stored as 0.
    for (int i = 0; i < 60; ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
    for (const Pinned& p : cases) {
        // 60 bytes less the 8-byte tag leave 52 for header and message together.
        const size_t n = 52 - p.header_length;
        std::vector<uint8_t> out(n + 8);
        cvtransport::eax::seal(key, nonce, data, p.header_length, data + p.header_length, out.data(), n,
                               out.data() + n, 8);
        std::string text;
        for (uint8_t b : out) text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
        EXPECT_EQ(text, p.cipher_and_tag) << p.header_length;
        std::vector<uint8_t> back(n);
        ASSERT_TRUE(cvtransport::eax::open(key, nonce, data, p.header_length, out.data(), back.data(), n,
                                           out.data() + n, 8));
        EXPECT_EQ(back, std::vector<uint8_t>(data + p.header_length, data + p.header_length + n));
    }
}

// Against libtomcrypt's own EAX over its table AES (none of our AES code): every header and
// message length around the block edges, where the lanes of the three OMACs and the counter blocks
// end at different steps, with full 16-byte tags; then open with the transport's 8-byte tag.
TEST_F(EaxTest, EqualsAnIndependentEaxAroundEveryBlockEdge) {
    ASSERT_EQ(cryptlib_register(), CRYPT_OK);
    static ltc_cipher_descriptor table = rijndael_desc;
    table.name = "rijndael-table-eax-reference";
    // register_cipher hands back the existing slot for an ID it already knows, so the copy needs
    // an ID of its own; otherwise the reference could run on another registered AES.
    table.ID = 252;
    const int reference = register_cipher(&table);
    ASSERT_GE(reference, 0);
    // A fixed seed repeats the same inputs on every run, so a failing pair of lengths can be
    // reproduced.
    std::mt19937 rng(7);
    // One spare byte: the reference refuses null buffers, also for empty ones.
    auto noise = [&](size_t n) {
        std::vector<uint8_t> v(n + 1);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    };
    std::vector<size_t> messages;
    for (size_t n = 0; n <= 100; ++n) messages.push_back(n);
    for (size_t n : {127, 128, 129, 255, 256, 257, 487, 500, 1267, 1269}) messages.push_back(n);
    for (size_t header_length : {0, 1, 3, 5, 15, 16, 17, 32, 33, 40}) {
        for (size_t n : messages) {
            const auto key = noise(16), nonce = noise(16), header = noise(header_length), msg = noise(n);
            std::vector<uint8_t> expected(n + 1);
            uint8_t expected_tag[16];
            // Passed in as the room in expected_tag and overwritten with the length produced,
            // hence set anew for each case.
            unsigned long tag_length = 16;
            ASSERT_EQ(eax_encrypt_authenticate_memory(reference, key.data(), 16, nonce.data(), 16, header.data(),
                                                      header_length, msg.data(), n, expected.data(), expected_tag,
                                                      &tag_length),
                      CRYPT_OK);
            // Drops the spare byte, which was there only to keep the pointer non-null at n = 0.
            expected.resize(n);
            std::vector<uint8_t> sealed(n);
            uint8_t tag[16];
            cvtransport::eax::seal(key.data(), nonce.data(), header.data(), header_length, msg.data(), sealed.data(),
                                   n, tag, 16);
            ASSERT_EQ(sealed, expected) << "header " << header_length << " message " << n;
            ASSERT_EQ(std::vector<uint8_t>(tag, tag + 16), std::vector<uint8_t>(expected_tag, expected_tag + 16))
                << "header " << header_length << " message " << n;

            std::vector<uint8_t> opened(n, 0xEE);
            ASSERT_TRUE(cvtransport::eax::open(key.data(), nonce.data(), header.data(), header_length, sealed.data(),
                                               opened.data(), n, expected_tag, 8));
            ASSERT_EQ(opened, std::vector<uint8_t>(msg.begin(), msg.begin() + long(n)));
            if (n > 0) {
                // Flips one random bit; the n > 0 guard also keeps the modulo from dividing by
                // zero.
                sealed[rng() % n] ^= static_cast<uint8_t>(1u << (rng() % 8));
                std::vector<uint8_t> untouched(n, 0xEE);
                ASSERT_FALSE(cvtransport::eax::open(key.data(), nonce.data(), header.data(), header_length,
                                                    sealed.data(), untouched.data(), n, expected_tag, 8));
                ASSERT_EQ(untouched, std::vector<uint8_t>(n, 0xEE));
            }
        }
    }
}

}  // namespace
