/*
 * Derives the login hash and item key from a password and email, then opens, creates, wraps and
 * backs up the account key that encrypts items. Two cipher objects split the work: active_ takes
 * the version of the wrapped key being opened and handles items, while current_ stays at the
 * newest version and serves salted blobs and random bytes. Items can be processed only after
 * check_encryption_version or restore_from_backup_key has installed an account key. Public
 * operations lock the one non-recursive mutex and hand over to helpers that expect it to be held
 * already. Failures come back as an empty string, false or a code.
 */
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"

#include <cstring>

#include "corvelant_common_lib/src/encryption/cryptlib.h"

namespace com::corvelant::sync::encryption {

namespace {

constexpr int kIterations = 10000;

// Byte by byte, only "A" to "Z": the login hash must not depend on the process locale.
std::string ascii_lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string pbkdf2(const std::string& secret, const std::string& salt, int iterations, unsigned long length) {
  // The free derivation functions can run before any Encryption object exists, so the library is
  // set up here too.
  init_crypto();
  std::string out(length, '\0');
  if (cryptlib_pbkdf2_sha512(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                             reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), iterations,
                             reinterpret_cast<unsigned char*>(out.data()), &length) != CRYPT_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

// Wipes a secret before its memory is released.
void wipe(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
  // stores.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

// The email part is case-insensitive but the password is used exactly as typed. The 48 raw bytes
// become 64 base64 characters.
std::string derive_login_hash(const std::string& password, const std::string& email) {
  std::string raw = pbkdf2(password, ascii_lower(email) + "cv3Entry" + password, kIterations, 48);
  return raw.empty() ? std::string() : base64_encode(raw);
}

// The different separator in the salt makes this key unrelated to the login hash, so knowing the
// hash does not reveal it. The result is raw bytes, not text.
std::string derive_item_encryption_key(const std::string& password, const std::string& email) {
  return pbkdf2(password, ascii_lower(email) + "cv3Ciphertool" + password, kIterations, 32);
}

std::string derive_base64_key(const std::string& secret, const std::string& salt, int iterations) {
  std::string raw = pbkdf2(secret, salt, iterations, 48);
  return raw.empty() ? std::string() : base64_encode(raw);
}

bool is_key_usable(int code) { return code == 0 || code == 2 || code == 3; }

Encryption::Encryption() : current_(create_encryption(current_encryption_version)) { init_crypto(); }

Encryption::~Encryption() {
  wipe(salt_);
  current_.reset();
  active_.reset();
}

// The caller holds mutex_. The hash covers the plain text and goes last: a 32-byte plain gives 16
// bytes of IV, 32 of ciphertext and 64 of hash, 112 in all. A failed cipher call must return empty
// here, or the bare hash would pass for a blob.
std::string Encryption::encrypt_item_locked(const std::string& plain) {
  if (plain.empty() || !active_) return {};
  std::string h = active_->hash(plain);
  std::string c = active_->encrypt_with_item_key(plain);
  if (c.empty()) return {};
  return c + h;
}

// Reverses encrypt_item_locked: of 112 bytes the last 64 are the hash and the first 48 hold IV and
// ciphertext. CTR decrypts under any key without complaint, so it is the hash comparison that
// exposes a wrong key or changed bytes. The size test also keeps the subtraction from wrapping
// around.
std::string Encryption::decrypt_item_locked(const std::string& blob) {
  if (!active_ || blob.size() <= 64) return {};
  std::string h = blob.substr(blob.size() - 64);
  std::string p = active_->decrypt_with_item_key(blob.substr(0, blob.size() - 64));
  if (p.empty()) return {};
  if (active_->hash(p) != h) return {};
  return p;
}

std::string Encryption::encrypt_item(const std::string& plain) {
  std::lock_guard lock(mutex_);
  return encrypt_item_locked(plain);
}

std::string Encryption::decrypt_item(const std::string& blob) {
  std::lock_guard lock(mutex_);
  return decrypt_item_locked(blob);
}

std::string Encryption::encrypt_item_base64(const std::string& plain) {
  std::lock_guard lock(mutex_);
  std::string blob = encrypt_item_locked(plain);
  return blob.empty() ? std::string() : base64_encode(blob);
}

std::string Encryption::decrypt_item_base64(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::string blob = base64_decode(text);
  return blob.empty() ? std::string() : decrypt_item_locked(blob);
}

std::string Encryption::encrypt_key_blob(const std::string& key32) {
  std::lock_guard lock(mutex_);
  return encrypt_item_locked(key32);
}

bool Encryption::decrypt_key_blob(const std::string& blob, std::string& key_out) {
  std::lock_guard lock(mutex_);
  std::string key = decrypt_item_locked(blob);
  if (key.size() != 32) return false;
  key_out = key;
  return true;
}

// Both parts are needed: check_encryption_version creates active_ before it knows whether the key
// opens, so a cipher object alone proves nothing.
bool Encryption::has_active_key() {
  std::lock_guard lock(mutex_);
  return active_ != nullptr && !account_key_.empty();
}

const void* Encryption::account_key_address() {
  std::lock_guard lock(mutex_);
  return account_key_.data();
}

// The caller holds mutex_ and has set active_, which is used here without a null test.
bool Encryption::install_account_key(std::string& plain) {
  account_key_ = cvplatform::Secret_Bytes(plain);
  wipe(plain);
  if (account_key_.empty()) return false;
  std::string copy = account_key_.to_string();
  const bool keyed = active_->set_item_key(copy);
  wipe(copy);
  return keyed;
}

bool Encryption::same_account_key(Encryption& other) {
  // Comparing an object with itself must not reach the scoped_lock below, which would lock the
  // same mutex twice. For two objects, scoped_lock acquires both without deadlock, even if another
  // thread compares them the other way round.
  if (&other == this) return has_active_key();
  std::scoped_lock lock(mutex_, other.mutex_);
  return active_ && other.active_ && account_key_.size() == 32 && account_key_ == other.account_key_;
}

std::string Encryption::random_bytes(long long count) {
  std::lock_guard lock(mutex_);
  return current_->random_bytes(count);
}

bool Encryption::set_salt(const std::string& secret, const std::string& salt) {
  std::lock_guard lock(mutex_);
  if (salt.size() != 20) return false;
  salt_ = salt;
  // Only the cipher keeps the derived key.
  std::string salted_key = current_->derive_key(secret, salt, kIterations);
  const bool keyed = !salted_key.empty() && current_->set_salted_key(salted_key);
  wipe(salted_key);
  return keyed;
}

// The salt travels in front so that decrypt_salted can recognise it: 5 plain bytes give 20 + 16 +
// 5 = 41.
std::string Encryption::encrypt_salted(const std::string& plain) {
  std::lock_guard lock(mutex_);
  std::string c = current_->encrypt_with_salted_key(plain);
  return c.empty() ? std::string() : salt_ + c;
}

std::string Encryption::decrypt_salted(const std::string& blob) {
  std::lock_guard lock(mutex_);
  if (blob.empty() || blob.size() < salt_.size() || salt_.empty()) return {};
  // A blob made under another salt was encrypted with another key, so it is refused before any
  // decryption.
  if (blob.compare(0, salt_.size(), salt_) != 0) return {};
  return current_->decrypt_with_salted_key(blob.substr(salt_.size()));
}

// The caller holds mutex_. The cipher is a parameter because wrap_with_current works with a
// temporary one instead of active_.
std::string Encryption::derive_wrapping_key_locked(const std::string& login_hash, const std::string& item_key,
                                                   const std::string& uuid_text, Encryption_Impl& impl,
                                                   int version) {
  if (version == 1) {
    std::string salt = impl.hash(uuid_text + "cv3KeyWording" + login_hash);
    return impl.derive_key(login_hash, salt, kIterations);
  }
  if (version == 2) return item_key;
  return {};
}

std::string Encryption::derive_wrapping_key(const std::string& login_hash, const std::string& item_key,
                                            const std::string& uuid_text, Encryption_Impl& impl, int version) {
  std::lock_guard lock(mutex_);
  return derive_wrapping_key_locked(login_hash, item_key, uuid_text, impl, version);
}

int Encryption::check_encryption_version(const std::string& wrapped_key, const std::string& login_hash,
                                         const std::string& item_key, const std::string& uuid_text) {
  std::lock_guard lock(mutex_);
  // The first byte is the version. The unsigned cast makes 0xFF read as 255, which gives code 1,
  // rather than as a negative number.
  const int v = wrapped_key.empty() ? 0 : static_cast<unsigned char>(wrapped_key[0]);
  if (v == 0) return 5;
  if (v > 2) return 1;
  const int relation = v < current_encryption_version ? 2 : v > current_encryption_version ? 3 : 0;
  // Up to this point nothing has been replaced, so codes 1 and 4, and 5 for a missing version,
  // leave an earlier key working.
  if (item_key.empty()) return 4;
  active_ = create_encryption(v);
  std::string k = derive_wrapping_key_locked(login_hash, item_key, uuid_text, *active_, v);
  if (k.empty()) return 5;
  // The old key is dropped before the new one is tried, so has_active_key answers false after a
  // failed open.
  account_key_ = cvplatform::Secret_Bytes();
  std::string opened = active_->unwrap(wrapped_key.substr(1), k);
  wipe(k);
  if (opened.empty()) return 6;
  if (!install_account_key(opened)) return 5;
  return relation;
}

// The caller holds mutex_. Wrapping goes through a fresh cipher of the newest version, so an
// account opened from a version-1 key is written back as version 2. The leading version byte is
// what check_encryption_version reads and strips.
std::string Encryption::wrap_with_current(const std::string& key, const std::string& login_hash,
                                          const std::string& item_key, const std::string& uuid_text) {
  auto impl = create_encryption(current_encryption_version);
  std::string k = derive_wrapping_key_locked(login_hash, item_key, uuid_text, *impl, current_encryption_version);
  std::string w = impl->wrap(key, k);
  wipe(k);
  if (w.empty()) return {};
  return std::string(1, static_cast<char>(impl->version())) + w;
}

// Only returns the wrapped form; the new key is not installed. To use it, the result has to go
// through check_encryption_version with the same secrets.
std::string Encryption::create_account_key(const std::string& login_hash, const std::string& item_key,
                                           const std::string& uuid_text) {
  std::lock_guard lock(mutex_);
  if (login_hash.empty() || uuid_text.empty()) return {};
  std::string key = current_->random_bytes(32);
  if (key.size() != 32) return {};
  std::string out = wrap_with_current(key, login_hash, item_key, uuid_text);
  wipe(key);
  return out;
}

std::string Encryption::wrap_account_key(const std::string& login_hash, const std::string& item_key,
                                         const std::string& uuid_text) {
  // With no account key installed, the version-2 wrap refuses the empty input and the answer is
  // empty.
  std::lock_guard lock(mutex_);
  std::string key = account_key_.to_string();
  std::string wrapped = wrap_with_current(key, login_hash, item_key, uuid_text);
  wipe(key);
  return wrapped;
}

bool Encryption::create_backup_key(std::string& backup_key_text, std::string& backup_encrypted_key) {
  std::lock_guard lock(mutex_);
  if (account_key_.empty() || !active_) return false;
  std::string key = account_key_.to_string();
  // Each call makes a new random backup key, so an earlier text does not open a later encrypted
  // key. Either failure inside leaves the text empty, and the outputs are then not written.
  auto [encrypted, text] = active_->encrypt_with_new_key(key);
  wipe(key);
  if (text.empty()) return false;
  backup_key_text = text;
  backup_encrypted_key = encrypted;
  return true;
}

bool Encryption::restore_from_backup_key(const std::string& backup_key_text,
                                         const std::string& backup_encrypted_key) {
  std::lock_guard lock(mutex_);
  if (backup_key_text.empty() || backup_encrypted_key.empty()) return false;
  std::string backup_key = base64_decode(backup_key_text);
  if (backup_key.empty()) return false;
  // On a client that has opened no key yet there is no item cipher, and install_account_key needs
  // one.
  if (!active_) active_ = create_encryption(current_encryption_version);
  account_key_ = cvplatform::Secret_Bytes();
  std::string opened = active_->decrypt_with_key(backup_encrypted_key, backup_key);
  wipe(backup_key);
  return install_account_key(opened);
}

}  // namespace com::corvelant::sync::encryption
