// The payload of a patch: one xz stream holding a ustar archive, decompressed on the fly and
// returned member by member. Reads strictly forward from the stream's current position (where
// Patch left it). One thread; lives for one read of the payload.
//
// Sizes: compressed input is read in 4096-byte blocks; a member's data is returned whole and is
// bounded by the caller's cap (at most 1 GiB) before anything is allocated for it. The decoder's
// memory is capped too (the dictionary size is a field of the stream).
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace client::updater {

class Archive_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr uint64_t MAX_ARCHIVE_MEMBER_BYTES = 1u << 30;
constexpr uint64_t MAX_DECODER_MEMORY_BYTES = 128u << 20;
constexpr size_t TAR_BLOCK_SIZE = 512;

// A parsed ustar header. The size is kept in 64 bits so that a 12-digit octal size is never
// truncated below the member cap.
struct Tar_Header {
    uint32_t mode = 0;
    uint32_t owner = 0;
    uint64_t size = 0;
    uint32_t modification_time = 0;
    int32_t type = 0;
    std::string name;  // prefix + "/" + name for ustar headers with a prefix, else the name field
    std::array<char, 100> link_name{};
};

// Results of tar_parse_header.
constexpr int TAR_OK = 0;
constexpr int TAR_READ_FAILED = -3;
constexpr int TAR_BAD_CHECKSUM = -6;
constexpr int TAR_NULL_RECORD = -7;
constexpr int TAR_BAD_SIZE = -8;  // the size field is not octal text
constexpr int TAR_END_OF_ARCHIVE = -9;  // a block of zero bytes

// 256 plus the unsigned sum of bytes 0..147 and 156..511 (the checksum field read as blanks).
uint32_t tar_checksum(const uint8_t block[TAR_BLOCK_SIZE]);
// Parses one 512-byte header block; TAR_OK or one of the codes above.
[[nodiscard]] int tar_parse_header(const uint8_t block[TAR_BLOCK_SIZE], Tar_Header& header);

struct Archive_File {
    std::string name;
    std::vector<uint8_t> data;
};

class Archive {
public:
    // Throws Archive_Error "failed to initialize lzma decoder".
    explicit Archive(std::istream& in);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The next member, or nothing after the last one (stream ended, or the end-of-archive block).
    // Throws Patch_Error when the member is larger than `max_size` (at most 1 GiB), Archive_Error
    // for a damaged header or data.
    std::optional<Archive_File> next_file(uint64_t max_size = MAX_ARCHIVE_MEMBER_BYTES);

private:
    std::optional<Tar_Header> next_header();
    void read_data(uint8_t* destination, size_t count);
    // 0, or TAR_READ_FAILED when the input or the decoder fails or the stream has ended.
    [[nodiscard]] int read_decompressed(uint8_t* destination, size_t count);
    [[nodiscard]] int tar_read_header(Tar_Header& header);

    struct Decoder;
    std::array<uint8_t, 4096> m_input{};
    std::istream& m_in;
    std::unique_ptr<Decoder> m_decoder;
    bool m_stream_ended = false;
    bool m_input_exhausted = false;
    uint64_t m_remaining = 0;    // data bytes of the current member still to read
    uint64_t m_data_end = 0;     // decompressed offset where the current member's data ends
    uint64_t m_next_header = 0;  // m_data_end rounded up to a multiple of 512
};

}  // namespace client::updater
