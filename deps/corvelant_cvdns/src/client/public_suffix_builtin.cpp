#include "client/public_suffix.h"

namespace com::corvelant::cvdns {

// Defined in the source generated at build time from the system's public-suffix list.
extern const uint8_t public_suffix_table_bytes[];
extern const size_t public_suffix_table_size;

std::span<const uint8_t> builtin_public_suffix_table() {
    return {public_suffix_table_bytes, public_suffix_table_size};
}

std::string find_public_suffix(const std::string& host) {
    return find_public_suffix_in(builtin_public_suffix_table(), host);
}

}  // namespace com::corvelant::cvdns
