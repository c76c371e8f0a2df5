// The patcher's command line as text: each argument quoted the way a command-line parser that
// splits on blanks and honours double quotes and backslashes reads it back. The process itself is
// started from the argument list (no shell); this text is what the log shows. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace client::updater {

// Unchanged when empty or free of blank, tab, newline, vertical tab and double quote; otherwise
// wrapped in double quotes, with a double quote preceded by a backslash, backslashes just before
// a double quote or the end doubled, and other backslashes kept as they are.
std::string quote_argument(std::string_view text);

// The arguments after the first (the program), each quoted, joined by single blanks.
std::string join_command_line(const std::vector<std::string>& arguments);

}  // namespace client::updater
