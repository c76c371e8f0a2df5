// Asynchronous reads of whole byte ranges of a file. Each file has at most one read in flight;
// its completion runs on the service's completion thread. Dropping the last reference to a file
// cancels a read in flight whose completion has not started: it is released unrun. A completion
// already running finishes before the drop returns (unless the drop happens inside it), so the
// caller may free what the completion uses right after. The descriptor is closed at once, or when
// the running read ends. So the last reference must not be dropped under a lock the completion takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cvplatform {
class CompletionThread;
class ReadableFile;
}

// The target of a read; held by shared reference until the completion has run.
class IAsyncBuffer {
public:
    virtual ~IAsyncBuffer() = default;
    virtual uint8_t* data() = 0;
    virtual std::size_t bufferSize() const = 0;
};

// A fixed buffer of 20 bytes (a file header).
class AsyncBuffer final : public IAsyncBuffer {
public:
    static constexpr std::size_t kSize = 20;
    uint8_t* data() override { return bytes_; }
    std::size_t bufferSize() const override { return kSize; }

private:
    uint8_t bytes_[kSize] = {};
};

// A heap buffer of the size given at creation (zero-filled).
class AsyncBufferAlloc final : public IAsyncBuffer {
public:
    explicit AsyncBufferAlloc(std::size_t size) : bytes_(new uint8_t[size]()), size_(size) {}
    uint8_t* data() override { return bytes_.get(); }
    std::size_t bufferSize() const override { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_;
};

// The completion thread shared by the files opened on it. It must outlive those files and
// must not be destroyed from one of its own completions.
class AsyncFileService {
public:
    AsyncFileService();
    ~AsyncFileService();
    AsyncFileService(const AsyncFileService&) = delete;
    AsyncFileService& operator=(const AsyncFileService&) = delete;

    cvplatform::CompletionThread& completionThread() { return *thread_; }

    // The process-wide service, started on first use and kept until the process ends.
    static AsyncFileService& processService();

private:
    std::unique_ptr<cvplatform::CompletionThread> thread_;
};

class AsyncFile {
public:
    enum : int {
        IO_OK = 0,       // issued; the completion follows on the completion thread
        IO_WASBUSY = 1,  // a read is already in flight on this file; nothing issued
        IO_FAILED = 2,   // nothing issued (logged)
    };
    // (ok, bytes read: fewer than asked only at the end of the file, the buffer)
    using Completion = std::function<void(bool ok, uint32_t bytes, std::shared_ptr<IAsyncBuffer> buffer)>;

    // Opens an existing file read-only; null (logged on "asyncfile") when it cannot.
    static std::shared_ptr<AsyncFile> open(const std::string& path);
    static std::shared_ptr<AsyncFile> open(const std::string& path, AsyncFileService& service);

    // Reads `bytes` at `offset` into `dest`. `bytes` above the buffer's size is a broken
    // invariant of the caller and ends the process.
    [[nodiscard]] static int read(const std::shared_ptr<AsyncFile>& file, uint64_t offset, uint32_t bytes,
                    std::shared_ptr<IAsyncBuffer> dest, Completion completion);

    ~AsyncFile();
    AsyncFile(const AsyncFile&) = delete;
    AsyncFile& operator=(const AsyncFile&) = delete;

private:
    struct State;
    AsyncFile(std::shared_ptr<cvplatform::ReadableFile> file, AsyncFileService& service);

    std::shared_ptr<cvplatform::ReadableFile> file_;
    AsyncFileService& service_;
    std::shared_ptr<State> state_;
};
