// The handlers of the library's group, permission, privilege-key and integration lists, and of
// the server's permission errors.
//
// Entries go into the connection's record; a group list is published as "groupInfoEvent" when it
// is finished, the catalogue as "permissionListEvent" (and cached), the needed permissions as
// "neededPermissionsEvent"; permission values and privilege keys wait for the page request that
// asked for them. A list for a connection without a record is dropped with one error line naming
// the callback. Group member lists have no reader: they are ignored with a debug line.
//
// Library callback threads; the record's lists have their own lock.
#include "app_logger/app_logger.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/cv_binding_browser.h"

namespace com::corvelant::client::ui {

namespace {

// Shared by record_of and emit_group_list, so both log a missing record in the same form: callback
// name, connection id, this text.
constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";

// Finds the connection's record and logs the error line when there is none, so callers only test
// the pointer. The returned shared pointer keeps the record alive while a callback fills it, even
// if the binding lets go of the connection meanwhile.
std::shared_ptr<ServerConnectionState> record_of(CVBindingBrowser& binding, std::uint64_t id, const char* callback) {
    auto record = binding.connection(id);
    if (!record) app_log(spdlog::level::err, "{}: {}, {}", callback, id, kMissingRecord);
    return record;
}

// Gathers the callback's loose arguments into one entry for both server and channel groups. Most
// parameters are neighbouring ints, so a swapped pair at a call compiles without complaint; keep
// the order of the callbacks. A null name becomes an empty one, because a std::string must not be
// built from a null pointer.
GroupEntry group_entry(uint64_t group_id, const char* name, int type, int icon_id, int save_db, int sort_id,
                       int name_mode, int modify_power, int member_add_power, int member_remove_power) {
    GroupEntry entry;
    entry.id = group_id;
    entry.name = name ? name : "";
    entry.type = type;
    entry.icon_id = icon_id;
    entry.save_to_database = save_db != 0;
    entry.sort_id = sort_id;
    entry.name_mode = name_mode;
    entry.needed_modify_power = modify_power;
    entry.needed_member_add_power = member_add_power;
    entry.needed_member_remove_power = member_remove_power;
    return entry;
}

// Common road of the five permission value callbacks. The callers pass kind 0 for a server group,
// 1 for a channel group, 2 for a channel, 3 for a client and 4 for a client in a channel. key is
// the id that belongs to the kind; second_key is 0 except for kind 4. Note that the record takes
// second_key last, not beside key.
void add_value(CVBindingBrowser& binding, std::uint64_t id, const char* callback, int kind, std::uint64_t key,
               std::uint64_t second_key, unsigned int permission, int value, int negated, int skip) {
    if (const auto record = record_of(binding, id, callback))
        record->add_permission_value(kind, key, permission, value, negated != 0, skip != 0, second_key);
}

// The end of a permission value list: the values wait for the request's answer, which finds an
// empty list when none came.
void finish_values(CVBindingBrowser& binding, std::uint64_t id, const char* callback) {
    (void)record_of(binding, id, callback);
}

}  // namespace

// Publishes the groups the record holds for one kind as a single event: kind 1 means channel
// groups, and the finish callbacks pass 0 for server groups. It looks the record up itself, so it
// can be called without one; the error line then names the finish callback that matches the kind.
void CVBindingBrowser::emit_group_list(std::uint64_t sc_handler_id, std::int32_t kind) {
    const auto record = connection(sc_handler_id);
    if (!record) {
        app_log(spdlog::level::err, "{}: {}, {}",
                kind == 1 ? "onChannelGroupListFinishedEvent" : "onServerGroupListFinishedEvent", sc_handler_id,
                kMissingRecord);
        return;
    }
    std::vector<PropertyMap> data;
    for (const auto& [id, group] : record->groups(kind)) {
        PropertyMap entry;
        // Sent as decimal text, which keeps all 64 bits; a JavaScript number is exact only up to
        // 2^53.
        entry["id"] = VariantType::from_string(std::to_string(id));
        entry["name"] = VariantType::from_string(group.name);
        entry["type"] = VariantType(group.type);
        entry["icon_id"] = VariantType(group.icon_id);
        entry["save_db"] = VariantType(group.save_to_database);
        // A sort id of 0 is replaced by the group's own id: group 12 with sort id 0 sends "12",
        // with sort id 5 it sends "5". Other values go through unsigned, so -1 is sent as
        // "4294967295".
        entry["sort_id"] = VariantType::from_string(
            group.sort_id == 0 ? std::to_string(id) : std::to_string(static_cast<std::uint32_t>(group.sort_id)));
        entry["name_mode"] = VariantType(group.name_mode);
        entry["needed_modify_power"] = VariantType(group.needed_modify_power);
        entry["needed_member_add_power"] = VariantType(group.needed_member_add_power);
        entry["needed_member_remove_power"] = VariantType(group.needed_member_remove_power);
        data.push_back(std::move(entry));
    }
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(sc_handler_id);
    payload["group_type"] = VariantType(kind);
    payload["data"] = VariantType(std::move(data));
    // Also sent when the record holds no groups of this kind; data is then an empty list, so the
    // page still learns that the list has ended.
    emit_event("groupInfoEvent", payload);
}

// ---- Group lists ----

void ClientLibEvents::onServerGroupListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t group_id,
                                             const char* name, int type, int icon_id, int save_db, int sort_id,
                                             int name_mode, int modify_power, int add_power, int remove_power) {
    // Only stores the entry under kind 0; nothing reaches the page until the finished callback
    // below uses the same kind.
    if (const auto record = record_of(binding, id, "onServerGroupListEvent"))
        record->add_group(0, group_entry(group_id, name, type, icon_id, save_db, sort_id, name_mode, modify_power,
                                         add_power, remove_power));
}

