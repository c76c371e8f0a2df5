#include <openssl/evp.h>

#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui::bind_helpers {

std::string md5_hex(const void* bytes, std::size_t size) {
    if (!bytes || size == 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes, size, digest, &length, EVP_md5(), nullptr) != 1 || length != 16) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
}

std::string md5_hex_of_string(const std::string& text) { return md5_hex(text.data(), text.size()); }

}  // namespace com::corvelant::client::ui::bind_helpers
