// The account-wide rules for e-mail addresses, passwords and user names. Pure functions, any
// thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace com::corvelant::account {

// 0 valid; 1 too short; 2, 3 and 4 rising strength grades of a valid password; 5 too long;
// 6 invalid e-mail address; 7 invalid character.
enum class Validation_Error : int32_t {
  valid = 0,
  too_short = 1,
  password_grade_low = 2,
  password_grade_medium = 3,
  password_grade_high = 4,
  too_long = 5,
  invalid_email = 6,
  invalid_character = 7,
};

// Something "@" something "." something, no other "@", below 100 bytes, ASCII only.
Validation_Error validate_email(std::string_view email);
// Graded by code points (not bytes): below 8 too short, 8-11, 12-19, then 4 unless above 100
// bytes. Bytes that are not UTF-8, or a NUL character, are invalid characters.
Validation_Error validate_password(std::string_view password);
// 1 to 100 bytes.
Validation_Error validate_user_name(std::string_view name);

}  // namespace com::corvelant::account
