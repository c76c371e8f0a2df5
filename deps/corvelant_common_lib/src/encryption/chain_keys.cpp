#include "corvelant_common_lib/src/encryption/chain_keys.h"

#include <vector>

#include "corvelant_common_lib/src/encryption/ed25519.h"

namespace com::corvelant3::cv3cert {

int Chain_Keys::resolve_public_key(const Root_Key_Record& root) {
    if (public_key.isHeld()) return chain_status::ok;
    if (private_key) {
        uint8_t derived[32];
        ed25519_public_key_from_private(derived, private_key->data());
        public_key = Public_Key::held(derived);
        return chain_status::ok;
    }
    std::vector<Root_Key_Record> keys;
    if (int status = Chain::deriveBlockKeys(chain.get(), root, keys)) return status;
    if (keys.empty()) return chain_status::no_chain;
    public_key = keys.back();
    return chain_status::ok;
}

}  // namespace com::corvelant3::cv3cert
