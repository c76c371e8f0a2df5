// The categories, the tag table, the validators and the renderers.
#include "bbcode/bbcode.h"

#include <array>
#include <cctype>

namespace bbcode {
namespace {

// The address is the identity: parent sets, the parser's place checks and its container test all
// compare pointers. Each category therefore has to stay a single object; a copy with an equal name
// would match nothing.
const Category kRoot{"root", false};
const Category kInline{"inline", false};
const Category kLink{"link", false};
const Category kImage{"image", false};
const Category kAlign{"align", false};
const Category kList{"list", true};
const Category kListItem{"listitem", true};
const Category kTable{"table", true};
const Category kTableRow{"tablerow", true};
const Category kTableCell{"tablecell", true};
const Category kHr{"hr", false};

// Both bytes go through unsigned char because std::tolower is undefined for negative values, which
// plain char can give for bytes above 127.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// The order of the push_back calls is the order `tags()` hands out, and a test pins it. Parents
// are categories, not tags, and the parser looks only at the innermost place when it checks them.
std::vector<Tag> build_tags() {
    // List, table and tablerow are left out, so tags using this set stay text directly inside a
    // list or between rows; they need an item or a cell around them.
    const std::set<const Category*> all{&kRoot, &kInline, &kLink, &kAlign, &kListItem, &kTableCell};
    const std::set<const Category*> no_link{&kRoot, &kInline, &kAlign, &kListItem, &kTableCell};
    // Inline is not in this set, so "[b][center]x" keeps "[center]" as text.
    const std::set<const Category*> blocks{&kRoot, &kListItem, &kTableCell};
    auto tag = [](std::string name, const Category* category, std::set<const Category*> parents,
                  Validator validator, bool needs_argument, int32_t closing, bool markup_content,
                  bool content_as_text) {
        // `closing` steers the parser: 0 has no content and no closing tag, 1 needs one, and 2 may
        // also be closed by the arrival of a tag its category may not hold.
        Tag t;
        t.name = std::move(name);
        t.category = category;
        t.parents = std::move(parents);
        t.validator = std::move(validator);
        t.needs_argument = needs_argument;
        t.closing = closing;
        t.markup_content = markup_content;
        t.content_as_text = content_as_text;
        return t;
    };
    std::vector<Tag> t;
    t.reserve(20);
    for (const char* name : {"b", "i", "u", "s", "sup", "sub"})
        t.push_back(tag(name, &kInline, all, {}, false, 1, true, false));
    t.push_back(tag("color", &kInline, all, valid_color, true, 1, true, false));
    t.push_back(tag("size", &kInline, all, valid_size, true, 1, true, false));
    // The argument is optional, but one that is given has to pass `valid_url` or the whole tag
    // stays text. The last flag makes the parser check the content as the link when there is no
    // argument.
    t.push_back(tag("url", &kLink, no_link, valid_url, false, 1, true, true));
    // With neither a validator nor a needed argument, "[img=x]" stays text. `markup_content` is
    // false, so everything up to "[/img]" is taken raw, and tags inside it are not parsed.
    t.push_back(tag("img", &kImage, all, {}, false, 1, false, false));
    for (const char* name : {"left", "right", "center"})
        t.push_back(tag(name, &kAlign, blocks, {}, false, 1, true, false));
    t.push_back(tag("list", &kList, all, valid_list_type, false, 1, true, false));
    // The list is its only parent, so a second "[*]" cannot sit in the first one; the parser
    // closes the first and puts the new item beside it.
    t.push_back(tag("*", &kListItem, {&kList}, {}, false, 2, true, false));
    // The cell is missing from the parents, so a "[table]" directly in a cell stays text.
    t.push_back(tag("table", &kTable, {&kRoot, &kInline, &kLink, &kAlign, &kListItem}, {}, false, 1, true, false));
    t.push_back(tag("tr", &kTableRow, {&kTable}, {}, false, 1, true, false));
    t.push_back(tag("th", &kTableCell, {&kTableRow}, {}, false, 1, true, false));
    t.push_back(tag("td", &kTableCell, {&kTableRow}, {}, false, 1, true, false));
    t.push_back(tag("hr", &kHr, {&kRoot, &kTableCell, &kInline, &kAlign}, {}, false, 0, true, false));
    return t;
}

// Built at the first call and never changed afterwards. Nodes, `tags()` and the renderer map all
// hold pointers to these elements, so anything that reallocates the vector later would leave them
// dangling.
const std::vector<Tag>& tag_storage() {
    static const std::vector<Tag> storage = build_tags();
    return storage;
}

// The filter's result is copied at once, so its buffer has to last only until this copy is made. A
// null result counts as empty. Callers escape what comes back, so a filter should return plain
// text, not entities.
std::string filtered(std::string value, const Node& node, Filter filter, void* user_data) {
    if (!filter) return value;
    const char* name = node.tag ? node.tag->name.c_str() : "";
    const char* result = filter(user_data, name, value.c_str());
    return result ? std::string(result) : std::string();
}

}  // namespace

// The parser picks entries by index: 0 for the root and 5, 7 and 8 for list, table and tablerow.
// Add new categories at the end, or change those indexes with them.
const std::vector<const Category*>& categories() {
    static const std::vector<const Category*> all{&kRoot,  &kInline,   &kLink,     &kImage,
                                                  &kAlign, &kList,     &kListItem, &kTable,
                                                  &kTableRow, &kTableCell, &kHr};
    return all;
}

// Matches the exact case, unlike `find_tag`; an unknown name gives null.
const Category* find_category(std::string_view name) {
    for (const Category* c : categories())
        if (name == c->name) return c;
    return nullptr;
}

const std::vector<const Tag*>& tags() {
    static const std::vector<const Tag*> all = [] {
        std::vector<const Tag*> v;
        for (const Tag& t : tag_storage()) v.push_back(&t);
        return v;
    }();
    return all;
}

// Any spelling of a name gives the same pointer, so callers can compare tags by address. An empty
// name matches nothing, which is why "[]" stays text.
const Tag* find_tag(std::string_view name) {
    for (const Tag& t : tag_storage())
        if (equals_ignoring_case(t.name, name)) return &t;
    return nullptr;
}

// The transparent comparator lets `valid_size` look up a string_view without building a string.
const std::set<std::string, std::less<>>& size_names() {
    static const std::set<std::string, std::less<>> names{"xx-small", "x-small", "small", "medium",
                                                          "large", "x-large", "xx-large"};
    return names;
}

// The result is a view into the argument and lives no longer than that text. A text of blanks
// alone returns early, since there is no first position to cut from.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// `plain` marks the start of the run not yet written. For "a<b", i = 1 writes "a" and "&lt;" and
// sets it to 2; the append after the loop writes "b". Both quotes are replaced too, so the output
// fits a quoted attribute as well as text.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* replacement = nullptr;
        switch (text[i]) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            case '>': replacement = "&gt;"; break;
            case '"': replacement = "&quot;"; break;
            case '\'': replacement = "&#39;"; break;
            // This continues the for loop, not just the switch, so an ordinary byte stays in the
            // pending run.
            default: continue;
        }
        out.append(text, plain, i - plain);
        out.append(replacement);
        plain = i + 1;
    }
    out.append(text, plain, text.size() - plain);
}

