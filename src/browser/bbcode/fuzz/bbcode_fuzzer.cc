// Any text through the markup converter. Besides memory faults it checks that the output can only
// hold the converter's own elements, and that links and pictures only point to allowed schemes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bbcode/bbcode.h"

namespace {

constexpr std::string_view kElements[] = {
    "b>", "/b>", "i>", "/i>", "u>", "/u>", "s>", "/s>", "sup>", "/sup>", "sub>", "/sub>",
    "a href=\"", "/a>", "font color=\"", "/font>", "span style=\" font-size:", "/span>",
    "img src=\"", "div align=\"", "/div>", "ol type=\"", "/ol>", "ul>", "/ul>", "li>", "/li>",
    "table>", "/table>", "tr>", "/tr>", "th>", "/th>", "td>", "/td>", "hr/>", "br/>"};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void check(const std::string& html) {
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        const std::string_view rest = std::string_view(html).substr(at + 1);
        bool known = false;
        for (auto element : kElements) known = known || starts_with(rest, element);
        if (!known) std::abort();
        for (std::string_view link : {std::string_view("a href=\""), std::string_view("img src=\"")}) {
            if (!starts_with(rest, link)) continue;
            const auto value = rest.substr(link.size());
            if (!(value.front() == '"' || bbcode::allowed_link(value.substr(0, value.find('"')), true)))
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(bbcode::to_html(text));
    return 0;
}
