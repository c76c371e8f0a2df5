#include "updater/archive.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "updater/patch.h"

namespace client::updater {

struct Archive::Decoder {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~Decoder() { lzma_end(&stream); }
};

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Octal text: leading blanks skipped, digits up to the first other character. Nothing when the
// field holds no digit or the digits are not ended by NUL, blank or the field's end.
std::optional<uint64_t> parse_octal(const uint8_t* field, size_t length) {
    size_t i = 0;
    while (i < length && field[i] == ' ') ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < length && is_octal(static_cast<char>(field[i])); ++i, ++digits) {
        if (value >> 60) return std::nullopt;
        value = value * 8 + (field[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    if (i < length && field[i] != 0 && field[i] != ' ') return std::nullopt;
    return value;
}

uint32_t octal_or_zero(const uint8_t* field, size_t length) {
    auto value = parse_octal(field, length);
    return value && *value <= UINT32_MAX ? static_cast<uint32_t>(*value) : 0;
}

std::string field_text(const uint8_t* field, size_t length) {
    const void* nul = std::memchr(field, 0, length);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : length;
    return std::string(reinterpret_cast<const char*>(field), n);
}

}  // namespace

uint32_t tar_checksum(const uint8_t block[TAR_BLOCK_SIZE]) {
    uint32_t sum = 256;
    for (size_t i = 0; i < 148; ++i) sum += block[i];
    for (size_t i = 156; i < TAR_BLOCK_SIZE; ++i) sum += block[i];
    return sum;
}

int tar_parse_header(const uint8_t block[TAR_BLOCK_SIZE], Tar_Header& header) {
    if (block[148] == 0) {
        for (size_t i = 0; i < TAR_BLOCK_SIZE; ++i)
            if (block[i] != 0) return TAR_NULL_RECORD;
        return TAR_END_OF_ARCHIVE;
    }
    const auto stored = parse_octal(block + 148, 8);
    if (!stored || *stored != tar_checksum(block)) return TAR_BAD_CHECKSUM;
    const auto size = parse_octal(block + 124, 12);
    if (!size) return TAR_BAD_SIZE;
    header.mode = octal_or_zero(block + 100, 8);
    header.owner = octal_or_zero(block + 108, 8);
    header.size = *size;
    header.modification_time = octal_or_zero(block + 136, 12);
    header.type = static_cast<int8_t>(block[156]);
    std::memcpy(header.link_name.data(), block + 157, header.link_name.size());
    header.name = field_text(block, 100);
    const bool ustar = std::memcmp(block + 257, "ustar", 6) == 0 && std::memcmp(block + 263, "00", 2) == 0;
    if (ustar) {
        const std::string prefix = field_text(block + 345, 155);
        if (!prefix.empty()) header.name = prefix + "/" + header.name;
    }
    return TAR_OK;
}

Archive::Archive(std::istream& in) : m_in(in), m_decoder(std::make_unique<Decoder>()) {
    if (lzma_stream_decoder(&m_decoder->stream, MAX_DECODER_MEMORY_BYTES, LZMA_IGNORE_CHECK) != LZMA_OK)
        throw Archive_Error("failed to initialize lzma decoder");
}

Archive::~Archive() = default;

int Archive::read_decompressed(uint8_t* destination, size_t count) {
    lzma_stream& s = m_decoder->stream;
    s.next_out = destination;
    s.avail_out = count;
    if (count == 0) return 0;
    while (s.avail_out > 0) {
        // Only one xz stream is decoded: whatever follows its end is never output.
        if (m_stream_ended) return TAR_READ_FAILED;
        if (s.avail_in == 0 && !m_input_exhausted) {
            if (m_in.bad()) return TAR_READ_FAILED;
            m_in.read(reinterpret_cast<char*>(m_input.data()), static_cast<std::streamsize>(m_input.size()));
            const auto got = m_in.gcount();
            if (m_in.bad()) return TAR_READ_FAILED;
            if (got <= 0) {
                m_input_exhausted = true;
            } else {
                s.next_in = m_input.data();
                s.avail_in = static_cast<size_t>(got);
            }
        }
        // Without new input the decoder may still hold output; it fails only when it makes none.
        const size_t free_before = s.avail_out;
        const lzma_ret result = lzma_code(&s, LZMA_RUN);
        if (result == LZMA_STREAM_END) {
            m_stream_ended = true;
        } else if (result != LZMA_OK) {
            return TAR_READ_FAILED;
        } else if (s.avail_in == 0 && m_input_exhausted && s.avail_out == free_before) {
            return TAR_READ_FAILED;
        }
    }
    return 0;
}

int Archive::tar_read_header(Tar_Header& header) {
    uint8_t block[TAR_BLOCK_SIZE];
    const int read = read_decompressed(block, sizeof block);
    if (read != 0) return read;
    return tar_parse_header(block, header);
}

std::optional<Tar_Header> Archive::next_header() {
    const uint64_t total = m_decoder->stream.total_out;
    if (total != m_data_end) throw Archive_Error("not all data was read!");
    if (m_next_header > total) {
        uint8_t padding[TAR_BLOCK_SIZE];
        if (read_decompressed(padding, static_cast<size_t>(m_next_header - total)) != 0) return std::nullopt;
    }
    Tar_Header header;
    const int result = tar_read_header(header);
    if (result == TAR_READ_FAILED || result == TAR_END_OF_ARCHIVE) return std::nullopt;
    if (result != TAR_OK) throw Archive_Error("failed reading header from archive");
    const uint64_t start = m_decoder->stream.total_out;
    m_remaining = header.size;
    m_data_end = start + header.size;
    m_next_header = (m_data_end + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE * TAR_BLOCK_SIZE;
    return header;
}

void Archive::read_data(uint8_t* destination, size_t count) {
    if (count > m_remaining || read_decompressed(destination, count) != 0)
        throw Archive_Error("failed reading data from archive");
    m_remaining -= count;
}

std::optional<Archive_File> Archive::next_file(uint64_t max_size) {
    if (max_size > MAX_ARCHIVE_MEMBER_BYTES) max_size = MAX_ARCHIVE_MEMBER_BYTES;
    auto header = next_header();
    if (!header) return std::nullopt;
    if (header->size > max_size)
        throw Patch_Error("file in archive is larger then maximum of " + std::to_string(max_size) + " bytes");
    Archive_File file;
    file.name = header->name;
    // Grown as the data arrives, so a header alone cannot make the reader allocate its size.
    constexpr uint64_t CHUNK = 1u << 20;
    for (uint64_t got = 0; got < header->size;) {
        const uint64_t n = std::min(CHUNK, header->size - got);
        file.data.resize(static_cast<size_t>(got + n));
        read_data(file.data.data() + got, static_cast<size_t>(n));
        got += n;
    }
    return file;
}

}  // namespace client::updater
