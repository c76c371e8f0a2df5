// As a full disk while the object lives: the process's writes beyond a few bytes of any file fail
// (EFBIG, the file-size limit; the signal it raises is ignored). Header-only; for tests.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace cvtest {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 16) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit tight = old_limit_;
        tight.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &old_limit_); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool active() const { return active_; }

private:
    rlimit old_limit_{};
    bool active_ = false;
};

}  // namespace cvtest
