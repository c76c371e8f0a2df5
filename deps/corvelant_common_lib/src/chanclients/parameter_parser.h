// A parsed command text. Parameters are separated by blanks and items by "|"; leading CR, LF and
// blanks are skipped; the first word is the command name unless it holds "=" (a text of parameters
// only, such as a stored "clientupdate" difference). Keys and values are views into the caller's
// text, which must outlive the parser; values stay escaped until a getter unescapes them.
//
// A view addresses either every parameter of the command (the parser itself; parameter 0 is the
// command name) or one item (from MultiParamData; without the command name). Key lookup compares
// byte for byte, starts at the view's running position, runs to the end of the view and wraps
// around; a hit moves the position after it, so reading keys in their text order costs one step
// each. Every read sets the error field: 0, 1539 when the key is absent (the value is then 0, false
// or the empty text) or 1540 when the value does not convert.
//
// Not thread-safe: a view changes its position and error field on every read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One parameter: a view of its key and, after the "=", its (escaped) value. Sixteen bytes, so
// that a list of thousands of items stays small.
class CommandParameter {
public:
    // A bare key (or the command name).
    CommandParameter(const char* key, uint32_t keyLength) : m_key(key), m_keyLength(keyLength) {}
    // key=value, the value starting right after the "=".
    CommandParameter(const char* key, uint32_t keyLength, uint32_t valueLength)
        : m_key(key), m_keyLength(keyLength), m_valueLength(valueLength) {}

    std::string_view key() const { return std::string_view(m_key, m_keyLength); }
    // Empty for a bare key.
    std::string_view value() const {
        return hasValue() ? std::string_view(m_key + m_keyLength + 1, m_valueLength) : std::string_view();
    }
    bool hasValue() const { return m_valueLength != kNoValue; }

private:
    static constexpr uint32_t kNoValue = 0xffffffffu;
    const char* m_key;
    uint32_t m_keyLength;
    uint32_t m_valueLength = kNoValue;
};

class ParameterView {
public:
    ParameterView() = default;
    ParameterView(const CommandParameter* params, size_t count, size_t itemCount)
        : m_params(params), m_count(count), m_itemCount(itemCount) {}

    size_t itemCount() const { return m_itemCount; }
    size_t paramCount() const { return m_count; }
    std::string_view keyAt(size_t i) const { return i < m_count ? m_params[i].key() : std::string_view(); }
    const CommandParameter* begin() const { return m_params; }
    const CommandParameter* end() const { return m_params + m_count; }

    // Whether the key is present; a hit leaves the position on it, so that a read of the same key
    // that follows takes this parameter.
    bool hasParam(std::string_view key);
    // The raw (escaped) value of the key, or none. Sets the error field.
    std::optional<std::string_view> findRaw(std::string_view key);

    std::string getString(std::string_view key);
    uint64_t getUInt64(std::string_view key);
    uint32_t getUInt32(std::string_view key);
    uint16_t getUInt16(std::string_view key);
    int32_t getInt32(std::string_view key);
    float getFloat(std::string_view key);
    double getDouble(std::string_view key);
    // "1", "true", "TRUE" give true; "0", "false", "FALSE" false; anything else false and 1540.
    bool getBool(std::string_view key);

    // Index after the parameter the last hit found (0 before any); equal to paramCount() when
    // that was the view's last parameter.
    size_t position() const { return m_position; }
    // The code of the last read: 0, 1539 or 1540.
    uint16_t error() const { return m_error; }

private:
    template <typename T, typename Parse>
    T readNumber(std::string_view key, Parse parse);

    const CommandParameter* m_params = nullptr;
    size_t m_count = 0;
    size_t m_itemCount = 0;
    size_t m_position = 0;
    uint16_t m_error = 0;
};

class ParameterParser : public ParameterView {
public:
    ParameterParser() = default;
    // Parses at once; ok() tells whether the text was well formed.
    explicit ParameterParser(std::string_view text) { m_ok = parse(text); }
    ParameterParser(const ParameterParser&) = delete;
    ParameterParser& operator=(const ParameterParser&) = delete;

    // False for a malformed text: nothing but CR, LF and blanks, a parameter with an empty key, or
    // a word of 4 GiB or more.
    // The parser can be reused; its buffers keep their capacity.
    [[nodiscard]] bool parse(std::string_view text);
    bool ok() const { return m_ok; }

    // The command name, empty for a text of parameters only.
    std::string_view commandName() const { return m_commandName; }
    // Item i (0-based), without the command name; an empty view past the end.
    ParameterView item(size_t i) const;

private:
    std::vector<CommandParameter> m_all;
    std::vector<size_t> m_itemStart;  // index into m_all of each item's first parameter; one extra end mark
    std::string_view m_commandName;
    bool m_ok = false;
};

// Walks the items of a parsed command in order, skipping items without parameters; a command
// text without parameters yields no item.
class MultiParamData {
public:
    explicit MultiParamData(const ParameterParser& parser) : m_parser(parser) {}
    std::optional<ParameterView> next();

private:
    const ParameterParser& m_parser;
    size_t m_next = 0;
};
