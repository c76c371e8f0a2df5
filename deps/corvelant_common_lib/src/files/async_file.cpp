#include "files/async_file.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "asyncfile/read_completion_thread.h"
#include "corvelog/log.h"
#include "strings/strings_utf8.h"

namespace {
const std::string kChannel = "asyncfile";
}

// Shared by the file and the read in flight, so the completion can tell a closed file.
// While a completion runs (`running`), closing the file waits for it to return: the completion may
// use what its owner frees right after the close. A completion that closes its own file (the
// runner's thread) is not waited for.
struct AsyncFile::State {
    std::mutex mutex;
    std::condition_variable idle;
    bool busy = false;
    bool closed = false;
    bool running = false;
    std::thread::id runner;
    Completion pending;
};

AsyncFileService::AsyncFileService() : thread_(std::make_unique<cvplatform::CompletionThread>()) {}
AsyncFileService::~AsyncFileService() = default;

AsyncFileService& AsyncFileService::processService() {
    // Never destroyed: completions may still run while the process exits.
    static AsyncFileService* service = new AsyncFileService;
    return *service;
}

AsyncFile::AsyncFile(std::shared_ptr<cvplatform::ReadableFile> file, AsyncFileService& service)
    : file_(std::move(file)), service_(service), state_(std::make_shared<State>()) {}

AsyncFile::~AsyncFile() {
    Completion dropped;
    {
        std::unique_lock lock(state_->mutex);
        state_->closed = true;
        dropped = std::move(state_->pending);  // not started: released unrun
        const auto self = std::this_thread::get_id();
        state_->idle.wait(lock, [&] { return !state_->running || state_->runner == self; });
    }
    // `dropped` and the descriptor reference are released here, outside the lock.
}

std::shared_ptr<AsyncFile> AsyncFile::open(const std::string& path) {
    return open(path, AsyncFileService::processService());
}

std::shared_ptr<AsyncFile> AsyncFile::open(const std::string& path, AsyncFileService& service) {
    int error = 0;
    std::error_code ec;
    utf8::to_code_points(path, ec);
    std::shared_ptr<cvplatform::ReadableFile> file;
    if (ec)
        error = EILSEQ;
    else
        file = cvplatform::ReadableFile::open(path, error);
    if (!file) {
        writeLogEntry("Could not open file " + path + " (error " + std::to_string(error) + ")", LogLevel_ERROR,
                      kChannel, 0);
        return nullptr;
    }
    return std::shared_ptr<AsyncFile>(new AsyncFile(std::move(file), service));
}

int AsyncFile::read(const std::shared_ptr<AsyncFile>& file, uint64_t offset, uint32_t bytes,
                    std::shared_ptr<IAsyncBuffer> dest, Completion completion) {
    if (!file || !dest) {
        writeLogEntry("Read without a file or a buffer", LogLevel_ERROR, kChannel, 0);
        return IO_FAILED;
    }
    CVLOG_ASSERT_CH(bytes <= dest->bufferSize(), "", kChannel, 0);

    const std::shared_ptr<State> state = file->state_;
    {
        std::lock_guard lock(state->mutex);
        if (state->busy) return IO_WASBUSY;
        state->busy = true;
        state->pending = std::move(completion);
    }
    uint8_t* target = dest->data();
    const bool issued = file->service_.completionThread().submitRead(
        file->file_, offset, target, bytes, [state, dest = std::move(dest)](int error, uint32_t done) {
            Completion run;
            {
                std::lock_guard lock(state->mutex);
                state->busy = false;  // cleared first: the completion may issue the next read
                if (state->closed) return;
                run = std::move(state->pending);
                state->running = true;
                state->runner = std::this_thread::get_id();
            }
            if (error != 0)
                writeLogEntry("Read failed (error " + std::to_string(error) + ")", LogLevel_ERROR, kChannel, 0);
            if (run) run(error == 0, done, dest);
            run = nullptr;  // what it captured goes before a waiting close returns
            {
                std::lock_guard lock(state->mutex);
                state->running = false;
            }
            state->idle.notify_all();
        });
    if (!issued) {
        std::lock_guard lock(state->mutex);
        state->busy = false;
        state->pending = nullptr;
        writeLogEntry("Could not issue read: the completion thread is stopping", LogLevel_ERROR, kChannel, 0);
        return IO_FAILED;
    }
    return IO_OK;
}
