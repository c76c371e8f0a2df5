/*
 * Converts between numbers and decimal text for the property sets, with the standard from_chars
 * and to_chars, so the locale plays no part. The parsers report failure by their return value, the
 * writers append to the caller's string, and the double conversions clamp where a plain cast would
 * be undefined.
 */
#include "chanclients/command_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace cmdnum {

bool parseDouble(std::string_view text, double& out) {
    if (text.empty()) return false;
    double value = 0;
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "1.5x". On failure the caller's out keeps its old value.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // Volumes, dimming and loss figures are computed from these; a NaN or infinity would poison them.
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}

bool isNonFiniteNumber(std::string_view text) {
    if (text.empty()) return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !std::isfinite(value);
}

void appendU64(std::string& out, uint64_t value) {
    // The longest 64-bit texts have 20 characters, so to_chars cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendI64(std::string& out, int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendFixed4(std::string& out, double value) {
    // The largest double written in fixed notation has 309 integral digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    out.append(buffer, result.ptr);
}

int32_t doubleToI32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    // Inside the range the cast drops the fraction: -3.9 gives -3.
    return static_cast<int32_t>(value);
}

uint32_t doubleToU32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    // The limit is exact as a double; 4294967295.5 lies above it and gives 4294967295.
    if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

uint64_t doubleToU64(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    // 2^64 is exactly representable; anything at or above it saturates.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

}  // namespace cmdnum
