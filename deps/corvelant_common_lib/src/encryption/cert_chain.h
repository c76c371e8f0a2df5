// The signed certificate chain: a version byte (1) and up to 8 blocks of 242 bytes, each signed
// by the key derived for its parent (the root key for the first) and each giving a derived
// Ed25519 key of its own. The byte layout and the derivation are described in
// docs/certificate-chain.md. Parsing and the checks are pure functions of their inputs; the
// root key record is a process-wide setting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvelant_common_lib/src/encryption/chain_status.h"
#include "corvelant_common_lib/src/encryption/generic_key.h"

namespace com::corvelant3::cv3cert {

using Root_Key_Record = Public_Key;

constexpr uint8_t CHAIN_VERSION = 1;
constexpr size_t MAX_CHAIN_BLOCKS = 8;
constexpr size_t CHAIN_BLOCK_SIZE = 242;
constexpr size_t CHAIN_BLOCK_BODY_SIZE = 178;  // the signed part: everything but the signature
constexpr size_t CHAIN_NAME_CAPACITY = 128;
constexpr uint8_t BLOCK_KIND_HOST = 1;

// The root key record the chains are read under: the built-in key unless setRootKeyRecord
// replaced it. Any thread.
Root_Key_Record getRootKeyRecord();
void setRootKeyRecord(const Root_Key_Record& record);
// The built-in value.
Root_Key_Record builtInRootKeyRecord();

// A chain root holding the current root key record; freed by its owner after parsing.
struct ChainRoot {
    Root_Key_Record key;
};
std::unique_ptr<ChainRoot> make_chain_root();

class ChainBlock {
public:
    uint8_t kind = 0;
    std::string name;
    uint64_t validFrom = 0;   // seconds since 1970, inclusive
    uint64_t validUntil = 0;  // seconds since 1970, exclusive
    std::array<uint8_t, 32> keyMaterial{};
    std::array<uint8_t, 64> signature{};
    std::array<uint8_t, CHAIN_BLOCK_BODY_SIZE> body{};  // as read

    // 112 when now < validFrom + margin_before; 0 when now < validUntil + margin_after; else 113.
    [[nodiscard]] static int checkTime(const ChainBlock& block, uint64_t now, int64_t margin_before,
                                       int64_t margin_after);
    // 110 unless the block is of kind 1; 0 when the name equals the host, or is a "*." pattern
    // (longer than two characters) whose rest ends the host; else 111.
    [[nodiscard]] static int checkHost(const ChainBlock& block, std::string_view host);
};

class Chain {
public:
    // 0 and the number of blocks; 106 for no chain.
    [[nodiscard]] static int getBlockCount(const Chain* chain, uint32_t& count);
    // 0 and the block; 106 for no chain, 114 past the last block.
    [[nodiscard]] static int getBlock(const Chain* chain, uint32_t index, const ChainBlock*& block);
    // One held key record per block in chain order, each derived from its parent's key (the
    // root's for the first); 0, or the first error with the list empty.
    [[nodiscard]] static int deriveBlockKeys(const Chain* chain, const Root_Key_Record& root,
                                             std::vector<Root_Key_Record>& keys);
    [[nodiscard]] static int deriveBlockKeys(const Chain* chain, const ChainRoot& root,
                                             std::vector<Root_Key_Record>& keys) {
        return deriveBlockKeys(chain, root.key, keys);
    }

    const std::vector<ChainBlock>& blocks() const { return m_blocks; }

private:
    friend int chain_parse(std::unique_ptr<Chain>&, const Root_Key_Record&, const uint8_t*, uint32_t);
    std::vector<ChainBlock> m_blocks;
};

// 0 and the chain when the bytes are a well-formed chain whose every block is signed by its
// parent's derived key and lies within its parent's validity window; else a status and no chain.
[[nodiscard]] int chain_parse(std::unique_ptr<Chain>& out, const Root_Key_Record& root, const uint8_t* bytes,
                              uint32_t length);
[[nodiscard]] inline int chain_parse(std::unique_ptr<Chain>& out, const ChainRoot& root, const uint8_t* bytes,
                                     uint32_t length) {
    return chain_parse(out, root.key, bytes, length);
}

// Derivation step shared by readers and issuers. The factor is
// h = SHA-512(parent derived key || block body) mod L; the block's derived public key is
// h * key material, and the holder of the key material's private scalar k has the derived
// private scalar h * k mod L.
void chain_derivation_factor(uint8_t factor[32], const uint8_t parent_key[32],
                             const uint8_t body[CHAIN_BLOCK_BODY_SIZE]);
// 0, or 115 when the key material is no point or the derived key is the identity.
[[nodiscard]] int chain_derive_public_key(uint8_t derived[32], const uint8_t parent_key[32],
                                          const uint8_t body[CHAIN_BLOCK_BODY_SIZE]);
void chain_derive_private_key(uint8_t derived[32], const uint8_t parent_key[32],
                              const uint8_t body[CHAIN_BLOCK_BODY_SIZE], const uint8_t key_material_private[32]);
// The message a block's signature covers: version byte, block index, body.
std::vector<uint8_t> chain_signed_message(uint8_t index, const uint8_t body[CHAIN_BLOCK_BODY_SIZE]);

}  // namespace com::corvelant3::cv3cert
