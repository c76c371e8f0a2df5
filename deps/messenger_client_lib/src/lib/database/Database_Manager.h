// Maps a messenger account to its own SQLite file in the data folder (named by a hash of the
// account id) and opens, closes, deletes and re-creates it; owns the library's one Database.
// A file replaced because of its version, or by recreate_database, is first kept as
// "<name>.db.bak" until its replacement is open (removed then, and when the account is deleted).
// A file SQLite reports as not a database or damaged is renamed "<name>.db.damaged-<seconds>"
// (with its companions) and the account starts in a new file; any other failure to open leaves
// the file as it is and closes the connection. While an account is open it holds the sealing subkey of the
// account's local key and wipes it at close. The file is written through a write-ahead log with a
// sync per commit; closed, the file alone holds every committed row, and deleting it deletes its
// companion files too. Worker thread only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "database/Database.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

namespace com::corvelant::messenger::crypto {
class I_Hash_Engine;
}

namespace com::corvelant::messenger::lib::database {

inline constexpr int kHighestReplacedVersion = 10;

class Database_Manager {
public:
    // Creates `data_folder` (not its parents); throws std::filesystem::filesystem_error.
    // `name_hash` defaults to the crypto provider's database-name engine.
    explicit Database_Manager(std::string data_folder,
                              crypto::I_Hash_Engine* name_hash = nullptr);
    ~Database_Manager();
    Database_Manager(const Database_Manager&) = delete;
    Database_Manager& operator=(const Database_Manager&) = delete;

    std::string get_database_path(const std::string& account_id) const;
    bool database_exists(const std::string& account_id) const;
    [[nodiscard]] std::error_code open_account(const std::string& account_id);
    [[nodiscard]] std::error_code do_open_database(const std::string& account_id);
    // As above; `made_anew` is set when a damaged file was set aside for a new one.
    [[nodiscard]] std::error_code do_open_database(const std::string& account_id, bool& made_anew);
    [[nodiscard]] std::error_code close_account();
    [[nodiscard]] std::error_code delete_database(const std::string& account_id);
    [[nodiscard]] std::error_code recreate_database(const std::string& account_id);
    bool do_migration_if_necessary(const std::string& account_id);

    // The account's 32-byte local key; the subkey that seals own secrets in the file is derived
    // from it and held until close. Any other size leaves no subkey (1001).
    [[nodiscard]] std::error_code set_local_key(std::span<const uint8_t> local_key);

    Database* database() const { return database_.get(); }

private:
    void use_write_ahead_log();
    // Renames a damaged file and its companions to "<path>.damaged-<seconds>[-n]"; false (logged)
    // when that fails, with the file left in place.
    bool move_aside(const std::string& path);
    void remove_backup(const std::string& account_id);
    // The file and its companions; its ".bak" copy too when `with_copy`.
    [[nodiscard]] std::error_code delete_files(const std::string& account_id, bool with_copy);

    struct Connection_Closer {
        void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
    };

    std::string data_folder_;
    crypto::I_Hash_Engine* name_hash_;
    Log_Source logger_;
    std::unique_ptr<Database> database_;
    // Mirrors database_->connection_; its deleter only runs when an explicit close failed.
    std::unique_ptr<sqlite3, Connection_Closer> connection_;
};

}  // namespace com::corvelant::messenger::lib::database
