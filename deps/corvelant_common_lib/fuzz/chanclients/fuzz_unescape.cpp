// Unescapes any bytes, and checks that unescaping an escaped text gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chanclients/command_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string plain = CommandBuilder::unescape(text);
    if (plain.size() > text.size()) std::abort();
    const std::string escaped = CommandBuilder::escape(text);
    if (escaped.find_first_of(" |") != std::string::npos) std::abort();
    if (CommandBuilder::unescape(escaped) != text) std::abort();
    return 0;
}
