// The three authenticated encryption engines against what other clients and the back end can send:
// every refused input gives the failure result with empty data, never an exception and never
// partial plaintext.
#include <gtest/gtest.h>
#include <sodium.h>

#include "Crypto_Test_Support.h"
#include "crypto/Encryption_Engines.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace messenger_crypto_test {
namespace {

using namespace com::corvelant::messenger::crypto;
using com::corvelant::messenger::lib::make_client_error_code;

struct Engine_Case {
    const char* name;
    // Selects the engine in get_encryption_engine_by_type, and must come back as algorithm_type in
    // a successful result.
    int32_t type;
    size_t overhead;  // output size of an empty plaintext
};

// Each overhead is the nonce plus a 16-byte tag: 12 + 16 = 28 and 24 + 16 = 40. The third also
// carries the sender's 32-byte public key: 32 + 24 + 16 = 72.
const Engine_Case kEngines[] = {
    {"aes256-gcm", 1, 28},
    {"xchacha20-poly1305", 2, 40},
    {"x25519-xsalsa20-poly1305", 3, 72},
};

// The key that encrypts and the key that decrypts: one symmetric key, or a recipient's pair.
struct Keys {
    Bytes encrypt;
    Bytes decrypt;
};

// Type 3 is asymmetric, so the two halves differ: the public key encrypts and the private key
// decrypts. For the other types both fields hold the same 32 random bytes.
Keys make_keys(const Engine_Case& c) {
    Crypto_Provider& provider = get_crypto_provider();
    if (c.type == 3) {
        auto pair = provider.get_encryption_key_pair_generator().generate_key_pair(
            Key_Usage::IDENTITY_ENCRYPT);
        return {pair.public_key, pair.private_key};
    }
    Bytes key = provider.get_random_number_generator().random_bytes(32);
    return {key, key};
}

// The AES engine depends on what the machine offers, so its case is left out where it is
// unavailable. The callers use continue, which keeps the other engines tested.
bool skip_engine(const Engine_Case& c) {
    return c.type == 1 && !Aes256_Encryption_Engine::is_available();
}

// A failed encryption reports type 0 rather than the engine's own number, and error 1920. Failed
// decryption has its own code, 1921, and the tests rely on the two staying apart.
void expect_encryption_failure(const Encryption_Result& result) {
    EXPECT_TRUE(result.data.empty());
    EXPECT_EQ(result.algorithm_type, 0);
    EXPECT_EQ(result.error, make_client_error_code(1920));
}

void expect_decryption_failure(const Decryption_Result& result) {
    EXPECT_TRUE(result.data.empty());
    EXPECT_EQ(result.error, make_client_error_code(1921));
}

TEST(Messenger_Authenticated_Engines, Round_Trip_Empty_Plaintext_And_Fresh_Nonces) {
    for (const Engine_Case& c : kEngines) {
        SCOPED_TRACE(c.name);
        if (skip_engine(c)) continue;
        auto& engine = get_crypto_provider().get_encryption_engine_by_type(c.type);
        const Keys keys = make_keys(c);
        for (size_t size : {size_t{0}, size_t{1}, size_t{1000}}) {
            // random_bytes throws for a count of 0, so one byte more than needed is requested and
            // cut off on the next step. For size 0 that means asking for 1 byte and keeping none.
            const Bytes plaintext = get_crypto_provider().get_random_number_generator().random_bytes(
                static_cast<int32_t>(size + 1));
            const Bytes message(plaintext.begin(), plaintext.begin() + size);
            const Encryption_Result first = engine.encrypt(message, keys.encrypt);
            const Encryption_Result second = engine.encrypt(message, keys.encrypt);
            EXPECT_FALSE(first.error);
            EXPECT_EQ(first.algorithm_type, c.type);
            EXPECT_EQ(first.data.size(), c.overhead + size);
            // The same message under the same key must differ each time, even when it is empty,
            // because the output carries a fresh nonce. Both outputs must still open to the same
            // message.
            EXPECT_NE(first.data, second.data);
            for (const Encryption_Result* sealed : {&first, &second}) {
                const Decryption_Result opened = engine.decrypt(sealed->data, keys.decrypt);
                EXPECT_FALSE(opened.error);
                EXPECT_EQ(opened.data, message);
            }
        }
    }
}

TEST(Messenger_Authenticated_Engines, Every_Single_Bit_Flip_Is_Refused) {
    for (const Engine_Case& c : kEngines) {
        SCOPED_TRACE(c.name);
        if (skip_engine(c)) continue;
        auto& engine = get_crypto_provider().get_encryption_engine_by_type(c.type);
        const Keys keys = make_keys(c);
        const Encryption_Result sealed = engine.encrypt(text_bytes("hello"), keys.encrypt);
        // A failed result has empty data, so without this stop the loop below would run zero times
        // and the test would check no flip.
        ASSERT_FALSE(sealed.error);
        // Covers every byte of the output, not just the ciphertext. For type 3 that includes bit
        // 255, the top bit of the sender's public key. X25519 ignores that bit when it computes
        // the shared secret, yet this loop demands that the change be refused too.
        for (size_t bit = 0; bit < sealed.data.size() * 8; ++bit) {
            Bytes damaged = sealed.data;
            // Bit 13, for example, is byte 1 with mask 0x20.
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            SCOPED_TRACE(bit);
            expect_decryption_failure(engine.decrypt(damaged, keys.decrypt));
        }
        // Keys, too: one flipped bit of the decrypting key.
        Bytes wrong_key = keys.decrypt;
        // Byte 7 is fully used by X25519, whereas clamping overrides some bits of bytes 0 and 31,
        // where a flip could leave the same private key in effect.
        wrong_key[7] ^= 0x10;
        expect_decryption_failure(engine.decrypt(sealed.data, wrong_key));
    }
}

TEST(Messenger_Authenticated_Engines, Keys_Of_The_Wrong_Length_Give_The_Failure_Results) {
    for (const Engine_Case& c : kEngines) {
        SCOPED_TRACE(c.name);
        if (skip_engine(c)) continue;
        auto& engine = get_crypto_provider().get_encryption_engine_by_type(c.type);
        const Keys keys = make_keys(c);
        const Encryption_Result sealed = engine.encrypt(text_bytes("hello"), keys.encrypt);
        ASSERT_FALSE(sealed.error);
        // The engines take 32-byte keys. These lengths are nothing, one byte short, one byte long
        // and double, so a key must be neither padded nor cut to fit.
        for (size_t length : {0, 31, 33, 64}) {
            SCOPED_TRACE(length);
            const Bytes key(length, 0x42);
            expect_encryption_failure(engine.encrypt(text_bytes("hello"), key));
            expect_decryption_failure(engine.decrypt(sealed.data, key));
        }
    }
}

TEST(Messenger_Authenticated_Engines, Cut_And_Random_Inputs_Are_Refused) {
    Bytes megabyte(1 << 20);
    randombytes_buf(megabyte.data(), megabyte.size());
    for (const Engine_Case& c : kEngines) {
        SCOPED_TRACE(c.name);
        if (skip_engine(c)) continue;
        auto& engine = get_crypto_provider().get_encryption_engine_by_type(c.type);
        const Keys keys = make_keys(c);
        const Encryption_Result sealed = engine.encrypt(Bytes(100, 0x61), keys.encrypt);
        ASSERT_FALSE(sealed.error);
        // The 100-byte message seals to 128, 140 or 172 bytes, so each cut really shortens it. 27,
        // 39 and 71 are one byte below the three overheads. 72 is long enough to be a sealed empty
        // message for type 3, so there a length check alone cannot refuse it.
        for (size_t cut : {0, 1, 27, 39, 71, 72, 100}) {
            SCOPED_TRACE(cut);
            expect_decryption_failure(
                engine.decrypt(Bytes(sealed.data.begin(), sealed.data.begin() + cut), keys.decrypt));
        }
        expect_decryption_failure(engine.decrypt(megabyte, keys.decrypt));
        // Here the key is the start of the input itself, another value of valid length that must
        // not open it.
        expect_decryption_failure(engine.decrypt(megabyte, Bytes(megabyte.begin(), megabyte.begin() + 32)));
    }
}

// Curve25519 points whose multiples give no shared secret: zero, one, points of order 8, p - 1.
const char* const kSmallOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST(Messenger_Authenticated_Engines, Small_Order_Curve25519_Keys_Are_Refused) {
    auto& engine = get_crypto_provider().get_message_encryption_engine();
    const Keys keys = make_keys(kEngines[2]);
    const Encryption_Result sealed = engine.encrypt(text_bytes("hello"), keys.encrypt);
    ASSERT_FALSE(sealed.error);
    for (const char* point : kSmallOrderPoints) {
        SCOPED_TRACE(point);
        // As recipient: libsodium leaves the box unwritten, which must not pass as ciphertext.
        expect_encryption_failure(engine.encrypt(text_bytes("hello"), hex(point)));
        // As the sender's key of a received message.
        Bytes forged = sealed.data;
        const Bytes sender = hex(point);
        // A type 3 message starts with the sender's 32-byte public key. Overwriting just that part
        // leaves the nonce and the box as they were, so the refusal comes from the planted point.
        std::copy(sender.begin(), sender.end(), forged.begin());
        expect_decryption_failure(engine.decrypt(forged, keys.decrypt));
    }
}

TEST(Messenger_Authenticated_Engines, X25519_Opens_Only_For_The_Recipient) {
    auto& engine = get_crypto_provider().get_message_encryption_engine();
    const Keys recipient = make_keys(kEngines[2]);
    const Keys other = make_keys(kEngines[2]);
    const Encryption_Result sealed = engine.encrypt(text_bytes("for you"), recipient.encrypt);
    ASSERT_FALSE(sealed.error);
    expect_decryption_failure(engine.decrypt(sealed.data, other.decrypt));
    // A symmetric engine's key as the recipient's private key.
    expect_decryption_failure(engine.decrypt(sealed.data, recipient.encrypt));
    // Each message carries a new sender key.
    const Encryption_Result again = engine.encrypt(text_bytes("for you"), recipient.encrypt);
    // Compares only the first 32 bytes, where the sender's public key stands; a new nonce alone
    // would not make them differ.
    EXPECT_FALSE(std::equal(sealed.data.begin(), sealed.data.begin() + 32, again.data.begin()));
}

// The type 0 engine combines input and key byte by byte, so 0xaa with 0x0a gives 0xa0, and both
// must have equal length. Empty input with an empty key is a success with empty data, so callers
// have to look at the error and not at the data.
TEST(Messenger_Passphrase_Xor_Engine, Decrypts_Byte_Wise_And_Refuses_Other_Lengths) {
    auto& engine = get_crypto_provider().get_encryption_engine_by_type(0);
    struct Case {
        Bytes input;
        Bytes key;
        Bytes plaintext;
        bool ok;
    };
    const Case cases[] = {
        {{0x0f, 0xf0, 0xaa}, {0xff, 0xff, 0x0a}, {0xf0, 0x0f, 0xa0}, true},
        {{}, {}, {}, true},
        {{0x0f, 0xf0, 0xaa}, {0xff, 0xff, 0x0a, 0x00}, {}, false},
        {{0x0f, 0xf0, 0xaa}, {0xff, 0xff}, {}, false},
    };
    for (const Case& c : cases) {
        const Decryption_Result result = engine.decrypt(c.input, c.key);
        EXPECT_EQ(result.data, c.plaintext);
        // A length mismatch in this engine's decrypt gives 1920, not the 1921 that the
        // authenticated engines give for decryption.
        EXPECT_EQ(result.error, c.ok ? std::error_code{} : make_client_error_code(1920));
    }
    // Encryption throws here instead of returning a failure result, even though input and key have
    // equal lengths.
    try {
        (void)engine.encrypt({1, 2, 3}, {1, 2, 3});
        ADD_FAILURE() << "the XOR engine encrypted";
    } catch (const Crypto_Exception& e) {
        EXPECT_STREQ(e.what(), "Support for encryption under this algorithm has been deprecated.");
    }
}

}  // namespace
}  // namespace messenger_crypto_test
