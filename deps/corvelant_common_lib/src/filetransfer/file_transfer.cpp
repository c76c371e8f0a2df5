/*
 * Carries one file between the local disk and a socket, from opening the file to the final report.
 * start opens the file, start_download or start_upload accepts the server's announcement, and
 * begin_io starts a loop with one operation outstanding at a time: socket read then file write for
 * a download, file read then socket write for an upload. stop leads to FINISHING and on_timer
 * later to FINISHED; handlers that arrive after the state has moved on do nothing to the data. I/O
 * completions lock the owner's mutex themselves, while the other methods rely on their caller
 * holding it.
 */
#include "corvelant_common_lib/src/filetransfer/file_transfer.h"

#include "asyncfile/file_ops.h"
#include "corvelog/log.h"
#include "corvelant_common_lib/src/filetransfer/asyncfile_error.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>

namespace com::corvelant::commonlib {

using asyncfile::Error_Condition;
using asyncfile::make_error_condition;

uint32_t file_error_to_code(const std::error_code& error) {
    // The reported codes do not follow the enum's numbers, so a cast would be wrong: ENOTDIR
    // matches file_invalid_path, which is 2053 as a condition but 2054 as a code.
    static constexpr std::pair<Error_Condition, uint32_t> kOrder[] = {
        {Error_Condition::file_invalid_name, 2048},
        {Error_Condition::file_invalid_permissions, 2049},
        {Error_Condition::file_already_exists, 2050},
        {Error_Condition::file_not_found, 2051},
        {Error_Condition::file_io_error, 2052},
        {Error_Condition::file_invalid_path, 2054},
        {Error_Condition::file_invalid_size, 2057},
        {Error_Condition::file_already_in_use, 2058},
        {Error_Condition::file_no_space_left_on_device, 2060},
        {Error_Condition::file_exceeds_file_system_maximum_size, 2061},
        {Error_Condition::file_canceled, 2066},
    };
    for (const auto& [condition, code] : kOrder) {
        if (error == make_error_condition(condition)) return code;
    }
    // Anything unmatched lands here, such as EIO or the end-of-file status. A cleared error_code
    // does too, so call this only when there is an error.
    return ft_code::io_error;
}

// Errors that mean the connection is gone share one code; for the rest the caller decides through
// `fallback`.
uint32_t socket_error_to_code(int error_value, uint32_t fallback) {
    switch (error_value) {
        case EPIPE:
        case ENETDOWN:
        case ENETRESET:
        case ECONNRESET: return ft_code::connection_lost;
        default: return fallback;
    }
}

// Takes reported codes, not Error_Condition values, although the ranges overlap: 2053 is a bad
// transfer ID here and a bad path there.
const char* file_transfer_code_text(uint32_t code) {
    switch (code) {
        case 2048: return "invalid file name";
        case 2049: return "invalid file permissions";
        case 2050: return "file already exists";
        case 2051: return "file not found";
        case 2052: return "file input/output error";
        case 2053: return "invalid file transfer ID";
        case 2054: return "invalid file path";
        case 2055: return "no files available";
        case 2056: return "overwrite excludes resume";
        case 2057: return "invalid file size";
        case 2058: return "file already in use";
        case 2059: return "could not open file transfer connection";
        case 2060: return "no space left on device (disk full?)";
        case 2061: return "file exceeds file system's maximum file size";
        case 2062: return "file transfer connection timeout";
        case 2063: return "lost file transfer connection";
        case 2064: return "file exceeds supplied file size";
        case 2065: return "file transfer complete";
        case 2066: return "file transfer canceled";
        case 2067: return "file transfer interrupted";
        case 2068: return "file transfer server quota exceeded";
        case 2069: return "file transfer client quota exceeded";
        case 2070: return "file transfer reset";
        case 2071: return "file transfer limit reached";
        default: return "undefined error";
    }
}

namespace {
uint32_t socket_code(const boost::system::error_code& error, uint32_t fallback) {
    // Asio's own errors, such as eof, belong to other categories, and their numbers must not be
    // read as errno values.
    if (error.category() != boost::system::system_category()) return fallback;
    return socket_error_to_code(error.value(), fallback);
}
}  // namespace

std::shared_ptr<File_Transfer> File_Transfer::create(asyncfile::File_Service& files, boost::asio::io_context& io,
                                                     std::mutex& owner_mutex,
                                                     std::shared_ptr<const File_Transfer_Immutable_Info> info,
                                                     Status_Callback on_status, Finished_Callback on_finished,
                                                     Deferred_Tasks& deferred, Clock_Ns clock) {
    std::shared_ptr<File_Transfer> transfer(new File_Transfer(files, io, owner_mutex, std::move(info),
                                                              std::move(on_status), std::move(on_finished), deferred,
                                                              std::move(clock)));
    // Can be set only once a shared_ptr owns the object. Each asynchronous step locks it and
    // captures the result, which keeps the transfer alive until its handler has run.
    transfer->m_self_weak = transfer;
    return transfer;
}

// The activity time starts at creation, so the opening timeout in on_timer also covers the wait
// for the file and for the server's announcement.
File_Transfer::File_Transfer(asyncfile::File_Service& files, boost::asio::io_context& io, std::mutex& owner_mutex,
                             std::shared_ptr<const File_Transfer_Immutable_Info> info, Status_Callback on_status,
                             Finished_Callback on_finished, Deferred_Tasks& deferred, Clock_Ns clock)
    : m_history(Byte_History::Clock::time_point(std::chrono::nanoseconds(clock()))),
      m_immutable(std::move(info)),
      m_file(files),
      m_last_activity(clock()),
      m_owner_mutex(owner_mutex),
      m_on_status(std::move(on_status)),
      m_on_finished(std::move(on_finished)),
      m_deferred(deferred),
      m_clock(std::move(clock)),
      m_io(io) {}

File_Transfer::~File_Transfer() {
    m_leaf.attach(nullptr);
    // stop has already detached the leaf of a stopped transfer, but the history stays linked to
    // the connection's until here.
    m_history.setParent(nullptr);
}

// Only an overwriting download writes beside its target: the old file stays in place until the new
// one is complete.
bool File_Transfer::uses_temporary() const {
    return m_immutable->overwrite && m_immutable->sending_side == Sending_Side::REMOTE_IS_SENDING;
}

Byte_History::Clock::time_point File_Transfer::history_time() const {
    return Byte_History::Clock::time_point(std::chrono::nanoseconds(m_clock()));
}

std::string File_Transfer::make_temporary_path() const {
    // The name must fit the folder's file system, or an overwrite of a long name could never
    // succeed; a limit above the common 255 bytes is not relied on.
    long limit = ::pathconf(m_immutable->local_directory.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and when there is no limit; either way 255 is used.
    if (limit <= 0 || limit > 255) limit = 255;
    uint64_t random = 0;
    try {
        std::random_device device;
        random = (uint64_t{device()} << 32) | device();
    } catch (const std::exception&) {
        random = static_cast<uint64_t>(m_clock()) ^ (uint64_t{m_immutable->transfer_id} << 48);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag(12, '0');
    for (size_t i = 0; i < tag.size(); ++i) tag[i] = kHex[(random >> (4 * i)) & 0xf];
    const std::string suffix = "." + tag + ".part";
    const std::string& name = m_immutable->file_name;
    const size_t fixed = 1 + suffix.size();  // the leading '.' and the suffix
    // The suffix has 18 bytes (dot, 12 digits, ".part"), so 19 are fixed and a limit of 255 leaves
    // 236 for the name. A 250-byte name is cut to 236 and the result is exactly 255 bytes. The
    // comparison keeps the unsigned subtraction from wrapping when the limit is very small.
    const size_t room = static_cast<size_t>(limit) > fixed ? static_cast<size_t>(limit) - fixed : 0;
    size_t keep = std::min(room, name.size());
    // Cut between characters: a UTF-8 continuation byte never begins the part left out.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    // The directory is joined without a separator, so it must be empty or end in one.
    return m_immutable->local_directory + "." + name.substr(0, keep) + suffix;
}

void File_Transfer::open_file(const std::string& path, int access, int create, Ready_Callback ready) {
    // The pending open owns the transfer through this copy, so on_file_opened has a live object
    // even if the owner has let go.
    auto self = m_self_weak.lock();
    m_file.open(path, access, create, [self, ready = std::move(ready)](std::error_code error, uint64_t size) {
        self->on_file_opened(error, size, ready);
    });
}

void File_Transfer::start(bool overwrite, bool resume, Ready_Callback ready) {
    if (m_mutable.state != File_Transfer_State::INITIALISING) return;
    int access = asyncfile::write;
    // Overwrite outranks resume. With neither, a file already under the name makes the open fail
    // instead of being touched. Uploads and overwriting downloads replace this choice below.
    int create = overwrite ? asyncfile::create_always : resume ? asyncfile::open_existing : asyncfile::create_new;
    std::string path = local_path();
    if (m_immutable->sending_side == Sending_Side::LOCAL_IS_SENDING) {
        // An upload sends its file: opening it for writing would empty or refuse it.
        access = asyncfile::read;
        create = asyncfile::open_existing;
    } else if (uses_temporary()) {
        // Created exclusively: a file already there under the name is never opened, emptied
        // or later renamed over the target; another name is tried instead.
        m_write_path = make_temporary_path();
        // The first name counts as an attempt; on_file_opened tries further names until
        // kTemporaryNameAttempts is reached.
        m_temporary_attempts = 1;
        path = m_write_path;
        create = asyncfile::create_new;
    }
    open_file(path, access, create, std::move(ready));
}

void File_Transfer::on_file_opened(std::error_code error, uint64_t size, Ready_Callback ready) {
    // A unique_lock, because logging and the ready callback below run after it is released.
    std::unique_lock lock(m_owner_mutex);
    if (m_mutable.state != File_Transfer_State::INITIALISING) {
        // Stopped meanwhile: a late open must not leave a file of ours behind.
        m_file.close();
        // An error means that this open created nothing to remove. Otherwise a temporary goes in
        // any case, and a file under the real name only if the stop asked for deletion.
        if (!error && (!m_write_path.empty() || m_stop_deletes)) {
            cvplatform::removeFile(m_write_path.empty() ? local_path() : m_write_path);
        }
        return;
    }
    if (error) {
        const uint32_t code = file_error_to_code(error);
        if (!m_write_path.empty()) {
            // Only a clash of temporary names is retried. The state is still INITIALISING, so the
            // next result comes back through this method and `ready` travels along.
            if (code == ft_code::already_exists && m_temporary_attempts < kTemporaryNameAttempts) {
                ++m_temporary_attempts;
                m_write_path = make_temporary_path();
                open_file(m_write_path, asyncfile::write, asyncfile::create_new, std::move(ready));
                return;
            }
        } else if (code == ft_code::already_exists) {
            // Stored before stop, which runs the status callback, so the progress already holds
            // this size when the code is reported.
            m_mutable.local_file_size = size;
            stop(code, false);
            return;
        }
        stop(code, false);
        const std::string path = m_write_path.empty() ? local_path() : m_write_path;
        lock.unlock();
        writeLogEntry("Error opening file \"" + path + "\": " + error.message(), LogLevel_INFO, "", 0);
        return;
    }
    // A successful exclusive create is the proof that the temporary is ours. Until this is set,
    // stop leaves whatever lies under that name alone.
    m_write_path_ours = !m_write_path.empty();
    // For a resumed download this is the part already present, and start_download continues from
    // it.
    m_mutable.local_file_size = size;
    if (m_immutable->sending_side == Sending_Side::LOCAL_IS_SENDING) m_mutable.total_size = size;
    // Copied under the lock, so the callback gets a consistent picture and may itself take the
    // owner's mutex.
    auto info = m_immutable;
    auto progress = m_mutable;
    lock.unlock();
    if (ready) ready(std::move(info), progress);
}

// False has two meanings: the announcement was ignored and the transfer is as before (wrong state
// or direction), or it was refused and stop has already run with a code.
bool File_Transfer::start_download(uint16_t server_transfer_id, uint64_t announced_size, uint32_t /*proto*/) {
    if (m_mutable.state != File_Transfer_State::INITIALISING) return false;
    if (m_immutable->sending_side != Sending_Side::REMOTE_IS_SENDING) {
        writeLogEntry("A download start was announced for the upload " + std::to_string(m_immutable->transfer_id) +
                          "; ignored",
                      LogLevel_ERROR, "", 0);
        return false;
    }
    // A local part longer than the announced file cannot be its beginning. This test also keeps
    // the subtraction in the space check from wrapping.
    if (announced_size < m_mutable.local_file_size ||
        (m_immutable->expected_size && announced_size != *m_immutable->expected_size)) {
        stop(ft_code::invalid_size, false);
        return false;
    }
    if (m_immutable->max_size && announced_size > *m_immutable->max_size) {
        stop(ft_code::too_large, false);
        return false;
    }
    // What the file system cannot hold is refused now, not once the disk is full. A file system
    // that cannot tell its free space is taken at its word.
    std::error_code space_error;
    const auto space = std::filesystem::space(
        std::filesystem::path(m_immutable->local_directory.empty() ? "." : m_immutable->local_directory), space_error);
    // Only the missing bytes need room: with 300 of 1000 present, 700 must be available.
    if (!space_error && announced_size - m_mutable.local_file_size > space.available) {
        stop(ft_code::disk_full, false);
        return false;
    }
    m_mutable.remote_file_size = m_mutable.total_size = announced_size;
    // With 300 bytes present and 1000 announced, writing starts at offset 300 and the data is
    // complete once `transferred` reaches 700.
    m_mutable.start_offset = m_mutable.local_file_size;
    m_mutable.remote_transfer_id = server_transfer_id;
    m_mutable.state = File_Transfer_State::TRANSFERRING;
    m_last_activity = m_clock();
    return true;
}

bool File_Transfer::start_upload(uint16_t server_transfer_id, uint64_t seek_position, uint32_t /*proto*/) {
    if (m_mutable.state != File_Transfer_State::INITIALISING) return false;
    if (m_immutable->sending_side != Sending_Side::LOCAL_IS_SENDING) {
        writeLogEntry("An upload start was announced for the download " + std::to_string(m_immutable->transfer_id) +
                          "; ignored",
                      LogLevel_ERROR, "", 0);
        return false;
    }
    // Seeking exactly to the end is allowed and leaves nothing to send. Beyond it, total size
    // minus offset would wrap in send_next_block.
    if (m_mutable.total_size < seek_position) {
        stop(ft_code::invalid_size, false);
        return false;
    }
    // What the server already holds counts towards the remote size but not towards `transferred`,
    // which covers this connection only.
    m_mutable.remote_file_size = m_mutable.start_offset = seek_position;
    m_mutable.remote_transfer_id = server_transfer_id;
    m_mutable.state = File_Transfer_State::TRANSFERRING;
    m_last_activity = m_clock();
    return true;
}

void File_Transfer::begin_io(boost::asio::ip::tcp::socket socket, Bandwidth_Limit_Leaf* connection_node,
                             Byte_History* connection_history) {
    // If the transfer was stopped while the connection was being made, the socket, passed by
    // value, is closed on return.
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return;
    m_socket = std::make_unique<boost::asio::ip::tcp::socket>(std::move(socket));
    // Attached before the first block, so that block already counts against the connection's limit
    // and history.
    m_leaf.attach(connection_node);
    m_history.setParent(connection_history);
    if (m_immutable->sending_side == Sending_Side::REMOTE_IS_SENDING) {
        receive_next_block();
    } else {
        send_next_block();
    }
}

// Only notes the wish and its time. Sending ceases in send_buffer, socket errors no longer end the
// transfer, and on_timer stops it as canceled after the grace period. A second request does not
// extend that period.
void File_Transfer::request_halt() {
    if (m_halt_requested) return;
    m_halt_requested = true;
    m_halt_at = m_clock();
}

void File_Transfer::set_remote_file_size(uint64_t size) {
    // For an upload the given size replaces the count kept from our own socket writes; for a
    // download the announced size stands.
    if (m_immutable->sending_side == Sending_Side::LOCAL_IS_SENDING &&
        m_mutable.state == File_Transfer_State::TRANSFERRING)
        m_mutable.remote_file_size = size;
}

uint32_t File_Transfer::try_halt(uint32_t code, bool delete_file) {
    // 3 means that the transfer was already ending, so its first code stands and `delete_file` has
    // no effect.
    if (m_mutable.state == File_Transfer_State::FINISHING || m_mutable.state == File_Transfer_State::FINISHED) return 3;
    stop(code, delete_file);
    return 0;
}

// Once all data has passed, a one-byte read waits for the peer to close. The end of the stream
// then means complete; a surplus byte carries no error and ends as io_error through the fallback.
void File_Transfer::read_final() {
    auto self = m_self_weak.lock();
    m_socket->async_read_some(boost::asio::buffer(m_buffer.data(), 1),
                              [self](const boost::system::error_code& error, size_t count) {
                                  std::lock_guard lock(self->m_owner_mutex);
                                  self->on_socket_read(error, count, /*final_read=*/true);
                              });
}

void File_Transfer::receive_next_block() {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING || !m_socket) return;
    // The start offset counts as done: 1000 in total, 300 present and 200 received leave 500. An
    // empty or already complete file goes straight to the final read.
    const uint64_t remaining = m_mutable.total_size - m_mutable.transferred - m_mutable.start_offset;
    if (remaining == 0) {
        m_last_activity = m_clock();
        // From here on_timer takes a peer that does not close for a finished transfer, not for a
        // lost connection.
        m_data_complete = true;
        read_final();
        return;
    }
    uint64_t send = 0;
    uint64_t receive = std::min<uint64_t>(remaining, kBlockBytes);
    // The leaf lowers the amount to what the bandwidth limits grant at this moment, possibly to 0.
    m_leaf.request(send, receive);
    if (receive == 0) {
        // Tried again when the owner runs its deferred tasks, which must happen under the mutex
        // since this method takes no lock. The activity time is not renewed, so waiting for
        // bandwidth counts as idle time.
        m_deferred.push_back([self = m_self_weak.lock()] { self->receive_next_block(); });
        return;
    }
    m_last_activity = m_clock();
    auto self = m_self_weak.lock();
    m_socket->async_read_some(boost::asio::buffer(m_buffer.data(), std::min<uint64_t>(receive, kBlockBytes)),
                              [self](const boost::system::error_code& error, size_t count) {
                                  std::lock_guard lock(self->m_owner_mutex);
                                  self->on_socket_read(error, count, /*final_read=*/false);
                              });
}

void File_Transfer::on_socket_read(const boost::system::error_code& error, size_t count, bool final_read) {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return;
    if (!error && count > 0 && !final_read) {
        m_history.add(history_time(), 0, count);
        auto self = m_self_weak.lock();
        const uint64_t expected = count;
        // `transferred` grows only in on_file_written, and the next socket read starts there too.
        // That keeps the write position right and the single buffer untouched while the disk still
        // needs it.
        m_file.write_at(m_buffer.data(), m_mutable.start_offset + m_mutable.transferred, static_cast<uint32_t>(count),
                        [self, expected](std::error_code werror, uint64_t written) {
                            std::lock_guard lock(self->m_owner_mutex);
                            self->on_file_written(werror, written, expected);
                        });
        return;
    }
    if (m_halt_requested) return;  // the timer ends it
    if (error == boost::asio::error::eof) {
        // The same end of stream is success after the last byte and a lost connection before it.
        stop(final_read ? ft_code::complete : ft_code::connection_lost, false);
        return;
    }
    stop(socket_code(error, ft_code::io_error), false);
}

void File_Transfer::on_file_written(std::error_code error, uint64_t written, uint64_t expected) {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return;
    if (error) {
        stop(file_error_to_code(error), false);
        return;
    }
    // Counted even when the write fell short, so the progress matches what reached the file before
    // the transfer is stopped.
    m_mutable.local_file_size += written;
    m_mutable.transferred += written;
    if (written < expected) {
        writeLogEntry("No error was reported during the file write, but not enough bytes were written",
                      LogLevel_ERROR, "", 0);
        stop(ft_code::io_error, false);
        return;
    }
    receive_next_block();
}

void File_Transfer::send_next_block() {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING || !m_socket) return;
    m_last_activity = m_clock();
    const uint64_t offset = m_mutable.start_offset + m_mutable.transferred;
    const uint64_t remaining = m_mutable.total_size - offset;
    if (remaining == 0) {
        m_data_complete = true;
        boost::system::error_code ignored;
        // Tells the server that no more data follows, while the receiving side stays open for
        // read_final to see the server close.
        m_socket->shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        read_final();
        return;
    }
    auto self = m_self_weak.lock();
    m_file.read_at(m_buffer.data(), offset, static_cast<uint32_t>(std::min<uint64_t>(remaining, kBlockBytes)),
                   [self](std::error_code error, uint64_t count) {
                       std::lock_guard lock(self->m_owner_mutex);
                       self->on_file_read(error, count);
                   });
}

void File_Transfer::on_file_read(std::error_code error, uint64_t count) {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return;
    if (error) {
        // The file shrank under us: the data announced cannot be sent.
        stop(error == asyncfile::make_error_code(asyncfile::Io_Status::end_of_file) ? ft_code::io_error
                                                                                     : file_error_to_code(error),
             false);
        return;
    }
    // The read may return fewer bytes than asked for. Just these are sent, and the next block is
    // read from the offset that follows them.
    send_buffer(static_cast<uint32_t>(count), 0);
}

// Sends the bytes from `begin` up to `end` of the buffer, in as many pieces as the limit requires.
// For a block of 1000 with 400 granted it writes 0 to 400, and on_socket_written calls again with
// `begin` at 400.
void File_Transfer::send_buffer(uint32_t end, uint32_t begin) {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING || !m_socket || m_halt_requested) return;
    uint64_t send = end - begin;
    uint64_t receive = 0;
    m_leaf.request(send, receive);
    if (send == 0) {
        // Nothing was granted: the same range is retried later, and the buffer keeps its contents
        // because no new file read starts before `end` is reached.
        m_deferred.push_back([self = m_self_weak.lock(), end, begin] { self->send_buffer(end, begin); });
        return;
    }
    m_last_activity = m_clock();
    auto self = m_self_weak.lock();
    // async_write completes without an error only when the whole granted piece is written, so a
    // partial block comes from the limit and not from the socket.
    boost::asio::async_write(*m_socket, boost::asio::buffer(m_buffer.data() + begin, send),
                             [self, end, begin](const boost::system::error_code& error, size_t written) {
                                 std::lock_guard lock(self->m_owner_mutex);
                                 self->on_socket_written(error, written, end, begin);
                             });
}

