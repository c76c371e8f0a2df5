#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "run_main.h"

namespace cv_main {

void watch_parent_process() {
  const pid_t parent = getppid();
  int fd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  // The parent may have ended between getppid and pidfd_open; we were then handed to another
  // process, and the descriptor (if any) names that one.
  if (fd >= 0 && getppid() != parent) {
    close(fd);
    fd = -1;
  }
  std::thread([fd] {
    if (fd >= 0) {
      pollfd item{fd, POLLIN, 0};
      while (poll(&item, 1, -1) < 0) {
      }
    }
    _exit(0);
  }).detach();
}

}  // namespace cv_main
