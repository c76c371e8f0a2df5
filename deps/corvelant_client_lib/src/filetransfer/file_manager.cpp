/*
 * Runs file transfers over TCP for several server connections, with one I/O thread and one mutex
 * guarding the shared state. A transfer first gets an id and an entry; once the server has
 * answered, start() resolves the address, connects, sends the key and hands the socket to the
 * transfer together with its connection's bandwidth node and byte history. Status codes are queued
 * under the mutex and reach the user's callback only after it is released. The periodic tick
 * refills the bandwidth budget, drives the transfers' timers, frees the ids of finished transfers
 * and runs deferred work. A connection has to be registered before transfers can be created for
 * it.
 */
#include "corvelant_client_lib/src/filetransfer/file_manager.h"

#include "corvelog/log.h"
#include "corvelant_client_lib/src/filetransfer/transfer_address.h"
#include "threads/library_thread.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>

using com::corvelant::commonlib::File_Transfer_Immutable_Info;
using com::corvelant::commonlib::File_Transfer_State;
using com::corvelant::commonlib::Sending_Side;
namespace ft_code = com::corvelant::commonlib::ft_code;

namespace {
// A steady clock does not jump when the system time is set, so intervals measured with it stay
// correct.
int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// The clock has to be read from `settings` before that object is moved into m_settings, and m_root
// reads its limits from m_settings afterwards. Members are initialised in the order of their
// declaration, so reordering them in the class can break this.
FileManager::FileManager(StatusCallback on_status, Settings settings)
    : m_on_status(std::move(on_status)),
      m_clock(settings.clock ? settings.clock : std::function<int64_t()>(steadyNowNs)),
      m_settings(std::move(settings)),
      m_root(m_settings.root_send_bps, m_settings.root_receive_bps) {
    m_free_ids.reserve(kMaxTransferId);
    // Id 0 is never handed out. Ids are taken from the back, so the first transfer gets
    // kMaxTransferId. The limit must stay below 65535, because a uint16_t counter would wrap to 0
    // there and the loop would not end.
    for (uint16_t id = 1; id <= kMaxTransferId; ++id) m_free_ids.push_back(id);
    m_files.start();
    // Keeps m_io.run() from returning while no operation is pending; stopAll() drops it again.
    m_work.emplace(m_io.get_executor());
    // With this setting off nothing here calls tick(), so its caller must, or finished transfers
    // keep their ids and deferred tasks pile up.
    if (m_settings.tick_timer) {
        m_timer.emplace(m_io);
        armTimer();
    }
    m_thread = std::thread([this] {
        // Status reports reach the user from here; one may end the library.
        library_thread::Scope scope;
        m_io.run();
    });
}

FileManager::~FileManager() { stopAll(); }

// Each wait fires once and the next is armed only after tick() has returned, so ticks never
// overlap and their spacing is kTickMs plus the time tick() took. Cancelling the timer arrives as
// an error and ends the chain.
void FileManager::armTimer() {
    m_timer->expires_after(std::chrono::milliseconds(kTickMs));
    m_timer->async_wait([this](const boost::system::error_code& error) {
        if (error) return;
        tick();
        std::lock_guard lock(m_mutex);
        // Checked under the mutex, because a wait that had already completed when stopAll()
        // cancelled the timer still gets here without an error.
        if (m_running) armTimer();
    });
}

// Only the first call does the work; later ones, the destructor's included, return at the flag.
// The order matters: clear the flag so that no new transfer starts, halt the existing ones, report
// them, and only then shut down the file side and the I/O thread.
void FileManager::stopAll() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return;
        m_running = false;
        for (auto& [id, entry] : m_transfers) {
            // A socket still connecting would keep m_io.run() busy until the attempt ended, and
            // the join below would wait for it.
            closeConnecting(entry);
            (void)entry.transfer->try_halt(ft_code::interrupted, false);
        }
    }
    // Hands over the "interrupted" reports on the calling thread with the mutex released. The
    // deliveries also posted to m_io then find an empty list.
    deliverReports();
    m_files.stop();
    // The timer object is not meant for concurrent use, so it is cancelled on the thread that arms
    // it.
    if (m_timer) boost::asio::post(m_io, [this] { m_timer->cancel(); });
    // From here run() returns once the queued handlers are done; without the reset the join would
    // never finish.
    m_work.reset();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();  // stopped from a callback on the I/O thread; it returns by itself
        } else {
            m_thread.join();
        }
    }
    std::lock_guard lock(m_mutex);
    m_deferred.clear();  // tasks hold transfers; none runs any more
}

