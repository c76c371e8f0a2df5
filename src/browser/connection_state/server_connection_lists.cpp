// The list collections of ServerConnectionState (see the header): groups, permission values, the
// permission catalogue, needed permissions, privilege keys and integrations.
#include <algorithm>
#include <stdexcept>

#include "app_logger/app_logger.h"
#include "connection_state/server_connection_state.h"

namespace com::corvelant::client::ui {

namespace {
constexpr const char* kNotImplemented = "The method or operation is not implemented.";

// Doubles as the bounds check for the two-element group arrays, so it must pass before a kind is
// used as an index.
bool known_group_kind(std::int32_t kind) { return kind == 0 || kind == 1; }
}  // namespace

// Judges the size before insertion: 65535 held entries admit one more, 65536 do not. It takes no
// lock, so the caller must hold the mutex guarding the list and its flag: lists_mutex_ in this
// file, `mutex` for the subscription lists.
bool ServerConnectionState::fits(std::size_t size, bool& overflow_logged, const char* list) const {
    if (size < kMaxListEntries) return true;
    // Only the first drop is logged until the list's owner clears the flag, so a flood of entries
    // cannot flood the log.
    if (!overflow_logged) {
        overflow_logged = true;
        app_log(spdlog::level::err, "connection {}: the server's {} list passed {} entries; the rest is dropped",
                handler_id, list, kMaxListEntries);
    }
    return false;
}

void ServerConnectionState::add_group(std::int32_t kind, const GroupEntry& entry) {
    if (!known_group_kind(kind)) return;
    std::lock_guard<std::mutex> lock(lists_mutex_);
    auto& pending = pending_groups_[kind];
    // Looked up before the size check, so a full list still takes updates to ids it already holds.
    const auto found = pending.find(entry.id);
    if (found != pending.end()) {
        found->second = entry;
        return;
    }
    if (!fits(pending.size(), groups_overflow_[kind], kind == 0 ? "server group" : "channel group")) return;
    pending.emplace(entry.id, entry);
}

// Replaces the current map instead of merging, so a group absent from the latest listing
// disappears, and finishing with nothing pending leaves the kind empty.
void ServerConnectionState::finish_groups(std::int32_t kind) {
    if (!known_group_kind(kind)) return;
    std::lock_guard<std::mutex> lock(lists_mutex_);
    groups_[kind] = std::move(pending_groups_[kind]);
    // A moved-from map has valid but unspecified contents, so it is cleared before the next
    // listing fills it.
    pending_groups_[kind].clear();
    groups_overflow_[kind] = false;
}

std::unordered_map<std::uint64_t, GroupEntry> ServerConnectionState::groups(std::int32_t kind) const {
    if (!known_group_kind(kind)) throw std::logic_error(kNotImplemented);
    std::lock_guard<std::mutex> lock(lists_mutex_);
    return groups_[kind];
}

// Returns a reference into the record, so callers must hold lists_mutex_ while they use it. If
// this throws, their lock_guard releases the mutex.
ServerConnectionState::PermissionStore& ServerConnectionState::store_of(std::int32_t kind) {
    if (kind < 0 || kind > 4) throw std::logic_error(kNotImplemented);
    return permission_stores_[kind];
}

void ServerConnectionState::add_permission_value(std::int32_t kind, std::uint64_t key, std::uint32_t permission_id,
                                                 std::int32_t value, bool negated, bool skip,
                                                 std::uint64_t second_key) {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    PermissionStore& store = store_of(kind);
    // The count covers all keys of this kind together, so many short lists reach the limit just as
    // one long list does.
    if (!fits(store.entries, store.overflow_logged, "permission value")) return;
    // Kind 4 with keys 5 and 7 lands under {5, 7}; kind 3 with keys 6 and 99 lands under {6, 0}.
    // Nothing is deduplicated, so one permission id may occur twice in a list.
    store.lists[{key, kind == 4 ? second_key : 0}].push_back(PermissionEntry{skip, negated, value, permission_id});
    ++store.entries;
}

std::vector<PermissionEntry> ServerConnectionState::permission_values(std::int32_t kind, std::uint64_t key,
                                                                      std::uint64_t second_key) {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    return store_of(kind).lists[{key, kind == 4 ? second_key : 0}];
}

std::vector<PermissionEntry> ServerConnectionState::take_permission_values(std::int32_t kind, std::uint64_t key,
                                                                           std::uint64_t second_key) {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    PermissionStore& store = store_of(kind);
    const auto found = store.lists.find({key, kind == 4 ? second_key : 0});
    if (found == store.lists.end()) return {};
    std::vector<PermissionEntry> out = std::move(found->second);
    store.lists.erase(found);
    // Uses the moved-to vector, as the stored one is gone. Taking 2 entries from a full store
    // leaves 65534, which admits new values and re-enables the log line; taking an empty list from
    // it changes neither.
    store.entries -= out.size();
    if (store.entries < kMaxListEntries) store.overflow_logged = false;
    return out;
}

void ServerConnectionState::add_permission_info(std::uint32_t id, std::string name, std::string description) {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    // A repeated id returns before the size check, so it is not logged as a drop when the
    // catalogue is full.
    if (pending_permission_info_.count(id) != 0) return;
    if (!fits(pending_permission_info_.size(), info_overflow_, "permission")) return;
    pending_permission_info_.emplace(id, PermissionInfo{id, std::move(name), std::move(description)});
}

void ServerConnectionState::add_group_end_id(std::int32_t id) {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    if (!fits(pending_group_end_ids_.size(), end_ids_overflow_, "group end id")) return;
    pending_group_end_ids_.push_back(id);
}

PermissionCatalogue ServerConnectionState::finish_permission_info() {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    permission_info_ = std::move(pending_permission_info_);
    pending_permission_info_.clear();
    group_end_ids_ = std::move(pending_group_end_ids_);
    pending_group_end_ids_.clear();
    info_overflow_ = end_ids_overflow_ = false;
    PermissionCatalogue out;
    out.definitions.reserve(permission_info_.size());
    for (const auto& [id, info] : permission_info_) out.definitions.push_back(info);
    // The unordered_map iterates in no defined order; ids are unique keys, so sorting by id gives
    // one definite result.
    std::sort(out.definitions.begin(), out.definitions.end(),
              [](const PermissionInfo& a, const PermissionInfo& b) { return a.id < b.id; });
    out.group_end_ids = group_end_ids_;
    return out;
}

// Has no pending stage: needed_permissions() sees a change at once. A known id is updated even
// when the map is full; only a new id needs room.
void ServerConnectionState::set_needed_permission(std::int32_t id, std::int32_t value) {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    const auto found = needed_permissions_.find(id);
    if (found != needed_permissions_.end()) {
        found->second = value;
        return;
    }
    if (!fits(needed_permissions_.size(), needed_overflow_, "needed permission")) return;
    needed_permissions_.emplace(id, value);
}

std::map<std::int32_t, std::int32_t> ServerConnectionState::needed_permissions() const {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    return needed_permissions_;
}

void ServerConnectionState::add_privilege_key(PrivilegeKeyEntry entry) {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    if (!fits(pending_privilege_keys_.size(), keys_overflow_, "privilege key")) return;
    pending_privilege_keys_.push_back(std::move(entry));
}

std::vector<PropertyMap> ServerConnectionState::take_privilege_keys() {
    std::vector<PrivilegeKeyEntry> keys;
    {
        std::lock_guard<std::mutex> lock(lists_mutex_);
        // Only the swap needs the lock; the property maps are built afterwards from the local
        // vector, so threads adding keys do not wait for the conversion.
        keys.swap(pending_privilege_keys_);
        keys_overflow_ = false;
    }
    std::vector<PropertyMap> out;
    out.reserve(keys.size());
    for (PrivilegeKeyEntry& key : keys) {
        PropertyMap map;
        map["key"] = VariantType(std::move(key.key));
        map["type"] = VariantType(key.type);
        map["id"] = VariantType(key.id);
        map["id_2"] = VariantType(key.id_2);
        map["created"] = VariantType(key.created);
        map["description"] = VariantType(std::move(key.description));
        out.push_back(std::move(map));
    }
    return out;
}

// Copies the caller's buffers before taking the lock, so the stored entry never points into them.
// A null or empty buffer leaves its field empty, and the entry is still added.
void ServerConnectionState::add_integration_entry(std::int32_t value, const void* data, std::size_t data_size,
                                                  const char* name, std::size_t name_size) {
    IntegrationEntry entry;
    entry.value = value;
    if (data && data_size > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        entry.data.assign(bytes, bytes + data_size);
    }
    // With an explicit length, the name needs no terminating zero and may contain zero bytes.
    if (name && name_size > 0) entry.name.assign(name, name_size);
    std::lock_guard<std::mutex> lock(lists_mutex_);
    if (!fits(integration_entries_.size(), integrations_overflow_, "integration")) return;
    integration_entries_.push_back(std::move(entry));
}

std::vector<IntegrationEntry> ServerConnectionState::integration_entries() const {
    std::lock_guard<std::mutex> lock(lists_mutex_);
    return integration_entries_;
}

}  // namespace com::corvelant::client::ui
