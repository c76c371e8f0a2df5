#include "chanclients/prop_variables.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "chanclients/chanclients_errors.h"
#include "chanclients/command_builder.h"
#include "chanclients/command_numbers.h"
#include "chanclients/parameter_parser.h"
#include "corvelog/log.h"

namespace {

// One number in a type-neutral form, the bridge between a stored type and an asked type.
struct Number {
    enum Kind { Signed, Unsigned, Floating } kind;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;
};

Number fromStored(VariableType type, uint64_t stored) {
    switch (type) {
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
        if (n.kind == Number::Floating) {
            if constexpr (std::is_same_v<T, int32_t>) return cmdnum::doubleToI32(n.d);
            if constexpr (std::is_same_v<T, uint32_t>) return cmdnum::doubleToU32(n.d);
            if constexpr (std::is_same_v<T, uint64_t>) return cmdnum::doubleToU64(n.d);
        }
        const uint64_t bits = n.kind == Number::Signed ? static_cast<uint64_t>(n.s) : n.u;
        return static_cast<T>(bits);
    }
}

uint64_t toStored(VariableType type, const Number& n) {
    switch (type) {
        case VariableType::Int: return static_cast<uint64_t>(static_cast<int64_t>(convert<int32_t>(n)));
        case VariableType::UInt: return convert<uint32_t>(n);
        case VariableType::UInt64: return convert<uint64_t>(n);
        case VariableType::Bool: return convert<bool>(n) ? 1 : 0;
        case VariableType::Double: return std::bit_cast<uint64_t>(convert<double>(n));
        case VariableType::String: break;
    }
    return 0;
}

bool parseBoolText(std::string_view text, bool& out) {
    int64_t value = 0;
    if (cmdnum::parseI64(text, value)) {
        out = value != 0;
        return true;
    }
    if (text == "true" || text == "TRUE") {
        out = true;
        return true;
    }
    if (text == "false" || text == "FALSE") {
        out = false;
        return true;
    }
    return false;
}

template <typename T>
bool parseText(std::string_view text, T& out) {
    if constexpr (std::is_same_v<T, int32_t>) return cmdnum::parseI32(text, out);
    if constexpr (std::is_same_v<T, uint32_t>) return cmdnum::parseU32(text, out);
    if constexpr (std::is_same_v<T, uint64_t>) return cmdnum::parseU64(text, out);
    if constexpr (std::is_same_v<T, bool>) return parseBoolText(text, out);
    if constexpr (std::is_same_v<T, double>) return cmdnum::parseDouble(text, out);
}

// The stored form of a text for a number property; false when it does not convert.
bool parseStored(VariableType type, std::string_view text, uint64_t& stored) {
    switch (type) {
        case VariableType::Int: {
            int32_t v = 0;
            if (!cmdnum::parseI32(text, v)) return false;
            stored = static_cast<uint64_t>(static_cast<int64_t>(v));
            return true;
        }
        case VariableType::UInt: {
            uint32_t v = 0;
            if (!cmdnum::parseU32(text, v)) return false;
            stored = v;
            return true;
        }
        case VariableType::UInt64: return cmdnum::parseU64(text, stored);
        case VariableType::Bool: {
            bool v = false;
            if (!parseBoolText(text, v)) return false;
            stored = v ? 1 : 0;
            return true;
        }
        case VariableType::Double: {
            double v = 0;
            if (!cmdnum::parseDouble(text, v)) return false;
            stored = std::bit_cast<uint64_t>(v);
            return true;
        }
        case VariableType::String: break;
    }
    return false;
}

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

uint64_t nameHash(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

VariableTable::VariableTable(std::string_view tableName, const VariableProto* entries, size_t count)
    : m_tableName(tableName), m_entries(entries, entries + count) {
    m_textSlot.resize(count, -1);
    m_defaultNumbers.resize(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const VariableProto& e = m_entries[i];
        if (e.type == VariableType::String) {
            m_textSlot[i] = static_cast<int32_t>(m_defaultTexts.size());
            m_defaultTexts.emplace_back(e.defaultValue);
        } else if (e.defaultValue[0] != '\0' && !parseStored(e.type, e.defaultValue, m_defaultNumbers[i])) {
            writeLogEntry("Assertion \"default converts\" failed at " __FILE__ "; " + std::string(e.name),
                          LogLevel_CRITICAL, "", 0);
        }
    }
    size_t capacity = 1;
    while (capacity < count * 2) capacity <<= 1;
    m_hashSlots.assign(capacity, -1);
    m_hashMask = capacity - 1;
    for (size_t i = 0; i < count; ++i) {
        size_t slot = nameHash(m_entries[i].name) & m_hashMask;
        while (m_hashSlots[slot] >= 0) slot = (slot + 1) & m_hashMask;
        m_hashSlots[slot] = static_cast<int16_t>(i);
    }
}

int VariableTable::indexOf(std::string_view name) const {
    size_t slot = nameHash(name) & m_hashMask;
    for (;;) {
        const int16_t index = m_hashSlots[slot];
        if (index < 0) return -1;
        if (name == m_entries[static_cast<size_t>(index)].name) return index;
        slot = (slot + 1) & m_hashMask;
    }
}

Variables::Variables(const VariableTable& table)
    : m_table(&table), m_numbers(table.m_defaultNumbers), m_texts(table.m_defaultTexts), m_marks(table.size(), 0) {}

bool Variables::checkItemIndexValid(size_t index) const {
    if (index < m_numbers.size()) return true;
    writeLogEntry("checkItemIndexValid() on unregistered variable | Index: " + std::to_string(index) + " | Table: " +
                      std::string(m_table->tableName()),
                  LogLevel_ERROR, "", 0);
    return false;
}

std::string_view Variables::nameOf(size_t index) const {
    return index < m_numbers.size() ? std::string_view(m_table->m_entries[index].name) : std::string_view();
}

template <typename Target>
Target Variables::readNumber(size_t index, uint16_t* error) const {
    if (error) *error = chanerr::ok;
    if (!checkItemIndexValid(index)) {
        if (error) *error = chanerr::invalid_parameter;
        return Target{};
    }
    const VariableType type = m_table->m_entries[index].type;
    if (type != VariableType::String) return convert<Target>(fromStored(type, m_numbers[index]));
    Target value{};
    if (!parseText(m_texts[m_table->m_textSlot[index]], value)) {
        if (error) *error = chanerr::convert_error;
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
    if (error) *error = chanerr::ok;
    if (!checkItemIndexValid(index)) {
        if (error) *error = chanerr::invalid_parameter;
        return {};
    }
    std::string text;
    appendValueText(text, index);
    return text;
}

void Variables::appendValueText(std::string& out, size_t index) const {
    const VariableType type = m_table->m_entries[index].type;
    if (type == VariableType::String)
        out += m_texts[m_table->m_textSlot[index]];
    else
        appendNumberText(out, type, m_numbers[index]);
}

template <typename Source>
uint16_t Variables::writeNumber(size_t index, Source value) {
    if (!checkItemIndexValid(index)) return chanerr::invalid_parameter;
    const VariableType type = m_table->m_entries[index].type;
    if (type == VariableType::String) {
        std::string& text = m_texts[m_table->m_textSlot[index]];
        text.clear();
        if constexpr (std::is_same_v<Source, double>)
            cmdnum::appendFixed4(text, value);
        else if constexpr (std::is_same_v<Source, bool>)
            text += value ? '1' : '0';
        else if constexpr (std::is_signed_v<Source>)
            cmdnum::appendI64(text, value);
        else
            cmdnum::appendU64(text, value);
        m_marks[index] = 1;
        return chanerr::ok;
    }
    storeNumber(index, toStored(type, fromValue(value)));
    return chanerr::ok;
}

uint16_t Variables::setVariableAsInt(size_t index, int32_t value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsUInt(size_t index, uint32_t value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsUInt64(size_t index, uint64_t value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsBool(size_t index, bool value) { return writeNumber(index, value); }
uint16_t Variables::setVariableAsDouble(size_t index, double value) { return writeNumber(index, value); }

uint16_t Variables::setVariableAsString(size_t index, std::string_view value) {
    if (!checkItemIndexValid(index)) return chanerr::invalid_parameter;
    return storeText(index, value);
}

uint16_t Variables::storeText(size_t index, std::string_view text) {
    const VariableType type = m_table->m_entries[index].type;
    if (type == VariableType::String) {
        m_texts[m_table->m_textSlot[index]].assign(text.data(), text.size());
        m_marks[index] = 1;
        return chanerr::ok;
    }
    uint64_t stored = 0;
    if (!parseStored(type, text, stored)) return chanerr::convert_error;
    storeNumber(index, stored);
    return chanerr::ok;
}

bool Variables::checkIsValidItem(size_t index) const { return checkItemIndexValid(index) && m_marks[index] != 0; }

uint16_t Variables::fillFromCommand(const ParameterView& view, uint32_t mask) {
    std::string scratch;
    for (const CommandParameter& param : view) {
        const int found = m_table->indexOf(param.key);
        if (found < 0) continue;
        const size_t index = static_cast<size_t>(found);
        const VariableProto& proto = m_table->m_entries[index];
        if ((proto.flags & mask) == 0) return chanerr::invalid_parameter;
        if (proto.type == VariableType::String) {
            // Unescape straight into the property's text; it never fails.
            CommandBuilder::unescapeInto(m_texts[m_table->m_textSlot[index]], param.value);
            m_marks[index] = 1;
            continue;
        }
        std::string_view value = param.value;
        if (value.find('\\') != std::string_view::npos) {
            CommandBuilder::unescapeInto(scratch, value);
            value = scratch;
        }
        const uint16_t code = storeText(index, value);
        if (code != chanerr::ok && (proto.flags & varflags::skipBadValue) == 0) return code;
    }
    return chanerr::ok;
}

uint16_t Variables::fillFromCommand(std::string_view text, uint32_t mask) {
    ParameterParser parser;
    if (!parser.parse(text)) return chanerr::invalid_parameter;
    return fillFromCommand(parser, mask);
}

void Variables::update(const Variables& other, uint32_t mask) {
    if (other.m_table != m_table) {
        writeLogEntry("Variables::update() across two property tables", LogLevel_ERROR, "", 0);
        return;
    }
    for (size_t i = 0; i < m_numbers.size(); ++i) {
        if (!other.m_marks[i] || (m_table->m_entries[i].flags & mask) == 0) continue;
        const int32_t slot = m_table->m_textSlot[i];
        if (slot >= 0)
            m_texts[slot] = other.m_texts[slot];
        else
            m_numbers[i] = other.m_numbers[i];
        m_marks[i] = 1;
    }
}

bool Variables::valueEquals(const Variables& other, size_t index) const {
    const VariableType type = m_table->m_entries[index].type;
    if (type == VariableType::String) {
        const int32_t slot = m_table->m_textSlot[index];
        return m_texts[slot] == other.m_texts[slot];
    }
    if (type == VariableType::Double)
        return std::bit_cast<double>(m_numbers[index]) == std::bit_cast<double>(other.m_numbers[index]);
    return m_numbers[index] == other.m_numbers[index];
}

void Variables::appendPair(std::string& text, std::string& scratch, size_t index) const {
    scratch.clear();
    appendValueText(scratch, index);
    if (!text.empty()) text += ' ';
    text += m_table->m_entries[index].name;
    if (scratch.empty()) return;  // an empty value is sent as the bare name
    text += '=';
    CommandBuilder::escapeAppend(text, scratch);
}

std::string Variables::diff(const Variables& reference, const Variables& now, uint32_t mask) {
    if (reference.m_table != now.m_table) {
        writeLogEntry("Variables::diff() across two property tables", LogLevel_ERROR, "", 0);
        return {};
    }
    std::string text;
    std::string value;
    for (size_t i = 0; i < now.m_numbers.size(); ++i) {
        if (!now.m_marks[i] || (now.m_table->m_entries[i].flags & mask) == 0) continue;
        if (now.valueEquals(reference, i)) continue;
        now.appendPair(text, value, i);
    }
    return text;
}

std::string Variables::diffToCommand(uint32_t mask, bool onlyMarked) const {
    std::string text;
    std::string value;
    for (size_t i = 0; i < m_numbers.size(); ++i) {
        if ((m_table->m_entries[i].flags & mask) == 0 || (onlyMarked && !m_marks[i])) continue;
        appendPair(text, value, i);
    }
    return text;
}
