/*
 * Converts between SQLite columns, C++ values and the text forms kept in the account file.
 * Database_Row borrows a statement that must still stand on its row when a getter runs; its
 * get_bytes goes through hex_to_bytes, while the id and base64 functions work on plain strings.
 * Malformed input is met in three ways: a bad id gives an error code, bad hex throws, and bad
 * base64 ends the decoding with what was read so far.
 */
#include "database/Database_Row.h"

#include <sqlite3.h>

#include <boost/algorithm/hex.hpp>
#include <iterator>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::database {

std::string Database_Row::get_string(int column) const {
    // This call must come before sqlite3_column_bytes: it may convert the value to text, and the
    // length has to be that of the converted form.
    const auto* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return std::string();
    // By length: a stored text may hold a zero character.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

// SQLite gives the low 32 bits of a wider integer, so 4294967297 reads as 1; NULL reads as 0.
int32_t Database_Row::get_int(int column) const { return sqlite3_column_int(statement_, column); }

int64_t Database_Row::get_int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double Database_Row::get_double(int column) const {
    return sqlite3_column_double(statement_, column);
}

bool Database_Row::get_bool(int column) const { return sqlite3_column_int(statement_, column) != 0; }

std::vector<uint8_t> Database_Row::get_bytes(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    // A NULL column and an empty one both end here, so callers cannot tell them apart.
    if (data == nullptr || size <= 0) {
        return {};
    }
    return hex_to_bytes(std::string(data, static_cast<size_t>(size)));
}

std::unique_ptr<IDatabase_Row> make_database_row(sqlite3_stmt* statement) {
    return std::make_unique<Database_Row>(statement);
}

// Joins without escaping: "alice" and "eu" give "alice@eu". An "@" inside a part would make text
// that db_string_to_id refuses, hence is_storable_id.
std::string identity_id_to_db_string(const identity::Id& id) { return id.id + "@" + id.datacenter; }

std::string chat_id_to_db_string(const chat::Id& id) { return id.id + "@" + id.datacenter; }

std::tuple<std::string, std::string, std::error_code> db_string_to_id(const std::string& text) {
    const auto at = text.find('@');
    // "a@b@c" fails, but "@eu" passes with an empty id.
    if (at == std::string::npos || text.find('@', at + 1) != std::string::npos) {
        return {std::string(), std::string(), make_client_error_code(client_errors::ILLEGAL_STATE)};
    }
    return {text.substr(0, at), text.substr(at + 1), std::error_code()};
}

bool is_storable_id(const std::string& id, const std::string& datacenter) {
    const auto clean = [](const std::string& part) {
        return part.find('@') == std::string::npos && part.find('\0') == std::string::npos;
    };
    return clean(id) && clean(datacenter);
}

std::tuple<std::string, std::error_code> text_column_to_string(const std::string& text) {
    // Going through c_str() cuts the text at its first zero character.
    return {std::string(text.c_str()), std::error_code()};
}

std::string bytes_to_hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    // Bytes 10 and 255 become "0AFF".
    boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

std::vector<uint8_t> hex_to_bytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    boost::algorithm::unhex(text.begin(), text.end(), std::back_inserter(bytes));
    return bytes;
}

namespace {

// A character's index is its 6-bit value; base64_value is the inverse, so the two change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string bytes_to_db_base64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Without the step through uint8_t, a negative char would sign-extend and overwrite its
    // neighbours' bits.
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, split into 19, 22, 5 and 46, which gives "TWFu".
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // One byte fills two characters, the last four bits zero: "M" gives "TQ==".
    if (rest == 1) {
        const uint32_t v = byte(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::tuple<std::string, std::error_code> db_base64_to_bytes(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0;
    for (const char ch : text) {
        const int v = base64_value(static_cast<unsigned char>(ch));
        if (v < 0) {
            break;
        }
        group = group << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two left-over characters hold 12 bits, of which the top 8 are a byte: "TQ" is 1232, and 1232
    // >> 4 is 77, "M". Three hold 18 bits and give two bytes; a single one is dropped.
    if (count == 2) {
        out += static_cast<char>(group >> 4 & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10 & 0xFF);
        out += static_cast<char>(group >> 2 & 0xFF);
    }
    return {std::move(out), std::error_code()};
}

}  // namespace com::corvelant::messenger::lib::database
