// Parses any bytes as a command text and reads it the ways the connection handler does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chanclients/parameter_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParameterParser parser(text);
    if (!parser.ok()) return 0;
    for (size_t i = 0; i <= parser.paramCount(); ++i) (void)parser.keyAt(i);
    (void)parser.getUInt16("clid");
    (void)parser.getUInt64("cid");
    (void)parser.getInt32("es");
    (void)parser.getBool("flag");
    (void)parser.getFloat("f");
    (void)parser.getString("msg");
    MultiParamData items(parser);
    while (auto item = items.next()) {
        (void)item->getUInt64("cid");
        (void)item->getString("channel_name");
        (void)item->hasParam("cpid");
        if (item->paramCount() > 0) (void)item->getString(item->keyAt(item->paramCount() - 1));
    }
    return 0;
}
