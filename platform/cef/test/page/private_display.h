// A virtual X display of the test process's own: Xvfb started with -displayfd picks a free display
// number itself (atomically, against every other X server on the machine), so no lock or number is
// shared with other test processes or clones. Registered as a GoogleTest environment, it starts
// only when tests run: listing the tests needs no display.
#ifndef CV_PLATFORM_CEF_TEST_PAGE_PRIVATE_DISPLAY_H
#define CV_PLATFORM_CEF_TEST_PAGE_PRIVATE_DISPLAY_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class PrivateDisplay : public ::testing::Environment {
 public:
  explicit PrivateDisplay(std::string xvfb) : xvfb_(std::move(xvfb)) {}

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The server goes with this process however it ends, and keeps none of its output
      // streams open (a test runner waits for those to close).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() == 1) _exit(1);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb_.c_str(), xvfb_.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
            "1280x1024x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts connections; the wait only bounds a
    // server that never comes up.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "the virtual display did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string xvfb_;
  pid_t pid_ = -1;
};

#endif  // CV_PLATFORM_CEF_TEST_PAGE_PRIVATE_DISPLAY_H
