/*
 * Translates between the page's loosely typed maps and the synchronised items, in both directions.
 * The readers write into an item the caller supplies, one field at a time: a key that is missing
 * or holds another type leaves that field as it was, and nothing is reported. The builders turn
 * items into maps and add what the page needs to place them, such as uuid, parent, sort order and
 * whether the item is remote; the readers do not take these back, so a caller has to set them
 * itself. Number conversion goes through read_number, except for channel ids, which need the full
 * unsigned 64-bit range.
 */
#include "cv/mycv/item_maps.h"

#include <cmath>

namespace com::corvelant::client::ui::mycv_maps {

namespace {

// An empty text counts as a value and overwrites the field, so the page can clear a nickname by
// sending "". Without the key the old text stays.
template <class T>
void take_text(const PropertyMap& map, const char* key, T& field) {
    if (auto text = read_text(map, key)) field = std::move(*text);
}

// Strict about the type: a number such as 1 is not taken for true, and the field keeps its value.
void take_bool(const PropertyMap& map, const char* key, bool& field) {
    const auto it = map.find(key);
    if (it != map.end())
        if (const bool* value = std::get_if<bool>(&it->second.storage())) field = *value;
}

// "default_channel_id": a signed 32-bit value sign-extends; a double converts when it fits.
std::optional<std::uint64_t> read_channel_id(const PropertyMap& map) {
    // Doubles are handled here and not by read_number, which gives up at 9.2e18, while an unsigned
    // id can reach nearly twice that. 1e19 is therefore accepted here.
    const auto it = map.find("default_channel_id");
    if (it == map.end()) return std::nullopt;
    const auto& v = it->second.storage();
    if (const auto* d = std::get_if<double>(&v)) {
        // Casting a double that does not fit the target type is undefined, so the range is checked
        // first. The upper limit is 2^64 and is itself excluded. Below zero, -0.5 still truncates
        // to 0 and passes, while -1.0 is refused.
        if (!std::isfinite(*d) || *d <= -1.0 || *d >= 18446744073709551616.0) return std::nullopt;
        return static_cast<std::uint64_t>(*d);
    }
    // The step through 64 bits makes the sign extension explicit: -1 becomes 18446744073709551615.
    if (const auto* i = std::get_if<std::int32_t>(&v)) return static_cast<std::uint64_t>(static_cast<std::int64_t>(*i));
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u;
    // The remaining integer types arrive here; a 64-bit signed value keeps its bit pattern in the
    // cast.
    if (auto n = read_number(it->second)) return static_cast<std::uint64_t>(*n);
    return std::nullopt;
}

}  // namespace

// Tries each numeric alternative in turn. The result is signed, so a caller that needs an unsigned
// or narrower value casts it and must think about the range itself.
std::optional<std::int64_t> read_number(const VariantType& value) {
    const auto& v = value.storage();
    if (const auto* x = std::get_if<std::uint16_t>(&v)) return *x;
    if (const auto* x = std::get_if<std::int32_t>(&v)) return *x;
    if (const auto* x = std::get_if<std::uint32_t>(&v)) return *x;
    if (const auto* x = std::get_if<std::int64_t>(&v)) return *x;
    // A value of 2^63 or more turns negative but keeps its bits, so a later cast to 32 bits still
    // yields the right low half: 2^64 - 1 becomes -1 here and 4294967295 as a 32-bit unsigned
    // value.
    if (const auto* x = std::get_if<std::uint64_t>(&v)) return static_cast<std::int64_t>(*x);
    if (const auto* x = std::get_if<double>(&v)) {
        // Outside the 64-bit range (or not a number) it is no number at all.
        if (!std::isfinite(*x) || std::fabs(*x) >= 9.2e18) return std::nullopt;
        // The limit above lies just under 2^63 (about 9.223e18), so this cast cannot overflow. 2.9
        // gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(std::trunc(*x));
    }
    return std::nullopt;
}

// A missing key and a value that is no number give the same empty result; a caller that must tell
// them apart has to look into the map itself.
std::optional<std::int64_t> read_number(const PropertyMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::nullopt : read_number(it->second);
}

// Returns a copy, so the result does not depend on the map's lifetime. Numbers are not turned into
// text.
std::optional<std::string> read_text(const PropertyMap& map, const std::string& key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&it->second.storage())) return *text;
    return std::nullopt;
}

// Can be run over a filled item to change just the keys the map carries. A new field needs its key
// here and in bookmark_map, or the page can see it but not change it, or the reverse.
void read_bookmark(const PropertyMap& object, sync::Bookmark& item) {
    take_text(object, "name", item.name);
    take_text(object, "address", item.address);
    take_text(object, "nickname", item.nickname);
    take_text(object, "phonetic_nickname", item.phonetic_nickname);
    take_text(object, "identity", item.identity);
    take_text(object, "server_password", item.server_password);
    take_text(object, "default_channel", item.default_channel);
    take_text(object, "default_channel_password", item.default_channel_password);
    take_text(object, "server_uid", item.server_uid);
    take_text(object, "sound_pack", item.sound_pack);
    // A double is accepted too, so 9000.0 sets 9000; the text "9000" is no number and leaves the
    // port alone.
    if (auto port = read_number(object, "port")) item.port = static_cast<std::uint32_t>(*port);
    if (auto id = read_channel_id(object)) item.default_channel_id = *id;
    take_bool(object, "autoconnect", item.autoconnect);
    take_bool(object, "show_serverquery_clients", item.show_server_query_clients);
    take_bool(object, "send_mycvid", item.send_mycvid_on_server);
}

