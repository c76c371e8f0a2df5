// The identity text the user interface stores: the key offset in decimal, "V", then base64 of the
// scrambled key-pair text. Scrambling XORs the first bytes with a fixed block of the client and
// bytes 0..19 with a SHA-1 digest of the text from byte 20 on; it hides the key from a casual look
// at the stored text and is no protection against anyone holding the client. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class KeyManager;

namespace identity_text {

struct ParsedIdentity {
    std::unique_ptr<KeyManager> key;
    uint64_t keyOffset = 0;
};

// False for a text without "V", a number part that is not strictly decimal (at most 64 bits), a
// base64 part that does not decode into 2048 bytes, or a key that does not import.
bool parseIdentityText(std::string_view text, ParsedIdentity& out);
std::string makeIdentityText(const std::string& keyPairText, uint64_t keyOffset);

// The byte transforms, exposed for tests: scramble in place (n bytes); unscramble a zero-filled
// buffer whose base64 text had `base64Length` characters.
void scramble(uint8_t* bytes, size_t n);
void unscramble(uint8_t* buffer, size_t bufferSize, size_t base64Length);

// 40 letters "a".."p", two per byte of the 20-byte digest that the unique identifier encodes
// (high four bits first); none unless the text decodes to exactly 20 bytes.
bool uniqueIdentifierToFileName(std::string_view uniqueIdentifier, std::string& out);

}  // namespace identity_text
