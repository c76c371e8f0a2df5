// Item encryption and account-key handling, checked against answers computed here with OpenSSL.
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <thread>
#include <vector>

#include "secret_memory/secret_bytes.h"

namespace {

using com::corvelant::sync::encryption::create_encryption;
using com::corvelant::sync::encryption::derive_item_encryption_key;
using com::corvelant::sync::encryption::derive_login_hash;
using com::corvelant::sync::encryption::Encryption;
using com::corvelant::sync::encryption::is_key_usable;

// Upper and lower case are mixed on purpose: both derivations are expected to fold the email to
// lower case before using it in the salt.
const std::string kEmail = "Alice.Example@Mail.Test";
const std::string kPassword = "correct horse battery";
const std::string kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Gives the raw PBKDF2-HMAC-SHA512 output after 10000 iterations, with no encoding. The helper
// returns a value, so it can only use EXPECT: the fatal ASSERT macros need a function that returns
// void.
std::string ossl_pbkdf2(const std::string& pass, const std::string& salt, int length) {
  std::string out(length, '\0');
  EXPECT_EQ(1, PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                                 reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                 10000, EVP_sha512(), length, reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

// EVP_EncodeBlock writes a terminating NUL after the text, hence one byte more than the 4
// characters per started group of 3. For 48 input bytes the buffer has 65 bytes, n is 64, and the
// resize drops the NUL.
std::string ossl_base64(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(n);
  return out;
}

// Returns the raw 64-byte digest, not hex, because both the item blob and the version 1 salt use
// it in that form.
std::string ossl_sha512(const std::string& in) {
  std::string out(64, '\0');
  SHA512(reinterpret_cast<const unsigned char*>(in.data()), in.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Encrypts exactly one 16-byte block under a 32-byte key. In counter mode the keystream is the
// encrypted counter block, so this gives the expected keystream for one counter value. With
// padding off, the single update call delivers the whole block and no final call is needed.
std::string ossl_aes_ecb(const std::string& key, const std::string& block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(32, '\0');
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(block.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

// Opens tag(16) + nonce(12) + ciphertext; false when the tag does not match.
bool ossl_gcm_open(const std::string& key, const std::string& wrapped, std::string& plain) {
  // Needs at least 28 bytes, since substr throws when its start lies past the end. Callers
  // therefore assert the full size first. At exactly 28 bytes the ciphertext is empty.
  std::string tag = wrapped.substr(0, 16), iv = wrapped.substr(16, 12), ct = wrapped.substr(28);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  plain.assign(ct.size(), '\0');
  int n = 0, m = 0;
  // The cipher has to be chosen before its IV length can be set, and the length before the IV is
  // handed over; that is why initialisation takes two calls.
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                    reinterpret_cast<const unsigned char*>(ct.data()), static_cast<int>(ct.size()));
  // The tag must be in place before the final call, which is where it is compared. The update
  // above has already written plaintext by then, so plain means something only when this function
  // returns true.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  return ok == 1;
}

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative values
// other than EOF.
std::string lower_email() {
  std::string e = kEmail;
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

struct Login {
  std::string hash = derive_login_hash(kPassword, kEmail);
  std::string item_key = derive_item_encryption_key(kPassword, kEmail);
};

// Each derivation costs 10000 PBKDF2 rounds, so the pair is computed on first use and then shared,
// read-only, by the tests.
const Login& login() {
  static const Login l;
  return l;
}

// An Encryption with a freshly created account key installed; wrapped holds that key.
struct Keyed {
  Encryption enc;
  std::string wrapped;
  Keyed() {
    wrapped = enc.create_account_key(login().hash, login().item_key, kUuid);
    // Opens the wrapped key with the same login hash, item key and uuid it was created with. Code
    // 0 means it is in the current format and now installed. A constructor cannot use ASSERT, so a
    // failure here is recorded and the test goes on.
    EXPECT_EQ(0, enc.check_encryption_version(wrapped, login().hash, login().item_key, kUuid));
  }
};

// Takes a copy and inverts the lowest bit of one byte, so the result differs from the input
// whatever that byte was. The index must be inside the string.
std::string flip(std::string s, size_t i) {
  s[i] = static_cast<char>(s[i] ^ 0x01);
  return s;
}

TEST(KeyDerivation, LoginHashAndItemKeyMatchIndependentPbkdf2) {
  const std::string e = lower_email();
  // The salt is the lower-case email, a label and the password, joined without separators. 48
  // derived bytes become 64 base64 characters.
  EXPECT_EQ(ossl_base64(ossl_pbkdf2(kPassword, e + "cv3Entry" + kPassword, 48)), login().hash);
  EXPECT_EQ(64u, login().hash.size());
  // The second label keeps this key apart from the login hash, although password and email are the
  // same. It stays as 32 raw bytes, the size of an AES-256 key.
  EXPECT_EQ(ossl_pbkdf2(kPassword, e + "cv3Ciphertool" + kPassword, 32), login().item_key);

  // The same address in another case must log in to the same account, while one more character in
  // the password has to change both results.
  std::string upper = kEmail;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(login().hash, derive_login_hash(kPassword, upper));
  EXPECT_NE(login().hash, derive_login_hash(kPassword + "x", kEmail));
  EXPECT_NE(login().item_key, derive_item_encryption_key(kPassword + "x", kEmail));
}

// Byte 0 of the IV is the lowest counter byte. Starting at 255, 7 the next block's counter is 0,
// 8: the first byte wraps and carries into the second. Byte 15 stays 0x99, whereas a big-endian
// counter would have raised it to 0x9a and left the first two bytes alone.
TEST(ItemCipher, CtrKeystreamCountsLittleEndianAcrossTwoBlocks) {
  auto impl = create_encryption(2);
  const std::string key(32, '\x42');
  std::string iv(16, '\0');
  iv[0] = static_cast<char>(255);
  iv[1] = 7;
  iv[15] = static_cast<char>(0x99);
  std::string next = iv;
  next[0] = 0;
  next[1] = 8;
  // Decrypting zeros yields the keystream itself.
  std::string keystream = impl->decrypt_with_key(iv + std::string(32, '\0'), key);
  // Must be fatal, as the substr calls below would throw on a result that is too short.
  ASSERT_EQ(32u, keystream.size());
  EXPECT_EQ(ossl_aes_ecb(key, iv), keystream.substr(0, 16));
  EXPECT_EQ(ossl_aes_ecb(key, next), keystream.substr(16, 16));
}

TEST(ItemCipher, V2WrapOpensWithIndependentGcmAndRefusesBadInput) {
  auto impl = create_encryption(2);
  const std::string key = impl->random_bytes(32), data = impl->random_bytes(32);
  const std::string wrapped = impl->wrap(data, key);
  // 16 bytes of tag, 12 of nonce and 32 of ciphertext. This has to hold before ossl_gcm_open cuts
  // the string at fixed offsets.
  ASSERT_EQ(60u, wrapped.size());
  std::string plain;
  ASSERT_TRUE(ossl_gcm_open(key, wrapped, plain));
  EXPECT_EQ(data, plain);
  EXPECT_EQ(data, impl->unwrap(wrapped, key));
  EXPECT_NE(wrapped, impl->wrap(data, key)) << "fresh nonce per wrap";

  // The flips reach every byte of tag, nonce and ciphertext, and each one must make unwrap return
  // an empty string.
  for (size_t i = 0; i < wrapped.size(); ++i) EXPECT_TRUE(impl->unwrap(flip(wrapped, i), key).empty()) << i;
  // The range includes 28, where tag and nonce are complete but no ciphertext follows; that is
  // refused as well.
  for (size_t n = 0; n <= 28; ++n) EXPECT_TRUE(impl->unwrap(wrapped.substr(0, n), key).empty()) << n;
  EXPECT_TRUE(impl->unwrap(wrapped, impl->random_bytes(32)).empty());
  // The key must be exactly 32 bytes: one less or one more is refused instead of being padded or
  // cut.
  EXPECT_TRUE(impl->wrap(data, std::string(31, 'k')).empty());
  EXPECT_TRUE(impl->wrap(data, std::string(33, 'k')).empty());
  EXPECT_TRUE(impl->random_bytes(0).empty());
}

TEST(ItemBlob, RoundTripsAndRefusesEveryTamperedByte) {
  Keyed k;
  // A single byte, a run of zeros longer than one cipher block, and text with a NUL inside. The
  // explicit length 14 keeps what follows the NUL, so any handling as a C string would show up as
  // a mismatch.
  for (const std::string& plain : {std::string("x"), std::string(200, '\0'), std::string("item \x00 payload", 14)}) {
    const std::string blob = k.enc.encrypt_item(plain);
    // The blob is IV, ciphertext and SHA-512 of the plaintext. Counter mode adds no padding, so
    // "x" gives 16 + 1 + 64 = 81 bytes.
    ASSERT_EQ(16 + plain.size() + 64, blob.size());
    EXPECT_EQ(plain, k.enc.decrypt_item(blob));
    EXPECT_EQ(ossl_sha512(plain), blob.substr(blob.size() - 64));
    EXPECT_EQ(plain, k.enc.decrypt_item_base64(k.enc.encrypt_item_base64(plain)));
    // The IV is not covered by the (unkeyed) hash: a changed IV is caught only through the
    // plaintext it garbles, which for a 1-byte item stays the same once in 256 tries per IV byte.
    // Every byte is checked where the item is long enough for that to be out of reach.
    const size_t first = plain.size() < 8 ? 16 : 0;
    for (size_t i = first; i < blob.size(); ++i) EXPECT_TRUE(k.enc.decrypt_item(flip(blob, i)).empty()) << i;
  }
  // Blobs from the service of any short length, including all-zero and random ones.
  for (size_t n = 0; n <= 80; ++n) {
    // 80 bytes is an IV and a hash with nothing between them, so no length in this range can hold
    // an item of even one byte.
    EXPECT_TRUE(k.enc.decrypt_item(std::string(n, '\0')).empty()) << n;
    EXPECT_TRUE(k.enc.decrypt_item(k.enc.random_bytes(static_cast<long long>(n))).empty()) << n;
  }
  // An empty string is the failure result of these calls, so an empty item cannot be told from an
  // error and is refused at encryption.
  EXPECT_TRUE(k.enc.encrypt_item("").empty());
  EXPECT_TRUE(k.enc.decrypt_item_base64("not base64 at all!").empty());

  // Without an installed account key both directions fail, even for a blob that is valid under
  // another object's key.
  Encryption keyless;
  EXPECT_TRUE(keyless.encrypt_item("x").empty());
  EXPECT_TRUE(keyless.decrypt_item(k.enc.encrypt_item("x")).empty());
}

TEST(ItemBlob, KeyBlobOpensOnlyToThirtyTwoBytes) {
  Keyed k;
  const std::string key32 = k.enc.random_bytes(32);
  std::string out = "untouched";
  EXPECT_TRUE(k.enc.decrypt_key_blob(k.enc.encrypt_key_blob(key32), out));
  EXPECT_EQ(key32, out);
  out = "untouched";
  // This blob is a well-formed item under the right key; only its content, 31 bytes, is wrong for
  // a key.
  EXPECT_FALSE(k.enc.decrypt_key_blob(k.enc.encrypt_item(std::string(31, 'a')), out));
  // Offset 20 lies behind the 16-byte IV, in the encrypted key itself.
  EXPECT_FALSE(k.enc.decrypt_key_blob(flip(k.enc.encrypt_key_blob(key32), 20), out));
  // out is written only on success, so a caller's earlier value survives both refusals.
  EXPECT_EQ("untouched", out);
}

TEST(SaltedBlob, SaltMustMatchAndBlobMustBeWhole) {
  Encryption enc;
  const std::string salt = enc.random_bytes(20);
  EXPECT_TRUE(enc.encrypt_salted("data").empty()) << "no salt yet";
  ASSERT_TRUE(enc.set_salt("secret", salt));
  const std::string blob = enc.encrypt_salted("salted data");
  // Salt, IV and ciphertext. The salt travels in clear at the front, which lets decrypt_salted
  // compare it with its own before decrypting.
  ASSERT_EQ(20 + 16 + 11u, blob.size());
  EXPECT_EQ(salt, blob.substr(0, 20));
  EXPECT_EQ("salted data", enc.decrypt_salted(blob));
  for (size_t i = 0; i < 20; ++i) EXPECT_TRUE(enc.decrypt_salted(flip(blob, i)).empty()) << i;
  // 36 bytes are salt plus IV. Anything shorter lacks part of them and is refused.
  for (size_t n = 0; n < 36; ++n) EXPECT_TRUE(enc.decrypt_salted(blob.substr(0, n)).empty()) << n;
  // No integrity check on the rest: a changed ciphertext byte gives other bytes.
  EXPECT_EQ(11u, enc.decrypt_salted(flip(blob, 40)).size());

  // Wrong salt sizes change nothing.
  EXPECT_FALSE(enc.set_salt("secret", std::string(19, 's')));
  // The secret differs here too. The old blob still opening afterwards shows that a refused call
  // replaces neither the secret nor the salt.
  EXPECT_FALSE(enc.set_salt("other", std::string(21, 's')));
  EXPECT_EQ("salted data", enc.decrypt_salted(blob));

  // The same secret with another salt does not open the blob, so the salt has to be kept together
  // with the secret.
  Encryption other;
  ASSERT_TRUE(other.set_salt("secret", other.random_bytes(20)));
  EXPECT_TRUE(other.decrypt_salted(blob).empty());
}

// Builds the older format: a version byte 1, then the account key XORed with the base64 text of a
// PBKDF2 result. The 48 derived bytes give 64 characters, so account_key may be at most 64 bytes
// long. A 32-byte key uses the first 32 characters and yields 33 bytes.
std::string v1_wrapped_key(const std::string& account_key) {
  const std::string wrapping =
      ossl_base64(ossl_pbkdf2(login().hash, ossl_sha512(kUuid + "cv3KeyWording" + login().hash), 48));
  std::string out(1, '\x01');
  for (size_t i = 0; i < account_key.size(); ++i) out += static_cast<char>(account_key[i] ^ wrapping[i]);
  return out;
}

// The codes as the cases show them: 0 opened in the current format, 1 a version above 2, 4 no item
// key given, 5 nothing there or version 0, 6 a known version that does not open. Version 1 opened
// successfully gives 2, tested further down.
TEST(AccountKey, CheckEncryptionVersionCodes) {
  Keyed good;
  const std::string& w = good.wrapped;
  ASSERT_EQ(61u, w.size());
  // The version byte precedes the 60 wrapped bytes, so offsets in w are one higher than in a bare
  // wrap: 1 is the first tag byte, 29 the first ciphertext byte, and 40 is inside the ciphertext.
  ASSERT_EQ('\x02', w[0]);
  const std::string other_item_key = derive_item_encryption_key("wrong password", kEmail);
  struct Case {
    const char* name;
    std::string wrapped;
    std::string item_key;
    int code;
  } cases[] = {
      {"empty", "", login().item_key, 5},
      {"version 0", std::string(1, '\0') + w.substr(1), login().item_key, 5},
      {"version 3", "\x03" + w.substr(1), login().item_key, 1},
      {"version 127", "\x7f" + w.substr(1), login().item_key, 1},
      {"version 255", "\xff" + w.substr(1), login().item_key, 1},
      {"v2 no item key", w, "", 4},
      {"v2 wrong password", w, other_item_key, 6},
      {"v2 only version byte", "\x02", login().item_key, 6},
      {"v2 28 bytes after version", w.substr(0, 29), login().item_key, 6},
      {"v2 tag byte flipped", flip(w, 1), login().item_key, 6},
      {"v2 ciphertext byte flipped", flip(w, 40), login().item_key, 6},
      {"v1 only version byte", "\x01", login().item_key, 6},
      {"v1 no item key", v1_wrapped_key(std::string(32, 'k')), "", 4},
      {"current", w, login().item_key, 0},
  };
  for (const Case& c : cases) {
    // A new object per case, since a key left from an earlier one would let encrypt_item succeed
    // after a refusal.
    Encryption enc;
    EXPECT_EQ(c.code, enc.check_encryption_version(c.wrapped, login().hash, c.item_key, kUuid)) << c.name;
    // is_key_usable has to agree with what the object can do: it is true exactly when encryption
    // works after that code.
    EXPECT_EQ(is_key_usable(c.code), !enc.encrypt_item("x").empty()) << c.name;
  }
  // A refused key (4) keeps the installed one.
  const std::string blob = good.enc.encrypt_item("kept");
  EXPECT_EQ(4, good.enc.check_encryption_version(w, login().hash, "", kUuid));
  EXPECT_EQ("kept", good.enc.decrypt_item(blob));
  // The account uuid is required when a key is created; an empty one gives an empty result.
  EXPECT_TRUE(good.enc.create_account_key(login().hash, login().item_key, "").empty());
}

// A key can enter the object in two ways, by opening a wrapped key or by restoring a backup. Both
// must place it in memory excluded from dumps, so both addresses are checked.
TEST(AccountKey, OpenedKeyIsHeldInMemoryThatCoreDumpsLeaveOut) {
  Keyed opened;
  ASSERT_NE(nullptr, opened.enc.account_key_address());
  EXPECT_TRUE(cvplatform::excluded_from_dumps(opened.enc.account_key_address()));
  std::string text, encrypted;
  ASSERT_TRUE(opened.enc.create_backup_key(text, encrypted));

  Encryption restored;
  // No key means no address. The check further down therefore needs the restore to have succeeded
  // first.
  EXPECT_EQ(nullptr, restored.account_key_address());
  ASSERT_TRUE(restored.restore_from_backup_key(text, encrypted));
  EXPECT_TRUE(cvplatform::excluded_from_dumps(restored.account_key_address()));
  EXPECT_TRUE(restored.same_account_key(opened.enc));
}

TEST(AccountKey, V1KeyIsReadAndRewrappedAsV2) {
  Encryption enc;
  const std::string account_key = enc.random_bytes(32);
  const std::string v1 = v1_wrapped_key(account_key);
  ASSERT_EQ(33u, v1.size());
  // Code 2 also installs the key, so items can be encrypted at once. It differs from 0 so that the
  // caller can tell the key is still in the older format.
  ASSERT_EQ(2, enc.check_encryption_version(v1, login().hash, login().item_key, kUuid));
  const std::string blob = enc.encrypt_item("from v1");

  const std::string v2 = enc.wrap_account_key(login().hash, login().item_key, kUuid);
  ASSERT_EQ(61u, v2.size());
  std::string opened;
  // The leading version byte is not part of the GCM data and is removed first. The account key
  // inside has to be the same one, or items encrypted before the rewrap would be lost.
  ASSERT_TRUE(ossl_gcm_open(login().item_key, v2.substr(1), opened));
  EXPECT_EQ(account_key, opened);

  Encryption fresh;
  ASSERT_EQ(0, fresh.check_encryption_version(v2, login().hash, login().item_key, kUuid));
  EXPECT_EQ("from v1", fresh.decrypt_item(blob));
}

TEST(AccountKey, BackupRestoresTheSameKeyInAFreshObject) {
  Keyed k;
  std::string text, encrypted;
  ASSERT_TRUE(k.enc.create_backup_key(text, encrypted));
  // 32 bytes in base64 take 4 * 11 = 44 characters.
  EXPECT_EQ(44u, text.size());
  EXPECT_EQ(48u, encrypted.size());
  const std::string blob = k.enc.encrypt_item("backed up");

  Encryption fresh;
  ASSERT_TRUE(fresh.restore_from_backup_key(text, encrypted));
  EXPECT_EQ("backed up", fresh.decrypt_item(blob));

  // "AAAA" is valid base64 but decodes to only 3 bytes, so it reaches the length check that
  // "!!!!****" does not get to. After each refusal the object must still be without a key.
  struct Case {
    const char* name;
    std::string text, encrypted;
  } bad[] = {
      {"empty text", "", encrypted},
      {"empty copy", text, ""},
      {"not base64", "!!!!****", encrypted},
      {"short key", "AAAA", encrypted},
      {"short copy", text, encrypted.substr(0, 15)},
  };
  for (const Case& c : bad) {
    Encryption e;
    EXPECT_FALSE(e.restore_from_backup_key(c.text, c.encrypted)) << c.name;
    EXPECT_TRUE(e.encrypt_item("x").empty()) << c.name;
  }
  Encryption keyless;
  EXPECT_FALSE(keyless.create_backup_key(text, encrypted));
}

// Reads two digits per byte; a last digit without a partner is ignored, and std::stoi throws where
// a pair does not start with a number.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The vectors of docs/cloud-sync.md, computed outside this code base.
TEST(AccountKey, DocumentedVectorsOpen) {
  const std::string email = "User@Example.TEST", password = "pass word";
  const std::string login_hash = derive_login_hash(password, email);
  const std::string item_key = derive_item_encryption_key(password, email);
  // Fixed values catch what the computed comparisons cannot: a change made in the same way to the
  // library and to the helpers above.
  EXPECT_EQ("h7bomyll3/JaqvmSsO7XdzHEjaC/wzqf4i2l3xH2RAHen8/0MsgZZfeRBPzP2L1Z", login_hash);
  EXPECT_EQ(unhex("4b67d1dcbcbed76276ccd6866e9c2490aa5e43b0692d0980437aa33f4c00f371"), item_key);

  const std::string blob = unhex(
      "ff0102030405060708090a0b0c0d0e0fd439424049ed22eef656397f03d7de58f7eb875339bcb6cb17ab5a5c0f336664c2c065c48f24"
      "02bb3614335b5d58ca23b7e5ba26aecbeb9eee108108f66468d949169522750ad476c6c280eebfd50139f367b52561cc36f26b");
  const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  // Both wrapped forms must lead to the same account key, because each is used to open the one
  // blob above. Its 25-character text spans two cipher blocks, so the counter step is covered too.
  struct Case {
    const char* name;
    std::string wrapped;
    int code;
  } keys[] = {
      {"v2", unhex("02276d953db52c5bde98ebfff9b116ab1ba0a1a2a3a4a5a6a7a8a9aaab636fe2afd3061a6dc3952f06ea4b442fd30990c3dd"
                   "4871c6f45bdfe466b53300"),
       0},
      {"v1", unhex("0176646e35497d302c6a4b703e3b6468595856406526624e267b764c6c5e4c5f7b"), 2},
  };
  for (const Case& c : keys) {
    Encryption enc;
    ASSERT_EQ(c.code, enc.check_encryption_version(c.wrapped, login_hash, item_key, uuid)) << c.name;
    EXPECT_EQ("hello, synchronised world", enc.decrypt_item(blob)) << c.name;
  }

  // A third way to the same account key, this time without login hash, item key or uuid.
  Encryption restored;
  ASSERT_TRUE(restored.restore_from_backup_key(
      "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=",
      unhex("606162636465666768696a6b6c6d6e6f6f27553d6418c5738c9847ab71063142a9e353c559e7c96f9c2f17496e17004e")));
  EXPECT_EQ("hello, synchronised world", restored.decrypt_item(blob));

  Encryption salted;
  std::string salt;
  // Appended byte by byte because the salt starts with a NUL, which would end a string literal. It
  // has to equal the first 20 bytes of the blob.
  for (char i = 0; i < 20; ++i) salt += i;
  ASSERT_TRUE(salted.set_salt("salt secret", salt));
  EXPECT_EQ("salted", salted.decrypt_salted(unhex(
                          "000102030405060708090a0b0c0d0e0f10111213101112131415161718191a1b1c1d1e1f2ab41d42c7dc")));
}

// The key put in again and again is the same one, so a blob made before a reinstall must open
// after it. A moment without a key, or with half of one, would appear as an empty blob or a wrong
// plaintext.
TEST(AccountKey, ItemsStayReadableWhileTheKeyIsReinstalled) {
  Keyed k;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto worker = [&](char tag) {
    for (int i = 0; i < 300; ++i) {
      std::string plain = std::string(1, tag) + std::to_string(i);
      std::string blob = k.enc.encrypt_item(plain);
      if (blob.empty() || k.enc.decrypt_item(blob) != plain) ++failures;
    }
  };
  std::thread reinstaller([&] {
    while (!stop) {
      if (k.enc.check_encryption_version(k.wrapped, login().hash, login().item_key, kUuid) != 0) ++failures;
    }
  });
  std::thread a(worker, 'a'), b(worker, 'b');
  // The workers are joined before stop is set, so reinstalling goes on for as long as they run.
  // The reinstaller can be joined only after that, since its loop has no other end, and it must
  // finish before the locals it refers to go away.
  a.join();
  b.join();
  stop = true;
  reinstaller.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