void read_identity(const PropertyMap& object, sync::Identity& item) {
    take_text(object, "name", item.id_name);
    take_text(object, "nickname", item.nickname);
    take_text(object, "phonetic_nickname", item.phonetic_nickname);
    take_bool(object, "is_default", item.is_default);
    // Unlike the other texts, an empty one is ignored here, so a map with a blank
    // "unique_identity" cannot wipe the identity the item already holds.
    if (auto key = read_text(object, "unique_identity"); key && !key->empty()) item.unique_identity = *key;
}

// Renames at most: the folder's kind, parent and place are not read from the map.
void read_folder(const PropertyMap& object, sync::Folder& item) { take_text(object, "name", item.name); }

PropertyMap bookmark_map(const std::vector<sync::Bookmark>& bookmarks, const std::vector<sync::Folder>& folders) {
    // Built in place: a map of thousands of entries is never copied on its way out.
    std::vector<PropertyMap> marks(bookmarks.size());
    // Entry i of the result belongs to bookmark i; the input order is kept and no sorting by
    // sort_order takes place.
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        const auto& b = bookmarks[i];
        PropertyMap& m = marks[i];
        // One slot for each key below; raise it when a key is added, so that the map need not grow
        // while it is filled.
        m.reserve(19);
        m.emplace("uuid", VariantType::from_string(b.uuid));
        m.emplace("name", VariantType::from_string(b.name));
        m.emplace("address", VariantType::from_string(b.address));
        m.emplace("port", VariantType(b.port));
        m.emplace("nickname", VariantType::from_string(b.nickname));
        m.emplace("phonetic_nickname", VariantType::from_string(b.phonetic_nickname));
        m.emplace("identity", VariantType::from_string(b.identity));
        m.emplace("server_password", VariantType::from_string(b.server_password));
        m.emplace("default_channel", VariantType::from_string(b.default_channel));
        m.emplace("default_channel_password", VariantType::from_string(b.default_channel_password));
        m.emplace("default_channel_id", VariantType(b.default_channel_id));
        m.emplace("autoconnect", VariantType(b.autoconnect));
        m.emplace("server_uid", VariantType::from_string(b.server_uid));
        m.emplace("sound_pack", VariantType::from_string(b.sound_pack));
        m.emplace("show_serverquery_clients", VariantType(b.show_server_query_clients));
        // The page sees the location as a yes or no: every value other than remote reads as false.
        m.emplace("is_remote", VariantType(b.location == sync::Sync_Location_Remote));
        m.emplace("sort_order", VariantType::from_string(b.sort_order));
        m.emplace("parent_id", VariantType::from_string(b.parent));
        m.emplace("send_mycvid", VariantType(b.send_mycvid_on_server));
    }
    std::vector<PropertyMap> groups;
    for (const auto& f : folders) {
        // Folders of another kind are skipped, so positions in the two lists can differ: kinds 1,
        // 2, 1 give two entries.
        if (f.kind != 1) continue;
        PropertyMap& m = groups.emplace_back();
        m.emplace("uuid", VariantType::from_string(f.uuid));
        m.emplace("name", VariantType::from_string(f.name));
        m.emplace("parent_id", VariantType::from_string(f.parent));
        m.emplace("sort_order", VariantType::from_string(f.sort_order));
        m.emplace("is_remote", VariantType(f.location == sync::Sync_Location_Remote));
    }
    PropertyMap out;
    // Both keys are present even when their lists are empty, so the page finds a list under each.
    out.emplace("bookmarks", VariantType(std::move(marks)));
    out.emplace("folders", VariantType(std::move(groups)));
    return out;
}

// The item's own unique_identity text is not put into the map; "unique_id" carries the separate
// value the caller passes in.
PropertyMap identity_map(const sync::Identity& identity, const std::string& unique_id, std::int32_t quality) {
    return PropertyMap{{"uuid", VariantType::from_string(identity.uuid)},
                       {"name", VariantType::from_string(identity.id_name)},
                       {"nickname", VariantType::from_string(identity.nickname)},
                       {"phonetic_nicknames", VariantType::from_string(identity.phonetic_nickname)},
                       {"is_default", VariantType(identity.is_default)},
                       {"unique_id", VariantType::from_string(unique_id)},
                       {"quality", VariantType(quality)},
                       {"is_remote", VariantType(identity.location == sync::Sync_Location_Remote)},
                       // Where the identity stands among the others: a delete or an update that
                       // keeps its place must name it.
                       {"sort_order", VariantType::from_string(identity.sort_order)}};
}

}  // namespace com::corvelant::client::ui::mycv_maps
