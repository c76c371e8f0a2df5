// For the benchmark programs that drive the real page engine: it needs a display, so without one
// the program runs itself again under xvfb-run.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace cvbench {

// With a display (or when `marker`, an environment variable, says this is the run under xvfb-run
// already, so that a display xvfb-run failed to give cannot loop), returns true at once. Otherwise
// replaces this process with itself under xvfb-run and returns false only if that did not start.
inline bool ensureDisplay(int argc, char** argv, const char* marker) {
  if (getenv("DISPLAY") || getenv(marker)) return true;
  setenv(marker, "1", 1);
  std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) self[n] = 0;
  args.push_back(n > 0 ? self : argv[0]);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
  perror("xvfb-run");
  return false;
}

}  // namespace cvbench
