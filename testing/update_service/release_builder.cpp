/*
 * Turns folder trees into signed patch files and manifest fields into signed JSON. build_patch
 * takes the content through patch_members, write_ustar, xz_compress and sign_payload in that
 * order, while info_json composes a manifest and leaves the signing to info_json_for. Both kinds
 * of output carry an Ed25519 signature over a SHA-512 digest, made with the key in m_signer,
 * together with the chain bytes. Overridden header fields are written before the digest is taken,
 * so the signature covers them as they stand.
 */
#include "update_service/release_builder.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/sha.h"

namespace update_service {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Fills the field from its last digit backwards: width 8 and value 0644 give "0000644" and a NUL.
// A value with more octal digits than fit loses its highest ones without an error.
void put_octal(char* field, size_t width, uint64_t value) {
    // width - 1 digits and a NUL
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0; value >>= 3) digits[i] = static_cast<char>('0' + (value & 7));
    std::memcpy(field, digits.data(), width - 1);
    field[width - 1] = 0;
}

// Least significant byte first, whatever the host's byte order: 300 becomes 2c 01 00 00.
// patch_regions reads it back the same way.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The result is the 64 raw bytes, not hex text; the signing code and sha512_base64 both rely on
// that.
std::string sha512(std::string_view bytes) {
    corvenative_crypto::Sha<512> sha;
    sha.update(bytes);
    auto d = sha.finish();
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Maps each regular file's path below root, with forward slashes, to its content. An empty or
// missing root gives an empty map, and that is how a full patch arises: every file then looks
// added.
std::map<std::string, std::string> read_tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (root.empty() || !fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
    return files;
}

}  // namespace

// A file that cannot be opened reads as an empty string, with no error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string write_ustar(const std::vector<Tar_Member>& members, bool end_blocks) {
    std::string out;
    for (const Tar_Member& m : members) {
        char h[512] = {};
        // A longer name is cut at 100 bytes. One of exactly 100 fills the field with no NUL, which
        // ustar permits.
        std::memcpy(h, m.name.data(), std::min<size_t>(m.name.size(), 100));
        put_octal(h + 100, 8, 0644);
        put_octal(h + 108, 8, 0);
        put_octal(h + 116, 8, 0);
        put_octal(h + 124, 12, m.data.size());
        // A fixed modification time keeps the archive bytes the same for the same members.
        put_octal(h + 136, 12, 1700000000);
        h[156] = '0';
        // Six bytes take in the NUL after "ustar"; the version "00" that follows has none, so just
        // two are copied.
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memcpy(h + 345, m.prefix.data(), std::min<size_t>(m.prefix.size(), 155));
        // The checksum is defined over the header with its own field read as eight spaces, so they
        // must be in place before the sum, and every other field must be final by then. Afterwards
        // six digits, a NUL and a space replace them.
        std::memset(h + 148, ' ', 8);
        uint32_t sum = 0;
        for (unsigned char c : h) sum += c;
        put_octal(h + 148, 7, sum);
        h[155] = ' ';
        out.append(h, sizeof h);
        out += m.data;
        // Pads to a whole 512-byte block: 600 bytes leave 88 over and get 424 zeros. The outer
        // remainder turns 512 into 0 when the data already ends on a block boundary.
        out.append((512 - m.data.size() % 512) % 512, '\0');
    }
    if (end_blocks) out.append(1024, '\0');
    return out;
}

std::string xz_compress(std::string_view bytes) {
    // The bound is the worst case for incompressible input, so one call suffices; the string is
    // cut to the real length afterwards.
    std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
    size_t written = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                                bytes.size(), reinterpret_cast<uint8_t*>(out.data()), &written,
                                out.size()) != LZMA_OK)
        throw std::runtime_error("xz encoding failed");
    out.resize(written);
    return out;
}