// The lambda owns its string, because callers may pass pointers into temporaries.
Renderer render_constant(std::string text) {
    return [text = std::move(text)](const Node&, Filter, void*) { return text; };
}

std::string render_empty(const Node&, Filter, void*) { return {}; }

// At the last piece `lf` is npos and substr takes all that is left, so text without a line feed is
// written in one go and empty content gives an empty result.
std::string render_text(const Node& node, Filter, void*) {
    std::string out;
    out.reserve(node.content.size());
    std::string_view rest = node.content;
    for (;;) {
        const auto lf = rest.find('\n');
        append_escaped(out, rest.substr(0, lf));
        if (lf == std::string_view::npos) break;
        out.append("<br/>");
        rest.remove_prefix(lf + 1);
    }
    return out;
}

// The order matters: choose, trim, check the link, filter, escape. The filter thus sees the
// trimmed, unescaped value, and quotes it returns cannot end the attribute.
std::string render_attribute(const Node& node, Filter filter, void* user_data, std::string_view prefix,
                             replacetype which, std::string_view suffix) {
    std::string_view value;
    switch (which) {
        case replace_argument: value = node.has_argument ? node.argument : std::string_view(); break;
        case replace_content: value = node.content; break;
        case replace_argument_or_content: value = node.has_argument ? node.argument : node.content; break;
    }
    value = trim(value);
    // The parser has already checked its own nodes; this covers nodes built by hand. A rejected
    // value becomes empty but the element is still written, as in `<a href="">`. Only "url" may
    // use mailto.
    if (node.tag && (node.tag->name == "url" || node.tag->name == "img") &&
        !allowed_link(value, /*allow_mailto=*/node.tag->name == "url"))
        value = {};
    std::string out(prefix);
    append_escaped(out, filtered(std::string(value), node, filter, user_data));
    out.append(suffix);
    return out;
}

// The unit is added before the filter runs: "12" reaches it as "12pt", while "large" goes
// unchanged.
std::string render_size(const Node& node, Filter filter, void* user_data) {
    std::string value(node.argument);
    if (!size_names().count(value)) value += "pt";
    std::string out = "<span style=\" font-size:";
    append_escaped(out, filtered(std::move(value), node, filter, user_data));
    out += ";\">";
    return out;
}

