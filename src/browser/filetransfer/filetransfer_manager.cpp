/*
 * Runs downloads through the voice library and gathers remote file lists. A start either joins a
 * record with the same local path, goes to the library through start_locked, or waits in queued_;
 * on_transfer_status takes an ended record out of running_, fills the freed slot from the queue
 * and then answers the requesters. While anything runs, poll re-posts itself to refresh sizes and
 * report progress. Code that holds mutex_ only collects callbacks in a Calls vector, which is run
 * after the lock is released. List entries pile up in on_file_info until on_file_list takes them
 * and remembers their sizes for later lookups.
 */
#include "browser/filetransfer/filetransfer_manager.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "app_logger/app_logger.h"
#include "asyncfile/file_ops.h"
#include "cef/cef_task.h"

namespace com::corvelant::client::ui {

namespace {

// One millisecond holds 10000 ticks of 100 ns.
constexpr std::uint64_t kTicksPerMs = 10000;
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Purely lexical, so the file need not exist and symbolic links are not resolved: "/d/./x//a.txt"
// gives "/d/x/a.txt". Normalising an already normalised key changes nothing.
std::string normalised(const std::string& key) { return std::filesystem::path(key).lexically_normal().string(); }

// "a.txt" -> "a (n).txt"; a name without an extension, or a dot file, gets " (n)" at its end.
std::string numbered_name(const std::string& name, int n) {
    // The last dot counts, so "a.tar.gz" with n = 1 becomes "a.tar (1).gz".
    const std::size_t dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// The name a downloaded file is saved under: the server's, with every control character and
// every character that steers the direction of text (marks, embeddings, overrides, isolates)
// replaced by "_". A name like "invoice" U+202E "fdp.exe" would read as "invoiceexe.pdf" in the
// user's file manager. Bytes that are no UTF-8 stay as they are.
std::string saved_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t k = 0; k < name.size();) {
        const auto byte = static_cast<unsigned char>(name[k]);
        std::size_t length = 1;
        char32_t code = byte;
        // Each branch checks that the whole sequence lies inside the name, so a lead byte cut off
        // at the end is never read past; it is then handled as a single byte.
        if (byte >= 0xc2 && byte <= 0xdf && k + 1 < name.size()) {
            length = 2;
            code = (byte & 0x1f) << 6 | (static_cast<unsigned char>(name[k + 1]) & 0x3f);
        } else if (byte >= 0xe0 && byte <= 0xef && k + 2 < name.size()) {
            length = 3;
            // U+202E arrives as the bytes E2 80 AE: 0x02 << 12 gives 0x2000, the middle byte adds
            // 0 and the last adds 0x2E, so code is 0x202E and the three bytes become one "_".
            code = (byte & 0x0f) << 12 | (static_cast<unsigned char>(name[k + 1]) & 0x3f) << 6 |
                   (static_cast<unsigned char>(name[k + 2]) & 0x3f);
        } else if (byte >= 0xf0 && byte <= 0xf4 && k + 3 < name.size()) {
            length = 4;
            code = 0x10000;  // beyond the planes of the characters replaced
        }
        // In order: the ASCII control characters, DEL with the C1 controls, the Arabic letter
        // mark, the left-to-right and right-to-left marks, the embeddings and overrides, and the
        // isolates.
        const bool replaced = code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e ||
                              code == 0x200f || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
        if (replaced)
            out += '_';
        else
            out.append(name, k, length);
        // Steps over the whole sequence. Looked at one by one, the middle byte of "…" (E2 80 A6)
        // would fall into the 0x7F to 0x9F range and damage a harmless character.
        k += length;
    }
    return out;
}

// A staging folder is named ".cv-download-<process id>-<6 random characters>": its owner is in its
// name, where no downloaded file can overwrite it.
constexpr char kStagingPrefix[] = ".cv-download-";

// The owner of a staging folder named `name`; nothing for a name without one (older builds).
std::optional<long> staging_owner(const std::string& name) {
    // The caller must have checked the prefix: substr throws when the name is shorter than it.
    // ".cv-download-4242-Ab3dEf" leaves "4242-Ab3dEf", the dash is at 4 and the owner is 4242.
    const std::string rest = name.substr(std::strlen(kStagingPrefix));
    const std::size_t dash = rest.find('-');
    // At most ten digits are accepted, which keeps the sum below from overflowing a 64-bit long.
    if (dash == std::string::npos || dash == 0 || dash > 10) return std::nullopt;
    long pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

// The staging folders of a process killed mid-download go (and those of older builds, which name
// no owner).
void remove_staging_of_ended(const std::filesystem::path& folder) {
    // The error_code forms do not throw on a folder that is missing or unreadable; the loop then
    // simply does not run or ends early.
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        // The link test comes before is_directory, which follows links: a symbolic link that
        // merely bears the prefix is left alone.
        if (name.rfind(kStagingPrefix, 0) != 0 || it->is_symlink(ignored) || !it->is_directory(ignored)) continue;
        const std::optional<long> pid = staging_owner(name);
        // Signal 0 delivers nothing and only asks whether the process exists. Just ESRCH means it
        // is gone; EPERM, for one, means it lives under another user, so its folder stays. Ids of
        // 0 or below would address process groups, and one above the pid_t range would be cut to a
        // different id by the cast. The process's own folders are kept because its other downloads
        // may be using them.
        if (pid && *pid > 0 && *pid <= std::numeric_limits<pid_t>::max() &&
            (*pid == ::getpid() || ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH))
            continue;
        std::filesystem::remove_all(it->path(), ignored);
        app_log(spdlog::level::info, "removed the abandoned download folder {}", it->path().string());
    }
}

// The key of a listed file: a folder with or without its trailing "/" is one folder.
std::uint64_t listed_key(std::uint64_t channel, std::string folder, const std::string& name) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // Because trailing slashes are stripped first, "/docs/" and "/docs" on channel 5 both hash
    // "5:/docs/a.txt", and the root "/" becomes empty and hashes "5:/a.txt".
    return FiletransferManager::hash_path(std::to_string(channel) + ":" + folder + "/" + name);
}

