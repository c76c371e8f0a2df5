// The library's owner of all file transfers: hands out transfer ids (1..4096), creates the
// transfers, forwards the server's announcements, connects each transfer's TCP connection and
// writes its key, refills the bandwidth tree and drives every transfer's timer from a 62 ms
// tick, and reports every transfer's end once through the status callback.
//
// Threads: any thread may call; one mutex guards the manager and all its transfers. Sockets,
// file completions and the tick run on the manager's own I/O thread. Status reports are queued
// under the mutex and delivered on the I/O thread (or by stopAll on the caller's), never under it.
//
// Bandwidth limits are settings of the manager (root and per connection), unlimited by default.
//
// A transfer belongs to the connection that requested it. Ids are unique in the manager, but
// whatever comes from a connection (its server's announcements and statuses, its user's halts)
// names a transfer by (connection, id): an id of another connection's transfer is answered with
// 2053 and changes nothing, so one server cannot steer or end another server's transfers.
#pragma once

#include "corvelant_common_lib/src/filetransfer/file_service.h"
#include "corvelant_common_lib/src/filetransfer/file_transfer.h"
#include "corvelant_client_lib/src/filetransfer/transfer_statistics.h"
#include "packet/bandwidth.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FileManager : public TransferStatisticsSource {
public:
    using Transfer = com::corvelant::commonlib::File_Transfer;
    using ImmutableInfo = com::corvelant::commonlib::File_Transfer_Immutable_Info;
    using Progress = com::corvelant::commonlib::File_Transfer_Mutable_Info;
    using ReadyCallback = Transfer::Ready_Callback;
    // (transfer id, code, text of the code, remote file size, connection handler id)
    using StatusCallback = std::function<void(uint16_t, uint32_t, const char*, uint64_t, uint64_t)>;

    static constexpr uint16_t kMaxTransferId = 4096;
    static constexpr int kTickMs = 62;

    struct Settings {
        uint64_t root_send_bps = Bandwidth_Limit_Leaf::kUnlimited;
        uint64_t root_receive_bps = Bandwidth_Limit_Leaf::kUnlimited;
        uint64_t connection_send_bps = Bandwidth_Limit_Leaf::kUnlimited;
        uint64_t connection_receive_bps = Bandwidth_Limit_Leaf::kUnlimited;
        // Steady clock in nanoseconds; tests pass a fake one.
        std::function<int64_t()> clock;
        // False: no tick timer runs; the owner (a test) calls tick().
        bool tick_timer = true;
    };

    struct StartResult {
        uint32_t code = 0;
        bool halted_by_user = false;
        bool delete_file = false;
        std::optional<std::string> return_code;
    };
    struct HaltResult {
        uint32_t code = 0;
        uint16_t remote_transfer_id = 0;
    };

    FileManager(StatusCallback on_status, Settings settings);
    explicit FileManager(StatusCallback on_status) : FileManager(std::move(on_status), Settings{}) {}
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    void registerConnection(uint64_t handler_id);
    // Halts each of the connection's transfers with 2067.
    void unregisterConnection(uint64_t handler_id);
    // Halts every transfer with 2067, delivers their reports and stops the threads. Not from
    // the status callback.
    void stopAll();

    // What the caller knows of the file (ImmutableInfo::expected_size, max_size) is checked against
    // the size the server announces.
    struct Expectation {
        std::optional<uint64_t> size;
        std::optional<uint64_t> max_size;
    };
    [[nodiscard]] uint32_t requestDownload(const std::string& local_directory, const std::string& file_name,
                                           const std::string& remote_directory, uint64_t handler_id, bool overwrite,
                                           bool resume, uint16_t* transfer_id, ReadyCallback ready,
                                           Expectation expect = {});
    // Test-only: the library itself never creates an upload.
    [[nodiscard]] uint32_t createUploadForTest(const std::string& local_directory, const std::string& file_name,
                                               const std::string& remote_directory, uint64_t handler_id,
                                               uint16_t* transfer_id, ReadyCallback ready);

    // Each of these acts only on a transfer of `handler_id`; another's id answers 2053.
    HaltResult haltTransfer(uint64_t handler_id, uint16_t transfer_id, bool delete_file,
                            std::optional<std::string> return_code);
    [[nodiscard]] uint32_t haltTransferWithCode(uint64_t handler_id, uint16_t transfer_id, bool delete_file,
                                                uint32_t code);
    // `ip` as announced (a list; the first entry counts); `server_ip` the voice server's address.
    // A refused address ends the transfer with 2059 and is logged.
    StartResult startDownload(uint64_t handler_id, uint16_t transfer_id, uint64_t size, uint16_t server_transfer_id,
                              const std::string& ftkey, const std::string& ip, uint32_t port, uint32_t proto,
                              const std::string& server_ip);
    StartResult startUpload(uint64_t handler_id, uint16_t transfer_id, uint64_t seek_position,
                            uint16_t server_transfer_id, const std::string& ftkey, const std::string& ip,
                            uint32_t port, uint32_t proto, const std::string& server_ip);
    [[nodiscard]] uint32_t onServerStatus(uint64_t handler_id, uint16_t transfer_id, uint64_t size, uint32_t status);
    [[nodiscard]] uint32_t getTransferInfo(uint16_t transfer_id, std::shared_ptr<const ImmutableInfo>& info);
    [[nodiscard]] uint32_t getTransferProgress(uint16_t transfer_id, Progress& progress);
    // Bytes per second of a connection's transfers over the last `seconds`; 0 when unknown.
    double connectionRate(uint64_t handler_id, uint32_t seconds, bool sent);
    // A connection's file-transfer figures (connection properties 62 to 65): rates over the last
    // second and totals since it registered; all 0 for an unknown connection.
    struct ConnectionStatistics {
        double bandwidth_sent_bps = 0;
        double bandwidth_received_bps = 0;
        uint64_t bytes_received_total = 0;
        uint64_t bytes_sent_total = 0;
    };
    ConnectionStatistics connectionStatistics(uint64_t handler_id);
    uint32_t transferStatistics(uint64_t handlerId, TransferStatistics& out) override;

    // One tick: refill the bandwidth tree, run every transfer's timer, run the deferred tasks.
    void tick();
    // Test probe: deferred tasks waiting for the next tick (a transfer refused by its budget).
    size_t deferredTaskCount();
    boost::asio::io_context& ioContext() { return m_io; }
    com::corvelant::asyncfile::File_Service& fileService() { return m_files; }

