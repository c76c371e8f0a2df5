// The program's entry: RunMain does the start-up every process role shares, decides the role
// from the command line, runs it and tears it down in order.
//
// Exit codes: a sub-process gives what the browser layer's sub-process run gives (0); the browser
// process gives 1 when the settings database cannot be opened and locked (another instance runs),
// 57005 when the browser layer cannot start (no display), 0 when the message loop has ended, and
// 70 when start-up is abandoned by an unhandled error (RunMainGuarded).
#pragma once

#include <optional>
#include <string>

#include "cef/cef_command_line.h"
#include "shell/main_context.h"

namespace cv_main {

using com::corvelant::client::ui::ProcessRole;

inline constexpr int kExitSettingsLocked = 1;
inline constexpr int kExitBrowserLayerFailed = 57005;
inline constexpr int kExitStartupError = 70;
inline constexpr const char kMainWindowKey[] = "cv_main_window";

// No switch "type": Browser; "type" exactly "renderer": Renderer; any other value: Other.
ProcessRole get_process_role(const CefCommandLine& command_line);

// "ll_CC" from LC_ALL, else LANG (an empty LC_ALL counts as unset); "C", "POSIX", nothing, or a
// value without a language gives "en_US". Encoding and modifier parts are dropped.
std::string locale_from_environment(const char* lc_all, const char* lang);

// Starts a detached thread that ends this process (exit code 0) once its parent has ended;
// without a watchable parent the process ends at once.
void watch_parent_process();

// The tray's click rule: only a left-button press acts; by the window's show state (1, 5, 9, 10
// minimise; 0, 2, 3, 6, 7 show normally) the Show mode to use, or nothing.
std::optional<int> tray_click_show_mode(int button, int click_type, int show_state);
// The log text of a tray click: "SysTray button callback: <button> <type>".
std::string tray_click_log_text(int button, int click_type);

int RunMain(int argc, char** argv);
// RunMain, with an unhandled error reported on standard error and in the log, giving 70.
int RunMainGuarded(int argc, char** argv);

}  // namespace cv_main
