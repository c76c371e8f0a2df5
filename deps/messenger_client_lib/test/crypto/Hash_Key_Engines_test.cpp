// The hash, signature, key-pair and random engines: behaviour beyond the known answers.
#include <gtest/gtest.h>
#include <sodium.h>

#include <stdexcept>

#include "Crypto_Test_Support.h"
#include "crypto/Hash_Engines.h"
#include "crypto/Key_Engines.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace messenger_crypto_test {
namespace {

using namespace com::corvelant::messenger::crypto;
using com::corvelant::messenger::lib::make_client_error_code;

// Only Crypto_Exception is caught, and its whole text must match. An exception of another type
// leaves the helper and fails the calling test through GoogleTest.
template <typename Call>
void expect_crypto_exception(Call call, const char* text) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const Crypto_Exception& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// The engine keeps partial state between calls, so the order of calls matters. The first update of
// a is discarded by the one-shot hash; if it were kept, finish would give the digest of a, a, b
// instead of a, b. After finish the state is empty again.
TEST(Messenger_Hash_Engines, Partial_Hashing_Starts_Afresh_After_One_Shot_And_Finish) {
    Sha256_Hash_Engine engine;
    const Bytes a = text_bytes("first part"), b = text_bytes("second part");
    const Bytes ab = engine.hash(concat({a, b})).hash;
    // update returns an error code, so false means that it succeeded.
    EXPECT_FALSE(engine.update(a));
    // A one-shot hash in between does not mix into the partial one; the next update restarts.
    (void)engine.hash(text_bytes("unrelated"));
    EXPECT_FALSE(engine.update(a));
    EXPECT_FALSE(engine.update(b));
    EXPECT_EQ(engine.finish().hash, ab);
    // A finish with no update is the digest of nothing.
    EXPECT_EQ(engine.finish().hash, engine.hash({}).hash);
}

// Both password hash engines throw from update and from finish, so code that handles any hash
// engine by type number cannot assume that partial hashing works.
TEST(Messenger_Hash_Engines, Password_Hashes_Refuse_Partial_Hashing) {
    Crypto_Provider& provider = get_crypto_provider();
    auto& argon2 = provider.get_hash_engine_by_type(3);
    auto& bcrypt = provider.get_hash_engine_by_type(4);
    expect_crypto_exception([&] { (void)argon2.update({1}); },
                            "Argon2 does not support partial hashing of data.");
    expect_crypto_exception([&] { (void)argon2.finish(); },
                            "Argon2 does not support partial hashing of data.");
    expect_crypto_exception([&] { (void)bcrypt.update({1}); },
                            "Bcrypt does not support partial hashing of data.");
    expect_crypto_exception([&] { (void)bcrypt.finish(); },
                            "Bcrypt does not support partial hashing of data.");
}

TEST(Messenger_Hash_Engines, Bcrypt_Makes_Its_Own_Setting_And_Refuses_A_Bad_One) {
    Scripted_Provider scripted;
    // One bcrypt salt is 16 bytes and no more are queued. The hash calls that are given a setting
    // must therefore draw nothing, or the scripted source runs dry and fails the test.
    scripted.random.push(Bytes(16, 0x11));
    auto& bcrypt = scripted.provider->get_hash_engine_by_type(4);
    const Bytes password = text_bytes("hunter2");
    const Hash_Result made = bcrypt.hash(password);
    const std::string text(made.hash.begin(), made.hash.end());
    EXPECT_EQ(text.size(), 60u);
    EXPECT_EQ(text.substr(0, 7), "$2a$12$");
    // The salt returned is the full setting: 7 characters of prefix and cost, 22 of encoded salt
    // and a closing zero byte, 30 in all. The hash text starts with the same 29 characters and
    // adds 31 of digest, which makes 60.
    ASSERT_EQ(made.salt.size(), 30u);
    EXPECT_EQ(made.salt.back(), 0);
    EXPECT_EQ(std::string(made.salt.begin(), made.salt.begin() + 29), text.substr(0, 29));
    // The returned salt can be passed back unchanged, zero byte included, to check a password
    // later.
    EXPECT_EQ(bcrypt.hash(password, made.salt).hash, made.hash);
    EXPECT_NE(bcrypt.hash(text_bytes("hunter3"), made.salt).hash, made.hash);

    // An empty setting, one cut off after the prefix, one with cost 99, which is above bcrypt's
    // limit of 31, and plain text. None may fall back to a generated setting.
    for (const char* setting : {"", "$2a$", "$2a$99$CCCCCCCCCCCCCCCCCCCCC.", "not a setting"}) {
        SCOPED_TRACE(setting);
        try {
            (void)bcrypt.hash(password, text_bytes(setting));
            ADD_FAILURE() << "accepted";
        } catch (const Crypto_Exception&) {
            // This handler stands before the one for std::runtime_error, so a Crypto_Exception is
            // reported even if that type derives from it.
            ADD_FAILURE() << "a library failure is a runtime error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "crypt_rn failed");
        }
    }
}

TEST(Messenger_Signature_Engine, Signs_Verifies_And_Refuses) {
    Crypto_Provider& provider = get_crypto_provider();
    auto& engine = provider.get_signature_engine();
    auto pair = provider.get_signature_key_pair_generator().generate_key_pair(Key_Usage::GROUP_SIGN);
    auto other = provider.get_signature_key_pair_generator().generate_key_pair(Key_Usage::GROUP_SIGN);
    const Signature_Result good = engine.sign(text_bytes("message"), pair.private_key);
    ASSERT_FALSE(good.error);
    EXPECT_EQ(good.signature.size(), 64u);
    // Type 0 is the normal value for a good signature, and a failed sign gives 0 as well, so only
    // the error tells the two apart.
    EXPECT_EQ(good.algorithm_type, 0);
    // verify returns an error code: no error means that the signature holds.
    EXPECT_FALSE(engine.verify(good, pair.public_key));

    const std::error_code refused = make_client_error_code(1931);
    // Each change is made to a fresh copy of the good result, so exactly one thing is wrong per
    // check. The result carries the signed data along with the signature, so verify needs only the
    // key besides.
    auto changed = [&](auto change) {
        Signature_Result copy = good;
        change(copy);
        return copy;
    };
    EXPECT_EQ(engine.verify(changed([](auto& r) { r.data[0] ^= 1; }), pair.public_key), refused);
    EXPECT_EQ(engine.verify(changed([](auto& r) { r.signature[10] ^= 1; }), pair.public_key), refused);
    EXPECT_EQ(engine.verify(good, other.public_key), refused);
    for (size_t length : {0, 63, 65}) {
        EXPECT_EQ(engine.verify(changed([&](auto& r) { r.signature.resize(length); }), pair.public_key),
                  refused);
    }
    for (size_t length : {0, 31, 33, 64}) {
        EXPECT_EQ(engine.verify(good, Bytes(length, 0x01)), refused);
    }
    // Small-order and all-zero public keys.
    for (const char* key : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000"}) {
        EXPECT_EQ(engine.verify(good, hex(key)), refused);
    }
    Bytes random(1 << 20);
    randombytes_buf(random.data(), random.size());
    // The fields are data, signature, algorithm type and error. Signature and key have the right
    // lengths, 64 and 32 bytes, so the length checks cannot be what refuses them.
    EXPECT_EQ(engine.verify({random, Bytes(random.begin(), random.begin() + 64), 0, {}},
                            Bytes(random.begin() + 64, random.begin() + 96)),
              refused);

    // Signing needs the 64-byte private key. Length 32 is in the list because a bare seed has that
    // size and must not be taken for one.
    for (size_t length : {0, 32, 63, 65}) {
        const Signature_Result failed = engine.sign(text_bytes("message"), Bytes(length, 0x01));
        EXPECT_TRUE(failed.data.empty());
        EXPECT_TRUE(failed.signature.empty());
        EXPECT_EQ(failed.algorithm_type, 0);
        EXPECT_EQ(failed.error, make_client_error_code(1932));
    }
}

TEST(Messenger_Key_Pair_Generators, Pairs_Fit_Their_Curves_And_Usages) {
    Crypto_Provider& provider = get_crypto_provider();
    auto& curve = provider.get_encryption_key_pair_generator();
    auto& edwards = provider.get_signature_key_pair_generator();

    const auto encryption = curve.generate_key_pair(Key_Usage::IDENTITY_ENCRYPT);
    Bytes multiple(32);
    // Computes the public key again from the private key with libsodium, which proves that the two
    // halves belong together.
    ASSERT_EQ(crypto_scalarmult_base(multiple.data(), encryption.private_key.data()), 0);
    EXPECT_EQ(encryption.public_key, multiple);
    EXPECT_EQ(encryption.private_key.size(), 32u);

    const auto signing = edwards.generate_key_pair(Key_Usage::IDENTITY_SIGN);
    ASSERT_EQ(signing.private_key.size(), 64u);
    // A 64-byte Ed25519 private key is the 32-byte seed followed by the public key.
    EXPECT_EQ(Bytes(signing.private_key.begin() + 32, signing.private_key.end()), signing.public_key);
    EXPECT_EQ(curve.generate_private_key().size(), 32u);
    // This gives 32 bytes, unlike the 64-byte private key inside a generated pair, and sign
    // refuses a key of that length.
    EXPECT_EQ(edwards.generate_private_key().size(), 32u);

    // Each generator accepts only usages that fit its curve: signing and symmetric usages are
    // refused here, encryption usages and the number 0 by the other generator.
    for (Key_Usage usage : {Key_Usage::PRIVATE_DATA_ENCRYPT, Key_Usage::IDENTITY_SIGN,
                            Key_Usage::GROUP_SIGN, Key_Usage::ACCOUNT_LOCAL_KEY}) {
        expect_crypto_exception([&] { (void)curve.generate_key_pair(usage); },
                                "Invalid key usage for Curve 25519 generated key pair.");
    }
    for (Key_Usage usage : {Key_Usage::PRIVATE_DATA_BACKUP_ENCRYPT, Key_Usage::IDENTITY_ENCRYPT,
                            Key_Usage::GROUP_ENCRYPT, static_cast<Key_Usage>(0)}) {
        expect_crypto_exception([&] { (void)edwards.generate_key_pair(usage); },
                                "Invalid key usage for ED25519 generated key pair.");
    }
}

TEST(Messenger_Random_Number_Generator, Byte_Counts_And_Symmetric_Keys) {
    auto& random = get_crypto_provider().get_random_number_generator();
    EXPECT_EQ(random.random_bytes(1).size(), 1u);
    EXPECT_NE(random.random_bytes(32), random.random_bytes(32));
    // The count is signed, so negative values down to the smallest one must be refused before they
    // turn into a huge unsigned size.
    for (int32_t count : {0, -1, INT32_MIN}) {
        expect_crypto_exception([&] { (void)random.random_bytes(count); },
                                "Random number byte length must be greater than 0.");
    }
    const auto key = random.generate_symmetric_key(32, Key_Usage::PRIVATE_DATA_ENCRYPT);
    EXPECT_EQ(key.key.size(), 32u);
    EXPECT_EQ(key.key_usage, Key_Usage::PRIVATE_DATA_ENCRYPT);
    EXPECT_EQ(random.generate_symmetric_key(16, Key_Usage::PRIVATE_DATA_BACKUP_ENCRYPT).key.size(), 16u);
    for (Key_Usage usage : {Key_Usage::IDENTITY_ENCRYPT, Key_Usage::GROUP_SIGN,
                            Key_Usage::ACCOUNT_LOCAL_KEY}) {
        expect_crypto_exception([&] { (void)random.generate_symmetric_key(32, usage); },
                                "Invalid use for symmetric key.");
    }
    // The usage is valid here, so a zero length ends in the same message as random_bytes.
    expect_crypto_exception(
        [&] { (void)random.generate_symmetric_key(0, Key_Usage::PRIVATE_DATA_ENCRYPT); },
        "Random number byte length must be greater than 0.");
    // 2^32 + 32 would wrap to a 32-byte key if the length were narrowed unchecked.
    expect_crypto_exception(
        [&] {
            (void)random.generate_symmetric_key((uint64_t{1} << 32) + 32,
                                                Key_Usage::PRIVATE_DATA_ENCRYPT);
        },
        "Symmetric key length is too large.");
}

}  // namespace
}  // namespace messenger_crypto_test
