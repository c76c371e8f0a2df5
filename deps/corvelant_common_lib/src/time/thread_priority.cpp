/*
 * Sets the calling thread's scheduling priority through nice values, or through SCHED_FIFO for
 * time-critical threads once a process-wide flag allows it.
 */
#include "corvelant_common_lib/src/time/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> gRealtimeAllowed{false};

bool setNice(int value) {
    // On Linux the nice value of a thread id is per thread.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), value) == 0;
}

}  // namespace

void setRealtimeSchedulingAllowed(bool allowed) { gRealtimeAllowed.store(allowed); }

bool setThreadPriorityTimeCritical() {
    if (gRealtimeAllowed.load()) {
        sched_param param{};
        // One below the maximum: on Linux 99 - 1 = 98. If the request is refused, the nice value
        // is tried instead.
        param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
    }
    return setNice(-15);
}

bool setThreadPriorityAboveNormal() { return setNice(-5); }
