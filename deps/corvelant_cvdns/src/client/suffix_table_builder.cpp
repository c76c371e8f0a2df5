#include "client/suffix_table_builder.h"

#include <algorithm>
#include <map>
#include <memory>

#include "strings/strings_idna.h"
#include "strings/strings_text.h"
#include "strings/strings_utf8.h"
#include "client/public_suffix.h"

namespace com::corvelant::cvdns {

namespace {

struct Trie_Node {
    std::string label;
    std::map<std::string, std::unique_ptr<Trie_Node>> children;
    int function = 1;
    unsigned k = 0;
    std::vector<std::vector<Trie_Node*>> slots;
    size_t subtree_bytes = 0;  // the node's chain group plus its descendants, not the node itself
};

size_t entry_bytes(const Trie_Node& n) { return 2 + n.label.size() + (n.k != 0 ? (size_t{2} << n.k) : 0); }

// Picks k and the hash function of a node with children: the fewest slots that hold every child,
// and of the four functions the one with the shortest longest chain.
void choose_layout(Trie_Node& node, bool root) {
    for (auto& [_, child] : node.children) choose_layout(*child, false);
    if (node.children.empty()) {
        node.k = 0;
        return;
    }
    if (root) {
        node.k = 6;
        node.function = 1;
    } else {
        unsigned k = 1;
        while ((size_t{1} << k) < node.children.size() && k < 15) ++k;
        node.k = k;
        size_t best_longest = SIZE_MAX;
        for (int f = 0; f < 4; ++f) {
            std::vector<size_t> counts(size_t{1} << k, 0);
            size_t longest = 0;
            for (const auto& [label, _] : node.children) {
                longest = std::max(longest, ++counts[suffix_label_hash(f, label) & ((1u << k) - 1)]);
            }
            if (longest < best_longest) {
                best_longest = longest;
                node.function = f;
            }
        }
    }
    node.slots.assign(size_t{1} << node.k, {});
    for (auto& [label, child] : node.children) {
        node.slots[suffix_label_hash(node.function, label) & ((1u << node.k) - 1)].push_back(child.get());
    }
    node.subtree_bytes = 0;
    for (auto& [_, child] : node.children) node.subtree_bytes += entry_bytes(*child) + child->subtree_bytes;
}

void write_header(std::vector<uint8_t>& out, const Trie_Node& n, bool last) {
    out.push_back(static_cast<uint8_t>(n.k | (n.function << 4) | (last ? 0x80 : 0)));
    out.push_back(static_cast<uint8_t>(n.label.size()));
    out.insert(out.end(), n.label.begin(), n.label.end());
    if (n.k != 0) out.insert(out.end(), size_t{2} << n.k, 0xFF);
}

// Writes the chain group of `node` (whose slot table ends at `slots_end`) and then the subtrees of
// its children, smallest first, so the offsets to the far subtrees stay small.
bool emit_children(std::vector<uint8_t>& out, Trie_Node& node, size_t slots_begin, std::string& error) {
    const size_t slots_end = slots_begin + (size_t{2} << node.k);
    std::vector<std::pair<Trie_Node*, size_t>> placed;
    for (size_t s = 0; s < node.slots.size(); ++s) {
        const auto& chain = node.slots[s];
        if (chain.empty()) continue;
        const size_t offset = out.size() - slots_end;
        if (offset >= 0xFFFF) {
            error = "public-suffix table offset exceeds 16 bits";
            return false;
        }
        out[slots_begin + 2 * s] = static_cast<uint8_t>(offset >> 8);
        out[slots_begin + 2 * s + 1] = static_cast<uint8_t>(offset & 0xFF);
        for (size_t i = 0; i < chain.size(); ++i) {
            const size_t at = out.size();
            write_header(out, *chain[i], i + 1 == chain.size());
            if (chain[i]->k != 0) placed.emplace_back(chain[i], at + 2 + chain[i]->label.size());
        }
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return a.first->subtree_bytes < b.first->subtree_bytes;
    });
    for (auto& [child, child_slots] : placed) {
        if (!emit_children(out, *child, child_slots, error)) return false;
    }
    return true;
}

}  // namespace

Suffix_Table_Build build_suffix_table(std::string_view list_text) {
    Suffix_Table_Build build;
    Trie_Node root;
    for (std::string_view line : strings::split(list_text, '\n', /*skip_empty=*/true)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) continue;
        line = line.substr(start);
        if (line.substr(0, 2) == "//") continue;
        std::string_view rule = line.substr(0, line.find_first_of(" \t\r"));
        if (rule.empty() || rule[0] == '!') continue;
        if (rule.substr(0, 2) == "*.") rule = rule.substr(2);
        std::error_code ec;
        const std::string lower = utf8::to_lower(rule, ec);
        if (ec) continue;
        const std::string ascii = idna::to_ascii(lower, ec);
        if (ec) continue;
        const auto labels = strings::split(ascii, '.', /*skip_empty=*/false);
        if (labels.size() < 2) continue;
        const bool usable = std::none_of(labels.begin(), labels.end(), [](std::string_view l) {
            return l.empty() || l.size() > 255 || l.find('*') != std::string_view::npos;
        });
        if (!usable) continue;
        Trie_Node* node = &root;
        for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
            auto& child = node->children[std::string(*it)];
            if (!child) {
                child = std::make_unique<Trie_Node>();
                child->label = std::string(*it);
            }
            node = child.get();
        }
        ++build.rule_count;
    }
    choose_layout(root, /*root=*/true);
    write_header(build.bytes, root, /*last=*/false);
    if (!emit_children(build.bytes, root, 2, build.error)) build.bytes.clear();
    return build;
}

}  // namespace com::corvelant::cvdns
