// Known answers from the published standards, through the engines and their layouts.
#include <argon2.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <memory>

#include "Crypto_Test_Support.h"
#include "crypto/Encryption_Engines.h"
#include "crypto/Hash_Engines.h"
#include "crypto/Key_Engines.h"
#include "corvelant_common_lib/src/encryption/base64.h"

namespace messenger_crypto_test {
namespace {

using namespace com::corvelant::messenger::crypto;

// One row of the digest table. It holds a factory rather than an engine, so each row runs on a new
// instance and no half-finished partial hash reaches the next one. type is the number the engine
// must report in algorithm_type.
struct Digest_Case {
    const char* name;
    std::function<std::unique_ptr<I_Hash_Engine>()> make;
    int32_t type;
    std::string message;
    const char* digest;
};

// The text has 56 bytes. Padding needs at least 1 byte and an 8-byte length, and 56 + 1 + 8 = 65
// no longer fits a 64-byte block, so a second one is needed. Both strings must stay above
// kDigests, which copies them while globals are initialised in order of declaration.
const std::string kTwoBlock256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for SHA-512: 112 bytes, and 112 + 1 + 16 = 129 exceeds the 128-byte block.
const std::string kTwoBlock512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
    "pqrsmnopqrstnopqrstu";

std::unique_ptr<I_Hash_Engine> md5() { return std::make_unique<Md5_Hash_Engine>(); }
std::unique_ptr<I_Hash_Engine> sha256() { return std::make_unique<Sha256_Hash_Engine>(); }
std::unique_ptr<I_Hash_Engine> sha512() { return std::make_unique<Sha512_Hash_Engine>(); }

// The MD5 rows lie on both sides of the block edge: the empty and the short messages fit one
// 64-byte block with their padding, while those of 62 and 80 bytes need two.
const Digest_Case kDigests[] = {
    {"sha256 abc", sha256, 1, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256 two blocks", sha256, 1, kTwoBlock256,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha512 abc", sha512, 2, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512 two blocks", sha512, 2, kTwoBlock512,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"md5 empty", md5, 0, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5 a", md5, 0, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"md5 abc", md5, 0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"md5 message digest", md5, 0, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"md5 alphabet", md5, 0, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"md5 alphanumerics", md5, 0,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"md5 digits", md5, 0,
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Messenger_Crypto_Known_Answers, Digests_One_Shot_Salted_And_Partial) {
    for (const Digest_Case& c : kDigests) {
        SCOPED_TRACE(c.name);
        const Bytes message = text_bytes(c.message);
        const Bytes expected = hex(c.digest);
        auto engine = c.make();

        const Hash_Result one_shot = engine->hash(message);
        EXPECT_EQ(one_shot.hash, expected);
        EXPECT_TRUE(one_shot.salt.empty());
        EXPECT_EQ(one_shot.algorithm_type, c.type);

        // The salt is hashed after the data, and handed back.
        const size_t cut = message.size() / 3;
        // For abc the cut is 3 / 3 = 1, so a is the data and bc the salt. For a one-byte message
        // it is 1 / 3 = 0, which leaves the data empty and makes the salt the whole message.
        const Bytes head(message.begin(), message.begin() + cut);
        const Bytes tail(message.begin() + cut, message.end());
        const Hash_Result salted = engine->hash(head, tail);
        EXPECT_EQ(salted.hash, expected);
        EXPECT_EQ(salted.salt, tail);

        // Partial hashing in pieces of 1, 7 and the rest, twice in a row on one instance.
        for (int round = 0; round < 2; ++round) {
            size_t at = 0;
            for (size_t piece : {size_t{1}, size_t{7}, message.size()}) {
                // The last piece asks for the full size and is clipped to what is left: 56 bytes
                // go in as 1, 7 and 48, and abc as 1, 2 and 0. Short messages therefore also check
                // that an empty update changes nothing.
                const size_t n = std::min(piece, message.size() - at);
                EXPECT_FALSE(engine->update(Bytes(message.begin() + at, message.begin() + at + n)));
                at += n;
            }
            // finish has to leave the engine ready for a new message. If it kept the old state,
            // the second round would start from it and miss the digest.
            const Hash_Result partial = engine->finish();
            EXPECT_EQ(partial.hash, expected);
            EXPECT_TRUE(partial.salt.empty());
            EXPECT_EQ(partial.algorithm_type, c.type);
        }
    }
}

// Seeds go through the generator as its random bytes; the signatures through the engine.
TEST(Messenger_Crypto_Known_Answers, Ed25519_Seed_To_Public_Key_And_Signature) {
    struct Case {
        const char* seed;
        const char* public_key;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.public_key);
        Scripted_Provider scripted;
        scripted.random.push(hex(c.seed));
        const auto pair = scripted.provider->get_signature_key_pair_generator().generate_key_pair(
            Key_Usage::IDENTITY_SIGN);
        EXPECT_EQ(pair.public_key, hex(c.public_key));
        // The private key has 64 bytes, the 32-byte seed followed by the 32-byte public key, which
        // is libsodium's layout. The signer can work from this one value without being handed the
        // public key.
        EXPECT_EQ(pair.private_key, concat({hex(c.seed), hex(c.public_key)}));
        EXPECT_EQ(pair.key_usage, Key_Usage::IDENTITY_SIGN);

        auto& signer = scripted.provider->get_signature_engine();
        // Ed25519 derives its nonce from the key and the message, so the signature can be compared
        // byte for byte with no further random bytes scripted.
        const Signature_Result signed_record = signer.sign(hex(c.message), pair.private_key);
        EXPECT_FALSE(signed_record.error);
        EXPECT_EQ(signed_record.signature, hex(c.signature));
        EXPECT_EQ(signed_record.data, hex(c.message));
        // verify returns an error value, so false means the signature was accepted. The record
        // carries both data and signature, and the public key is the only other input.
        EXPECT_FALSE(signer.verify(signed_record, pair.public_key));
    }
}

// The scripted 32 bytes must come back as the private key unchanged. X25519 clamps the scalar
// inside the multiplication only: the first secret begins with 0x77, which counts as 0x70 there,
// while the stored key keeps 0x77.
TEST(Messenger_Crypto_Known_Answers, X25519_Key_Pairs_Through_The_Curve25519_Generator) {
    struct Case {
        const char* secret;
        const char* public_key;
    };
    const Case cases[] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    for (const Case& c : cases) {
        Scripted_Provider scripted;
        scripted.random.push(hex(c.secret));
        const auto pair = scripted.provider->get_encryption_key_pair_generator().generate_key_pair(
            Key_Usage::GROUP_ENCRYPT);
        EXPECT_EQ(pair.public_key, hex(c.public_key));
        EXPECT_EQ(pair.private_key, hex(c.secret));
        EXPECT_EQ(pair.key_usage, Key_Usage::GROUP_ENCRYPT);
    }
    // Both sides of the published exchange agree on the published shared secret.
    Bytes shared(32);
    ASSERT_EQ(crypto_scalarmult(shared.data(), hex(cases[0].secret).data(),
                                hex(cases[1].public_key).data()),
              0);
    EXPECT_EQ(shared, hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
}

const char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// The draft's vector carries additional data, which the engine never uses: the published bytes
// prove the primitive, then the engine's output with the same key and nonce must carry the same
// ciphertext, libsodium's tag over empty additional data, and the nonce last.
TEST(Messenger_Crypto_Known_Answers, Xchacha20_Poly1305_Draft_Vector_In_The_Engine_Layout) {
    const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext = text_bytes(kSunscreen);
    const Bytes ciphertext = hex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4e"
        "da7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2"
        "383565d3fff921f9664c97637da9768812f615c68b13b52e");
    const Bytes published_tag = hex("c0875924c1c7987947deafd8780acf49");

    // The combined call writes the tag straight after the ciphertext, so the buffer needs 114 + 16
    // = 130 bytes.
    Bytes sealed(plaintext.size() + 16);
    unsigned long long sealed_size = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size,
                                                         plaintext.data(), plaintext.size(),
                                                         aad.data(), aad.size(), nullptr,
                                                         nonce.data(), key.data()),
              0);
    ASSERT_EQ(sealed, concat({ciphertext, published_tag}));