// A "/" or ".." would lead out of the chosen folder, and a NUL would cut the name short where it
// is handed over as a C string.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

void FiletransferManager::remove_abandoned_staging(const std::filesystem::path& folder) { remove_staging_of_ended(folder); }

// A time at or before the epoch gives 0, since a negative count would turn into a huge unsigned
// one. One millisecond is 1000000 ns, which gives 10000 ticks.
std::uint64_t ticks_of(ShellClock::wall_time time) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return since_epoch <= 0 ? 0 : static_cast<std::uint64_t>(since_epoch) / 100;
}

// Integer division drops the rest: 12345678 / 10000 is 1234, giving 12340000.
std::uint64_t round_to_ms(std::uint64_t ticks) { return ticks / kTicksPerMs * kTicksPerMs; }

// The function table is copied, but the clock is held by reference, so a clock passed in timing
// must outlive the manager.
FiletransferManager::FiletransferManager(const VoiceLibApi& api, std::uint64_t connection, FiletransferTiming timing)
    : api_(api),
      connection_(connection),
      clock_(timing.clock ? *timing.clock : system_shell_clock()),
      post_delayed_(std::move(timing.post_delayed)),
      poll_period_ms_(timing.poll_period_ms) {
    if (!post_delayed_)
        post_delayed_ = [](std::function<void()> task, std::int64_t delay_ms) {
            return CefPostDelayedTask(TID_FILE_BACKGROUND, std::move(task), delay_ms);
        };
}

FiletransferManager::~FiletransferManager() { shutdown(); }

std::uint64_t FiletransferManager::now_ticks() const { return ticks_of(clock_.wall_now()); }

// The key covers the local path alone. Files of the same name from two channels or remote folders
// therefore share a key when they go to the same local folder, and the later request joins the
// earlier one.
std::string FiletransferManager::make_key(const std::filesystem::path& local_directory, const std::string& file_name) {
    return (local_directory / std::filesystem::path(file_name)).lexically_normal().string();
}

// Normalises before hashing because the tables compare keys with path_equal: two spellings that
// compare equal must also hash equal, or a lookup would miss the record.
std::uint64_t FiletransferManager::hash_path(const std::string& key) {
    std::uint64_t hash = kFnvOffset;
    for (unsigned char c : normalised(key)) {
        // The byte goes in before the multiplication, which is what makes this FNV-1a rather than
        // FNV-1. The product wraps modulo 2^64 by design of the hash.
        hash ^= c;
        hash *= kFnvPrime;
    }
    return hash;
}

