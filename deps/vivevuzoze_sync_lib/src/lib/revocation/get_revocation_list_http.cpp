#include "revocation/get_revocation_list_http.h"

#include <cstdint>
#include <limits>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/chain_keys.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "revocation_list.pb.h"
#include "strings/strings_numbers.h"
#include "strings/strings_text.h"

namespace com::corvelant3::cv_common {

namespace {
using std::chrono::seconds;
namespace native_http = com::corvelant::native_http;

constexpr std::string_view kSignatureSuffix = "-cv3-signature";
constexpr std::string_view kCertificateSuffix = "-cv3-certificate";

// "x-", then letters, digits, "_" and "-" only, then the suffix. Matched by hand in one pass: the
// names come from whoever answers on the list's address, before the signature is checked, and a
// backtracking pattern engine recurses once per character of a long one.
bool is_cv3_header(std::string_view name, std::string_view suffix) {
    constexpr std::string_view prefix = "x-";
    if (name.size() < prefix.size() + suffix.size()) return false;
    if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) return false;
    for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word && c != '-') return false;
    }
    return true;
}

// The value of the only header whose name is one of `suffix`, or the empty text. Only the
// client's own reply type lists its headers; any other reply names none.
std::string single_header(const native_http::Http_Reply& reply, std::string_view suffix) {
    const auto* listed = dynamic_cast<const native_http::Http_Reply_Impl*>(&reply);
    if (!listed) return {};
    const std::string* found = nullptr;
    for (const auto& [name, value] : listed->response.headers) {
        if (!is_cv3_header(name, suffix)) continue;
        if (found) return {};
        found = &value;
    }
    return found ? *found : std::string();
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
            if (verify_list(single_header(reply, kSignatureSuffix), single_header(reply, kCertificateSuffix), body)) {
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
        // Unsigned, so whoever answers on the list's address picks it: honoured only within
        // bounds, so that it can neither force back-to-back downloads nor put the next one off
        // for longer than a day.
        if (value < static_cast<uint64_t>(kMinMaxAge.count())) return kMinMaxAge;
        if (value > static_cast<uint64_t>(kMaxMaxAge.count())) return kMaxMaxAge;
        return seconds(static_cast<seconds::rep>(value));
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
