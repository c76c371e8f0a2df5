// Writes the program folder's build record, {"build": N}, for `stage`: N is the number given (the
// build setting CV_BUILD_NUMBER) or, without one, the number after "Build:" of the built-in
// version data. Usage: write_build_json <file> [number]
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "corvelant_common_lib/src/encryption/version_data.h"

namespace {

bool parse_number(const std::string& text, uint64_t& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: write_build_json <file> [number]\n");
        return 2;
    }
    uint64_t build = 0;
    if (argc == 3) {
        if (!parse_number(argv[2], build)) {
            std::fprintf(stderr, "write_build_json: the build number must be decimal digits: %s\n", argv[2]);
            return 2;
        }
    } else {
        const std::string version = builtInVersionData().version;
        const auto at = version.find("Build:");
        std::string digits;
        for (size_t i = at == std::string::npos ? version.size() : at + 6; i < version.size(); ++i) {
            if (version[i] == ' ' && digits.empty()) continue;
            if (version[i] < '0' || version[i] > '9') break;
            digits += version[i];
        }
        if (!parse_number(digits, build)) {
            std::fprintf(stderr, "write_build_json: the built-in version data holds no build number\n");
            return 1;
        }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "{\"build\":" << build << "}\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "write_build_json: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
