// Parses any bytes as a command text, compares the parameters with a plain byte-by-byte split of
// the same text, and reads the text the ways the connection handler does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "chanclients/parameter_parser.h"

namespace {

// The views point into the fuzz input and copy nothing. A default-made value has ok false, so
// returning one means that the text is refused.
struct Reference {
    bool ok = false;
    std::vector<std::string_view> keys;
    std::vector<std::string_view> values;
    size_t items = 0;
};

// Splits words at spaces and items at '|', and cuts a word at its first '='. For example, "a=1
// b|c=x=y" gives keys a, b, c, values "1", "" and "x=y", and two items.
Reference splitPlainly(std::string_view text) {
    Reference r;
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n' || text[pos] == ' ')) ++pos;
    // Text with nothing but leading blanks, or no text at all, is refused.
    if (pos == text.size()) return r;
    r.items = 1;
    size_t wordStart = pos;
    // Runs one step past the last character so that the end of the text closes the final word.
    for (size_t i = pos; i <= text.size(); ++i) {
        const bool atEnd = i == text.size();
        if (!atEnd && text[i] != ' ' && text[i] != '|') continue;
        if (i > wordStart) {
            const std::string_view word = text.substr(wordStart, i - wordStart);
            const size_t eq = word.find('=');
            // One word with an empty key, such as "=5", refuses the whole text and drops the words
            // already collected.
            if (eq == 0) return Reference();
            r.keys.push_back(word.substr(0, eq));
            r.values.push_back(eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1));
        }
        if (!atEnd && text[i] == '|') ++r.items;
        wordStart = i + 1;
    }
    r.ok = true;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParameterParser parser(text);
    const Reference reference = splitPlainly(text);
    if (parser.ok() != reference.ok) std::abort();
    if (!parser.ok()) return 0;
    // The counts must match before the loop below, which indexes the reference by the parser's
    // position and would otherwise read past its end.
    if (parser.paramCount() != reference.keys.size() || parser.itemCount() != reference.items) std::abort();
    size_t i = 0;
    for (const CommandParameter& param : parser) {
        if (param.key() != reference.keys[i] || param.value() != reference.values[i]) std::abort();
        ++i;
    }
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
