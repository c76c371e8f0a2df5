// The page's batches of item actions and the sibling chains they keep.
#include <cstdint>

#include "cv/mycv/default_items.h"
#include "cv/mycv/item_maps.h"
#include "cv/mycv/sync_glue.h"
#include "cv/sync/facade/sync.h"

namespace com::corvelant::client::ui {

namespace {

using namespace cverr;
namespace us = sync;

// A batch longer than this is refused whole: the page never sends one, and each entry walks the
// sibling list.
constexpr std::size_t kMaxBatchEntries = 10000;

struct Sibling {
    int type = 0;
    std::string uuid, parent, sort_order;
};

bool in_chain(int type) {
    return type == us::Item_Type_Bookmark || type == us::Item_Type_Folder || type == us::Item_Type_Identity;
}

// Bookmarks then folders for either of them; identities for an identity; nothing for the rest.
std::vector<Sibling> siblings_of(us::Sync& s, int type) {
    std::vector<Sibling> out;
    if (type == us::Item_Type_Identity) {
        for (const auto& i : s.get_identities()) out.push_back({type, i.uuid, i.parent, i.sort_order});
    } else if (type == us::Item_Type_Bookmark || type == us::Item_Type_Folder) {
        for (const auto& b : s.get_bookmarks()) out.push_back({us::Item_Type_Bookmark, b.uuid, b.parent, b.sort_order});
        for (const auto& f : s.get_folders()) out.push_back({us::Item_Type_Folder, f.uuid, f.parent, f.sort_order});
    }
    return out;
}

bool set_sort_order(us::Sync& s, const Sibling& item, const std::string& sort_order) {
    switch (item.type) {
        case us::Item_Type_Bookmark: {
            auto b = s.get_bookmark(item.uuid);
            b.sort_order = sort_order;
            return s.update_bookmark(std::move(b));
        }
        case us::Item_Type_Folder: {
            auto f = s.get_folder(item.uuid);
            f.sort_order = sort_order;
            return s.update_folder(std::move(f));
        }
        case us::Item_Type_Identity: {
            auto i = s.get_identity(item.uuid);
            i.sort_order = sort_order;
            return s.update_identity(std::move(i));
        }
        default:
            return true;
    }
}

// Takes `x` out of its chain: its follower now follows x's predecessor.
bool unlink(us::Sync& s, int type, const std::string& uuid, const std::string& sort_order) {
    for (const auto& item : siblings_of(s, type))
        if (item.sort_order == uuid) return set_sort_order(s, item, sort_order);
    return true;
}

// Puts `n` into its chain after its `sort_order`: the sibling that followed there now follows n.
bool link(us::Sync& s, int type, const Sibling& n) {
    for (const auto& item : siblings_of(s, type))
        if (item.uuid != n.uuid && item.parent == n.parent && item.sort_order == n.sort_order)
            return set_sort_order(s, item, n.uuid);
    return true;
}

// Where the page puts an item must name a real place: a predecessor that is a sibling under the
// same parent (not the item itself), and a parent that is a folder the item does not contain.
bool placement_valid(us::Sync& s, int type, const Sibling& n) {
    if (n.sort_order.empty() && (type == us::Item_Type_Identity || n.parent.empty())) return true;
    const auto list = siblings_of(s, type);
    if (!n.sort_order.empty()) {
        if (n.sort_order == n.uuid) return false;
        bool found = false;
        for (const auto& item : list) found |= item.uuid == n.sort_order && item.parent == n.parent;
        if (!found) return false;
    }
    if (type == us::Item_Type_Identity || n.parent.empty()) return true;
    // Walk up from the parent: every step a folder, never the item itself.
    std::string at = n.parent;
    for (std::size_t steps = 0; !at.empty(); ++steps) {
        if (at == n.uuid || steps > list.size()) return false;
        const Sibling* folder = nullptr;
        for (const auto& item : list)
            if (item.type == us::Item_Type_Folder && item.uuid == at) folder = &item;
        if (folder == nullptr) return false;
        at = folder->parent;
    }
    return true;
}

template <class T>
void read_common(const PropertyMap& object, std::int64_t action, T& item) {
    if (auto text = mycv_maps::read_text(object, "sort_order")) item.sort_order = *text;
    if (action != 0)
        if (auto text = mycv_maps::read_text(object, "parent_id")) item.parent = *text;
}

}  // namespace

void MyCorvelant::Sync::applyItems(const std::vector<PropertyMap>& actions,
                                   const std::function<void(std::uint32_t)>& answer) {
    if (actions.size() > kMaxBatchEntries) return answer(invalid_parameter);
    if (!m_sync->pause_sync()) {
        // A refused pause still counted: take it back so that later batches are not refused too.
        (void)m_sync->resume_sync();
        return answer(undefined);
    }
    const std::uint32_t location = m_mycorvelant->default_items()->new_item_location();
    std::set<int> touched;
    std::uint32_t code = ok;
    for (const auto& entry : actions) {
        const auto action = mycv_maps::read_number(entry, "action");
        const auto type = mycv_maps::read_number(entry, "object_type");
        const auto object = entry.find("object");
        const PropertyMap* map = object == entry.end() ? nullptr : std::get_if<PropertyMap>(&object->second.storage());
        if (!action || !type || map == nullptr) {
            code = invalid_parameter;
            break;
        }
        const Entry_Result result =
            apply_entry(static_cast<std::int32_t>(*action), static_cast<std::int32_t>(*type), *map, location);
        if (result.code != ok) {
            code = result.code;
            break;
        }
        touched.insert(static_cast<std::int32_t>(*type));
        touched.insert(result.extra_touched.begin(), result.extra_touched.end());
    }
    const bool resumed = m_sync->resume_sync();
    const bool saved = m_sync->sync_now();
    if (code == ok && (!resumed || !saved)) code = undefined;
    answer(code);
    if (touched.count(us::Item_Type_Identity)) emit_identities();
    if (touched.count(us::Item_Type_Bookmark) || touched.count(us::Item_Type_Folder)) emit_bookmarks();
    if (touched.count(us::Item_Type_HotKeyProfile)) emit_hotkey_profiles();
}

MyCorvelant::Sync::Entry_Result MyCorvelant::Sync::apply_entry(std::int64_t action, std::int64_t type,
                                                               const PropertyMap& object, std::uint32_t location) {
    Entry_Result result;
    if (type < 0 || type > us::Item_Type_Folder) return {not_implemented, {}};
    if (action < 0 || action > 2) return {undefined, {}};
    std::string uuid;
    if (action == 1) {
        uuid = m_sync->new_uuid();
    } else {
        auto text = mycv_maps::read_text(object, "uuid");
        if (!text) return {undefined, {}};
        uuid = *text;
    }
    us::Sync& s = *m_sync;

    if (action == 0) {
        std::string sort_order;
        if (auto text = mycv_maps::read_text(object, "sort_order")) sort_order = *text;
        if (!unlink(s, static_cast<int>(type), uuid, sort_order)) return {undefined, {}};
        if (!s.delete_item(uuid)) return {undefined, {}};
        if (type == us::Item_Type_Identity) {
            bool changed = false;
            for (auto& bookmark : s.get_bookmarks()) {
                if (bookmark.identity != uuid) continue;
                bookmark.identity.clear();
                (void)s.update_bookmark(bookmark);
                changed = true;
            }
            if (changed) result.extra_touched.insert(us::Item_Type_Bookmark);
        }
        return result;
    }

    if (type == us::Item_Type_WhisperList) return {not_implemented, {}};
    if (!in_chain(static_cast<int>(type))) return result;  // hotkey profiles, add-ons, configuration: nothing stored

    Sibling placed;
    Sibling previous;
    bool is_update = action == 2;
    switch (type) {
        case us::Item_Type_Bookmark: {
            us::Bookmark item;
            read_common(object, action, item);
            mycv_maps::read_bookmark(object, item);
            item.uuid = uuid;
            item.location = location;
            placed = {us::Item_Type_Bookmark, uuid, item.parent, item.sort_order};
            us::Bookmark stored;
            if (is_update) {
                stored = s.get_bookmark(uuid);
                if (stored == us::Bookmark{}) return {invalid_parameter, {}};
            }
            if (!placement_valid(s, static_cast<int>(type), placed)) return {invalid_parameter, {}};
            if (!is_update) {
                item.subscription_mode = us::SubscriptionMode_All;
                if (!s.add_bookmark(item)) return {undefined, {}};
                break;
            }
            item.sync_version_uuid = stored.sync_version_uuid;
            item.timestamp = stored.timestamp;
            item.capture_profile = stored.capture_profile;
            item.playback_profile = stored.playback_profile;
            item.hotkey_profile = stored.hotkey_profile;
            item.subscription_mode = stored.subscription_mode;
            item.subscribed_channel_ids = stored.subscribed_channel_ids;
            item.channel_passwords = stored.channel_passwords;
            if (!s.update_bookmark(item)) return {undefined, {}};
            previous = {us::Item_Type_Bookmark, uuid, stored.parent, stored.sort_order};
            break;
        }
        case us::Item_Type_Folder: {
            us::Folder item;
            item.kind = 1;
            read_common(object, action, item);
            mycv_maps::read_folder(object, item);
            item.uuid = uuid;
            item.location = location;
            placed = {us::Item_Type_Folder, uuid, item.parent, item.sort_order};
            us::Folder stored;
            if (is_update) {
                stored = s.get_folder(uuid);
                if (stored == us::Folder{}) return {invalid_parameter, {}};
            }
            if (!placement_valid(s, static_cast<int>(type), placed)) return {invalid_parameter, {}};
            if (!is_update) {
                if (!s.add_folder(item)) return {undefined, {}};
                break;
            }
            item.sync_version_uuid = stored.sync_version_uuid;
            item.timestamp = stored.timestamp;
            if (!s.update_folder(item)) return {undefined, {}};
            previous = {us::Item_Type_Folder, uuid, stored.parent, stored.sort_order};
            break;
        }
        default: {  // identity
            us::Identity item;
            read_common(object, action, item);
            mycv_maps::read_identity(object, item);
            item.uuid = uuid;
            item.location = location;
            placed = {us::Item_Type_Identity, uuid, item.parent, item.sort_order};
            us::Identity stored;
            if (is_update) {
                stored = s.get_identity(uuid);
                if (stored == us::Identity{}) return {invalid_parameter, {}};
            }
            if (!placement_valid(s, static_cast<int>(type), placed)) return {invalid_parameter, {}};
            if (!is_update) {
                item.unique_identity = m_mycorvelant->default_items()->create_identity_text();
                if (item.unique_identity.empty()) return {undefined, {}};
                auto stored_id = s.add_identity(item);
                if (!stored_id) return {undefined, {}};
                placed.uuid = *stored_id;
                break;
            }
            if (item.unique_identity.empty()) item.unique_identity = stored.unique_identity;
            item.sync_version_uuid = stored.sync_version_uuid;
            item.timestamp = stored.timestamp;
            if (!s.update_identity(item)) return {undefined, {}};
            previous = {us::Item_Type_Identity, uuid, stored.parent, stored.sort_order};
            break;
        }
    }

    const int chain = static_cast<int>(type);
    if (!is_update) {
        if (!link(s, chain, placed)) return {undefined, {}};
        return result;
    }
    // A move within the chain or to another parent: out of the old place, into the new one.
    if (previous.sort_order == placed.sort_order && previous.parent == placed.parent) return result;
    if (!unlink(s, chain, previous.uuid, previous.sort_order)) return {undefined, {}};
    if (!link(s, chain, placed)) return {undefined, {}};
    return result;
}

}  // namespace com::corvelant::client::ui
