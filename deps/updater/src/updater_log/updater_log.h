// The updater's log target. Until the application's log set-up points it elsewhere it is the
// logger "null_logger" (registered in spdlog's registry at start), whose sink discards
// everything. The updater only logs through it. Any thread.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace updater {

// The current target; never null.
std::shared_ptr<spdlog::logger> logger();
// Points the target at `target` (null restores the discarding logger).
void set_logger(std::shared_ptr<spdlog::logger> target);

}  // namespace updater
