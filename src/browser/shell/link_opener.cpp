/*
 * Starts the opener and returns without waiting for it; the child's exit is picked up later
 * through a GLib watch.
 */
#include "shell/link_opener.h"

#include <glib.h>
#include <spawn.h>
#include <sys/types.h>

#include "app_logger/app_logger.h"

extern char** environ;

namespace com::corvelant::client::ui {

namespace {

class DesktopLinkOpener final : public LinkOpener {
public:
    void Open(const std::string& address) override {
        std::string program = "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
        pid_t pid = 0;
        // posix_spawnp returns the error number itself instead of setting errno. A zero result
        // says just that the child was started: if xdg-open later fails, nothing is logged here.
        const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
        if (error != 0) {
            app_log(spdlog::level::err, "could not start xdg-open: error {}", error);
            return;
        }
        // Reaped by the main loop, so no zombie stays behind.
        g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    }
};

}  // namespace

std::unique_ptr<LinkOpener> make_desktop_link_opener() { return std::make_unique<DesktopLinkOpener>(); }

}  // namespace com::corvelant::client::ui