// Registering the same connection again changes nothing: an existing node marks it as known, and
// its limits and byte totals are kept. The node hangs below m_root, which all connections share.
void FileManager::registerConnection(uint64_t handler_id) {
    std::lock_guard lock(m_mutex);
    auto& connection = m_connections[handler_id];
    if (connection.node) return;
    connection.node =
        std::make_unique<Bandwidth_Limit_Leaf>(m_settings.connection_send_bps, m_settings.connection_receive_bps);
    connection.node->attach(&m_root);
    connection.history = std::make_unique<Byte_History>(Byte_History::Clock::time_point(std::chrono::nanoseconds(now())));
}

// The transfers are halted before the connection's node and history are destroyed. Their entries
// stay in m_transfers until a tick removes them, so their ids are not free at once.
void FileManager::unregisterConnection(uint64_t handler_id) {
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, entry] : m_transfers) {
            if (entry.handler_id != handler_id) continue;
            closeConnecting(entry);
            (void)entry.transfer->try_halt(ft_code::interrupted, false);
        }
        auto it = m_connections.find(handler_id);
        if (it != m_connections.end()) {
            it->second.node->attach(nullptr);
            // Stopped transfers still name the history as their parent, but add nothing more.
            m_connections.erase(it);
        }
    }
}

// Resuming keeps what is already on disk and overwriting replaces it, so asking for both is
// refused before any id is taken.
uint32_t FileManager::requestDownload(const std::string& local_directory, const std::string& file_name,
                                      const std::string& remote_directory, uint64_t handler_id, bool overwrite,
                                      bool resume, uint16_t* transfer_id, ReadyCallback ready, Expectation expect) {
    if (overwrite && resume) return ft_code::overwrite_excludes_resume;
    return createTransfer(local_directory, file_name, remote_directory, handler_id, overwrite, resume,
                          Sending_Side::REMOTE_IS_SENDING, transfer_id, std::move(ready), expect);
}

uint32_t FileManager::createUploadForTest(const std::string& local_directory, const std::string& file_name,
                                          const std::string& remote_directory, uint64_t handler_id,
                                          uint16_t* transfer_id, ReadyCallback ready) {
    return createTransfer(local_directory, file_name, remote_directory, handler_id, false, false,
                          Sending_Side::LOCAL_IS_SENDING, transfer_id, std::move(ready));
}

// All checks come before an id is taken, so a refused request leaves nothing behind. For example,
// "a/b" and ".." give invalid_name, and a folder "/data" without its final slash gives
// invalid_path. A stopped manager and an exhausted id list both give invalid_id.
uint32_t FileManager::createTransfer(const std::string& local_directory, const std::string& file_name,
                                     const std::string& remote_directory, uint64_t handler_id, bool overwrite,
                                     bool resume, Sending_Side side, uint16_t* transfer_id, ReadyCallback ready,
                                     Expectation expect) {
    // The name is joined to the chosen folder: it must not leave it.
    if (file_name.empty() || file_name == "." || file_name == ".." ||
        file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos)
        return ft_code::invalid_name;
    if (local_directory.empty() || local_directory.back() != '/') return ft_code::invalid_path;
    std::lock_guard lock(m_mutex);
    if (!m_running || m_free_ids.empty()) return ft_code::invalid_id;
    if (!m_connections.count(handler_id)) return cverr::invalid_handler_id;
    const uint16_t id = m_free_ids.back();
    m_free_ids.pop_back();
    auto info = std::make_shared<File_Transfer_Immutable_Info>();
    info->transfer_id = id;
    info->file_name = file_name;
    info->local_directory = local_directory;
    info->remote_directory = remote_directory;
    info->overwrite = overwrite;
    info->resume = resume;
    info->sending_side = side;
    info->expected_size = expect.size;
    info->max_size = expect.max_size;
    Entry entry;
    entry.handler_id = handler_id;
    // The transfer shares this manager's mutex and deferred list. The finished callback only notes
    // the id: erasing the entry there could destroy it while tick() is still looping over
    // m_transfers.
    entry.transfer = Transfer::create(
        m_files, m_io, m_mutex, std::move(info), [this](uint16_t tid, uint32_t code) { onTransferStatus(tid, code); },
        [this](uint16_t tid) { m_finished.push_back(tid); }, m_deferred, m_clock);
    // Copied first because the next statement moves the entry into the map.
    auto transfer = entry.transfer;
    m_transfers.emplace(id, std::move(entry));
    // Written before start(), so the caller's variable is already set when anything that start()
    // triggers looks at it.
    if (transfer_id) *transfer_id = id;
    transfer->start(overwrite, resume, std::move(ready));
    return 0;
}

