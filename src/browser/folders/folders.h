// Where the shell keeps its files. Linux paths, all UTF-8:
//   data folder      $XDG_DATA_HOME (else ~/.local/share) / "CV5Client" (or "CV5Client_<cpa>")
//   logs folder      data folder / "logs"
//   browser data     $XDG_CACHE_HOME (else ~/.cache) / "Corvelant" / "User Data"
//   downloads        the user's XDG download folder (else ~/Downloads)
// Any thread may call these; they read the environment each time.
#pragma once

#include <filesystem>
#include <string>

class CefCommandLine;

// The data folder, created with mode 0700 (and every missing parent) when missing, and made
// private at every call (make_data_folder_private). A non-empty
// value of the switch "cpa" gives "CV5Client_<value>"; a value with "/" is refused ("exists",
// invalid argument). Empty when no home folder is known.
// File-system errors are thrown as std::filesystem::filesystem_error ("exists",
// "create_directories").
std::filesystem::path get_app_data_path(const CefCommandLine& command_line);

// The data folder joined with "logs"; the logs folder itself is not created.
std::filesystem::path get_logs_path(const CefCommandLine& command_line);

// The folder of the running program (from /proc/self/exe); empty when it cannot be read.
std::filesystem::path get_executable_directory_w();
std::filesystem::path get_executable_directory();

// The download folder, created when missing; empty when it cannot be determined or created.
std::filesystem::path get_downloads_folder();
// Where a save dialog starts: the user's XDG documents folder (else ~/Documents) when it is a
// folder, else $HOME; never created; empty without an absolute $HOME.
std::filesystem::path get_documents_folder();

// The browser engine's user-data folder (not created); empty when no home folder is known.
std::filesystem::path get_browser_user_data_path();

// Narrows the folder and every folder below it to mode 0700 and every file below it to its
// owner's bits (no set-id bits); links are left as they are.
void make_data_folder_private(const std::filesystem::path& folder);

// Creates `folder` and its missing parents, each new one with mode 0700. Throws
// std::filesystem::filesystem_error ("create_directories") on failure.
void create_private_directories(const std::filesystem::path& folder);
