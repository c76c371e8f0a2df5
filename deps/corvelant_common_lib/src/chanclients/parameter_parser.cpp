/*
 * Splits a command text in one pass into a flat array of parameters plus the start index of each
 * item, then serves typed reads by key over slices of that array. SeparatorScanner finds the
 * places to split, and parse turns the stretches between them into parameters and points its own
 * base view at the finished array. Reads go through findRaw, which moves the position and sets the
 * error field; the number getters then convert by way of readNumber. MultiParamData hands out one
 * view per item that has parameters.
 */
#include "chanclients/parameter_parser.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <system_error>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "chanclients/command_builder.h"
#include "chanclients/command_numbers.h"
#include "strings/strings_numbers.h"

namespace {

// Yields the blanks, "|" and "=" of a text in order, then the end. Sixteen bytes are classified
// at a time (with SSE2 where it exists) and their separators taken from the bit mask one by one.
class SeparatorScanner {
public:
    SeparatorScanner(const char* begin, const char* end) : m_chunk(begin), m_end(end) { load(); }

    const char* next() {
        while (m_mask == 0) {
            // With 16 bytes or fewer left, the current chunk was the last one. Checking before the
            // step keeps m_chunk from passing the end, and further calls return the end again.
            if (m_end - m_chunk <= 16) return m_end;
            m_chunk += 16;
            load();
        }
        // The loop above leaves the mask non-zero, which __builtin_ctz needs. Bit i stands for
        // byte i of the chunk, so the lowest set bit is the next separator.
        const char* hit = m_chunk + __builtin_ctz(m_mask);
        // Clears the lowest set bit: 10100 becomes 10000 in binary, so the next call finds the
        // following hit.
        m_mask &= m_mask - 1;
        return hit;
    }

private:
    void load() {
#if defined(__SSE2__)
        if (m_end - m_chunk >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_chunk));
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('|'))),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
            m_mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
            return;
        }
#endif
        // Reached for a tail shorter than 16 bytes, or for all chunks without SSE2. Going byte by
        // byte avoids reading past the end of the text.
        m_mask = 0;
        const long n = m_end - m_chunk < 16 ? m_end - m_chunk : 16;
        for (long i = 0; i < n; ++i) {
            const char c = m_chunk[i];
            if (c == ' ' || c == '|' || c == '=') m_mask |= 1u << i;
        }
    }

    const char* m_chunk;
    const char* const m_end;
    uint32_t m_mask = 0;
};

}  // namespace

bool ParameterView::hasParam(std::string_view key) {
    if (!findRaw(key)) return false;
    --m_position;  // on the hit, so that the next read of the key finds this same parameter
    return true;
}

std::optional<std::string_view> ParameterView::findRaw(std::string_view key) {
    // A position at the end starts over at 0. With 5 parameters and position 3 the search visits
    // 3, 4, 0, 1, 2, so a miss costs one full round and leaves the position alone.
    const size_t start = m_position < m_count ? m_position : 0;
    for (size_t n = 0; n < m_count; ++n) {
        size_t i = start + n;
        if (i >= m_count) i -= m_count;
        if (m_params[i].key() == key) {
            m_position = i + 1;
            m_error = cverr::ok;
            return m_params[i].value();
        }
    }
    m_error = cverr::parameter_not_found;
    return std::nullopt;
}

std::string ParameterView::getString(std::string_view key) {
    const auto raw = findRaw(key);
    return raw ? CommandBuilder::unescape(*raw) : std::string();
}

template <typename T, typename Parse>
T ParameterView::readNumber(std::string_view key, Parse parse) {
    // A missing key returns here, which keeps the not-found code from being replaced by a
    // conversion error.
    const auto raw = findRaw(key);
    if (!raw) return T{};
    T value{};
    // Digits never need escapes; a value holding a backslash is unescaped first.
    bool ok = false;
    if (raw->find('\\') == std::string_view::npos) {
        ok = parse(*raw, value);
    } else {
        const std::string text = CommandBuilder::unescape(*raw);
        ok = parse(std::string_view(text), value);
    }
    if (!ok) {
        m_error = cverr::convert_error;
        return T{};
    }
    return value;
}

namespace {

// The common number parsers in the form readNumber takes.
template <typename T, typename Parse>
auto byCommonParser(Parse parse) {
    // out may be written even when the conversion fails; readNumber then drops it and returns 0.
    return [parse](std::string_view text, T& out) {
        std::error_code ec;
        out = static_cast<T>(parse(text, ec));
        return !ec;
    };
}

}  // namespace

uint64_t ParameterView::getUInt64(std::string_view key) {
    return readNumber<uint64_t>(
        key, byCommonParser<uint64_t>([](std::string_view t, std::error_code& ec) { return strings::parse_u64(t, ec); }));
}

