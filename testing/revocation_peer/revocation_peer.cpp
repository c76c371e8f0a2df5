#include "revocation_peer/revocation_peer.h"

#include "revocation_list.pb.h"

namespace revocation_test {

std::string list_body(const std::vector<std::string>& entries) {
    com::corvelant::revocation_list::RevocationList list;
    for (const auto& e : entries) list.add_list(e);
    return list.SerializeAsString();
}

Revocation_List_Peer::Revocation_List_Peer(std::optional<cvtest::http::TlsIdentity> tls,
                                           std::optional<chain_issuer::Chain_Issuer> root)
    : m_tls(tls.has_value()) {
    auto handler = [this](const cvtest::http::ReceivedRequest& request) { return answer(request); };
    m_server = tls ? std::make_unique<cvtest::http::HttpServer>(handler, *tls)
                   : std::make_unique<cvtest::http::HttpServer>(handler);
    // The chain names the host text of the list URL, port included.
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string host = "127.0.0.1:" + std::to_string(m_server->port());
    m_signer = root ? std::make_unique<Signer>(std::move(*root), host) : std::make_unique<Signer>(host);
}

void Revocation_List_Peer::set_account_ids(std::vector<std::string> entries) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_account_ids = std::move(entries);
}

void Revocation_List_Peer::set_certificates(std::vector<std::string> entries) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_certificates = std::move(entries);
}

void Revocation_List_Peer::set_cache_control(std::string value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cache_control = std::move(value);
}

std::string Revocation_List_Peer::base_url() const {
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_server->port());
}

cvtest::http::Reply Revocation_List_Peer::answer(const cvtest::http::ReceivedRequest& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::vector<std::string>* entries = nullptr;
    if (request.target == ACCOUNT_ID_PATH) entries = &m_account_ids;
    if (request.target == CERTIFICATE_PATH) entries = &m_certificates;
    if (!entries || !m_signer) return cvtest::http::Reply::send(cvtest::http::response(404, {}, {}, "Not Found"));
    const std::string body = list_body(*entries);
    std::string headers = "X-Corvelant-Cv3-Signature: " + m_signer->signature(body) +
                          "\r\nX-Corvelant-Cv3-Certificate: " + m_signer->certificate() + "\r\n";
    if (!m_cache_control.empty()) headers += "Cache-Control: " + m_cache_control + "\r\n";
    return cvtest::http::Reply::send(cvtest::http::response(200, body, headers));
}

}  // namespace revocation_test
