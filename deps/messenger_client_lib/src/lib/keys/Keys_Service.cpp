/*
 * Finds the public key behind a fingerprint and tells whether an identity holds a key pair. Both
 * lookups bring the memory cache up to the DAO's table count, try the cache, and read the key
 * tables when it has no answer. Hits found outside a transaction go into the cache, misses do not.
 * Fingerprints for the system identity take a separate path that compares them with the built-in
 * keys and uses neither cache nor tables.
 */
#include "keys/Keys_Service.h"

#include <algorithm>

#include "crypto/Crypto_Provider.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::keys {

namespace {

// The cast matters where char is signed: byte 0xF0 is 240 as uint8_t but -16 as char, so the two
// would not compare equal. Sizes come first because std::equal reads as many fingerprint bytes as
// the digest has.
bool matches(const Bytes& digest, const std::string& fingerprint) {
    return digest.size() == fingerprint.size() &&
           std::equal(digest.begin(), digest.end(), fingerprint.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

}  // namespace

Keys_Service::Keys_Service(Client_Root& root, std::string system_identity_id)
    : Internal_Service(root),
      dao_(std::make_unique<Keys_Dao>(root.database_manager()->database())),
      log_("Keys_Service"),
      system_identity_id_(std::move(system_identity_id)) {
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

Keys_Service::~Keys_Service() { Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "dtor"; }

std::tuple<std::error_code, messenger::keys::Public_Key> Keys_Service::get_public_key_for_fingerprint(
    const std::string& fingerprint, const identity::Id& identity) {
    auto& engine = crypto::get_crypto_provider().get_fingerprint_hash_engine();
    // Without the empty check, a service set up with no system identity would take an identity
    // with an empty id for it.
    if (!system_identity_id_.empty() && identity.id == system_identity_id_) {
        // Stored keys named for it came from a list the back end sent: they prove nothing.
        for (const auto& key : {get_builtin_signing_key(), get_builtin_encryption_key()}) {
            if (matches(engine.hash(key.public_key).hash, fingerprint)) return {std::error_code(), key};
        }
        return {make_client_error_code(client_errors::NOT_FOUND), {}};
    }
    // Has to run before find_signer: a key cached under an older count may have left the tables
    // since.
    lookups_.follow(dao_->tables_generation());
    if (const auto* kept = lookups_.find_signer(fingerprint, identity)) {
        return {std::error_code(), *kept};
    }
    auto [error, entries] = dao_->get_public_keys({identity}, ALL);
    if (error) {
        return {error, {}};
    }
    if (entries.empty()) {
        return {make_client_error_code(client_errors::NOT_FOUND), {}};
    }
    for (const auto& key : entries.front().public_keys) {
        if (matches(engine.hash(key.public_key).hash, fingerprint)) {
            if (!dao_->in_transaction()) lookups_.put_signer(fingerprint, identity, key);
            return {std::error_code(), key};
        }
    }
    return {make_client_error_code(client_errors::NOT_FOUND), {}};
}

bool Keys_Service::identity_holds_key(const identity::Id& identity, const Bytes& public_key) {
    lookups_.follow(dao_->tables_generation());
    const Bytes digest = make_fingerprint(public_key);
    const std::string fingerprint(digest.begin(), digest.end());
    if (lookups_.holds(fingerprint, identity)) return true;
    auto [error, entries] = dao_->get_private_keys_for_identities({identity});
    // A failed read looks like "not held" to the caller; it is not cached, so the next call asks
    // the DAO again.
    if (error) return false;
    bool holds = false;
    for (const auto& entry : entries) {
        if (!(entry.identity == identity)) continue;
        // The whole key is compared here; the digest serves as the cache key.
        holds = holds || std::any_of(entry.key_pairs.begin(), entry.key_pairs.end(),
                                     [&](const auto& pair) { return pair.public_key == public_key; });
    }
    if (holds && !dao_->in_transaction()) lookups_.put_holder(fingerprint, identity);
    return holds;
}

// Decoded anew on each call, so keys given to set_builtin_keys count from the next lookup on.
messenger::keys::Public_Key Keys_Service::get_builtin_encryption_key() const {
    return {corvenative_crypto::base64_decode(builtin_keys_.encryption_key_base64),
            Key_Usage::IDENTITY_ENCRYPT};
}

messenger::keys::Public_Key Keys_Service::get_builtin_signing_key() const {
    return {corvenative_crypto::base64_decode(builtin_keys_.signing_key_base64), Key_Usage::IDENTITY_SIGN};
}

}  // namespace com::corvelant::messenger::lib::keys
