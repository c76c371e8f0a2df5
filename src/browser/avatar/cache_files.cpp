#include "avatar/cache_files.h"
#include "strings/strings_text.h"

#include <fstream>
#include <openssl/evp.h>
#include <system_error>

#include "asyncfile/file_ops.h"

namespace com::corvelant::client::ui {

std::string hex_digest(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return strings::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool write_file_replacing(const std::filesystem::path& path, const std::string& bytes) {
    return cvplatform::writeFileWhole(path.string(), bytes) == 0;
}

bool usable_cached_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                        const std::function<bool(const std::string&)>& check) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    bool usable = false;
    if (!error && size > 0 && size <= max_bytes) {
        usable = true;
        if (check) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes(static_cast<std::size_t>(size), '\0');
            usable = in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) && check(bytes);
        }
    }
    if (!usable) std::filesystem::remove(path, error);
    return usable;
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
    (void)cvplatform::removeStaleTemporaries(folder.string());
}

}  // namespace com::corvelant::client::ui
