// The pure rules of the entry: the role, the locale and the tray click.
#include <string_view>

#include "run_main.h"

namespace cv_main {

// Without a "type" switch the process is the browser; a type other than "renderer", even an empty
// one, gives Other.
ProcessRole get_process_role(const CefCommandLine& command_line) {
  if (!command_line.HasSwitch("type")) return ProcessRole::Browser;
  return command_line.GetSwitchValue("type").ToString() == "renderer" ? ProcessRole::Renderer : ProcessRole::Other;
}

std::string locale_from_environment(const char* lc_all, const char* lang) {
  // An empty lc_all counts as unset, so lang decides; either may be null.
  std::string_view value = lc_all && *lc_all ? lc_all : lang ? lang : "";
  // Drops encoding and modifier: "de_DE.UTF-8" becomes "de_DE". With neither present,
  // find_first_of gives npos and the whole value stays.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return "en_US";
  const auto underscore = value.find('_');
  std::string_view language = value.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3) return "en_US";
  for (char c : language)
    if (c < 'a' || c > 'z') return "en_US";
  std::string out(language);
  // A trailing underscore is dropped: "de_" gives "de".
  if (underscore != std::string_view::npos && value.size() > underscore + 1) {
    out += '_';
    out += value.substr(underscore + 1);
  }
  return out;
}

std::optional<int> tray_click_show_mode(int button, int click_type, int show_state) {
  // Only a left button down, by the tables in tray_click_log_text, yields a mode.
  if (button != 0 || click_type != 0) return std::nullopt;
  switch (show_state) {
    case 1: case 5: case 9: case 10: return 1;
    case 0: case 2: case 3: case 6: case 7: return 0;
    default: return std::nullopt;
  }
}

std::string tray_click_log_text(int button, int click_type) {
  static constexpr const char* kButtons[] = {"Left", "Middle", "Right"};
  static constexpr const char* kTypes[] = {"Down", "Up", "Double Click"};
  // The range check comes before the indexing, so a negative or too large value reads "Unknown".
  const char* b = button >= 0 && button < 3 ? kButtons[button] : "Unknown";
  const char* t = click_type >= 0 && click_type < 3 ? kTypes[click_type] : "Unknown";
  return std::string("SysTray button callback: ") + b + " " + t;
}

}  // namespace cv_main
