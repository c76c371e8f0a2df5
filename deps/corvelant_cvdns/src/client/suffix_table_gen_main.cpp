// Build-time tool: reads a public-suffix list and writes the C++ source of the built-in table.
// Usage: cvdns_suffix_table_gen <list file> <output .cpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "client/suffix_table_builder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <public suffix list> <output.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto build = com::corvelant::cvdns::build_suffix_table(text.str());
    if (!build.error.empty() || build.rule_count == 0) {
        std::cerr << "public-suffix table: " << (build.error.empty() ? "no rules" : build.error) << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Generated from " << argv[1] << " (" << build.rule_count << " rules). Do not edit.\n"
        << "#include <cstddef>\n#include <cstdint>\n\nnamespace com::corvelant::cvdns {\n"
        << "extern const uint8_t public_suffix_table_bytes[];\nextern const size_t public_suffix_table_size;\n"
        << "const uint8_t public_suffix_table_bytes[] = {";
    for (size_t i = 0; i < build.bytes.size(); ++i) {
        out << (i % 20 == 0 ? "\n" : "") << static_cast<unsigned>(build.bytes[i]) << ",";
    }
    out << "\n};\nconst size_t public_suffix_table_size = " << build.bytes.size() << ";\n}\n";
    return out ? 0 : 1;
}
