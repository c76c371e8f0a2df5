/*
 * Serves scripted file transfers on a loopback port. One thread accepts connections and starts a
 * worker for each; the worker reads a key, copies the job offered under it and then either streams
 * the job's bytes or collects what the client sends. One mutex guards the jobs, results, open
 * sockets and flags, and changed_ wakes those waiting for an upload or for the end of a stall.
 * Offer a job before the client connects, because a key is matched only as its bytes arrive.
 */
#include "file_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace cvtest {

namespace {

// Repeats until everything is sent, since send may take only part of the data. MSG_NOSIGNAL turns
// a connection closed by the client into a false result instead of a SIGPIPE that would end the
// process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FileEndpoint::FileEndpoint() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("file endpoint: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so bind picks a free one and getsockname writes it back into
    // addr.
    socklen_t len = sizeof(addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("file endpoint: bind");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and nothing below can throw any more.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. The flag and the shutdowns wake workers blocked on a socket, the notification
// wakes stalled ones, and the acceptor is joined before the workers are collected so that none can
// be added afterwards.
FileEndpoint::~FileEndpoint() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    // Joined without the lock, because a worker needs the mutex to finish.
    for (auto& worker : workers) worker.join();
}

// A second offer under the same key replaces the first. A connection that already matched goes on
// with its own copy.
void FileEndpoint::offer(const std::string& key, FileJob job) {
    std::lock_guard lock(mutex_);
    jobs_[key] = std::move(job);
}

int FileEndpoint::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<std::string> FileEndpoint::keysSeen() const {
    std::lock_guard lock(mutex_);
    return keys_seen_;
}

std::optional<std::string> FileEndpoint::waitReceived(const std::string& key, int timeout_ms) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return received_.count(key) > 0; }))
        return std::nullopt;
    // Returns a copy and keeps the entry, so asking again answers at once; a later upload under
    // the same key overwrites it.
    return received_[key];
}

void FileEndpoint::acceptLoop() {
    while (true) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // Checked under the destructor's lock: either the destructor finds this socket in
        // open_fds_ and shuts it down, or the flag is seen here.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FileEndpoint::closeStalled() {
    {
        std::lock_guard lock(mutex_);
        stalls_closed_ = true;
    }
    changed_.notify_all();
}

void FileEndpoint::serve(int fd) {
    std::string key;
    std::optional<FileJob> job;
    char c;
    // Reads one byte at a time so that upload data behind the key stays in the socket. The
    // shortest offered key wins: with "ab" and "abc" on offer, "ab" matches first. After 256 bytes
    // without a match the connection is closed.
    while (!job && key.size() < 256) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        key.push_back(c);
        std::lock_guard lock(mutex_);
        auto it = jobs_.find(key);
        if (it != jobs_.end()) job = it->second;
    }
    {
        std::lock_guard lock(mutex_);
        ++connections_;
        keys_seen_.push_back(key);
    }
    // Removing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that has since been reused.
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        ::close(fd);
    };
    auto stall = [&] {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || stalls_closed_; });
    };
    if (!job) return finish();
    if (job->direction == FileJob::Direction::receive) {
        std::string got;
        char buffer[65536];
        while (true) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR) continue;
            // An orderly close and an error both end the upload, and whatever arrived until then
            // is stored.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            received_[key] = std::move(got);
        }
        changed_.notify_all();
        return finish();
    }
    std::string_view out = job->sharedData ? std::string_view(*job->sharedData) : std::string_view(job->data);
    // An offset at or past the end gives an empty view; substr would throw for one past the end.
    out = job->offset < out.size() ? out.substr(job->offset) : std::string_view();
    // The smallest bound wins: 100 bytes at offset 40 leave 60, and closeAfterBytes of 10 sends 10
    // of them. If both bounds are set, the connection stalls rather than closes.
    size_t limit = out.size();
    if (job->closeAfterBytes) limit = std::min(limit, *job->closeAfterBytes);
    if (job->stallAfterBytes) limit = std::min(limit, *job->stallAfterBytes);
    // With no data this can be 0, but then limit is 0 too and the loop does not run. A limit of
    // 150000 in chunks of 65536 goes out as 65536, 65536 and 18928 bytes.
    const size_t chunk = job->chunkBytes ? job->chunkBytes : out.size();
    bool ok = true;
    for (size_t sent = 0; ok && sent < limit; sent += chunk) {
        ok = sendAll(fd, out.data() + sent, std::min(chunk, limit - sent));
    }
    if (ok && job->stallAfterBytes) return stall(), finish();
    if (ok && !job->closeAfterBytes && !job->extraBytes.empty()) {
        ok = sendAll(fd, job->extraBytes.data(), job->extraBytes.size());
        if (ok) return stall(), finish();  // the client must notice the surplus by itself
    }
    finish();
}

}  // namespace cvtest
