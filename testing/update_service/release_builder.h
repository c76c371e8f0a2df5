// A test double of the update service's release tooling: from an old and a new program folder it
// writes a full or differential patch (ustar, xz, the "CVP0" header, signed under a test chain
// ending in an update-signer block) and the channel's signed "info.json". Every field can be
// overridden before signing, so tests get patches that are validly signed yet defective in exactly
// one place. Tests only; one builder per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain_issuer/chain_issuer.h"
#include "updater/release.h"
#include "updater/signer.h"

namespace update_service {

struct Tar_Member {
    std::string name;
    std::string data;
    std::string prefix{};  // ustar prefix field
};
// A ustar archive of the members, ended by two zero blocks unless `end_blocks` is false.
std::string write_ustar(const std::vector<Tar_Member>& members, bool end_blocks = true);
// One xz stream of the bytes.
std::string xz_compress(std::string_view bytes);
// One xz stream that stores the bytes in uncompressed chunks: no encoder to run, so a fuzz input
// reaches the readers behind the decoder exactly as given, and fast.
std::string xz_store(std::string_view bytes);
// Standard base64 of the SHA-512 of the bytes.
std::string sha512_base64(std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// Header fields as written; unset sizes are the correct ones.
struct Patch_Fields {
    std::string magic = "CVP0";
    uint32_t version = 1;
    uint32_t flags = 0;
    std::optional<uint32_t> total_size{};
    std::optional<uint32_t> header_size{};
    std::optional<uint32_t> chain_length{};
};

struct Manifest_Fields {
    uint64_t version = 0;
    uint64_t expires = 0;
    std::string os = "linux";
    std::string arch = "x64";
    std::string channel = "latest";
    std::map<std::string, std::string> patches;  // file name -> patch bytes
    std::optional<uint64_t> outer_timestamp;     // defaults to version
};

// Offsets of a patch's regions, for flipping a byte in each.
struct Patch_Regions {
    size_t chain = 88;
    size_t payload = 0;
};
Patch_Regions patch_regions(std::string_view patch);

class Release_Builder {
public:
    // Signs with `signer`: its last derived key signs patches and manifests.
    explicit Release_Builder(chain_issuer::Issued_Chain signer);

    // A chain under the issuer's root: an update-authority block and a signer block of `kind`.
    static chain_issuer::Issued_Chain signer_chain(chain_issuer::Chain_Issuer& issuer,
                                                   uint8_t kind = client::updater::BLOCK_KIND_UPDATE_SIGNER,
                                                   uint64_t valid_from = 1700000000,
                                                   uint64_t valid_until = 4000000000);

    // The patch from `old_tree` (an empty path: a full patch) to `new_tree`. Writes record.to into
    // the new tree's "build.json" first, so every patch carries it.
    std::string build_patch(const std::filesystem::path& old_tree, const std::filesystem::path& new_tree,
                            const client::updater::Release_Record& record, const Patch_Fields& fields = {});
    // The archive's members: summary.json, release.json, the new content of each changed file.
    std::vector<Tar_Member> patch_members(const std::filesystem::path& old_tree,
                                          const std::filesystem::path& new_tree,
                                          const client::updater::Release_Record& record);
    // A signed patch file around an xz payload.
    std::string sign_payload(std::string_view payload, const Patch_Fields& fields = {}) const;

    // The signed information file.
    std::string info_json(const Manifest_Fields& fields) const;
    // The same around a manifest text of the caller's.
    std::string info_json_for(std::string_view manifest_text, uint64_t outer_timestamp) const;

    // `base` (a voice server's or a user's chain, say) with an update-signer block appended,
    // signed by the key its holder has: what someone who is not the update service can make.
    // The signer block's window must lie inside the base's last block's.
    static chain_issuer::Issued_Chain signer_below(chain_issuer::Chain_Issuer& issuer,
                                                   const chain_issuer::Issued_Chain& base,
                                                   uint64_t valid_from = 1700000000,
                                                   uint64_t valid_until = 4000000000);

    const chain_issuer::Issued_Chain& signer() const { return m_signer; }

private:
    chain_issuer::Issued_Chain m_signer;
};

std::string release_json(const client::updater::Release_Record& record);

}  // namespace update_service