// Needs the mutex held, and the pointer is good only until the entry is erased. A transfer of
// another connection is treated like an unknown id, so one connection cannot act on another's
// transfers.
FileManager::Entry* FileManager::findOwned(uint64_t handler_id, uint16_t transfer_id) {
    auto it = m_transfers.find(transfer_id);
    if (it == m_transfers.end() || it->second.handler_id != handler_id) return nullptr;
    return &it->second;
}

// Only requests the halt and remembers how the user wants it done; haltTransferWithCode() is the
// one that ends a transfer with a code. If the server's answer comes later, start() returns the
// stored `delete_file` and `return_code` to its caller. A second halt gets `canceled` and does not
// change the stored values.
FileManager::HaltResult FileManager::haltTransfer(uint64_t handler_id, uint16_t transfer_id, bool delete_file,
                                                  std::optional<std::string> return_code) {
    std::lock_guard lock(m_mutex);
    Entry* entry = findOwned(handler_id, transfer_id);
    if (!entry) return {ft_code::invalid_id, 0};
    if (entry->halted_by_user) return {ft_code::canceled, 0};
    entry->transfer->request_halt();
    entry->halted_by_user = true;
    entry->delete_file = delete_file;
    entry->return_code = std::move(return_code);
    return {0, entry->transfer->get_progress_info().remote_transfer_id};
}

// Needs the mutex held. The close is posted because the socket is used on the I/O thread only.
// Emptying `connecting` also tells the pending handlers in connect() that this attempt is over, as
// they compare it with their own socket.
void FileManager::closeConnecting(Entry& entry) {
    if (!entry.connecting) return;
    boost::asio::post(m_io, [socket = std::move(entry.connecting)] {
        boost::system::error_code ignored;
        socket->close(ignored);
    });
    entry.connecting.reset();
}

uint32_t FileManager::haltTransferWithCode(uint64_t handler_id, uint16_t transfer_id, bool delete_file,
                                           uint32_t code) {
    std::lock_guard lock(m_mutex);
    Entry* entry = findOwned(handler_id, transfer_id);
    if (!entry) return ft_code::invalid_id;
    closeConnecting(*entry);
    return entry->transfer->try_halt(code, delete_file);
}

FileManager::StartResult FileManager::startDownload(uint64_t handler_id, uint16_t transfer_id, uint64_t size,
                                                    uint16_t server_transfer_id, const std::string& ftkey,
                                                    const std::string& ip, uint32_t port, uint32_t proto,
                                                    const std::string& server_ip) {
    return start(true, handler_id, transfer_id, size, server_transfer_id, ftkey, ip, port, proto, server_ip);
}

// Shares its path with startDownload(); the number passed on is a seek position here and the file
// size there.
FileManager::StartResult FileManager::startUpload(uint64_t handler_id, uint16_t transfer_id, uint64_t seek_position,
                                                  uint16_t server_transfer_id, const std::string& ftkey,
                                                  const std::string& ip, uint32_t port, uint32_t proto,
                                                  const std::string& server_ip) {
    return start(false, handler_id, transfer_id, seek_position, server_transfer_id, ftkey, ip, port, proto,
                 server_ip);
}

