// "app.log": the sink through which the messenger library's log lines (records of the process's
// Boost.Log core) reach the logs folder. Set up at construction, every sink removed at destruction.
// The file starts afresh with the first record; it rotates at 200 MiB and at local midnight, and
// the rotated files go to "app_log_archive" beside it, at most 9 of them (10 files in all).
#pragma once

#include <string>

namespace messenger::web {

class App_Log {
public:
    // Throws what Boost.Log throws when the sink cannot be set up.
    explicit App_Log(const std::string& logs_folder);
    ~App_Log();
    App_Log(const App_Log&) = delete;
    App_Log& operator=(const App_Log&) = delete;

    static constexpr unsigned kMaxRotatedFiles = 9;
    static constexpr const char* kArchiveFolder = "app_log_archive";
};

}  // namespace messenger::web