// Assembles the stream by hand: header, one block, index, footer. `at` is the write position that
// the block and index encoders advance, so the parts must be written in this order.
std::string xz_store(std::string_view bytes) {
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = LZMA_CHECK_NONE;
    // Room for the header, the largest possible block, 64 bytes for an index of one record, and
    // the footer, which is as long as the header.
    std::string out(LZMA_STREAM_HEADER_SIZE + lzma_block_buffer_bound(bytes.size()) + 64 + LZMA_STREAM_HEADER_SIZE,
                    '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    if (lzma_stream_header_encode(&flags, o) != LZMA_OK) throw std::runtime_error("xz stream header");
    size_t at = LZMA_STREAM_HEADER_SIZE;
    lzma_block block{};
    block.version = 0;
    block.check = LZMA_CHECK_NONE;
    if (lzma_block_uncomp_encode(&block, in, bytes.size(), o, &at, out.size()) != LZMA_OK)
        throw std::runtime_error("xz block");
    lzma_index* index = lzma_index_init(nullptr);
    if (!index) throw std::runtime_error("xz index");
    // The block encoder has filled in the sizes in `block`, so this can only follow it.
    lzma_ret result = lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block), block.uncompressed_size);
    if (result == LZMA_OK) {
        // The footer stores the index size so that a reader can find the index from the end; it
        // must be set before the footer is encoded.
        flags.backward_size = lzma_index_size(index);
        result = lzma_index_buffer_encode(index, o, &at, out.size());
    }
    // Freed before the result is examined, so the throw below does not leak it.
    lzma_index_end(index, nullptr);
    // The room check stands before the footer encoder, which writes at o + at without being told
    // the buffer's size.
    if (result != LZMA_OK || at + LZMA_STREAM_HEADER_SIZE > out.size() || lzma_stream_footer_encode(&flags, o + at) != LZMA_OK)
        throw std::runtime_error("xz index or footer");
    out.resize(at + LZMA_STREAM_HEADER_SIZE);
    return out;
}

std::string sha512_base64(std::string_view bytes) {
    const std::string d = sha512(bytes);
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(d.data()), d.size());
}

// The chain length lies at offset 84, after 4 bytes of magic, 64 of signature and four 32-bit
// fields. A stored length of 300 puts the payload at 388. The stored value is taken as it is, so
// an overridden chain_length moves the result; a patch under 88 bytes makes at() throw.
Patch_Regions patch_regions(std::string_view patch) {
    Patch_Regions r;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<uint8_t>(patch.at(84 + i))) << (8 * i);
    r.payload = 88 + n;
    return r;
}

std::string release_json(const client::updater::Release_Record& record) {
    return json{{"os", record.os}, {"arch", record.arch}, {"channel", record.channel},
                {"from", record.from}, {"to", record.to}}
        .dump();
}

Release_Builder::Release_Builder(chain_issuer::Issued_Chain signer) : m_signer(std::move(signer)) {}

chain_issuer::Issued_Chain Release_Builder::signer_chain(chain_issuer::Chain_Issuer& issuer, uint8_t kind,
                                                         uint64_t valid_from, uint64_t valid_until) {
    // The authority's window, 1600000000 to 4100000000, encloses the default signer window of
    // 1700000000 to 4000000000.
    return issuer.issue({{client::updater::BLOCK_KIND_UPDATE_AUTHORITY, "release authority", 1600000000, 4100000000},
                         {kind, "release signer", valid_from, valid_until}});
}

chain_issuer::Issued_Chain Release_Builder::signer_below(chain_issuer::Chain_Issuer& issuer,
                                                         const chain_issuer::Issued_Chain& base,
                                                         uint64_t valid_from, uint64_t valid_until) {
    return issuer.extend(base, {{client::updater::BLOCK_KIND_UPDATE_SIGNER, "release signer", valid_from, valid_until}});
}

