// Key usages and public keys between the library's records and the back end's PublicKey
// messages. Numbers 1 to 6 are the same on both sides; the back end's 0 and the library's
// account-local 7 are refused with std::logic_error, and a refused list yields nothing.
#pragma once

#include <vector>

#include "crypto/Key_Records.h"
#include "keys.pb.h"

namespace com::corvelant::messenger::keys {

namespace api = com::corvelant::messenger::api;

// Throws std::logic_error "Key_Usage unknown value." outside 1 to 6.
api::KeyUsage to_api_key_usage(Key_Usage usage);

// Keys in message order, bytes unchanged (their length is not checked here). Throws
// std::logic_error "KeyUsage unknown value." for a usage outside 1 to 6.
std::vector<Public_Key> from_api_public_keys(
    const google::protobuf::RepeatedPtrField<api::PublicKey>& messages);

std::vector<api::PublicKey> to_api_public_keys(const std::vector<Public_Key>& keys);

// The public half of every pair of every identity, identity by identity; private key bytes are
// never copied into a message.
std::vector<api::PublicKey> to_api_public_keys(const std::vector<Identity_Keys>& identities);

}  // namespace com::corvelant::messenger::keys
