// Typed property sets. A `VariableTable` is one fixed prototype table (channel, client, connection
// or virtualserver): per index a name, a value type, a flags word and a default. A `Variables` is
// one set made from a table: per property its value in the property's type and a set mark; a fresh
// set holds the defaults and no marks, and every successful write turns the mark on.
//
// Flags words select properties for fills, copies and command texts by mask (a property takes part
// when its flags share a bit with the mask). Indexes beyond a table are refused with 1538 and an
// ERROR entry, never a crash. A set is not synchronised: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ParameterView;

enum class VariableType : uint8_t { Int, UInt, UInt64, String, Bool, Double };

namespace varflags {
constexpr uint32_t fromServer = 0x1;     // every named property of the channel, client and server tables
constexpr uint32_t editable = 0x2;       // sent by the channel and own-client flushes
constexpr uint32_t clientInit = 0x100;   // sent in "clientinit"
constexpr uint32_t skipBadValue = 0x400; // a value that does not convert is skipped while filling
constexpr uint32_t channelEditMask = 0x16;
constexpr uint32_t ownClientEditMask = 0x12;
constexpr uint32_t allMask = 0xffff;
}  // namespace varflags

// The longest text a server may set for a property, in bytes: names 160 (40 characters of up to
// four bytes), topics 1020 (255 characters), every other text 8 KiB. A longer value is cut to the
// last whole character within the limit when a command fills a set.
namespace textlimits {
constexpr size_t nameBytes = 160;
constexpr size_t topicBytes = 1020;
constexpr size_t longTextBytes = 8 * 1024;
// The limit of a text property by its name.
size_t forName(std::string_view propertyName);
// The length of the longest prefix of `text` within `limit` bytes that ends on a character
// boundary of UTF-8 (bytes that are no UTF-8 count one each).
size_t cutLength(std::string_view text, size_t limit);
}  // namespace textlimits

struct VariableProto {
    const char* name;
    VariableType type;
    uint32_t flags;
    const char* defaultValue;  // the default as text ("" is 0, false or the empty text)
};

class VariableTable {
public:
    VariableTable(std::string_view tableName, const VariableProto* entries, size_t count);
    VariableTable(const VariableTable&) = delete;
    VariableTable& operator=(const VariableTable&) = delete;

    std::string_view tableName() const { return m_tableName; }
    size_t size() const { return m_entries.size(); }
    const VariableProto& entry(size_t index) const { return m_entries[index]; }
    // The index of a property name, or -1 when the name is no property of the table.
    int indexOf(std::string_view name) const;
    // The longest text a fill stores for a text property (see textlimits).
    size_t maxTextBytes(size_t index) const { return m_maxTextBytes[index]; }

private:
    friend class Variables;

    std::string_view m_tableName;
    std::vector<VariableProto> m_entries;
    std::vector<std::string_view> m_names;
    std::vector<uint32_t> m_maxTextBytes;
    std::vector<uint64_t> m_defaultWords;   // a fresh set's words (see Variables)
    std::string m_defaultTextBytes;
    std::vector<int16_t> m_hashSlots;       // open addressing over the names, -1 empty
    size_t m_hashMask = 0;
};

class Variables {
public:
    explicit Variables(const VariableTable& table);
    Variables(const Variables&) = default;
    Variables& operator=(const Variables&) = default;
    // A moved-from set refuses every index (1538) instead of reading freed storage.
    Variables(Variables&& other) noexcept;
    Variables& operator=(Variables&& other) noexcept;

    const VariableTable& table() const { return *m_table; }
    size_t size() const { return m_count; }

    // Typed reads: the value converted from its stored type. A stored text that is not a number
    // of the asked type gives 0 and 1540; an index beyond the table gives 0 and 1538.
    int32_t getVariableAsInt(size_t index, uint16_t* error = nullptr) const;
    uint32_t getVariableAsUInt(size_t index, uint16_t* error = nullptr) const;
    uint64_t getVariableAsUInt64(size_t index, uint16_t* error = nullptr) const;
    bool getVariableAsBool(size_t index, uint16_t* error = nullptr) const;
    double getVariableAsDouble(size_t index, uint16_t* error = nullptr) const;
    std::string getVariableAsString(size_t index, uint16_t* error = nullptr) const;
    // The bytes of a text property without a copy; empty for other properties and beyond the
    // table. Valid until the next write to the set.
    std::string_view getVariableText(size_t index) const;