std::vector<Tar_Member> Release_Builder::patch_members(const fs::path& old_tree, const fs::path& new_tree,
                                                       const client::updater::Release_Record& record) {
    const auto before = read_tree(old_tree);
    const auto after = read_tree(new_tree);
    // The set merges both trees' names without duplicates and in sorted order, so the same trees
    // give the same archive.
    std::set<std::string> names;
    for (const auto& [name, _] : before) names.insert(name);
    for (const auto& [name, _] : after) names.insert(name);
    json summary = json::array();
    std::vector<Tar_Member> files;
    for (const std::string& name : names) {
        auto b = before.find(name);
        auto a = after.find(name);
        if (b != before.end() && a != after.end() && b->second == a->second) continue;
        // An empty source marks an added file and an empty destination a removed one; a removed
        // file has a summary entry but no archive member. 420 is octal 0644 in decimal, since JSON
        // has no octal numbers.
        json entry{{"file", name}, {"mode", 420}, {"source", ""}, {"destination", ""}};
        if (b != before.end()) entry["source"] = sha512_base64(b->second);
        if (a != after.end()) {
            entry["destination"] = sha512_base64(a->second);
            files.push_back({name, a->second, ""});
        }
        summary.push_back(entry);
    }
    std::vector<Tar_Member> members{{"summary.json", summary.dump(), ""}, {"release.json", release_json(record), ""}};
    members.insert(members.end(), files.begin(), files.end());
    return members;
}

std::string Release_Builder::build_patch(const fs::path& old_tree, const fs::path& new_tree,
                                         const client::updater::Release_Record& record, const Patch_Fields& fields) {
    // Has to come before patch_members, which reads the new tree from disk. It changes the
    // caller's folder, and a direct call of patch_members does not do it.
    write_file(new_tree / "build.json", json{{"build", record.to}}.dump());
    return sign_payload(xz_compress(write_ustar(patch_members(old_tree, new_tree, record))), fields);
}

std::string Release_Builder::sign_payload(std::string_view payload, const Patch_Fields& fields) const {
    const std::string chain(m_signer.bytes.begin(), m_signer.bytes.end());
    const uint32_t header_size = static_cast<uint32_t>(88 + chain.size());
    std::string out = fields.magic.substr(0, 4);
    // A magic shorter than four bytes is filled with zeros, so the signature starts at offset 4 in
    // every case.
    out.resize(4, '\0');
    out.append(64, '\0');
    put_u32(out, fields.version);
    // With a chain of 200 bytes and a payload of 1000, header_size is 288 and the total 1288.
    put_u32(out, fields.total_size.value_or(static_cast<uint32_t>(header_size + payload.size())));
    put_u32(out, fields.header_size.value_or(header_size));
    put_u32(out, fields.flags);
    put_u32(out, fields.chain_length.value_or(static_cast<uint32_t>(chain.size())));
    out += chain;
    out += payload;
    // Offset 68 is the first byte after magic and signature. The digest covers everything from
    // there to the end, so it is taken once all fields, chain and payload are appended, and
    // storing the signature afterwards does not change it.
    const std::string digest = sha512(std::string_view(out).substr(68));
    uint8_t sig[64];
    ed25519_sign_with_key(sig, reinterpret_cast<const uint8_t*>(digest.data()), digest.size(),
                          m_signer.signer_public.data(), m_signer.signer_private.data());
    std::memcpy(out.data() + 4, sig, 64);
    return out;
}

// Signs the exact manifest text and carries it as base64, so JSON formatting cannot alter the
// signed bytes. The outer timestamp and the certificate lie outside that signature.
std::string Release_Builder::info_json_for(std::string_view manifest_text, uint64_t outer_timestamp) const {
    const std::string digest = sha512(manifest_text);
    uint8_t sig[64];
    ed25519_sign_with_key(sig, reinterpret_cast<const uint8_t*>(digest.data()), digest.size(),
                          m_signer.signer_public.data(), m_signer.signer_private.data());
    return json{{"timestamp", outer_timestamp},
                {"manifest", corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(manifest_text.data()),
                                                               manifest_text.size())},
                {"signature", corvenative_crypto::base64_encode(sig, sizeof sig)},
                {"certificate", corvenative_crypto::base64_encode(m_signer.bytes)}}
        .dump();
}

std::string Release_Builder::info_json(const Manifest_Fields& fields) const {
    json patches = json::object();
    for (const auto& [name, bytes] : fields.patches)
        patches[name] = json{{"length", bytes.size()}, {"sha512", sha512_base64(bytes)}};
    const json manifest{{"version", fields.version}, {"expires", fields.expires}, {"os", fields.os},
                        {"arch", fields.arch},       {"channel", fields.channel}, {"patches", patches}};
    return info_json_for(manifest.dump(), fields.outer_timestamp.value_or(fields.version));
}

}  // namespace update_service
