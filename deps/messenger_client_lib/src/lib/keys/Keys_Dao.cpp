#include "keys/Keys_Dao.h"

#include <sodium.h>

#include <boost/algorithm/hex.hpp>
#include <stdexcept>
#include <unordered_map>

#include "crypto/Crypto_Provider.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::keys {
namespace {

using database::Database;
using database::Db_Row;
using database::IDatabase_Row;
using messenger::keys::Identity_Keys;
using messenger::keys::Public_Private_Key_Pair;
using Stored_Public_Key = messenger::keys::Public_Key;

constexpr const char* kContacts = "Public_Keys_Contacts";
constexpr const char* kChats = "Public_Keys_Chats";
constexpr const char* kPrivate = "Private_Keys";

const char* table_name(Public_Key_Table table) { return table == CHATS ? kChats : kContacts; }

// "(" + each id's text quoted + ")"; a text that cannot be quoted cannot be stored either, so it
// matches nothing and is left out.
template <typename Ids, typename To_Text>
std::string quoted_list(const Ids& ids, To_Text to_text) {
    std::string list = "(";
    bool first = true;
    for (const auto& id : ids) {
        const std::string quoted = Database::format_query("%Q", to_text(id));
        if (quoted.empty()) continue;
        if (!first) list += ", ";
        list += quoted;
        first = false;
    }
    return list + ")";
}

std::string identity_list(const std::vector<identity::Id>& ids) {
    return quoted_list(ids, [](const identity::Id& id) { return database::identity_id_to_db_string(id); });
}

identity::Id parse_identity(const std::string& text) {
    auto [id, datacenter, ignored] = database::db_string_to_id(text);
    (void)ignored;
    return {std::move(id), std::move(datacenter)};
}

std::string fingerprint_text(const Bytes& public_key) {
    return digest_to_hex(crypto::get_crypto_provider().get_fingerprint_hash_engine().hash(public_key).hash);
}

}  // namespace

std::string digest_to_hex(const Bytes& digest) { return database::bytes_to_hex(digest); }

std::string fingerprint_to_hex(const Fingerprint& fingerprint) {
    return digest_to_hex(Bytes(fingerprint.begin(), fingerprint.end()));
}

Fingerprint fingerprint_from_hex(const std::string& text) {
    const Bytes bytes = database::hex_to_bytes(text);
    if (bytes.size() != 32) {
        throw std::system_error(make_client_error_code(client_errors::ILLEGAL_STATE));
    }
    Fingerprint fingerprint{};
    std::copy(bytes.begin(), bytes.end(), fingerprint.begin());
    return fingerprint;
}

Fingerprint fingerprint_from_bytes(const std::string& bytes) {
    Fingerprint fingerprint{};
    if (bytes.empty()) {
        fingerprint[0] = 1;
        return fingerprint;
    }
    if (bytes.size() != 32) {
        throw std::system_error(make_client_error_code(client_errors::FINGER_PRINT_ERROR));
    }
    std::copy(bytes.begin(), bytes.end(), fingerprint.begin());
    return fingerprint;
}

Keys_Dao::Keys_Dao(Database* database) : Dao(database), logger_("Keys_Dao") {}

void Keys_Dao::follow_file() {
    if (database_->connection_generation() == file_generation_) return;
    file_generation_ = database_->connection_generation();
    ++tables_generation_;
    private_key_cache_.clear();
    encryption_key_cache_.clear();
    all_key_cache_.clear();
}

void Keys_Dao::create_tables() {
    follow_file();
    const std::pair<const char*, const char*> tables[] = {
        {kContacts,
         "CREATE TABLE IF NOT EXISTS %q (identity_id TEXT NOT NULL, fingerprint TEXT, key_usage INT "
         "NOT NULL, public_key BLOB NOT NULL, PRIMARY KEY(identity_id, public_key)) WITHOUT ROWID"},
        {kChats,
         "CREATE TABLE IF NOT EXISTS %q (chat_id TEXT NOT NULL, identity_id TEXT NOT NULL, fingerprint "
         "TEXT, key_usage INT NOT NULL, public_key BLOB NOT NULL, PRIMARY KEY(chat_id, identity_id, "
         "public_key)) WITHOUT ROWID"},
        {kPrivate,
         "CREATE TABLE IF NOT EXISTS %q (identity_id TEXT NOT NULL, fingerprint TEXT, key_usage INT "
         "NOT NULL, public_key BLOB NOT NULL, private_key BLOB NOT NULL, PRIMARY KEY(identity_id, "
         "public_key)) WITHOUT ROWID"},
    };
    for (const auto& [name, statement] : tables) {
        if (!database_->execute_query(Database::format_query(statement, name))) {
            throw std::logic_error(std::string("Failed to create table ") + name);
        }
    }
}

