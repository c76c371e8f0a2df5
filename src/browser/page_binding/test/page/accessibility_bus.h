// The accessibility bus of one test process, as a desktop session provides it: a private D-Bus
// session bus (its own socket in a temporary folder) and on it the accessibility bus launcher,
// which starts the accessibility bus and, on demand, the registry that screen readers ask. Start()
// points this process's environment at them before the toolkit starts (GTK's bridge and WebKit's
// web process then expose their accessible objects there), Stop() ends every process they started:
// all run in one process group of their own, and the two started here end with this process when it
// is killed (the bus the launcher starts then stays: the launcher does not end it). Every wait is
// bounded. UI thread (the test's).
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace binding_page {

class AccessibilityBus {
public:
    AccessibilityBus() = default;
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;
    ~AccessibilityBus() { Stop(); }

    // Empty when both buses answer; otherwise what did not.
    std::string Start() {
        char tmpl[] = "/tmp/cv-a11y-XXXXXX";
        if (!mkdtemp(tmpl)) return "no temporary folder";
        dir_ = tmpl;
        const std::string address = "unix:path=" + dir_ + "/bus";
        if (!Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                   dir_ + "/session-bus.log"))
            return "dbus-daemon did not start";
        GDBusConnection* bus = nullptr;
        if (!Until([&] { return (bus = Connect(address)) != nullptr; }))
            return "the session bus did not answer at " + address;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // What a desktop session sets for GTK's bridge; the bridge stays off while NO_AT_BRIDGE is set.
        unsetenv("NO_AT_BRIDGE");
        setenv("GTK_A11Y", "atspi", 1);
        bool launched = Spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, dir_ + "/launcher.log");
        std::string a11y;
        launched = launched && Until([&] { return !(a11y = A11yAddress(bus)).empty(); });
        g_object_unref(bus);
        if (!launched) return "the accessibility bus launcher did not answer (" + Log("launcher.log") + ")";
        return "";
    }

    void Stop() {
        if (group_ > 0) {
            kill(-group_, SIGTERM);
            const bool ended = Until([&] { return Reap(); }, std::chrono::seconds(10));
            if (!ended) {
                kill(-group_, SIGKILL);
                Until([&] { return Reap(); }, std::chrono::seconds(10));
            }
            // What the buses started themselves (the accessibility bus, the registry) is in the group.
            kill(-group_, SIGKILL);
            group_ = 0;
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    std::string Log(const std::string& name) const {
        std::string text;
        if (gchar* contents = nullptr; g_file_get_contents((dir_ + "/" + name).c_str(), &contents, nullptr, nullptr)) {
            text = contents;
            g_free(contents);
        }
        return text;
    }

private:
    template <class F>
    static bool Until(F done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Starts `args` in the buses' process group, its output into `log`. Each such process ends
    // with this process, however this process ends (a test killed at its time limit too); what
    // they start themselves ends with them.
    bool Spawn(const std::vector<std::string>& args, const std::string& log) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t group = group_;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // Only calls that are safe between fork and exec.
            setpgid(0, group);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (in < 0 || out < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        setpgid(pid, group);  // also from here, so that the group exists before the next start
        if (group_ == 0) group_ = pid;
        children_.push_back(pid);
        return true;
    }

    // Whether every process started here has ended (each is reaped once).
    bool Reap() {
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            const pid_t r = waitpid(*it, &status, WNOHANG);
            if (r == *it || (r < 0 && errno == ECHILD)) it = children_.erase(it);
            else ++it;
        }
        return children_.empty();
    }

    static GDBusConnection* Connect(const std::string& address) {
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // The accessibility bus's address, once the launcher has taken its name; empty before.
    static std::string A11yAddress(GDBusConnection* bus) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      2000, nullptr, nullptr);
        if (!reply) return "";
        const gchar* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        std::string out = address ? address : "";
        g_variant_unref(reply);
        return out;
    }

    std::string dir_;
    pid_t group_ = 0;
    std::vector<pid_t> children_;
};

}  // namespace binding_page
