// A loopback update service over TLS on 127.0.0.1 (port 0): serves the files a test puts under
// "<path>linux/x64/<channel>/<name>" and answers 404 for anything else. Each file has a switch that
// makes the service misbehave in one way, and every request is recorded. Tests only; the service
// serves each connection on a thread of its own until it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/http_peers.h"

namespace update_service {

enum class Misbehaviour {
    none,            // 200 with the file's bytes
    status,          // the switch's status with an empty body (a Location field for 3xx)
    garbage,         // 200 with bytes that are no JSON and no patch
    empty,           // 200 with an empty body
    endless_chunked, // 200, chunked, chunks without end
    endless_close,   // 200 without a length, bytes without end
    trickle,         // 200 with the right length, one byte per interval
    silence,         // accepts the request and never answers
    reset,           // the head and half the body, then a reset
    huge_header,     // a head longer than 8192 bytes
};

struct File_Switch {
    Misbehaviour misbehaviour = Misbehaviour::none;
    int status = 500;
    std::chrono::milliseconds interval{10};  // of trickle
};

class Update_Server {
public:
    // `path` begins and ends with "/".
    Update_Server(cvtest::http::TlsIdentity identity, std::string path = "/");
    ~Update_Server();

    // The file `name` of the channel's folder ("info.json", "1-2.patch").
    void put(const std::string& channel, const std::string& name, std::string bytes);
    void remove(const std::string& channel, const std::string& name);
    void set_switch(const std::string& channel, const std::string& name, File_Switch file_switch);

    // "127.0.0.1:<port>".
    std::string host() const;
    const std::string& path() const { return m_path; }
    // Request targets in the order they arrived.
    std::vector<std::string> targets() const;
    std::vector<cvtest::http::ReceivedRequest> requests() const { return m_server->requests(); }

private:
    cvtest::http::Reply answer(const cvtest::http::ReceivedRequest& request);
    std::string key(const std::string& channel, const std::string& name) const;

    const std::string m_path;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;        // by target, guarded by m_mutex
    std::map<std::string, File_Switch> m_switches;      // by target, guarded by m_mutex
    std::unique_ptr<cvtest::http::HttpServer> m_server;  // last: its threads use the maps
};

}  // namespace update_service