    // Typed writes: store the value converted to the property's type and set the mark. A text that
    // does not convert gives 1540 and changes nothing; an index beyond the table 1538.
    [[nodiscard]] uint16_t setVariableAsInt(size_t index, int32_t value);
    [[nodiscard]] uint16_t setVariableAsUInt(size_t index, uint32_t value);
    [[nodiscard]] uint16_t setVariableAsUInt64(size_t index, uint64_t value);
    [[nodiscard]] uint16_t setVariableAsBool(size_t index, bool value);
    [[nodiscard]] uint16_t setVariableAsDouble(size_t index, double value);
    [[nodiscard]] uint16_t setVariableAsString(size_t index, std::string_view value);

    // Bytes the set holds for its texts (replaced ones included until they are compacted).
    size_t textBytes() const { return m_textBytes.size(); }

    // The property's set mark (false, with an ERROR entry, for an index beyond the table).
    bool checkIsValidItem(size_t index) const;
    int indexOf(std::string_view name) const { return m_table->indexOf(name); }
    // The property name of an index; empty beyond the table.
    std::string_view nameOf(size_t index) const;

    // Stores the unescaped value of every parameter whose key names a property. 1538 when such a
    // property's flags share no bit with the mask, or when the text does not parse; a value that
    // does not convert returns its code unless the property carries 0x400 (then it is skipped).
    // Parameters stored before a failure stay stored. Other keys are skipped. A parsed view must
    // not point into this set's own texts (a text may; it is copied first). A text longer than its
    // property's limit is cut (see textlimits) and counted in `textsCut` when given.
    [[nodiscard]] uint16_t fillFromCommand(const ParameterView& view, uint32_t mask, size_t* textsCut = nullptr);
    [[nodiscard]] uint16_t fillFromCommand(std::string_view text, uint32_t mask, size_t* textsCut = nullptr);
    // Copies every property marked in `other` whose flags share a bit with the mask, and marks it.
    void update(const Variables& other, uint32_t mask);
    // Blank-separated name=value pairs (values escaped, table order, bare name for an empty value)
    // of the properties marked in `now`, selected by the mask, whose value differs from `reference`.
    static std::string diff(const Variables& reference, const Variables& now, uint32_t mask);
    // The same for every property selected by the mask (and, with the flag, marked).
    std::string diffToCommand(uint32_t mask, bool onlyMarked) const;

private:
    bool checkItemIndexValid(size_t index) const;
    bool isText(size_t index) const;
    std::string_view textAt(size_t index) const;
    bool isMarked(size_t index) const { return (m_words[m_count + index / 64] >> (index % 64)) & 1; }
    void mark(size_t index) { m_words[m_count + index / 64] |= uint64_t{1} << (index % 64); }
    void storeNumber(size_t index, uint64_t stored) {
        m_words[index] = stored;
        mark(index);
    }
    void storeTextValue(size_t index, std::string_view text);
    void placeText(size_t index, size_t offset, size_t length);
    void compactTexts();
    bool valueEquals(const Variables& other, size_t index) const;
    void appendValueText(std::string& out, size_t index) const;
    void appendPair(std::string& text, std::string& scratch, size_t index) const;
    [[nodiscard]] uint16_t storeText(size_t index, std::string_view text);
    template <typename Target>
    Target readNumber(size_t index, uint16_t* error) const;
    template <typename Source>
    uint16_t writeNumber(size_t index, Source value);

    // One allocation for the values and marks, one for the text bytes. Per property one word: a
    // number property's value in its stored form, or a text property's offset (high 32 bits) and
    // length (low 32 bits) in m_textBytes; then the set marks as a bit array. A text that grows
    // is appended and its old bytes count as waste until the set compacts them.
    const VariableTable* m_table;
    size_t m_count;
    std::vector<uint64_t> m_words;
    std::string m_textBytes;
    size_t m_textWaste = 0;
};
