// One file moving between the local disk and the voice server's file storage over a TCP
// connection of its own.
//
// States: INITIALISING (file opening, waiting for the server's announcement) -> TRANSFERRING
// (announced; once the owner hands over the connected socket, the receive or send loop runs)
// -> FINISHING (stopped: reported once through on_status, lingers 30 s so queries still answer)
// -> FINISHED (on_finished; the owner forgets it). Every end goes through stop(), which acts
// only once; completions act only in the state they expect.
//
// Threads: the owner's mutex guards every member; the owner holds it for every call, and every
// completion (file service, socket) takes it first. The ready callback of start() and the
// "Error opening file" log run outside it. One socket or file operation at most is pending.
//
// A download with overwrite writes into a temporary file beside the target, which replaces the
// target only when the transfer completes and is removed otherwise, so a failed or halted
// transfer leaves the old file as it was. The temporary file is always a new one: its name
// carries a random part, fits the file system's name limit, and it is created exclusively, so
// no file already in the folder is ever written, renamed or removed in its place. An upload
// opens its file for reading only.
//
// Every download that completes (to a new name, resumed, or replacing) has its file synced, then
// its folder, before 2065 is reported, so the report means the bytes are on the disk; a sync
// that fails reports the failure's code instead (2052 for an I/O error, 2060 for a full disk).
// The syncs (and the rename of a replacement) run on the file service's thread, outside the
// owner's mutex: a slow disk holds no other caller. Meanwhile the transfer is FINISHING (its
// queries answer, a halt changes nothing) and it lingers only once the report is made.
//
// A halt ends the transfer 500 ms after it was asked for (the closing grace), whatever still
// arrives: a server that ignores the stop cannot keep writing into the file.
#pragma once

#include "corvelant_common_lib/src/filetransfer/file_service.h"
#include "corvelant_common_lib/src/filetransfer/transfer_rate_floor.h"
#include "packet/bandwidth.h"

#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace com::corvelant::commonlib {

enum class Sending_Side : int32_t { LOCAL_IS_SENDING = 0, REMOTE_IS_SENDING = 1 };
enum class File_Transfer_State : int32_t { INITIALISING = 0, TRANSFERRING = 1, FINISHING = 2, FINISHED = 3 };

struct File_Transfer_Immutable_Info {
    uint16_t transfer_id = 0;
    std::string file_name;
    std::string local_directory;  // ends in '/'
    std::string remote_directory;
    bool overwrite = false;
    bool resume = false;
    Sending_Side sending_side = Sending_Side::REMOTE_IS_SENDING;
    // What a download's caller knows before the server announces the size: the size the file
    // listing showed (a different announced size is refused with 2057) and the largest file it
    // takes (a larger one is refused with 2061); either before any byte is fetched.
    std::optional<uint64_t> expected_size;
    std::optional<uint64_t> max_size;
};

struct File_Transfer_Mutable_Info {
    uint64_t local_file_size = 0;
    uint64_t remote_file_size = 0;
    uint64_t total_size = 0;
    uint64_t start_offset = 0;
    uint64_t transferred = 0;
    uint16_t remote_transfer_id = 0;
    File_Transfer_State state = File_Transfer_State::INITIALISING;
};

// Result codes of the transfers (error group 8).
namespace ft_code {
constexpr uint32_t invalid_name = 2048, invalid_permissions = 2049, already_exists = 2050, not_found = 2051,
                   io_error = 2052, invalid_id = 2053, invalid_path = 2054, overwrite_excludes_resume = 2056,
                   invalid_size = 2057, in_use = 2058, could_not_connect = 2059, disk_full = 2060,
                   too_large = 2061, connection_lost = 2063, complete = 2065, canceled = 2066,
                   interrupted = 2067;
}

uint32_t file_error_to_code(const std::error_code& error);
// EPIPE, ENETDOWN, ENETRESET and ECONNRESET give 2063; anything else `fallback`.
uint32_t socket_error_to_code(int error_value, uint32_t fallback);
const char* file_transfer_code_text(uint32_t code);

class File_Transfer : public std::enable_shared_from_this<File_Transfer> {
public:
    using Status_Callback = std::function<void(uint16_t transfer_id, uint32_t code)>;
    using Finished_Callback = std::function<void(uint16_t transfer_id)>;
    using Ready_Callback =
        std::function<void(std::shared_ptr<const File_Transfer_Immutable_Info>, File_Transfer_Mutable_Info)>;
    using Deferred_Tasks = std::vector<std::function<void()>>;
    using Clock_Ns = std::function<int64_t()>;  // steady clock in nanoseconds

