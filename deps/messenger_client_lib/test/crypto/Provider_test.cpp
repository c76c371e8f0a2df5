// The provider's purpose and by-type accessors, its exception texts, the process-wide instance,
// secure_delete and the error category the results carry.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Crypto_Test_Support.h"
#include "crypto/Encryption_Engines.h"
#include "crypto/Hash_Engines.h"
#include "crypto/Key_Engines.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace messenger_crypto_test {
namespace {

using namespace com::corvelant::messenger::crypto;
using com::corvelant::messenger::lib::make_client_error_code;

// The pointer form of dynamic_cast gives null on a mismatch where the reference form would throw,
// so a wrong engine shows as a failed expectation. Only Engine is named by the caller; Interface
// is deduced.
template <typename Engine, typename Interface>
bool is(Interface& engine) {
    return dynamic_cast<Engine*>(&engine) != nullptr;
}

TEST(Messenger_Crypto_Provider, Purpose_Accessors_Follow_The_Default_Settings) {
    const Crypto_Provider provider;
    EXPECT_TRUE(is<Xchacha20_Poly1305_Encryption_Engine>(provider.get_symmetric_encryption_engine()));
    EXPECT_TRUE(is<X25519_Xsalsa20_Poly1305_Encryption_Engine>(provider.get_message_encryption_engine()));
    EXPECT_TRUE(is<Sha256_Hash_Engine>(provider.get_hash_engine()));
    // Compares addresses, since the three purposes must share one object. An update begun through
    // one accessor and not yet finished therefore also affects the engine seen through the other
    // two.
    EXPECT_EQ(&provider.get_hash_engine(), &provider.get_fingerprint_hash_engine());
    EXPECT_EQ(&provider.get_hash_engine(), &provider.get_database_name_hash_engine());
    EXPECT_TRUE(is<Argon2_Hash_Engine>(provider.get_key_derivation_hash_engine()));
    EXPECT_TRUE(is<Ed25519_Signature_Engine>(provider.get_signature_engine()));
    EXPECT_TRUE(is<Curve25519_Key_Pair_Generator>(provider.get_encryption_key_pair_generator()));
    EXPECT_TRUE(is<Ed25519_Key_Pair_Generator>(provider.get_signature_key_pair_generator()));
    EXPECT_TRUE(is<Libsodium_Random_Number_Generator>(provider.get_random_number_generator()));
    EXPECT_EQ(provider.settings().private_data_version, 2);
}

// The three numberings are separate: 1 is AES-256 among the encryption engines, SHA-256 among the
// hash engines and Curve25519 among the key pair generators. Renumbering an engine would make an
// algorithm_type kept from an earlier result lead to the wrong one.
TEST(Messenger_Crypto_Provider, By_Type_Accessors_And_Their_Refusals) {
    const Crypto_Provider provider;
    EXPECT_TRUE(is<Passphrase_Xor_Encryption_Engine>(provider.get_encryption_engine_by_type(0)));
    EXPECT_TRUE(is<Aes256_Encryption_Engine>(provider.get_encryption_engine_by_type(1)));
    EXPECT_TRUE(is<Xchacha20_Poly1305_Encryption_Engine>(provider.get_encryption_engine_by_type(2)));
    EXPECT_TRUE(is<X25519_Xsalsa20_Poly1305_Encryption_Engine>(provider.get_encryption_engine_by_type(3)));
    EXPECT_TRUE(is<Md5_Hash_Engine>(provider.get_hash_engine_by_type(0)));
    EXPECT_TRUE(is<Sha256_Hash_Engine>(provider.get_hash_engine_by_type(1)));
    EXPECT_TRUE(is<Sha512_Hash_Engine>(provider.get_hash_engine_by_type(2)));
    EXPECT_TRUE(is<Argon2_Hash_Engine>(provider.get_hash_engine_by_type(3)));
    EXPECT_TRUE(is<Bcrypt_Hash_Engine>(provider.get_hash_engine_by_type(4)));
    EXPECT_TRUE(is<Curve25519_Key_Pair_Generator>(provider.get_key_pair_generator_by_type(1)));
    EXPECT_TRUE(is<Ed25519_Key_Pair_Generator>(provider.get_key_pair_generator_by_type(2)));

    struct Refusal {
        std::function<void()> call;
        const char* text;
    };
    // The values lie just outside each range: -1 and 4 around encryption types 0 to 3, -1 and 5
    // around hash types 0 to 4, 0 and 3 around key pair types 1 and 2.
    const Refusal refusals[] = {
        {[&] { provider.get_encryption_engine_by_type(-1); }, "Unimplemented encryption algorithm type."},
        {[&] { provider.get_encryption_engine_by_type(4); }, "Unimplemented encryption algorithm type."},
        {[&] { provider.get_hash_engine_by_type(5); }, "Unimplemented hash algorithm type."},
        {[&] { provider.get_hash_engine_by_type(-1); }, "Unimplemented hash algorithm type."},
        {[&] { provider.get_key_pair_generator_by_type(0); },
         "Unimplemented key pair generation algorithm type."},
        {[&] { provider.get_key_pair_generator_by_type(3); },
         "Unimplemented key pair generation algorithm type."},
    };
    for (const Refusal& r : refusals) {
        try {
            r.call();
            ADD_FAILURE() << "no exception, expected " << r.text;
        } catch (const std::exception& e) {  // caught as a standard exception on purpose
            // Catching by reference keeps the full object, so the cast can show that what arrived
            // is a Crypto_Exception and not some other standard exception.
            EXPECT_NE(dynamic_cast<const Crypto_Exception*>(&e), nullptr);
            EXPECT_STREQ(e.what(), r.text);
        }
    }
}

TEST(Messenger_Crypto_Provider, Threads_Meeting_At_First_Use_Share_One_Provider) {
    // Sized before the threads start, so that each writes its own element and nothing is moved; no
    // lock is needed. The joins have to come before the elements are read.
    std::vector<Crypto_Provider*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value, because the loop goes on changing it while the threads run.
        threads.emplace_back([&seen, i] { seen[i] = &get_crypto_provider(); });
    }
    for (auto& t : threads) t.join();
    for (Crypto_Provider* p : seen) EXPECT_EQ(p, &get_crypto_provider());
}

