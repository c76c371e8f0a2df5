/*
 * Serves files held in memory through a TLS test server and can be told, file by file, to answer
 * badly. put, remove and set_switch edit two maps under one mutex, both keyed by the full request
 * target. For each request answer() copies what it needs under that mutex and builds the reply
 * after releasing it, so later edits affect later requests only.
 */
#include "update_service/update_server.h"

namespace update_service {

using cvtest::http::Reply;

// The handler keeps `this`, so the object must stay at its address while the server runs.
Update_Server::Update_Server(cvtest::http::TlsIdentity identity, std::string path)
    : m_path(std::move(path)),
      m_server(std::make_unique<cvtest::http::HttpServer>(
          [this](const cvtest::http::ReceivedRequest& request) { return answer(request); }, std::move(identity))) {}

// The destructor body runs before any member is destroyed, so the server is stopped while the maps
// and mutex its handler uses still exist.
Update_Server::~Update_Server() { m_server->stop(); }

// With the path "/updates/" this gives "/updates/linux/x64/latest/info.json". The path needs its
// own closing slash, as none is added.
std::string Update_Server::key(const std::string& channel, const std::string& name) const {
    return m_path + "linux/x64/" + channel + "/" + name;
}

void Update_Server::put(const std::string& channel, const std::string& name, std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_files[key(channel, name)] = std::move(bytes);
}

void Update_Server::remove(const std::string& channel, const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_files.erase(key(channel, name));
}

// Switches live apart from the files, so remove() leaves them in place; setting Misbehaviour::none
// restores the normal answer.
void Update_Server::set_switch(const std::string& channel, const std::string& name, File_Switch file_switch) {
    std::lock_guard lock(m_mutex);
    m_switches[key(channel, name)] = file_switch;
}

std::string Update_Server::host() const { return "127.0.0.1:" + std::to_string(m_server->port()); }

std::vector<std::string> Update_Server::targets() const {
    std::vector<std::string> out;
    for (const auto& request : m_server->requests()) out.push_back(request.target);
    return out;
}

Reply Update_Server::answer(const cvtest::http::ReceivedRequest& request) {
    std::string body;
    File_Switch file_switch;
    {
        std::lock_guard lock(m_mutex);
        auto file = m_files.find(request.target);
        auto found = m_switches.find(request.target);
        if (found != m_switches.end()) file_switch = found->second;
        // A missing file gives 404 only when no misbehaviour is set, so a test can switch a name
        // that was never put.
        if (file == m_files.end() && file_switch.misbehaviour == Misbehaviour::none)
            return Reply::send(cvtest::http::response(404, "", "", "Not Found"), Reply::After::close);
        if (file != m_files.end()) body = file->second;
    }
    using cvtest::http::response;
    switch (file_switch.misbehaviour) {
        case Misbehaviour::none: return Reply::send(response(200, body), Reply::After::close);
        // A status such as 302 also gets a Location on port 1 of this machine; for one such as 503
        // the header is left out.
        case Misbehaviour::status: {
            const std::string location =
                file_switch.status / 100 == 3 ? "Location: https://127.0.0.1:1" + request.target + "\r\n" : "";
            return Reply::send(response(file_switch.status, "", location, "Refused"), Reply::After::close);
        }
        case Misbehaviour::garbage:
            // The length is explicit because the text holds a NUL, at which a C string would end.
            return Reply::send(response(200, std::string("\x89garbage\x00\xff{[", 13)), Reply::After::close);
        case Misbehaviour::empty: return Reply::send(response(200, ""), Reply::After::close);
        case Misbehaviour::endless_chunked: {
            Reply reply = Reply::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Reply::After::close);
            // Chunk sizes are hexadecimal, so "4000" matches the 0x4000 bytes sent. The closing
            // zero-size chunk never comes.
            reply.more = [] { return "4000\r\n" + std::string(0x4000, 'x') + "\r\n"; };
            return reply;
        }
        case Misbehaviour::endless_close: {
            // Without a length or chunks, only the closing of the connection would mark the body's
            // end.
            Reply reply = Reply::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", Reply::After::close);
            reply.more = [] { return std::string(0x4000, 'x'); };
            return reply;
        }
        case Misbehaviour::trickle: {
            Reply reply = Reply::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n",
                                      Reply::After::close);
            // Each call hands out one byte: "abc" gives a, b, c and then empty strings. The body
            // is captured by copy because the lambda outlives this call.
            reply.more = [body, at = size_t{0}]() mutable {
                return at < body.size() ? std::string(1, body[at++]) : std::string();
            };
            reply.more_interval = file_switch.interval;
            return reply;
        }
        case Misbehaviour::silence: return Reply::silence();
        case Misbehaviour::reset: {
            const std::string whole = response(200, body.empty() ? std::string(4096, 'x') : body);
            Reply reply = Reply::send(whole, Reply::After::reset);
            reply.cut_after = whole.size() - (body.empty() ? 2048 : body.size() / 2);
            return reply;
        }
        case Misbehaviour::huge_header:
            return Reply::send(response(200, body, "X-Padding: " + std::string(9000, 'p') + "\r\n"),
                               Reply::After::close);
    }
    // Reached only by a value outside the cases above, since each of them returns.
    return Reply::send(response(500, ""), Reply::After::close);
}

}  // namespace update_service
