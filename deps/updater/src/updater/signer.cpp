/*
 * Decides whether a parsed certificate chain may sign updates, testing the block kinds first and
 * deriving keys only for a chain whose kinds are right.
 */
#include "updater/signer.h"

#include <vector>

namespace client::updater {

namespace cv3cert = com::corvelant3::cv3cert;

const char* signer_refusal_text(Signer_Refusal refusal) {
    switch (refusal) {
        case Signer_Refusal::none: return "an update signer";
        case Signer_Refusal::no_blocks: return "the certificate has no blocks";
        case Signer_Refusal::not_update_signer: return "the certificate does not end in an update signer";
        case Signer_Refusal::not_under_authority:
            return "the update signer is not issued through update authorities alone";
        case Signer_Refusal::no_key: return "the certificate's keys cannot be derived";
    }
    return "unknown";
}

Signer_Refusal update_signer_key(const cv3cert::Chain& chain, const cv3cert::Root_Key_Record& root,
                                 cv3cert::Root_Key_Record& key) {
    // Cleared before the first check, so no refusal leaves a key from an earlier call in the
    // caller's record.
    key = cv3cert::Root_Key_Record{};
    const std::vector<cv3cert::ChainBlock>& blocks = chain.blocks();
    if (blocks.empty()) return Signer_Refusal::no_blocks;
    if (blocks.back().kind != BLOCK_KIND_UPDATE_SIGNER) return Signer_Refusal::not_update_signer;
    // Checks all blocks but the last: kinds 2, 2, 16 pass, while a lone 16 directly under the root
    // skips the loop and passes too.
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        if (blocks[i].kind != BLOCK_KIND_UPDATE_AUTHORITY) return Signer_Refusal::not_under_authority;
    std::vector<cv3cert::Root_Key_Record> keys;
    // One key per block is required, so that the last key belongs to the signer block.
    if (cv3cert::Chain::deriveBlockKeys(&chain, root, keys) != 0 || keys.size() != blocks.size() ||
        !keys.back().isHeld())
        return Signer_Refusal::no_key;
    key = keys.back();
    return Signer_Refusal::none;
}

}  // namespace client::updater
