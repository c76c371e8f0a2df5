// The check of a signed avatar description and the image file names of an avatar upload. Pure
// functions of their inputs (and the process-wide chain root); any thread.
#pragma once

#include <cstdint>
#include <string>

namespace com::corvelant::mycorvelant::proto {
class AvatarData;
}
namespace com::corvelant::internal_connector {
class IRevoke_List_Conncector;
}

namespace com::corvelant::account {

// True only when: the certificate reads as a chain under the root with at least one key; none of
// its keys is reported revoked (no list available does not fail); its last block is of type 6
// and valid at `now_seconds`; and `sign` is a 64-byte Ed25519 signature by the last key over
// serialized info || account id || timestamp (8 bytes, big-endian).
bool verify_avatar_signature(const mycorvelant::proto::AvatarData& data, const std::string& account_id,
                             const std::string& certificate,
                             const internal_connector::IRevoke_List_Conncector& revocation, uint64_t now_seconds);

// The base64 text of the image's SHA-256 digest with every "/" removed.
std::string avatar_image_name(const std::string& image_bytes);

}  // namespace com::corvelant::account