void File_Transfer::on_socket_written(const boost::system::error_code& error, size_t written, uint32_t end,
                                      uint32_t begin) {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return;
    if (error) {
        // After a halt request the server may simply drop the connection; that must end as
        // canceled through the timer, not as a lost connection.
        if (!m_halt_requested) stop(socket_code(error, ft_code::io_error), false);
        return;
    }
    if (m_halt_requested) return;
    m_mutable.remote_file_size += written;
    m_mutable.transferred += written;
    m_history.add(history_time(), written, 0);
    // The next file read overwrites the buffer, so it starts only when the whole block is out.
    if (begin + written == end) {
        send_next_block();
    } else {
        send_buffer(end, begin + static_cast<uint32_t>(written));
    }
}

void File_Transfer::on_timer(int64_t now_ns) {
    int64_t elapsed = now_ns - m_last_activity;
    // The given time lies before the last activity, so counting restarts from it instead of using
    // a negative span.
    if (elapsed < 0) {
        m_last_activity = now_ns;
        return;
    }
    const int64_t elapsed_ms = elapsed / 1000000;
    switch (m_mutable.state) {
        case File_Transfer_State::INITIALISING:
            if (elapsed_ms > kOpeningTimeoutMs) stop(ft_code::could_not_connect, false);
            break;
        case File_Transfer_State::TRANSFERRING:
            // Tested before m_data_complete, so a halted transfer ends as canceled even if all its
            // data had passed.
            if (m_halt_requested) {
                // Counted from the halt, not from the last arrival: a server that ignores the
                // stop and keeps sending cannot hold the transfer open.
                if (now_ns < m_halt_at) m_halt_at = now_ns;
                if ((now_ns - m_halt_at) / 1000000 > kClosingGraceMs) stop(ft_code::canceled, false);
            } else if (m_data_complete) {
                // All bytes are through and only the peer's close is missing, so its absence after
                // the grace period is not held against the transfer.
                if (elapsed_ms > kClosingGraceMs) stop(ft_code::complete, false);
            } else if (elapsed_ms > kIdleTimeoutMs || m_rate_floor.too_slow(now_ns, m_mutable.transferred)) {
                // Either nothing has moved for longer than kIdleTimeoutMs, or the rate floor finds
                // the progress too slow even though some bytes keep coming.
                stop(ft_code::connection_lost, false);
            }
            break;
        case File_Transfer_State::FINISHING:
            // While the file thread is still syncing and renaming, the final code has not been
            // reported, so m_on_finished must wait. Afterwards the transfer lingers for kLingerMs
            // before it is given up.
            if (!m_finishing_on_disk && elapsed_ms > kLingerMs) {
                m_mutable.state = File_Transfer_State::FINISHED;
                if (m_on_finished) m_on_finished(m_immutable->transfer_id);
            }
            break;
        case File_Transfer_State::FINISHED: break;
    }
}

