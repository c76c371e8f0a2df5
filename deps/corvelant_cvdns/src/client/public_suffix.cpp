#include "client/public_suffix.h"

#include "strings/strings_idna.h"
#include "strings/strings_text.h"
#include "strings/strings_utf8.h"

namespace com::corvelant::cvdns {

uint32_t suffix_label_hash(int function, std::string_view label) {
    uint32_t h = 0;
    switch (function) {
        case 0:
            h = 5381;
            for (unsigned char b : label) h = h * 33 + b;
            break;
        case 1:
            h = 2166136261u;
            for (unsigned char b : label) h = (h ^ b) * 16777619u;
            break;
        case 2: {
            uint32_t i = 0;
            for (unsigned char b : label) h = h * 31 + b + ++i;
            break;
        }
        case 3: {
            uint32_t j = 0;
            for (auto it = label.rbegin(); it != label.rend(); ++it) {
                h = h * 31 + static_cast<unsigned char>(*it) + ++j;
            }
            break;
        }
        default: break;
    }
    return h;
}

std::string find_public_suffix_in(std::span<const uint8_t> table, std::string_view host) {
    std::string result;
    if (table.size() < 2) return result;
    const auto labels = strings::split(host, '.', /*skip_empty=*/false);
    size_t node = 0;
    // Every read is bounds-checked: a damaged table ends the walk instead of reading past it.
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        if (node + 2 > table.size()) break;
        const uint8_t header = table[node];
        const unsigned k = header & 0x0F;
        if (k == 0) break;
        const int function = (header >> 4) & 0x03;
        const size_t slots = node + 2 + table[node + 1];
        const size_t slots_end = slots + (size_t{2} << k);
        if (slots_end > table.size()) break;
        const uint32_t slot = suffix_label_hash(function, *it) & ((1u << k) - 1);
        const uint16_t offset = static_cast<uint16_t>((table[slots + 2 * slot] << 8) | table[slots + 2 * slot + 1]);
        if (offset == 0xFFFF) break;
        size_t entry = slots_end + offset;
        bool matched = false;
        while (entry + 2 <= table.size()) {
            const uint8_t eh = table[entry];
            const size_t len = table[entry + 1];
            if (entry + 2 + len > table.size()) break;
            const std::string_view label(reinterpret_cast<const char*>(&table[entry + 2]), len);
            if (label == *it) {
                matched = true;
                break;
            }
            if (eh & 0x80) break;
            const unsigned ek = eh & 0x0F;
            entry += 2 + len + (ek != 0 ? (size_t{2} << ek) : 0);
        }
        if (!matched) break;
        result = result.empty() ? std::string(*it) : std::string(*it) + "." + result;
        node = entry;
    }
    return result;
}

}  // namespace com::corvelant::cvdns
