// The answer to one "Range" request header for a file of `size_bytes` bytes: 200 (no header),
// 206 with the body's first byte and length, or 416 with an empty body. Only a single
// "bytes=F-L" range is served; a last byte of 0 (or none) means the end of the file, a last byte
// past the end is cut to it. The body never reaches past the end of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace com::corvelant::client::ui {

struct RangeAnswer {
    int status = 200;
    std::int64_t start = 0;         // first body byte
    std::int64_t length_bytes = 0;  // body length
    std::vector<std::pair<std::string, std::string>> headers;  // "Content-Range", "Content-Length"
};

// `range`: the header's value, or nothing when the request has none.
RangeAnswer answer_range(const std::optional<std::string>& range, std::int64_t size_bytes);

}  // namespace com::corvelant::client::ui
