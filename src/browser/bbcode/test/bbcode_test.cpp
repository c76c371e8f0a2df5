/*
 * Checks the tag tables, the validators, the single renderers and the whole conversion from markup
 * to HTML. Most tests run rows of input and expected output through one loop, using EXPECT so that
 * a failing row does not hide the later ones. The renderer tests build nodes by hand and so get
 * past the parser's checks, while the converter tests go through `parse` and `render` together.
 * The last two tests cover depth, first in parsed text and then in a tree far deeper than the
 * parser would build.
 */
#include "bbcode/bbcode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bbcode::Node;

// Joining the names into one string pins order, spelling and number at once; "+" marks categories
// whose flag is set. The order counts because the parser picks categories by index.
TEST(BbcodeTables, CategoriesAndTagsInOrder) {
    std::string names;
    for (const auto* c : bbcode::categories()) names += std::string(c->name) + (c->flag ? "+ " : " ");
    EXPECT_EQ(names, "root inline link image align list+ listitem+ table+ tablerow+ tablecell+ hr ");
    std::string tags;
    for (const auto* t : bbcode::tags()) tags += t->name + " ";
    EXPECT_EQ(tags, "b i u s sup sub color size url img left right center list * table tr th td hr ");
    // The 20 tags plus the entry for text under the null key.
    EXPECT_EQ(bbcode::renderers().size(), 21u);
    // Compares pointers, not names: the parser relies on one address per tag when it looks for the
    // opening of a closing tag.
    EXPECT_EQ(bbcode::find_tag("URL"), bbcode::find_tag("url"));
    EXPECT_EQ(bbcode::find_tag("blink"), nullptr);
    const auto* url = bbcode::find_tag("url");
    EXPECT_TRUE(url->content_as_text);
    EXPECT_FALSE(url->parents.count(bbcode::find_category("link")));
    EXPECT_FALSE(bbcode::find_tag("img")->markup_content);
    EXPECT_EQ(bbcode::find_tag("*")->closing, 2);
    EXPECT_EQ(bbcode::find_tag("hr")->closing, 0);
}

