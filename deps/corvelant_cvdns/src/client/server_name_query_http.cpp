#include "client/server_name_query_http.h"

#include <boost/asio/post.hpp>

namespace com::corvelant::cvdns {

Name_Answer_Callback Server_Name_Query_Request_Http::Pending::take(uint64_t id) {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = callbacks.find(id);
    if (it == callbacks.end()) return nullptr;
    auto callback = std::move(it->second);
    callbacks.erase(it);
    return callback;
}

Server_Name_Query_Request_Http::Server_Name_Query_Request_Http(boost::asio::io_context& io,
                                                               const Named_Server_Lookup_Info& info, int setting)
    : io_(io), base_(named_lookup_base(info.url)), client_(native_http::Http_Client::create(io, setting)) {}

Server_Name_Query_Request_Http::~Server_Name_Query_Request_Http() = default;

void Server_Name_Query_Request_Http::request(const std::string& name, Name_Answer_Callback callback) {
    if (!callback) return;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        id = pending_->next++;
        pending_->callbacks.emplace(id, std::move(callback));
    }
    std::weak_ptr<Pending> weak = pending_;
    const bool queued = client_.get(named_lookup_url(base_, name), {}, [weak, id](const native_http::Http_Reply& reply) {
        const auto pending = weak.lock();
        if (!pending) return;
        const auto answer = pending->take(id);
        if (!answer) return;
        const auto [lines, error] = evaluate_named_lookup_reply(
            reply.ok() ? static_cast<uint32_t>(reply.status()) : 0, reply.ok() ? reply.body() : std::string());
        answer(lines, error);
    });
    if (!queued) {
        // Refused (a URL the client cannot parse, or a cancelled client): answer it as failed.
        if (auto answer = pending_->take(id)) {
            boost::asio::post(io_, [answer] { answer({}, servernames::Error::request_failed); });
        }
    }
}

void Server_Name_Query_Request_Http::cancel() {
    client_.cancel_all();
    // The HTTP client drops waiting requests without a callback: answer them here, once.
    std::map<uint64_t, Name_Answer_Callback> dropped;
    {
        std::lock_guard<std::mutex> guard(pending_->lock);
        dropped.swap(pending_->callbacks);
    }
    for (auto& [_, answer] : dropped) {
        boost::asio::post(io_, [answer = std::move(answer)] { answer({}, servernames::Error::request_failed); });
    }
}

}  // namespace com::corvelant::cvdns
