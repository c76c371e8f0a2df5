#include "asyncfile/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace cvplatform
