#include "vivevuzoze_sync_client_lib/src/lib/account/account_validation.h"

namespace com::corvelant::account {

namespace {

constexpr size_t email_limit_bytes = 100;
constexpr size_t password_limit_bytes = 100;
constexpr size_t user_name_limit_bytes = 100;

// Something "@" something "." something with no other "@": one "@" with text before it, and a
// "." after it that neither starts nor ends the rest. One pass by hand: the text comes from a
// page, and a backtracking pattern engine recurses once per character.
bool looks_like_email(std::string_view email) {
  const size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = email.substr(at + 1);
  if (domain.size() < 3) return false;
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

// Code points of strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF); -1 when the
// bytes are not UTF-8 or hold a NUL character.
long count_code_points(std::string_view text) {
  long count = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      return -1;
    }
    if (i + extra >= text.size() && extra > 0) return -1;  // cut short
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
      return -1;
    i += extra + 1;
    ++count;
  }
  return count;
}

}  // namespace

Validation_Error validate_email(std::string_view email) {
  if (email.empty() || email.size() >= email_limit_bytes) return Validation_Error::invalid_email;
  if (!looks_like_email(email)) return Validation_Error::invalid_email;
  for (char c : email)
    if (static_cast<unsigned char>(c) >= 0x80) return Validation_Error::invalid_character;
  return Validation_Error::valid;
}

Validation_Error validate_password(std::string_view password) {
  const long n = count_code_points(password);
  if (n < 0) return Validation_Error::invalid_character;
  if (n < 8) return Validation_Error::too_short;
  if (n < 12) return Validation_Error::password_grade_low;
  if (n < 20) return Validation_Error::password_grade_medium;
  if (password.size() > password_limit_bytes) return Validation_Error::too_long;
  return Validation_Error::password_grade_high;
}

Validation_Error validate_user_name(std::string_view name) {
  if (name.empty()) return Validation_Error::too_short;
  if (name.size() > user_name_limit_bytes) return Validation_Error::too_long;
  return Validation_Error::valid;
}

}  // namespace com::corvelant::account
