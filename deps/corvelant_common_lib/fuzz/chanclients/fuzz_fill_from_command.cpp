// Fills each property table from any bytes, as the handler does with a server's text. What a fill
// stored must come back unchanged through the set's own command text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chanclients/property_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const VariableTable* tables[] = {&channelVariableTable(), &clientVariableTable(), &connectionVariableTable(),
                                     &virtualServerVariableTable()};
    for (const VariableTable* table : tables) {
        Variables filled(*table);
        (void)filled.fillFromCommand(text, varflags::allMask);
        const std::string written = filled.diffToCommand(varflags::allMask, /*onlyMarked=*/true);
        if (written.empty()) continue;
        Variables again(*table);
        if (again.fillFromCommand(written, varflags::allMask) != 0) std::abort();
        if (again.diffToCommand(varflags::allMask, /*onlyMarked=*/true) != written) std::abort();
    }
    return 0;
}
