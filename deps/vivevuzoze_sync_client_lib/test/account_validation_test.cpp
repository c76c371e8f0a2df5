// The rules for e-mail addresses, passwords and user names, on ordinary and on long input.
#include <gtest/gtest.h>

#include <string>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_validation.h"

namespace {

using namespace com::corvelant::account;
using V = Validation_Error;

TEST(Account_Validation, Rules) {
  struct Case {
    std::string text;
    Validation_Error email, password, name;
  };
  const std::string at99 = "a@b." + std::string(95, 'c');
  const std::string at100 = at99 + "c";
  std::string thirty_101;  // 43 characters in 101 bytes
  for (int i = 0; i < 29; ++i) thirty_101 += "\xe2\x82\xac";  // 87 bytes
  thirty_101 += std::string(14, 'x');
  const Case cases[] = {
      {"a@b.c", V::valid, V::too_short, V::valid},
      {"a@b", V::invalid_email, V::too_short, V::valid},
      {"", V::invalid_email, V::too_short, V::too_short},
      {"a@@b.c", V::invalid_email, V::too_short, V::valid},
      {"@b.c", V::invalid_email, V::too_short, V::valid},
      {"a@.bc", V::invalid_email, V::too_short, V::valid},
      {"a@bc.", V::invalid_email, V::too_short, V::valid},
      {"a.b@c", V::invalid_email, V::too_short, V::valid},
      {"a@b.c@d", V::invalid_email, V::too_short, V::valid},
      {"a@b..c", V::valid, V::too_short, V::valid},
      {"a.b@c.d.e", V::valid, V::password_grade_low, V::valid},
      {at99, V::valid, V::password_grade_high, V::valid},
      {at100, V::invalid_email, V::password_grade_high, V::valid},
      {"\xc3\xa4@b.c", V::invalid_character, V::too_short, V::valid},
      {"1234567", V::invalid_email, V::too_short, V::valid},
      {"12345678", V::invalid_email, V::password_grade_low, V::valid},
      {"12345678901", V::invalid_email, V::password_grade_low, V::valid},
      {"123456789012", V::invalid_email, V::password_grade_medium,
       V::valid},
      {std::string(19, 'p'), V::invalid_email, V::password_grade_medium,
       V::valid},
      {std::string(20, 'p'), V::invalid_email, V::password_grade_high,
       V::valid},
      // Characters, not bytes: 8 two-byte characters are 8, not 16.
      {std::string("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"), V::invalid_email,
       V::password_grade_low, V::valid},
      {thirty_101, V::invalid_email, V::too_long, V::too_long},
      {"password\xff\xfe", V::invalid_email, V::invalid_character,
       V::valid},
      {"\xe2\x82", V::invalid_email, V::invalid_character, V::valid},
      {std::string("pass\0word12", 11), V::invalid_email, V::invalid_character,
       V::valid},
      {std::string(100, 'n'), V::invalid_email, V::password_grade_high,
       V::valid},
      {std::string(101, 'n'), V::invalid_email, V::too_long, V::too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validate_email(c.text), c.email);
    EXPECT_EQ(validate_password(c.text), c.password);
    EXPECT_EQ(validate_user_name(c.text), c.name);
  }
}

// A page may hand in any length: the answer comes without recursing over the text, in every
// build type.
TEST(Account_Validation, LongInputIsRefusedByItsLength) {
  const size_t n = 100000;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"address shape", std::string(n, 'a') + "@b.c"},
      {"address shape, long domain", "a@" + std::string(n, 'b') + ".c"},
      {"no at sign", std::string(n, 'a')},
      {"at signs only", std::string(n, '@')},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_email(c.text), V::invalid_email) << c.name;
  EXPECT_EQ(validate_password(std::string(n, 'p')), V::too_long);
  EXPECT_EQ(validate_user_name(std::string(n, 'n')), V::too_long);
}

}  // namespace
