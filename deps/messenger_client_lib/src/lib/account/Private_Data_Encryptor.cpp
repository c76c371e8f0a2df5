#include "messenger_client_lib/src/lib/account/Private_Data_Encryptor.h"

#include <sodium.h>

#include <climits>

#include "crypto/Crypto_Provider.h"
#include "crypto/Hash_Engines.h"
#include "crypto/Key_Conversions.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "keys.pb.h"
#include "private_data.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {
namespace {

using crypto::Bytes;
using messenger::keys::Identity_Keys;
using messenger::keys::Private_Key;
using messenger::keys::Public_Private_Key_Pair;

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void wipe_text(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

void wipe_keys(api::PublicPrivateKeys& keys) {
    for (auto& key : *keys.mutable_keys()) wipe_text(*key.mutable_private_key());
}

// Wipes the message's private halves when the scope ends.
struct Keys_Wipe {
    api::PublicPrivateKeys& keys;
    ~Keys_Wipe() { wipe_keys(keys); }
};

// Opens one sealed PublicPrivateKeys: 1921 from the engine, 1900 for a bad plaintext.
std::error_code decrypt_public_private_keys(const std::string& sealed, const Private_Key& key,
                                            api::PublicPrivateKeys& out) {
    auto opened = crypto::get_crypto_provider().get_symmetric_encryption_engine().decrypt(
        to_bytes(sealed), key.key);
    if (opened.error) return opened.error;
    const bool parsed = opened.data.size() <= INT_MAX &&
                        out.ParseFromArray(opened.data.data(), static_cast<int>(opened.data.size()));
    crypto::secure_delete(opened.data);
    if (!parsed) {
        wipe_keys(out);
        return make_client_error_code(client_errors::PROTO_PARSE_ERROR);
    }
    return {};
}

// The first key of usage 1 with bytes; 1003 when there is none.
std::pair<Private_Key, std::error_code> find_private_data_key(const api::PublicPrivateKeys& keys) {
    for (const auto& key : keys.keys()) {
        if (key.key_usage() != api::PRIVATE_DATA_ENCRYPT) continue;
        if (key.private_key().empty()) break;
        return {Private_Key(to_bytes(key.private_key()), crypto::Key_Usage::PRIVATE_DATA_ENCRYPT), {}};
    }
    return {Private_Key(), make_client_error_code(client_errors::NOT_FOUND)};
}

// The identity's pairs of one set, opened with the outer key.
std::error_code decrypt_identity_key_set(const std::string& token_encrypted_keys,
                                         const std::string& encrypted_identity_keys,
                                         const Private_Key& outer, api::PublicPrivateKeys& out) {
    api::PublicPrivateKeys token_keys;
    Keys_Wipe wipe{token_keys};
    if (auto error = decrypt_public_private_keys(token_encrypted_keys, outer, token_keys)) return error;
    auto [inner, error] = find_private_data_key(token_keys);
    if (error) return error;
    return decrypt_public_private_keys(encrypted_identity_keys, inner, out);
}

// 1900 for a usage the back end does not know (0) or that never leaves this process (7).
std::error_code to_identity_keys(const api::IdentityId& id, const api::PublicPrivateKeys& keys,
                                 Identity_Keys& out) {
    out.identity = {id.identity(), id.datacenter()};
    for (const auto& key : keys.keys()) {
        const int usage = key.key_usage();
        if (usage < 1 || usage > 6) return make_client_error_code(client_errors::PROTO_PARSE_ERROR);
        out.key_pairs.emplace_back(to_bytes(key.public_key()), to_bytes(key.private_key()),
                                   static_cast<crypto::Key_Usage>(usage));
    }
    return {};
}

template <typename Container, typename Derive>
std::pair<Identity_Keys_List, std::error_code> decrypt_container(const std::vector<uint8_t>& data,
                                                                 const Login_Data& login,
                                                                 Derive derive) {
    Container container;
    if (data.size() > INT_MAX || !container.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
        return {{}, make_client_error_code(client_errors::PROTO_PARSE_ERROR)};
    }
    Identity_Keys_List entries;
    for (const auto& set : container.identity_keys()) {
        // Checked here: the key derivation throws on a short salt.
        if (set.token_salt().size() < crypto::Argon2_Hash_Engine::SHORTEST_SALT_BYTES) {
            return {{}, make_client_error_code(client_errors::PROTO_PARSE_ERROR)};
        }
        const Private_Key outer = derive(login, to_bytes(set.token_salt()));
        api::PublicPrivateKeys keys;
        Keys_Wipe wipe{keys};
        if (auto error = decrypt_identity_key_set(set.token_encrypted_keys(),
                                                  set.encrypted_identity_keys(), outer, keys)) {
            return {{}, error};
        }
        Identity_Keys entry;
        if (auto error = to_identity_keys(set.identity_id(), keys, entry)) return {{}, error};
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) return {{}, make_client_error_code(client_errors::NOT_FOUND)};
    return {std::move(entries), {}};
}

Private_Key argon2_key(const Bytes& password, const Bytes& salt) {
    auto result = crypto::get_crypto_provider().get_key_derivation_hash_engine().hash(password, salt);
    return Private_Key(std::move(result.hash), crypto::Key_Usage::PRIVATE_DATA_ENCRYPT);
}

}  // namespace

void wipe(Login_Data& login) {
    wipe_text(login.username);
    wipe_text(login.password_hash);
    wipe_text(login.domain);
    wipe_text(login.secret);
    login.new_account = false;
}

Private_Key derive_account_local_key(const Login_Data& login) {
    auto& provider = crypto::get_crypto_provider();
    const Bytes salt = provider.get_hash_engine().hash(to_bytes(login.username)).hash;
    Bytes secret = to_bytes(login.secret);
    auto result = provider.get_key_derivation_hash_engine().hash(secret, salt);
    crypto::secure_delete(secret);
    return Private_Key(std::move(result.hash), crypto::Key_Usage::ACCOUNT_LOCAL_KEY);
}

// ---- version 1 ----

std::vector<uint8_t> Private_Data_Encryptor_V1::encrypt(const Identity_Keys_List&, const Login_Data&) {
    throw crypto::Crypto_Exception("Support for private data V1 encryption has been deprecated.");
}

Private_Key Private_Data_Encryptor_V1::derive_token_key(const Login_Data& login,
                                                        const std::vector<uint8_t>& salt) {
    const Private_Key account_key = derive_account_local_key(login);
    return argon2_key(account_key.key, salt);
}

std::pair<Identity_Keys_List, std::error_code> Private_Data_Encryptor_V1::decrypt(
    const std::vector<uint8_t>& data, const Login_Data& login) {
    return decrypt_container<api::PrivateDataV1>(data, login, &Private_Data_Encryptor_V1::derive_token_key);
}

// ---- version 2 ----

Private_Key Private_Data_Encryptor_V2::derive_token_key(const Login_Data& login,
                                                        const std::vector<uint8_t>& salt) {
    Bytes secret = to_bytes(login.secret);
    Private_Key key = argon2_key(secret, salt);
    crypto::secure_delete(secret);
    return key;
}

std::pair<Identity_Keys_List, std::error_code> Private_Data_Encryptor_V2::decrypt(
    const std::vector<uint8_t>& data, const Login_Data& login) {
    return decrypt_container<api::PrivateDataV2>(data, login, &Private_Data_Encryptor_V2::derive_token_key);
}

std::vector<uint8_t> Private_Data_Encryptor_V2::make_token_salt() {
    return crypto::get_crypto_provider().get_random_number_generator().random_bytes(token_salt_length);
}

Private_Key Private_Data_Encryptor_V2::make_token_key() {
    return crypto::get_crypto_provider().get_random_number_generator().generate_symmetric_key(
        token_key_length, crypto::Key_Usage::PRIVATE_DATA_ENCRYPT);
}

std::vector<uint8_t> Private_Data_Encryptor_V2::encrypt_bytes(const std::vector<uint8_t>& plaintext,
                                                              const Private_Key& key) {
    return crypto::get_crypto_provider().get_symmetric_encryption_engine().encrypt(plaintext, key.key).data;
}

std::vector<uint8_t> Private_Data_Encryptor_V2::encrypt_key_pairs(
    const std::vector<Public_Private_Key_Pair>& pairs, const Private_Key& key) {
    api::PublicPrivateKeys message;
    Keys_Wipe wipe{message};
    for (const auto& pair : pairs) {
        auto* entry = message.add_keys();
        entry->set_key_usage(messenger::keys::to_api_key_usage(pair.key_usage));
        entry->set_private_key(pair.private_key.data(), pair.private_key.size());
        entry->set_public_key(pair.public_key.data(), pair.public_key.size());
    }
    std::string serialized = message.SerializeAsString();
    Bytes plaintext = to_bytes(serialized);
    wipe_text(serialized);
    auto sealed = encrypt_bytes(plaintext, key);
    crypto::secure_delete(plaintext);
    return sealed;
}

std::vector<uint8_t> Private_Data_Encryptor_V2::encrypt_private_keys(const std::vector<Private_Key>& keys,
                                                                     const Private_Key& key) {
    std::vector<Public_Private_Key_Pair> pairs;
    for (const auto& symmetric : keys) pairs.emplace_back(Bytes(), symmetric.key, symmetric.key_usage);
    return encrypt_key_pairs(pairs, key);
}

std::vector<uint8_t> Private_Data_Encryptor_V2::encrypt(const Identity_Keys_List& keys,
                                                        const Login_Data& login) {
    api::PrivateDataV2 container;
    for (const auto& entry : keys) {
        const Bytes salt = make_token_salt();
        const Private_Key outer = derive_token_key(login, salt);
        const Private_Key inner = make_token_key();
        auto* set = container.add_identity_keys();
        set->mutable_identity_id()->set_identity(entry.identity.id);
        set->mutable_identity_id()->set_datacenter(entry.identity.datacenter);
        set->set_token_salt(salt.data(), salt.size());
        const Bytes token_keys = encrypt_private_keys({inner}, outer);
        set->set_token_encrypted_keys(token_keys.data(), token_keys.size());
        const Bytes identity_keys = encrypt_key_pairs(entry.key_pairs, inner);
        set->set_encrypted_identity_keys(identity_keys.data(), identity_keys.size());
        // outer and inner wipe themselves here (Private_Key's destructor)
    }
    const std::string serialized = container.SerializeAsString();
    return to_bytes(serialized);
}

}  // namespace com::corvelant::messenger::lib::account
