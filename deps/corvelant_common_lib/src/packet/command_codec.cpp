/*
 * Turns a command text into packet payloads and inflates received bodies. On the way out the text
 * is checked for secrets, deflated if that is allowed and pays off, and only then cut, so the
 * fragments of a compressed command are slices of one zlib stream and must be joined again before
 * inflating. No state is kept between calls.
 */
#include "packet/command_codec.h"

#include <zlib.h>

#include <algorithm>

#include "packet/packet_types.h"

namespace cvtransport {

namespace {
// ASCII case-insensitive comparisons over views (no copy: a channel list has thousands of keys).
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller makes sure that the needle fits into s from position at, and passes it in lower case,
// since only s is folded.
bool equalFrom(std::string_view s, size_t at, std::string_view lowerNeedle) {
    for (size_t i = 0; i < lowerNeedle.size(); ++i)
        if (lower(s[at + i]) != lowerNeedle[i]) return false;
    return true;
}
bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && equalFrom(s, s.size() - tail.size(), tail);
}
bool contains(std::string_view s, std::string_view needle) {
    for (size_t at = 0; at + needle.size() <= s.size(); ++at)
        if (equalFrom(s, at, needle)) return true;
    return false;
}
}  // namespace

// Parameters end at a blank or '|', and only the part before the first '=' is tested, so values
// and words without '=' never match. "channel_password=x" is a secret and
// "channel_flag_password=1" is not, but "flag" excuses only the password and pw endings, not the
// other names.
bool carriesSecret(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;  // a plain scan: find_first_of searches its set once per character
        while (end < text.size() && text[end] != ' ' && text[end] != '|') ++end;
        if (end == text.size()) end = std::string_view::npos;
        const std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = item.substr(0, eq);
            const bool flag = contains(key, "flag");  // says whether one is set
            if ((!flag && (endsWith(key, "password") || endsWith(key, "pw"))) || contains(key, "token") ||
                contains(key, "privilegekey") || contains(key, "keypair") || contains(key, "authsign"))
                return true;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

std::vector<CommandPiece> splitCommand(std::string_view text, size_t max_payload, bool compress) {
    std::vector<uint8_t> body(text.begin(), text.end());
    uint8_t common = 0;
    if (compress && body.size() > max_payload && !carriesSecret(text)) {
        uLongf packed_size = compressBound(static_cast<uLong>(body.size()));
        std::vector<uint8_t> packed(packed_size);
        // The packed form is taken only when it is smaller; otherwise the body stays plain and the
        // flag unset.
        if (compress2(packed.data(), &packed_size, body.data(), static_cast<uLong>(body.size()), Z_BEST_SPEED) == Z_OK &&
            packed_size < body.size()) {
            packed.resize(packed_size);
            body.swap(packed);
            common = kFlagCompressed;
        }
    }
    std::vector<CommandPiece> pieces;
    // A body that fits, even an empty one, gives exactly one piece without the fragment flag.
    if (body.size() <= max_payload) {
        pieces.push_back({common, std::move(body)});
        return pieces;
    }
    // 1200 bytes with a maximum of 500 become 500, 500 and 200. The maximum must be above zero, as
    // it is the step of this loop.
    for (size_t at = 0; at < body.size(); at += max_payload) {
        const size_t n = std::min(max_payload, body.size() - at);
        CommandPiece piece{common, std::vector<uint8_t>(body.begin() + at, body.begin() + at + n)};
        pieces.push_back(std::move(piece));
    }
    // At least two pieces exist here, so the first and last are different packets; those between
    // stay unmarked and the receiver tells them by their position.
    pieces.front().flags |= kFlagFragmented;
    pieces.back().flags |= kFlagFragmented;
    return pieces;
}

bool inflateBounded(const uint8_t* data, size_t size, size_t limit, std::string& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    out.clear();
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const size_t produced = sizeof chunk - zs.avail_out;
        // Tested before the append, so the output never grows past the limit, while a result of
        // exactly that size still passes.
        if (out.size() + produced > limit) {
            rc = Z_DATA_ERROR;
            break;
        }
        out.append(chunk, produced);
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0) {
            rc = Z_DATA_ERROR;  // truncated stream
        }
    }
    inflateEnd(&zs);
    // Only a stream that reached its end, where zlib has verified the checksum, succeeds; partial
    // output is dropped.
    if (rc != Z_STREAM_END) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace cvtransport