bool FiletransferManager::path_equal(const std::string& a, const std::string& b) {
    return a == b || normalised(a) == normalised(b);
}

FiletransferManager::Table::iterator FiletransferManager::find(Table& table, const std::string& key) {
    return table.find(key);
}

std::size_t FiletransferManager::running_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.size();
}

std::size_t FiletransferManager::queued_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size();
}

bool FiletransferManager::has_transfer(std::uint64_t, const std::filesystem::path& local_directory,
                                       const std::string& file_name) const {
    const std::string key = make_key(local_directory, file_name);
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.count(key) != 0 || queued_.count(key) != 0;
}

void FiletransferManager::start_transfer(std::uint64_t channel, std::string file_name, std::string remote_directory,
                                         std::filesystem::path local_directory, Completion completion,
                                         Progress progress, bool keep_existing, DownloadExpectation expect) {
    Record record;
    record.channel = channel;
    record.file_name = std::move(file_name);
    record.local_directory = std::move(local_directory);
    // Empty callbacks are not stored, so the loops that call them later need no test; calling an
    // empty std::function throws.
    if (completion) record.completions.push_back(std::move(completion));
    if (progress) record.progresses.push_back(std::move(progress));
    record.keep_existing = keep_existing;
    record.expect = expect;
    const std::string key = make_key(record.local_directory, record.file_name);

    // Filled under the lock and run after it. mutex_ is not recursive, so a callback that started
    // another transfer from inside the lock would block on it.
    Calls calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plain_name(record.file_name)) {
            // The library names the local file after the remote one: a name that is a path, or
            // none, would land elsewhere than the key says.
            for (auto& done : record.completions) calls.push_back([done] { done(cverr::file_invalid_name, 0); });
        } else if (closed_) {
            const std::uint64_t now = now_ticks();
            for (auto& done : record.completions)
                calls.push_back([done, now] { done(cverr::file_transfer_canceled, now); });
        } else if (Table* table = running_.count(key) ? &running_ : queued_.count(key) ? &queued_ : nullptr) {
            // Only the callbacks are taken over. The channel, remote folder, keep_existing and
            // expectation of the joining request are dropped in favour of those of the record
            // already there.
            Record& joined = find(*table, key)->second;
            for (auto& done : record.completions) joined.completions.push_back(std::move(done));
            for (auto& step : record.progresses) joined.progresses.push_back(std::move(step));
        } else {
            // start_locked puts its own "/" between folder and name: "/docs/" is kept as "/docs",
            // and the root "/" as an empty string, which yields "/a.txt".
            if (!remote_directory.empty() && remote_directory.back() == '/') remote_directory.pop_back();
            record.remote_directory = std::move(remote_directory);
            if (running_.size() < kMaxRunning) {
                start_locked(key, std::move(record), calls);
            } else {
                // The key goes into both containers under one lock: queue_order_ holds the order
                // of arrival, queued_ the record itself.
                queue_order_.push_back(key);
                queued_.emplace(key, std::move(record));
            }
        }
    }
    for (auto& call : calls) call();
}

