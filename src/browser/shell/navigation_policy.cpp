#include "shell/navigation_policy.h"


#include "cef/cef_url.h"

namespace com::corvelant::client::ui {

namespace {

std::string host_of(std::string_view url) {
    CefURLParts parts;
    if (!CefParseURL(std::string(url), parts)) return {};
    return parts.host.ToString();
}

}  // namespace

bool host_matches_suffix(std::string_view host, std::string_view suffix) {
    if (suffix.empty()) return host.empty();
    if (host == suffix) return true;
    return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix &&
           host[host.size() - suffix.size() - 1] == '.';
}

bool navigation_cancelled(std::string_view request_url, std::string_view home_url, int transition_type,
                          const std::vector<std::string>& allowed_host_suffixes) {
    const std::string requested = host_of(request_url);
    const std::string home = host_of(home_url);
    const bool on_home = host_matches_suffix(requested, home);
    if (transition_type == 0 /* a plain link */ && !on_home) return true;
    for (const auto& suffix : allowed_host_suffixes)
        if (host_matches_suffix(requested, suffix)) return false;
    return !on_home;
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
    const std::string text(target_url);
    const bool candidate = matches_link_pattern(text) || text.rfind("mailto:", 0) == 0;
    if (!candidate) return std::nullopt;
    CefURLParts parts;
    if (!CefParseURL(text, parts)) return std::nullopt;
    const std::string scheme = parts.scheme.ToString();
    // The parser lower-cases the scheme: the pattern and the prefix test above already required
    // the written scheme to be lower-case.
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
    return text;
}

}  // namespace com::corvelant::client::ui
