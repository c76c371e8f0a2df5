/*
 * Runs blocking file operations on one service thread and hands their results back to the owner's
 * I/O context. A File_Handle call takes its own reference to the open file, wraps the work in a
 * task and submits it; the task asks the fault hook first, then does the operation, then posts the
 * completion. Early failures are posted too, so a completion does not run inside the call that
 * requested it, and a caller may hold a mutex that its completion also locks. The service must
 * outlive its handles, since handles and tasks refer to it directly.
 */
#include "corvelant_common_lib/src/filetransfer/file_service.h"

#include "asyncfile/file_ops.h"
#include "asyncfile/read_completion_thread.h"
#include "corvelant_common_lib/src/filetransfer/asyncfile_error.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <stdexcept>

namespace com::corvelant::asyncfile {

namespace {
// Errno 0 becomes a default error_code, which tests as false.
std::error_code sys(int error) { return error ? std::error_code(error, std::system_category()) : std::error_code(); }
}  // namespace

File_Service::File_Service(boost::asio::io_context& owner_context) : m_owner(owner_context) {}

File_Service::~File_Service() { stop(); }

void File_Service::start() {
    std::lock_guard lock(m_mutex);
    // A repeated start keeps the running thread; a start after stop creates a new one.
    if (!m_thread) m_thread = std::make_unique<cvplatform::CompletionThread>();
}

void File_Service::stop() {
    std::unique_ptr<cvplatform::CompletionThread> thread;
    {
        std::lock_guard lock(m_mutex);
        // From here submit finds no thread and returns false, so nothing new is queued while the
        // old thread finishes.
        thread = std::move(m_thread);
    }
    thread.reset();  // joins outside the lock: its tasks take the lock for the hook
}

void File_Service::set_fault_hook(Fault_Hook hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

bool File_Service::submit(std::function<void()> task) {
    // Held across the post as well, so stop cannot take the thread away between the test and the
    // use.
    std::lock_guard lock(m_mutex);
    return m_thread && m_thread->post(std::move(task));
}

int File_Service::injected(Operation op, const std::string& path) {
    Fault_Hook hook;
    {
        std::lock_guard lock(m_mutex);
        // The hook is copied and then called without the lock, so it may take its time or replace
        // itself through set_fault_hook.
        hook = m_hook;
    }
    return hook ? hook(op, path) : 0;
}

void File_Service::complete(Completion done, std::error_code error, uint64_t count) {
    boost::asio::post(m_owner, [done = std::move(done), error, count] { done(error, count); });
}

File_Handle::File_Handle(File_Service& service) : m_service(service) {}

File_Handle::~File_Handle() { close(); }

std::shared_ptr<cvplatform::OpenFile> File_Handle::current() const {
    std::lock_guard lock(m_state->mutex);
    // The returned copy keeps the file open for an operation even if close drops the handle's
    // reference meanwhile.
    return m_state->file;
}

bool File_Handle::is_open() const { return current() != nullptr; }

std::error_code File_Handle::close() {
    std::lock_guard lock(m_state->mutex);
    m_state->file.reset();
    // An open submitted at generation 0 and followed by a close finds 1 here, sees the mismatch
    // and does not attach its file.
    ++m_state->generation;
    return {};
}

void File_Handle::sync_then(const std::string& path, After_Sync then, Completion done) {
    auto file = current();
    if (!file) return m_service.complete(std::move(done), sys(EBADF), 0);
    File_Service* service = &m_service;
    // `done` is copied, not moved, because it is still needed below if submit refuses the task.
    // The task holds the service and the file but not the handle, which may be destroyed first.
    auto task = [service, file, path, then = std::move(then), done]() mutable {
        int error = service->injected(File_Service::Operation::sync, path);
        if (!error) error = file->sync();
        // Dropped before `then` runs, so the descriptor does not stay open during that step on
        // this task's account.
        file.reset();
        const std::error_code result = then ? then(sys(error)) : sys(error);
        service->complete(std::move(done), result, 0);
    };
    if (!m_service.submit(std::move(task))) m_service.complete(std::move(done), sys(ECANCELED), 0);
}

std::error_code File_Handle::remove(const std::string& path) { return sys(cvplatform::removeFile(path)); }

void File_Handle::open(const std::string& path, int access_mode, int create_mode, Completion done) {
    if (create_mode < open_existing || create_mode > create_new) throw std::invalid_argument("create_mode");
    // Any access mode other than write or read_write opens for reading.
    cvplatform::FileAccess access = cvplatform::FileAccess::read;
    if (access_mode == write) access = cvplatform::FileAccess::write;
    if (access_mode == read_write) access = cvplatform::FileAccess::read_write;
    const auto create = static_cast<cvplatform::FileCreate>(create_mode);
    uint64_t generation;
    {
        std::lock_guard lock(m_state->mutex);
        generation = m_state->generation;
    }
    File_Service* service = &m_service;
    // The state is shared with the task, so a late open still has a mutex and a generation to
    // check after the handle is gone.
    auto task = [service, state = m_state, generation, path, access, create, done]() mutable {
        int error = service->injected(File_Service::Operation::open, path);
        uint64_t size = 0;
        std::shared_ptr<cvplatform::OpenFile> file;
        if (!error) file = cvplatform::OpenFile::open(path, access, create, error, size);
        if (file) {
            std::lock_guard lock(state->mutex);
            if (state->file) {
                error = EBADF;  // the handle holds a file already
                file.reset();
            } else if (state->generation == generation) {
                state->file = std::move(file);
            }
            // else: closed meanwhile; the descriptor goes with `file`
        }
        // An open that came too late to attach is still reported without error, so the owner has
        // to check its own state in the completion.
        service->complete(std::move(done), sys(error), size);
    };
    if (!m_service.submit(std::move(task))) m_service.complete(std::move(done), sys(ECANCELED), 0);
}

void File_Handle::read_at(void* buffer, uint64_t offset, uint32_t length, Completion done) {
    auto file = current();
    if (!file) return m_service.complete(std::move(done), sys(EBADF), 0);
    // Answered here because a transfer of 0 bytes would otherwise be taken for the end of the file
    // below.
    if (length == 0) return m_service.complete(std::move(done), {}, 0);
    File_Service* service = &m_service;
    auto task = [service, file, buffer, offset, length, done]() mutable {
        uint32_t moved = 0;
        int error = service->injected(File_Service::Operation::read, {});
        if (!error) error = file->readAt(offset, buffer, length, moved);
        file.reset();
        std::error_code code = sys(error);
        if (!error && moved == 0) code = make_error_code(Io_Status::end_of_file);
        service->complete(std::move(done), code, moved);
    };
    if (!m_service.submit(std::move(task))) m_service.complete(std::move(done), sys(ECANCELED), 0);
}

void File_Handle::write_at(const void* buffer, uint64_t offset, uint32_t length, Completion done) {
    auto file = current();
    if (!file) return m_service.complete(std::move(done), sys(EBADF), 0);
    if (length == 0) return m_service.complete(std::move(done), {}, 0);
    File_Service* service = &m_service;
    auto task = [service, file, buffer, offset, length, done]() mutable {
        uint32_t moved = 0;
        int error = service->injected(File_Service::Operation::write, {});
        // A short write is not turned into an error: the completion gets the smaller count and the
        // caller must compare it.
        if (!error) error = file->writeAt(offset, buffer, length, moved);
        file.reset();
        service->complete(std::move(done), sys(error), moved);
    };
    if (!m_service.submit(std::move(task))) m_service.complete(std::move(done), sys(ECANCELED), 0);
}

}  // namespace com::corvelant::asyncfile