    static constexpr uint32_t kBlockBytes = 16384;
    static constexpr int64_t kOpeningTimeoutMs = 15000;
    static constexpr int64_t kIdleTimeoutMs = 10000;
    // A running transfer that moves less than this in a window ends like an idle one (2063).
    static constexpr int64_t kRateWindowMs = 60000;
    static constexpr uint64_t kMinBytesPerWindow = 4096;
    static constexpr int64_t kClosingGraceMs = 500;
    static constexpr int64_t kLingerMs = 30000;
    // Names tried for the temporary file of an overwriting download before giving up.
    static constexpr int kTemporaryNameAttempts = 8;

    // Made shared only (asynchronous steps hold the transfer through shared_from_this).
    static std::shared_ptr<File_Transfer> create(asyncfile::File_Service& files, boost::asio::io_context& io,
                                                 std::mutex& owner_mutex,
                                                 std::shared_ptr<const File_Transfer_Immutable_Info> info,
                                                 Status_Callback on_status, Finished_Callback on_finished,
                                                 Deferred_Tasks& deferred, Clock_Ns clock);
    ~File_Transfer();

    // All below: the owner's mutex is held.
    void start(bool overwrite, bool resume, Ready_Callback ready);
    // False when the transfer did not enter TRANSFERRING (wrong state or direction, or stopped
    // with 2057, with 2057 or 2061 for a size the caller did not expect, or with 2060 for more
    // than the target's file system has free); the owner then opens no connection.
    bool start_download(uint16_t server_transfer_id, uint64_t announced_size, uint32_t proto);
    bool start_upload(uint16_t server_transfer_id, uint64_t seek_position, uint32_t proto);
    void begin_io(boost::asio::ip::tcp::socket socket, Bandwidth_Limit_Leaf* connection_node,
                  Byte_History* connection_history);
    void request_halt();
    void set_remote_file_size(uint64_t size);
    // 3 once stopped (nothing changes); else stops with `code` and returns 0.
    uint32_t try_halt(uint32_t code, bool delete_file);
    void on_timer(int64_t now_ns);
    std::shared_ptr<const File_Transfer_Immutable_Info> get_immutable_info() const { return m_immutable; }
    File_Transfer_Mutable_Info get_progress_info() const { return m_mutable; }
    File_Transfer_State state() const { return m_mutable.state; }

private:
    File_Transfer(asyncfile::File_Service& files, boost::asio::io_context& io, std::mutex& owner_mutex,
                  std::shared_ptr<const File_Transfer_Immutable_Info> info, Status_Callback on_status,
                  Finished_Callback on_finished, Deferred_Tasks& deferred, Clock_Ns clock);

    std::string local_path() const { return m_immutable->local_directory + m_immutable->file_name; }
    bool uses_temporary() const;
    // A fresh name for the temporary file: hidden, beside the target, random, within the limit.
    std::string make_temporary_path() const;
    void open_file(const std::string& path, int access, int create, Ready_Callback ready);
    Byte_History::Clock::time_point history_time() const;
    void on_file_opened(std::error_code error, uint64_t size, Ready_Callback ready);
    void receive_next_block();
    void on_socket_read(const boost::system::error_code& error, size_t count, bool final_read);
    void on_file_written(std::error_code error, uint64_t written, uint64_t expected);
    void send_next_block();
    void on_file_read(std::error_code error, uint64_t count);
    void send_buffer(uint32_t end, uint32_t begin);
    void on_socket_written(const boost::system::error_code& error, size_t written, uint32_t end, uint32_t begin);
    void read_final();
    void stop(uint32_t code, bool delete_file);
    // The end of a completed download's finishing on the file thread: reports `code`.
    void on_finished_on_disk(uint32_t code);

    std::weak_ptr<File_Transfer> m_self_weak;
    Bandwidth_Limit_Leaf m_leaf;
    Byte_History m_history;
    std::shared_ptr<const File_Transfer_Immutable_Info> m_immutable;
    File_Transfer_Mutable_Info m_mutable;
    asyncfile::File_Handle m_file;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    int64_t m_last_activity;
    std::mutex& m_owner_mutex;
    Status_Callback m_on_status;
    Finished_Callback m_on_finished;
    Deferred_Tasks& m_deferred;
    Clock_Ns m_clock;
    boost::asio::io_context& m_io;
    Transfer_Rate_Floor m_rate_floor{kRateWindowMs, kMinBytesPerWindow};
    bool m_halt_requested = false;
    int64_t m_halt_at = 0;  // when the halt was asked for; the grace counts from here
    bool m_data_complete = false;
    bool m_finishing_on_disk = false;  // a completed download's syncs are still running
    bool m_stop_deletes = false;  // the delete flag of the stop, for an open that completes late
    std::string m_write_path;  // the temporary file of an overwriting download, else empty
    bool m_write_path_ours = false;  // created by this transfer (only then removed or renamed)
    int m_temporary_attempts = 0;
    std::array<uint8_t, kBlockBytes> m_buffer{};
};

}  // namespace com::corvelant::commonlib
