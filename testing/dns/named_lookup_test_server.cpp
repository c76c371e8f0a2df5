#include "dns/named_lookup_test_server.h"

namespace cvtest {

namespace {

std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

Named_Lookup_Test_Server::Named_Lookup_Test_Server() {
    server_ = std::make_unique<http::HttpServer>([table = table_](const http::ReceivedRequest& request) {
        std::pair<int, std::string> answer{404, ""};
        const std::string prefix = "/api/lookup?name=";
        {
            std::lock_guard<std::mutex> guard(table->lock);
            table->targets.push_back(request.target);
            if (request.method == "GET" && request.target.rfind(prefix, 0) == 0) {
                const auto it = table->answers.find(percent_decode(request.target.substr(prefix.size())));
                if (it != table->answers.end()) answer = it->second;
            }
        }
        return http::Reply::send(http::response(answer.first, answer.second, {}, answer.first == 200 ? "OK" : "Status"));
    });
}

std::string Named_Lookup_Test_Server::base() const { return server_->url("/api"); }

void Named_Lookup_Test_Server::set(const std::string& nickname, int status, const std::string& body) {
    std::lock_guard<std::mutex> guard(table_->lock);
    table_->answers[nickname] = {status, body};
}

std::vector<std::string> Named_Lookup_Test_Server::targets() const {
    std::lock_guard<std::mutex> guard(table_->lock);
    return table_->targets;
}

}  // namespace cvtest