// Each row names its validator, so one loop serves all four. Neighbouring rows mark the limits,
// such as "#fff" against "#ffff", "12" against "100" and "+2" against "+".
TEST(BbcodeValidators, Table) {
    struct Case {
        bool (*check)(std::string_view);
        const char* argument;
        bool valid;
    } cases[] = {
        {bbcode::valid_color, "#fff", true},       {bbcode::valid_color, "#A0b1C2", true},
        {bbcode::valid_color, "#ffff", false},     {bbcode::valid_color, "#12345g", false},
        {bbcode::valid_color, "red", true},        {bbcode::valid_color, "Banana", true},
        {bbcode::valid_color, "light-blue", false}, {bbcode::valid_color, "", false},
        {bbcode::valid_size, "medium", true},      {bbcode::valid_size, "xx-large", true},
        {bbcode::valid_size, "12", true},          {bbcode::valid_size, "+2", true},
        {bbcode::valid_size, "-1", true},          {bbcode::valid_size, "100", false},
        {bbcode::valid_size, "+", false},          {bbcode::valid_size, "+123", false},
        {bbcode::valid_size, "12px", false},       {bbcode::valid_size, "", false},
        {bbcode::valid_list_type, "", true},       {bbcode::valid_list_type, "1", true},
        {bbcode::valid_list_type, "a", true},      {bbcode::valid_list_type, "I", true},
        {bbcode::valid_list_type, "b", false},     {bbcode::valid_list_type, "01", false},
        {bbcode::valid_list_type, "ii", false},    {bbcode::valid_url, "", true},
        {bbcode::valid_url, "https://a.example/x?y=1", true}, {bbcode::valid_url, "HTTP://a.example", true},
        {bbcode::valid_url, "mailto:a@b.example", true}, {bbcode::valid_url, "http://a b", false},
        {bbcode::valid_url, "http://a\"b", false}, {bbcode::valid_url, "http://a\tb", false},
        {bbcode::valid_url, "javascript:alert(1)", false}, {bbcode::valid_url, "data:text/html,x", false},
        {bbcode::valid_url, "//a.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.check(c.argument), c.valid) << c.argument;
    // The same address passes as a "url" argument in the rows above; only the flag makes the
    // difference.
    EXPECT_FALSE(bbcode::allowed_link("mailto:a@b.example", /*allow_mailto=*/false));
}

// Sets the fields directly, without a validator, so a node can hold what the parser would refuse.
// Leaving out the argument gives `has_argument` false, while passing "" would give true with an
// empty argument.
Node tag_node(const char* name, const char* content, const char* argument = nullptr) {
    Node n;
    n.tag = bbcode::find_tag(name);
    n.content = content;
    n.has_argument = argument != nullptr;
    if (argument) n.argument = argument;
    return n;
}

// `at` throws when a tag has no renderer, so a missing entry fails the test instead of being added
// silently.
std::string open(const Node& n, bbcode::Filter filter = nullptr, void* user = nullptr) {
    return bbcode::renderers().at(n.tag).first(n, filter, user);
}
std::string close(const Node& n) { return bbcode::renderers().at(n.tag).second(n, nullptr, nullptr); }

// In the "url" rows a given argument wins over the content, and without one the trimmed content is
// used. "img" reads its content even when an argument is set. The "color" row with a script tag
// shows that this renderer does not validate but does escape.
TEST(BbcodeRenderers, Table) {
    struct Case {
        Node node;
        const char* open;
        const char* close;
    } cases[] = {
        {tag_node("size", "", "12"), "<span style=\" font-size:12pt;\">", "</span>"},
        {tag_node("size", "", "large"), "<span style=\" font-size:large;\">", "</span>"},
        {tag_node("list", "", "a"), "<ol type=\"a\">", "</ol>"},
        {tag_node("list", ""), "<ul>", "</ul>"},
        {tag_node("url", " http://c.example \n", "http://a.example"), "<a href=\"http://a.example\">", "</a>"},
        {tag_node("url", " \thttp://c.example/?a=1&b=<2>\n"), "<a href=\"http://c.example/?a=1&amp;b=&lt;2&gt;\">", "</a>"},
        {tag_node("url", "http://c.example/\"onclick=x"), "<a href=\"\">", "</a>"},
        {tag_node("url", "", "javascript:x"), "<a href=\"\">", "</a>"},
        {tag_node("img", " https://p.example/a.png ", "http://other.example"), "<img src=\"https://p.example/a.png\">", ""},
        {tag_node("img", "mailto:a@b.example"), "<img src=\"\">", ""},
        {tag_node("color", "blue", "red"), "<font color=\"red\">", "</font>"},
        {tag_node("color", "x", "\"><script>"), "<font color=\"&quot;&gt;&lt;script&gt;\">", "</font>"},
        {tag_node("b", "x"), "<b>", "</b>"},
        {tag_node("center", "x"), "<div align=\"center\">", "</div>"},
        {tag_node("hr", ""), "<hr/>", ""},
        {tag_node("*", ""), "<li>", "</li>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.node), c.open) << c.node.tag->name;
        EXPECT_EQ(close(c.node), c.close) << c.node.tag->name;
    }
    // A node without a tag is text. Its line feed becomes a break, and both kinds of quote are
    // escaped.
    Node text;
    text.content = "a\nb & <i>'\"";
    EXPECT_EQ(bbcode::render_text(text, nullptr, nullptr), "a<br/>b &amp; &lt;i&gt;&#39;&quot;");
    EXPECT_EQ(bbcode::trim(" \t\f\v\n\r"), "");
}

// Pins the order of steps around the filter: trimming and the size unit come before it, escaping
// after it.
TEST(BbcodeRenderers, FilterSeesTagAndTrimmedValueAndItsResultIsEscaped) {
    struct Seen {
        std::string tag, value, result;
    } seen;
    // The lambda captures nothing, so it converts to a plain function pointer, and its state
    // travels through `user`. The result is kept in `Seen` because the returned pointer has to
    // stay valid after the lambda's own locals are gone.
    const bbcode::Filter filter = [](void* user, const char* tag, const char* value) -> const char* {
        auto* s = static_cast<Seen*>(user);
        s->tag = tag;
        s->value = value;
        s->result = std::string("<") + value + ">";
        return s->result.c_str();
    };
    EXPECT_EQ(open(tag_node("url", "  https://a.example  "), filter, &seen), "<a href=\"&lt;https://a.example&gt;\">");
    EXPECT_EQ(seen.tag, "url");
    EXPECT_EQ(seen.value, "https://a.example");
    // "7" becomes "7pt", the filter turns that into "<7pt>", and escaping gives "&lt;7pt&gt;".
    EXPECT_EQ(open(tag_node("size", "", "7"), filter, &seen), "<span style=\" font-size:&lt;7pt&gt;;\">");
    EXPECT_EQ(seen.tag, "size");
    // A null result empties the value but does not remove the element.
    const bbcode::Filter null_filter = [](void*, const char*, const char*) -> const char* { return nullptr; };
    EXPECT_EQ(open(tag_node("color", "", "red"), null_filter), "<font color=\"\">");
}

// In "[b][i]x[/b]y[/i]" the "[/b]" closes the "i" first, so the late "[/i]" finds nothing open and
// stays text. In the row with a table in a cell the inner "[table]" is text, so the first
// "[/table]" closes the outer table with its row and cell, and the three closing tags after it are
// left as text. In the first list the line feed after "[list]" is dropped, but those after "one"
// and "two" belong to the items and become breaks.
TEST(BbcodeConverter, Table) {
    struct Case {
        const char* markup;
        const char* html;
    } cases[] = {
        {"plain & <b>\n", "plain &amp; &lt;b&gt;<br/>"},
        {"[b]bold[/b] [I]it[/i]", "<b>bold</b> <i>it</i>"},
        {"[url=https://a.example/?q=1]x[/url]", "<a href=\"https://a.example/?q=1\">x</a>"},
        {"[url] http://a.example [/url]", "<a href=\"http://a.example\"> http://a.example </a>"},
        {"[url]javascript:alert(1)[/url]", "javascript:alert(1)"},
        {"[url=javascript:alert(1)]x[/url]", "[url=javascript:alert(1)]x[/url]"},
        {"[url=http://a.example\"onmouseover=x]y[/url]", "[url=http://a.example&quot;onmouseover=x]y[/url]"},
        {"[url=http://a.example][url=http://b.example]x[/url][/url]",
         "<a href=\"http://a.example\">[url=http://b.example]x</a>[/url]"},
        {"[img]https://p.example/a.png[/img]", "<img src=\"https://p.example/a.png\">"},
        {"[img]javascript:x[/img]", "javascript:x"},
        {"[img]http://p.example/[b]x[/img]", "<img src=\"http://p.example/[b]x\">"},
        {"[img]no close", "[img]no close"},
        {"[color=red]r[/color][color=#12345g]x[/color][color]y[/color]",
         "<font color=\"red\">r</font>[color=#12345g]x[/color][color]y[/color]"},
        {"[size=12]a[/size][size=12px]b[/size]", "<span style=\" font-size:12pt;\">a</span>[size=12px]b[/size]"},
        {"[b=x]y[/b]", "[b=x]y[/b]"},
        {"[list]\n[*]one\n[*]two\n[/list]", "<ul><li>one<br/></li><li>two<br/></li></ul>"},
        {"[list=1][*]a[list][*]b[/list][*]c[/list]", "<ol type=\"1\"><li>a<ul><li>b</li></ul></li><li>c</li></ol>"},
        {"[list=x][*]a[/list]", "[list=x][*]a[/list]"},
        {"[*]loose", "[*]loose"},
        {"[table]\n [tr] [td]a[/td][th]b[/th] [/tr]\n[/table]", "<table><tr><td>a</td><th>b</th></tr></table>"},
        {"[table][tr][td][table]x[/table][/td][/tr][/table]",
         "<table><tr><td>[table]x</td></tr></table>[/td][/tr][/table]"},
        {"[td]x[/td][tr]", "[td]x[/td][tr]"},
        {"[b][center]x[/center][/b][center][hr][/center]",
         "<b>[center]x[/center]</b><div align=\"center\"><hr/></div>"},
        {"[b][i]x[/b]y[/i]", "<b><i>x</i></b>y[/i]"},
        {"[/b]x[b]open", "[/b]x<b>open</b>"},
        {"[[b]]x[/b]]", "[<b>]x</b>]"},
        {"[unknown]x[/unknown][]", "[unknown]x[/unknown][]"},
        {"[b]<script>alert('x')</script>[/b]", "<b>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</b>"},
        {"", ""},
    };
    // The markup is printed with a failure, as the rows carry no names.
    for (const auto& c : cases) EXPECT_EQ(bbcode::to_html(c.markup), c.html) << c.markup;
}

// A node keeps its source text between the tags, nested markup included, next to the parsed
// children. Here the content is "b[b]c[/b]" and the children are the text "b" and a "b" node
// holding "c".
TEST(BbcodeConverter, NodesKeepContentAndArgument) {
    // A named string, because the nodes hold views into it; a temporary would be gone before the
    // checks below.
    const std::string markup = "a[url=http://x.example]b[b]c[/b][/url]";
    const auto nodes = bbcode::parse(markup);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].content, "a");
    EXPECT_EQ(nodes[1].tag, bbcode::find_tag("url"));
    EXPECT_EQ(nodes[1].argument, "http://x.example");
    EXPECT_EQ(nodes[1].content, "b[b]c[/b]");
    ASSERT_EQ(nodes[1].children.size(), 2u);
    EXPECT_EQ(nodes[1].children[1].content, "c");
}

// The 70 openings have to exceed `kMaxDepth` for the second loop to expect any text. Openings past
// the limit come out as written, and only the accepted ones get a closing tag at the end.
TEST(BbcodeConverter, NestingBeyondTheLimitIsText) {
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "[b]";
    const std::string html = bbcode::to_html(deep + "x");
    std::string expected;
    for (std::size_t i = 0; i < bbcode::kMaxDepth; ++i) expected += "<b>";
    for (std::size_t i = bbcode::kMaxDepth; i < 70; ++i) expected += "[b]";
    expected += "x";
    for (std::size_t i = 0; i < bbcode::kMaxDepth; ++i) expected += "</b>";
    EXPECT_EQ(html, expected);

    // A megabyte of openings neither recurses nor grows the tree past the limit.
    std::string huge;
    // Gives 349525 openings, or 1048575 bytes.
    for (int i = 0; i < (1 << 20) / 3; ++i) huge += "[b]";
    const auto nodes = bbcode::parse(huge);
    const Node* n = &nodes.front();
    std::size_t depth = 1;
    // Follows the first child down and stops at the text node, whose tag is null, so `depth`
    // counts tags only.
    while (!n->children.empty() && n->children.front().tag) {
        n = &n->children.front();
        ++depth;
    }
    EXPECT_EQ(depth, bbcode::kMaxDepth);
    ASSERT_EQ(n->children.size(), 1u);  // the rest as one text node
    // Each accepted opening uses up 3 bytes of the source; all others stay in the one text node.
    EXPECT_EQ(n->children[0].content.size(), huge.size() - 3 * bbcode::kMaxDepth);
    // "[b]" and "<b>" have the same length, so the output grows only by the 4 bytes of "</b>" for
    // each open level.
    EXPECT_EQ(bbcode::render(nodes).size(), huge.size() + 4 * bbcode::kMaxDepth);
}

// Goes far past `kMaxDepth`, which limits the parser but not trees built by hand; `render` has to
// cope through its own stack of frames.
TEST(BbcodeConverter, HandBuiltDeepTreeRendersWithoutRecursion) {
    Node root = tag_node("b", "");
    Node* n = &root;
    for (int i = 0; i < 100000; ++i) {
        n->children.push_back(tag_node("i", ""));
        // Each list gets a single child and is not touched again, so the pointer stays valid while
        // the chain grows.
        n = &n->children.back();
    }
    std::vector<Node> nodes;
    nodes.push_back(std::move(root));
    // "<b></b>" and each "<i></i>" are 7 bytes long.
    EXPECT_EQ(bbcode::render(nodes).size(), 7u + 100000u * 7u);
    // Tear down without recursion depth trouble: unwind iteratively.
    std::vector<Node> pending = std::move(nodes);
    // Destroying the chain in the usual way would nest one destructor call per level. Here the
    // children move into `pending` before `last` goes out of scope, so each destructor finds only
    // emptied nodes below it.
    while (!pending.empty()) {
        Node last = std::move(pending.back());
        pending.pop_back();
        for (auto& c : last.children) pending.push_back(std::move(c));
    }
}

}  // namespace
