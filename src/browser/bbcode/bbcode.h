// Chat markup (bracket tags such as [b]..[/b], [url=..]..[/url], [list][*]..[/list]) to HTML.
//
// The vocabulary is fixed: eleven categories that say where a tag may stand, twenty tags with
// their argument rules, the argument validators and the renderers that write a node as HTML. The
// tables are built on first use and never change afterwards, so any thread may read them.
//
// Everything a server sends ends up in a page, so the output is safe by construction: text and
// attribute values are HTML-escaped, attributes are quoted, and links and pictures keep only
// http/https (and mailto for links); anything else is shown as text. Tags nested deeper than
// `kMaxDepth` are written as text, and neither parsing nor rendering recurses on the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bbcode {

// A place where a tag may stand.
struct Category {
    const char* name;
    bool flag;
};

// The eleven categories, in their fixed order: root, inline, link, image, align, list, listitem,
// table, tablerow, tablecell, hr.
const std::vector<const Category*>& categories();
// The category of that name, or null.
const Category* find_category(std::string_view name);

using Validator = std::function<bool(std::string_view argument)>;

// One tag definition.
struct Tag {
    std::string name;
    const Category* category = nullptr;
    std::set<const Category*> parents;
    Validator validator;  // empty for tags without a check
    bool needs_argument = false;
    // 0: no closing tag; 1: closed by [/name]; 2: closed implicitly (the list item).
    int32_t closing = 1;
    // False only for "img", whose content is taken unparsed.
    bool markup_content = true;
    // Set only on "url": without an argument its content text is the link.
    bool content_as_text = false;
};

// The twenty tags, in table order.
const std::vector<const Tag*>& tags();
// The tag of that name (compared without regard to ASCII case), or null.
const Tag* find_tag(std::string_view name);

// One parsed node. Views point into the parsed source, which must outlive the tree.
struct Node {
    const Tag* tag = nullptr;  // null: a text node
    // A text node's text; for a tag node the raw text between its opening and closing tag.
    std::string_view content;
    bool has_argument = false;
    std::string_view argument;  // without the "="
    std::vector<Node> children;
};

// Which text the attribute renderer inserts.
enum replacetype : int32_t {
    replace_argument = 0,
    replace_content = 1,
    replace_argument_or_content = 2,
};

// Optional caller-supplied value filter: (user data, tag name, value) -> value. Its result is
// copied at once; a null result counts as the empty text.
using Filter = const char* (*)(void* user_data, const char* tag_name, const char* value);

using Renderer = std::function<std::string(const Node& node, Filter filter, void* user_data)>;

// Tag (null for text nodes) -> (open renderer, close renderer).
const std::map<const Tag*, std::pair<Renderer, Renderer>>& renderers();

// The seven size names "xx-small" .. "xx-large".
const std::set<std::string, std::less<>>& size_names();

// The white-space set used for trimming.
inline constexpr std::string_view kWhiteSpace = " \t\f\v\n\r";

// Tags nested deeper than this are written as text.
inline constexpr std::size_t kMaxDepth = 64;

Renderer render_constant(std::string text);
std::string render_empty(const Node& node, Filter filter, void* user_data);
// The text, HTML-escaped, with every LF written as "<br/>".
std::string render_text(const Node& node, Filter filter, void* user_data);
// prefix + escaped value + suffix; see `replacetype`. For "url" and "img" a value that is not an
// allowed link becomes empty.
std::string render_attribute(const Node& node, Filter filter, void* user_data, std::string_view prefix,
                             replacetype which, std::string_view suffix);
std::string render_size(const Node& node, Filter filter, void* user_data);
std::string render_list_open(const Node& node, Filter filter, void* user_data);
std::string render_list_close(const Node& node, Filter filter, void* user_data);

[[nodiscard]] bool valid_color(std::string_view argument);
[[nodiscard]] bool valid_size(std::string_view argument);
[[nodiscard]] bool valid_list_type(std::string_view argument);
// Empty, or free of quotes, blanks and control characters and of an allowed scheme
// (http, https, mailto).
[[nodiscard]] bool valid_url(std::string_view argument);
// A link a page may follow or load: http:// or https:// (and mailto: when `allow_mailto`), case
// ignored, and nothing `valid_url` refuses.
[[nodiscard]] bool allowed_link(std::string_view value, bool allow_mailto);

// Helpers shared by the renderers and the parser.
std::string_view trim(std::string_view text);
void append_escaped(std::string& out, std::string_view text);

// Splits `text` into a tree under the tag table. Never fails: anything that is not a well-placed
// tag stays text.
[[nodiscard]] std::vector<Node> parse(std::string_view text);
// Writes parsed nodes with the renderer table.
[[nodiscard]] std::string render(const std::vector<Node>& nodes, Filter filter = nullptr,
                                 void* user_data = nullptr);
// The same, with room for `reserve_bytes` of output made at once.
[[nodiscard]] std::string render(const std::vector<Node>& nodes, Filter filter, void* user_data,
                                 std::size_t reserve_bytes);
// parse + render.
[[nodiscard]] std::string to_html(std::string_view text, Filter filter = nullptr, void* user_data = nullptr);

}  // namespace bbcode
