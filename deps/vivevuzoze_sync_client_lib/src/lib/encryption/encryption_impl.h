// The versioned ciphers behind Encryption. Every byte string is a std::string used as a byte
// buffer; failures give an empty result or false. An implementation is not thread-safe: its
// generator and cipher states are reused by every call.
#pragma once

#include <memory>
#include <string>
#include <utility>


#include <tomcrypt.h>

namespace com::corvelant::sync::encryption {

class Encryption_Impl {
 public:
  virtual ~Encryption_Impl() = default;
  virtual int version() const = 0;
  // SHA-512, always 64 bytes.
  virtual std::string hash(const std::string& input) = 0;
  // PBKDF2-HMAC-SHA512: V1 the base64 text of 48 bytes, V2 32 raw bytes.
  virtual std::string derive_key(const std::string& secret, const std::string& salt, int iterations) = 0;
  // (IV + CTR ciphertext under a new random key, base64 text of that key), or an empty pair.
  virtual std::pair<std::string, std::string> encrypt_with_new_key(const std::string& data) = 0;
  virtual std::string random_bytes(long long count) = 0;
  virtual std::string wrap(const std::string& data, const std::string& key) = 0;
  virtual std::string unwrap(const std::string& data, const std::string& key) = 0;
  virtual std::string encrypt_with_item_key(const std::string& data) = 0;
  virtual std::string encrypt_with_salted_key(const std::string& data) = 0;
  virtual std::string decrypt_with_item_key(const std::string& data) = 0;
  virtual std::string decrypt_with_salted_key(const std::string& data) = 0;
  virtual bool set_salted_key(const std::string& key) = 0;
  virtual bool set_item_key(const std::string& key) = 0;
  virtual std::string encrypt_with_key(const std::string& data, const std::string& key) = 0;
  virtual std::string decrypt_with_key(const std::string& data, const std::string& key) = 0;
};

// Shared by both versions: generator, the two CTR states and the SHA-512/PBKDF2 helpers.
class Encryption_Impl_Base : public Encryption_Impl {
 public:
  Encryption_Impl_Base();
  ~Encryption_Impl_Base() override;
  Encryption_Impl_Base(const Encryption_Impl_Base&) = delete;
  Encryption_Impl_Base& operator=(const Encryption_Impl_Base&) = delete;

  std::string hash(const std::string& input) override;
  std::pair<std::string, std::string> encrypt_with_new_key(const std::string& data) override;
  std::string random_bytes(long long count) override;
  std::string encrypt_with_item_key(const std::string& data) override;
  std::string encrypt_with_salted_key(const std::string& data) override;
  std::string decrypt_with_item_key(const std::string& data) override;
  std::string decrypt_with_salted_key(const std::string& data) override;
  bool set_salted_key(const std::string& key) override;
  bool set_item_key(const std::string& key) override;
  std::string encrypt_with_key(const std::string& data, const std::string& key) override;
  std::string decrypt_with_key(const std::string& data, const std::string& key) override;

 protected:
  // V1 takes the first 32 bytes of a longer key; V2 wants exactly 32.
  virtual bool key_length_ok(size_t length) const = 0;
  std::string pbkdf2(const std::string& secret, const std::string& salt, int iterations, unsigned long length);

 private:
  bool start_state(const std::string& key, symmetric_CTR** state);
  std::string encrypt_with_state(const std::string& data, symmetric_CTR* state);
  std::string decrypt_with_state(const std::string& data, symmetric_CTR* state);

  prng_state* prng_ = nullptr;
  symmetric_CTR* item_state_ = nullptr;
  symmetric_CTR* salted_state_ = nullptr;
};

class Encryption_Impl_V1 final : public Encryption_Impl_Base {
 public:
  int version() const override { return 1; }
  std::string derive_key(const std::string& secret, const std::string& salt, int iterations) override;
  // Byte-wise exclusive or; the key must be at least as long as the data, else empty.
  std::string wrap(const std::string& data, const std::string& key) override;
  std::string unwrap(const std::string& data, const std::string& key) override;

 protected:
  bool key_length_ok(size_t length) const override { return length >= 32; }
};

class Encryption_Impl_V2 final : public Encryption_Impl_Base {
 public:
  static constexpr size_t key_length = 32;
  static constexpr size_t tag_length = 16;
  static constexpr size_t iv_length = 12;

  int version() const override { return 2; }
  std::string derive_key(const std::string& secret, const std::string& salt, int iterations) override;
  // AES-256-GCM: tag (16) + nonce (12) + ciphertext; unwrap checks the tag.
  std::string wrap(const std::string& data, const std::string& key) override;
  std::string unwrap(const std::string& data, const std::string& key) override;

 protected:
  bool key_length_ok(size_t length) const override { return length == key_length; }
};

// 1 or 2; any other version is a broken invariant (CRITICAL log, the process ends).
std::unique_ptr<Encryption_Impl> create_encryption(int version);
// Registers the ciphers, generator and hashes once per process; safe from any thread.
void init_crypto();

// Standard base64 with "=" padding; decoding skips characters outside the alphabet. Errors give "".
std::string base64_encode(const std::string& data);
std::string base64_decode(const std::string& text);

}  // namespace com::corvelant::sync::encryption
