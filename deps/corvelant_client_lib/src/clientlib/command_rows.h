// The flat API's commands that are one text built from the caller's arguments. Each is a row:
// the command name, its leading parameters and its item columns, with how each value is written.
// A function hands its arguments over in the row's order; the frame (library, handler, build,
// send) is the same for all of them.
//
// A text is the name, then the leading parameters (blank, key, "=", value; the bare key for an
// empty value), then one item per entry of the columns, items joined by "|". The leading
// parameters share the first item.
#pragma once

#include <cstdint>
#include <initializer_list>

class CommandBuilder;
class ServerConnectionHandler;

namespace command_rows {

enum class Lead : uint8_t {
    Id,         // unsigned 64-bit, decimal
    Low16,      // signed 32-bit or 16-bit id: the unsigned decimal of its low 16 bits
    Text,       // escaped; the empty text is the bare key; a null text is refused
    OptionalText,  // as Text, but left out when null
    Word,       // a flag: the bare key when not 0, nothing when 0
    NonZeroId,  // as Id, left out when 0
    ForcedOne,  // a flag: "=1" when not 0, nothing when 0
};

enum class Column : uint8_t {
    Signed,  // signed 32-bit entries, signed decimal
    Flag,    // signed 32-bit entries: "1" when not 0, else "0"
    Id,      // unsigned 64-bit entries
};

struct LeadParam {
    const char* key = nullptr;  // null ends the list
    Lead kind = Lead::Id;
};
struct ItemColumn {
    const char* key = nullptr;  // null ends the list
    Column kind = Column::Id;
};

enum class Priority : uint8_t { Normal, Low };

struct Row {
    const char* command;
    LeadParam leading[4];
    ItemColumn items[4];
    Priority priority = Priority::Normal;
};

// One leading argument as the caller gave it; its row entry says how it is written.
struct Arg {
    Arg(uint64_t value) : number(value) {}  // NOLINT: the functions pass their arguments as they are
    Arg(int value) : number(static_cast<uint64_t>(static_cast<int64_t>(value))) {}  // NOLINT
    Arg(const char* value) : text(value), isText(true) {}                           // NOLINT
    uint64_t number = 0;
    const char* text = nullptr;
    bool isText = false;
};

// One column's array as the caller gave it (may be null when the count is 0 or less).
struct Items {
    Items(const int* values) : ints(values) {}                   // NOLINT
    Items(const uint64_t* values) : ids(values), isIds(true) {}  // NOLINT
    const int* ints = nullptr;
    const uint64_t* ids = nullptr;
    bool isIds = false;
};

// Writes the row into `out` (which holds the command name already): 0, or 1538 for a null text
// where the row needs one, or a null column while `count` is above 0. A count of 0 or less writes
// no item. Arguments that do not match the row in number or kind are a defect of the caller and
// end the process.
[[nodiscard]] uint32_t build(const Row& row, std::initializer_list<Arg> leading, std::initializer_list<Items> columns,
                             int count, CommandBuilder& out);

// Builds the row and sends it on `handler` with the caller's return code (sendCommand, or the
// low-priority send for a Low row): the build's 1538 (nothing sent) or the send's result.
[[nodiscard]] uint32_t sendOn(ServerConnectionHandler& handler, const Row& row, const char* returnCode,
                              std::initializer_list<Arg> leading, std::initializer_list<Items> columns = {},
                              int count = 0);

// The API frame around one row: 1801 without the library (logged against the handler id), 1799
// for an unknown handler, then sendOn.
unsigned int send(const Row& row, uint64_t handlerId, const char* returnCode, std::initializer_list<Arg> leading,
                  std::initializer_list<Items> columns = {}, int count = 0);

}  // namespace command_rows