// Ends the transfer once, with one code; later calls return at the first test. Downloads that
// finished well go through the file thread and report from on_finished_on_disk, and the rest clean
// up and report before this returns.
void File_Transfer::stop(uint32_t code, bool delete_file) {
    if (m_mutable.state == File_Transfer_State::FINISHED || m_mutable.state == File_Transfer_State::FINISHING) return;
    // Set before anything else, so completions still under way and calls made from the callbacks
    // find the transfer stopped.
    m_mutable.state = File_Transfer_State::FINISHING;
    // Kept for an open that is still pending: on_file_opened reads it to decide whether the late
    // file is deleted.
    m_stop_deletes = delete_file;
    m_last_activity = m_clock();
    m_leaf.attach(nullptr);
    if (m_socket) {
        // Closed on the I/O context, which runs every operation of the socket; pending ones
        // complete with an abort and find the transfer stopped.
        std::shared_ptr<boost::asio::ip::tcp::socket> socket(std::move(m_socket));
        boost::asio::post(m_io, [socket] {
            boost::system::error_code ignored;
            socket->shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            socket->close(ignored);
        });
    }
    // Has to be read before the close below. It is false while the open is still pending, and
    // on_file_opened then does the cleaning up.
    const bool was_open = m_file.is_open();
    const bool download = m_immutable->sending_side == Sending_Side::REMOTE_IS_SENDING;
    if (download && code == ft_code::complete && was_open) {
        // A download is reported complete only once its bytes and its name are on the disk, or
        // a power cut right after the report could leave a short or empty file under the name.
        // That work runs on the file thread, which may take long on a slow device.
        m_finishing_on_disk = true;
        struct Finish {
            std::string written, target, folder;
            bool replaces = false;  // a temporary of ours goes over the target
            uint32_t code = ft_code::complete;
            std::string failure;
            bool ran = false;
        };
        // Shared by both callbacks. The first runs on the file thread and the second is posted
        // only afterwards, so they need no lock for it.
        auto finish = std::make_shared<Finish>();
        finish->written = m_write_path.empty() ? local_path() : m_write_path;
        finish->target = local_path();
        finish->folder = m_immutable->local_directory;
        finish->replaces = uses_temporary() && m_write_path_ours;
        const auto folder_failure = [finish](int error) {
            finish->code = file_error_to_code(std::error_code(error, std::system_category()));
            finish->failure = "Error syncing folder \"" + finish->folder +
                              "\": " + std::error_code(error, std::system_category()).message();
        };
        auto self = m_self_weak.lock();
        // The order matters: the data is synced, then the temporary is renamed, then the folder is
        // synced. By the time the target name refers to the new file, its bytes have been synced.
        m_file.sync_then(
            finish->written,
            [finish, folder_failure](std::error_code synced) {
                finish->ran = true;
                if (synced) {
                    // A replacement's temporary goes; a new or resumed file is kept as it is
                    // (a resume can finish it).
                    finish->code = file_error_to_code(synced);
                    finish->failure = "Error syncing file \"" + finish->written + "\": " + synced.message();
                    if (finish->replaces) cvplatform::removeFile(finish->written);
                    // The outcome travels in finish->code, so no error is returned here or below.
                    // The second callback looks at its error only if this one never ran.
                    return std::error_code();
                }
                if (finish->replaces) {
                    if (const int error = cvplatform::renameFile(finish->written, finish->target)) {
                        finish->code = file_error_to_code(std::error_code(error, std::system_category()));
                        // The data could not take the target's name, so the temporary is removed
                        // rather than left behind.
                        cvplatform::removeFile(finish->written);
                        return std::error_code();
                    }
                }
                // The new name (or the replacement) must be durable in the folder too.
                if (const int error = cvplatform::syncFolder(finish->folder)) folder_failure(error);
                return std::error_code();
            },
            [self, finish](std::error_code error, uint64_t) {
                if (!finish->ran) {
                    // The service could not run it (it stopped): not known to be on the disk.
                    finish->code = error ? file_error_to_code(error) : ft_code::io_error;
                    // The first callback did not run, so the temporary is still there under its
                    // own name and is removed here.
                    if (finish->replaces) cvplatform::removeFile(finish->written);
                }
                if (!finish->failure.empty()) writeLogEntry(finish->failure, LogLevel_ERROR, "", 0);
                // Taken only after the removal and the logging, so neither holds up the owner.
                std::lock_guard lock(self->m_owner_mutex);
                self->on_finished_on_disk(finish->code);
            });
        m_file.close();  // the pending sync keeps its own reference to the file
        return;
    }
    m_file.close();
    if (uses_temporary()) {
        // A name this transfer did not create is someone else's file: it is left alone.
        if (m_write_path_ours) cvplatform::removeFile(m_write_path);
    } else if (was_open && delete_file) {
        // Done only on request and only for a file that was open here. Otherwise a partial
        // download stays on the disk and can be resumed.
        m_file.remove(local_path());
    }
    // Runs with the owner's mutex held, so the callback must not lock it again.
    if (m_on_status) m_on_status(m_immutable->transfer_id, code);
}

void File_Transfer::on_finished_on_disk(uint32_t code) {
    // Cleared so that on_timer may move the transfer to FINISHED; the state has been FINISHING
    // since stop.
    m_finishing_on_disk = false;
    m_last_activity = m_clock();  // the linger counts from the report
    if (m_on_status) m_on_status(m_immutable->transfer_id, code);
}

}  // namespace com::corvelant::commonlib
