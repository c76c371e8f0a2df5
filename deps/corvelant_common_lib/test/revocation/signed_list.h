// Test fixtures: signed revocation-list replies under a test root, a getter whose replies the
// test hands in, and stepping of an I/O context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chain_issuer/chain_issuer.h"
#include "corvehttp/native_http.h"
#include "encryption/base64.h"
#include "encryption/ed25519.h"
#include "revocation/get_revocation_list_http.h"
#include "revocation_list.pb.h"

namespace revocation_test {

namespace native_http = com::corvelant::native_http;

inline uint64_t unix_now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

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

inline std::string key_bytes(uint8_t fill, size_t size = 32) { return std::string(size, static_cast<char>(fill)); }

inline com::corvelant3::cv3cert::Public_Key key_of(uint8_t fill) {
    std::string bytes = key_bytes(fill);
    return com::corvelant3::cv3cert::Public_Key::held(reinterpret_cast<const uint8_t*>(bytes.data()));
}

inline std::string list_body(const std::vector<std::string>& entries) {
    com::corvelant::revocation_list::RevocationList list;
    for (const auto& e : entries) list.add_list(e);
    return list.SerializeAsString();
}

// A list service's signing identity: a chain whose last block names `host`, valid around now.
struct Signer {
    chain_issuer::Chain_Issuer issuer;
    chain_issuer::Issued_Chain chain;
    uint64_t valid_from = 0, valid_until = 0;  // of the last block

    explicit Signer(const std::string& host, uint8_t last_kind = com::corvelant3::cv3cert::BLOCK_KIND_HOST,
                    int64_t from_offset = -3600, int64_t until_offset = 3600) {
        const uint64_t now = unix_now();
        valid_from = now + from_offset;
        valid_until = now + until_offset;
        chain = issuer.issue({{0, "list authority", now - 86400, now + 86400}, {last_kind, host, valid_from, valid_until}});
    }
    std::string certificate() const { return corvenative_crypto::base64_encode(chain.bytes); }
    std::string signature(const std::string& body, size_t size = 64) const {
        uint8_t sig[64];
        ed25519_sign_with_key(sig, reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                              chain.signer_public.data(), chain.signer_private.data());
        std::vector<uint8_t> bytes(sig, sig + 64);
        bytes.resize(size, 0);
        return corvenative_crypto::base64_encode(bytes);
    }
    // A 200 reply with both headers and the given cache-control (none when empty).
    native_http::Http_Reply_Impl reply(const std::string& body, const std::string& cache_control = {}) const {
        native_http::Response r;
        r.status = 200;
        r.body = body;
        r.headers["x-corvelant-cv3-signature"] = signature(body);
        r.headers["x-corvelant-cv3-certificate"] = certificate();
        if (!cache_control.empty()) r.headers["cache-control"] = cache_control;
        return native_http::Http_Reply_Impl(native_http::Error{}, r);
    }
};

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