    Bytes tag_without_aad(16);
    // The additional data enters only the tag, not the keystream, so this call yields the same
    // ciphertext with another tag. It can reuse sealed as its output because the comparison with
    // the published bytes is already done.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                  sealed.data(), tag_without_aad.data(), nullptr, plaintext.data(),
                  plaintext.size(), nullptr, 0, nullptr, nonce.data(), key.data()),
              0);

    Scripted_Provider scripted;
    scripted.random.push(nonce);
    auto& engine = scripted.provider->get_symmetric_encryption_engine();
    const Encryption_Result result = engine.encrypt(plaintext, key);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.algorithm_type, 2);
    // 114 bytes of ciphertext, 16 of tag and 24 of nonce make 154. The order must hold for stored
    // data to stay readable, since decrypt gets nothing but these bytes and the key.
    EXPECT_EQ(result.data, concat({ciphertext, tag_without_aad, nonce}));
    const Decryption_Result opened = engine.decrypt(result.data, key);
    EXPECT_FALSE(opened.error);
    EXPECT_EQ(opened.data, plaintext);
}

TEST(Messenger_Crypto_Known_Answers, Aes256_Gcm_Test_Case_15_In_The_Engine_Layout) {
    if (!Aes256_Encryption_Engine::is_available()) {
        GTEST_SKIP() << "processor lacks AES and carry-less multiplication";
    }
    const Bytes key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const Bytes nonce = hex("cafebabefacedbaddecaf888");
    const Bytes plaintext = hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
        "49a6b525b16aedf5aa0de657ba637b391aafd255");
    const Bytes ciphertext = hex(
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
        "56828838c5f61e6393ba7a0abcc9f662898015ad");
    const Bytes tag = hex("b094dac5d93471bdec1a502270e3cc6c");

    Scripted_Provider scripted;
    scripted.random.push(nonce);
    // Fetched by number, because the provider's default symmetric engine is the XChaCha20-Poly1305
    // one, type 2.
    auto& engine = scripted.provider->get_encryption_engine_by_type(1);
    const Encryption_Result result = engine.encrypt(plaintext, key);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.algorithm_type, 1);
    // Here tag and nonce come first: 16 + 12 + 64 = 92 bytes. The XChaCha20 engine puts them after
    // the ciphertext, so the two layouts must not be mixed up.
    EXPECT_EQ(result.data, concat({tag, nonce, ciphertext}));
    // Decrypts bytes put together from the published values rather than result.data, so the
    // reading side is checked independently of encrypt.
    const Decryption_Result opened = engine.decrypt(concat({tag, nonce, ciphertext}), key);
    EXPECT_FALSE(opened.error);
    EXPECT_EQ(opened.data, plaintext);
}

