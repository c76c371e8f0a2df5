// The keys that belong to a certificate chain's holder: the public key of the chain's last block,
// the matching private scalar when the holder has it, and the parsed chain. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvelant_common_lib/src/encryption/cert_chain.h"

namespace com::corvelant3::cv3cert {

struct Chain_Keys {
    Public_Key public_key;                                 // empty until resolved
    std::optional<std::array<uint8_t, 32>> private_key;    // a private scalar
    std::unique_ptr<Chain> chain;

    // When no public key is held yet: computes it from the private key if there is one, else
    // derives it as the key of the chain's last block from `root`. 0 when a public key is held
    // afterwards; else the derivation's status (106 without chain and private key).
    [[nodiscard]] int resolve_public_key(const Root_Key_Record& root);
};

}  // namespace com::corvelant3::cv3cert
