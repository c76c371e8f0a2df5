/*
 * Turns an optional "Range" header and a file size into the status, start, length and headers of
 * the response. Without a header the answer covers the whole file. A header that does not start
 * with "bytes=", lists several ranges or has no dash gets 416; otherwise read_number reads both
 * ends and they are checked against the size.
 */
#include "resource_handlers/range_rules.h"

#include <limits>

namespace com::corvelant::client::ui {

namespace {

// Leading blanks and a sign allowed, reading stops at the first non-digit, no digits reads as 0.
// Values beyond the 64-bit range saturate (they then fail the range checks instead of wrapping).
std::int64_t read_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The limit is tested before multiplying, so the product cannot overflow. Once at the
        // maximum, the value stays there for all further digits.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace

RangeAnswer answer_range(const std::optional<std::string>& range, std::int64_t size_bytes) {
    RangeAnswer answer;
    answer.length_bytes = size_bytes > 0 ? size_bytes : 0;
    if (!range) return answer;
    const std::string_view value = *range;
    constexpr std::string_view kPrefix = "bytes=";
    if (value.substr(0, kPrefix.size()) != kPrefix || value.find(',') != std::string_view::npos ||
        value.find('-', kPrefix.size()) == std::string_view::npos) {
        answer.status = 416;
        answer.length_bytes = 0;
        return answer;
    }
    const std::size_t dash = value.find('-', kPrefix.size());
    const std::int64_t first = read_number(value.substr(kPrefix.size(), dash - kPrefix.size()));
    std::int64_t last = read_number(value.substr(dash + 1));
    if (size_bytes <= 0) {
        answer.status = 206;
        answer.length_bytes = 0;
        return answer;
    }
    // For a file of 1000 bytes, "bytes=100-" and "bytes=100-5000" both end at 999, giving 900
    // bytes.
    if (last == 0 || last >= size_bytes) last = size_bytes - 1;
    // Comes after the end is limited, so a start at or past the file's end is caught too: 1000 of
    // 1000 bytes exceeds 999 and gets 416.
    if (first < 0 || first > last) {
        answer.status = 416;
        answer.length_bytes = 0;
        return answer;
    }
    answer.status = 206;
    answer.start = first;
    answer.length_bytes = last - first + 1;
    answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size_bytes)},
                      {"Content-Length", std::to_string(answer.length_bytes)}};
    return answer;
}

}  // namespace com::corvelant::client::ui
