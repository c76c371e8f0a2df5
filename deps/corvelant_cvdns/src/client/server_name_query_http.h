// The named-lookup request over the HTTP client: one GET per nickname on the lookup's I/O context.
// Every request is answered exactly once: by the reply, by "request failed" when the HTTP client
// refuses it, or by "request failed" when cancel() drops it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <mutex>

#include "client/cvdns_types.h"
#include "client/server_name_query.h"
#include "corvehttp/native_http.h"

namespace com::corvelant::cvdns {

class Server_Name_Query_Request_Http final : public IServer_Name_Query_Request {
public:
    // `setting` is handed to the HTTP client (its time-out in seconds).
    Server_Name_Query_Request_Http(boost::asio::io_context& io, const Named_Server_Lookup_Info& info, int setting);
    ~Server_Name_Query_Request_Http() override;

    void request(const std::string& name, Name_Answer_Callback callback) override;
    void cancel() override;

    const std::string& base_address() const { return base_; }

private:
    // Callbacks of requests not answered yet, by request number; shared with the reply handlers.
    struct Pending {
        std::mutex lock;
        uint64_t next = 0;
        std::map<uint64_t, Name_Answer_Callback> callbacks;
        Name_Answer_Callback take(uint64_t id);
    };

    boost::asio::io_context& io_;
    std::string base_;
    native_http::Http_Client client_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace com::corvelant::cvdns