uint32_t ParameterView::getUInt32(std::string_view key) {
    return readNumber<uint32_t>(key, [](std::string_view t, uint32_t& v) {
        std::error_code ec;
        // Parsed in 64 bits first, so that 4294967296 is refused instead of wrapping to 0.
        const uint64_t wide = strings::parse_u64(t, ec);
        if (ec || wide > std::numeric_limits<uint32_t>::max()) return false;
        v = static_cast<uint32_t>(wide);
        return true;
    });
}

uint16_t ParameterView::getUInt16(std::string_view key) {
    return readNumber<uint16_t>(
        key, byCommonParser<uint16_t>([](std::string_view t, std::error_code& ec) { return strings::parse_i16(t, ec); }));
}

int32_t ParameterView::getInt32(std::string_view key) {
    return readNumber<int32_t>(
        key, byCommonParser<int32_t>([](std::string_view t, std::error_code& ec) { return strings::parse_i32(t, ec); }));
}

double ParameterView::getDouble(std::string_view key) {
    return readNumber<double>(key, [](std::string_view t, double& v) { return cmdnum::parseDouble(t, v); });
}

float ParameterView::getFloat(std::string_view key) {
    // For a missing or unreadable value this is 0, which passes the range check, so the error code
    // set by getDouble stands.
    const double value = getDouble(key);
    // Beyond the float range the narrowing would give an infinity (or be undefined): refused as a
    // value that does not convert, like the infinities getDouble refuses.
    if (value > std::numeric_limits<float>::max() || value < -std::numeric_limits<float>::max()) {
        m_error = cverr::convert_error;
        return 0.0f;
    }
    return static_cast<float>(value);
}

bool ParameterView::getBool(std::string_view key) {
    const auto raw = findRaw(key);
    if (!raw) return false;
    if (*raw == "1" || *raw == "true" || *raw == "TRUE") return true;
    if (*raw == "0" || *raw == "false" || *raw == "FALSE") return false;
    m_error = cverr::convert_error;
    return false;
}

bool ParameterParser::parse(std::string_view text) {
    m_all.clear();
    m_itemStart.clear();
    m_commandName = {};
    m_ok = false;
    // Drops the view of the previous text along with its position and error, so a parse that fails
    // leaves no old parameters to read.
    static_cast<ParameterView&>(*this) = ParameterView();

    size_t pos = 0;
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n' || text[pos] == ' ')) ++pos;
    if (pos == text.size()) return false;

    m_itemStart.push_back(0);
    // A parameter of a server's list takes some 25 bytes; reserving avoids most regrowth.
    m_all.reserve(text.size() / 24 + 1);
    const char* p = text.data() + pos;
    const char* const end = text.data() + text.size();
    const char* wordStart = p;
    const char* eq = nullptr;
    SeparatorScanner separators(p, end);
    for (;;) {
        const char* s = separators.next();
        if (s != end && *s == '=') {
            if (eq == nullptr) eq = s;  // the first "=" splits; later ones belong to the value
            continue;
        }
        if (s > wordStart) {
            if (static_cast<size_t>(s - wordStart) >= 0xffffffffu) return false;
            // For "clientlist a=1|b=2" the array becomes clientlist, a=1, b=2 and the item starts
            // 0, 2, 3: two items and the end mark. "a=b=c" gives the key a with the value "b=c".
            if (eq == nullptr) {
                m_all.emplace_back(wordStart, static_cast<uint32_t>(s - wordStart));
                // Only a bare first word of the first item names the command.
                if (m_all.size() == 1 && m_itemStart.size() == 1) m_commandName = m_all.back().key();
            } else {
                if (eq == wordStart) return false;
                m_all.emplace_back(wordStart, static_cast<uint32_t>(eq - wordStart), static_cast<uint32_t>(s - eq - 1));
            }
        }
        if (s == end) break;
        if (*s == '|') m_itemStart.push_back(m_all.size());
        wordStart = s + 1;
        eq = nullptr;
    }
    m_itemStart.push_back(m_all.size());

    // The view holds a pointer into m_all, so it can be set only now that the array has stopped
    // growing.
    static_cast<ParameterView&>(*this) = ParameterView(m_all.data(), m_all.size(), m_itemStart.size() - 1);
    m_ok = true;
    return true;
}

ParameterView ParameterParser::item(size_t i) const {
    // The last entry of m_itemStart is the end mark, not an item. Before the first parse the array
    // is empty, and the sum on the left avoids an unsigned underflow.
    if (i + 1 >= m_itemStart.size()) return ParameterView();
    size_t begin = m_itemStart[i];
    const size_t end = m_itemStart[i + 1];
    if (i == 0 && !m_commandName.empty() && begin < end) ++begin;  // the name is no parameter of an item
    return ParameterView(m_all.data() + begin, end - begin, 1);
}

std::optional<ParameterView> MultiParamData::next() {
    const size_t items = m_parser.itemCount();
    while (m_next < items) {
        // Each view is a fresh copy with its own position and error; it still points into the
        // parser's array, so the parser must not be reused while the view is read.
        ParameterView view = m_parser.item(m_next++);
        if (view.paramCount() > 0) return view;
    }
    return std::nullopt;
}
