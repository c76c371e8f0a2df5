// The converter: splits a text into `Node` trees under the tag table and writes them as HTML.
//
// Parsing is one pass over the text with an explicit stack of open tags (never recursion), so
// its time is linear in the text and its depth bounded by `kMaxDepth`. The choices:
// - tag names are matched without regard to ASCII case;
// - an unknown tag, a tag where its parents do not allow it, a missing, surplus or rejected
//   argument and a closing tag without an opening one stay text; "[x=]" counts as no argument;
// - a closing tag closes every tag opened after its opening one; tags still open at the end are
//   closed there; a list item closes when a sibling item or its list's end arrives;
// - blanks directly inside a list, table or row (between items, rows and cells) are dropped;
// - "url" without an argument links its content text when that is an allowed link, otherwise
//   only its content is written; "img" whose content is not an allowed link is written as text.
#include <algorithm>
#include <cctype>

#include "bbcode/bbcode.h"

namespace bbcode {
namespace {

constexpr std::string_view kImgClose = "[/img]";

bool is_container(const Category* c) {
    const auto& all = categories();
    // list, table and tablerow: places that hold tags only.
    return c == all[5] || c == all[7] || c == all[8];
}

// Position of "[/img]" (any case) at or after `from`, or npos.
std::size_t find_img_close(std::string_view source, std::size_t from) {
    for (std::size_t at = source.find("[/", from); at != std::string_view::npos; at = source.find("[/", at + 1)) {
        if (source.size() - at < kImgClose.size()) return std::string_view::npos;
        bool same = true;
        for (std::size_t k = 2; k < kImgClose.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(source[at + k])) == kImgClose[k];
        if (same) return at;
    }
    return std::string_view::npos;
}

class Parser {
public:
    explicit Parser(std::string_view source) : source_(source) {}

    std::vector<Node> run() {
        std::size_t pos = 0;
        while (pos < source_.size()) {
            const auto open = source_.find('[', pos);
            if (open == std::string_view::npos) break;
            const auto close = source_.find_first_of("[]", open + 1);
            if (close == std::string_view::npos) break;
            if (source_[close] == '[') {  // "[" of text; the next one may open a tag
                pos = close;
                continue;
            }
            const auto token = source_.substr(open + 1, close - open - 1);
            const bool taken = !token.empty() && token.front() == '/'
                                   ? closing_tag(token.substr(1), open, close + 1)
                                   : opening_tag(token, open, close + 1);
            pos = taken ? text_begin_ : open + 1;
        }
        add_text(text_begin_, source_.size());
        while (!stack_.empty()) close_top(source_.size());
        return std::move(top_);
    }

private:
    struct Open {
        Node* node;
        std::size_t content_begin;
    };

    std::vector<Node>& children() { return stack_.empty() ? top_ : stack_.back().node->children; }

    const Category* place_at(std::size_t depth) const {
        return depth == 0 ? categories()[0] : stack_[depth - 1].node->tag->category;
    }

    void add_text(std::size_t begin, std::size_t end) {
        if (end <= begin) return;
        const auto text = source_.substr(begin, end - begin);
        if (is_container(place_at(stack_.size())) && trim(text).empty()) return;
        auto& list = children();
        if (!list.empty() && !list.back().tag &&
            list.back().content.data() + list.back().content.size() == text.data()) {
            list.back().content = std::string_view(list.back().content.data(), list.back().content.size() + text.size());
            return;
        }
        Node node;
        node.content = text;
        list.push_back(std::move(node));
    }

    void close_top(std::size_t content_end) {
        const Open top = stack_.back();
        stack_.pop_back();
        Node& node = *top.node;
        node.content = source_.substr(top.content_begin, content_end - top.content_begin);
        if (node.tag->content_as_text && !node.has_argument && !allowed_link(trim(node.content), true)) {
            // Not a link: keep what it holds, drop the anchor.
            std::vector<Node> inner = std::move(node.children);
            auto& list = children();
            list.pop_back();  // `node` is the last child of its parent
            for (auto& child : inner) list.push_back(std::move(child));
        }
    }