void FiletransferManager::start_locked(const std::string& key, Record record, Calls& calls) {
    std::filesystem::path target = record.local_directory;
    if (record.keep_existing) {
        // A hidden folder of its own beside the target, so a name taken meanwhile is never written.
        std::string pattern =
            (record.local_directory / (kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        std::error_code error;
        // mkdtemp needs an existing parent. A failure here is not examined, because mkdtemp then
        // fails as well and the requesters get file_io_error.
        std::filesystem::create_directories(record.local_directory, error);
        remove_staging_of_ended(record.local_directory);
        // mkdtemp replaces the six X in the buffer itself, hence the non-const string, and creates
        // the folder with access for its owner only.
        if (char* made = mkdtemp(pattern.data())) {
            record.staging = made;
            target = record.staging;
        } else {
            app_log(spdlog::level::err, "download of {}: no staging folder ({})", record.file_name, errno);
            for (auto& done : record.completions)
                calls.push_back([done] { done(cverr::file_io_error, 0); });
            return;
        }
    }
    const std::string remote = record.remote_directory + "/" + record.file_name;
    const std::string destination = target.string() + "/";
    std::uint16_t transfer_id = 0;
    const bool expecting = record.expect.size || record.expect.max_size;
    // When just one of the two limits is known, the other is passed as UINT64_MAX. With neither
    // known, the plain request is used.
    const unsigned int error =
        expecting ? api_.requestFileExpecting(connection_, record.channel, "", remote.c_str(), /*overwrite=*/1,
                                              /*resume=*/0, destination.c_str(),
                                              record.expect.size.value_or(UINT64_MAX),
                                              record.expect.max_size.value_or(UINT64_MAX), &transfer_id, nullptr)
                  : api_.requestFile(connection_, record.channel, "", remote.c_str(), /*overwrite=*/1,
                                     /*resume=*/0, destination.c_str(), &transfer_id, nullptr);
    // No record is kept for a refused start, so nothing later would clean up its staging folder;
    // it has to go here.
    if (error != 0) {
        if (!record.staging.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(record.staging, ignored);
        }
        for (auto& done : record.completions) calls.push_back([done, error] { done(error, 0); });
        return;
    }
    record.transfer_id = transfer_id;
    record.start_time = round_to_ms(now_ticks());
    record.last_poll_time = record.start_time;
    // mutex_ has been held since the request was made. A status arriving on another thread waits
    // until the record is in the table; otherwise it would match no transfer id and the requesters
    // would get no answer.
    running_.emplace(key, std::move(record));
    schedule_poll_locked();
}

void FiletransferManager::start_queued_locked(Calls& calls) {
    // A refused start takes no slot, so the loop goes on to the next key. With 9 running and the
    // first two waiting downloads refused, the third one still starts in the same pass.
    while (running_.size() < kMaxRunning && !queue_order_.empty()) {
        const std::string key = std::move(queue_order_.front());
        queue_order_.pop_front();
        auto it = queued_.find(key);
        if (it == queued_.end()) continue;
        Record record = std::move(it->second);
        queued_.erase(it);
        start_locked(key, std::move(record), calls);
    }
}

void FiletransferManager::schedule_poll_locked() {
    // exchange returns the earlier value, so only the caller that turns the flag from false to
    // true posts a task, and one chain of polls serves all running transfers.
    if (poll_scheduled_.exchange(true)) return;
    // The reference held by the task keeps the manager alive until the poll has run, so poll never
    // works on a destroyed object.
    CefRefPtr<FiletransferManager> self(this);
    // If posting fails, the flag is cleared again so that the next start can try anew; left set,
    // it would block polling for good.
    if (!post_delayed_([self] { self->poll(); }, poll_period_ms_)) poll_scheduled_.store(false);
}

void FiletransferManager::poll() {
    Calls calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t now = round_to_ms(now_ticks());
        for (auto& [key, record] : running_) {
            std::uint64_t size = 0, done = 0;
            // A size is overwritten only when the query succeeds; after a failed one the last
            // known value is reported again.
            if (api_.getTransferFileSize(record.transfer_id, &size) == 0) record.size = size;
            if (api_.getTransferFileSizeDone(record.transfer_id, &done) == 0) record.bytes_done = done;
            record.last_poll_time = now;
            // Each call carries its own copy of the record, because the original may have ended
            // and left the table by the time the call runs outside the lock.
            for (auto& step : record.progresses)
                calls.push_back([step, r = record] { step(r.size, r.bytes_done, r.start_time, r.last_poll_time); });
        }
        // Must come before the rescheduling, which returns at once while the flag is set. With
        // nothing running the chain stops here, and the next successful start begins a new one.
        poll_scheduled_.store(false);
        if (!running_.empty()) schedule_poll_locked();
    }
    for (auto& call : calls) call();
}

void FiletransferManager::on_transfer_status(std::uint16_t transfer_id, std::uint32_t status) {
    Calls calls;
    std::optional<Record> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            // Searched by id since the table is keyed by path; at most kMaxRunning records are
            // looked at. An id not found, such as that of a transfer already taken out by
            // shutdown, is ignored.
            if (it->second.transfer_id != transfer_id) continue;
            ended = std::move(it->second);
            running_.erase(it);
            break;
        }
        if (ended && status == cverr::file_transfer_complete) {
            // The last poll may be a whole period old, or may never have happened for a short
            // download, so the sizes are read again for the final progress report.
            std::uint64_t size = 0, done = 0;
            if (api_.getTransferFileSize(transfer_id, &size) == 0) ended->size = size;
            if (api_.getTransferFileSizeDone(transfer_id, &done) == 0) ended->bytes_done = done;
        }
        // The ended record has already left running_, so its slot is free. Refusals met while
        // filling it are collected in calls and answered after the callbacks of the ended
        // transfer.
        if (ended) start_queued_locked(calls);
    }
    if (ended) {
        Record& record = *ended;
        std::uint32_t final_status = status;
        if (status == 0) final_status = cverr::undefined;  // not an end: never report success
        if (status == cverr::file_transfer_complete && !record.staging.empty())
            final_status = finish_staged(record);
        // Runs for success and failure alike: after a successful move the folder is empty,
        // otherwise it goes together with the partial file.
        if (!record.staging.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(record.staging, ignored);
        }
        if (final_status == cverr::file_transfer_complete) {
            for (auto& step : record.progresses)
                step(record.size, record.bytes_done, record.start_time, record.last_poll_time);
            const std::uint64_t now = round_to_ms(now_ticks());
            // Requesters see success as 0, not as the library's own completion code.
            for (auto& done : record.completions) done(0, now);
        } else {
            for (auto& done : record.completions) done(final_status, 0);
        }
    }
    for (auto& call : calls) call();
}

