// The transfers' asynchronous file layer: a file service with one private thread on which files
// are opened, read and written (positioned), and file handles whose completions run on the
// owner's I/O context. Completions carry (error, count): the file size for an open, the bytes
// moved for a read or write. Errors are errno values in the system category; a read that meets
// the end of the file completes with Io_Status::end_of_file.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace cvplatform {
class CompletionThread;
class OpenFile;
}  // namespace cvplatform

namespace com::corvelant::asyncfile {

enum Access_Mode : int { read = 0, write = 1, read_write = 2 };
enum Create_Mode : int { open_existing = 0, open_always = 1, create_always = 2, create_new = 3 };

using Completion = std::function<void(std::error_code, uint64_t)>;

class File_Service {
public:
    enum class Operation { open, read, write, sync };
    // Test seam: called before each operation, on the service thread; a non-zero errno is
    // delivered as that operation's error and the disk is not touched.
    using Fault_Hook = std::function<int(Operation, const std::string& path)>;

    explicit File_Service(boost::asio::io_context& owner_context);
    ~File_Service();  // stops
    File_Service(const File_Service&) = delete;
    File_Service& operator=(const File_Service&) = delete;

    void start();
    // Runs what was submitted before, then joins the thread. Later operations complete with
    // ECANCELED on the owner's context.
    void stop();

    void set_fault_hook(Fault_Hook hook);

private:
    friend class File_Handle;
    // Runs `task` on the service thread; false when the service is not running.
    bool submit(std::function<void()> task);
    int injected(Operation op, const std::string& path);
    // Hands a completion to the owner's context.
    void complete(Completion done, std::error_code error, uint64_t count);

    boost::asio::io_context& m_owner;
    std::mutex m_mutex;  // guards m_thread's lifetime and the hook
    std::unique_ptr<cvplatform::CompletionThread> m_thread;
    Fault_Hook m_hook;
};

// One local file of a transfer. Not thread-safe on its own: the owner serialises calls (the
// transfers call it under their owner's mutex); completions may arrive on the owner's context
// at any time and take the handle's own small lock only to attach an opened file.
class File_Handle {
public:
    explicit File_Handle(File_Service& service);
    ~File_Handle();
    File_Handle(const File_Handle&) = delete;
    File_Handle& operator=(const File_Handle&) = delete;

    // Throws std::invalid_argument("create_mode") for a create mode outside 0..3.
    void open(const std::string& path, int access_mode, int create_mode, Completion done);
    // `buffer` must stay valid until `done` runs.
    void read_at(void* buffer, uint64_t offset, uint32_t length, Completion done);
    void write_at(const void* buffer, uint64_t offset, uint32_t length, Completion done);
    bool is_open() const;
    // Makes the open file's data durable on the service thread, then runs `then` there with the
    // sync's error (what it returns is the result), and delivers the result through `done` on
    // the owner's context; `then` does not run when the sync could not start (EBADF: no file is
    // open; ECANCELED: the service stopped). The file stays open for the sync even if the handle
    // is closed meanwhile. `path` names the file for the fault hook only.
    using After_Sync = std::function<std::error_code(std::error_code synced)>;
    void sync_then(const std::string& path, After_Sync then, Completion done);
    // Drops the file; an operation still running keeps the descriptor until it ends. An open
    // still pending when the handle is closed does not attach its file.
    std::error_code close();
    std::error_code remove(const std::string& path);

private:
    struct State {
        std::mutex mutex;
        std::shared_ptr<cvplatform::OpenFile> file;
        uint64_t generation = 0;  // bumped by close, so a late open does not attach
    };
    std::shared_ptr<cvplatform::OpenFile> current() const;

    File_Service& m_service;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace com::corvelant::asyncfile
