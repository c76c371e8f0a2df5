// Starting the patcher: a new process in a session of its own, so that it outlives the program
// and no terminal signal of the program's session reaches it. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace client::updater {

// Starts the file arguments[0] with exactly `arguments` as its argument list (no shell, no
// search of PATH), the caller's environment, only the standard input, output and error
// inherited, in a new session. The verb must be "open". The process id, or 0 with the reason
// logged. The caller does not wait for the process; the patcher waits for the caller instead.
uint32_t launch_process(std::string_view verb, const std::vector<std::string>& arguments);

}  // namespace client::updater
