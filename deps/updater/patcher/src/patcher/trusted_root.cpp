/*
 * Looks up one row in the SQLite settings and, when it holds a well-formed key, installs that key
 * as the process's root key record. A missing file, table or row is a success that leaves the
 * record as it was; a read error or a malformed value returns false and leaves it too. The record
 * is set as the very last step, after the whole value has been decoded.
 */
#include "patcher/trusted_root.h"

#include <sqlite3.h>

#include <optional>

#include "corvelant_common_lib/src/encryption/cert_chain.h"

namespace client::updater::patcher {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Database_Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Statement_Closer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

// Purely lexical: "/d/logs/update.log" gives "/d/logs" and then "/d".
std::filesystem::path data_folder_of_log(const std::filesystem::path& log_file) {
    return log_file.parent_path().parent_path();
}

bool load_trusted_root(const std::filesystem::path& data_folder, std::string& problem) {
    const std::filesystem::path file = data_folder / "settings.db";
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return true;  // no settings: the built-in key
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite may hand back a connection even when opening fails, so it is owned before the result
    // is looked at.
    std::unique_ptr<sqlite3, Database_Closer> db(raw);
    if (opened != SQLITE_OK) {
        problem = "cannot read " + file.string() + ": " + sqlite3_errstr(opened);
        return false;
    }
    // Wait up to five seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* raw_statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT value FROM Deployment WHERE key = 'voice_root_key'", -1, &raw_statement,
                           nullptr) != SQLITE_OK) {
        std::unique_ptr<sqlite3_stmt, Statement_Closer> none(raw_statement);
        const std::string message = sqlite3_errmsg(db.get());
        // SQLite reports a missing table with its general error code, so the message text is what
        // tells it apart.
        if (message.find("no such table") != std::string::npos) return true;
        problem = "cannot read " + file.string() + ": " + message;
        return false;
    }
    // Declared after db, so it is finalized before the connection closes.
    std::unique_ptr<sqlite3_stmt, Statement_Closer> statement(raw_statement);
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) return true;
    if (step != SQLITE_ROW) {
        problem = "cannot read " + file.string() + ": " + sqlite3_errmsg(db.get());
        return false;
    }
    // A NULL value gives a null pointer and counts as malformed.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    const int length = sqlite3_column_bytes(statement.get(), 0);
    uint8_t key[32];
    bool valid = text && length == 64;
    for (int i = 0; valid && i < 32; ++i) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        // "a3" gives 10 * 16 + 3 = 163. A bad digit ends the loop and the key is not used.
        key[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (!valid) {
        problem = "the Deployment row voice_root_key of " + file.string() + " is malformed";
        return false;
    }
    com::corvelant3::cv3cert::setRootKeyRecord(com::corvelant3::cv3cert::Root_Key_Record::held(key));
    return true;
}

}  // namespace client::updater::patcher
