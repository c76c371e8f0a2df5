// Issues signed certificate chains under a test root and hands out every private key a holder
// of the chain would have: the material key of each block and the derived key of each block
// (the last one is a server's key-agreement key, or the key that signs patches and account
// data). Tests only; any thread, one issuer per thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/encryption/cert_chain.h"

class Cryptlib;

namespace chain_issuer {

using Key = std::array<uint8_t, 32>;

struct Block_Spec {
    uint8_t kind = com::corvelant3::cv3cert::BLOCK_KIND_HOST;
    std::string name;
    uint64_t valid_from = 0;
    uint64_t valid_until = 0;
};

struct Issued_Block {
    Key material_public{}, material_private{};
    Key derived_public{}, derived_private{};
};

struct Issued_Chain {
    std::vector<uint8_t> bytes;
    std::vector<Issued_Block> blocks;
    // The key that signs the next block: the last block's derived key, or the root's.
    Key signer_public{}, signer_private{};
};

class Chain_Issuer {
public:
    // A random root.
    Chain_Issuer();
    // Deterministic: the root and every material key come from the seed (for fixed vectors).
    explicit Chain_Issuer(const std::string& seed);
    // The root from the seed, every block's keys random: issuers in several processes that share
    // the seed share the root and no other key.
    struct Seeded_Root {};
    Chain_Issuer(const std::string& seed, Seeded_Root);
    ~Chain_Issuer();

    com::corvelant3::cv3cert::Root_Key_Record root() const;
    const Key& root_private() const { return m_rootPrivate; }

    // A chain of these blocks, in order; nothing is checked, so tests can issue chains the
    // reader must refuse (windows outside their parent, more than 8 blocks).
    Issued_Chain issue(const std::vector<Block_Spec>& blocks);
    // More blocks below an issued chain, signed with its last derived key.
    Issued_Chain extend(const Issued_Chain& base, const std::vector<Block_Spec>& blocks);

    // The 178 signed bytes of a block.
    static std::vector<uint8_t> encode_body(const Block_Spec& spec, const Key& material_public);

private:
    Key next_private();

    std::shared_ptr<Cryptlib> m_random;  // null when deterministic
    std::string m_seed;
    uint32_t m_counter = 0;
    Key m_rootPrivate{}, m_rootPublic{};
};

// One random issuer whose root the whole process trusts: the first call installs the crypto
// provider and the chain hash and makes its root the trusted one. It lives as long as the process.
Chain_Issuer& process_test_root();

}  // namespace chain_issuer
