// The account's item encryption: the item blob (IV + AES-256-CTR ciphertext + SHA-512 of the
// plain item), the salted blob (salt + IV + ciphertext), and the account key with its wrapped and
// backup forms. docs/cloud-sync.md describes the bytes.
//
// One object is shared by the account manager, the sync client, its decision helper and the item
// manager, on several threads. Every operation runs under one mutex, so a key being replaced
// never meets an item being encrypted with the old implementation.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "secret_memory/secret_bytes.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption_impl.h"

namespace com::corvelant::sync::encryption {

constexpr int current_encryption_version = 2;

// Login hash: base64 of PBKDF2-HMAC-SHA512(password, lower(email) + "cv3Entry" + password), 48 bytes.
std::string derive_login_hash(const std::string& password, const std::string& email);
// Item-encryption key: PBKDF2-HMAC-SHA512(password, lower(email) + "cv3Ciphertool" + password), 32 bytes.
std::string derive_item_encryption_key(const std::string& password, const std::string& email);
// Base64 of the 48-byte PBKDF2-HMAC-SHA512 output.
std::string derive_base64_key(const std::string& secret, const std::string& salt, int iterations);
// True for the check_encryption_version codes that leave a key installed (0, 2, 3).
bool is_key_usable(int code);

class Encryption {
 public:
  Encryption();
  ~Encryption();
  Encryption(const Encryption&) = delete;
  Encryption& operator=(const Encryption&) = delete;

  std::string encrypt_item(const std::string& plain);
  std::string decrypt_item(const std::string& blob);
  std::string encrypt_item_base64(const std::string& plain);
  std::string decrypt_item_base64(const std::string& text);
  std::string encrypt_key_blob(const std::string& key32);
  // False unless a key is installed and the blob opens to exactly 32 bytes; key_out is written
  // only on success.
  bool decrypt_key_blob(const std::string& blob, std::string& key_out);
  std::string random_bytes(long long count);
  // An account key is installed: items can be encrypted and decrypted.
  bool has_active_key();
  // Both hold an opened account key and it is the same key.
  bool same_account_key(Encryption& other);

  // A salt other than 20 bytes gives false and changes nothing.
  bool set_salt(const std::string& secret, const std::string& salt);
  std::string encrypt_salted(const std::string& plain);
  // No integrity check: a changed IV or ciphertext byte decrypts to other bytes.
  std::string decrypt_salted(const std::string& blob);

  // Version 1: PBKDF2 of the login hash salted with SHA-512(uuid + "cv3KeyWording" + login hash);
  // version 2: the item-encryption key; otherwise empty.
  std::string derive_wrapping_key(const std::string& login_hash, const std::string& item_key,
                                  const std::string& uuid_text, Encryption_Impl& impl, int version);
  // Codes: 0 current, 1 unknown version, 2 older, 3 newer, 4 no item key, 5 no key, 6 does not open.
  // A version-1 key is opened only together with the item key: its wrapping key comes from the
  // login hash and the account uuid alone, which the service holds, so without the password it
  // could hand out a key of its own choosing; with it the key is re-wrapped at once.
  int check_encryption_version(const std::string& wrapped_key, const std::string& login_hash,
                               const std::string& item_key, const std::string& uuid_text);
  std::string create_account_key(const std::string& login_hash, const std::string& item_key,
                                 const std::string& uuid_text);
  std::string wrap_account_key(const std::string& login_hash, const std::string& item_key,
                               const std::string& uuid_text);
  bool create_backup_key(std::string& backup_key_text, std::string& backup_encrypted_key);
  bool restore_from_backup_key(const std::string& backup_key_text, const std::string& backup_encrypted_key);
  // Where the opened account key is held (null while none is): memory that core dumps leave out.
  // For tests.
  const void* account_key_address();

 private:
  // Moves an opened key from `plain` (wiped, whatever the outcome) into account_key_ and keys the
  // item cipher with it; false when it is empty or the cipher refuses it.
  bool install_account_key(std::string& plain);
  std::string wrap_with_current(const std::string& key, const std::string& login_hash, const std::string& item_key,
                                const std::string& uuid_text);
  std::string encrypt_item_locked(const std::string& plain);
  std::string decrypt_item_locked(const std::string& blob);
  std::string derive_wrapping_key_locked(const std::string& login_hash, const std::string& item_key,
                                         const std::string& uuid_text, Encryption_Impl& impl, int version);

  std::mutex mutex_;
  std::unique_ptr<Encryption_Impl> active_;
  std::unique_ptr<Encryption_Impl> current_;
  cvplatform::Secret_Bytes account_key_;
  std::string salt_;
};

}  // namespace com::corvelant::sync::encryption
