// Watches the calls that make file changes durable, for tests. Linking this library into a test
// program replaces fsync, fdatasync, rename, renameat and renameat2 of the whole process with
// versions that record the call (the path a descriptor names, from /proc/self/fd) and then make
// the real one. Recording is off until start(). Any thread.
#pragma once

#include <string>
#include <vector>

namespace sync_watch {

struct Event {
    enum Kind { sync, rename } kind;
    std::string path;  // the synced file or folder; the renamed one
    std::string to;    // a rename's new name
};

// Clears the record and starts recording.
void start();
// Stops recording and gives the calls made since start(), in order.
std::vector<Event> stop();

// Whether `events` show a file synced, then renamed to `to`, then `to`'s folder synced: the order
// after which a power cut leaves `to` with all of its new content.
bool durably_renamed(const std::vector<Event>& events, const std::string& to);
// Whether `events` sync `path` (a file or a folder).
bool synced(const std::vector<Event>& events, const std::string& path);

// The id of a process that has ended (a child, waited for): what a file left by a killed
// process names.
int ended_process();

}  // namespace sync_watch
