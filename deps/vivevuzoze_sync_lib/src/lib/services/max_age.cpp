#include "services/max_age.h"

#include <cctype>
#include <limits>
#include <vector>

#include "corvehttp/native_http.h"

namespace com::corvelant::cloud_services {

std::optional<int64_t> parse_max_age(std::string_view value) {
  const size_t eq = value.rfind('=');
  std::string_view text = eq == std::string_view::npos ? value : value.substr(eq + 1);
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  // Accumulate negatively so that INT64_MIN fits.
  int64_t result = 0;
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    if (result < (min + digit) / 10) return std::nullopt;
    result = result * 10 - digit;
  }
  if (negative) return result;
  if (result == min) return std::nullopt;
  return -result;
}

std::vector<std::string> cache_control_values(const native_http::Http_Reply& reply) {
  std::vector<std::string> out;
  for (auto& [name, value] : reply.headers_matching("[cC][aA][cC][hH][eE]-[cC][oO][nN][tT][rR][oO][lL]"))
    out.push_back(value);
  return out;
}

uint64_t expiry_from(int64_t now_seconds, int64_t max_age_seconds) {
  if (max_age_seconds >= 0 && now_seconds >= 0) {
    const uint64_t sum = static_cast<uint64_t>(now_seconds) + static_cast<uint64_t>(max_age_seconds);
    return sum;  // both below 2^63: no wrap
  }
  const __int128 sum = static_cast<__int128>(now_seconds) + max_age_seconds;
  return sum <= 0 ? 0 : static_cast<uint64_t>(sum);
}

}  // namespace com::corvelant::cloud_services
