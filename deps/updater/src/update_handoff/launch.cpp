#include "update_handoff/launch.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "update_handoff/command_line.h"
#include "updater_log/updater_log.h"

extern char** environ;

namespace client::updater {

namespace {

// posix_spawn's attributes and file actions, released on every path.
struct Spawn_Setup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool attributes_ready = false;
    bool actions_ready = false;
    ~Spawn_Setup() {
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

uint32_t launch_process(std::string_view verb, const std::vector<std::string>& arguments) {
    auto log = ::updater::logger();
    if (verb != "open") {
        log->error("cannot start a process with the verb \"{}\"", verb);
        return 0;
    }
    if (arguments.empty() || arguments.front().empty()) {
        log->error("cannot start a process without a file");
        return 0;
    }
    log->info("starting {} {}", quote_argument(arguments.front()), join_command_line(arguments));

    Spawn_Setup setup;
    int error = posix_spawnattr_init(&setup.attributes);
    setup.attributes_ready = error == 0;
    if (!error) error = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                        POSIX_SPAWN_SETSIGDEF);
    // The child starts with no blocked signal and every signal at its default action, whatever
    // this process's threads have set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!error) error = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (!error) error = posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (!error) {
        error = posix_spawn_file_actions_init(&setup.actions);
        setup.actions_ready = error == 0;
    }
    // Descriptors opened without close-on-exec (by any library of the program) stay behind.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (error) {
        log->error("cannot prepare the start of {}: {}", arguments.front(), std::strerror(error));
        return 0;
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    error = posix_spawn(&pid, arguments.front().c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error || pid <= 0) {
        log->error("cannot start {}: {}", arguments.front(), std::strerror(error ? error : ECHILD));
        return 0;
    }
    return static_cast<uint32_t>(pid);
}

}  // namespace client::updater
