// FiletransferManager: the downloads one voice connection runs for the page (downloads, avatars,
// server images) and the file lists it collects. At most kMaxRunning downloads run at once; more
// wait in a queue, first in first out. A second request for the same local file joins the
// transfer already recorded (running or queued) instead of starting another. Running transfers
// report progress every poll period; every requester's completion is called exactly once:
//   (0, end time)          the library reported 2065 (complete), after one last progress report
//   (status, 0)            the library refused the start or reported another end status
//   (2066, time)           the manager was shut down (connection gone) with the transfer pending
// A status of 0 from the library (not an end it can report) is answered as 1, never as success.
//
// Times are system-clock ticks of 100 ns since 1970-01-01 UTC, rounded down to a millisecond
// (the cancellation time is not rounded).
//
// Keys: the local folder joined with the file name as a UTF-8 path, lexically normalised (runs of
// separators count as one); hash_path and path_equal work on that one form.
//
// What a requester knows of the file goes to the library, which checks it against the size the
// server announces before any byte is fetched: the size a listing showed (another size ends the
// transfer with 2057) and the largest file it takes (a larger one ends it with 2061). The sizes
// of the listings handed out are kept (the latest kMaxListedSizes entries) for listed_size.
//
// Keeping the user's files: a download started with keep_existing lands in a private staging
// folder beside the target first; only a complete transfer is moved to the target name, or to
// the first free "name (n).ext" when that name is taken, never over an existing file.
//
// Threads: starts from the message-handler and file threads, statuses and file lists from the
// voice library's threads, polls on the poll poster's thread (the browser layer's file thread).
// One lock guards the transfer tables, another the file lists. No callback runs under either:
// a callback may start a transfer on the same manager, or drop the last reference to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cef/cef_base.h"
#include "clock/clock.h"
#include "page_api/page_values.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

// The poll's clock and schedule; the defaults are the system clock and a delayed task on the
// browser layer's file thread (TID_FILE_BACKGROUND) every 500 ms.
struct FiletransferTiming {
    // Posts `task` to run after `delay_ms`; false when it cannot be posted (the task is dropped).
    using DelayedPoster = std::function<bool(std::function<void()> task, std::int64_t delay_ms)>;
    const ShellClock* clock = nullptr;
    DelayedPoster post_delayed;
    std::int64_t poll_period_ms = 500;
};

// 100-ns ticks since 1970-01-01 UTC of a wall time, and the same rounded down to a millisecond.
std::uint64_t ticks_of(ShellClock::wall_time time);
std::uint64_t round_to_ms(std::uint64_t ticks);

// What a requester knows of a file before the download starts; nothing is known by default.
struct DownloadExpectation {
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> max_size;
};

