// A folder on a file system of its own (a small tmpfs) that a test fills and then makes read-only,
// as a home on a read-only disk. Making it needs the right to mount (root); without it usable() is
// false and the test says so and skips. Unmounted when the object goes. Header-only; for tests.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "tempdir/temp_dir.h"

namespace cvtest {

class ReadOnlyFolder {
public:
    ReadOnlyFolder() { mounted_ = ::mount("cvtest", dir_.path().c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0; }
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool usable() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    // From now on nothing in it can be created, written or removed.
    bool make_read_only() {
        return mounted_ && ::mount("cvtest", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "") == 0;
    }

private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace cvtest
