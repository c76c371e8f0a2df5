// Builds the public-suffix byte table (layout in public_suffix.h) from the text of a public-suffix
// list. Used at build time by the table generator, and by tests with small lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace com::corvelant::cvdns {

struct Suffix_Table_Build {
    std::vector<uint8_t> bytes;
    size_t rule_count = 0;   // rules entered (two or more labels after dropping a leading "*.")
    std::string error;       // set when the list cannot be laid out (an offset beyond 16 bits)
};

// Rules: one per line, the first word; "//" comments and blank lines skipped; exception rules
// ("!") left out; a leading "*." removed; internationalised labels entered in their "xn--" form.
Suffix_Table_Build build_suffix_table(std::string_view list_text);

}  // namespace com::corvelant::cvdns
