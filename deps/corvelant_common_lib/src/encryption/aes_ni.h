// AES on the processor's AES instructions: key schedule and single-block operations that
// allocate nothing, for callers that build their own modes on top (call cpu_has_aes_ni first;
// on a processor without the instructions these functions must not be called), and the
// libtomcrypt cipher descriptor "rijndael" made of them.
#pragma once

#include <cstddef>
#include <cstdint>

struct ltc_cipher_descriptor;

namespace corvenative_crypto::aes_ni {

// CPUID leaf 1, ECX bit 25.
bool cpu_has_aes_ni();

// Round keys for encryption and for the equivalent inverse cipher; 10, 12 or 14 rounds.
struct Key_Schedule {
    alignas(16) uint8_t enc[15 * 16];
    alignas(16) uint8_t dec[15 * 16];
    int rounds;
};

// Round keys for encryption only, for modes that never run the inverse cipher (counter mode,
// CMAC, EAX): half the work of a Key_Schedule, which matters where every packet has its own key.
struct Encrypt_Schedule {
    alignas(16) uint8_t enc[15 * 16];
    int rounds;
};

// Key of 16, 24 or 32 bytes; false for any other length.
[[nodiscard]] bool expand_key(const uint8_t* key, size_t key_length, Key_Schedule& schedule);
[[nodiscard]] bool expand_encrypt_key(const uint8_t* key, size_t key_length, Encrypt_Schedule& schedule);
// One 16-byte block; in and out may be the same buffer.
void encrypt_block(const Key_Schedule& schedule, const uint8_t in[16], uint8_t out[16]);
void encrypt_block(const Encrypt_Schedule& schedule, const uint8_t in[16], uint8_t out[16]);
void decrypt_block(const Key_Schedule& schedule, const uint8_t in[16], uint8_t out[16]);

// Encrypts `count` (1 to kMaxLanes) independent blocks stored one after the other, in place, in
// one interleaved pass: about the latency of a single block, so independent chains (the three
// OMACs of EAX) cost little more than the longest of them.
constexpr size_t kMaxLanes = 8;
void encrypt_lanes(const Encrypt_Schedule& schedule, uint8_t* blocks, size_t count);

// CBC-MAC over whole blocks: for each block of `data`, x = AES(x ^ block).
void cbc_mac_blocks(const Encrypt_Schedule& schedule, uint8_t x[16], const uint8_t* data, size_t blocks);

// Counter mode over `blocks` whole blocks: for each block the 16-byte counter is first
// incremented (little-endian when `big_endian` is false, else big-endian, carrying over all 16
// bytes), then out = in ^ AES(counter). The counter is left at the last value used.
void ctr_blocks(const Key_Schedule& schedule, const uint8_t* in, uint8_t* out, size_t blocks,
                uint8_t counter[16], bool big_endian);
void ctr_blocks(const Encrypt_Schedule& schedule, const uint8_t* in, uint8_t* out, size_t blocks,
                uint8_t counter[16], bool big_endian);

// The descriptor registered as "rijndael" when the processor has the instructions. Its setup
// stores the schedule in the key's rijndael member; it offers the accelerated CTR hook in both
// counter modes. libtomcrypt does not hand that hook the counter length, so CTR on this
// descriptor must count over the whole block (counter length 0 in ctr_start, as every caller
// here does).
const ltc_cipher_descriptor& descriptor();

}  // namespace corvenative_crypto::aes_ni
