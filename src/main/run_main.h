// The program's entry: RunMain does the start-up every process role shares, decides the role
// from the command line, runs it and tears it down in order.
//
// Exit codes: a sub-process gives what the browser layer's sub-process run gives (0); the browser
// process gives 1 when another instance holds the single-instance lock or the settings database,
// 65 when the settings database is of a foreign or newer schema or cannot be read or written (it
// is left as it is), 73 when the data folder cannot be written (the lock file cannot be made),
// 57005 when the browser layer cannot start (no display), 0 when the message
// loop has ended, and 70 when start-up is abandoned by an unhandled error (RunMainGuarded).
// A start that finds the lock held first asks its holder to bring its window to the front
// (instance_owner.h); answered, it ends with 0 instead.
//
// The browser process takes the single-instance lock first and holds it, and the settings
// database it opens next, until it ends; only the holder runs the pending-update check. A settings
// file SQLite reports as not a database or corrupt is kept aside and replaced by a fresh one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cef/cef_command_line.h"
#include "shell/main_context.h"

namespace cv_main {

using com::corvelant::client::ui::ProcessRole;

inline constexpr int kExitSettingsLocked = 1;
inline constexpr int kExitSettingsUnusable = 65;
inline constexpr int kExitBrowserLayerFailed = 57005;
inline constexpr int kExitStartupError = 70;
// The data folder cannot be written (read-only, full, no permission): not a second instance.
inline constexpr int kExitDataFolderUnwritable = 73;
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

// The single-instance lock: an exclusive advisory lock on "instance.lock" in the data folder,
// held while the object lives (the system lets go of it however the process ends).
class InstanceLock {
 public:
  // Null, with the reason in `error`, when another process holds it or the file cannot be made;
  // `held` (when given) then says which.
  static std::unique_ptr<InstanceLock> Take(const std::filesystem::path& folder, std::string& error,
                                            bool* held = nullptr);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Shows the user why this start ends (one text, also written on standard error): a start from
// the desktop menu has no terminal. Not called when another instance runs.
using StartFailureDialog = std::function<void(const std::string& text)>;
// The program's dialog: a GTK message dialog when a display can be opened, else nothing (the
// standard-error line is all). Returns once the user has closed it.
void show_start_failure_dialog(const std::string& text);

// Removes the download staging folders that ended processes left in the user's download folder;
// nothing when no download folder is known.
void remove_abandoned_downloads();

int RunMain(int argc, char** argv, const StartFailureDialog& failure_dialog = show_start_failure_dialog);
// RunMain, with an unhandled error reported on standard error, in the log and in the dialog,
// giving 70.
int RunMainGuarded(int argc, char** argv, const StartFailureDialog& failure_dialog = show_start_failure_dialog);

}  // namespace cv_main
