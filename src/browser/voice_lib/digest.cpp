/*
 * Computes the MD5 digest of a byte range through OpenSSL's one-shot call and returns it as
 * lower-case hex, 32 characters for the 16 digest bytes.
 */
#include <openssl/evp.h>

#include "voice_lib/bind_helpers.h"
#include "strings/strings_text.h"

namespace com::corvelant::client::ui::bind_helpers {

std::string md5_hex(const void* bytes, std::size_t size) {
    // Empty input gives an empty string, not the digest of zero bytes.
    if (!bytes || size == 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes, size, digest, &length, EVP_md5(), nullptr) != 1 || length != 16) return {};
    return strings::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string md5_hex_of_string(const std::string& text) { return md5_hex(text.data(), text.size()); }

}  // namespace com::corvelant::client::ui::bind_helpers
