// Blocking file operations that the completion thread runs for the transfers' file layer: open
// with an access and a create mode, positioned reads and writes, and deletion. Errors are errno
// values; nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
    // Syncs the file's data to the disk: errno or 0.
    int sync() const;

private:
    explicit OpenFile(int fd) : fd_(fd) {}
    int fd_;
};

// Deletes a file: 0 or errno.
int removeFile(const std::string& path);
// Replaces `to` by `from` in one step (same filesystem): 0 or errno.
int renameFile(const std::string& from, const std::string& to);

// The durable forms. A rename reaches the disk some time after it returns, and the data of a new
// file may reach it later still: after a power cut the name can hold an empty file. These sync
// the data before the rename and the folder after it, so the name holds the old content or all
// of the new.
//
// Renames `from` over `to` (same filesystem) once `from`'s data is synced, then syncs the folder
// of `to` (and of `from`, when it is another): 0 or errno.
int renameFileSynced(const std::string& from, const std::string& to);
// Writes `bytes` as the whole content of `path`: into a new temporary beside it (`path` followed
// by ".part<process id>_<n>", with `mode`), synced, renamed over `path`, folder synced. 0 or
// errno, with the temporary removed.
int writeFileWhole(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// Removes the temporaries writeFileWhole left in `folder` (not below it) when its process ended
// before the rename: those whose process id is no running process; with `of_name`, only those of
// the file of that name (a folder the user also keeps files in). The number removed.
int removeStaleTemporaries(const std::string& folder, std::string_view of_name = {});
// Syncs the folder itself (its entries: names created, renamed or removed in it): 0 or errno.
int syncFolder(const std::string& folder);
// Syncs the data of the file at `path`: 0 or errno.
int syncFile(const std::string& path);

}  // namespace cvplatform
