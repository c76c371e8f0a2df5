/*
 * Builds the shared real clock on first use, thread-safely, and returns it.
 */
#include "clock/clock.h"

ShellClock& system_shell_clock() {
    static SystemShellClock clock;
    return clock;
}
