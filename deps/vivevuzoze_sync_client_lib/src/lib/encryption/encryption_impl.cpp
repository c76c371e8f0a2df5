/*
 * Implements the ciphers behind the account encryption: base64, hashing, key derivation and random
 * bytes, plus AES in CTR mode for data and two versions of key wrapping. The base class keeps one
 * random generator and two long-lived CTR states, one for items and one for salted blobs, each of
 * which has to be keyed before use. The two versions differ in how they derive and wrap keys and
 * share the rest. Nothing here locks, although each operation changes the generator or a CTR
 * state, so the owner must serialise calls on one object. Ordinary failures return an empty string
 * or false, while broken assumptions end the process.
 */
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption_impl.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "corvelog/log.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"

namespace com::corvelant::sync::encryption {

namespace {

[[noreturn]] void critical(const std::string& text) {
  writeLogEntry(text, 0, "", 0);
  std::abort();  // not reached: a CRITICAL entry ends the process
}

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The CTR wrappers take 32-bit counts; nothing this client handles comes near that.
bool length_fits(size_t n) { return n <= static_cast<size_t>(INT32_MAX); }

// A constant-time comparison, so a forged tag or hash learns nothing from the timing.
bool same_bytes(const std::string& a, const std::string& b) {
  // Leaving early on a length mismatch reveals only the length, not where the contents differ.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the full length instead of stopping at the first one, which is
  // what keeps the time constant.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

void init_crypto() {
  static std::once_flag once;
  // Many objects and threads may arrive here at once; call_once registers the ciphers a single
  // time and makes the others wait until that is done.
  std::call_once(once, [] {
    if (cryptlib_register() != 0) critical("Assertion \"result == 0\" failed at encryption_impl.cpp; ");
  });
}

std::string base64_encode(const std::string& data) {
  if (data.empty()) return {};
  if (data.size() > ULONG_MAX / 4) return {};
  // An upper bound, cut to the real length afterwards: 48 bytes reserve (192 + 8) / 3 + 2 = 68
  // characters and use 64. The test above keeps 4 * size from overflowing.
  unsigned long length = (4 * data.size() + 8) / 3 + 2;
  std::string out(length, '\0');
  if (cryptlib_base64_encode(bytes(data), data.size(), bytes(out), &length) != CRYPT_OK) return {};
  out.resize(length);
  return out;
}

std::string base64_decode(const std::string& text) {
  if (text.empty()) return {};
  // Room for three bytes per group of four characters, with the + 2 covering text without padding:
  // 43 characters give 11 groups and 33 bytes, enough for the 32 they encode.
  unsigned long length = 3 * ((text.size() + 2) / 4);
  std::string out(length, '\0');
  if (cryptlib_base64_decode(bytes(text), text.size(), bytes(out), &length) != CRYPT_OK) return {};
  out.resize(length);
  return out;
}

Encryption_Impl_Base::Encryption_Impl_Base() {
  init_crypto();
  int err = cryptlib_yarrow_new(&prng_);
  // Without a generator no IV or key could be made, so construction fails instead of leaving an
  // object that cannot encrypt.
  if (err != CRYPT_OK || prng_ == nullptr) throw std::runtime_error("Failed to init PRNG: " + std::to_string(err));
}

Encryption_Impl_Base::~Encryption_Impl_Base() {
  cryptlib_yarrow_free(prng_);
  cryptlib_ctr_done(item_state_);
  cryptlib_ctr_done(salted_state_);
}

// Item blobs rely on the hash being exactly 64 bytes to find where the ciphertext ends, so any
// other outcome ends the process rather than returning a short value.
std::string Encryption_Impl_Base::hash(const std::string& input) {
  std::string out(64, '\0');
  unsigned long length = out.size();
  if (cryptlib_sha512(bytes(input), input.size(), bytes(out), &length) != CRYPT_OK || length != 64) {
    critical("Assertion \"plain_hash.size() == 64\" failed at encryption_impl.cpp; ");
  }
  return out;
}

std::string Encryption_Impl_Base::pbkdf2(const std::string& secret, const std::string& salt, int iterations,
                                         unsigned long length) {
  std::string out(length, '\0');
  if (cryptlib_pbkdf2_sha512(bytes(secret), secret.size(), bytes(salt), salt.size(), iterations, bytes(out),
                             &length) != CRYPT_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

std::string Encryption_Impl_Base::random_bytes(long long count) {
  // Zero, negative and oversized counts give an empty string, as does a short read below. Callers
  // therefore check the size before using the bytes as a key or IV.
  if (count < 1 || count > 2147483646LL) return {};
  std::string out(static_cast<size_t>(count), '\0');
  if (cryptlib_yarrow_read(bytes(out), out.size(), prng_) != out.size()) return {};
  return out;
}

// Rekeys a state in place. The old state is released and the pointer cleared first, so a refused
// key leaves null, which the encrypt and decrypt helpers turn into empty results, and the
// destructor cannot release the old state twice.
bool Encryption_Impl_Base::start_state(const std::string& key, symmetric_CTR** state) {
  cryptlib_ctr_done(*state);
  *state = nullptr;
  if (!key_length_ok(key.size())) return false;
  // Placeholder IV: every operation sets a fresh one.
  const unsigned char iv[16] = {};
  if (cryptlib_ctr_start(bytes(key), iv, state) != CRYPT_OK) {
    *state = nullptr;
    return false;
  }
  return true;
}

std::string Encryption_Impl_Base::encrypt_with_state(const std::string& data, symmetric_CTR* state) {
  if (state == nullptr || data.empty() || !length_fits(data.size())) return {};
  // Two messages under one key and IV would share a keystream, and combining them would reveal
  // their difference. Hence a fresh random IV for each message, stored in front: 5 bytes of data
  // become 21.
  std::string iv = random_bytes(16);
  if (iv.size() != 16 || cryptlib_ctr_setiv(bytes(iv), 16, state) != CRYPT_OK) return {};
  std::string out = iv;
  out.resize(16 + data.size());
  if (cryptlib_ctr_encrypt(bytes(data), bytes(out) + 16, data.size(), state) != CRYPT_OK) return {};
  return out;
}

// Reads the IV from the first 16 bytes, so messages can be opened in any order. Input of exactly
// 16 bytes decrypts to an empty string, which callers cannot tell from a failure. A wrong key is
// not noticed here; decrypt_item_locked checks the hash for that.
std::string Encryption_Impl_Base::decrypt_with_state(const std::string& data, symmetric_CTR* state) {
  if (state == nullptr || data.size() < 16 || !length_fits(data.size())) return {};
  if (cryptlib_ctr_setiv(bytes(data), 16, state) != CRYPT_OK) return {};
  std::string out(data.size() - 16, '\0');
  if (!out.empty() && cryptlib_ctr_decrypt(bytes(data) + 16, bytes(out), out.size(), state) != CRYPT_OK) return {};
  return out;
}

std::string Encryption_Impl_Base::encrypt_with_item_key(const std::string& data) {
  return encrypt_with_state(data, item_state_);
}
std::string Encryption_Impl_Base::encrypt_with_salted_key(const std::string& data) {
  return encrypt_with_state(data, salted_state_);
}
std::string Encryption_Impl_Base::decrypt_with_item_key(const std::string& data) {
  return decrypt_with_state(data, item_state_);
}
std::string Encryption_Impl_Base::decrypt_with_salted_key(const std::string& data) {
  return decrypt_with_state(data, salted_state_);
}
bool Encryption_Impl_Base::set_salted_key(const std::string& key) { return start_state(key, &salted_state_); }
bool Encryption_Impl_Base::set_item_key(const std::string& key) { return start_state(key, &item_state_); }

// Uses a temporary state, so the installed item and salted keys stay as they are.
std::string Encryption_Impl_Base::encrypt_with_key(const std::string& data, const std::string& key) {
  symmetric_CTR* state = nullptr;
  if (!start_state(key, &state)) return {};
  std::string out = encrypt_with_state(data, state);
  cryptlib_ctr_done(state);
  return out;
}

std::string Encryption_Impl_Base::decrypt_with_key(const std::string& data, const std::string& key) {
  symmetric_CTR* state = nullptr;
  if (!start_state(key, &state)) return {};
  std::string out = decrypt_with_state(data, state);
  cryptlib_ctr_done(state);
  return out;
}

// Returns the ciphertext first and the base64 text of its random key second; both are empty on
// failure. The 32-byte key becomes 44 characters, and restore_from_backup_key decodes that text
// again.
std::pair<std::string, std::string> Encryption_Impl_Base::encrypt_with_new_key(const std::string& data) {
  std::string key = random_bytes(32);
  if (key.empty()) return {};
  std::string ciphertext = encrypt_with_key(data, key);
  if (ciphertext.empty()) return {};
  return {ciphertext, base64_encode(key)};
}

// The base64 text itself serves as the key: 48 derived bytes become 64 characters.
std::string Encryption_Impl_V1::derive_key(const std::string& secret, const std::string& salt, int iterations) {
  std::string raw = pbkdf2(secret, salt, iterations, 48);
  return raw.empty() ? std::string() : base64_encode(raw);
}

std::string Encryption_Impl_V1::wrap(const std::string& data, const std::string& key) {
  // Each data byte needs its own key byte. A 32-byte account key under the 64-character derived
  // key uses the first 32 characters.
  if (key.size() < data.size()) return {};
  std::string out(data.size(), '\0');
  for (size_t i = 0; i < data.size(); ++i) out[i] = static_cast<char>(data[i] ^ key[i]);
  return out;
}

// XOR undoes itself: 0x41 ^ 0x0F is 0x4E, and 0x4E ^ 0x0F is 0x41 again.
std::string Encryption_Impl_V1::unwrap(const std::string& data, const std::string& key) { return wrap(data, key); }

std::string Encryption_Impl_V2::derive_key(const std::string& secret, const std::string& salt, int iterations) {
  return pbkdf2(secret, salt, iterations, key_length);
}

// Uses AES-GCM, so unwrap can tell a wrong key or altered bytes from a good key. The result is
// laid out as tag, IV, ciphertext, and unwrap cuts it at the same offsets.
std::string Encryption_Impl_V2::wrap(const std::string& data, const std::string& key) {
  if (key.size() != key_length || data.empty() || !length_fits(data.size())) return {};
  std::string iv = random_bytes(iv_length);
  if (iv.size() != iv_length) return {};
  // The GCM call takes a writable pointer for the plain text because the same parameter is the
  // output when decrypting, so it gets a copy.
  std::string plain = data;
  std::string ciphertext(data.size(), '\0');
  std::string tag(tag_length, '\0');
  unsigned long tag_size = tag_length;
  if (cryptlib_gcm_memory(cryptlib_find_cipher_rijndael(), bytes(key), key.size(), bytes(iv), iv.size(), nullptr, 0,
                          bytes(plain), plain.size(), bytes(ciphertext), bytes(tag), &tag_size,
                          GCM_ENCRYPT) != CRYPT_OK ||
      tag_size != tag_length) {
    return {};
  }
  return tag + iv + ciphertext;
}

std::string Encryption_Impl_V2::unwrap(const std::string& data, const std::string& key) {
  const size_t header = tag_length + iv_length;
  // Input that is only a header is refused as well, in line with wrap, which accepts no empty
  // data.
  if (key.size() != key_length || data.size() <= header || !length_fits(data.size())) return {};
  std::string stored_tag = data.substr(0, tag_length);
  std::string iv = data.substr(tag_length, iv_length);
  std::string ciphertext = data.substr(header);
  std::string plain(ciphertext.size(), '\0');
  std::string tag(tag_length, '\0');
  unsigned long tag_size = tag_length;
  if (cryptlib_gcm_memory(cryptlib_find_cipher_rijndael(), bytes(key), key.size(), bytes(iv), iv.size(), nullptr, 0,
                          bytes(plain), plain.size(), bytes(ciphertext), bytes(tag), &tag_size,
                          GCM_DECRYPT) != CRYPT_OK) {
    return {};
  }
  tag.resize(tag_size);
  // In this direction the call computes the tag of what it was given. The plain text may leave the
  // function only after that tag equals the stored one; a tag of another length fails the
  // comparison too.
  if (!same_bytes(tag, stored_tag)) return {};
  return plain;
}

// An unknown version ends the process, so a version read from outside has to be checked first.
// check_encryption_version does this: a leading byte of 7 returns code 1 and never gets here.
std::unique_ptr<Encryption_Impl> create_encryption(int version) {
  if (version == 1) return std::make_unique<Encryption_Impl_V1>();
  if (version == 2) return std::make_unique<Encryption_Impl_V2>();
  critical("Invalid encryption version");
}

}  // namespace com::corvelant::sync::encryption
