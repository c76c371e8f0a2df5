// Pure text rules of the connection handler, kept apart so they can be tested one case per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The server build number of "virtualserver_version": the decimal digits from two characters
// after the first ":" (from the second character when there is no ":") to the end; all ones for
// an empty or absent text, a text too short, an empty rest or any non-digit.
uint64_t serverBuildFromVersion(std::string_view version);

struct InternalReturnCode {
    uint16_t number = 0;
    std::string_view callerCode;  // what follows the closing "_"; may be empty
};

// Reads "__<number>_<caller code>"; none when the closing "_" is missing or the number is empty,
// not decimal or above 65535. The caller checks the "__" prefix first.
std::optional<InternalReturnCode> parseInternalReturnCode(std::string_view code);
