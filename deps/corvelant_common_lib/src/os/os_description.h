// The one-line description of the operating system that the libraries log at start-up,
// e.g. "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 #1 SMP ... x86_64".
#pragma once

#include <string>
#include <string_view>

// From uname and /etc/os-release.
std::string osDescriptionText();

// The same from given parts; `os_release` is the content of an os-release file (may be empty).
// Control characters become blanks, so the result is always one line.
std::string osDescriptionText(std::string_view sysname, std::string_view release, std::string_view version,
                              std::string_view machine, std::string_view os_release);
