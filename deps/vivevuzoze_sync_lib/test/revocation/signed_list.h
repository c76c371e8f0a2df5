// Test fixtures: signed revocation-list replies under a test root (from the loopback list
// service's helpers), a getter whose replies the test hands in, and stepping of an I/O context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvehttp/native_http.h"
#include "revocation/get_revocation_list_http.h"
#include "revocation_list.pb.h"
#include "revocation_peer/revocation_peer.h"

namespace revocation_test {

// One handler of the I/O context (waiting up to 5 s), or all that are ready; an I/O context that
// ran out of work stays stopped until restarted, so both restart it first.
inline size_t run_one(boost::asio::io_context& io) {
    io.restart();
    return io.run_one_for(std::chrono::seconds(5));
}
inline size_t poll(boost::asio::io_context& io) {
    io.restart();
    return io.poll();
}

// A getter that keeps each request's callback for the test to answer.
class Scripted_Getter : public com::corvelant3::cv_common::IRevocation_List_HTTP_Get_Data {
public:
    struct State {
        bool accept = true;
        std::vector<std::string> urls;
        std::vector<Reply_Callback> pending;
        int cancels = 0;
    };
    explicit Scripted_Getter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool get(const std::string& url, Reply_Callback callback) override {
        m_state->urls.push_back(url);
        if (!m_state->accept) return false;
        m_state->pending.push_back(std::move(callback));
        return true;
    }
    void cancel() override { ++m_state->cancels; }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace revocation_test
