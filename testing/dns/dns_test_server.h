// A DNS server on 127.0.0.1 for tests: answers A, AAAA and SRV questions from a table over UDP and
// TCP (the same port). Unknown names get NXDOMAIN. An entry can stay silent, answer late, carry an
// error code, or be too long for UDP (the UDP answer is then truncated and the client retries over
// TCP). Thread-safe; the server runs its own thread until destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cvtest {

struct Dns_Srv_Record {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    std::string target;
};

struct Dns_Entry {
    std::vector<std::string> addresses;  // A or AAAA answers (numeric text)
    std::vector<Dns_Srv_Record> srv;
    int rcode = 0;                       // 0 NOERROR, 2 SERVFAIL, 3 NXDOMAIN, 5 REFUSED
    bool silent = false;                 // never answer
    bool truncate_udp = false;           // set TC over UDP, answer in full over TCP
    std::chrono::milliseconds delay{0};  // answer this much later
};

class Dns_Test_Server {
public:
    static constexpr int type_a = 1;
    static constexpr int type_aaaa = 28;
    static constexpr int type_srv = 33;

    Dns_Test_Server();
    ~Dns_Test_Server();
    Dns_Test_Server(const Dns_Test_Server&) = delete;
    Dns_Test_Server& operator=(const Dns_Test_Server&) = delete;

    uint16_t port() const;  // UDP and TCP

    // Names compare case-insensitively and without a trailing dot.
    void set(const std::string& name, int type, Dns_Entry entry);
    void set_a(const std::string& name, std::vector<std::string> addresses);
    void set_aaaa(const std::string& name, std::vector<std::string> addresses);
    void set_srv(const std::string& name, std::vector<Dns_Srv_Record> records);

    // Questions received so far, as "name/TYPE" (TYPE is A, AAAA, SRV or the number), in order.
    std::vector<std::string> questions() const;
    size_t tcp_questions() const;
    void clear_questions();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cvtest
