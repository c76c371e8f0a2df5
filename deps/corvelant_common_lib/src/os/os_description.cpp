/*
 * Joins the PRETTY_NAME of an os-release text and the fields of uname into one line. The overload
 * without arguments only gathers the inputs; the other does all the formatting from its parameters
 * alone, so it gives the same text for the same parts on any machine.
 */
#include "os/os_description.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace {

// PRETTY_NAME of an os-release text, without its quotes; empty when absent.
std::string prettyName(std::string_view os_release) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    std::size_t pos = 0;
    while (pos < os_release.size()) {
        std::size_t end = os_release.find('\n', pos);
        if (end == std::string_view::npos) end = os_release.size();
        std::string_view line = os_release.substr(pos, end - pos);
        pos = end + 1;
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        // Quotes go only as a matching pair; the size check keeps a lone quote from counting as
        // both ends.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        return std::string(line);
    }
    return {};
}

}  // namespace

std::string osDescriptionText(std::string_view sysname, std::string_view release, std::string_view version,
                              std::string_view machine, std::string_view os_release) {
    std::string text = prettyName(os_release);
    if (!text.empty()) text += "; ";
    text += sysname;
    for (std::string_view part : {release, version, machine}) {
        if (part.empty()) continue;
        text += ' ';
        text += part;
    }
    // The cast keeps UTF-8 bytes, negative where char is signed, from being blanked as control
    // characters.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

std::string osDescriptionText() {
    utsname names{};
    if (::uname(&names) != 0) return "unknown operating system";
    // If the file can't be opened the content stays empty, and the text then starts with the
    // system name.
    std::ifstream file("/etc/os-release");
    std::stringstream content;
    content << file.rdbuf();
    return osDescriptionText(names.sysname, names.release, names.version, names.machine, content.str());
}