// finish_groups must run first, because emit_group_list then reads the groups of the same kind
// from the record. The lookup here is the plain one without a log line: for a missing record
// emit_group_list looks again and writes the error, so it appears once and not twice.
void ClientLibEvents::onServerGroupListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    if (const auto record = binding.connection(id)) record->finish_groups(0);
    binding.emit_group_list(id, 0);
}

// The channel group counterpart of onServerGroupListEvent, with kind 1 in place of 0.
void ClientLibEvents::onChannelGroupListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t group_id,
                                              const char* name, int type, int icon_id, int save_db, int sort_id,
                                              int name_mode, int modify_power, int add_power, int remove_power) {
    if (const auto record = record_of(binding, id, "onChannelGroupListEvent"))
        record->add_group(1, group_entry(group_id, name, type, icon_id, save_db, sort_id, name_mode, modify_power,
                                         add_power, remove_power));
}

// Same order as for server groups: close the list in the record, then publish it. Both calls must
// name kind 1, or the event would carry the other list.
void ClientLibEvents::onChannelGroupListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    if (const auto record = binding.connection(id)) record->finish_groups(1);
    binding.emit_group_list(id, 1);
}

// ---- Group members: nothing reads them ----

void ClientLibEvents::onServerGroupClientList(CVBindingBrowser&, cv3_scHandlerID id, uint64_t group_id, uint64_t,
                                              const char*, const char*) {
    app_log(spdlog::level::debug, "connection {}: server group {} member ignored", id, group_id);
}

// The group id comes last in this callback, after two other ids of the same type, unlike in the
// server group callback above.
void ClientLibEvents::onChannelGroupClientListEvent(CVBindingBrowser&, cv3_scHandlerID id, uint64_t, uint64_t,
                                                    uint64_t group_id) {
    app_log(spdlog::level::debug, "connection {}: channel group {} member ignored", id, group_id);
}

void ClientLibEvents::onChannelGroupClientListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID id) {
    app_log(spdlog::level::debug, "connection {}: end of a channel group member list ignored", id);
}

// ---- Permission values ----

