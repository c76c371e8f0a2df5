// AES-128 in EAX mode over the processor's AES instructions: one encryption-only key schedule
// per call, no allocation, tags of 1 to 16 bytes (the transport uses 8). Callers check
// corvenative_crypto::aes_ni::cpu_has_aes_ni() once before using it. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvtransport::eax {

// Encrypts `length` bytes of `in` into `out` (may alias) and writes `tag_length` tag bytes.
void seal(const uint8_t key[16], const uint8_t nonce[16], const uint8_t* header, size_t header_length,
          const uint8_t* in, uint8_t* out, size_t length, uint8_t* tag, size_t tag_length);

// Checks the tag first; only when it matches decrypts into `out` (may alias) and returns true.
[[nodiscard]] bool open(const uint8_t key[16], const uint8_t nonce[16], const uint8_t* header,
                        size_t header_length, const uint8_t* in, uint8_t* out, size_t length,
                        const uint8_t* tag, size_t tag_length);

}  // namespace cvtransport::eax