void Keys_Dao::migrate_tables(int stored_version) {
    if (stored_version < database::kCurrentSchemaVersion) {
        (void)delete_all_public_keys(CHATS);
    }
}

Bytes Keys_Dao::open_private_key(const Bytes& sealed, const Bytes& public_key, int32_t usage) const {
    auto [error, key] = database_->open_sealed(sealed);
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Stored private key does not open; treated as absent";
        return {};
    }
    Bytes derived;
    if ((usage == 3 || usage == 5) && key.size() == crypto_scalarmult_SCALARBYTES) {
        derived.resize(crypto_scalarmult_BYTES);
        if (crypto_scalarmult_base(derived.data(), key.data()) != 0) derived.clear();
    } else if ((usage == 4 || usage == 6) && key.size() == crypto_sign_SECRETKEYBYTES) {
        derived.resize(crypto_sign_PUBLICKEYBYTES);
        crypto_sign_ed25519_sk_to_pk(derived.data(), key.data());
    }
    if (derived.empty() || derived != public_key) {
        crypto::secure_delete(key);
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Stored private key does not match its public key; treated as absent";
        return {};
    }
    return key;
}

const void* Keys_Dao::cached_private_key_address(const std::string& fingerprint) const {
    const auto cached = private_key_cache_.find(fingerprint);
    return cached == private_key_cache_.end() ? nullptr : cached->second.private_key.data();
}

std::tuple<std::error_code, Public_Private_Key> Keys_Dao::get_private_key_for_fingerprint(
    const std::string& fingerprint) {
    follow_file();
    if (const auto cached = private_key_cache_.find(fingerprint); cached != private_key_cache_.end()) {
        Public_Private_Key key;
        static_cast<Public_Key&>(key) = cached->second.public_part;
        const cvplatform::Secret_Bytes& secret = cached->second.private_key;
        key.private_key.assign(secret.data(), secret.data() + secret.size());
        return {std::error_code(), std::move(key)};
    }
    const std::string hex = fingerprint_to_hex(fingerprint_from_bytes(fingerprint));
    struct Row {
        Fingerprint fingerprint;
        int32_t usage;
        Bytes public_key;
        Bytes sealed;
    };
    auto [error, rows] = database_->select_query<Row>(
        Database::format_query(
            "SELECT fingerprint, key_usage, public_key, private_key FROM %Q WHERE fingerprint = %Q",
            kPrivate, hex),
        [](const IDatabase_Row& row) {
            return Row{fingerprint_from_hex(row.get_string(0)), row.get_int(1), row.get_bytes(2),
                       row.get_bytes(3)};
        });
    if (error) {
        return {error, Public_Private_Key{}};
    }
    for (const auto& row : rows) {
        Bytes private_key = open_private_key(row.sealed, row.public_key, row.usage);
        if (private_key.empty()) continue;
        Public_Private_Key key;
        key.key_usage = static_cast<Key_Usage>(row.usage);
        key.public_key = row.public_key;
        key.fingerprint.assign(row.fingerprint.begin(), row.fingerprint.end());
        key.private_key = std::move(private_key);
        if (!database_->in_transaction()) {
            private_key_cache_[fingerprint] =
                Cached_Private_Key{key, cvplatform::Secret_Bytes(key.private_key.data(), key.private_key.size())};
        }
        return {std::error_code(), std::move(key)};
    }
    return {make_client_error_code(client_errors::NOT_FOUND), Public_Private_Key{}};
}

