// The service through which the library reads and writes stored keys (kind 3). It owns the
// Keys_Dao on the root's account database and carries the two public keys of the built-in
// contact (the system identity), a setting whose default is this build's values: only those sign
// for the system identity, whatever keys a contact or member list names for it. Worker thread only.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "keys/Key_Lookup_Cache.h"
#include "keys/Keys_Dao.h"
#include "root/Internal_Service.h"

namespace com::corvelant::messenger::lib::keys {

// Base64 texts of 32-byte public keys.
struct Builtin_Keys {
    std::string encryption_key_base64 = "A50Wr1aZusqBn8zUehr28eZGQGlv+FcqbbO1cbqYeHk=";
    std::string signing_key_base64 = "PwSt2Gdqtdh/uvJdGM0vlrMhuRsUHa2ZMCKAGal+doI=";
};

class Keys_Service final : public Internal_Service<Keys_Service> {
public:
    // `system_identity_id`: the system identity's id (in any datacenter); none when empty.
    explicit Keys_Service(Client_Root& root, std::string system_identity_id = {});
    ~Keys_Service() override;

    void create_tables() override { dao_->create_tables(); }
    void migrate_tables(int stored_version) override { dao_->migrate_tables(stored_version); }

    std::tuple<std::error_code, Public_Private_Key> get_private_key_for_fingerprint(
        const std::string& fingerprint) {
        return dao_->get_private_key_for_fingerprint(fingerprint);
    }
    // The identity's stored public key (either table, any usage) with this fingerprint, for the
    // system identity one of the built-in keys; 1003 when none matches. Found keys are kept in memory until the key tables change.
    std::tuple<std::error_code, messenger::keys::Public_Key> get_public_key_for_fingerprint(
        const std::string& fingerprint, const identity::Id& identity);
    // Whether `identity` holds, among its stored key pairs that open, the one whose public half is
    // `public_key`. A yes is kept in memory until the key tables change.
    bool identity_holds_key(const identity::Id& identity, const Bytes& public_key);
    std::tuple<std::error_code, std::vector<Identity_Public_Keys>> get_public_keys(
        const std::vector<identity::Id>& identities, Public_Key_Type type) {
        return dao_->get_public_keys(identities, type);
    }
    std::tuple<std::error_code, std::vector<messenger::keys::Identity_Keys>>
    get_private_keys_for_identities(const std::vector<identity::Id>& identities) {
        return dao_->get_private_keys_for_identities(identities);
    }
    [[nodiscard]] std::error_code delete_public_keys_of_chats(const std::vector<chat::Id>& chats) {
        return dao_->delete_public_keys_of_chats(chats);
    }
    [[nodiscard]] std::error_code delete_contact_public_keys() {
        return dao_->delete_all_public_keys(CONTACTS);
    }
    [[nodiscard]] std::error_code delete_chat_public_keys_of_identities(
        const std::vector<identity::Id>& identities) {
        return dao_->delete_public_keys_of_identities(identities, CHATS);
    }
    [[nodiscard]] std::error_code delete_private_keys(std::vector<identity::Id> identities) {
        return dao_->delete_private_keys(identities);
    }
    [[nodiscard]] std::error_code store_private_keys(
        const std::vector<messenger::keys::Identity_Keys>& entries) {
        return dao_->store_private_keys(entries);
    }
    [[nodiscard]] std::error_code store_chat_public_keys(
        const std::vector<Chat_Member_Public_Keys>& members) {
        return dao_->store_chat_public_keys(members);
    }
    [[nodiscard]] std::error_code store_contact_public_keys(
        const std::vector<Identity_Public_Keys>& entries) {
        return dao_->store_contact_public_keys(entries);
    }

    // For callers that store keys together with their own tables in one transaction.
    Keys_Dao& dao() { return *dao_; }

    void set_builtin_keys(Builtin_Keys keys) { builtin_keys_ = std::move(keys); }
    messenger::keys::Public_Key get_builtin_encryption_key() const;
    messenger::keys::Public_Key get_builtin_signing_key() const;

private:
    std::unique_ptr<Keys_Dao> dao_;
    Log_Source log_;
    Builtin_Keys builtin_keys_;
    std::string system_identity_id_;
    Key_Lookup_Cache lookups_;
};

}  // namespace com::corvelant::messenger::lib::keys
