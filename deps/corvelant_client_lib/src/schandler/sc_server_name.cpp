/*
 * Turns the address a user connects to into one expected name and compares a certificate host
 * block with it. expectedServerName tries the passed address, then the typed one, and sets numeric
 * when neither is a host name. checkServerName follows that flag: names go to
 * ChainBlock::checkHost, literals are parsed on both sides and compared as addresses. Nothing is
 * kept between calls.
 */
#include "schandler/sc_server_name.h"

#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "schandler/sc_address.h"

namespace cert = com::corvelant3::cv3cert;

namespace {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isLiteral(std::string_view text) { return parseAddressLiteral(text, 0).has_value(); }

// "[v6]:port" and "[v6]" give v6; "host:port" gives host; a bare IPv6 literal stays whole.
std::string_view hostOfTyped(std::string_view typed) {
    if (!typed.empty() && typed.front() == '[') {
        const size_t close = typed.find(']');
        // An unclosed "[::1" still gives "::1".
        return close == std::string_view::npos ? typed.substr(1) : typed.substr(1, close - 1);
    }
    const size_t colon = typed.find(':');
    if (colon != std::string_view::npos && typed.find(':', colon + 1) == std::string_view::npos)
        return typed.substr(0, colon);
    return typed;
}

std::string_view withoutBrackets(std::string_view text) {
    // At least one character must remain between the brackets: "[]" is returned unchanged.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

ExpectedServerName expectedServerName(std::string_view address, std::string_view enteredAddress) {
    const std::string_view passed = withoutBrackets(address);
    if (!passed.empty() && !isLiteral(passed)) return {lowerAscii(passed), false};
    const std::string_view typed = hostOfTyped(enteredAddress);
    if (!typed.empty() && !isLiteral(typed)) return {lowerAscii(typed), false};
    return {lowerAscii(passed), true};
}

int checkServerName(const cert::ChainBlock& block, const ExpectedServerName& expected) {
    if (block.kind != cert::BLOCK_KIND_HOST) return chain_status::not_host_block;
    if (!expected.numeric) return cert::ChainBlock::checkHost(block, expected.name);
    const auto want = parseAddressLiteral(expected.name, 0);
    const auto named = parseAddressLiteral(block.name, 0);
    // A side that does not parse ends in host_mismatch; a numeric name is never retried through
    // checkHost.
    if (want && named && *want == *named) return chain_status::ok;
    return chain_status::host_mismatch;
}