private:
    struct Connection {
        std::unique_ptr<Bandwidth_Limit_Leaf> node;
        std::unique_ptr<Byte_History> history;
    };
    struct Entry {
        std::shared_ptr<Transfer> transfer;
        uint64_t handler_id = 0;
        std::shared_ptr<boost::asio::ip::tcp::socket> connecting;  // until handed to the transfer
        bool halted_by_user = false;
        bool delete_file = false;
        std::optional<std::string> return_code;
    };
    struct Report {
        uint16_t transfer_id;
        uint32_t code;
        uint64_t remote_file_size;
        uint64_t handler_id;
    };

    uint32_t createTransfer(const std::string& local_directory, const std::string& file_name,
                            const std::string& remote_directory, uint64_t handler_id, bool overwrite, bool resume,
                            com::corvelant::commonlib::Sending_Side side, uint16_t* transfer_id,
                            ReadyCallback ready, Expectation expect = {});
    // Under the mutex: the transfer `transfer_id` if it is `handler_id`'s, else null.
    Entry* findOwned(uint64_t handler_id, uint16_t transfer_id);
    StartResult start(bool download, uint64_t handler_id, uint16_t transfer_id, uint64_t value,
                      uint16_t server_transfer_id, const std::string& ftkey, const std::string& ip, uint32_t port,
                      uint32_t proto, const std::string& server_ip);
    void connect(uint16_t transfer_id, Entry& entry, const boost::asio::ip::tcp::endpoint& to,
                 const std::string& ftkey);
    void closeConnecting(Entry& entry);
    void onTransferStatus(uint16_t transfer_id, uint32_t code);
    void deliverReports();
    void armTimer();
    int64_t now() const { return m_clock(); }

    StatusCallback m_on_status;
    std::function<int64_t()> m_clock;
    Settings m_settings;

    boost::asio::io_context m_io;
    com::corvelant::asyncfile::File_Service m_files{m_io};

    std::mutex m_mutex;  // guards everything below and every transfer
    bool m_running = true;
    Bandwidth_Limit_Leaf m_root;
    std::map<uint64_t, Connection> m_connections;
    std::map<uint16_t, Entry> m_transfers;
    std::vector<uint16_t> m_free_ids;
    Transfer::Deferred_Tasks m_deferred;
    std::vector<uint16_t> m_finished;
    std::vector<Report> m_reports;

    std::optional<boost::asio::steady_timer> m_timer;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::thread m_thread;
};
