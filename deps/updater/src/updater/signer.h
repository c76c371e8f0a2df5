// Who may sign what the client installs: the one rule that patches, release manifests and the
// patcher's re-check of a patch all apply to a certificate chain. Pure function; any thread.
//
// Whoever holds a block's key can append the next block, and the same root issues every voice
// server's chain (host blocks, whose key is the server's key-agreement key) and every user's
// certificate. So the signer's own block kind proves nothing unless every block above it is one
// that only the update service holds: an update signer counts only when it is the last block and
// each block between the root and it is an update authority.
#pragma once

#include <cstdint>

#include "corvelant_common_lib/src/encryption/cert_chain.h"

namespace client::updater {

// The kind of the block whose derived key signs patches and release manifests.
constexpr uint8_t BLOCK_KIND_UPDATE_SIGNER = 16;
// The only kind that may stand between the root and an update signer.
constexpr uint8_t BLOCK_KIND_UPDATE_AUTHORITY = 2;

enum class Signer_Refusal {
    none = 0,
    no_blocks,           // the chain has no block at all
    not_update_signer,   // the last block is of another kind
    not_under_authority, // a block before the signer is not an update authority
    no_key,              // the block keys cannot be derived
};
const char* signer_refusal_text(Signer_Refusal refusal);

// The update signer's derived key of `chain`, parsed under `root`, when the chain may sign updates;
// otherwise the reason and `key` left empty.
[[nodiscard]] Signer_Refusal update_signer_key(const com::corvelant3::cv3cert::Chain& chain,
                                               const com::corvelant3::cv3cert::Root_Key_Record& root,
                                               com::corvelant3::cv3cert::Root_Key_Record& key);

}  // namespace client::updater
