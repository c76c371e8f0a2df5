// The channel tree of a connection, as the page shows it.
//
// Nesting: every channel goes under its parent, top-level channels and the sub-channels of each
// channel in the library's list order. Display order within one level: the first sibling is the
// first with order 0; then each next sibling is the first whose order names the id of the one
// placed before it; siblings the chain does not reach follow in list order.
//
// What a server may send wrong is mended here, each time with an error log, and never throws:
//   - a channel list the library refuses gives an empty tree;
//   - a channel with id 0, a second channel with the same id, or one whose parent cannot be read
//     is left out;
//   - a channel whose parent is not in the list goes to the top level;
//   - a cycle of parents is cut at the member listed last, which goes to the top level;
//   - a level without a sibling of order 0 keeps the library's order.
#include <unordered_map>
#include <utility>
#include <vector>

#include "app_logger/app_logger.h"
#include "page_binding/binding_families.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr std::size_t kChannelOrder = 8;

struct Node {
    std::uint64_t id = 0;
    std::uint64_t parent = 0;  // as the library reports it
    std::uint64_t order = 0;
    std::size_t position = 0;  // in the library's list
    std::vector<std::size_t> children;
};

// The display order of one level (indices into `nodes`, given in list order). Each sibling is
// found through a map from order to the first sibling (in list order) that names it, so a level
// of any size is ordered in one pass over it.
std::vector<std::size_t> display_order(const std::vector<Node>& nodes, const std::vector<std::size_t>& level,
                                       std::uint64_t parent) {
    std::unordered_map<std::uint64_t, std::size_t> by_order;  // order -> position in `level`
    by_order.reserve(level.size());
    for (std::size_t i = 0; i < level.size(); ++i) by_order.emplace(nodes[level[i]].order, i);
    const auto first = by_order.find(0);
    if (first == by_order.end()) {
        if (!level.empty())
            app_log(spdlog::level::err, "channel {}: no first sub-channel; the server's order is kept", parent);
        return level;
    }
    std::vector<std::size_t> ordered;
    ordered.reserve(level.size());
    std::vector<bool> placed(level.size(), false);
    // Ids are unique and never 0, so each order is looked up at most once and the sibling it
    // finds is not placed yet; the check only bounds the walk.
    for (std::size_t at = first->second; !placed[at];) {
        ordered.push_back(level[at]);
        placed[at] = true;
        const auto next = by_order.find(nodes[level[at]].id);
        if (next == by_order.end()) break;
        at = next->second;
    }
    for (std::size_t i = 0; i < level.size(); ++i)
        if (!placed[i]) ordered.push_back(level[i]);
    return ordered;
}

PropertyMap entry_of(const VoiceLibApi& api, std::uint64_t connection, const Node& node, std::uint64_t parent) {
    PropertyMap entry;
    entry["id"] = VariantType(std::to_string(node.id));
    entry["parent_id"] = VariantType(std::to_string(parent));
    entry["order"] = VariantType(std::to_string(node.order));
    entry["variables"] = VariantType(bind_helpers::get_channel_properties(api, connection, node.id));
    return entry;
}

}  // namespace

PropertyMap CVBindingBrowserChannel::build_channel_tree(const VoiceLibApi& api, uint64 connection) {
    PropertyMap tree;
    tree["root_channels"] = VariantType(std::vector<PropertyMap>());
    tree["sub_channels"] = VariantType(PropertyMap());

    std::uint64_t* list = nullptr;
    if (api.getChannelList(connection, &list) != cverr::ok) {
        if (list) api.freeMemory(list);
        app_log(spdlog::level::err, "connection {}: Couldn't get channel list", connection);
        return tree;
    }
    std::vector<Node> nodes;
    std::unordered_map<std::uint64_t, std::size_t> by_id;
    for (const std::uint64_t* id = list; id && *id != 0; ++id) {
        if (by_id.count(*id)) {
            app_log(spdlog::level::err, "connection {}: channel {} listed twice", connection, *id);
            continue;
        }
        Node node;
        node.id = *id;
        if (api.getParentChannelOfChannel(connection, *id, &node.parent) != cverr::ok) continue;
        if (api.getChannelVariableAsUInt64(connection, *id, kChannelOrder, &node.order) != cverr::ok)
            node.order = 0;
        node.position = nodes.size();
        by_id.emplace(node.id, nodes.size());
        nodes.push_back(node);
    }
    if (list) api.freeMemory(list);
    // The list ends at the first 0; a channel id 0 cannot be told from its end, so none is kept.

    // Effective parents: missing parents and cycles go to the top level.
    std::vector<std::uint64_t> parent(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        parent[i] = nodes[i].parent;
        if (parent[i] != 0 && !by_id.count(parent[i])) {
            app_log(spdlog::level::err, "connection {}: parent channel {} of {} not found in channels", connection,
                    parent[i], nodes[i].id);
            parent[i] = 0;
        }
    }
    // Cycles, in one pass: walk up from each channel not yet known to reach the top level,
    // stopping at the top level, at a channel already settled, or at one already on this walk
    // (a cycle, cut at its member listed last). Every channel is walked over once.
    enum : unsigned char { unvisited, on_walk, settled };
    std::vector<unsigned char> state(nodes.size(), unvisited);
    std::vector<std::size_t> walk;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (state[i] != unvisited) continue;
        std::size_t at = i;
        for (;;) {
            state[at] = on_walk;
            walk.push_back(at);
            if (parent[at] == 0) break;
            const std::size_t up = by_id.at(parent[at]);
            if (state[up] == settled) break;
            if (state[up] == on_walk) {
                std::size_t last = up;
                for (std::size_t member = by_id.at(parent[up]); member != up; member = by_id.at(parent[member]))
                    if (member > last) last = member;
                app_log(spdlog::level::err, "connection {}: channel {} is its own ancestor; shown at the top level",
                        connection, nodes[last].id);
                parent[last] = 0;
                break;
            }
            at = up;
        }
        for (const std::size_t member : walk) state[member] = settled;
        walk.clear();
    }

    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (parent[i] == 0)
            roots.push_back(i);
        else
            nodes[by_id.at(parent[i])].children.push_back(i);
    }

    auto& sub_channels = std::get<PropertyMap>(tree["sub_channels"]);
    // Depth first without recursion: a hostile server's deep chain cannot exhaust the stack.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (!nodes[i].children.empty()) pending.push_back(i);
    for (const std::size_t i : pending) {
        std::vector<PropertyMap> entries;
        for (const std::size_t child : display_order(nodes, nodes[i].children, nodes[i].id))
            entries.push_back(entry_of(api, connection, nodes[child], nodes[i].id));
        sub_channels[std::to_string(nodes[i].id)] = VariantType(std::move(entries));
    }
    std::vector<PropertyMap> root_entries;
    for (const std::size_t root : display_order(nodes, roots, 0))
        root_entries.push_back(entry_of(api, connection, nodes[root], 0));
    tree["root_channels"] = VariantType(std::move(root_entries));
    return tree;
}

}  // namespace com::corvelant::client::ui
