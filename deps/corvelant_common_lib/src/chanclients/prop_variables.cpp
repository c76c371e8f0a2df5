/*
 * Keeps a set of typed property values in two flat buffers: one 64-bit word per property and one
 * string holding the bytes of all texts. A VariableTable describes the properties, finds an index
 * by name through a hash table and supplies the default buffers that each new Variables copies.
 * Numbers pass through a neutral form, so a property can be read or written as another type than
 * its own. Commands enter through fillFromCommand and leave through diff or diffToCommand, with
 * marks and flag masks choosing the properties. Replaced texts leave unused bytes that are counted
 * and later squeezed out.
 */
#include "chanclients/prop_variables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "chanclients/command_builder.h"
#include "chanclients/command_numbers.h"
#include "chanclients/parameter_parser.h"
#include "corvelog/log.h"

namespace {

// One number in a type-neutral form, the bridge between a stored type and an asked type.
struct Number {
    // The kind tells which of the three fields holds the value; the other two stay 0.
    enum Kind { Signed, Unsigned, Floating } kind;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;
};

Number fromStored(VariableType type, uint64_t stored) {
    switch (type) {
        // The cast takes the low 32 bits as a signed value, so a negative number widens into s
        // with its sign.
        case VariableType::Int: return {Number::Signed, static_cast<int32_t>(stored), 0, 0};
        case VariableType::UInt:
        case VariableType::UInt64:
        case VariableType::Bool: return {Number::Unsigned, 0, stored, 0};
        case VariableType::Double: return {Number::Floating, 0, 0, std::bit_cast<double>(stored)};
        case VariableType::String: break;
    }
    return {Number::Unsigned, 0, 0, 0};
}

template <typename T>
Number fromValue(T value) {
    if constexpr (std::is_same_v<T, double>) {
        return {Number::Floating, 0, 0, value};
    } else if constexpr (std::is_same_v<T, bool>) {
        return {Number::Unsigned, 0, value ? 1u : 0u, 0};
    } else if constexpr (std::is_signed_v<T>) {
        return {Number::Signed, value, 0, 0};
    } else {
        return {Number::Unsigned, 0, value, 0};
    }
}

// Integer targets take the low bits of integers and saturate doubles (NaN gives 0).
template <typename T>
T convert(const Number& n) {
    if constexpr (std::is_same_v<T, bool>) {
        return n.kind == Number::Signed ? n.s != 0 : n.kind == Number::Unsigned ? n.u != 0 : n.d != 0;
    } else if constexpr (std::is_same_v<T, double>) {
        return n.kind == Number::Signed   ? static_cast<double>(n.s)
               : n.kind == Number::Unsigned ? static_cast<double>(n.u)
                                            : n.d;
    } else {
        // Doubles must leave here, because a plain cast of a value outside the target's range is
        // undefined. 1e10 read as int32_t gives 2147483647.
        if (n.kind == Number::Floating) {
            if constexpr (std::is_same_v<T, int32_t>) return cmdnum::doubleToI32(n.d);
            if constexpr (std::is_same_v<T, uint32_t>) return cmdnum::doubleToU32(n.d);
            if constexpr (std::is_same_v<T, uint64_t>) return cmdnum::doubleToU64(n.d);
        }
        // A signed value is sign-extended before the cut: -1 read as uint32_t gives 4294967295,
        // and as uint64_t all 64 bits are set. The unsigned value 4294967296 read as uint32_t
        // gives 0.
        const uint64_t bits = n.kind == Number::Signed ? static_cast<uint64_t>(n.s) : n.u;
        return static_cast<T>(bits);
    }
}

uint64_t toStored(VariableType type, const Number& n) {
    switch (type) {
        // Stored sign-extended to 64 bits, the same form parseStored makes. valueEquals compares
        // whole words, so the two ways of writing -1 must give the same word.
        case VariableType::Int: return static_cast<uint64_t>(static_cast<int64_t>(convert<int32_t>(n)));
        case VariableType::UInt: return convert<uint32_t>(n);
        case VariableType::UInt64: return convert<uint64_t>(n);
        case VariableType::Bool: return convert<bool>(n) ? 1 : 0;
        case VariableType::Double: return std::bit_cast<uint64_t>(convert<double>(n));
        case VariableType::String: break;
    }
    return 0;
}

// A flag's text: "true"/"TRUE", "false"/"FALSE" or a decimal number, true when not 0.
bool parseBoolText(std::string_view text, bool& out) {
    uint64_t magnitude = 0;
    int32_t negative = 0;
    // The unsigned parser goes first because it covers the large values; the signed one is then
    // needed for a leading "-". So "5" and "-1" are true, "0" and "-0" false.
    if (cmdnum::parseU64(text, magnitude)) {
        out = magnitude != 0;
    } else if (cmdnum::parseI32(text, negative)) {
        out = negative != 0;
    } else if (text == "true" || text == "TRUE") {
        out = true;
    } else if (text == "false" || text == "FALSE") {
        out = false;
    } else {
        return false;
    }
    return true;
}

template <typename T>
bool parseText(std::string_view text, T& out) {
    if constexpr (std::is_same_v<T, int32_t>) return cmdnum::parseI32(text, out);
    if constexpr (std::is_same_v<T, uint32_t>) return cmdnum::parseU32(text, out);
    if constexpr (std::is_same_v<T, uint64_t>) return cmdnum::parseU64(text, out);
    if constexpr (std::is_same_v<T, bool>) return parseBoolText(text, out);
    if constexpr (std::is_same_v<T, double>) return cmdnum::parseDouble(text, out);
}

// The stored form of a text for a number property; false when it does not convert. Written out
// per type: fills call it for every number of a server's list.
bool parseStored(VariableType type, std::string_view text, uint64_t& stored) {
    switch (type) {
        case VariableType::Int: {
            int32_t value = 0;
            if (!cmdnum::parseI32(text, value)) return false;
            stored = static_cast<uint64_t>(static_cast<int64_t>(value));
            return true;
        }
        case VariableType::UInt: {
            uint32_t value = 0;
            if (!cmdnum::parseU32(text, value)) return false;
            stored = value;
            return true;
        }
        case VariableType::UInt64: return cmdnum::parseU64(text, stored);
        case VariableType::Bool: {
            bool value = false;
            if (!parseBoolText(text, value)) return false;
            stored = value ? 1 : 0;
            return true;
        }
        case VariableType::Double: {
            double value = 0;
            if (!cmdnum::parseDouble(text, value)) return false;
            stored = std::bit_cast<uint64_t>(value);
            return true;
        }
        case VariableType::String: break;
    }
    return false;
}

// Flags come out as 0 or 1 and doubles with four decimals, forms that parseStored reads back. A
// text property appends nothing here.
void appendNumberText(std::string& out, VariableType type, uint64_t stored) {
    switch (type) {
        case VariableType::Int: cmdnum::appendI64(out, static_cast<int32_t>(stored)); return;
        case VariableType::UInt:
        case VariableType::UInt64:
        case VariableType::Bool: cmdnum::appendU64(out, stored); return;
        case VariableType::Double: cmdnum::appendFixed4(out, std::bit_cast<double>(stored)); return;
        case VariableType::String: return;
    }
}

uint64_t load8(const char* p) {
    uint64_t v = 0;
    // memcpy allows a load from any address; a cast to uint64_t* would need an aligned one.
    std::memcpy(&v, p, 8);
    return v;
}

// Byte equality without a library call; names are short and compared once per parameter. From
// eight bytes on, the last word overlaps the one before it.
bool sameBytes(const char* a, const char* b, size_t n) {
    if (n < 8) {
        for (; n > 0; --n)
            if (*a++ != *b++) return false;
        return true;
    }
    // For 20 bytes the loop compares offsets 0 and 8, and the last load covers 12 to 19,
    // overlapping four bytes. No load goes past the end, which is why lengths under 8 take the
    // byte loop.
    for (size_t i = 0; i + 8 <= n; i += 8)
        if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
}

bool hasBackslash(std::string_view text) {
    for (char c : text)
        if (c == '\\') return true;
    return false;
}

uint64_t loadBytes(const char* p, size_t n) {
    uint64_t v = 0;
    // n may be at most 8, the size of the word; missing bytes stay 0.
    std::memcpy(&v, p, n);
    return v;
}

// Names share long prefixes ("client_", "connection_"), so the hash mixes the length, the last
// eight bytes and eight from the middle instead of walking every byte.
uint64_t nameHash(std::string_view name) {
    const size_t n = name.size();
    // A name of 20 bytes is read at offset 12 and at offset 6. Two names may well share a hash, so
    // a lookup still has to compare the bytes.
    uint64_t h = n < 8 ? loadBytes(name.data(), n) * 0x9e3779b97f4a7c15ull
                       : loadBytes(name.data() + n - 8, 8) * 0x9e3779b97f4a7c15ull +
                             loadBytes(name.data() + (n - 8) / 2, 8) * 0xc2b2ae3d27d4eb4full;
    h += n;
    // Slots are picked by the low bits, so the high bits, which the multiplications mix best, are
    // folded down into them.
    return h ^ (h >> 29) ^ (h >> 47);
}

}  // namespace

