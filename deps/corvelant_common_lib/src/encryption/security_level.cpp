#include "corvelant_common_lib/src/encryption/security_level.h"

#include <atomic>
#include <charconv>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/sha.h"

namespace identity_level {
namespace {

std::atomic<bool> g_running{false};

std::array<uint8_t, 20> offset_digest(std::string_view text, uint64_t offset) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, offset).ptr;
    corvenative_crypto::Sha<160> sha;
    sha.update(text);
    sha.update(digits, static_cast<size_t>(end - digits));
    return sha.finish();
}

bool digest_reaches(const std::array<uint8_t, 20>& d, int wanted) {
    if (wanted > MAX_WANTED_LEVEL) wanted = MAX_WANTED_LEVEL;
    if (wanted <= 0) return true;
    int bytes = wanted / 8;
    for (int i = 0; i < bytes; ++i) {
        if (d[static_cast<size_t>(i)] != 0) return false;
    }
    int bits = wanted % 8;
    return bits == 0 || (d[static_cast<size_t>(bytes)] & ((1u << bits) - 1)) == 0;
}

}  // namespace

int levelOfDigest(const uint8_t digest[20]) {
    for (int i = 0; i < 20; ++i) {
        if (digest[i] != 0) return 8 * i + __builtin_ctz(digest[i]);
    }
    return 160;
}

int securityLevel(std::string_view public_key_text, uint64_t key_offset) {
    return levelOfDigest(offset_digest(public_key_text, key_offset).data());
}

bool hasSecurityLevel(std::string_view public_key_text, uint64_t key_offset, int wanted) {
    return digest_reaches(offset_digest(public_key_text, key_offset), wanted);
}

uint64_t improveSecurityLevel(std::string_view public_key_text, uint64_t start_offset, int wanted) {
    g_running.store(true);
    uint64_t offset = start_offset == 0 ? 1 : start_offset;
    for (;;) {
        if (digest_reaches(offset_digest(public_key_text, offset), wanted)) return offset;
        if (!g_running.load(std::memory_order_relaxed) || offset == UINT64_MAX) return offset;
        ++offset;
    }
}

void stopImprovement() { g_running.store(false); }

bool improvementRunning() { return g_running.load(); }

std::string uniqueIdentifier(std::string_view text) {
    if (text.empty()) return {};
    auto digest = corvenative_crypto::sha1(text);
    return corvenative_crypto::base64_encode(digest.data(), digest.size());
}

}  // namespace identity_level
