#include "shell/navigation_policy.h"

#include "cef/cef_request.h"
#include "cef/cef_url.h"
#include "resource_handlers/scheme_paths.h"

namespace com::corvelant::client::ui {

namespace {

struct Place {
    std::string scheme;
    std::string host;
};

// Scheme and host (both lower-case), empty when the address does not parse.
Place place_of(std::string_view url) {
    CefURLParts parts;
    if (!CefParseURL(std::string(url), parts)) return {};
    return {parts.scheme.ToString(), parts.host.ToString()};
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Longer addresses are not handed on: the desktop's opener takes one argument of at most 128 KiB,
// and no link a person reads is that long.
constexpr std::size_t kMostAddressBytes = 32 * 1024;

bool has_blank_or_control(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return true;
    return false;
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One mail address, "local@domain", as the mail program will read it once decoded: a list of
// addresses or a display name would reach people the link's text does not show. (A malformed
// escape or an encoded NUL does not decode: no address.)
bool is_one_mail_address(std::string_view written) {
    const auto decoded = percent_decode(written);
    if (!decoded) return false;
    const std::size_t at = decoded->find('@');
    if (at == std::string::npos || at == 0 || at + 1 == decoded->size() || decoded->find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : *decoded)
        if (c <= 0x20 || c == 0x7f || std::string_view(",;<>\"()[]\\?&#").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

// "mailto:" with the address and at most the subject and the body (the first of each, as
// written); every other field (attachments, further recipients, headers) is dropped.
std::optional<std::string> mail_address_to_open(std::string_view text) {
    std::string_view rest = text.substr(7);  // after "mailto:"
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view address = rest, query;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        address = rest.substr(0, question);
        query = rest.substr(question + 1);
    }
    if (!is_one_mail_address(address)) return std::nullopt;
    std::optional<std::string_view> subject, body;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) continue;
        const auto name = percent_decode(field.substr(0, equals));
        if (!name) continue;
        const std::string lower = ascii_lower(*name);
        if (lower == "subject" && !subject) subject = field.substr(equals + 1);
        if (lower == "body" && !body) body = field.substr(equals + 1);
    }
    std::string out = "mailto:";
    out += address;
    char separator = '?';
    if (subject) {
        out += separator;
        out += "subject=";
        out += *subject;
        separator = '&';
    }
    if (body) {
        out += separator;
        out += "body=";
        out += *body;
    }
    return out;
}

}  // namespace

bool host_matches_suffix(std::string_view host, std::string_view suffix) {
    if (suffix.empty()) return host.empty();
    if (host == suffix) return true;
    return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix &&
           host[host.size() - suffix.size() - 1] == '.';
}

bool navigation_cancelled(std::string_view request_url, std::string_view home_url, int transition_type,
                          const std::vector<std::string>& allowed_host_suffixes, bool main_frame) {
    const Place requested = place_of(request_url);
    const Place home = place_of(home_url);
    const bool on_home = requested.scheme == home.scheme && host_matches_suffix(requested.host, home.host);
    if (main_frame) return !on_home || requested.scheme.empty();
    if (transition_type == 0 /* a plain link */ && !on_home) return true;
    if (is_web_scheme(requested.scheme))
        for (const auto& suffix : allowed_host_suffixes)
            if (host_matches_suffix(requested.host, suffix)) return false;
    return !on_home;
}

std::optional<std::string> address_after_failed_load(std::string_view failed_url, std::string_view home_url,
                                                     int error_code) {
    if (error_code == ERR_ABORTED || home_url.empty()) return std::nullopt;
    const auto without_fragment = [](std::string_view url) { return url.substr(0, url.find('#')); };
    if (without_fragment(failed_url) == without_fragment(home_url)) return std::nullopt;
    return std::string(home_url);
}

bool matches_link_pattern(std::string_view text) {
    // In full: "http://" or "https://", then one or more characters that are neither blank nor
    // "<", the last of which is none of . , : ; " ' ) ].
    std::string_view rest;
    if (text.substr(0, 7) == "http://")
        rest = text.substr(7);
    else if (text.substr(0, 8) == "https://")
        rest = text.substr(8);
    else
        return false;
    if (rest.size() < 2) return false;
    for (char c : rest)
        if (c == '<' || c == ' ' || (c >= '\t' && c <= '\r')) return false;
    return std::string_view(".,:;\"')]").find(rest.back()) == std::string_view::npos;
}

std::optional<std::string> popup_address_to_open(std::string_view target_url) {
    if (target_url.size() > kMostAddressBytes || has_blank_or_control(target_url)) return std::nullopt;
    CefURLParts parts;
    if (!CefParseURL(std::string(target_url), parts)) return std::nullopt;
    // The parser lower-cases the scheme; the written one must be lower-case already.
    const std::string scheme = parts.scheme.ToString();
    if (target_url.substr(0, scheme.size()) != scheme) return std::nullopt;
    if (is_web_scheme(scheme)) {
        if (parts.host.empty() || !matches_link_pattern(target_url)) return std::nullopt;
        return std::string(target_url);
    }
    if (scheme == "mailto" && parts.host.empty() && target_url.substr(0, 9) != "mailto://")
        return mail_address_to_open(target_url);
    return std::nullopt;
}

}  // namespace com::corvelant::client::ui