std::tuple<std::error_code, std::vector<Identity_Public_Keys>> Keys_Dao::select_public_keys(
    const std::vector<identity::Id>& identities, Public_Key_Type type) {
    std::string usage_filter;
    if (type == ENCRYPTION) {
        usage_filter = "key_usage = 3 AND ";
    } else if (type == SIGNATURE) {
        usage_filter = "key_usage = 4 AND ";
    } else if (type != ALL) {
        throw std::logic_error("Invalid key type");
    }
    const std::string list = identity_list(identities);
    const auto select = [&](const char* table) {
        return "SELECT identity_id, fingerprint, key_usage, public_key FROM " +
               Database::format_query("%q", table) + " WHERE " + usage_filter + "identity_id IN " + list;
    };
    auto [error, rows] = database_->select_query<std::pair<identity::Id, Stored_Public_Key>>(
        select(kContacts) + " UNION " + select(kChats), [](const IDatabase_Row& row) {
            return std::make_pair(parse_identity(row.get_string(0)),
                                  Stored_Public_Key{row.get_bytes(3), static_cast<Key_Usage>(row.get_int(2))});
        });
    if (error) {
        return {error, {}};
    }
    std::vector<Identity_Public_Keys> entries;
    entries.reserve(identities.size());
    // The first entry of each identity, found by hash: a chat of thousands costs no more than linear.
    std::unordered_map<identity::Id, size_t, identity::Id_Hasher> first_entry;
    for (const auto& id : identities) {
        first_entry.emplace(id, entries.size());
        entries.push_back({id, {}});
    }
    for (auto& [id, key] : rows) {
        if (const auto found = first_entry.find(id); found != first_entry.end()) {
            entries[found->second].public_keys.push_back(std::move(key));
        }
    }
    return {std::error_code(), std::move(entries)};
}

std::tuple<std::error_code, std::vector<Identity_Public_Keys>> Keys_Dao::get_public_keys(
    const std::vector<identity::Id>& identities, Public_Key_Type type) {
    follow_file();
    if (type != ALL && type != ENCRYPTION && type != SIGNATURE) {
        throw std::logic_error("Invalid key type");
    }
    // Signature lookups are rare and not cached.
    Key_Cache* cache = type == ENCRYPTION ? &encryption_key_cache_ : type == ALL ? &all_key_cache_ : nullptr;
    std::vector<Identity_Public_Keys> result;
    std::vector<identity::Id> missing;
    for (const auto& id : identities) {
        if (cache) {
            if (const auto hit = cache->find(id); hit != cache->end()) {
                result.push_back({id, hit->second});
                continue;
            }
        }
        missing.push_back(id);
    }
    if (!missing.empty()) {
        auto [error, loaded] = select_public_keys(missing, type);
        if (error) {
            return {error, {}};
        }
        for (auto& entry : loaded) {
            if (entry.public_keys.empty()) continue;
            // Inside a transaction the rows read may still be rolled back: not kept.
            if (cache && !database_->in_transaction()) (*cache)[entry.identity] = entry.public_keys;
            result.push_back(std::move(entry));
        }
    }
    return {std::error_code(), std::move(result)};
}

std::tuple<std::error_code, std::vector<Identity_Keys>> Keys_Dao::get_private_keys_for_identities(
    const std::vector<identity::Id>& identities) {
    follow_file();
    struct Row {
        identity::Id id;
        int32_t usage;
        Bytes public_key;
        Bytes sealed;
    };
    auto [error, rows] = database_->select_query<Row>(
        "SELECT identity_id, fingerprint, key_usage, public_key, private_key FROM " +
            Database::format_query("%q", kPrivate) + " WHERE identity_id IN " + identity_list(identities),
        [](const IDatabase_Row& row) {
            return Row{parse_identity(row.get_string(0)), row.get_int(2), row.get_bytes(3), row.get_bytes(4)};
        });
    if (error) {
        return {error, {}};
    }
    std::vector<Identity_Keys> entries;
    entries.reserve(identities.size());
    for (const auto& id : identities) entries.push_back({id, {}});
    for (auto& row : rows) {
        for (auto& entry : entries) {
            if (entry.identity != row.id) continue;
            Bytes private_key = open_private_key(row.sealed, row.public_key, row.usage);
            if (!private_key.empty()) {
                entry.key_pairs.emplace_back(row.public_key, std::move(private_key),
                                             static_cast<Key_Usage>(row.usage));
            }
            break;
        }
    }
    return {std::error_code(), std::move(entries)};
}

std::error_code Keys_Dao::delete_public_keys_of_chats(const std::vector<chat::Id>& chats) {
    follow_file();
    ++tables_generation_;
    const auto [rows, error] = database_->execute_statement(
        Database::format_query("DELETE FROM %q WHERE chat_id IN ", kChats) +
        quoted_list(chats, [](const chat::Id& id) { return database::chat_id_to_db_string(id); }));
    (void)rows;
    if (error) return error;
    encryption_key_cache_.clear();
    all_key_cache_.clear();
    return {};
}