class FiletransferManager : public CefBaseRefCounted {
public:
    using Completion = std::function<void(std::uint32_t status, std::uint64_t time)>;
    // (size, bytes done, start time, time of this report)
    using Progress = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)>;

    static constexpr std::size_t kMaxRunning = 10;
    // Entries the unfinished file lists may hold together; a server sending more loses the rest.
    static constexpr std::size_t kMaxListEntries = 100000;
    // Sizes of listed files kept for listed_size; the oldest go first.
    static constexpr std::size_t kMaxListedSizes = 100000;

    FiletransferManager(const VoiceLibApi& api, std::uint64_t connection, FiletransferTiming timing = {});
    ~FiletransferManager() override;

    // Downloads `remote_directory`/`file_name` of `channel` into `local_directory`. Either
    // callback may be empty. The outcome arrives only through the callbacks. A request that joins
    // a transfer already recorded keeps that transfer's expectation.
    void start_transfer(std::uint64_t channel, std::string file_name, std::string remote_directory,
                        std::filesystem::path local_directory, Completion completion, Progress progress,
                        bool keep_existing = false, DownloadExpectation expect = {});
    // The size the latest listing of `remote_directory` of `channel` handed out showed for
    // `file_name`; nothing when no kept listing holds it. A trailing "/" of the folder is ignored.
    std::optional<std::uint64_t> listed_size(std::uint64_t channel, const std::string& remote_directory,
                                             const std::string& file_name) const;
    // Whether a transfer into `local_directory`/`file_name` is running or queued (any channel).
    bool has_transfer(std::uint64_t channel, const std::filesystem::path& local_directory,
                      const std::string& file_name) const;
    // A transfer's end, as the library reports it.
    void on_transfer_status(std::uint16_t transfer_id, std::uint32_t status);
    // One entry of the file list of (channel, path).
    void on_file_info(std::uint64_t channel, const std::string& path, const std::string& name, std::uint64_t size,
                      std::uint64_t datetime, std::int32_t type, std::uint64_t incomplete_size);
    // Takes the collected list of (channel, path): file name -> entry map (first entry of a name
    // wins; an entry without a name is dropped).
    PropertyMap on_file_list(std::uint64_t channel, const std::string& path);

    // Cancels every transfer ((2066, now) to each requester, running ones halted with their
    // unfinished file deleted); later starts are answered (2066, now) at once. Idempotent; the
    // destructor calls it.
    void shutdown();

    // Removes the staging folders in `folder` that no running process owns (a download killed
    // mid-way), with their partial files; at the program's start and before each new download.
    static void remove_abandoned_staging(const std::filesystem::path& folder);

    static std::string make_key(const std::filesystem::path& local_directory, const std::string& file_name);
    // 64-bit FNV-1a over the key's normalised UTF-8 bytes.
    static std::uint64_t hash_path(const std::string& key);
    static bool path_equal(const std::string& a, const std::string& b);

    std::size_t running_count() const;
    std::size_t queued_count() const;
    std::uint64_t connection() const { return connection_; }

private:
    struct Record {
        std::uint16_t transfer_id = 0;
        std::uint64_t channel = 0;
        std::filesystem::path local_directory;
        std::string file_name;
        std::string remote_directory;
        std::vector<Completion> completions;
        std::vector<Progress> progresses;
        std::uint64_t size = 0, bytes_done = 0, start_time = 0, last_poll_time = 0;
        bool keep_existing = false;
        DownloadExpectation expect;
        std::filesystem::path staging;  // keep_existing: where the library writes
    };
    struct KeyHash {
        std::size_t operator()(const std::string& key) const { return static_cast<std::size_t>(hash_path(key)); }
    };
    struct KeyEqual {
        bool operator()(const std::string& a, const std::string& b) const { return path_equal(a, b); }
    };
    using Table = std::unordered_map<std::string, Record, KeyHash, KeyEqual>;
    using Calls = std::vector<std::function<void()>>;

    static Table::iterator find(Table& table, const std::string& key);
    std::uint64_t now_ticks() const;
    // Under mutex_: asks the library for the record's file; on success the record runs, else its
    // completions are queued into `calls` with the refusal.
    void start_locked(const std::string& key, Record record, Calls& calls);
    void start_queued_locked(Calls& calls);
    void schedule_poll_locked();
    void poll();
    // After a complete transfer kept apart: moves the file to its free name; the status to report.
    static std::uint32_t finish_staged(const Record& record);

    const VoiceLibApi api_;
    const std::uint64_t connection_;
    const ShellClock& clock_;
    FiletransferTiming::DelayedPoster post_delayed_;
    const std::int64_t poll_period_ms_;

    mutable std::mutex mutex_;
    Table running_;
    Table queued_;
    std::list<std::string> queue_order_;  // keys of queued_, oldest first
    bool closed_ = false;
    std::atomic<bool> poll_scheduled_{false};

    mutable std::mutex list_mutex_;
    std::unordered_map<std::string, std::vector<PropertyMap>> file_lists_;
    // Listed sizes by hash_path of "<channel>:<folder>/<name>", with the turn of their listing,
    // and the (key, turn) pairs oldest first.
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> listed_sizes_;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> listed_order_;
    std::uint64_t listed_turns_ = 0;
    std::size_t listed_entries_ = 0;   // over all unfinished lists
    std::size_t dropped_entries_ = 0;

    IMPLEMENT_REFCOUNTING(FiletransferManager);
};

}  // namespace com::corvelant::client::ui
