// Security level of an identity (public key text plus a 64-bit key offset), its improvement by
// searching larger offsets, and the unique identifier of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace identity_level {

constexpr int MAX_WANTED_LEVEL = 128;

// 8 times the zero bytes at the start of SHA-1(public key text + decimal offset), plus the
// trailing zero bits of the first non-zero byte; 160 for an all-zero digest.
int securityLevel(std::string_view public_key_text, uint64_t key_offset);
// The level of a 20-byte digest, as above.
int levelOfDigest(const uint8_t digest[20]);
// True when the level is at least `wanted` (capped at 128).
bool hasSecurityLevel(std::string_view public_key_text, uint64_t key_offset, int wanted);

// Tests the offsets from `start_offset` (1 when it is 0) upwards and returns the first whose
// level reaches `wanted` (capped at 128). Sets the process-wide running flag first and returns
// the offset under test as soon as stopImprovement() has cleared it. Runs on the calling thread.
uint64_t improveSecurityLevel(std::string_view public_key_text, uint64_t start_offset, int wanted);
// Clears the running flag; any thread.
void stopImprovement();
bool improvementRunning();

// Base64 of the SHA-1 digest of the text's bytes; the empty text gives the empty text.
std::string uniqueIdentifier(std::string_view text);

}  // namespace identity_level
