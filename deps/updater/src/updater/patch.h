// A patch file: a fixed header, a signed certificate chain and an xz-compressed ustar payload.
//
//   0   "CVP0"            4 bytes
//   4   signature         64 bytes, Ed25519 over SHA-512 of bytes 68..end
//   68  version           u32 LE, 1
//   72  total size        u32 LE, the file's size (88 .. 1 GiB)
//   76  header size       u32 LE, 88 + N
//   80  flags             u32 LE, none defined (warned about)
//   84  chain length N    u32 LE, at most 1937 (eight blocks) and within the file
//   88  chain             N bytes; an update signer under update authorities (updater/signer.h)
//   88+N payload          xz stream of a ustar archive: summary.json, release.json, then the files
//
// Patch verifies all of this before any payload byte is interpreted and leaves the stream at the
// payload. Used on the updater's thread only; the stream is borrowed for the Patch's life.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "updater/release.h"

class Cryptlib;

namespace client::updater {

class Archive;

class Patch_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr uint32_t PATCH_MAGIC = 0x30505643;  // "CVP0" read little-endian
constexpr uint64_t PATCH_FIXED_HEADER_SIZE = 88;
constexpr uint64_t MAX_PATCH_FILE_BYTES = 1u << 30;
constexpr uint32_t MAX_PATCH_CHAIN_BYTES =
    1 + com::corvelant3::cv3cert::MAX_CHAIN_BLOCKS * com::corvelant3::cv3cert::CHAIN_BLOCK_SIZE;

using Digest = std::array<uint8_t, 64>;

struct Patch_Header {
    uint32_t magic = 0;
    std::array<uint8_t, 64> signature{};
    uint32_t version = 0;
    uint32_t total_size = 0;
    uint32_t header_size = 0;
    com::corvelant3::cv3cert::Root_Key_Record signer;
    std::shared_ptr<const com::corvelant3::cv3cert::Chain> chain;
};

// One line of summary.json: a file relative to the install folder and its SHA-512 before and
// after patching (absent: the file does not exist on that side).
struct Summary_Entry {
    std::string file;
    int32_t mode = 0;
    std::optional<Digest> source;
    std::optional<Digest> destination;
};

class Patch {
public:
    // Throws Patch_Error "invalid patch file" or "invalid certificate".
    Patch(std::istream& in, std::filesystem::path install_folder);
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    std::istream& stream() { return m_in; }
    const std::filesystem::path& install_folder() const { return m_install_folder; }
    const Patch_Header& header() const { return m_header; }

    // Summary, release record and installed files, in that order.
    [[nodiscard]] bool validate(const Release_Expectation& expected);
    // The first member's entries; nothing (with the reason logged) when the archive is empty or
    // does not start with "summary.json". Throws for a malformed summary.
    std::optional<std::vector<Summary_Entry>> read_summary(Archive& archive);
    // The second member's record; nothing (with the reason logged) when it is missing or unusable.
    std::optional<Release_Record> read_release_record(Archive& archive);
    // True when every entry with both hashes names a plain relative path whose file matches one of
    // them; every entry is checked and each failure logged.
    [[nodiscard]] bool check_installed_files(const std::vector<Summary_Entry>& entries);

private:
    std::optional<Patch_Header> read_header();
    uint32_t read_u32();
    // The signer key (empty when there is none) and the chain; throws "invalid certificate".
    std::optional<std::pair<com::corvelant3::cv3cert::Root_Key_Record,
                            std::shared_ptr<const com::corvelant3::cv3cert::Chain>>>
    read_certificate_chain(uint64_t file_size);

    std::shared_ptr<Cryptlib> m_provider;
    std::istream& m_in;
    std::filesystem::path m_install_folder;
    Patch_Header m_header;
};

// The SHA-512 of a file's content; a file that cannot be opened hashes as empty content.
Digest hash_file(const std::filesystem::path& path, const std::shared_ptr<Cryptlib>& provider);

// True when the stream holds a correctly signed patch for the expected release that applies to
// the installation. Never throws; every refusal is logged.
[[nodiscard]] bool validate_patch(std::istream& in, const std::filesystem::path& install_folder,
                                  const Release_Expectation& expected) noexcept;

}  // namespace client::updater
