// A loopback list service for revocation tests across libraries: the signing identity of a list
// service (a chain under a test root whose last block names one host), signed replies, and an
// HTTP(S) server that serves both list paths, signed for its own host and port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain_issuer/chain_issuer.h"
#include "corvehttp/native_http.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "http/http_peers.h"

namespace revocation_test {

namespace native_http = com::corvelant::native_http;

inline uint64_t unix_now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

inline std::string key_bytes(uint8_t fill, size_t size = 32) { return std::string(size, static_cast<char>(fill)); }

inline com::corvelant3::cv3cert::Public_Key key_of(uint8_t fill) {
    std::string bytes = key_bytes(fill);
    return com::corvelant3::cv3cert::Public_Key::held(reinterpret_cast<const uint8_t*>(bytes.data()));
}

// A serialized list with these entries, in order.
std::string list_body(const std::vector<std::string>& entries);

// A list service's signing identity: a chain whose last block names `host`, valid around now.
struct Signer {
    chain_issuer::Chain_Issuer issuer;
    chain_issuer::Issued_Chain chain;
    uint64_t valid_from = 0, valid_until = 0;  // of the last block

    explicit Signer(const std::string& host, uint8_t last_kind = com::corvelant3::cv3cert::BLOCK_KIND_HOST,
                    int64_t from_offset = -3600, int64_t until_offset = 3600)
        : Signer(chain_issuer::Chain_Issuer(), host, last_kind, from_offset, until_offset) {}
    // The same under a given root (a copy of an issuer issues under the same root).
    Signer(chain_issuer::Chain_Issuer root, const std::string& host,
           uint8_t last_kind = com::corvelant3::cv3cert::BLOCK_KIND_HOST, int64_t from_offset = -3600,
           int64_t until_offset = 3600)
        : issuer(std::move(root)) {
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

// The list service on 127.0.0.1 (plain HTTP, or TLS with the given identity). It answers
// "/revocation-mycorvelantid" and "/revocation-certificates" with the entries set for each,
// signed under its own root for "127.0.0.1:<port>", with the chosen cache-control; every other
// path gets 404. A list that was never set is served empty. Any thread.
class Revocation_List_Peer {
public:
    static constexpr const char* ACCOUNT_ID_PATH = "/revocation-mycorvelantid";
    static constexpr const char* CERTIFICATE_PATH = "/revocation-certificates";

    // Signs under `root` when given (shared with other peers of a test), else under its own.
    explicit Revocation_List_Peer(std::optional<cvtest::http::TlsIdentity> tls = std::nullopt,
                                  std::optional<chain_issuer::Chain_Issuer> root = std::nullopt);

    void set_account_ids(std::vector<std::string> entries);
    void set_certificates(std::vector<std::string> entries);
    // Empty: no cache-control header.
    void set_cache_control(std::string value);

    // "http(s)://127.0.0.1:<port>", the base the two paths are appended to.
    std::string base_url() const;
    // The root the replies' chains are issued under.
    com::corvelant3::cv3cert::Root_Key_Record root() const { return m_signer->issuer.root(); }
    std::vector<cvtest::http::ReceivedRequest> requests() const { return m_server->requests(); }

private:
    cvtest::http::Reply answer(const cvtest::http::ReceivedRequest& request);

    const bool m_tls;
    mutable std::mutex m_lock;
    std::vector<std::string> m_account_ids;
    std::vector<std::string> m_certificates;
    std::string m_cache_control;
    std::unique_ptr<Signer> m_signer;  // made once the port is known, before any request is served
    std::unique_ptr<cvtest::http::HttpServer> m_server;
};

}  // namespace revocation_test
