#include "chanclients/command_builder.h"

#include <cstring>

#include "chanclients/command_numbers.h"

namespace {

// The escape letter of a byte, or 0 when the byte stands for itself.
constexpr char escapeLetter(unsigned char c) {
    switch (c) {
        case '\\': return '\\';
        case '/': return '/';
        case ' ': return 's';
        case '|': return 'p';
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        default: return 0;
    }
}

// Calls `emit` with the runs of `text`, each escape pair given as a run of its own.
template <typename Emit>
void escapeRuns(std::string_view text, Emit&& emit) {
    size_t start = 0;
    char pair[2] = {'\\', 0};
    for (size_t i = 0; i < text.size(); ++i) {
        const char letter = escapeLetter(static_cast<unsigned char>(text[i]));
        if (letter == 0) continue;
        if (i > start) emit(text.substr(start, i - start));
        pair[1] = letter;
        emit(std::string_view(pair, 2));
        start = i + 1;
    }
    if (start < text.size()) emit(text.substr(start));
}

constexpr char unescapeLetter(char c) {
    switch (c) {
        case 's': return ' ';
        case 'p': return '|';
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        default: return c;
    }
}

}  // namespace

CommandBuilder::CommandBuilder() = default;

CommandBuilder::CommandBuilder(std::string_view commandName) { append(commandName); }

CommandBuilder::~CommandBuilder() = default;

char* CommandBuilder::tail(size_t& room) {
    const size_t used = m_size % kBlockSize;
    const size_t blockIndex = m_size / kBlockSize;
    // Block 0 lives in the object; block k > 0 is m_more[k - 1], added when the text reaches it.
    if (blockIndex > m_more.size()) m_more.push_back(std::make_unique<Block>());
    Block& block = blockIndex == 0 ? m_first : *m_more[blockIndex - 1];
    room = kBlockSize - used;
    return block.data() + used;
}

void CommandBuilder::append(std::string_view text) {
    if (text.empty()) return;
    if (!m_hasSeparator && text.find_first_of(" |") != std::string_view::npos) m_hasSeparator = true;
    m_last = text.back();
    while (!text.empty()) {
        size_t room = 0;
        char* dest = tail(room);
        const size_t n = text.size() < room ? text.size() : room;
        std::memcpy(dest, text.data(), n);
        m_size += n;
        text.remove_prefix(n);
    }
}

void CommandBuilder::appendEscaped(std::string_view text) {
    escapeRuns(text, [this](std::string_view run) { append(run); });
}

void CommandBuilder::separate() {
    if (m_size != 0 && m_last != '|') append(" ");
}

void CommandBuilder::addParam(std::string_view key, std::string_view value, bool escapeValue) {
    separate();
    append(key);
    if (value.empty()) return;
    append("=");
    if (escapeValue)
        appendEscaped(value);
    else
        append(value);
}

void CommandBuilder::addParamU16(std::string_view key, uint64_t value) {
    std::string text;
    cmdnum::appendU64(text, value & 0xffff);
    addParam(key, text, /*escapeValue=*/false);
}

void CommandBuilder::addParamU32(std::string_view key, uint32_t value) {
    std::string text;
    cmdnum::appendI64(text, static_cast<int32_t>(value));
    addParam(key, text, /*escapeValue=*/false);
}

void CommandBuilder::addParamU64(std::string_view key, uint64_t value) {
    std::string text;
    cmdnum::appendU64(text, value);
    addParam(key, text, /*escapeValue=*/false);
}

void CommandBuilder::addParamDouble(std::string_view key, double value) {
    std::string text;
    cmdnum::appendFixed4(text, value);
    addParam(key, text, /*escapeValue=*/false);
}

void CommandBuilder::addParamBool(std::string_view key, bool value) {
    addParam(key, value ? "1" : "0", /*escapeValue=*/false);
}

void CommandBuilder::appendWord(std::string_view text) {
    if (text.empty()) return;
    separate();
    append(text);
}

void CommandBuilder::newItem() { append("|"); }

std::string CommandBuilder::toString() const {
    size_t length = m_size;
    auto byteAt = [this](size_t i) {
        return i < kBlockSize ? m_first[i] : (*m_more[i / kBlockSize - 1])[i % kBlockSize];
    };
    while (length > 0 && byteAt(length - 1) == '|') --length;
    std::string text;
    text.reserve(length);
    for (size_t offset = 0; offset < length; offset += kBlockSize) {
        const Block& block = offset == 0 ? m_first : *m_more[offset / kBlockSize - 1];
        const size_t n = length - offset < kBlockSize ? length - offset : kBlockSize;
        text.append(block.data(), n);
    }
    return text;
}

void CommandBuilder::escapeAppend(std::string& out, std::string_view text) {
    escapeRuns(text, [&out](std::string_view run) { out.append(run); });
}

std::string CommandBuilder::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escapeAppend(out, text);
    return out;
}

void CommandBuilder::unescapeInto(std::string& out, std::string_view text) {
    out.clear();
    unescapeAppend(out, text);
}

void CommandBuilder::unescapeAppend(std::string& out, std::string_view text) {
    size_t start = 0;
    for (;;) {
        const void* hit = text.size() > start ? std::memchr(text.data() + start, '\\', text.size() - start) : nullptr;
        if (hit == nullptr) break;
        const size_t i = static_cast<const char*>(hit) - text.data();
        out.append(text.data() + start, i - start);
        if (i + 1 >= text.size()) return;  // a trailing backslash is dropped
        const char next = text[i + 1];
        if (static_cast<unsigned char>(next) < 0x80) out.push_back(unescapeLetter(next));
        start = i + 2;
    }
    out.append(text.data() + start, text.size() - start);
}

std::string CommandBuilder::unescape(std::string_view text) {
    std::string out;
    unescapeInto(out, text);
    return out;
}
