// The server side of file-transfer connections for tests, on 127.0.0.1. A test offers a job
// under a key; a connection first sends the key text (matched byte by byte against the offered
// keys), then the endpoint streams the job's bytes (download) or accepts bytes until the client
// closes its sending side (upload). Faults: close early, stall (keep the connection open and
// silent until the endpoint goes), send more than announced, send nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cvtest {

struct FileJob {
    enum class Direction { send, receive };
    Direction direction = Direction::send;
    std::string data;     // send: the whole server file
    std::shared_ptr<const std::string> sharedData;  // send: used instead of `data` when set (large files)
    uint64_t offset = 0;  // send: where the client's seek position starts
    std::optional<size_t> closeAfterBytes;  // send: close after this many bytes
    std::optional<size_t> stallAfterBytes;  // send: go silent after this many, keep the connection
    std::string extraBytes;                 // send: appended after the announced data
    // send: bytes per write; 0 sends all at once
    size_t chunkBytes = 65536;

    static FileJob sending(std::string data = {}, uint64_t offset = 0) {
        FileJob job;
        job.data = std::move(data);
        job.offset = offset;
        return job;
    }
    static FileJob receiving() {
        FileJob job;
        job.direction = Direction::receive;
        return job;
    }
};

class FileEndpoint {
public:
    FileEndpoint();  // listens on 127.0.0.1, a free port
    ~FileEndpoint();
    FileEndpoint(const FileEndpoint&) = delete;
    FileEndpoint& operator=(const FileEndpoint&) = delete;

    uint16_t port() const { return port_; }
    void offer(const std::string& key, FileJob job);

    // Bytes received under `key` once the client closed, or nullopt when that did not happen
    // within `timeout_ms` (a bound on a hang, not a timing assertion).
    std::optional<std::string> waitReceived(const std::string& key, int timeout_ms);
    // Ends every stall, now and later: the stalled connections close, as a server that went away.
    void closeStalled();
    // Connections that sent a key (known or not).
    int connections() const;
    std::vector<std::string> keysSeen() const;

private:
    void acceptLoop();
    void serve(int fd);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool stalls_closed_ = false;
    std::map<std::string, FileJob> jobs_;
    std::map<std::string, std::string> received_;
    std::vector<std::string> keys_seen_;
    int connections_ = 0;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace cvtest
