// Blocking file operations that the completion thread runs for the transfers' file layer: open
// with an access and a create mode, positioned reads and writes, and deletion. Errors are errno
// values; nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cvplatform {

enum class FileAccess { read, write, read_write };

enum class FileCreate {
    open_existing,  // fail with ENOENT when missing
    open_always,    // create when missing
    create_always,  // create, emptying an existing file
    create_new,     // fail with EEXIST when present
};

// An open file descriptor; closed when the last reference goes, so an operation still running
// on the completion thread keeps it valid until it ends.
class OpenFile {
public:
    // Null and `error` = errno when the file cannot be opened; a directory gives EISDIR.
    // `size` is the file's size after a successful open; after a failed one, the size of a
    // regular file already at `path` (0 when there is none), so a refused create_new can report
    // what is in the way.
    static std::shared_ptr<OpenFile> open(const std::string& path, FileAccess access, FileCreate create, int& error,
                                          uint64_t& size);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

    // One positioned read of at most `bytes`: (errno or 0, bytes read); 0 bytes at the end.
    int readAt(uint64_t offset, void* dest, uint32_t bytes, uint32_t& done) const;
    // Writes all `bytes` at `offset` unless an error stops it: (errno or 0, bytes written).
    int writeAt(uint64_t offset, const void* src, uint32_t bytes, uint32_t& done) const;

private:
    explicit OpenFile(int fd) : fd_(fd) {}
    int fd_;
};

// Deletes a file: 0 or errno.
int removeFile(const std::string& path);
// Replaces `to` by `from` in one step (same filesystem): 0 or errno.
int renameFile(const std::string& from, const std::string& to);

}  // namespace cvplatform
