/*
 * Runs queued tasks one after another on a single worker thread. submitRead wraps a positioned
 * read and its callback into one task for post; run takes tasks from the front of the queue, which
 * mutex_ guards together with stopping_. Destruction sets stopping_, after which post refuses new
 * work while run empties the queue and returns.
 */
#include "asyncfile/read_completion_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cvplatform {

std::shared_ptr<ReadableFile> ReadableFile::open(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<ReadableFile>(new ReadableFile(fd));
}

ReadableFile::~ReadableFile() { ::close(fd_); }

// thread_ is declared last, so the mutex, the queue and the flag exist before run starts using
// them.
CompletionThread::CompletionThread() : thread_([this] { run(); }) {}

CompletionThread::~CompletionThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool CompletionThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool CompletionThread::submitRead(std::shared_ptr<ReadableFile> file, uint64_t offset, void* dest, uint32_t bytes,
                                  ReadDone done) {
    return post([file = std::move(file), offset, dest, bytes, done = std::move(done)]() mutable {
        uint32_t total = 0;
        int error = 0;
        // With a 10-byte file, offset 8 and bytes 5, the first pread gives 2 and the next 0, so
        // done gets (0, 2). After an error, total still counts what was read before it.
        while (total < bytes) {
            const ssize_t n = ::pread(file->fd(), static_cast<char*>(dest) + total, bytes - total,
                                      static_cast<off_t>(offset + total));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) break;  // end of file
            total += static_cast<uint32_t>(n);
        }
        file.reset();  // the descriptor may close before the completion runs
        done(error, total);
    });
}

void CompletionThread::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and drained
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // Tasks run unlocked so that they can call post, which takes the same mutex.
        lock.unlock();
        task();
        task = nullptr;  // captures are released outside the lock too
        lock.lock();
    }
}

}  // namespace cvplatform
