// Reading the lifetime of a downloaded list from its "cache-control" value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace com::corvelant::native_http {
class Http_Reply;
}

namespace com::corvelant::cloud_services {

// The signed decimal number at the start of the text after the last "=" (the whole value when it
// has none), leading white space skipped and trailing text ignored; nothing when no number can
// be read or it does not fit 64 bits. "max-age=60, s-maxage=120" gives 120.
std::optional<int64_t> parse_max_age(std::string_view cache_control);

// The "cache-control" values of a reply, matching the name in any letter case. The HTTP layer
// joins repeated fields of one spelling into one comma list.
std::vector<std::string> cache_control_values(const native_http::Http_Reply& reply);

// now + max_age, saturated to [0, UINT64_MAX]; a negative sum gives 0.
uint64_t expiry_from(int64_t now_seconds, int64_t max_age_seconds);

}  // namespace com::corvelant::cloud_services