void ClientLibEvents::onServerGroupPermListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t group_id,
                                                 unsigned int permission, int value, int negated, int skip) {
    // The kind goes along because the key alone is ambiguous: a server group 7 and a channel group
    // 7 have the same number.
    add_value(binding, id, "onServerGroupPermListEvent", 0, group_id, 0, permission, value, negated, skip);
}
// Raises no event and passes nothing to the record; its one effect is the error line when the
// record is missing. The group id is left unnamed because nothing here needs it.
void ClientLibEvents::onServerGroupPermListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t) {
    finish_values(binding, id, "onServerGroupPermListFinishedEvent");
}
void ClientLibEvents::onChannelGroupPermListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t group_id,
                                                  unsigned int permission, int value, int negated, int skip) {
    add_value(binding, id, "onChannelGroupPermListEvent", 1, group_id, 0, permission, value, negated, skip);
}
void ClientLibEvents::onChannelGroupPermListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t) {
    finish_values(binding, id, "onChannelGroupPermListFinishedEvent");
}
void ClientLibEvents::onChannelPermListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel_id,
                                             unsigned int permission, int value, int negated, int skip) {
    // The key of kind 2 is a channel id, so one value list belongs to one channel.
    add_value(binding, id, "onChannelPermListEvent", 2, channel_id, 0, permission, value, negated, skip);
}
void ClientLibEvents::onChannelPermListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t) {
    finish_values(binding, id, "onChannelPermListFinishedEvent");
}
void ClientLibEvents::onClientPermListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t client_database_id,
                                            unsigned int permission, int value, int negated, int skip) {
    // The key of kind 3 is the client's database id, as this callback delivers it.
    add_value(binding, id, "onClientPermListEvent", 3, client_database_id, 0, permission, value, negated, skip);
}
void ClientLibEvents::onClientPermListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t) {
    finish_values(binding, id, "onClientPermListFinishedEvent");
}
void ClientLibEvents::onChannelClientPermListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t channel_id,
                                                   uint64_t client_database_id, unsigned int permission, int value,
                                                   int negated, int skip) {
    // The one kind that needs two ids: the channel is the key and the client's database id the
    // second key. Both are uint64_t, so swapping them would compile and file the value under the
    // wrong pair.
    add_value(binding, id, "onChannelClientPermListEvent", 4, channel_id, client_database_id, permission, value,
              negated, skip);
}
void ClientLibEvents::onChannelClientPermListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id, uint64_t,
                                                           uint64_t) {
    finish_values(binding, id, "onChannelClientPermListFinishedEvent");
}

// ---- Privilege keys and integrations ----

void ClientLibEvents::onPrivilegeKeyListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, const char* key,
                                              uint16_t type, uint64_t id_1, uint64_t id_2, uint64_t created,
                                              const char* description) {
    // Each key arrives in its own callback and is appended to the record. The strings are copied
    // into the entry, so it does not depend on the library's pointers after the callback returns.
    // Null texts become empty ones.
    const auto record = record_of(binding, id, "onPrivilegeKeyListEvent");
    if (!record) return;
    PrivilegeKeyEntry entry;
    entry.key = key ? key : "";
    entry.type = type;
    entry.id = id_1;
    entry.id_2 = id_2;
    entry.created = created;
    entry.description = description ? description : "";
    record->add_privilege_key(std::move(entry));
}

void ClientLibEvents::onIntegrationListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, int type,
                                             const char* integration_id, int integration_id_size,
                                             const char* user_info, int user_info_size, const char*) {
    const auto record = record_of(binding, id, "onIntegrationListEvent");
    if (!record) return;
    // The two texts come with explicit sizes. A size below zero is passed on as 0, so it cannot
    // become a huge length if it is converted to an unsigned type.
    record->add_integration_entry(type, integration_id, integration_id_size > 0 ? integration_id_size : 0, user_info,
                                  user_info_size > 0 ? user_info_size : 0);
}

// Only logs: the entries went into the record one by one in onIntegrationListEvent, and the end of
// the list raises no event.
void ClientLibEvents::onIntegrationListFinishedEvent(CVBindingBrowser&, cv3_scHandlerID id, const char*) {
    app_log(spdlog::level::debug, "connection {}: integration list finished", id);
}

// ---- The permission catalogue and needed permissions ----

void ClientLibEvents::onPermissionListGroupEndIDEvent(CVBindingBrowser& binding, cv3_scHandlerID id,
                                                      unsigned int group_end_id) {
    // Kept as a signed number, with the same 32 bits: 4294967295 is held as -1, and
    // permission_cache::encode_group_end_ids casts it back before writing it.
    if (const auto record = record_of(binding, id, "onPermissionListGroupEndIDEvent"))
        record->add_group_end_id(static_cast<std::int32_t>(group_end_id));
}

