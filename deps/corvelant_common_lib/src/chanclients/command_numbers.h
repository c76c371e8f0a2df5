// Strict decimal conversions of the property sets: digits only (a leading "-" where the type is
// signed), no blanks, no "+", the whole text consumed, range checked; the same forms as the common
// number parsers, which the command parser's getters use. Writers append locale-independent
// text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cmdnum {

[[nodiscard]] bool parseU64(std::string_view text, uint64_t& out);
[[nodiscard]] bool parseU32(std::string_view text, uint32_t& out);
[[nodiscard]] bool parseU16(std::string_view text, uint16_t& out);
[[nodiscard]] bool parseI32(std::string_view text, int32_t& out);
// Decimal or exponent notation, also "inf" and "nan"; a leading "-" accepted.
[[nodiscard]] bool parseDouble(std::string_view text, double& out);

void appendU64(std::string& out, uint64_t value);
void appendI64(std::string& out, int64_t value);
// Fixed-point with exactly four decimals ("35.0000", "-0.5000").
void appendFixed4(std::string& out, double value);

// Converts with saturation: NaN gives 0, values beyond the range give its nearest end.
int32_t doubleToI32(double value);
uint32_t doubleToU32(double value);
uint64_t doubleToU64(double value);

}  // namespace cmdnum
