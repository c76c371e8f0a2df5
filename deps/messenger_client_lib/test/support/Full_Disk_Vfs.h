// An SQLite VFS for tests that answers "full" (SQLITE_FULL) to the writes of a database file being
// made, as a disk with no room left does: while the disk is set full, a file at the chosen path
// that did not exist when SQLite opened it, and the companions ("-wal", "-journal") of such a
// file, take no write. A file that existed (the one being replaced) and everything else pass to
// the VFS that was the default. While a Full_Disk object lives the VFS is the default; its
// destruction restores the one before. Header-only; connections of one test at a time (the
// switch is atomic, the path is set before use).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace messenger_test {

class Full_Disk {
public:
    // `path`: the database file that finds no room while set_full(true).
    explicit Full_Disk(const std::string& path) {
        state().path = std::filesystem::absolute(path).lexically_normal().string();
        state().full = false;
        state().made_new = false;
        install();
        previous_ = sqlite3_vfs_find(nullptr);
        sqlite3_vfs_register(&state().vfs, /*makeDflt=*/1);
    }
    ~Full_Disk() {
        state().full = false;
        sqlite3_vfs_register(previous_, /*makeDflt=*/1);
    }
    Full_Disk(const Full_Disk&) = delete;
    Full_Disk& operator=(const Full_Disk&) = delete;

    void set_full(bool full) { state().full = full; }
    // Writes refused since the object was made.
    int refused() const { return state().refused.load(); }

private:
    struct File {
        sqlite3_file base;
        bool on_full_disk;
        sqlite3_file* real;  // follows this struct in the same allocation
    };
    struct State {
        sqlite3_vfs* real = nullptr;
        sqlite3_vfs vfs{};
        sqlite3_io_methods methods{};
        std::string path;
        std::atomic<bool> full{false};
        std::atomic<int> refused{0};
        // Whether the last open of the file at `path` made it.
        std::atomic<bool> made_new{false};
    };
    static State& state() {
        static State s;
        return s;
    }
    static sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    // Whether writes to `name`, being opened now, find no room.
    static bool finds_no_room(const char* name) {
        if (name == nullptr || !state().full) return false;
        const std::string full = std::filesystem::absolute(name).lexically_normal().string();
        if (full == state().path) {
            std::error_code ignored;
            state().made_new = !std::filesystem::exists(full, ignored);
            return state().made_new;
        }
        for (const char* suffix : {"-wal", "-journal"}) {
            if (full == state().path + suffix) return state().made_new;
        }
        return false;
    }

    static void install() {
        static std::once_flag once;
        std::call_once(once, [] {
            State& s = state();
            s.real = sqlite3_vfs_find(nullptr);
            sqlite3_io_methods& m = s.methods;
            m.iVersion = 2;  // shared memory (a write-ahead log works), no memory mapping
            m.xClose = [](sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); };
            m.xRead = [](sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
                return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
            };
            m.xWrite = [](sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
                if (reinterpret_cast<File*>(f)->on_full_disk && state().full) {
                    ++state().refused;
                    return SQLITE_FULL;
                }
                return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
            };
            m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
                return real_of(f)->pMethods->xTruncate(real_of(f), size);
            };
            m.xSync = [](sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); };
            m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
                return real_of(f)->pMethods->xFileSize(real_of(f), size);
            };
            m.xLock = [](sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); };
            m.xUnlock = [](sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); };
            m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
            };
            m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
            };
            m.xSectorSize = [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); };
            m.xDeviceCharacteristics = [](sqlite3_file* f) {
                return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
            };
            m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
                return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int delete_flag) {
                return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
            };

            sqlite3_vfs& v = s.vfs;
            v.iVersion = 1;
            v.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
            v.mxPathname = s.real->mxPathname;
            v.zName = "cvtest_full_disk";
            v.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
                auto* file = reinterpret_cast<File*>(f);
                file->base.pMethods = nullptr;
                file->on_full_disk = finds_no_room(name);
                file->real = reinterpret_cast<sqlite3_file*>(file + 1);
                const int rc = state().real->xOpen(state().real, name, file->real, flags, out_flags);
                if (rc == SQLITE_OK) file->base.pMethods = &state().methods;
                else if (file->real->pMethods) file->real->pMethods->xClose(file->real);
                return rc;
            };
            v.xDelete = [](sqlite3_vfs*, const char* name, int sync_dir) {
                return state().real->xDelete(state().real, name, sync_dir);
            };
            v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
                return state().real->xAccess(state().real, name, flags, out);
            };
            v.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
                return state().real->xFullPathname(state().real, name, size, out);
            };
            v.xRandomness = [](sqlite3_vfs*, int size, char* out) {
                return state().real->xRandomness(state().real, size, out);
            };
            v.xSleep = [](sqlite3_vfs*, int micros) { return state().real->xSleep(state().real, micros); };
            v.xCurrentTime = [](sqlite3_vfs*, double* out) { return state().real->xCurrentTime(state().real, out); };
            v.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
                return state().real->xGetLastError(state().real, size, out);
            };
            sqlite3_vfs_register(&v, /*makeDflt=*/0);
        });
    }

    sqlite3_vfs* previous_ = nullptr;
};

}  // namespace messenger_test
