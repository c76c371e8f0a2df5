/*
 * Wraps POSIX file calls so that failures come back as errno values, in two layers. OpenFile holds
 * one descriptor and reads or writes at explicit offsets, so its operations share no file
 * position. The path functions build durable replacement on syncFd: data is synced first, then
 * renamed into place, then the folder is synced. writeFileWhole and removeStaleTemporaries share
 * the temporary's name format, so a change to one must be matched in the other.
 */
#include "asyncfile/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace cvplatform {

namespace {

uint64_t sizeAtPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::shared_ptr<OpenFile> OpenFile::open(const std::string& path, FileAccess access, FileCreate create, int& error,
                                         uint64_t& size) {
    int flags = O_CLOEXEC;
    switch (access) {
        case FileAccess::read: flags |= O_RDONLY; break;
        case FileAccess::write: flags |= O_WRONLY; break;
        case FileAccess::read_write: flags |= O_RDWR; break;
    }
    switch (create) {
        case FileCreate::open_existing: break;
        case FileCreate::open_always: flags |= O_CREAT; break;
        case FileCreate::create_always: flags |= O_CREAT | O_TRUNC; break;
        case FileCreate::create_new: flags |= O_CREAT | O_EXCL; break;
    }
    // A directory opened for writing fails with EISDIR; one opened for reading must be refused
    // here, before anything reads it as a file.
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is saved first because the stat in sizeAtPath can overwrite it. With create_new on
        // an existing 10-byte file this gives EEXIST and a size of 10.
        error = errno;
        size = sizeAtPath(path);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        size = 0;
        ::close(fd);
        return nullptr;
    }
    // fstat looked at the descriptor, so the check covers what was really opened even if the path
    // has changed since.
    if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
        size = 0;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    size = static_cast<uint64_t>(st.st_size);
    return std::shared_ptr<OpenFile>(new OpenFile(fd));
}

OpenFile::~OpenFile() { ::close(fd_); }

// A signal before any data restarts the read, but a short count is returned as it is, so a caller
// that needs all the bytes must call again from offset + done.
int OpenFile::readAt(uint64_t offset, void* dest, uint32_t bytes, uint32_t& done) const {
    done = 0;
    while (true) {
        const ssize_t n = ::pread(fd_, dest, bytes, static_cast<off_t>(offset));
        if (n >= 0) {
            done = static_cast<uint32_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int OpenFile::writeAt(uint64_t offset, const void* src, uint32_t bytes, uint32_t& done) const {
    done = 0;
    // pwrite may take part of the data: if 100 bytes are asked and 60 go through, the next turn
    // writes 40 at offset + 60. On an error, done still tells how much was written.
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd_, static_cast<const char*>(src) + done, bytes - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;  // a device that accepts nothing more
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int renameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

// Gives "a" for "a/f", "/" for "/f" and "." for a bare "f", so syncFolder gets a name it can open.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int syncFd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = syncFd(fd);
    ::close(fd);
    return error;
}

constexpr const char* kTemporaryMark = ".part";

}  // namespace

int OpenFile::sync() const { return syncFd(fd_); }

int syncFolder(const std::string& folder) { return syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY); }

int syncFile(const std::string& path) { return syncPath(path, O_RDONLY); }

int renameFileSynced(const std::string& from, const std::string& to) {
    if (const int error = syncFile(from)) return error;
    if (const int error = renameFile(from, to)) return error;
    const std::string to_folder = folderOf(to);
    // From here the rename has already happened, so an error means that its durability is unknown,
    // not that `to` kept its old content.
    if (const int error = syncFolder(to_folder)) return error;
    const std::string from_folder = folderOf(from);
    return from_folder == to_folder ? 0 : syncFolder(from_folder);
}

int writeFileWhole(const std::string& path, std::string_view bytes, unsigned mode) {
    static std::atomic<uint64_t> counter{0};
    // The process id separates processes and the atomic counter separates calls and threads within
    // one. Staying beside path keeps the rename on one filesystem.
    const std::string temporary =
        path + kTemporaryMark + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return errno;
    int error = 0;
    for (size_t done = 0; !error && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else if (n == 0) error = ENOSPC;
        else done += static_cast<size_t>(n);
    }
    if (!error) error = syncFd(fd);
    // close can report a delayed write error, so it is checked before the rename; an earlier error
    // takes precedence.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error) error = renameFile(temporary, path);
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // path already holds the new bytes here, even when this sync fails.
    return syncFolder(folderOf(path));
}

int removeStaleTemporaries(const std::string& folder, std::string_view of_name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    const std::string own = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        // "<name>.part<pid>_<n>": the last ".part" followed by digits, "_" and digits.
        const std::string_view name(entry->d_name);
        // Searching from the end lets the file's own name contain the mark: "a.part.part12_3"
        // splits into "a.part" and "12_3".
        const auto mark = name.rfind(kTemporaryMark);
        if (mark == std::string_view::npos || mark == 0) continue;
        if (!of_name.empty() && name.substr(0, mark) != of_name) continue;
        const std::string_view rest = name.substr(mark + std::string_view(kTemporaryMark).size());
        const auto underscore = rest.find('_');
        const std::string_view pid_text = rest.substr(0, underscore);
        const auto digits = [](std::string_view text) {
            return !text.empty() && text.size() <= 10 &&
                   std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (underscore == std::string_view::npos || !digits(pid_text) || !digits(rest.substr(underscore + 1)))
            continue;
        if (pid_text == own) continue;
        const long pid = std::stol(std::string(pid_text));
        // kill treats zero and negative ids as process groups, so only positive ones that fit
        // pid_t may reach it. Signal 0 delivers nothing and only tests for existence; an EPERM
        // answer also means that the process exists.
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
        // A process that still runs may be writing it (or it is another's file by chance: kept).
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace cvplatform
