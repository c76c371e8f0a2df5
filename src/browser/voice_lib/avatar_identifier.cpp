/*
 * Computes the MD5 text of a file, the hex form of a string's bytes and a client's avatar name.
 * The two small types at the top release the digest context and the descriptor on every return
 * path, so the file digest can give up at any step with an empty string. The avatar name takes two
 * library calls, and the second runs only if the first succeeds.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "voice_lib/bind_helpers.h"
#include "strings/strings_text.h"

namespace com::corvelant::client::ui::bind_helpers {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

// Lets unique_ptr release the context with OpenSSL's own function instead of delete.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Sole owner of a descriptor. Copying is disabled because two owners would close the same number
// twice; a negative value from a failed open is never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string md5_hex_of_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {};
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
    std::vector<unsigned char> buffer(kReadBytes);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            return {};  // a directory or a read error: no digest
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // Only the bytes just read are hashed; a short read leaves older data in the rest of the
        // buffer.
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return {};
    }
    // MD5 is defined for empty input too, so without this test an empty file would return a
    // normal-looking digest.
    if (total == 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An MD5 digest is 16 bytes, which gives the 32 hex digits returned.
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 16) return {};
    return strings::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string hex_of_bytes(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    // Unsigned, so bytes of 0x80 and above give valid indexes: 0xC3 yields 12 and 3, hence "c3". A
    // negative char would index outside the table.
    for (unsigned char c : text) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

TextResult get_avatar_identifier(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id) {
    TextResult unique_id = get_client_variable_as_string(api, connection, client_id, /*client_unique_identifier=*/0);
    // The failing code is passed on with an empty text, and no name is derived from an identifier
    // that was not read.
    if (unique_id.error != 0) return {{}, unique_id.error};
    char* name = nullptr;
    const unsigned int error = api.uniqueIdentifierToFileName(unique_id.text.c_str(), &name);
    TextResult result;
    if (error == 0 && name) result.text = name;
    result.error = error;
    if (name) api.freeMemory(name);
    return result;
}

}  // namespace com::corvelant::client::ui::bind_helpers