namespace {
// The announced address for a log line: its first list entry, printable and short, since the
// text is the server's.
std::string loggableAddress(const std::string& announced) {
    // Without a comma find() gives npos and the minimum becomes 64, so the text is cut there;
    // "a,b" becomes "a".
    std::string text = announced.substr(0, std::min<size_t>(announced.find(','), 64));
    for (char& c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // turn into '?', spoiling UTF-8 text. A line feed (0x0a) does become '?', so the entry
        // stays on one line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
}
}  // namespace

// Takes the server's answer for either direction. The id is checked first, then a halt by the
// user, then the transfer's own state, and last the address; a return with code 0 means that
// connecting has begun, not that it has succeeded.
FileManager::StartResult FileManager::start(bool download, uint64_t handler_id, uint16_t transfer_id, uint64_t value,
                                            uint16_t server_transfer_id, const std::string& ftkey,
                                            const std::string& ip, uint32_t port, uint32_t proto,
                                            const std::string& server_ip) {
    StartResult result;
    {
        std::lock_guard lock(m_mutex);
        Entry* entry = findOwned(handler_id, transfer_id);
        if (!entry) {
            result.code = ft_code::invalid_id;
            return result;
        }
        // A halt by the user wins over the server's answer: no connection is made, and the caller
        // gets the wishes stored by haltTransfer().
        if (entry->halted_by_user) {
            result.code = ft_code::canceled;
            result.halted_by_user = true;
            result.delete_file = entry->delete_file;
            result.return_code = entry->return_code;
            return result;
        }
        auto& transfer = *entry->transfer;
        const bool started = download ? transfer.start_download(server_transfer_id, value, proto)
                                      : transfer.start_upload(server_transfer_id, value, proto);
        if (!started) {
            const auto state = transfer.state();
            // A refused start that leaves the transfer in FINISHING is reported as a size problem;
            // in any other state the transfer was not waiting for this answer, and the id counts
            // as invalid.
            result.code = state == File_Transfer_State::FINISHING ? ft_code::invalid_size : ft_code::invalid_id;
            return result;
        }
        const auto address = filetransfer::resolveTransferAddress(ip, port, server_ip);
        // The transfer has already been started at this point, so without a usable address it must
        // be halted as well as reported in the result.
        if (address) {
            connect(transfer_id, *entry, boost::asio::ip::tcp::endpoint(*address, static_cast<uint16_t>(port)),
                    ftkey);
            return result;
        }
        (void)transfer.try_halt(ft_code::could_not_connect, false);
        result.code = ft_code::could_not_connect;
    }
    // Logged outside the mutex: a log sink may reach the user's callbacks.
    writeLogEntry("File transfer " + std::to_string(transfer_id) + ": refused the announced address \"" +
                      loggableAddress(ip) + "\" port " + std::to_string(port) + " from the server at \"" +
                      (server_ip.empty() ? std::string("unknown") : server_ip) + "\"",
                  LogLevel_WARNING, "FileManager", handler_id);
    return result;
}

// Called with the mutex held and only queues work. The three steps, connecting, writing the key
// and begin_io(), run on the I/O thread, and the mutex is free between them. The handlers
// therefore look the entry up again instead of keeping the reference `entry`, which may be gone by
// then.
void FileManager::connect(uint16_t transfer_id, Entry& entry, const boost::asio::ip::tcp::endpoint& to,
                          const std::string& ftkey) {
    auto socket = std::make_shared<boost::asio::ip::tcp::socket>(m_io);
    entry.connecting = socket;
    auto transfer = entry.transfer;
    // async_write does not copy its buffer, so the handlers share ownership of the key until the
    // write has completed.
    auto key = std::make_shared<std::string>(ftkey);
    // Started on the I/O thread, which runs every operation of the socket.
    boost::asio::post(m_io, [this, transfer_id, transfer, socket, key, to] {
        socket->async_connect(to, [this, transfer_id, transfer, socket, key](const boost::system::error_code& error) {
            std::lock_guard lock(m_mutex);
            auto it = m_transfers.find(transfer_id);
            // The id alone is not enough: a tick may have freed it and a new transfer may hold it.
            // If only the socket differs, closeConnecting() has already taken this one and closes
            // it itself.
            if (it == m_transfers.end() || it->second.transfer != transfer || it->second.connecting != socket) return;
            // The transfer ended while its socket was still listed as connecting, so the socket is
            // closed here.
            if (transfer->state() != File_Transfer_State::TRANSFERRING) return closeConnecting(it->second);
            if (error) {
                it->second.connecting.reset();
                (void)transfer->try_halt(ft_code::could_not_connect, false);
                return;
            }
            boost::asio::async_write(
                *socket, boost::asio::buffer(*key),
                [this, transfer_id, transfer, socket, key](const boost::system::error_code& werror, size_t) {
                    std::lock_guard lock(m_mutex);
                    auto found = m_transfers.find(transfer_id);
                    if (found == m_transfers.end() || found->second.transfer != transfer ||
                        found->second.connecting != socket)
                        return;
                    Entry& entry = found->second;
                    // The connecting phase is over: from here a halt no longer closes this socket
                    // through the entry, since it is about to belong to the transfer.
                    entry.connecting.reset();
                    if (transfer->state() != File_Transfer_State::TRANSFERRING) {
                        boost::system::error_code ignored;
                        // Closed directly, without a post, as this handler already runs on the I/O
                        // thread.
                        socket->close(ignored);
                        return;
                    }
                    if (werror) {
                        (void)transfer->try_halt(ft_code::could_not_connect, false);
                        return;
                    }
                    auto connection = m_connections.find(entry.handler_id);
                    // Without the connection there is no node or history to give to begin_io().
                    if (connection == m_connections.end()) {
                        (void)transfer->try_halt(cverr::invalid_server_id, false);
                        return;
                    }
                    // The socket moves to the transfer, while node and history are lent as raw
                    // pointers and stay owned by the connection's entry.
                    transfer->begin_io(std::move(*socket), connection->second.node.get(),
                                       connection->second.history.get());
                });
        });
    });
}

// The server ended the transfer. The size is stored before try_halt(), because onTransferStatus()
// reads it back for the report.
uint32_t FileManager::onServerStatus(uint64_t handler_id, uint16_t transfer_id, uint64_t size, uint32_t status) {
    std::lock_guard lock(m_mutex);
    Entry* entry = findOwned(handler_id, transfer_id);
    if (!entry) return ft_code::invalid_id;
    auto& transfer = *entry->transfer;
    transfer.set_remote_file_size(size);
    const auto info = transfer.get_immutable_info();
    // The local file is removed only if this download put nothing into it. A fresh download
    // refused at 0 bytes is removed, one stopped after 10 bytes is kept, and a resumed one is kept
    // even at 0 because earlier data may be there.
    const bool remove = info->sending_side == Sending_Side::REMOTE_IS_SENDING && !info->resume &&
                        transfer.get_progress_info().transferred == 0;
    closeConnecting(*entry);
    return transfer.try_halt(status, remove);
}

// The caller shares ownership of the info, so it stays readable after the transfer is gone. On an
// unknown id the pointer is cleared so that no earlier value is mistaken for an answer.
uint32_t FileManager::getTransferInfo(uint16_t transfer_id, std::shared_ptr<const ImmutableInfo>& info) {
    std::lock_guard lock(m_mutex);
    auto it = m_transfers.find(transfer_id);
    if (it == m_transfers.end()) {
        info.reset();
        return ft_code::invalid_id;
    }
    info = it->second.transfer->get_immutable_info();
    return 0;
}

uint32_t FileManager::getTransferProgress(uint16_t transfer_id, Progress& progress) {
    std::lock_guard lock(m_mutex);
    auto it = m_transfers.find(transfer_id);
    if (it == m_transfers.end()) {
        progress = Progress{};
        return ft_code::invalid_id;
    }
    progress = it->second.transfer->get_progress_info();
    return 0;
}

// An unknown connection gives 0, which looks the same as an idle one.
double FileManager::connectionRate(uint64_t handler_id, uint32_t seconds, bool sent) {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(handler_id);
    if (it == m_connections.end()) return 0;
    const auto at = Byte_History::Clock::time_point(std::chrono::nanoseconds(now()));
    return sent ? it->second.history->sentRate(at, seconds) : it->second.history->receivedRate(at, seconds);
}

FileManager::ConnectionStatistics FileManager::connectionStatistics(uint64_t handler_id) {
    std::lock_guard lock(m_mutex);
    ConnectionStatistics out;
    auto it = m_connections.find(handler_id);
    if (it == m_connections.end()) return out;
    auto& history = *it->second.history;
    const auto at = Byte_History::Clock::time_point(std::chrono::nanoseconds(now()));
    out.bandwidth_sent_bps = history.sentRate(at, 1);
    out.bandwidth_received_bps = history.receivedRate(at, 1);
    history.add(at, 0, 0);  // brings the totals up to now
    out.bytes_received_total = history.totalReceived();
    out.bytes_sent_total = history.totalSent();
    return out;
}

// Uses a window of 5 seconds where connectionStatistics() uses 1, and reports an unknown
// connection as an error. `out` is reset first, so it never keeps old figures.
uint32_t FileManager::transferStatistics(uint64_t handlerId, TransferStatistics& out) {
    std::lock_guard lock(m_mutex);
    out = {};
    auto it = m_connections.find(handlerId);
    if (it == m_connections.end()) return cverr::invalid_handler_id;
    auto& history = *it->second.history;
    const auto at = Byte_History::Clock::time_point(std::chrono::nanoseconds(now()));
    out.sentBytesPerSecond = history.sentRate(at, 5);
    out.receivedBytesPerSecond = history.receivedRate(at, 5);
    history.add(at, 0, 0);  // brings the totals up to now
    out.bytesSentTotal = history.totalSent();
    out.bytesReceivedTotal = history.totalReceived();
    return 0;
}

void FileManager::onTransferStatus(uint16_t transfer_id, uint32_t code) {
    // Under the mutex: only queued here.
    auto it = m_transfers.find(transfer_id);
    // A connect still in flight (an idle or opening timeout, say) goes with the transfer.
    if (it != m_transfers.end()) closeConnecting(it->second);
    // Connection and size are copied into the report now, since a tick may erase the entry before
    // the report is delivered. Without an entry both are 0.
    const uint64_t handler = it == m_transfers.end() ? 0 : it->second.handler_id;
    const uint64_t remote = it == m_transfers.end() ? 0 : it->second.transfer->get_progress_info().remote_file_size;
    m_reports.push_back({transfer_id, code, remote, handler});
    // Calling the user from here would hold the mutex during the callback, which may well call
    // back into this manager. Each report posts one delivery, but the first takes the whole list:
    // of three queued together, it delivers three and the other two find none.
    boost::asio::post(m_io, [this] { deliverReports(); });
}

// Swapping the list out keeps the locked part short and lets callbacks queue new reports without
// disturbing the loop. With no callback set, the reports are dropped.
void FileManager::deliverReports() {
    std::vector<Report> reports;
    {
        std::lock_guard lock(m_mutex);
        reports.swap(m_reports);
    }
    if (!m_on_status) return;
    for (const auto& r : reports) {
        m_on_status(r.transfer_id, r.code, com::corvelant::commonlib::file_transfer_code_text(r.code),
                    r.remote_file_size, r.handler_id);
    }
}

// The budget is refilled before the transfers' timers run, and they all get the same time.
// Finished entries are erased after that loop, because erasing inside it would invalidate the
// iteration.
void FileManager::tick() {
    std::lock_guard lock(m_mutex);
    if (!m_running) return;
    m_root.refill();
    const int64_t at = now();
    for (auto& [id, entry] : m_transfers) entry.transfer->on_timer(at);
    for (uint16_t id : m_finished) {
        // The id is freed only if an entry was really erased. If 7 was noted twice, the second
        // erase returns 0 and 7 does not enter the free list again, where two transfers could
        // later get it.
        if (m_transfers.erase(id)) m_free_ids.push_back(id);
    }
    m_finished.clear();
    Transfer::Deferred_Tasks tasks;
    // A task that defers more work adds it to the emptied m_deferred, to run on the next tick,
    // instead of growing the list being looped over. The tasks run with the mutex held.
    tasks.swap(m_deferred);
    for (auto& task : tasks) task();
}

size_t FileManager::deferredTaskCount() {
    std::lock_guard lock(m_mutex);
    return m_deferred.size();
}
