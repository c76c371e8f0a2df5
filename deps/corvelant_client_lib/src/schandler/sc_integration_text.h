// Text rules of the integration notifications, kept apart so they can be tested one case per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The server group id of an action's "actionparam", read as an unsigned decimal the way strtoull
// reads base 10: leading white space and one sign are skipped, the longest run of digits is taken
// (negated modulo 2^64 after a "-"), the rest is ignored. None without a digit or beyond 2^64 - 1.
std::optional<uint64_t> serverGroupFromActionParam(std::string_view text);
