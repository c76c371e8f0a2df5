#include "clientlib/identity_text.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "strings/strings_numbers.h"

namespace identity_text {
namespace {
constexpr size_t kScrambledPrefix = 100;
constexpr size_t kDigestBytes = 20;
constexpr size_t kDecodeBuffer = 2048;

// Identity texts can be exchanged only between builds with the same block.
constexpr uint8_t kScrambleBlock[128] = {
    0x60, 0x42, 0x0b, 0xaa, 0x58, 0xb9, 0xb0, 0x33, 0x25, 0xb0, 0x42, 0xd6, 0x00, 0xf7, 0x51, 0x17,
    0x9e, 0x2a, 0x4e, 0x63, 0xe9, 0xad, 0x98, 0x42, 0x4b, 0x1e, 0xd2, 0x1c, 0x27, 0xbd, 0xa8, 0x2a,
    0x17, 0xa5, 0x0b, 0x43, 0xc4, 0x93, 0x8a, 0x95, 0xe6, 0xac, 0x76, 0xce, 0xef, 0x83, 0xdb, 0xfd,
    0xd9, 0xb4, 0xeb, 0x34, 0xc6, 0x24, 0xf0, 0x1a, 0x3d, 0x9d, 0xd9, 0x01, 0xa1, 0x36, 0x6e, 0x06,
    0x93, 0x18, 0xfd, 0x38, 0x4e, 0xcd, 0xd0, 0xec, 0x94, 0xa6, 0x88, 0x9d, 0x83, 0xd4, 0x63, 0x67,
    0x37, 0xe1, 0xf9, 0x6b, 0xab, 0xb3, 0x13, 0xc2, 0x2d, 0xdb, 0xe3, 0x0d, 0x8e, 0x30, 0xe9, 0xc9,
    0xbb, 0x8d, 0x02, 0xc2, 0xb1, 0xf7, 0x76, 0x12, 0xd4, 0xad, 0x2d, 0x5d, 0xc7, 0x13, 0x0f, 0xb8,
    0xa5, 0xa5, 0xc7, 0x70, 0x50, 0x24, 0x4c, 0x33, 0xea, 0xa6, 0x17, 0xfe, 0xf8, 0x26, 0xc8, 0xb4
};

void xorDigestOfTail(uint8_t* bytes, size_t n) {
    if (n <= kDigestBytes) return;
    size_t end = kDigestBytes;
    while (end < n && bytes[end] != 0) ++end;
    auto digest = corvenative_crypto::sha1(bytes + kDigestBytes, end - kDigestBytes);
    corvenative_crypto::xor_bytes(bytes, digest.data(), bytes, kDigestBytes);
}
}  // namespace

void scramble(uint8_t* bytes, size_t n) {
    if (n == 0) return;
    size_t m = n > kScrambledPrefix ? kScrambledPrefix : n - 1;
    corvenative_crypto::xor_bytes(bytes, kScrambleBlock, bytes, m);
    xorDigestOfTail(bytes, n);
}

void unscramble(uint8_t* buffer, size_t bufferSize, size_t base64Length) {
    if (base64Length == 0) return;
    xorDigestOfTail(buffer, bufferSize);
    size_t m = base64Length > kScrambledPrefix ? kScrambledPrefix : base64Length - 1;
    corvenative_crypto::xor_bytes(buffer, kScrambleBlock, buffer, m);
}

bool parseIdentityText(std::string_view text, ParsedIdentity& out) {
    size_t v = text.find('V');
    if (v == std::string_view::npos) return false;
    std::error_code ec;
    uint64_t offset = strings::parse_u64(text.substr(0, v), ec);
    if (ec || v == 0) return false;
    std::string_view encoded = text.substr(v + 1);
    std::vector<uint8_t> buffer(kDecodeBuffer, 0);
    size_t decoded = 0;
    try {
        decoded = corvenative_crypto::base64_decode_into(encoded.data(), encoded.size(), buffer.data(), buffer.size());
    } catch (const std::exception&) {
        return false;
    }
    if (decoded == 0) return false;
    unscramble(buffer.data(), buffer.size(), encoded.size());
    std::string keyPairText(reinterpret_cast<const char*>(buffer.data()),
                            strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
    uint32_t error = 0;
    auto key = std::make_unique<KeyManager>(keyPairText, error);
    if (error != 0) return false;
    out.key = std::move(key);
    out.keyOffset = offset;
    return true;
}

std::string makeIdentityText(const std::string& keyPairText, uint64_t keyOffset) {
    std::vector<uint8_t> bytes(keyPairText.begin(), keyPairText.end());
    scramble(bytes.data(), bytes.size());
    return std::to_string(keyOffset) + "V" + corvenative_crypto::base64_encode(bytes);
}

bool uniqueIdentifierToFileName(std::string_view uniqueIdentifier, std::string& out) {
    uint8_t digest[kDigestBytes + 1];
    size_t n = 0;
    try {
        n = corvenative_crypto::base64_decode_into(uniqueIdentifier.data(), uniqueIdentifier.size(), digest,
                                                   sizeof digest);
    } catch (const std::exception&) {
        return false;
    }
    if (n != kDigestBytes) return false;
    out.clear();
    for (size_t i = 0; i < kDigestBytes; ++i) {
        out.push_back(static_cast<char>('a' + (digest[i] >> 4)));
        out.push_back(static_cast<char>('a' + (digest[i] & 0x0f)));
    }
    return true;
}

}  // namespace identity_text
