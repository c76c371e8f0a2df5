/*
 * Registers an SQLite VFS that forwards to the default one and can make a single counted operation
 * return an error instead. fail_nth arms the countdown, the counted calls advance it through
 * should_fail, and operations and fired report the outcome. An open file is a File wrapper with
 * the default VFS's own handle placed right behind it, and io_methods leads each call on to that
 * handle. The counters are shared by all files and connections in the process that use this VFS.
 * install has to run before a connection asks for the VFS by name.
 */
#include "faulty_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace faulty_vfs {
namespace {

std::atomic<int64_t> counted{0};
std::atomic<int64_t> fail_at{0};
std::atomic<bool> has_fired{false};

sqlite3_vfs* real_vfs = nullptr;
// Static because SQLite keeps the pointer after registration instead of copying the structure.
sqlite3_vfs vfs;

// Each call takes its own number, also with several threads. The test is for equality, so the
// failure comes once: after fail_nth(3), operations 1 and 2 pass, 3 fails and 4 passes. Counting
// goes on while disarmed, so a run after fail_nth(0) tells how many operations there are to fail.
bool should_fail() {
    const int64_t n = ++counted;
    if (fail_at.load() != 0 && n == fail_at.load()) {
        has_fired = true;
        return true;
    }
    return false;
}

struct File {
    // Must stay the first member: SQLite passes a sqlite3_file pointer, and the casts rely on it
    // being the address of the File.
    sqlite3_file base;
    sqlite3_file* real;  // follows this struct in the same allocation
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

// Closes the inner handle only. The memory of both belongs to SQLite, so nothing is freed here.
int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    if (should_fail()) return SQLITE_IOERR_READ;
    return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
}
int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    // The error is returned before the real call, so a failed write leaves the file unchanged
    // rather than half written. The other counted operations fail in the same way.
    if (should_fail()) return SQLITE_IOERR_WRITE;
    return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (should_fail()) return SQLITE_IOERR_TRUNCATE;
    return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
    if (should_fail()) return SQLITE_IOERR_FSYNC;
    return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
    if (should_fail()) return SQLITE_IOERR_FSTAT;
    return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) {
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}

// The shared memory of a write-ahead log is passed through and never failed, as locks are.
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
    return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
}

// Version 2: shared memory (a write-ahead log works) but no memory mapping, so every page goes
// through read.
const sqlite3_io_methods io_methods = {
    2, x_close, x_read, x_write, x_truncate, x_sync, x_file_size, x_lock, x_unlock, x_check_reserved,
    x_file_control, x_sector_size, x_device_characteristics, x_shm_map, x_shm_lock, x_shm_barrier, x_shm_unmap,
    nullptr, nullptr,
};

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<File*>(f);
    // SQLite calls xClose after a failed open if pMethods is set, so it is cleared before the
    // first return.
    file->base.pMethods = nullptr;
    if (should_fail()) return SQLITE_CANTOPEN;
    // The first byte behind the wrapper; the szOsFile set in install reserves the room for it.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out_flags);
    // The methods are set only once the real file is open. After a failure SQLite sees a null
    // pMethods and will not call x_close, so an inner handle that did get its methods is closed
    // here.
    if (rc == SQLITE_OK) file->base.pMethods = &io_methods;
    else if (file->real->pMethods) file->real->pMethods->xClose(file->real);
    return rc;
}
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    if (should_fail()) return SQLITE_IOERR_DELETE;
    return real_vfs->xDelete(real_vfs, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return real_vfs->xAccess(real_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, size, out);
}
// These calls pass real_vfs, not the pointer they were given, because the default VFS may look at
// its own fields.
int x_randomness(sqlite3_vfs*, int size, char* out) { return real_vfs->xRandomness(real_vfs, size, out); }
int x_sleep(sqlite3_vfs*, int micros) { return real_vfs->xSleep(real_vfs, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int x_last_error(sqlite3_vfs*, int size, char* out) { return real_vfs->xGetLastError(real_vfs, size, out); }

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        real_vfs = sqlite3_vfs_find(nullptr);
        std::memset(&vfs, 0, sizeof vfs);
        vfs.iVersion = 1;
        // SQLite allocates this many bytes per file, enough for both parts: a 16-byte File and a
        // 120-byte inner handle would make 136.
        vfs.szOsFile = static_cast<int>(sizeof(File)) + real_vfs->szOsFile;
        vfs.mxPathname = real_vfs->mxPathname;
        vfs.zName = kName;
        vfs.xOpen = x_open;
        vfs.xDelete = x_delete;
        vfs.xAccess = x_access;
        vfs.xFullPathname = x_full_pathname;
        vfs.xDlOpen = nullptr;
        vfs.xRandomness = x_randomness;
        vfs.xSleep = x_sleep;
        vfs.xCurrentTime = x_current_time;
        vfs.xGetLastError = x_last_error;
        sqlite3_vfs_register(&vfs, /*make_default=*/0);
    });
}

void fail_nth(int64_t n) {
    // Disarmed first, so that an operation running during the reset cannot match the old target
    // against the new count. The new target is stored last, when the count is back at zero.
    fail_at = 0;
    counted = 0;
    has_fired = false;
    fail_at = n;
}

int64_t operations() { return counted.load(); }
bool fired() { return has_fired.load(); }

}  // namespace faulty_vfs
