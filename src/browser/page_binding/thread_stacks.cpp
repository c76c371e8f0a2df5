#include "page_binding/thread_stacks.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

// Present in sanitizer builds: names, files and lines from the debug information.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, std::size_t size)
    __attribute__((weak));

namespace com::corvelant::client::ui {

namespace {

constexpr int kMaxFrames = 48;

// The one request in flight. `target` is the thread asked; the handler that claims it (swaps it
// to 0) alone writes the frames, so a late handler of an earlier request never writes over them.
struct StackRequest {
    std::atomic<pid_t> target{0};
    std::atomic<int> depth{-1};
    void* frames[kMaxFrames] = {};
};

StackRequest g_request;
std::mutex g_capture_mutex;

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void on_stack_request(int) {
    const int saved = errno;
    pid_t me = current_tid();
    if (g_request.target.compare_exchange_strong(me, 0, std::memory_order_acq_rel)) {
        const int depth = ::backtrace(g_request.frames, kMaxFrames);
        g_request.depth.store(depth, std::memory_order_release);
    }
    errno = saved;
}

// Installed once and never removed: the default action of a real-time signal ends the process.
int stack_signal() {
    static const int signal_number = [] {
        // The first backtrace loads the unwinder; it must not happen inside a signal handler.
        void* warm[2];
        (void)::backtrace(warm, 2);
        const int number = SIGRTMIN + 5;
        struct sigaction action {};
        action.sa_handler = on_stack_request;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(number, &action, nullptr) != 0) return 0;
        return number;
    }();
    return signal_number;
}

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state letter of /proc/<pid>/task/<tid>/stat (after the parenthesised name).
std::string thread_state(const std::string& folder) {
    const std::string stat = read_line(folder + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? std::string("?") : stat.substr(close + 2, 1);
}

std::string symbolise(void* pc) {
    if (__sanitizer_symbolize_pc) {
        char text[512] = {};
        __sanitizer_symbolize_pc(pc, "%f %L", text, sizeof text);
        if (text[0] != '\0') return text;
    }
    Dl_info info{};
    if (::dladdr(pc, &info) == 0) return "?";
    std::ostringstream out;
    if (info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        out << (status == 0 && demangled ? demangled : info.dli_sname);
        std::free(demangled);
    } else {
        out << "?";
    }
    if (info.dli_fname)
        out << " (" << info.dli_fname << "+0x" << std::hex
            << (reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(info.dli_fbase)) << ")";
    return out.str();
}

void write_frames(std::ostringstream& out, void* const* frames, int depth, int skip) {
    for (int i = skip; i < depth; ++i) {
        // A return address points after the call; one byte back lies inside it.
        void* pc = static_cast<char*>(frames[i]) - (i > 0 ? 1 : 0);
        out << "    #" << (i - skip) << ' ' << symbolise(pc) << '\n';
    }
}

std::vector<pid_t> thread_ids() {
    std::vector<pid_t> ids;
    DIR* folder = ::opendir("/proc/self/task");
    if (!folder) return ids;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
    }
    ::closedir(folder);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Waits until `done` holds or the deadline passes; true when it held.
template <class Done>
bool wait_for(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

std::string capture_thread_stacks(std::int64_t per_thread_ms) {
    std::lock_guard<std::mutex> one_at_a_time(g_capture_mutex);
    const int signal_number = stack_signal();
    const pid_t process = ::getpid();
    const pid_t self = current_tid();
    std::ostringstream out;
    bool asking = signal_number != 0;
    for (const pid_t tid : thread_ids()) {
        const std::string folder = "/proc/self/task/" + std::to_string(tid);
        out << "thread " << tid << " \"" << read_line(folder + "/comm") << "\" state " << thread_state(folder)
            << " waits in " << read_line(folder + "/wchan") << (tid == self ? " (the reporting thread)" : "") << '\n';
        if (tid == self) {
            void* frames[kMaxFrames];
            write_frames(out, frames, ::backtrace(frames, kMaxFrames), 1);
            continue;
        }
        if (!asking) continue;
        g_request.depth.store(-1, std::memory_order_release);
        g_request.target.store(tid, std::memory_order_release);
        if (::syscall(SYS_tgkill, process, tid, signal_number) != 0) {
            g_request.target.store(0, std::memory_order_release);
            out << "    (gone)\n";
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(per_thread_ms);
        const auto answered = [] { return g_request.depth.load(std::memory_order_acquire) >= 0; };
        if (!wait_for(answered, deadline)) {
            pid_t expected = tid;
            if (g_request.target.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
                out << "    (no stack: the thread did not take the request)\n";
                continue;
            }
            // Its handler claimed the request and is writing; it finishes without waiting on
            // anything. One that still does not is left alone, and so are the threads after it.
            if (!wait_for(answered, std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
                out << "    (no stack; the threads after it are listed without theirs)\n";
                asking = false;
                continue;
            }
        }
        // Frame 0 is the handler itself.
        write_frames(out, g_request.frames, g_request.depth.load(std::memory_order_acquire), 1);
    }
    return out.str();
}

}  // namespace com::corvelant::client::ui
