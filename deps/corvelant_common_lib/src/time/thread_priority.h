// Scheduling priority of the calling thread. Without real-time scheduling (the default, and
// always in tests) the levels map to nice values of the thread: time-critical -15, above-normal
// -5; raising them needs the privilege to do so, else the call fails and changes nothing.
// With real-time scheduling allowed, time-critical uses SCHED_FIFO instead.
#pragma once

bool setThreadPriorityTimeCritical();
bool setThreadPriorityAboveNormal();

// Process-wide switch, off by default.
void setRealtimeSchedulingAllowed(bool allowed);