void ClientLibEvents::onPermissionListEvent(CVBindingBrowser& binding, cv3_scHandlerID id, unsigned int permission,
                                            const char* name, const char* description) {
    // Null texts are replaced by empty ones, so a permission without a name or description still
    // enters the catalogue with its number.
    if (const auto record = record_of(binding, id, "onPermissionListEvent"))
        record->add_permission_info(permission, name ? name : "", description ? description : "");
}

// The end of the list is where the catalogue leaves the record: the result of
// finish_permission_info goes straight to publish_permission_list, so it is handed on in one
// piece. Without a record nothing is published.
void ClientLibEvents::onPermissionListFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    const auto record = record_of(binding, id, "onPermissionListFinishedEvent");
    if (!record) return;
    binding.publish_permission_list(id, record->finish_permission_info());
}

void ClientLibEvents::onClientNeededPermissionsEvent(CVBindingBrowser& binding, cv3_scHandlerID id,
                                                     unsigned int permission, int value) {
    // The permission number is stored as signed here and turned back to unsigned when
    // onClientNeededPermissionsFinishedEvent builds its keys.
    if (const auto record = record_of(binding, id, "onClientNeededPermissionsEvent"))
        record->set_needed_permission(static_cast<std::int32_t>(permission), value);
}

// Sends everything needed_permissions returns, not just what changed since the last event. The
// event goes out with empty data when there are no needed permissions.
void ClientLibEvents::onClientNeededPermissionsFinishedEvent(CVBindingBrowser& binding, cv3_scHandlerID id) {
    const auto record = record_of(binding, id, "onClientNeededPermissionsFinishedEvent");
    if (!record) return;
    PropertyMap data;
    // The permission number becomes the key as unsigned decimal text, so one held as -1 appears as
    // "4294967295" and no key has a minus sign. The value stays signed.
    for (const auto& [permission, value] : record->needed_permissions())
        data[std::to_string(static_cast<std::uint32_t>(permission))] = VariantType(value);
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
    payload["data"] = VariantType(std::move(data));
    binding.emit_event("neededPermissionsEvent", payload);
}

// ---- Permission errors ----

void ClientLibEvents::onServerPermissionErrorEvent(CVBindingBrowser& binding, cv3_scHandlerID id,
                                                   const char* message, unsigned int error, const char* return_code,
                                                   unsigned int failed_permission) {
    // Built once, because both the answer to the request and the event need it; a null message
    // becomes an empty text.
    const std::string text = message ? message : "";
    // An error with a return code is reported twice: as the answer to the request that carried the
    // code, with the failed permission added, and as the event below. Without a code there is no
    // request to answer and only the event goes out.
    if (return_code) {
        PropertyMap extra;
        extra["permission_id"] = VariantType(static_cast<std::int32_t>(failed_permission));
        // The connection id is passed with the code so that a code belonging to another
        // connection's request is noticed. That result is logged as a warning; the other results
        // pass without a line, and the event is sent in each case.
        if (binding.returnCodes.answer_from(id, return_code, error, text, extra) ==
            ReturnCodeManager::Answered::other_connection)
            app_log(spdlog::level::warn, "connection {}: a permission error named another connection's request", id);
    }
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(static_cast<std::uint64_t>(id));
    payload["error_message"] = VariantType::from_string(text);
    // The unsigned error number is sent as a signed 32-bit value, as is the permission id below; a
    // number above 2147483647 reaches the page as a negative one.
    payload["error"] = VariantType(static_cast<std::int32_t>(error));
    // A null return code is sent as an empty text, so the field is present in each event, but the
    // page cannot tell a missing code from an empty one.
    payload["return_code"] = VariantType::from_string(return_code ? return_code : "");
    payload["failed_permission_id"] = VariantType(static_cast<std::int32_t>(failed_permission));
    binding.emit_event("serverPermissionErrorEvent", payload);
}

}  // namespace com::corvelant::client::ui
