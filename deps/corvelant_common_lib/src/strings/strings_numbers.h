// Strict number parsers and decimal writers. Parsers take the whole text: no blanks, no "+", no
// prefix such as "0x"; leading zeros are allowed. On failure the result is 0 and `ec` holds a
// `strings::parse_errc` (1 invalid, 2 overflow, 3 unsupported radix); on success `ec` is cleared.
// Integer parsers accept radix 10 and 16 (hex digits in either case), parse_float radix 10 only.
// Two argument orders exist because callers were written against both; they behave the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "strings/strings_errors.h"

namespace strings {

// An unsigned 16-bit number (0..65535), despite the name.
uint16_t parse_i16(std::string_view text, std::error_code& ec, int radix = 10);
uint16_t parse_i16(const char* text, std::size_t length, std::error_code& ec, int radix = 10);

// Optional leading "-" then digits; -2147483648..2147483647.
int32_t parse_i32(std::string_view text, std::error_code& ec, int radix = 10);
int32_t parse_i32(std::string_view text, int radix, std::error_code& ec);

uint8_t parse_u8(std::string_view text, std::error_code& ec, int radix = 10);
uint8_t parse_u8(std::string_view text, int radix, std::error_code& ec);

uint64_t parse_u64(std::string_view text, std::error_code& ec, int radix = 10);
uint64_t parse_u64(std::string_view text, int radix, std::error_code& ec);

// A decimal number with optional "-", fraction and exponent ("1", "-2.5", "1e-3", ".5");
// "inf", "nan", hexadecimal floats and values beyond the float range are errors.
float parse_float(std::string_view text, std::error_code& ec, int radix = 10);
float parse_float(const char* text, std::size_t length, std::error_code& ec, int radix = 10);

// Radix 10 or 16 (lower-case digits); any other radix writes decimal.
std::string to_string_u8(uint8_t value, int radix = 10);
std::string to_string_u32(uint32_t value, int radix = 10);
std::string to_string_u64(uint64_t value, int radix = 10);

// Fixed notation with four decimals: 1.5f -> "1.5000".
std::string to_string_double(float value);

}  // namespace strings