// The shared engines that keep no state run on several threads at once.
TEST(Messenger_Crypto_Provider, Shared_Engines_Run_Concurrently) {
    Crypto_Provider& provider = get_crypto_provider();
    auto pair = provider.get_encryption_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_ENCRYPT);
    auto signing = provider.get_signature_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_SIGN);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Message i has i bytes of value i, so each thread starts with the empty message
                // and goes up to 49 bytes.
                const Bytes message(static_cast<size_t>(i), static_cast<uint8_t>(i));
                auto& engine = provider.get_message_encryption_engine();
                const auto sealed = engine.encrypt(message, pair.public_key);
                if (engine.decrypt(sealed.data, pair.private_key).data != message) ++failures;
                auto& signer = provider.get_signature_engine();
                // verify gives an error value, which is true when it refuses the signature.
                if (signer.verify(signer.sign(message, signing.private_key), signing.public_key)) ++failures;
                // Only the one-call hash is used here. update and finish build up a message inside
                // the engine, so on this shared instance the pieces of several threads would run
                // together.
                if (provider.get_fingerprint_hash_engine().hash(message).hash.size() != 32) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Messenger_Crypto_Provider, Secure_Delete_Zeroes_In_Place) {
    Bytes key(32);
    // The pattern runs from 1 to 32 and has no zero byte, so any byte left uncleared is noticed.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
    // The address must not change: a reallocation would zero a new buffer and leave the key in the
    // old one.
    const uint8_t* before = key.data();
    secure_delete(key);
    EXPECT_EQ(key, Bytes(32, 0));
    EXPECT_EQ(key.data(), before);

    Bytes empty;
    EXPECT_NO_THROW(secure_delete(empty));
    EXPECT_TRUE(empty.empty());
}

TEST(Messenger_Crypto_Provider, Crypto_Exception_Is_A_Copyable_Standard_Exception) {
    const Crypto_Exception original("Could not securely delete private data.");
    const Crypto_Exception copy = original;
    const std::exception& as_standard = copy;
    EXPECT_STREQ(as_standard.what(), "Could not securely delete private data.");
}

TEST(Messenger_Client_Error_Category, Names_And_Texts) {
    // Error codes compare by value and category, so 0 has to come back in the system category to
    // equal a default std::error_code.
    EXPECT_EQ(make_client_error_code(0), std::error_code{});
    EXPECT_EQ(&make_client_error_code(0).category(), &std::system_category());
    const std::error_code illegal = make_client_error_code(1001);
    EXPECT_STREQ(illegal.category().name(), "Messenger_Client_Error");
    EXPECT_EQ(illegal.message(), "Illegal state for this operation");
    struct Text {
        int value;
        const char* text;
    };
    // Numbers without a text of their own, such as 999 and 2007, get a general one instead of
    // failing.
    for (const Text& t : {Text{1920, "Encryption error"}, Text{1921, "Decryption error"},
                          Text{1931, "Signature verification error"}, Text{1932, "Signing error"},
                          Text{999, "Unknown error number"}, Text{2007, "Unknown error number"}}) {
        EXPECT_EQ(make_client_error_code(t.value).message(), t.text);
    }
}

}  // namespace
}  // namespace messenger_crypto_test
