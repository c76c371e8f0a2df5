/*
 * Translates key usages and public keys to and from the back end's protobuf messages, checking the
 * range before each enum cast. Outgoing keys all pass through to_api_public_key, whether they come
 * from a plain list or from identities.
 */
#include "crypto/Key_Conversions.h"

#include <stdexcept>

namespace com::corvelant::messenger::keys {
namespace {

// A number shared with the back end later must be admitted here, or both directions will refuse
// it.
bool is_exchanged_usage(int value) { return value >= 1 && value <= 6; }

api::PublicKey to_api_public_key(const Public_Key& key) {
    api::PublicKey message;
    message.set_key_usage(to_api_key_usage(key.key_usage));
    // Passing pointer and length keeps zero bytes inside the key.
    message.set_public_key(key.public_key.data(), key.public_key.size());
    return message;
}

}  // namespace

api::KeyUsage to_api_key_usage(Key_Usage usage) {
    const int value = static_cast<int>(usage);
    if (!is_exchanged_usage(value)) {
        throw std::logic_error("Key_Usage unknown value.");
    }
    return static_cast<api::KeyUsage>(value);
}

std::vector<Public_Key> from_api_public_keys(
    const google::protobuf::RepeatedPtrField<api::PublicKey>& messages) {
    std::vector<Public_Key> keys;
    keys.reserve(static_cast<size_t>(messages.size()));
    for (const api::PublicKey& message : messages) {
        // Checked as a plain number, because the cast to Key_Usage would accept 0 or 7 without
        // complaint.
        const int value = static_cast<int>(message.key_usage());
        if (!is_exchanged_usage(value)) {
            throw std::logic_error("KeyUsage unknown value.");
        }
        const std::string& bytes = message.public_key();
        keys.push_back({Bytes(bytes.begin(), bytes.end()), static_cast<Key_Usage>(value)});
    }
    return keys;
}

std::vector<api::PublicKey> to_api_public_keys(const std::vector<Public_Key>& keys) {
    std::vector<api::PublicKey> messages;
    messages.reserve(keys.size());
    for (const Public_Key& key : keys) {
        messages.push_back(to_api_public_key(key));
    }
    return messages;
}

// The list is flat: two identities with two pairs each give four messages, and nothing marks which
// identity a key came from.
std::vector<api::PublicKey> to_api_public_keys(const std::vector<Identity_Keys>& identities) {
    std::vector<api::PublicKey> messages;
    for (const Identity_Keys& identity : identities) {
        for (const Public_Private_Key_Pair& pair : identity.key_pairs) {
            messages.push_back(to_api_public_key({pair.public_key, pair.key_usage}));
        }
    }
    return messages;
}

}  // namespace com::corvelant::messenger::keys