    bool closing_tag(std::string_view name, std::size_t open, std::size_t after) {
        const Tag* tag = find_tag(name);
        if (!tag || tag->closing == 0) return false;
        std::size_t depth = stack_.size();
        while (depth > 0 && stack_[depth - 1].node->tag != tag) --depth;
        if (depth == 0) return false;
        add_text(text_begin_, open);
        while (stack_.size() >= depth) close_top(open);
        text_begin_ = after;
        return true;
    }

    bool opening_tag(std::string_view token, std::size_t open, std::size_t after) {
        const auto eq = token.find('=');
        const Tag* tag = find_tag(token.substr(0, eq));
        if (!tag) return false;
        const std::string_view argument = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
        const bool has_argument = !argument.empty();
        if (has_argument && !tag->validator && !tag->needs_argument) return false;
        if (tag->needs_argument && !has_argument) return false;
        if (has_argument && tag->validator && !tag->validator(argument)) return false;

        // Items close implicitly when something they may not hold arrives.
        std::size_t depth = stack_.size();
        while (depth > 0 && stack_[depth - 1].node->tag->closing == 2 && !tag->parents.count(place_at(depth)))
            --depth;
        if (!tag->parents.count(place_at(depth)) || depth >= kMaxDepth) return false;

        std::size_t img_end = 0;
        if (!tag->markup_content) {
            if (after >= no_img_close_from_) return false;
            img_end = find_img_close(source_, after);
            if (img_end == std::string_view::npos) {
                no_img_close_from_ = after;  // keeps "[img][img]..." linear
                return false;
            }
        }

        add_text(text_begin_, open);
        while (stack_.size() > depth) close_top(open);
        text_begin_ = after;

        Node node;
        node.tag = tag;
        node.has_argument = has_argument;
        node.argument = argument;
        if (tag->closing == 0) {
            children().push_back(std::move(node));
        } else if (!tag->markup_content) {
            node.content = source_.substr(after, img_end - after);
            if (allowed_link(trim(node.content), /*allow_mailto=*/false))
                children().push_back(std::move(node));
            else
                add_text(after, img_end);
            text_begin_ = img_end + kImgClose.size();
        } else {
            children().push_back(std::move(node));
            stack_.push_back({&children().back(), after});
        }
        return true;
    }

    std::string_view source_;
    std::vector<Node> top_;
    // Open tags, outermost first; each is the last child of the one below it, so appending to the
    // innermost never moves the others.
    std::vector<Open> stack_;
    std::size_t text_begin_ = 0;
    std::size_t no_img_close_from_ = std::string_view::npos;
};

}  // namespace

std::vector<Node> parse(std::string_view text) { return Parser(text).run(); }

std::string render(const std::vector<Node>& nodes, Filter filter, void* user_data) {
    return render(nodes, filter, user_data, 0);
}

std::string render(const std::vector<Node>& nodes, Filter filter, void* user_data, std::size_t reserve_bytes) {
    const auto& table = renderers();
    struct Frame {
        const std::vector<Node>* list;
        std::size_t next;
        const Node* owner;
    };
    std::string out;
    out.reserve(reserve_bytes);
    std::vector<Frame> frames{{&nodes, 0, nullptr}};
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.list->size()) {
            if (frame.owner) {
                const auto it = table.find(frame.owner->tag);
                if (it != table.end()) out += it->second.second(*frame.owner, filter, user_data);
            }
            frames.pop_back();
            continue;
        }
        const Node& node = (*frame.list)[frame.next++];
        const auto it = table.find(node.tag);
        if (it == table.end()) continue;  // a tag of no table: nothing to write
        out += it->second.first(node, filter, user_data);
        if (node.tag) frames.push_back({&node.children, 0, &node});
    }
    return out;
}

std::string to_html(std::string_view text, Filter filter, void* user_data) {
    return render(parse(text), filter, user_data, text.size() + text.size() / 4);
}

}  // namespace bbcode
