/*
 * Turns the text of an information file into a release manifest, or into the reason for refusing
 * it. The outer JSON is bounded and parsed, its three base64 members are decoded, and the
 * certificate chain yields the signer's key. Only after that key has verified the signature is the
 * manifest body itself parsed and compared with the clock, the lowest version and the expected
 * release. The public function wraps these steps, logs a refusal and keeps a partly filled
 * manifest away from the caller.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "updater/patch.h"
#include "updater/release.h"
#include "updater/signer.h"
#include "updater_log/updater_log.h"

namespace client::updater {

namespace cv3cert = com::corvelant3::cv3cert;
using nlohmann::json;

const char* manifest_refusal_text(Manifest_Refusal refusal) {
    switch (refusal) {
        case Manifest_Refusal::none: return "accepted";
        case Manifest_Refusal::too_large: return "information file too large";
        case Manifest_Refusal::not_json: return "information file is not a JSON object";
        case Manifest_Refusal::bad_encoding: return "manifest, signature or certificate not base64 of the right size";
        case Manifest_Refusal::bad_certificate: return "certificate chain does not lead from the root";
        case Manifest_Refusal::not_update_signer: return "certificate does not end in an update signer";
        case Manifest_Refusal::signer_not_under_authority:
            return "update signer not issued through update authorities alone";
        case Manifest_Refusal::signer_not_valid_now: return "signer certificate not valid now";
        case Manifest_Refusal::bad_signature: return "manifest signature does not verify";
        case Manifest_Refusal::malformed: return "manifest is malformed";
        case Manifest_Refusal::timestamp_differs: return "timestamp differs from the manifest's version";
        case Manifest_Refusal::expired: return "manifest expired";
        case Manifest_Refusal::below_floor: return "manifest names an older build";
        case Manifest_Refusal::other_release: return "manifest is for another system, architecture or channel";
        case Manifest_Refusal::too_many_patches: return "manifest lists too many patches";
    }
    // Reached only for a value outside the enumeration, since each enumerator returns from the
    // switch.
    return "unknown";
}

namespace {

// Decodes one base64 member into at most max_bytes bytes. A missing member, one that is not a
// string and a failed decode all give nullopt. The result may be shorter than max_bytes, so a
// caller that needs an exact size has to test it, as verify does for the signature.
std::optional<std::vector<uint8_t>> decode_member(const json& info, const char* key, size_t max_bytes) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    // Rejects overlong text before allocating. The estimate counts padding as data, hence the 2
    // spare bytes: a 64-byte signature is 88 characters, and 88 / 4 * 3 gives 66, which just
    // passes.
    if (text.size() / 4 * 3 > max_bytes + 2) return std::nullopt;
    std::vector<uint8_t> out(max_bytes);
    try {
        out.resize(corvenative_crypto::base64_decode_into(text.data(), text.size(), out.data(), out.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

// A missing key and a value of another type both give false and leave out unchanged.
bool get_text(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool get_unsigned(const json& object, const char* key, uint64_t& out) {
    auto it = object.find(key);
    // The parser stores a non-negative integer as unsigned, so 5 passes while -5, 5.0 and "5" are
    // refused.
    if (it == object.end() || !it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

// Fills the manifest in place and may leave it half filled on a refusal, so its contents count
// only when the result is none. Called after the signature check, because it interprets the body.
Manifest_Refusal read_manifest(std::string_view text, Release_Manifest& manifest) {
    if (!json_depth_within(text, MAX_JSON_DEPTH)) return Manifest_Refusal::malformed;
    const json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // With exceptions turned off, a syntax error comes back as a discarded value rather than as a
    // throw.
    if (value.is_discarded() || !value.is_object()) return Manifest_Refusal::malformed;
    if (!get_unsigned(value, "version", manifest.version) || !get_unsigned(value, "expires", manifest.expires) ||
        !get_text(value, "os", manifest.os) || !get_text(value, "arch", manifest.arch) ||
        !get_text(value, "channel", manifest.channel))
        return Manifest_Refusal::malformed;
    auto patches = value.find("patches");
    if (patches == value.end() || !patches->is_object()) return Manifest_Refusal::malformed;
    // The count is tested before any entry is decoded, which bounds the work of the loop.
    if (patches->size() > MAX_MANIFEST_PATCHES) return Manifest_Refusal::too_many_patches;
    for (const auto& [name, item] : patches->items()) {
        Listed_Patch listed;
        std::string hash;
        if (!item.is_object() || !get_unsigned(item, "length", listed.length) ||
            listed.length > MAX_LISTED_PATCH_BYTES || !get_text(item, "sha512", hash))
            return Manifest_Refusal::malformed;
        try {
            // A shorter hash would leave zero bytes at the end of sha512 and could never match a
            // real digest properly, so exactly 64 decoded bytes are required.
            if (corvenative_crypto::base64_decode_into(hash.data(), hash.size(), listed.sha512.data(),
                                                       listed.sha512.size()) != listed.sha512.size())
                return Manifest_Refusal::malformed;
        } catch (const std::exception&) {
            return Manifest_Refusal::malformed;
        }
        manifest.patches.emplace(name, listed);
    }
    return Manifest_Refusal::none;
}

// Runs the checks in a fixed order and returns the first refusal. Size and depth come before
// parsing, and the signature comes before anything in the body is believed. The manifest may be
// partly or fully filled even when the result is a refusal.
Manifest_Refusal verify(std::string_view info_text, uint64_t now, std::string_view os, std::string_view arch,
                        std::string_view channel, uint64_t lowest_version, Release_Manifest& manifest) {
    if (info_text.size() > MAX_INFO_BYTES) return Manifest_Refusal::too_large;
    if (!json_depth_within(info_text, MAX_JSON_DEPTH)) return Manifest_Refusal::not_json;
    const json info = json::parse(info_text.begin(), info_text.end(), nullptr, /*allow_exceptions=*/false);
    if (info.is_discarded() || !info.is_object()) return Manifest_Refusal::not_json;

    auto body = decode_member(info, "manifest", MAX_INFO_BYTES);
    auto signature = decode_member(info, "signature", 64);
    auto certificate = decode_member(info, "certificate", MAX_PATCH_CHAIN_BYTES);
    // The verify call below receives the signature as a bare pointer, so its length of 64 has to
    // be established here.
    if (!body || !signature || signature->size() != 64 || !certificate) return Manifest_Refusal::bad_encoding;

    std::unique_ptr<cv3cert::Chain> chain;
    auto root = cv3cert::make_chain_root();
    // An empty chain is refused along with an unparsable one, because the time check below takes
    // the last block with back().
    if (cv3cert::chain_parse(chain, *root, certificate->data(), static_cast<uint32_t>(certificate->size())) != 0 ||
        !chain || chain->blocks().empty())
        return Manifest_Refusal::bad_certificate;
    cv3cert::Root_Key_Record signer;
    switch (update_signer_key(*chain, root->key, signer)) {
        case Signer_Refusal::none: break;
        case Signer_Refusal::not_update_signer: return Manifest_Refusal::not_update_signer;
        case Signer_Refusal::not_under_authority: return Manifest_Refusal::signer_not_under_authority;
        // These two have no manifest refusal of their own and are reported as a bad certificate.
        case Signer_Refusal::no_blocks:
        case Signer_Refusal::no_key: return Manifest_Refusal::bad_certificate;
    }
    if (cv3cert::ChainBlock::checkTime(chain->blocks().back(), now, 0, 0) != 0)
        return Manifest_Refusal::signer_not_valid_now;

    // The signed message is the 64-byte digest of the decoded body, not the body or its base64
    // text. The bytes are hashed as received, so whitespace and key order in the JSON matter to
    // the signature.
    corvenative_crypto::Sha<512> sha;
    sha.update(body->data(), body->size());
    const auto digest = sha.finish();
    if (ed25519_verify_with_key(signature->data(), digest.data(), digest.size(), signer.key.data()) != 0)
        return Manifest_Refusal::bad_signature;

    // The view points into body, which has to stay alive and unchanged while it is parsed.
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (auto refusal = read_manifest(text, manifest); refusal != Manifest_Refusal::none) return refusal;
    auto timestamp = info.find("timestamp");
    // The outer timestamp lies outside the signed bytes; requiring it to equal the signed version
    // keeps readers of the timestamp alone in step with the manifest.
    if (timestamp == info.end() || !timestamp->is_number_unsigned() ||
        timestamp->get<uint64_t>() != manifest.version)
        return Manifest_Refusal::timestamp_differs;
    // The expiry second itself is already too late: with expires at 1000, a check at 999 passes
    // and one at 1000 is refused.
    if (now >= manifest.expires) return Manifest_Refusal::expired;
    // The floor itself is acceptable: with a lowest version of 50, version 50 passes and 49 is
    // refused.
    if (manifest.version < lowest_version) return Manifest_Refusal::below_floor;
    if (manifest.os != os || manifest.arch != arch || manifest.channel != channel)
        return Manifest_Refusal::other_release;
    return Manifest_Refusal::none;
}

}  // namespace

Manifest_Result verify_release_manifest(std::string_view info_text, uint64_t now_seconds, std::string_view os,
                                        std::string_view arch, std::string_view channel,
                                        uint64_t lowest_version) noexcept {
    Manifest_Result result;
    try {
        // Kept local and moved into the result only on acceptance, so a refused manifest never
        // reaches the caller.
        Release_Manifest manifest;
        result.refusal = verify(info_text, now_seconds, os, arch, channel, lowest_version, manifest);
        if (result.refusal == Manifest_Refusal::none) {
            result.manifest = std::move(manifest);
            return result;
        }
    } catch (const std::exception&) {
        // A standard exception from the checks, such as a failed allocation, counts as a refusal
        // and not as acceptance.
        result.refusal = Manifest_Refusal::malformed;
    }
    // Logging has its own handler because an exception leaving this noexcept function would end
    // the process.
    try {
        ::updater::logger()->warn("release manifest refused: {}", manifest_refusal_text(result.refusal));
    } catch (...) {
    }
    return result;
}

}  // namespace client::updater
