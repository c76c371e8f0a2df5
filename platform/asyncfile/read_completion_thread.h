// The completion thread of asynchronous file reads: one worker that runs positioned reads
// (pread) and their completions in the order they were submitted. It stands in for a completion
// port: callers submit and return at once; every completion runs on this thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cvplatform {

// An open read-only file descriptor; closed when the last reference goes, so a read that is
// still running keeps the descriptor valid until it ends.
class ReadableFile {
public:
    // Null and `error` = errno when the file cannot be opened (or is a directory).
    static std::shared_ptr<ReadableFile> open(const std::string& path, int& error);
    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    int fd() const { return fd_; }

private:
    explicit ReadableFile(int fd) : fd_(fd) {}
    int fd_;
};

class CompletionThread {
public:
    // (error: 0 or errno, bytes read; fewer than asked only at the end of the file)
    using ReadDone = std::function<void(int error, uint32_t bytes)>;

    CompletionThread();
    // Runs what was submitted before, then joins.
    ~CompletionThread();
    CompletionThread(const CompletionThread&) = delete;
    CompletionThread& operator=(const CompletionThread&) = delete;

    // Reads `bytes` at `offset` into `dest` on the completion thread, then calls `done` there.
    // `file` and the memory at `dest` must stay valid until `done` runs (the caller holds them
    // in `done`'s captures). False when the thread is stopping: nothing was submitted.
    bool submitRead(std::shared_ptr<ReadableFile> file, uint64_t offset, void* dest, uint32_t bytes,
                    ReadDone done);

    // Runs `task` on the completion thread after what was submitted before.
    bool post(std::function<void()> task);

    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    std::thread::id threadId() const { return thread_.get_id(); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace cvplatform
