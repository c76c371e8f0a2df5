// Voice error codes: unsigned 16-bit, the high byte selects the group (below 20), the low byte the
// index into that group's texts. 0 is success.
#pragma once

#include <cstdint>

namespace cverr {
constexpr uint16_t ok = 0;
constexpr uint16_t undefined = 1;
constexpr uint16_t not_implemented = 2;
constexpr uint16_t invalid_clientID = 512;
constexpr uint16_t invalid_parameter = 1538;
constexpr uint16_t convert_error = 1540;
constexpr uint16_t invalid_parameter_size = 1541;
constexpr uint16_t not_connected = 1794;
constexpr uint16_t invalid_serverconnectionhandlerID = 1799;
constexpr uint16_t lib_not_initialized = 1801;
}  // namespace cverr

// The fixed English text of a voice error code; "unknown error code" past a group's end.
const char* getErrorText(uint32_t code);
