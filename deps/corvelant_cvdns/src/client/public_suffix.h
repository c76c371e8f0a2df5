// The built-in public-suffix table: a label trie read from the right end of a host name, compiled
// in as one read-only byte array generated from the system's public-suffix list at build time.
//
// Layout. A node starts with a two-byte header: byte 0 bits 0-3 k (2^k slots; 0 = no children),
// bits 4-5 the label hash function (0..3), bit 7 last entry of its chain (entries only); byte 1 c,
// the label length (0 in the root). The label follows (c bytes), then 2^k big-endian 16-bit slots;
// 0xFFFF is an empty slot, any other value g points at the first entry of the slot's chain at
// (end of the slot table + g). Entries of one chain follow each other directly. The root uses hash
// function 1 and 64 slots.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace com::corvelant::cvdns {

// The longest trailing run of labels of `host` (ASCII) that the built-in table knows, or "".
std::string find_public_suffix(const std::string& host);

// The same walk over any table in the layout above.
std::string find_public_suffix_in(std::span<const uint8_t> table, std::string_view host);

// The four label hash functions of the layout.
uint32_t suffix_label_hash(int function, std::string_view label);

std::span<const uint8_t> builtin_public_suffix_table();

}  // namespace com::corvelant::cvdns
