#include "update_handoff/command_line.h"

namespace client::updater {

std::string quote_argument(std::string_view text) {
    if (text.empty() || text.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < text.size() && text[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == text.size()) {
            // The closing quote must not be escaped by the run.
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (text[i] == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted += text[i];
    }
    quoted += '"';
    return quoted;
}

std::string join_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (i > 1) line += ' ';
        line += quote_argument(arguments[i]);
    }
    return line;
}

}  // namespace client::updater