// The published box: the sender's secret and the nonce come from the engine's random source,
// the output is the sender's public key, the nonce and the published box.
TEST(Messenger_Crypto_Known_Answers, Xsalsa20_Poly1305_Box_Vector_In_The_Engine_Layout) {
    const Bytes sender_secret =
        hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes sender_public =
        hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const Bytes recipient_secret =
        hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const Bytes recipient_public =
        hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const Bytes nonce = hex("69696ee955b62b73cd62bda875fc73d68219e0036b7a0b37");
    const Bytes message = hex(
        "be075fc53c81f2d5cf141316ebeb0c7b5228c52a4c62cbd44b66849b64244ffce5ecbaaf33bd751a1ac728d4"
        "5e6c61296cdc3c01233561f41db66cce314adb310e3be8250c46f06dceea3a7fa1348057e2f6556ad6b1318a"
        "024a838f21af1fde048977eb48f59ffd4924ca1c60902e52f0a089bc76897040e082f937763848645e0705");
    const Bytes box = hex(
        "f3ffc7703f9400e52a7dfb4b3d3305d98e993b9f48681273c29650ba32fc76ce48332ea7164d96a4476fb8c5"
        "31a1186ac0dfc17c98dce87b4da7f011ec48c97271d2c20f9b928fe2270d6fb863d51738b48eeee314a7cc8a"
        "b932164548e526ae90224368517acfeabd6bb3732bc0e9da99832b61ca01b6de56244a9e88d5f9b37973f622"
        "a43d14a6599b1f654cb45a74e355a5");
    // The box is the message plus a 16-byte tag, 131 + 16 = 147. The sizes catch a slip in the
    // long literals before it shows as a puzzling mismatch.
    ASSERT_EQ(message.size(), 131u);
    ASSERT_EQ(box.size(), 147u);

    Scripted_Provider scripted;
    // The engine draws two values of different size, a 24-byte nonce and a 32-byte secret, so the
    // order of the pushes has to match the order in which it draws them.
    scripted.random.push(nonce);
    scripted.random.push(sender_secret);
    auto& engine = scripted.provider->get_message_encryption_engine();
    // The caller gives only the recipient's public key, and the sender's key pair is made inside
    // the engine. Its public half must travel with the box, or the recipient could not derive the
    // shared key.
    const Encryption_Result result = engine.encrypt(message, recipient_public);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.algorithm_type, 3);
    EXPECT_EQ(result.data, concat({sender_public, nonce, box}));
    const Decryption_Result opened =
        engine.decrypt(concat({sender_public, nonce, box}), recipient_secret);
    EXPECT_FALSE(opened.error);
    EXPECT_EQ(opened.data, message);
}

