// The key tables of the account file: public keys of contacts and of chat members, and the
// account's own key pairs, whose private halves are stored sealed under the account's subkey
// (Database::seal). Three caches answer the per-message lookups; they hold only what was read
// from the file open now and are emptied whenever a file is opened, closed or re-created.
// Worker thread only; no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "crypto/Key_Records.h"
#include "database/Database.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "secret_memory/secret_bytes.h"

namespace com::corvelant::messenger::lib::keys {

enum Public_Key_Type : int32_t { ALL = 0, ENCRYPTION = 1, SIGNATURE = 2 };
enum Public_Key_Table : int32_t { CONTACTS = 0, CHATS = 1 };

using Fingerprint = std::array<uint8_t, 32>;

// The public keys of one member of one chat.
struct Chat_Member_Public_Keys {
    chat::Id chat;
    identity::Id identity;
    std::vector<messenger::keys::Public_Key> public_keys;
};

std::string fingerprint_to_hex(const Fingerprint& fingerprint);
std::string digest_to_hex(const Bytes& digest);
// Throws the hex decoder's exceptions, or std::system_error 1001 for other than 32 bytes.
Fingerprint fingerprint_from_hex(const std::string& text);
// 32 bytes copied; "" gives {1, 0, ...}; other lengths throw std::system_error 1910.
Fingerprint fingerprint_from_bytes(const std::string& bytes);

class Keys_Dao final : public database::Dao {
public:
    explicit Keys_Dao(database::Database* database);

    void create_tables() override;
    void migrate_tables(int stored_version) override;

    std::tuple<std::error_code, Public_Private_Key> get_private_key_for_fingerprint(
        const std::string& fingerprint);
    // Throws std::logic_error "Invalid key type" for other type values.
    std::tuple<std::error_code, std::vector<Identity_Public_Keys>> get_public_keys(
        const std::vector<identity::Id>& identities, Public_Key_Type type);
    std::tuple<std::error_code, std::vector<messenger::keys::Identity_Keys>>
    get_private_keys_for_identities(const std::vector<identity::Id>& identities);

    [[nodiscard]] std::error_code delete_public_keys_of_chats(const std::vector<chat::Id>& chats);
    [[nodiscard]] std::error_code delete_all_public_keys(Public_Key_Table table);
    [[nodiscard]] std::error_code delete_public_keys_of_identities(
        const std::vector<identity::Id>& identities, Public_Key_Table table);
    // All or none, also inside a caller's transaction.
    [[nodiscard]] std::error_code delete_private_keys(const std::vector<identity::Id>& identities);

    // Writers refuse (1001) a call holding an id that cannot be stored and read back; a key
    // already stored stays as it is.
    [[nodiscard]] std::error_code store_chat_public_keys(
        const std::vector<Chat_Member_Public_Keys>& members);
    [[nodiscard]] std::error_code store_contact_public_keys(
        const std::vector<Identity_Public_Keys>& entries);
    [[nodiscard]] std::error_code store_private_keys(
        const std::vector<messenger::keys::Identity_Keys>& entries);

    // Grows with every write to the key tables (tried or done) and every change of the file behind
    // them: an answer read under one count may be kept while the count stays the same.
    uint64_t tables_generation() {
        follow_file();
        return tables_generation_;
    }
    // Inside a transaction a write may still be rolled back: what is read there is not kept.
    bool in_transaction() const { return database_->in_transaction(); }
    // Where the cached private key of `fingerprint` is held (null when none is cached): memory
    // that core dumps leave out. For tests.
    const void* cached_private_key_address(const std::string& fingerprint) const;

private:
    using Key_Cache =
        std::unordered_map<identity::Id, std::vector<messenger::keys::Public_Key>, identity::Id_Hasher>;

    // Empties every cache when the file behind the database changed since the last call.
    void follow_file();
    std::tuple<std::error_code, std::vector<Identity_Public_Keys>> select_public_keys(
        const std::vector<identity::Id>& identities, Public_Key_Type type);
    // The private key of a row, or empty when the sealed value does not open or does not belong
    // to the row's public key (logged).
    Bytes open_private_key(const Bytes& sealed, const Bytes& public_key, int32_t usage) const;

    mutable Log_Source logger_;
    uint64_t file_generation_ = 0;
    uint64_t tables_generation_ = 0;
    // A private key read from the open file: its public half, and its private half in memory
    // that core dumps leave out (wiped when the entry goes).
    struct Cached_Private_Key {
        Public_Key public_part;
        cvplatform::Secret_Bytes private_key;
    };
    std::unordered_map<std::string, Cached_Private_Key> private_key_cache_;
    Key_Cache encryption_key_cache_;
    Key_Cache all_key_cache_;
};

}  // namespace com::corvelant::messenger::lib::keys
