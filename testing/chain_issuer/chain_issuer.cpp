#include "chain_issuer/chain_issuer.h"

#include <cstring>
#include <stdexcept>

#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/sha.h"

namespace chain_issuer {

using namespace com::corvelant3::cv3cert;

Chain_Issuer::Chain_Issuer() : m_random(std::make_shared<Cryptlib>()) {
    m_rootPrivate = next_private();
    ed25519_public_key_from_private(m_rootPublic.data(), m_rootPrivate.data());
}

Chain_Issuer::Chain_Issuer(const std::string& seed) : m_seed(seed) {
    m_rootPrivate = next_private();
    ed25519_public_key_from_private(m_rootPublic.data(), m_rootPrivate.data());
}

Chain_Issuer::Chain_Issuer(const std::string& seed, Seeded_Root) : Chain_Issuer(seed) {
    m_random = std::make_shared<Cryptlib>();
}

Chain_Issuer::~Chain_Issuer() = default;

Root_Key_Record Chain_Issuer::root() const { return Root_Key_Record::held(m_rootPublic.data()); }

// A clamped private scalar from 32 random (or seeded) bytes, as key pairs are made.
Key Chain_Issuer::next_private() {
    uint8_t source[32];
    if (m_random) {
        if (!m_random->generate(source, sizeof source)) throw std::runtime_error("issuer random source failed");
    } else {
        corvenative_crypto::Sha<256> sha;
        sha.update(m_seed);
        uint8_t counter[4] = {uint8_t(m_counter), uint8_t(m_counter >> 8), uint8_t(m_counter >> 16),
                              uint8_t(m_counter >> 24)};
        sha.update(counter, sizeof counter);
        sha.finish(source);
    }
    ++m_counter;
    corvenative_crypto::Sha<512> sha;
    sha.update(source, sizeof source);
    auto h = sha.finish();
    Key k;
    std::memcpy(k.data(), h.data(), 32);
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    return k;
}

std::vector<uint8_t> Chain_Issuer::encode_body(const Block_Spec& spec, const Key& material_public) {
    std::vector<uint8_t> body(CHAIN_BLOCK_BODY_SIZE, 0);
    body[0] = spec.kind;
    size_t n = spec.name.size() < CHAIN_NAME_CAPACITY ? spec.name.size() : CHAIN_NAME_CAPACITY;
    body[1] = static_cast<uint8_t>(n);
    for (int i = 0; i < 8; ++i) {
        body[2 + i] = static_cast<uint8_t>(spec.valid_from >> (8 * i));
        body[10 + i] = static_cast<uint8_t>(spec.valid_until >> (8 * i));
    }
    std::memcpy(body.data() + 18, spec.name.data(), n);
    std::memcpy(body.data() + 18 + CHAIN_NAME_CAPACITY, material_public.data(), 32);
    return body;
}

Issued_Chain Chain_Issuer::issue(const std::vector<Block_Spec>& blocks) {
    Issued_Chain root_only;
    root_only.bytes = {CHAIN_VERSION};
    root_only.signer_public = m_rootPublic;
    root_only.signer_private = m_rootPrivate;
    return extend(root_only, blocks);
}

Issued_Chain Chain_Issuer::extend(const Issued_Chain& base, const std::vector<Block_Spec>& blocks) {
    Issued_Chain out = base;
    for (const Block_Spec& spec : blocks) {
        Issued_Block b;
        b.material_private = next_private();
        ed25519_public_key_from_private(b.material_public.data(), b.material_private.data());
        auto body = encode_body(spec, b.material_public);
        const size_t index = out.blocks.size();
        auto message = chain_signed_message(static_cast<uint8_t>(index), body.data());
        uint8_t sig[64];
        ed25519_sign_with_key(sig, message.data(), message.size(), out.signer_public.data(),
                              out.signer_private.data());
        chain_derive_private_key(b.derived_private.data(), out.signer_public.data(), body.data(),
                                 b.material_private.data());
        ed25519_public_key_from_private(b.derived_public.data(), b.derived_private.data());
        out.bytes.insert(out.bytes.end(), body.begin(), body.end());
        out.bytes.insert(out.bytes.end(), sig, sig + 64);
        out.blocks.push_back(b);
        out.signer_public = b.derived_public;
        out.signer_private = b.derived_private;
    }
    return out;
}

Chain_Issuer& process_test_root() {
    static Chain_Issuer* issuer = [] {
        std::shared_ptr<Cryptlib> provider;
        corvenative_crypto::init_provider(provider);
        chaincrypto_install_hash(provider);
        auto* made = new Chain_Issuer();
        setRootKeyRecord(made->root());
        return made;
    }();
    return *issuer;
}

}  // namespace chain_issuer