// The published Argon2id vector needs a secret and associated data, which only the context call
// takes; it proves the library and version the engine binds to.
TEST(Messenger_Crypto_Known_Answers, Argon2id_Published_Vector_Through_The_Context_Call) {
    Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), associated(12, 0x04), out(32);
    // The braces zero the fields not set below, among them the allocation callbacks and the flags,
    // which leaves the library on its own allocator and defaults.
    argon2_context context{};
    context.out = out.data();
    context.outlen = static_cast<uint32_t>(out.size());
    context.pwd = password.data();
    context.pwdlen = static_cast<uint32_t>(password.size());
    context.salt = salt.data();
    context.saltlen = static_cast<uint32_t>(salt.size());
    context.secret = secret.data();
    context.secretlen = static_cast<uint32_t>(secret.size());
    context.ad = associated.data();
    context.adlen = static_cast<uint32_t>(associated.size());
    context.t_cost = 3;
    // Memory is counted in KiB. Argon2 requires at least 8 per lane, and 4 lanes make that 32, so
    // this is the smallest amount allowed here.
    context.m_cost = 32;
    context.lanes = 4;
    // lanes is part of the computation and changes the result, while threads only limits how many
    // of them run at once.
    context.threads = 4;
    context.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&context, Argon2_id), ARGON2_OK);
    EXPECT_EQ(out, hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

TEST(Messenger_Crypto_Known_Answers, Argon2_Engine_Parameters_Determinism_And_Salts) {
    Argon2_Hash_Engine engine(get_crypto_provider());
    const Bytes password = text_bytes("correct horse battery staple");
    const Bytes salt(16, 0x5a);
    const Hash_Result first = engine.hash(password, salt);
    EXPECT_EQ(first.hash.size(), 32u);
    EXPECT_EQ(first.salt, salt);
    EXPECT_EQ(first.algorithm_type, 3);

    // The engine's parameters are Argon2id v1.3, 3 passes, 64 MiB, 2 lanes.
    Bytes direct(32);
    // The arguments run passes, memory in KiB, lanes. Other values give another hash for the same
    // password and salt, so hashes made earlier would no longer match after a change.
    ASSERT_EQ(argon2id_hash_raw(3, 65536, 2, password.data(), password.size(), salt.data(),
                                salt.size(), direct.data(), direct.size()),
              ARGON2_OK);
    EXPECT_EQ(first.hash, direct);
    EXPECT_EQ(engine.hash(password, salt).hash, first.hash);

    // A longer salt is used whole.
    Bytes longer = salt;
    // A zero byte is the harder probe: an engine that cut the salt to 16 bytes, or filled it up
    // with zeros, would return the same hash.
    longer.push_back(0);
    EXPECT_NE(engine.hash(password, longer).hash, first.hash);

    // 15 bytes is one short of the minimum, while the 16-byte salt above was accepted. ADD_FAILURE
    // is reached only if hash returns.
    try {
        (void)engine.hash(password, Bytes(15, 0x5a));
        ADD_FAILURE() << "a 15-byte salt was accepted";
    } catch (const Crypto_Exception& e) {
        EXPECT_STREQ(e.what(), "Argon2 salt must be at least 16 bytes in length.");
    }

    // Without a salt argument the engine makes one of 32 bytes and returns it. The caller has to
    // keep it, since the same hash comes out again only when it is passed back in.
    const Hash_Result salted_by_engine = engine.hash(password);
    EXPECT_EQ(salted_by_engine.salt.size(), 32u);
    EXPECT_EQ(engine.hash(password, salted_by_engine.salt).hash, salted_by_engine.hash);
}

// Each full hash doubles as the setting: crypt_rn reads prefix, cost and salt from its first 29
// characters and ignores the rest, so a correct computation returns the very string that went in.
TEST(Messenger_Crypto_Known_Answers, Bcrypt_Published_Vectors_Through_Crypt_Rn) {
    struct Case {
        const char* hash;
        const char* password;
    };
    // The cost 05 means 2^5 = 32 rounds, which keeps the test quick. The last row covers the empty
    // password.
    const Case cases[] = {
        {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
        {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
        {"$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"},
        {"$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui",
         "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 "
         "are ignored"},
        {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
    };
    auto work = std::make_unique<crypt_data>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        // The returned pointer leads into work, so it holds only until the next call. crypt_rn
        // returns null on failure, which has to be ruled out before the strings are compared.
        const char* text = crypt_rn(c.password, c.hash, work.get(), sizeof(*work));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.hash);
    }
}

TEST(Messenger_Crypto_Known_Answers, Bcrypt_Engine_Hashes_The_Base64_Text_Of_The_Password) {
    Bcrypt_Hash_Engine engine(get_crypto_provider());
    // A setting has 29 characters: 7 for prefix and cost, 22 for the salt. The engine takes this
    // whole text where the Argon2 engine takes raw salt bytes.
    const std::string setting = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.";
    // Bytes no text password could hold, a zero among them.
    const Bytes password = {0x00, 0xff, 0x10, 'U', '*'};
    // crypt_rn takes a C string that ends at the first zero byte, so these raw bytes would count
    // as an empty password. As Base64 text all five of them count.
    const Hash_Result result = engine.hash(password, text_bytes(setting));

    auto work = std::make_unique<crypt_data>();
    const std::string key_text = corvenative_crypto::base64_encode(password);
    // Traced by hand, 00 ff 10 gives AP8Q, and 55 2a gives VSo with one = of padding. A change of
    // alphabet or padding would change the bcrypt hash, so the text is pinned as well.
    EXPECT_EQ(key_text, "AP8QVSo=");
    const char* expected = crypt_rn(key_text.c_str(), setting.c_str(), work.get(), sizeof(*work));
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(std::string(result.hash.begin(), result.hash.end()), expected);
    EXPECT_EQ(result.hash.size(), 60u);
    EXPECT_EQ(result.salt, text_bytes(setting));
    EXPECT_EQ(result.algorithm_type, 4);
}

}  // namespace
}  // namespace messenger_crypto_test
