#include "filestorage/Upload_Preparation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "crypto/Hash_Engines.h"
#include "database/Database_Row.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "filestorage/Upload_Sources.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::filestorage {
namespace {

constexpr size_t kReadSize = 16384;

std::string base64_of(const crypto::Bytes& digest) {
    return database::bytes_to_db_base64(std::string(digest.begin(), digest.end()));
}

// An open descriptor of a regular file (never blocks on a FIFO or device), or -1.
int open_regular(const std::string& path, struct stat& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Hashes the descriptor to its end; false on a read error. `count` receives the bytes hashed.
bool hash_descriptor(int fd, std::string& hash, uint64_t& count) {
    crypto::Md5_Hash_Engine engine;
    crypto::Bytes chunk(kReadSize);
    count = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        if (engine.update(crypto::Bytes(chunk.begin(), chunk.begin() + n))) return false;
        count += static_cast<uint64_t>(n);
    }
    hash = base64_of(engine.finish().hash);
    return true;
}

}  // namespace

std::string compute_file_hash(const std::string& path, std::error_code& error) {
    struct stat info {};
    const int fd = open_regular(path, info);
    std::string hash;
    uint64_t count = 0;
    const bool ok = fd >= 0 && hash_descriptor(fd, hash, count);
    if (fd >= 0) ::close(fd);
    if (!ok) {
        error = std::error_code(EIO, std::generic_category());
        return {};
    }
    return hash;
}

std::string compute_data_hash(const std::string& bytes) {
    crypto::Md5_Hash_Engine engine;
    (void)engine.update(crypto::Bytes(bytes.begin(), bytes.end()));
    return base64_of(engine.finish().hash);
}

std::error_code prepare_upload(const std::string& source_name, Prepared_Upload& out) {
    out = Prepared_Upload{};
    if (source_name.compare(0, 5, "data:") == 0) {
        // A "data:" source is never taken as a path.
        Data_Uri uri;
        if (!parse_data_uri(source_name, uri) || !is_known_mime_type(uri.media_type))
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        out.content_type = uri.media_type;
        out.data = decode_base64_text(uri.payload);
        if (out.data.size() >= kMaxUploadSize) {
            out = Prepared_Upload{};
            return make_client_error_code(client_errors::STORAGE_TOO_LARGE);
        }
        out.content_hash = compute_data_hash(out.data);
        out.size = static_cast<int64_t>(out.data.size());
        out.is_file = false;
        return {};
    }

    // The size is checked before anything is read; only regular files are read.
    struct stat info {};
    const int fd = open_regular(source_name, info);
    if (fd < 0) return make_client_error_code(client_errors::ILLEGAL_STATE);
    if (static_cast<uint64_t>(info.st_size) >= kMaxUploadSize) {
        ::close(fd);
        return make_client_error_code(client_errors::STORAGE_TOO_LARGE);
    }
    std::string hash;
    uint64_t count = 0;
    const bool ok = hash_descriptor(fd, hash, count);
    ::close(fd);
    if (!ok) return make_client_error_code(client_errors::ILLEGAL_STATE);
    // The hash covers exactly `count` bytes; a file that grew while it was read is measured again.
    if (count >= kMaxUploadSize) return make_client_error_code(client_errors::STORAGE_TOO_LARGE);
    // Only the file's own name leaves the machine, never the folders above it.
    out.name = std::filesystem::path(source_name).filename().string();
    out.content_type = mime_type_for_path(source_name);
    out.content_hash = std::move(hash);
    out.size = static_cast<int64_t>(count);
    out.is_file = true;
    return {};
}

}  // namespace com::corvelant::messenger::lib::filestorage
