// Statuses of the Ed25519 routines and of the certificate-chain reader, and their voice error
// codes.
#pragma once

#include <cstdint>

namespace chain_status {
constexpr int ok = 0;
constexpr int invalid_argument = 1;      // null pointer, empty root key record
constexpr int bad_signature = 2;         // Ed25519 signature does not verify
constexpr int not_a_point = 3;           // a key that does not decode to a curve point
constexpr int random_failure = 4;        // no provider installed, or its generator failed
constexpr int too_many_blocks = 101;     // more than 8 blocks
constexpr int malformed_block = 102;     // name length or padding, window start after its end
constexpr int empty_input = 103;
constexpr int truncated = 104;           // length is not the version byte plus whole blocks
constexpr int wrong_version = 105;
constexpr int no_chain = 106;
constexpr int window_outside_parent = 108;
constexpr int block_signature_invalid = 109;
constexpr int not_host_block = 110;
constexpr int host_mismatch = 111;
constexpr int not_yet_valid = 112;
constexpr int expired = 113;
constexpr int no_such_block = 114;
constexpr int key_derivation_failed = 115;  // key material not a point, or a derived key of no use
}  // namespace chain_status

// 0 for 0; 4864..4867 for 1..4; 4868..4873 for 101..106; 4874..4881 for 108..115; 1796 else.
uint32_t chainStatusToErrorCode(int status);
