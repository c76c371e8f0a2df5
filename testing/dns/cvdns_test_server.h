// A cvdns server for tests on 127.0.0.1 (and [::1] on the same port when available). It reads one
// question per connection (a name ended by LF CR CR CR LF), answers from a table and closes. An
// entry can instead keep the connection open after answering, or close without answering.
// Unknown names are answered "404". Thread-safe; runs its own thread until destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cvtest {

struct Cvdns_Entry {
    enum class Mode { answer_and_close, answer_and_hold, close_silently };
    std::string answer;
    Mode mode = Mode::answer_and_close;
};

class Cvdns_Test_Server {
public:
    Cvdns_Test_Server();
    ~Cvdns_Test_Server();
    Cvdns_Test_Server(const Cvdns_Test_Server&) = delete;
    Cvdns_Test_Server& operator=(const Cvdns_Test_Server&) = delete;

    uint16_t port() const;
    bool has_ipv6() const;  // also listening on [::1]

    void set(const std::string& name, Cvdns_Entry entry);
    void set_answer(const std::string& name, const std::string& answer);

    // Every question received, as the raw bytes read up to and including the terminator.
    std::vector<std::string> raw_questions() const;
    // The names asked, without terminator, in order.
    std::vector<std::string> names() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cvtest
