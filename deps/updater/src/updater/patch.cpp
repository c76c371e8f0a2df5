/*
 * Decides whether a patch may be applied to an installation. Constructing a Patch checks the
 * header, the certificate chain and the signature over the file, then leaves the stream at the
 * payload. Validation reads on from there through an Archive: first the summary, then the release
 * record, and finally it hashes the installed files the summary names. The two members come from
 * one forward-only stream, so that order is fixed. Failures show up as empty results, false or
 * exceptions, and the free function at the end turns them all into false.
 */
#include "updater/patch.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "updater/archive.h"
#include "updater/signer.h"
#include "updater_log/updater_log.h"

namespace client::updater {

namespace cv3cert = com::corvelant3::cv3cert;

Patch::Patch(std::istream& in, std::filesystem::path install_folder)
    : m_in(in), m_install_folder(std::move(install_folder)) {
    corvenative_crypto::init_provider(m_provider);
    chaincrypto_install_hash(m_provider);
    try {
        auto header = read_header();
        if (!header) throw Patch_Error("invalid patch file");
        m_header = std::move(*header);
        // The signature pass has run to the end of the file. header_size has been checked to be
        // the offset just behind the certificate chain, which is where Archive has to start.
        m_in.clear();
        m_in.seekg(m_header.header_size, std::ios::beg);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the installed hash is removed
        // here to keep install and remove paired.
        chaincrypto_remove_hash();
        throw;
    }
}

Patch::~Patch() { chaincrypto_remove_hash(); }

// Reads a little-endian number: the bytes 01 02 00 00 give 513. Bytes missing at the end of the
// stream read as zero and set its fail state, which callers test after a group of reads.
uint32_t Patch::read_u32() {
    uint8_t bytes[4] = {};
    m_in.read(reinterpret_cast<char*>(bytes), 4);
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Expects the stream at the chain's length field and leaves it behind the chain. An oversized
// length gives nullopt and an unparsable chain throws, while a refused signer is only logged here
// and makes read_header fail later. The subtraction in the length test cannot wrap, because
// read_header has already refused files shorter than the fixed header.
std::optional<std::pair<cv3cert::Root_Key_Record, std::shared_ptr<const cv3cert::Chain>>>
Patch::read_certificate_chain(uint64_t file_size) {
    const uint32_t length = read_u32();
    // Bounded before anything is allocated: eight blocks at most, and never past the file's end.
    if (length > MAX_PATCH_CHAIN_BYTES || length > file_size - PATCH_FIXED_HEADER_SIZE) return std::nullopt;
    std::vector<uint8_t> bytes(length, 0);
    m_in.read(reinterpret_cast<char*>(bytes.data()), length);
    std::unique_ptr<cv3cert::Chain> chain;
    {
        auto root = cv3cert::make_chain_root();
        if (cv3cert::chain_parse(chain, *root, bytes.data(), length) != 0 || !chain)
            throw Patch_Error("invalid certificate");
    }
    // Without an update signer the signer stays empty and the header is refused: a voice
    // server's or a user's key never signs code, not even by appending a signer block.
    cv3cert::Root_Key_Record signer;
    auto root = cv3cert::make_chain_root();
    if (const Signer_Refusal refusal = update_signer_key(*chain, root->key, signer); refusal != Signer_Refusal::none)
        ::updater::logger()->error("patch signer refused: {}", signer_refusal_text(refusal));
    return std::make_pair(signer, std::shared_ptr<const cv3cert::Chain>(std::move(chain)));
}

// Reads the fixed fields in file order, then the chain, and hashes the rest of the file only once
// the sizes agree. The header is returned only if the signature verifies; other outcomes are
// nullopt or an exception from the chain.
std::optional<Patch_Header> Patch::read_header() {
    m_in.clear();
    m_in.seekg(0, std::ios::end);
    const auto end = m_in.tellg();
    if (end < 0) return std::nullopt;
    const uint64_t file_size = static_cast<uint64_t>(end);
    if (file_size < PATCH_FIXED_HEADER_SIZE || file_size > MAX_PATCH_FILE_BYTES) return std::nullopt;

    Patch_Header header;
    m_in.seekg(0, std::ios::beg);
    header.magic = read_u32();
    if (!m_in || header.magic != PATCH_MAGIC) return std::nullopt;
    m_in.read(reinterpret_cast<char*>(header.signature.data()), header.signature.size());
    header.version = read_u32();
    header.total_size = read_u32();
    header.header_size = read_u32();
    const uint32_t flags = read_u32();
    // One test covers the reads since the magic, because a stream that has failed stays failed.
    if (!m_in) return std::nullopt;

    auto chain = read_certificate_chain(file_size);
    if (!chain) return std::nullopt;
    header.signer = chain->first;
    header.chain = std::move(chain->second);

    if (flags != 0) ::updater::logger()->warn("unknown flags in patch");
    // The stated size must be the real one, so a truncated file or one with bytes appended is
    // refused before hashing.
    if (header.total_size != file_size) return std::nullopt;
    const auto position = m_in.tellg();
    // The payload must begin directly behind the chain, leaving no gap that nothing would read.
    // The stream test also catches a chain that was cut short.
    if (!m_in || position < 0 || static_cast<uint64_t>(position) != header.header_size) return std::nullopt;
    if (header.version != 1) return std::nullopt;

    corvenative_crypto::Sha<512> sha(m_provider);
    // The signature covers everything after itself, so the 4 bytes of magic and 64 bytes of
    // signature are skipped. A 10000-byte file hashes 9932 bytes, in reads of 4096, 4096 and 1740.
    m_in.seekg(68, std::ios::beg);
    uint64_t remaining = header.total_size - 68;
    char buffer[4096];
    while (remaining > 0) {
        m_in.read(buffer, static_cast<std::streamsize>(std::min<uint64_t>(remaining, sizeof buffer)));
        const auto got = m_in.gcount();
        if (got <= 0) return std::nullopt;  // the file shrank under us
        sha.update(buffer, static_cast<size_t>(got));
        remaining -= static_cast<uint64_t>(got);
    }
    const auto digest = sha.finish();
    // An empty signer offers no key to verify with, so it is refused before the call.
    if (!header.signer.isHeld()) return std::nullopt;
    if (ed25519_verify_with_key(header.signature.data(), digest.data(), digest.size(), header.signer.key.data()) != 0)
        return std::nullopt;
    return header;
}

namespace {

using nlohmann::json;

// An empty string means that the entry has no such hash and gives nullopt. A missing key, a value
// that is not a string or a length other than 64 bytes throws instead.
std::optional<Digest> read_hash(const json& entry, const char* key) {
    const std::string text = entry.at(key).get<std::string>();
    if (text.empty()) return std::nullopt;
    Digest digest{};
    if (corvenative_crypto::base64_decode_into(text.data(), text.size(), digest.data(), digest.size()) != 64)
        throw std::runtime_error("hash is too short");
    return digest;
}

int32_t read_mode(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Converting a double outside the int32_t range is undefined, so the bounds are tested
        // first. They sit one beyond the limits because the cast drops the fraction: 2147483647.5
        // becomes 2147483647, while 2147483648 is refused.
        if (!std::isfinite(d) || d <= double(std::numeric_limits<int32_t>::min()) - 1 ||
            d >= double(std::numeric_limits<int32_t>::max()) + 1)
            throw std::runtime_error("mode out of range");
        return static_cast<int32_t>(d);
    }
    // Tested before the general integer case, which is also true for unsigned values.
    if (value.is_number_unsigned()) return static_cast<int32_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<int32_t>(value.get<int64_t>());
    throw std::runtime_error("mode is not a number");
}

std::string member_text(const Archive_File& file) {
    return std::string(reinterpret_cast<const char*>(file.data.data()), file.data.size());
}

}  // namespace

// Must be the first read from the archive. A missing or differently named first member is logged
// and gives nullopt, while malformed JSON or a bad entry throws, to be caught in validate_patch.
std::optional<std::vector<Summary_Entry>> Patch::read_summary(Archive& archive) {
    auto first = archive.next_file(MAX_SUMMARY_BYTES);
    if (!first) {
        ::updater::logger()->error("patch doesn't contains any files");
        return std::nullopt;
    }
    if (first->name != "summary.json") {
        ::updater::logger()->error("patch didn't start with a summary.json");
        return std::nullopt;
    }
    const std::string text = member_text(*first);
    if (!json_depth_within(text, MAX_JSON_DEPTH)) throw std::runtime_error("summary.json nests too deeply");
    const json root = json::parse(text);
    if (!root.is_array()) throw std::runtime_error("summary.json is not an array");
    std::vector<Summary_Entry> entries;
    entries.reserve(root.size());
    for (const json& item : root) {
        if (!item.is_object()) throw std::runtime_error("summary entry is not an object");
        Summary_Entry entry;
        entry.file = item.at("file").get<std::string>();
        entry.mode = read_mode(item.at("mode"));
        entry.source = read_hash(item, "source");
        entry.destination = read_hash(item, "destination");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Takes whatever member comes next, so it has to follow read_summary directly.
std::optional<Release_Record> Patch::read_release_record(Archive& archive) {
    auto second = archive.next_file(MAX_RELEASE_RECORD_BYTES);
    if (!second || second->name != "release.json") {
        ::updater::logger()->error("patch has no release.json after its summary");
        return std::nullopt;
    }
    auto record = parse_release_record(member_text(*second));
    if (!record) ::updater::logger()->error("patch's release.json is not a release record");
    return record;
}

// Carries on after a bad entry so that each one is logged in a single run. A file may match either
// hash, which accepts both a file still to be patched and one already in its final state. Entries
// lacking one of the hashes are not compared.
bool Patch::check_installed_files(const std::vector<Summary_Entry>& entries) {
    bool result = true;
    for (const Summary_Entry& entry : entries) {
        if (!entry.source || !entry.destination) continue;
        // Joining an absolute path to the install folder would replace the folder, so the name is
        // tested before the path is built.
        if (!is_plain_relative_path(entry.file)) {
            ::updater::logger()->error("invalid file name {}", entry.file);
            result = false;
            continue;
        }
        // Going through u8string makes the path take the name as UTF-8, whatever the platform's
        // narrow encoding is.
        const Digest digest = hash_file(m_install_folder / std::filesystem::path(std::u8string(entry.file.begin(), entry.file.end())), m_provider);
        if (digest != *entry.source && digest != *entry.destination) {
            ::updater::logger()->error("invalid hash {}", entry.file);
            result = false;
        }
    }
    return result;
}

// Reads the payload from where the constructor left the stream and uses it up, so it is meant to
// be called once per Patch.
bool Patch::validate(const Release_Expectation& expected) {
    Archive archive(m_in);
    auto summary = read_summary(archive);
    if (!summary) return false;
    auto record = read_release_record(archive);
    if (!record) return false;
    // A properly signed patch for another system, channel or build range stops here, before any
    // installed file is hashed.
    if (*record != expected) {
        ::updater::logger()->error(
            "patch is for {} {} {} from {} to {}, expected {} {} {} from {} to {}", record->os, record->arch,
            record->channel, record->from, record->to, expected.os, expected.arch, expected.channel, expected.from,
            expected.to);
        return false;
    }
    return check_installed_files(*summary);
}

// Reports no read errors: a file that cannot be opened yields the digest of empty input, which
// then fails the comparison unless the summary lists that digest.
Digest hash_file(const std::filesystem::path& path, const std::shared_ptr<Cryptlib>& provider) {
    corvenative_crypto::Sha<512> sha(provider);
    std::ifstream in(path, std::ios::binary);
    char buffer[4096];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the fail state, yet its bytes still count.
        // A 5000-byte file gives 4096 and then 904.
        const auto got = in.gcount();
        if (got <= 0) break;
        sha.update(buffer, static_cast<size_t>(got));
    }
    return sha.finish();
}

bool validate_patch(std::istream& in, const std::filesystem::path& install_folder,
                    const Release_Expectation& expected) noexcept {
    try {
        Patch patch(in, install_folder);
        return patch.validate(expected);
    } catch (const std::exception& e) {
        // The Patch is already destroyed here, so its hash has been removed before logging. A
        // logger that throws must not escape the noexcept function either.
        try {
            ::updater::logger()->error("patch refused: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return false;
}

}  // namespace client::updater