std::uint32_t FiletransferManager::finish_staged(const Record& record) {
    // The library wrote the file under the server's name, so the source keeps that name; only the
    // target name is passed through saved_name.
    const std::filesystem::path from = record.staging / record.file_name;
    // Complete only once the file and its new name are on the disk: after a power cut the
    // download folder must not show an empty file under the name.
    if (const int error = cvplatform::syncFile(from.string())) {
        app_log(spdlog::level::err, "download of {}: could not sync it ({})", record.file_name, error);
        return cverr::file_io_error;
    }
    for (int n = 0; n < 10000; ++n) {
        const std::string saved = saved_name(record.file_name);
        const std::string name = n == 0 ? saved : numbered_name(saved, n);
        const std::filesystem::path to = record.local_directory / name;
        // RENAME_NOREPLACE makes the test for a free name and the move one atomic step, so a file
        // created by another program in between is not overwritten. If "report.pdf" is taken, the
        // next round tries "report (1).pdf". The staging folder lies inside the download folder,
        // so this is a rename and not a copy between file systems.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            // The new name is an entry of the folder, so the folder has to be synced as well as
            // the file's contents.
            const int error = cvplatform::syncFolder(record.local_directory.string());
            if (error == 0) return cverr::file_transfer_complete;
            app_log(spdlog::level::err, "download of {}: could not sync the download folder ({})", record.file_name,
                    error);
            return cverr::file_io_error;
        }
        // Only a taken name is worth another number; any other error would meet the next name too.
        if (errno != EEXIST) break;
    }
    app_log(spdlog::level::err, "download of {}: could not move it to the download folder ({})", record.file_name,
            errno);
    return cverr::file_io_error;
}

void FiletransferManager::shutdown() {
    Table running, queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        // Set under the same lock that start_transfer takes, so a start is either recorded before
        // the swap below and cancelled here, or sees the flag and is answered at once.
        closed_ = true;
        // Swapping the tables out lets the callbacks run without the lock, and a status that
        // arrives late finds no record, so no requester is answered twice.
        running.swap(running_);
        queued.swap(queued_);
        queue_order_.clear();
        for (auto& [key, record] : running)
            (void)api_.haltTransfer(connection_, record.transfer_id, /*deleteUnfinishedFile=*/1, "");
    }
    const std::uint64_t now = now_ticks();
    for (Table* table : {&queued, &running}) {
        for (auto& [key, record] : *table) {
            if (!record.staging.empty()) {
                std::error_code ignored;
                std::filesystem::remove_all(record.staging, ignored);
            }
            for (auto& done : record.completions) done(cverr::file_transfer_canceled, now);
        }
    }
    std::lock_guard<std::mutex> lock(list_mutex_);
    file_lists_.clear();
    listed_entries_ = 0;
    listed_sizes_.clear();
    listed_order_.clear();
}

