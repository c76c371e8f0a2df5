/*
 * Stands in front of the C library's sync and rename functions: each wrapper finds the next
 * definition by name, records an event while recording is on, and then forwards the call. start()
 * and stop() bracket one recording, and the two query functions search the list that stop() hands
 * out. An event is recorded before the real call and without its result, so it shows an attempt,
 * not a success. Paths are made absolute on both the recording and the query side, which lets them
 * be compared as plain strings.
 */
#include "sync_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace sync_watch {
namespace {

std::mutex mutex;
std::vector<Event> events;
std::atomic<bool> recording{false};

// A relative path is joined to the folder the descriptor names: "b" with a descriptor for /tmp/a
// gives /tmp/a/b. weakly_canonical accepts a tail that does not exist, which a rename's new name
// often does not. A null path counts as empty.
std::string absolute(int dir_fd, const char* path) {
    std::filesystem::path p(path ? path : "");
    if (p.is_relative() && dir_fd != AT_FDCWD) {
        char link[PATH_MAX] = {};
        const std::string proc = "/proc/self/fd/" + std::to_string(dir_fd);
        // readlink writes no ending NUL, so the returned length decides how much of the buffer is
        // used.
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        if (n > 0) p = std::filesystem::path(std::string(link, static_cast<size_t>(n))) / p;
    }
    std::error_code error;
    const auto made = std::filesystem::weakly_canonical(std::filesystem::absolute(p, error), error);
    return error ? p.string() : made.string();
}

std::string path_of(int fd) {
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

void record(Event event) {
    if (!recording.load()) return;
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(std::move(event));
}

// RTLD_NEXT searches the libraries after this one in lookup order; an ordinary lookup could find
// the wrapper itself and recurse without end.
template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string canonical(const std::string& path) {
    std::error_code error;
    const auto made = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path : made.string();
}

}  // namespace

void start() {
    std::lock_guard<std::mutex> guard(mutex);
    events.clear();
    recording = true;
}

std::vector<Event> stop() {
    recording = false;
    std::lock_guard<std::mutex> guard(mutex);
    // The moved-from vector's state is unspecified, which is why start() clears it before the next
    // recording.
    return std::move(events);
}

bool durably_renamed(const std::vector<Event>& list, const std::string& to_text) {
    const std::string to = canonical(to_text);
    const std::string folder = std::filesystem::path(to).parent_path().string();
    for (size_t r = 0; r < list.size(); ++r) {
        // For the events sync a.tmp, rename a.tmp to a, sync folder, r is 1: index 0 supplies data
        // and index 2 supplies name. A rename lacking either does not end the search, as a later
        // one to the same name may qualify.
        if (list[r].kind != Event::rename || list[r].to != to) continue;
        bool data = false, name = false;
        for (size_t i = 0; i < r; ++i) data = data || (list[i].kind == Event::sync && list[i].path == list[r].path);
        for (size_t i = r + 1; i < list.size(); ++i) name = name || (list[i].kind == Event::sync && list[i].path == folder);
        if (data && name) return true;
    }
    return false;
}

bool synced(const std::vector<Event>& list, const std::string& path_text) {
    const std::string path = canonical(path_text);
    for (const auto& e : list)
        if (e.kind == Event::sync && e.path == path) return true;
    return false;
}

int ended_process() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers the child inherited, so the parent's pending
    // output is not written twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace sync_watch

using sync_watch::Event;

extern "C" int fsync(int fd) {
    static const auto next = sync_watch::real<int (*)(int)>("fsync");
    if (sync_watch::recording.load()) sync_watch::record({Event::sync, sync_watch::path_of(fd), {}});
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto next = sync_watch::real<int (*)(int)>("fdatasync");
    if (sync_watch::recording.load()) sync_watch::record({Event::sync, sync_watch::path_of(fd), {}});
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto next = sync_watch::real<int (*)(const char*, const char*)>("rename");
    if (sync_watch::recording.load())
        sync_watch::record({Event::rename, sync_watch::absolute(AT_FDCWD, from), sync_watch::absolute(AT_FDCWD, to)});
    return next(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static const auto next = sync_watch::real<int (*)(int, const char*, int, const char*)>("renameat");
    if (sync_watch::recording.load())
        sync_watch::record({Event::rename, sync_watch::absolute(from_dir, from), sync_watch::absolute(to_dir, to)});
    return next(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static const auto next = sync_watch::real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (sync_watch::recording.load())
        sync_watch::record({Event::rename, sync_watch::absolute(from_dir, from), sync_watch::absolute(to_dir, to)});
    // The flags reach the real call but not the event.
    return next(from_dir, from, to_dir, to, flags);
}
