// The signed release manifest carried by a channel's "info.json". The outer object keeps its
// numeric "timestamp" for readers that only look at that, and adds:
//   "manifest"     base64 of a JSON object {"version", "expires", "os", "arch", "channel",
//                  "patches": {"<from>-<to>.patch": {"length", "sha512"}}}
//   "signature"    base64 of the Ed25519 signature of SHA-512(manifest bytes)
//   "certificate"  base64 of a chain under the root whose last block is an update signer, valid
//                  at the time of the check, and whose every other block is an update authority
// Pure function of its inputs; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace client::updater {

constexpr size_t MAX_INFO_BYTES = 1u << 20;
constexpr size_t MAX_MANIFEST_PATCHES = 1024;
constexpr uint64_t MAX_LISTED_PATCH_BYTES = 1u << 30;

struct Listed_Patch {
    uint64_t length = 0;
    std::array<uint8_t, 64> sha512{};
};

struct Release_Manifest {
    uint64_t version = 0;  // the newest build, equal to the outer "timestamp"
    uint64_t expires = 0;  // seconds since 1970; refused from then on
    std::string os;
    std::string arch;
    std::string channel;
    std::map<std::string, Listed_Patch> patches;  // by patch file name
};

enum class Manifest_Refusal {
    none = 0,
    too_large,
    not_json,
    bad_encoding,
    bad_certificate,
    not_update_signer,
    signer_not_under_authority,
    signer_not_valid_now,
    bad_signature,
    malformed,
    timestamp_differs,
    expired,
    below_floor,
    other_release,
    too_many_patches,
};
const char* manifest_refusal_text(Manifest_Refusal refusal);

struct Manifest_Result {
    std::optional<Release_Manifest> manifest;  // set exactly when refusal is none
    Manifest_Refusal refusal = Manifest_Refusal::none;
};

// The manifest of `info_text` when it is authentic under the root key record, unexpired at
// `now_seconds` and for the expected system, architecture and channel at or above `lowest_version`;
// otherwise the reason, which is also logged. Never throws.
[[nodiscard]] Manifest_Result verify_release_manifest(std::string_view info_text, uint64_t now_seconds,
                                                      std::string_view os, std::string_view arch,
                                                      std::string_view channel, uint64_t lowest_version) noexcept;

}  // namespace client::updater
