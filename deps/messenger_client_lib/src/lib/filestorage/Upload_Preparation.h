// Turning an upload source (a "data:" URI or a local file path) into the fields of the back end's
// upload request: name, content type, size and content hash (base64 of the MD5 digest). Runs on
// the library's worker thread; a file is hashed only after it is known to be a regular file below
// the size limit.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace com::corvelant::messenger::lib::filestorage {

// Sources of this many bytes or more are refused with STORAGE_TOO_LARGE (1250).
inline constexpr uint64_t kMaxUploadSize = 10485760;

struct Prepared_Upload {
    std::string name;          // the path as given; empty for a data URI
    std::string content_type;
    std::string content_hash;
    int64_t size = 0;
    bool is_file = true;
    std::string data;          // the decoded bytes of a data URI
};

// Base64 of the MD5 digest of the file's bytes, read in 16384-byte pieces. On failure (not a
// regular file, cannot be opened or read) returns "" and sets `error` to the generic I/O error.
std::string compute_file_hash(const std::string& path, std::error_code& error);
// Base64 of the MD5 digest of `bytes`.
std::string compute_data_hash(const std::string& bytes);

// ILLEGAL_STATE (1001) for a file that cannot be measured or read, for a "data:" source that does
// not parse or names a type outside the MIME table; STORAGE_TOO_LARGE (1250) at the limit.
std::error_code prepare_upload(const std::string& source_name, Prepared_Upload& out);

}  // namespace com::corvelant::messenger::lib::filestorage