std::error_code Keys_Dao::delete_all_public_keys(Public_Key_Table table) {
    follow_file();
    ++tables_generation_;
    const auto [rows, error] =
        database_->execute_statement(Database::format_query("DELETE FROM %q", table_name(table)));
    (void)rows;
    if (error) return error;
    encryption_key_cache_.clear();
    all_key_cache_.clear();
    return {};
}

std::error_code Keys_Dao::delete_public_keys_of_identities(const std::vector<identity::Id>& identities,
                                                           Public_Key_Table table) {
    follow_file();
    ++tables_generation_;
    const auto [rows, error] = database_->execute_statement(
        Database::format_query("DELETE FROM %q WHERE identity_id IN ", table_name(table)) +
        identity_list(identities));
    (void)rows;
    if (error) return error;
    encryption_key_cache_.clear();
    all_key_cache_.clear();
    return {};
}

std::error_code Keys_Dao::delete_private_keys(const std::vector<identity::Id>& identities) {
    follow_file();
    ++tables_generation_;
    database::Scoped_Transaction transaction(*database_);
    if (const auto error = transaction.status()) return error;
    for (const auto& id : identities) {
        const auto [rows, error] = database_->execute_statement(Database::format_query(
            "DELETE FROM %q WHERE identity_id == %Q", kPrivate, database::identity_id_to_db_string(id)));
        (void)rows;
        if (error) return error;  // the scope rolls back
    }
    private_key_cache_.clear();
    return transaction.commit();
}

std::error_code Keys_Dao::store_chat_public_keys(const std::vector<Chat_Member_Public_Keys>& members) {
    follow_file();
    ++tables_generation_;
    std::vector<Db_Row> rows;
    for (const auto& member : members) {
        if (!database::is_storable_id(member.chat.id, member.chat.datacenter) ||
            !database::is_storable_id(member.identity.id, member.identity.datacenter)) {
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        for (const auto& key : member.public_keys) {
            rows.push_back({database::chat_id_to_db_string(member.chat),
                            database::identity_id_to_db_string(member.identity),
                            fingerprint_text(key.public_key), static_cast<int32_t>(key.key_usage),
                            key.public_key});
        }
    }
    encryption_key_cache_.clear();
    all_key_cache_.clear();
    return database_->insert_rows(kChats, /*or_ignore=*/true,
                                  {"chat_id", "identity_id", "fingerprint", "key_usage", "public_key"}, rows);
}

std::error_code Keys_Dao::store_contact_public_keys(const std::vector<Identity_Public_Keys>& entries) {
    follow_file();
    ++tables_generation_;
    std::vector<Db_Row> rows;
    for (const auto& entry : entries) {
        if (!database::is_storable_id(entry.identity.id, entry.identity.datacenter)) {
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        for (const auto& key : entry.public_keys) {
            rows.push_back({database::identity_id_to_db_string(entry.identity),
                            fingerprint_text(key.public_key), static_cast<int32_t>(key.key_usage),
                            key.public_key});
        }
    }
    encryption_key_cache_.clear();
    all_key_cache_.clear();
    return database_->insert_rows(kContacts, /*or_ignore=*/true,
                                  {"identity_id", "fingerprint", "key_usage", "public_key"}, rows);
}

std::error_code Keys_Dao::store_private_keys(const std::vector<Identity_Keys>& entries) {
    follow_file();
    ++tables_generation_;
    std::vector<Db_Row> rows;
    for (const auto& entry : entries) {
        if (!database::is_storable_id(entry.identity.id, entry.identity.datacenter)) {
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        for (const auto& pair : entry.key_pairs) {
            Bytes sealed = database_->seal(pair.private_key);
            if (sealed.empty()) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "No account key to seal a private key";
                return make_client_error_code(client_errors::ILLEGAL_STATE);
            }
            rows.push_back({database::identity_id_to_db_string(entry.identity),
                            fingerprint_text(pair.public_key), static_cast<int32_t>(pair.key_usage),
                            pair.public_key, std::move(sealed)});
        }
    }
    private_key_cache_.clear();
    return database_->insert_rows(kPrivate, /*or_ignore=*/true,
                                  {"identity_id", "fingerprint", "key_usage", "public_key", "private_key"},
                                  rows);
}

}  // namespace com::corvelant::messenger::lib::keys
