/*
 * Table-driven checks of the rules declared in run_main.h: each test walks an array of inputs with
 * their expected result and prints the inputs of a row that fails.
 */
#include <gtest/gtest.h>

#include "run_main.h"

namespace cv_main {
namespace {

// The presence of the switch decides first: without it the role is Browser, but a bare or empty
// --type is Other. The value is matched whole and with case, so "Renderer" and "renderer2" are
// Other too.
TEST(ProcessRules, RoleComesFromTheTypeSwitch) {
  struct {
    std::vector<const char*> argv;
    ProcessRole role;
  } cases[] = {
      {{"cvclient"}, ProcessRole::Browser},
      {{"cvclient", "--initial-url-override=cvui://default/x"}, ProcessRole::Browser},
      {{"cvclient", "--type=renderer"}, ProcessRole::Renderer},
      {{"cvclient", "--type=Renderer"}, ProcessRole::Other},
      {{"cvclient", "--type="}, ProcessRole::Other},
      {{"cvclient", "--type"}, ProcessRole::Other},
      {{"cvclient", "--type=gpu-process"}, ProcessRole::Other},
      {{"cvclient", "--type=renderer2"}, ProcessRole::Other},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(get_process_role(*line), c.role) << c.argv.back();
  }
}

// A non-empty lc_all wins even when it names the C locale, so "C.UTF-8" gives en_US and lang's
// de_DE is ignored. An empty lc_all counts as unset. Encoding and modifier are cut off.
TEST(ProcessRules, LocaleFromTheEnvironment) {
  struct {
    const char* lc_all;
    const char* lang;
    const char* locale;
  } cases[] = {
      {nullptr, nullptr, "en_US"},
      {nullptr, "C", "en_US"},
      {nullptr, "POSIX", "en_US"},
      {"C.UTF-8", "de_DE.UTF-8", "en_US"},
      {"", "de_DE.UTF-8", "de_DE"},
      {nullptr, "fr_CA.UTF-8@euro", "fr_CA"},
      {"pt_BR", "de_DE", "pt_BR"},
      {nullptr, "de", "de"},
      {nullptr, "../../x", "en_US"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(locale_from_environment(c.lc_all, c.lang), c.locale)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
}

// Button 0 with type 0 is the left press. Show states 1, 5, 9 and 10 give mode 1, while 4, 8 and
// 11 give no mode.
TEST(ProcessRules, TrayClickActsOnlyOnALeftPress) {
  struct {
    int button, type, show_state;
    std::optional<int> mode;
  } cases[] = {
      {0, 0, 1, 1}, {0, 0, 5, 1}, {0, 0, 9, 1}, {0, 0, 10, 1},
      {0, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}, {0, 0, 6, 0}, {0, 0, 7, 0},
      {0, 0, 4, std::nullopt}, {0, 0, 8, std::nullopt}, {0, 0, 11, std::nullopt},
      {0, 1, 1, std::nullopt}, {0, 2, 1, std::nullopt}, {2, 0, 1, std::nullopt}, {1, 0, 2, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_click_show_mode(c.button, c.type, c.show_state), c.mode)
        << c.button << " " << c.type << " " << c.show_state;
  EXPECT_EQ(tray_click_log_text(0, 2), "SysTray button callback: Left Double Click");
  EXPECT_EQ(tray_click_log_text(7, -1), "SysTray button callback: Unknown Unknown");
}

}  // namespace
}  // namespace cv_main
