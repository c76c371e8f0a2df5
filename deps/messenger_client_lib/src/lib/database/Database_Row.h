// Read access to the current row of a running query, and the stored forms of the library's values:
// ids as "id@datacenter", bytes as upper-case hex or as base64 text, times as whole seconds.
// These forms are the account file's format: files of one build are read by the next.
// A Database_Row lives for one row callback on the worker thread; returned values are copies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"

struct sqlite3_stmt;

namespace com::corvelant::messenger::lib::database {

class IDatabase_Row {
public:
    virtual ~IDatabase_Row() = default;
    // The whole text, zero characters included; NULL gives "".
    virtual std::string get_string(int column) const = 0;
    virtual int32_t get_int(int column) const = 0;
    virtual int64_t get_int64(int column) const = 0;
    virtual double get_double(int column) const = 0;
    virtual bool get_bool(int column) const = 0;
    // The whole column taken as hex text; throws boost::algorithm::hex_decode_error (non_hex_input,
    // not_enough_input) on anything else.
    virtual std::vector<uint8_t> get_bytes(int column) const = 0;
};

class Database_Row final : public IDatabase_Row {
public:
    explicit Database_Row(sqlite3_stmt* statement) : statement_(statement) {}
    std::string get_string(int column) const override;
    int32_t get_int(int column) const override;
    int64_t get_int64(int column) const override;
    double get_double(int column) const override;
    bool get_bool(int column) const override;
    std::vector<uint8_t> get_bytes(int column) const override;

private:
    sqlite3_stmt* statement_;  // not owned
};

std::unique_ptr<IDatabase_Row> make_database_row(sqlite3_stmt* statement);

std::string identity_id_to_db_string(const identity::Id& id);
std::string chat_id_to_db_string(const chat::Id& id);
// Exactly one "@": (id, datacenter, success); otherwise ("", "", 1001).
std::tuple<std::string, std::string, std::error_code> db_string_to_id(const std::string& text);
// Whether an id can be stored and read back: neither part holds "@" or a zero character.
bool is_storable_id(const std::string& id, const std::string& datacenter);

std::tuple<std::string, std::error_code> text_column_to_string(const std::string& text);

std::string bytes_to_hex(const std::vector<uint8_t>& bytes);
// Throws boost::algorithm::non_hex_input or not_enough_input.
std::vector<uint8_t> hex_to_bytes(const std::string& text);

// Standard alphabet with "=" padding.
std::string bytes_to_db_base64(const std::string& bytes);
// Decodes up to the first "=" or character outside the alphabet; always success.
std::tuple<std::string, std::error_code> db_base64_to_bytes(const std::string& text);

}  // namespace com::corvelant::messenger::lib::database
