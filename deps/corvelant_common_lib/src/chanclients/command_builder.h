// A client command text under construction: the command name, then blank-separated parameters
// key=value, items separated by "|". Kept in 2048-byte blocks (the first one inside the object, so
// an ordinary command costs no heap block). Local to one call; not shared between threads.
//
// Blank rule: every parameter or word is preceded by one blank unless the text is empty or ends
// with "|". A name that ends with a blank keeps it, so the next parameter makes two blanks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CommandBuilder {
public:
    static constexpr size_t kBlockSize = 2048;

    // An empty text.
    CommandBuilder();
    // A text holding the command name.
    explicit CommandBuilder(std::string_view commandName);
    ~CommandBuilder();
    CommandBuilder(const CommandBuilder&) = delete;
    CommandBuilder& operator=(const CommandBuilder&) = delete;

    // Non-empty value: blank, key, "=", value (escaped when asked). Empty value: blank and bare key.
    void addParam(std::string_view key, std::string_view value, bool escapeValue = true);
    // The unsigned decimal text of the low 16 bits.
    void addParamU16(std::string_view key, uint64_t value);
    // The signed decimal text of the 32-bit value (0xffffffff is written "-1").
    void addParamU32(std::string_view key, uint32_t value);
    void addParamU64(std::string_view key, uint64_t value);
    // Fixed-point with four decimals.
    void addParamDouble(std::string_view key, double value);
    void addParamBool(std::string_view key, bool value);
    // A blank (same rule) and the text unchanged; nothing for an empty text.
    void appendWord(std::string_view text);
    // The item separator "|".
    void newItem();

    // True while the text holds neither a blank nor "|".
    bool isPlainText() const { return !m_hasSeparator; }
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    // The text with every trailing "|" removed.
    std::string toString() const;

    // Backslash, "/", blank, "|", BEL, BS, FF, LF, CR, TAB and VT become a backslash followed by
    // "\", "/", "s", "p", "a", "b", "f", "n", "r", "t" and "v"; every other byte stays.
    static std::string escape(std::string_view text);
    static void escapeAppend(std::string& out, std::string_view text);
    // The inverse: a backslash and a byte below 0x80 become one byte ("s" blank, "p" "|", "a" BEL,
    // "b" BS, "f" FF, "n" LF, "r" CR, "t" TAB, "v" VT, any other byte itself); a backslash and a
    // byte of 0x80 or above are both dropped; a backslash as the last byte is dropped.
    static std::string unescape(std::string_view text);
    // The same into `out` (replaced, its capacity reused), or onto its end.
    static void unescapeInto(std::string& out, std::string_view text);
    static void unescapeAppend(std::string& out, std::string_view text);

private:
    using Block = std::array<char, kBlockSize>;

    void separate();
    void append(std::string_view text);
    void appendEscaped(std::string_view text);
    char* tail(size_t& room);

    Block m_first;
    std::vector<std::unique_ptr<Block>> m_more;
    size_t m_size = 0;
    char m_last = 0;
    bool m_hasSeparator = false;
};