size_t textlimits::forName(std::string_view name) {
    const auto endsWith = [name](std::string_view tail) {
        return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
    };
    // "_nickname" needs its own test, since it does not end in "_name" with the underscore.
    if (endsWith("_name") || endsWith("_nickname") || endsWith("_phonetic")) return nameBytes;
    if (endsWith("_topic")) return topicBytes;
    return longTextBytes;
}

size_t textlimits::cutLength(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    // Back over continuation bytes (10xxxxxx) to the start of the character the limit splits.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80 && limit - cut < 3) --cut;
    // With a limit of 5 and "abc" followed by a three-byte character, the cut moves from 5 to 3
    // and the whole character goes. If three steps back still meet a continuation byte, the text
    // is not valid UTF-8 and is cut at the limit itself.
    return (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

// Prepares everything a set or a lookup needs: names, text limits, the default values in stored
// form and the hash slots. A default that does not convert is logged and does not stop the
// construction.
VariableTable::VariableTable(std::string_view tableName, const VariableProto* entries, size_t count)
    : m_tableName(tableName), m_entries(entries, entries + count) {
    m_names.reserve(count);
    for (size_t i = 0; i < count; ++i) m_names.emplace_back(m_entries[i].name);
    m_maxTextBytes.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_maxTextBytes.push_back(static_cast<uint32_t>(textlimits::forName(m_names[i])));
    // One word per value, followed by one bit per entry rounded up to whole words, all starting at
    // 0. For 66 entries that makes 66 + 2 = 68 words.
    m_defaultWords.assign(count + (count + 63) / 64, 0);
    for (size_t i = 0; i < count; ++i) {
        const VariableProto& e = m_entries[i];
        if (e.type == VariableType::String) {
            const std::string_view text(e.defaultValue);
            // A text's word packs its offset in the high 32 bits and its length in the low 32. The
            // offset is taken before the append, so it points at the first byte of this text.
            m_defaultWords[i] = (static_cast<uint64_t>(m_defaultTextBytes.size()) << 32) | text.size();
            m_defaultTextBytes.append(text);
        } else if (e.defaultValue[0] != '\0' && !parseStored(e.type, e.defaultValue, m_defaultWords[i])) {
            writeLogEntry("Assertion \"default converts\" failed at " __FILE__ "; " + std::string(e.name),
                          LogLevel_CRITICAL, "", 0);
        }
    }
    // A power of two, so that a mask can replace the division, and at least twice the count, so
    // that half the slots or more stay free. 66 entries get 256 slots.
    size_t capacity = 1;
    while (capacity < count * 2) capacity <<= 1;
    m_hashSlots.assign(capacity, -1);
    m_hashMask = capacity - 1;
    // A taken slot sends the entry on to the next one, wrapping at the end. Slots hold int16_t
    // with -1 for free, so indexes must stay below 32768.
    for (size_t i = 0; i < count; ++i) {
        size_t slot = nameHash(m_names[i]) & m_hashMask;
        while (m_hashSlots[slot] >= 0) slot = (slot + 1) & m_hashMask;
        m_hashSlots[slot] = static_cast<int16_t>(i);
    }
}

int VariableTable::indexOf(std::string_view name) const {
    size_t slot = nameHash(name) & m_hashMask;
    // Follows the same path as the insertion, so a free slot proves that the name is absent. The
    // free slots left by the constructor also guarantee that the loop ends.
    for (;;) {
        const int16_t index = m_hashSlots[slot];
        if (index < 0) return -1;
        const std::string_view candidate = m_names[static_cast<size_t>(index)];
        if (candidate.size() == name.size() && sameBytes(candidate.data(), name.data(), name.size())) return index;
        slot = (slot + 1) & m_hashMask;
    }
}

// A new set is a copy of the table's default buffers, offsets included, so no default is converted
// again. The table is kept by pointer and must outlive the set.
Variables::Variables(const VariableTable& table)
    : m_table(&table), m_count(table.size()), m_words(table.m_defaultWords), m_textBytes(table.m_defaultTextBytes) {}

Variables::Variables(Variables&& other) noexcept
    : m_table(other.m_table),
      m_count(other.m_count),
      m_words(std::move(other.m_words)),
      m_textBytes(std::move(other.m_textBytes)),
      m_textWaste(other.m_textWaste) {
    // With a count of 0 the emptied set refuses any index instead of reading cleared buffers. Its
    // table pointer stays, since the error log needs the table's name.
    other.m_count = 0;
    other.m_words.clear();
    other.m_textBytes.clear();
    other.m_textWaste = 0;
}

Variables& Variables::operator=(Variables&& other) noexcept {
    // Without this check a self-assignment would end by clearing the set's own values.
    if (this == &other) return *this;
    m_table = other.m_table;
    m_count = other.m_count;
    m_words = std::move(other.m_words);
    m_textBytes = std::move(other.m_textBytes);
    m_textWaste = other.m_textWaste;
    other.m_count = 0;
    other.m_words.clear();
    other.m_textBytes.clear();
    other.m_textWaste = 0;
    return *this;
}

bool Variables::checkItemIndexValid(size_t index) const {
    if (index < m_count) return true;
    writeLogEntry("checkItemIndexValid() on unregistered variable | Index: " + std::to_string(index) + " | Table: " +
                      std::string(m_table->tableName()),
                  LogLevel_ERROR, "", 0);
    return false;
}

std::string_view Variables::nameOf(size_t index) const {
    return index < m_count ? m_table->m_names[index] : std::string_view();
}

// Neither this nor textAt checks the index; callers do so first. textAt also needs a text
// property, because it reads the word as offset and length.
bool Variables::isText(size_t index) const { return m_table->m_entries[index].type == VariableType::String; }

std::string_view Variables::textAt(size_t index) const {
    const uint64_t word = m_words[index];
    return std::string_view(m_textBytes.data() + (word >> 32), word & 0xffffffffu);
}

std::string_view Variables::getVariableText(size_t index) const {
    // The view points into the shared text bytes, so a later write of a text in this set can
    // invalidate it.
    return index < m_count && isText(index) ? textAt(index) : std::string_view();
}

void Variables::placeText(size_t index, size_t offset, size_t length) {
    // The old length must be read before the word is replaced, and the word must be replaced
    // before compacting, which copies just what the words point at. With 300 wasted bytes, a
    // buffer of 500 is compacted and one of 700 is not.
    m_textWaste += m_words[index] & 0xffffffffu;
    m_words[index] = (static_cast<uint64_t>(offset) << 32) | length;
    mark(index);
    // Replaced texts leave their bytes behind; compact once they outweigh the live ones.
    if (m_textWaste > 256 && m_textWaste * 2 > m_textBytes.size()) compactTexts();
}

void Variables::compactTexts() {
    // Collects into a new string, because the old bytes are still the source for the texts to
    // come. Each text is read through its old word before that word gets the new offset.
    std::string live;
    live.reserve(m_textBytes.size() - m_textWaste);
    for (size_t i = 0; i < m_count; ++i) {
        if (!isText(i)) continue;
        const std::string_view text = textAt(i);
        m_words[i] = (static_cast<uint64_t>(live.size()) << 32) | text.size();
        live.append(text);
    }
    m_textBytes.swap(live);
    m_textWaste = 0;
}

void Variables::storeTextValue(size_t index, std::string_view text) {
    if (text.size() > 0xffffffffu) text = text.substr(0, 0xffffffffu);
    const uint64_t old = m_words[index];
    if (text.size() <= (old & 0xffffffffu)) {
        // Fits where the old value was; memmove, since the text may be a part of it.
        std::memmove(m_textBytes.data() + (old >> 32), text.data(), text.size());
        // The offset stays and the freed tail becomes waste: 4 bytes over an old text of 10 add 6.
        m_textWaste += (old & 0xffffffffu) - text.size();
        m_words[index] = (old & 0xffffffff00000000ull) | text.size();
        mark(index);
        return;
    }
    // Appending may move the buffer, which would leave a view into it dangling, so a text that
    // comes from this same set is copied out first.
    const bool aliases = text.data() >= m_textBytes.data() && text.data() < m_textBytes.data() + m_textBytes.size();
    const std::string copy = aliases ? std::string(text) : std::string();
    if (aliases) text = copy;
    const size_t offset = m_textBytes.size();
    m_textBytes.append(text);
    placeText(index, offset, text.size());
}

template <typename Target>
Target Variables::readNumber(size_t index, uint16_t* error) const {
    if (error) *error = cverr::ok;
    if (!checkItemIndexValid(index)) {
        if (error) *error = cverr::invalid_parameter;
        return Target{};
    }
    const VariableType type = m_table->m_entries[index].type;
    // A number property converts whatever its type, so this path reports no error; a text property
    // has to parse as the asked type.
    if (type != VariableType::String) return convert<Target>(fromStored(type, m_words[index]));
    Target value{};
    if (!parseText(textAt(index), value)) {
        if (error) *error = cverr::convert_error;
        return Target{};
    }
    return value;
}

int32_t Variables::getVariableAsInt(size_t index, uint16_t* error) const { return readNumber<int32_t>(index, error); }
uint32_t Variables::getVariableAsUInt(size_t index, uint16_t* error) const {
    return readNumber<uint32_t>(index, error);
}
uint64_t Variables::getVariableAsUInt64(size_t index, uint16_t* error) const {
    return readNumber<uint64_t>(index, error);
}
bool Variables::getVariableAsBool(size_t index, uint16_t* error) const { return readNumber<bool>(index, error); }
double Variables::getVariableAsDouble(size_t index, uint16_t* error) const { return readNumber<double>(index, error); }

std::string Variables::getVariableAsString(size_t index, uint16_t* error) const {
    if (error) *error = cverr::ok;
    if (!checkItemIndexValid(index)) {
        if (error) *error = cverr::invalid_parameter;
        return {};
    }
    std::string text;
    appendValueText(text, index);
    return text;
}

void Variables::appendValueText(std::string& out, size_t index) const {
    // The index is not checked here; callers pass one already known to be in range.
    const VariableType type = m_table->m_entries[index].type;
    if (type == VariableType::String)
        out += textAt(index);
    else
        appendNumberText(out, type, m_words[index]);
}

template <typename Source>
uint16_t Variables::writeNumber(size_t index, Source value) {
    if (!checkItemIndexValid(index)) return cverr::invalid_parameter;
    const VariableType type = m_table->m_entries[index].type;
    // A text property receives the number as text, so the double 1.5 becomes "1.5000". A number
    // property goes through the neutral form instead, where -2.0 written to a UInt gives 0.
    if (type == VariableType::String) {
        std::string text;
        if constexpr (std::is_same_v<Source, double>)
            cmdnum::appendFixed4(text, value);
        else if constexpr (std::is_same_v<Source, bool>)
            text += value ? '1' : '0';
        else if constexpr (std::is_signed_v<Source>)
            cmdnum::appendI64(text, value);
        else
            cmdnum::appendU64(text, value);
        storeTextValue(index, text);
        return cverr::ok;
    }
    storeNumber(index, toStored(type, fromValue(value)));
    return cverr::ok;
}

uint16_t Variables::setVariableAsInt(size_t index, int32_t value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsUInt(size_t index, uint32_t value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsUInt64(size_t index, uint64_t value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsBool(size_t index, bool value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsDouble(size_t index, double value) { return writeNumber(index, value); }

uint16_t Variables::setVariableAsString(size_t index, std::string_view value) {
    if (!checkItemIndexValid(index)) return cverr::invalid_parameter;
    return storeText(index, value);
}

uint16_t Variables::storeText(size_t index, std::string_view text) {
    const VariableType type = m_table->m_entries[index].type;
    if (type == VariableType::String) {
        storeTextValue(index, text);
        return cverr::ok;
    }
    uint64_t stored = 0;
    // A text that does not convert returns before anything is stored, so the previous value
    // remains.
    if (!parseStored(type, text, stored)) return cverr::convert_error;
    storeNumber(index, stored);
    return cverr::ok;
}

bool Variables::checkIsValidItem(size_t index) const { return checkItemIndexValid(index) && isMarked(index); }

uint16_t Variables::fillFromCommand(const ParameterView& view, uint32_t mask, size_t* textsCut) {
    // Room for every value at once, so the text bytes grow once per fill, not once per text;
    // never more than the limits allow, whatever the command holds.
    size_t valueBytes = 0;
    for (const CommandParameter& param : view) valueBytes += std::min(param.value().size(), textlimits::longTextBytes);
    m_textBytes.reserve(m_textBytes.size() + valueBytes);
    std::string scratch;
    for (const CommandParameter& param : view) {
        const int found = m_table->indexOf(param.key());
        // Unknown names are passed over without an error. When the view covers a whole command,
        // its name arrives here as the first parameter and normally drops out the same way.
        if (found < 0) continue;
        const size_t index = static_cast<size_t>(found);
        const VariableProto& proto = m_table->m_entries[index];
        // A known property outside the mask ends the fill at once. Parameters before it have
        // already been stored and are not rolled back.
        if ((proto.flags & mask) == 0) return cverr::invalid_parameter;
        if (proto.type == VariableType::String) {
            const size_t limit = m_table->m_maxTextBytes[index];
            const size_t offset = m_textBytes.size();
            if (param.value().size() <= limit) {
                // Unescape straight onto the end of the text bytes (unescaping never lengthens).
                CommandBuilder::unescapeAppend(m_textBytes, param.value());
            } else {
                // The limit counts unescaped bytes, so a raw value over it may still fit once
                // unescaped. textsCut, which may be null, therefore rises only when bytes were
                // really dropped.
                CommandBuilder::unescapeInto(scratch, param.value());
                const size_t kept = textlimits::cutLength(scratch, limit);
                if (kept < scratch.size() && textsCut) ++*textsCut;
                m_textBytes.append(scratch, 0, kept);
            }
            placeText(index, offset, m_textBytes.size() - offset);
            continue;
        }
        std::string_view value = param.value();
        if (hasBackslash(value)) {
            CommandBuilder::unescapeInto(scratch, value);
            // The view now points into scratch, which is not touched again before this parameter
            // is done.
            value = scratch;
        }
        const uint16_t code = storeText(index, value);
        if (code != cverr::ok && proto.type == VariableType::Double && cmdnum::isNonFiniteNumber(value)) {
            // Refused alone: the rest of the command still applies, and the value before stays.
            writeLogEntry("Non-finite value for " + std::string(param.key()) + " refused", LogLevel_WARNING, "", 0);
            continue;
        }
        // With skipBadValue set, a value that does not convert is ignored and the loop goes on;
        // without it the fill stops with the error, keeping what it stored so far.
        if (code != cverr::ok && (proto.flags & varflags::skipBadValue) == 0) return code;
    }
    return cverr::ok;
}

uint16_t Variables::fillFromCommand(std::string_view text, uint32_t mask, size_t* textsCut) {
    // The parser's views must not point into the bytes that the fill itself rewrites.
    if (text.data() >= m_textBytes.data() && text.data() < m_textBytes.data() + m_textBytes.size()) {
        // The second call gets bytes outside this set's buffer, so it does not copy again. The
        // local string lives until that call returns.
        const std::string copy(text);
        return fillFromCommand(std::string_view(copy), mask, textsCut);
    }
    ParameterParser parser;
    if (!parser.parse(text)) return cverr::invalid_parameter;
    return fillFromCommand(parser, mask, textsCut);
}

void Variables::update(const Variables& other, uint32_t mask) {
    // Indexes mean the same property only within one table, compared by address. The count also
    // differs when one of the sets has been moved from.
    if (other.m_table != m_table || other.m_count != m_count) {
        writeLogEntry("Variables::update() across two property tables", LogLevel_ERROR, "", 0);
        return;
    }
    if (&other == this) return;
    for (size_t i = 0; i < m_count; ++i) {
        // Takes over what the other set has marked and the mask allows; other values here stay as
        // they are.
        if (!other.isMarked(i) || (m_table->m_entries[i].flags & mask) == 0) continue;
        if (isText(i))
            storeTextValue(i, other.textAt(i));
        else
            storeNumber(i, other.m_words[i]);
    }
}

bool Variables::valueEquals(const Variables& other, size_t index) const {
    const VariableType type = m_table->m_entries[index].type;
    // Two equal texts can lie at different offsets, so their words say nothing about equality and
    // the bytes are compared.
    if (type == VariableType::String) return textAt(index) == other.textAt(index);
    // Compared as doubles, so that 0.0 and -0.0 count as equal although their bits differ.
    if (type == VariableType::Double)
        return std::bit_cast<double>(m_words[index]) == std::bit_cast<double>(other.m_words[index]);
    return m_words[index] == other.m_words[index];
}

void Variables::appendPair(std::string& text, std::string& scratch, size_t index) const {
    // scratch belongs to the caller, so its capacity is reused from one property to the next.
    scratch.clear();
    appendValueText(scratch, index);
    if (!text.empty()) text += ' ';
    text += m_table->m_names[index];
    if (scratch.empty()) return;  // an empty value is sent as the bare name
    text += '=';
    CommandBuilder::escapeAppend(text, scratch);
}

std::string Variables::diff(const Variables& reference, const Variables& now, uint32_t mask) {
    if (reference.m_table != now.m_table || reference.m_count != now.m_count) {
        writeLogEntry("Variables::diff() across two property tables", LogLevel_ERROR, "", 0);
        return {};
    }
    std::string text;
    std::string value;
    for (size_t i = 0; i < now.m_count; ++i) {
        // Suppose connection_ping is marked in now at 35 and stands at 20 in reference: a mask of
        // 0x2 matches its flags and the result is "connection_ping=35.0000". Properties follow in
        // table order, and equal values give an empty text.
        if (!now.isMarked(i) || (now.m_table->m_entries[i].flags & mask) == 0) continue;
        if (now.valueEquals(reference, i)) continue;
        now.appendPair(text, value, i);
    }
    return text;
}

std::string Variables::diffToCommand(uint32_t mask, bool onlyMarked) const {
    std::string text;
    std::string value;
    for (size_t i = 0; i < m_count; ++i) {
        // No reference is compared here, so values still at their default are written too, unless
        // onlyMarked leaves them out.
        if ((m_table->m_entries[i].flags & mask) == 0 || (onlyMarked && !isMarked(i))) continue;
        appendPair(text, value, i);
    }
    return text;
}
