#include "revocation/get_revocation_list_http.h"

#include <cstdint>
#include <limits>

#include "encryption/base64.h"
#include "encryption/chain_keys.h"
#include "encryption/ed25519.h"
#include "revocation_list.pb.h"
#include "strings/strings_numbers.h"
#include "strings/strings_text.h"

namespace com::corvelant3::cv_common {

namespace {
using std::chrono::seconds;
namespace native_http = com::corvelant::native_http;

const char* const kSignatureHeader = "x-[\\w-]*-cv3-signature";
const char* const kCertificateHeader = "x-[\\w-]*-cv3-certificate";

// The value of the only header whose name matches, or the empty text.
std::string single_header(const native_http::Http_Reply& reply, const char* pattern) {
    auto matches = reply.headers_matching(pattern);
    return matches.size() == 1 ? matches.front().second : std::string();
}

uint64_t unix_now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
}  // namespace

Get_Revocation_List_HTTP::Get_Revocation_List_HTTP(std::string url,
                                                   std::unique_ptr<IRevocation_List_HTTP_Get_Data> getter,
                                                   const cv3cert::Root_Key_Record& root)
    : m_url(std::move(url)), m_getter(std::move(getter)), m_root(root) {}

void Get_Revocation_List_HTTP::get_list(Callback callback, seconds default_interval) {
    (void)m_getter->get(m_url, [this, callback = std::move(callback), default_interval](
                                   const native_http::Http_Reply& reply) { on_reply(reply, callback, default_interval); });
}

void Get_Revocation_List_HTTP::cancel() { m_getter->cancel(); }

void Get_Revocation_List_HTTP::on_reply(const native_http::Http_Reply& reply, const Callback& callback,
                                        seconds default_interval) const {
    std::shared_ptr<const Revoked_Set> set;
    seconds interval = default_interval;
    try {
        if (reply.status() == 200) {
            const std::string body = reply.body();
            com::corvelant::revocation_list::RevocationList list;
            // Entries read before a parse error still count; the signature covers the body.
            (void)list.ParseFromString(body);
            if (verify_list(single_header(reply, kSignatureHeader), single_header(reply, kCertificateHeader), body)) {
                set = make_revoked_set(list.list());
                interval = parse_max_age(reply.header("cache-control"), default_interval);
            }
        }
    } catch (const std::exception&) {
        set.reset();
        interval = default_interval;
    }
    callback(std::move(set), interval);
}

bool Get_Revocation_List_HTTP::verify_list(const std::string& signature, const std::string& certificate,
                                           std::string_view body) const {
    return verify_list(signature, certificate, body, unix_now());
}

bool Get_Revocation_List_HTTP::verify_list(const std::string& signature, const std::string& certificate,
                                           std::string_view body, uint64_t now_unix) const {
    std::vector<uint8_t> signature_bytes, certificate_bytes;
    try {
        signature_bytes = corvenative_crypto::base64_decode(signature);
        if (signature_bytes.size() != 64) return false;
        certificate_bytes = corvenative_crypto::base64_decode(certificate);
    } catch (const std::exception&) {
        return false;
    }
    if (certificate_bytes.size() > std::numeric_limits<uint32_t>::max()) return false;

    cv3cert::Chain_Keys keys;
    if (cv3cert::chain_parse(keys.chain, m_root, certificate_bytes.data(),
                             static_cast<uint32_t>(certificate_bytes.size())) != 0)
        return false;
    if (keys.resolve_public_key(m_root) != 0) return false;
    if (ed25519_verify_with_key(signature_bytes.data(), reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                keys.public_key.key.data()) != 0)
        return false;

    uint32_t count = 0;
    if (cv3cert::Chain::getBlockCount(keys.chain.get(), count) != 0 || count == 0) return false;
    const cv3cert::ChainBlock* last = nullptr;
    if (cv3cert::Chain::getBlock(keys.chain.get(), count - 1, last) != 0 || !last) return false;

    std::string host;
    if (!url_host(m_url, host)) return false;
    if (cv3cert::ChainBlock::checkHost(*last, host) != 0) return false;
    return cv3cert::ChainBlock::checkTime(*last, now_unix, 0, 0) == 0;
}

seconds Get_Revocation_List_HTTP::parse_max_age(std::string_view header, seconds default_interval) {
    for (std::string_view raw : strings::split(header, ',', /*skip_empty=*/false)) {
        const std::string piece = strings::trim(raw, strings::TrimBoth, " \t\r\n\v\f");
        if (piece.rfind("max-age=", 0) != 0) continue;
        const auto parts = strings::split(piece, '=', /*skip_empty=*/false);
        if (parts.size() != 2) return default_interval;
        std::error_code ec;
        const uint64_t value = strings::parse_u64(parts[1], ec, 10);
        if (ec) return default_interval;
        // A value past the signed range would turn negative and schedule the next download at once.
        constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<seconds::rep>::max());
        return seconds(static_cast<seconds::rep>(value > kMax ? kMax : value));
    }
    return default_interval;
}

bool Get_Revocation_List_HTTP::url_host(const std::string& url, std::string& host) {
    // The whole URL must match "(?:https?:\/\/)([^\/]*)(?:.*)"; the host is the group. "." does
    // not match a line break there, so none may follow the host.
    size_t start;
    if (url.rfind("https://", 0) == 0)
        start = 8;
    else if (url.rfind("http://", 0) == 0)
        start = 7;
    else
        return false;
    const size_t end = url.find('/', start);
    if (end != std::string::npos && url.find_first_of("\r\n", end) != std::string::npos) return false;
    host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace com::corvelant3::cv_common
