// Maps a messenger account to its own SQLite file in the data folder (named by a hash of the
// account id) and opens, closes, deletes and re-creates it; owns the library's one Database.
// A file replaced (because of its version, by recreate_database, or for a new account of the same
// name) is closed and renamed whole, with its companions, to "<name>.db.replaced-<seconds>[-n]".
// Before the rename an empty marker "<name>.db.to-carry-<seconds>[-n]" is made and synced: the
// carry-over is on the disk whatever ends the run after the rename. Every open of the account
// records the kept file of each marker in the open file as pending its carry-over (a row
// "carry_over:<kept name>" of _Metadata) and then removes the markers; whichever later login finds
// the row carries the kept file's unsent messages in, and the carry removes the row in the
// transaction that takes the messages, so they come over once. No marker outlives an open that
// succeeds. When the new file that takes a replaced one's place cannot be made (a full disk), the
// open fails, the new file goes and the replaced one is renamed back, its marker with it.
// A file SQLite reports as not a database or damaged is renamed "<name>.db.damaged-<seconds>[-n]"
// and the account starts in a new file; any other failure to open leaves the file as it is and
// closes the connection. No set-aside name is ever reused: nothing here overwrites a kept file.
// While an account is open it holds the sealing subkey of the account's local key and wipes it
// at close. The file is written through a write-ahead log with a
// sync per commit; closed, the file alone holds every committed row, and deleting it deletes its
// companion files too. Worker thread only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "database/Database.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

namespace com::corvelant::messenger::crypto {
class I_Hash_Engine;
}

namespace com::corvelant::messenger::lib::database {

inline constexpr int kHighestReplacedVersion = 10;
inline constexpr int kMaxPendingCarryOvers = 16;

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
    // Opens the account's file, or makes it; records the kept file of each of the account's
    // carry-over markers and removes them. A failure leaves no file open (1001 when one is).
    [[nodiscard]] std::error_code open_account(const std::string& account_id);
    [[nodiscard]] std::error_code do_open_database(const std::string& account_id);
    // As above; `made_anew` is set when a damaged file was set aside for a new one.
    [[nodiscard]] std::error_code do_open_database(const std::string& account_id, bool& made_anew);
    [[nodiscard]] std::error_code close_account();
    // The file and its companions; only for a file that holds nothing of the user's.
    [[nodiscard]] std::error_code delete_database(const std::string& account_id);
    // Closes the account and sets its file aside as replaced (nothing when there is none), its
    // carry-over marked first; the file stays where it is when either fails (1001). The next
    // open of the account records the kept one as pending its carry-over; should that open be
    // the one to make the new file and fail, the kept file is the account's again.
    [[nodiscard]] std::error_code set_aside_for_replacement(const std::string& account_id);
    // The kept files whose unsent messages the open file is still to take, oldest first, as
    // paths in the data folder (at most kMaxPendingCarryOvers); a row that names no kept file of
    // the open account is left out.
    std::vector<std::string> pending_carry_overs(const std::string& account_id);
    // In the transaction that takes the messages of `kept_path` (attached as `schema`): the
    // kept file's own pending carry-overs become the open file's, and its row goes. 1001 when a
    // statement fails.
    [[nodiscard]] std::error_code end_carry_over(const std::string& kept_path, const std::string& schema);
    // Drops the row of a kept file that can never be carried (it is gone).
    [[nodiscard]] std::error_code drop_carry_over(const std::string& kept_path);
    // Sets the file aside as replaced and opens a new one, which keeps the sealing subkey.
    [[nodiscard]] std::error_code recreate_database(const std::string& account_id);
    bool do_migration_if_necessary(const std::string& account_id);
    // As above; `error` is set when the file the migration replaces could not be replaced (the
    // account's file is then closed).
    bool do_migration_if_necessary(const std::string& account_id, std::error_code& error);

    // The account's 32-byte local key; the subkey that seals own secrets in the file is derived
    // from it and held until close. Any other size leaves no subkey (1001).
    [[nodiscard]] std::error_code set_local_key(std::span<const uint8_t> local_key);

    Database* database() const { return database_.get(); }

private:
    void use_write_ahead_log();
    // Renames a damaged file and its companions to "<path>.damaged-<seconds>[-n]"; false (logged)
    // when that fails, with the file left in place.
    bool move_aside(const std::string& path);
    // Renames the closed file `path` and its companions to "<path>.<why>-<seconds>[-n]" (a name
    // not yet taken) and syncs the folder; the new path, or empty (logged) with the file in place.
    std::string set_aside(const std::string& path, const char* why);
    // The steps of set_aside: the name, then the rename (false, logged, with the file in place).
    std::string free_aside_name(const std::string& path, const char* why) const;
    bool rename_aside(const std::string& path, const std::string& aside, const char* why);
    // The carry-over marker of the kept file `kept` of the account file `path` ("" for a name
    // that is not one of its kept files).
    static std::string carry_marker_of(const std::string& path, const std::string& kept);
    // The account's carry-over markers in the data folder with the kept file each names, by name;
    // 1001 when the folder cannot be read (an open must not pass over a marker).
    [[nodiscard]] std::error_code carry_markers(const std::string& account_id,
                                                std::vector<std::pair<std::string, std::string>>& found);
    // open_account once the state checks are done: the file, the markers' rows, the version, the
    // markers removed. An error may leave the file open.
    [[nodiscard]] std::error_code open_and_record(const std::string& account_id, bool existed, bool& made_anew);
    // Closes the connection without a vacuum or a checkpoint (a failed open's), wiping the key.
    void drop_connection();
    // Undoes the replacement of the account file `path` by the new file that could not be made:
    // the new file's companions go and `kept` is renamed over it, then its marker goes. Left as
    // it is (logged) when `kept` has companions, its marker is not on the disk, or a step fails.
    void put_back(const std::string& path, const std::string& kept);

    struct Connection_Closer {
        void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
    };

    std::string data_folder_;
    crypto::I_Hash_Engine* name_hash_;
    Log_Source logger_;
    std::unique_ptr<Database> database_;
    // Mirrors database_->connection_; its deleter only runs when an explicit close failed.
    std::unique_ptr<sqlite3, Connection_Closer> connection_;
    // The file set aside last, until the next open of its account: the one that goes back should
    // that open make the new file and fail.
    std::string replaced_account_;  // whose file replaced_file_ is
    std::string replaced_file_;
};

}  // namespace com::corvelant::messenger::lib::database
