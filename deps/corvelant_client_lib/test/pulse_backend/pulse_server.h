// A sound server of the test's own: the desktop's server program run in a temporary folder (its
// runtime folder, its native-protocol socket, null sinks and whatever the test adds), started by the
// constructor and ended by the destructor. The test process is pointed at it through the
// environment, so the plug-in under test finds it as a desktop program would. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tempdir/temp_dir.h"

namespace pulsetest {

// Waits until `done` holds, at most `limit`; the result of the last look.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class PulseServer {
public:
    // `config`: the server's start-up commands, one per line, each ending in a newline.
    explicit PulseServer(std::string config) : config_(std::move(config)) {
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", dir_.file("runtime").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + socket()).c_str(), 1);
        ::setenv("PULSE_COOKIE", dir_.file("cookie").c_str(), 1);
        start();
    }
    ~PulseServer() { stop(SIGTERM); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::string socket() const { return dir_.file("native"); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    bool running() const { return pid_ > 0; }

    // Starts the server (again) and waits until its socket answers; false when it does not.
    bool start() {
        if (pid_ > 0) return true;
        // The socket comes last, so that it answers once everything before it is loaded.
        std::ofstream(dir_.file("server.pa"))
            << config_ << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket() << "\n";
        ::unlink(socket().c_str());
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies (a crash, an abort) takes its server with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int log = ::open(dir_.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::setenv("HOME", dir_.path().c_str(), 1);
            const std::string conf = dir_.file("server.pa");
            ::execl(PULSEAUDIO_PROGRAM, "pulseaudio", "-n", "-F", conf.c_str(), "--exit-idle-time=-1",
                    "--daemonize=no", "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-level=notice",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return false;
        return eventually([&] { return answers(); });
    }

    // Ends the server: SIGKILL for a server that dies mid-stream, SIGTERM for an orderly end.
    void stop(int signal_number) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal_number);
        int status = 0;
        if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    // Freezes the server (it answers nothing, as a server stuck in a slow device does) or thaws it.
    void freeze(bool frozen) {
        if (pid_ > 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
    }

    // Runs the server's command-line client on this server; its output, or "" when it failed.
    std::string control(const std::string& arguments) const {
        const std::string command = "timeout 10 " PACTL_PROGRAM " --server=unix:" + socket() + " " + arguments + " 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return "";
        std::string out;
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        return ::pclose(p) == 0 ? (out.empty() ? std::string("ok") : out) : "";
    }

private:
    bool answers() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    cvtest::TempDir dir_;
    std::string config_;
    pid_t pid_ = -1;
};

}  // namespace pulsetest
