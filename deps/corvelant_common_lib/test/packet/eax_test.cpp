#include "packet/eax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encryption/aes_ni.h"

namespace {

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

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
    for (size_t byte = 0; byte < n + 8 + header.size(); ++byte) {
        auto c = sealed;
        auto h = header;
        if (byte < n + 8) {
            c[byte] ^= 0x01;
        } else {
            h[byte - n - 8] ^= 0x80;
        }
        std::vector<uint8_t> out(n, 0xAA);
        EXPECT_FALSE(cvtransport::eax::open(key.data(), nonce.data(), h.data(), h.size(), c.data(), out.data(), n,
                                            c.data() + n, 8)) << byte;
        EXPECT_EQ(out, std::vector<uint8_t>(n, 0xAA));
    }
}

TEST_F(EaxTest, InPlaceRoundTripAcrossBlockBoundaries) {
    uint8_t key[16] = {1, 2, 3};
    uint8_t nonce[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 487, 1000}) {
        std::vector<uint8_t> data(len);
        for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 7);
        auto original = data;
        uint8_t tag[8];
        cvtransport::eax::seal(key, nonce, nullptr, 0, data.data(), data.data(), len, tag, 8);
        if (len > 0) {
            EXPECT_NE(data, original);
        }
        ASSERT_TRUE(cvtransport::eax::open(key, nonce, nullptr, 0, data.data(), data.data(), len, tag, 8)) << len;
        EXPECT_EQ(data, original);
    }
}

}  // namespace