void FiletransferManager::on_file_info(std::uint64_t channel, const std::string& path, const std::string& name,
                                       std::uint64_t size, std::uint64_t datetime, std::int32_t type,
                                       std::uint64_t incomplete_size) {
    PropertyMap entry;
    entry["name"] = name;
    entry["size"] = size;
    entry["datetime"] = datetime;
    entry["type"] = type;
    entry["incomplete_size"] = incomplete_size;
    // The path is used exactly as given, unlike in listed_key: on_file_list finds the entries only
    // under the same spelling.
    const std::string key = std::to_string(channel) + ":" + path;
    std::lock_guard<std::mutex> lock(list_mutex_);
    // The limit covers all unfinished lists of the connection together. The count of dropped
    // entries is not reset, so the message is logged once per manager.
    if (listed_entries_ >= kMaxListEntries) {
        if (dropped_entries_++ == 0)
            app_log(spdlog::level::err, "file lists of connection {}: more than {} entries waiting, the rest dropped",
                    connection_, kMaxListEntries);
        return;
    }
    ++listed_entries_;
    file_lists_[key].push_back(std::move(entry));
}

std::optional<std::uint64_t> FiletransferManager::listed_size(std::uint64_t channel,
                                                             const std::string& remote_directory,
                                                             const std::string& file_name) const {
    std::lock_guard<std::mutex> lock(list_mutex_);
    const auto it = listed_sizes_.find(listed_key(channel, remote_directory, file_name));
    if (it == listed_sizes_.end()) return std::nullopt;
    return it->second.first;
}

PropertyMap FiletransferManager::on_file_list(std::uint64_t channel, const std::string& path) {
    std::vector<PropertyMap> entries;
    {
        std::lock_guard<std::mutex> lock(list_mutex_);
        auto it = file_lists_.find(std::to_string(channel) + ":" + path);
        if (it != file_lists_.end()) {
            entries = std::move(it->second);
            file_lists_.erase(it);
            // The entries taken give their room back to the common limit, so later lists can be
            // collected again.
            listed_entries_ -= entries.size();
        }
    }
    PropertyMap list;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;  // of the entries handed out
    for (auto& entry : entries) {
        auto name = entry.find("name");
        if (name == entry.end() || !std::holds_alternative<std::string>(name->second.storage())) continue;
        // The name and the size are copied out, and the hash is computed, before the entry and the
        // key are moved into the list below.
        std::string key = std::get<std::string>(name->second.storage());
        const auto size = entry.find("size");
        const auto* bytes = size == entry.end() ? nullptr : std::get_if<std::uint64_t>(&size->second.storage());
        const std::optional<std::uint64_t> listed_bytes = bytes ? std::optional<std::uint64_t>(*bytes) : std::nullopt;
        const std::uint64_t listed = listed_key(channel, path, key);
        // emplace refuses a name already in the list, so for duplicates the size remembered is
        // that of the first entry, the same one the caller receives.
        if (list.emplace(std::move(key), VariantType(std::move(entry))).second && listed_bytes)
            sizes.emplace_back(listed, *listed_bytes);
    }
    std::lock_guard<std::mutex> lock(list_mutex_);
    for (const auto& [key, bytes] : sizes) {
        // The turn ties a stored size to its newest place in the order. Each stored size has one
        // matching pair there, so trimming the order also bounds listed_sizes_.
        const std::uint64_t turn = ++listed_turns_;
        listed_sizes_[key] = {bytes, turn};
        listed_order_.emplace_back(key, turn);
        // A file listed again keeps its older place in the order too, which drops nothing.
        while (listed_order_.size() > kMaxListedSizes) {
            const auto [oldest, when] = listed_order_.front();
            listed_order_.pop_front();
            const auto kept = listed_sizes_.find(oldest);
            // A file listed at turns 1 and 5 is stored with turn 5: removing the pair with turn 1
            // leaves its size in place, and removing the pair with turn 5 erases it.
            if (kept != listed_sizes_.end() && kept->second.second == when) listed_sizes_.erase(kept);
        }
    }
    return list;
}

}  // namespace com::corvelant::client::ui
