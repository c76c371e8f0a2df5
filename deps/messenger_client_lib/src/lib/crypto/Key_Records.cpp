#include "crypto/Key_Records.h"

#include "crypto/Crypto_Provider.h"

namespace com::corvelant::messenger::keys {

// Destructors are noexcept: secure_delete throws only when zeroed memory reads back non-zero, a
// broken process, which then ends.
Public_Private_Key_Pair::~Public_Private_Key_Pair() { crypto::secure_delete(private_key); }

Private_Key::~Private_Key() { crypto::secure_delete(key); }

}  // namespace com::corvelant::messenger::keys

namespace com::corvelant::messenger::lib::keys {

Bytes make_fingerprint(const Bytes& public_key, const crypto::Crypto_Provider& provider) {
    return provider.get_fingerprint_hash_engine().hash(public_key).hash;
}

Bytes make_fingerprint(const Bytes& public_key) {
    return make_fingerprint(public_key, crypto::get_crypto_provider());
}

}  // namespace com::corvelant::messenger::lib::keys
