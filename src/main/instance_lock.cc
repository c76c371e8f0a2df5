// The single-instance lock (see run_main.h).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run_main.h"

namespace cv_main {

std::unique_ptr<InstanceLock> InstanceLock::Take(const std::filesystem::path& folder, std::string& error,
                                                 bool* held) {
  if (held) *held = false;
  const std::filesystem::path path = folder / "instance.lock";
  // Close-on-exec: a process started from here (the web processes, the patcher) must not keep
  // the lock once this process has ended.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // On a read-only or full file system a lock file made by an earlier start still locks: the
  // lock needs a descriptor, not a writable one.
  const int create_error = errno;
  if (fd < 0 && (create_error == EROFS || create_error == EACCES || create_error == ENOSPC || create_error == EDQUOT))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path.string() + ": " + std::strerror(create_error);
    return nullptr;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (held) *held = errno == EWOULDBLOCK;
    error = errno == EWOULDBLOCK ? "another instance is running" : path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace cv_main
