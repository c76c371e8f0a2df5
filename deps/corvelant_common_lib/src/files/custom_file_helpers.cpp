#include "files/custom_file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "strings/strings_utf8.h"

namespace CustomFileHelpers {
namespace {

bool validUtf8(const std::string& path) {
    std::error_code ec;
    utf8::to_code_points(path, ec);
    return !ec;
}

}  // namespace

bool createDirectory(const std::string& path) {
    if (path.empty() || !validUtf8(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    // Another thread or process may have created it in the meantime.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int getFileSize(const std::string& path, uint64_t& size) {
    size = 0;
    if (!validUtf8(path)) return EILSEQ;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    const int result = ::fstat(fd, &st) == 0 ? 0 : errno;
    ::close(fd);
    if (result == 0) size = static_cast<uint64_t>(st.st_size);
    return result;
}

bool fileExists(const std::string& path) {
    if (path.empty() || !validUtf8(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
}

std::string fileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string directoryOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

}  // namespace CustomFileHelpers
