// A lookup client wired to loopback peers: the test DNS server, the test cvdns server and a
// scriptable named-lookup request. The client's I/O context runs on a thread of its own, like the
// lookup thread of the product.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "client/cvdns_client.h"
#include "dns/cvdns_test_server.h"
#include "dns/dns_test_server.h"

namespace cvdns_test {

namespace cvdns = com::corvelant::cvdns;

struct Lookup_Outcome {
    std::vector<cvdns::CVDNSHostTuple> results;
    std::string text;
    bool from_cvdns = false;
    bool at_candidate = false;
    uint32_t code = 99;
    bool on_lookup_thread = false;
    std::chrono::milliseconds elapsed{0};
};

// Answers named lookups from a table; names not in it get not_found. Counts the questions.
class Fake_Name_Request final : public cvdns::IServer_Name_Query_Request {
public:
    using Answer = std::pair<std::vector<std::string>, cvdns::servernames::Error>;
    Fake_Name_Request(boost::asio::io_context& io, std::shared_ptr<std::map<std::string, Answer>> table,
                      std::shared_ptr<std::vector<std::string>> asked)
        : io_(io), table_(std::move(table)), asked_(std::move(asked)) {}
    void request(const std::string& name, cvdns::Name_Answer_Callback callback) override {
        asked_->push_back(name);
        Answer answer{{}, cvdns::servernames::Error::not_found};
        if (const auto it = table_->find(name); it != table_->end()) answer = it->second;
        boost::asio::post(io_, [callback, answer] { callback(answer.first, answer.second); });
    }
    void cancel() override {}

private:
    boost::asio::io_context& io_;
    std::shared_ptr<std::map<std::string, Answer>> table_;
    std::shared_ptr<std::vector<std::string>> asked_;
};

// Waits (up to 5 s) until `condition` holds; for events that only a peer can see.
template <class Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

class Lookup_Harness {
public:
    explicit Lookup_Harness(cvdns::Address_Families families = {true, false},
                            std::function<void(cvdns::Lookup_Settings&)> adjust = {},
                            cvdns::Named_Server_Lookup_Info info = {})
        : families_(std::make_shared<cvdns::Address_Families>(families)) {
        settings.resolver.servers = std::vector<cvdns::Dns_Server>{{"127.0.0.1", dns.port(), dns.port()}};
        settings.resolver.fallback_servers.clear();
        settings.resolver.try_timeout_ms = 500;
        settings.cvdns_port = cvdns_server.port();
        settings.cvdns_timeout_ms = 1000;
        // Far beyond any step here: only the test of the deadline itself sets a short one.
        settings.lookup_deadline_ms = 60000;
        settings.probe = [f = families_] { return *f; };
        settings.make_name_request = [table = named, asked = named_asked](boost::asio::io_context& io,
                                                                           const cvdns::Named_Server_Lookup_Info&) {
            return std::make_unique<Fake_Name_Request>(io, table, asked);
        };
        if (adjust) adjust(settings);
        client = std::make_unique<cvdns::CVDNSClient>(io, info, settings);
        runner = std::thread([this] { io.run(); });
        lookup_thread = runner.get_id();
    }

    ~Lookup_Harness() {
        client->stop();
        guard.reset();
        runner.join();
        client.reset();
    }

    template <class Start>
    Lookup_Outcome wait_for(Start start) {
        auto promise = std::make_shared<std::promise<Lookup_Outcome>>();
        auto future = promise->get_future();
        const auto began = std::chrono::steady_clock::now();
        auto calls = std::make_shared<int>(0);
        start([this, promise, began, calls](const std::vector<cvdns::CVDNSHostTuple>& r, const std::string& t, bool f1,
                                            bool f2, uint32_t code) {
            if (++*calls > 1) {
                ADD_FAILURE() << "result callback called twice";
                return;
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            promise->set_value({r, t, f1, f2, code, std::this_thread::get_id() == lookup_thread, elapsed});
        });
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no result within 10 s";
            return {};
        }
        return future.get();
    }

    Lookup_Outcome resolve_address(const std::string& address) {
        return wait_for([&](cvdns::CVDNSResultCallback cb) { client->start_resolve_address(address, std::move(cb)); });
    }

    Lookup_Outcome resolve(const std::string& host, int port) {
        return wait_for([&](cvdns::CVDNSResultCallback cb) { client->start_resolve(host, port, std::move(cb)); });
    }

    void set_families(cvdns::Address_Families families) { *families_ = families; }

    cvtest::Dns_Test_Server dns;
    cvtest::Cvdns_Test_Server cvdns_server;
    std::shared_ptr<std::map<std::string, Fake_Name_Request::Answer>> named =
        std::make_shared<std::map<std::string, Fake_Name_Request::Answer>>();
    std::shared_ptr<std::vector<std::string>> named_asked = std::make_shared<std::vector<std::string>>();
    cvdns::Lookup_Settings settings;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
    std::unique_ptr<cvdns::CVDNSClient> client;
    std::thread runner;
    std::thread::id lookup_thread;

private:
    std::shared_ptr<cvdns::Address_Families> families_;
};

}  // namespace cvdns_test