std::string render_list_open(const Node& node, Filter filter, void* user_data) {
    if (!node.has_argument) return "<ul>";
    std::string out = "<ol type=\"";
    append_escaped(out, filtered(std::string(node.argument), node, filter, user_data));
    out += "\">";
    return out;
}

// Has to test the same flag as `render_list_open`, or the two ends would not pair.
std::string render_list_close(const Node& node, Filter, void*) {
    return node.has_argument ? "</ol>" : "</ul>";
}

// Checks the shape only: "#" with 3 or 6 hex digits (sizes 4 and 7), or a word of ASCII letters.
// "Banana" passes, "light-blue" does not.
bool valid_color(std::string_view argument) {
    if (argument.empty()) return false;
    if (argument.front() == '#') {
        if (argument.size() != 4 && argument.size() != 7) return false;
        return argument.substr(1).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    }
    for (char c : argument)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// The sign is removed from the local view only; the node keeps it. The second empty check rejects
// a lone "+", and "+123" fails because three digits remain.
bool valid_size(std::string_view argument) {
    if (argument.empty()) return false;
    if (size_names().count(argument)) return true;
    if (argument.front() == '+' || argument.front() == '-') argument.remove_prefix(1);
    if (argument.empty() || argument.size() > 2) return false;
    return argument.find_first_not_of("0123456789") == std::string_view::npos;
}

bool valid_list_type(std::string_view argument) {
    if (argument.empty()) return true;
    return argument.size() == 1 && std::string_view("1AIai").find(argument.front()) != std::string_view::npos;
}

// Nothing is trimmed here, so an argument with a blank at either end is rejected.
bool valid_url(std::string_view argument) {
    if (argument.empty()) return true;
    return allowed_link(argument, /*allow_mailto=*/true);
}

// An empty value matches no scheme and gives false. Callers with content to check trim it first,
// as a single blank anywhere is enough to reject.
bool allowed_link(std::string_view value, bool allow_mailto) {
    if (value.find_first_of(std::string_view("\"' \r\n\t\b", 7)) != std::string_view::npos) return false;
    if (starts_with_ignoring_case(value, "http://") || starts_with_ignoring_case(value, "https://"))
        return true;
    return allow_mailto && starts_with_ignoring_case(value, "mailto:");
}

// Maps a tag to its opening and closing renderer; the null key stands for text. A tag without an
// entry is skipped by `render` together with its children, so a new tag in `build_tags` needs one
// here.
const std::map<const Tag*, std::pair<Renderer, Renderer>>& renderers() {
    static const std::map<const Tag*, std::pair<Renderer, Renderer>> table = [] {
        std::map<const Tag*, std::pair<Renderer, Renderer>> m;
        // The name has to be one `find_tag` knows: otherwise the key is null and the entry for
        // text is overwritten.
        auto simple = [&m](const char* name, const char* open, const char* close) {
            m[find_tag(name)] = {render_constant(open), render_constant(close)};
        };
        auto attribute = [](std::string prefix, replacetype which, std::string suffix) -> Renderer {
            return [prefix = std::move(prefix), which, suffix = std::move(suffix)](const Node& n, Filter f, void* u) {
                return render_attribute(n, f, u, prefix, which, suffix);
            };
        };
        m[nullptr] = {render_text, render_empty};
        for (const char* name : {"b", "i", "u", "s", "sup", "sub"})
            simple(name, ("<" + std::string(name) + ">").c_str(), ("</" + std::string(name) + ">").c_str());
        m[find_tag("url")] = {attribute("<a href=\"", replace_argument_or_content, "\">"), render_constant("</a>")};
        m[find_tag("color")] = {attribute("<font color=\"", replace_argument, "\">"), render_constant("</font>")};
        m[find_tag("size")] = {render_size, render_constant("</span>")};
        m[find_tag("img")] = {attribute("<img src=\"", replace_content, "\">"), render_empty};
        simple("left", "<div align=\"left\">", "</div>");
        simple("right", "<div align=\"right\">", "</div>");
        simple("center", "<div align=\"center\">", "</div>");
        m[find_tag("list")] = {render_list_open, render_list_close};
        simple("*", "<li>", "</li>");
        simple("table", "<table>", "</table>");
        simple("tr", "<tr>", "</tr>");
        simple("th", "<th>", "</th>");
        simple("td", "<td>", "</td>");
        m[find_tag("hr")] = {render_constant("<hr/>"), render_empty};
        return m;
    }();
    return table;
}

}  // namespace bbcode
