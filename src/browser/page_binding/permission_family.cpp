#include "page_binding/permission_family.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app_logger/app_logger.h"
#include "page_binding/cv_binding_browser.h"
#include "page_binding/property_map_readers.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr const char* kMissingRecord = "invalid unordered_map<K, T> key";

ReturnCodeManager::Function plain(Callback<uint32> reply) {
    return [reply = std::move(reply)](uint32 error, string, PropertyMap) { reply.invoke(error); };
}

// Files `reply` under a fresh return code for `connection`, then runs `send` with the code; an
// argument or library refusal (non-zero) completes the entry at once.
void send_filed(CVBindingBrowser& binding, uint64 connection, Callback<uint32> reply,
                const std::function<uint32(const char*)>& send) {
    const std::string code = make_random_id(5);
    (void)binding.returnCodes.add(plain(std::move(reply)), code, connection);
    const uint32 error = send(code.c_str());
    if (error != cverr::ok) binding.returnCodes.invoke(code, error, "", {});
}

bool known_kind(int kind) { return kind == 0 || kind == 1; }

PropertyMap permissions_to_map(const std::vector<PermissionEntry>& entries) {
    PropertyMap out;
    for (const PermissionEntry& entry : entries) {
        const std::string key = std::to_string(entry.permission_id);
        if (out.count(key) != 0) continue;
        PropertyMap value;
        value["value"] = VariantType(entry.value);
        value["negated"] = VariantType(entry.negated);
        value["skip"] = VariantType(entry.skip);
        out.emplace(key, VariantType(std::move(value)));
    }
    return out;
}

template <class T>
const T* get(const PropertyMap& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end()) return nullptr;
    return std::get_if<T>(&found->second.storage());
}

// A signed 32-bit value: the integer alternative, or a whole number as the page's objects carry
// numbers (doubles) within the range.
std::optional<std::int32_t> int32_at(const PropertyMap& map, const char* key) {
    if (const auto* v = get<std::int32_t>(map, key)) return *v;
    const auto* d = get<double>(map, key);
    if (!d || !(*d >= std::numeric_limits<std::int32_t>::min() && *d <= std::numeric_limits<std::int32_t>::max()) ||
        std::trunc(*d) != *d)
        return std::nullopt;
    return static_cast<std::int32_t>(*d);
}

int count_of(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
}

}  // namespace

// ---- Permissions of a target ----

void CVBindingBrowserPermissions::requestPermissions(int type, uint64 connection, uint64 first_id, uint64 second_id,
                                                     Callback<uint32, PropertyMap> reply) {
    CVBindingBrowser& binding = *binding_;
    const std::string key = "requestPermissions:" + std::to_string(connection) + ":" + std::to_string(type) + ":" +
                            std::to_string(first_id) + ":" + std::to_string(second_id);
    {
        std::lock_guard<std::mutex> lock(permissionRepliesMutex_);
        auto& waiting = permissionReplies_[key];
        // A request on its way (its completion still filed) answers this call too. Replies left
        // by a completion that is running now, or by one that was dropped, go with the next answer.
        const bool on_its_way = !waiting.empty() && binding.returnCodes.contains(key);
        waiting.push_back(std::move(reply));
        if (on_its_way) return;
    }
    auto answer = [this, key, type, connection, first_id, second_id](uint32 error, string, PropertyMap) {
        std::vector<Callback<uint32, PropertyMap>> replies;
        {
            std::lock_guard<std::mutex> lock(permissionRepliesMutex_);
            const auto found = permissionReplies_.find(key);
            if (found == permissionReplies_.end()) return;
            replies = std::move(found->second);
            permissionReplies_.erase(found);
        }
        PropertyMap map;
        if (error == cverr::ok) {
            const auto record = binding_->connection(connection);
            if (!record) {
                app_log(spdlog::level::err, "requestPermissions: {}, {}", connection, kMissingRecord);
                error = cverr::invalid_parameter;
            } else {
                map = permissions_to_map(record->take_permission_values(type, first_id, second_id));
            }
        }
        for (const auto& waiting : replies) waiting.invoke(error, map);
    };
    (void)binding.returnCodes.add(std::move(answer), key, connection);
    const VoiceLibApi& api = binding.voiceLib();
    uint32 error = cverr::invalid_parameter;
    switch (type) {
        case 0: error = api.requestServerGroupPermList(connection, first_id, key.c_str()); break;
        case 1: error = api.requestChannelGroupPermList(connection, first_id, key.c_str()); break;
        case 2: error = api.requestChannelPermList(connection, first_id, key.c_str()); break;
        case 3: error = api.requestClientPermList(connection, first_id, key.c_str()); break;
        case 4: error = api.requestChannelClientPermList(connection, first_id, second_id, key.c_str()); break;
        default: break;
    }
    if (error != cverr::ok) binding.returnCodes.invoke(key, error, "", {});
}

void CVBindingBrowserPermissions::requestPermissionsAdd(int type, uint64 connection, uint64 first_id,
                                                        uint64 second_id, bool continue_on_error,
                                                        PropertyMap permissions, Callback<uint32> reply) {
    std::vector<int> ids, values, negated, skip;
    bool refused = false;
    for (const auto& [key, value] : permissions) {
        const auto id = permission_cache::read_uint32(key);
        const auto* entry = std::get_if<PropertyMap>(&value.storage());
        const auto v = entry ? int32_at(*entry, "value") : std::nullopt;
        const auto* n = entry ? get<bool>(*entry, "negated") : nullptr;
        const auto* s = entry ? get<bool>(*entry, "skip") : nullptr;
        if (!id || !v || !n || !s) {
            if (continue_on_error) continue;
            refused = true;
            break;
        }
        ids.push_back(static_cast<int>(*id));
        values.push_back(*v);
        negated.push_back(*n ? 1 : 0);
        skip.push_back(*s ? 1 : 0);
    }
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        if (refused) return cverr::invalid_parameter;
        const int size = count_of(ids.size());
        const int goon = continue_on_error ? 1 : 0;
        switch (type) {
            case 0:
                return api.requestServerGroupAddPerm(connection, first_id, goon, ids.data(), values.data(),
                                                     negated.data(), skip.data(), size, code);
            case 1:
                return api.requestChannelGroupAddPerm(connection, first_id, goon, ids.data(), values.data(), size,
                                                      code);
            case 2: return api.requestChannelAddPerm(connection, first_id, ids.data(), values.data(), size, code);
            case 3:
                return api.requestClientAddPerm(connection, first_id, ids.data(), values.data(), skip.data(), size,
                                                code);
            case 4:
                return api.requestChannelClientAddPerm(connection, first_id, second_id, ids.data(), values.data(), size,
                                                       code);
            default: return cverr::invalid_parameter;
        }
    });
}

void CVBindingBrowserPermissions::requestPermissionsDel(int type, uint64 connection, uint64 first_id,
                                                        uint64 second_id, bool continue_on_error,
                                                        vector<uint32> permission_ids, Callback<uint32> reply) {
    std::vector<int> ids(permission_ids.begin(), permission_ids.end());
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const int size = count_of(ids.size());
        const int goon = continue_on_error ? 1 : 0;
        switch (type) {
            case 0: return api.requestServerGroupDelPerm(connection, first_id, goon, ids.data(), size, code);
            case 1: return api.requestChannelGroupDelPerm(connection, first_id, goon, ids.data(), size, code);
            case 2: return api.requestChannelDelPerm(connection, first_id, ids.data(), size, code);
            case 3: return api.requestClientDelPerm(connection, first_id, ids.data(), size, code);
            case 4: return api.requestChannelClientDelPerm(connection, first_id, second_id, ids.data(), size, code);
            default: return cverr::invalid_parameter;
        }
    });
}

// ---- Groups and members ----

void CVBindingBrowserPermissions::requestGroupAdd(uint64 connection, int kind, string name, int group_type,
                                                  Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        if (kind == 0) return api.requestServerGroupAdd(connection, name.c_str(), group_type, code);
        if (kind == 1) return api.requestChannelGroupAdd(connection, name.c_str(), group_type, code);
        return cverr::invalid_parameter;
    });
}

void CVBindingBrowserPermissions::requestGroupCopy(uint64 connection, int kind, string name, int group_type,
                                                   string source_id, string target_id, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto source = try_parse_uint64(source_id);
        const auto target = try_parse_uint64(target_id);
        if (!source || !target || !known_kind(kind)) return cverr::invalid_parameter;
        if (kind == 0) return api.requestServerGroupCopy(connection, name.c_str(), group_type, *source, *target, code);
        return api.requestChannelGroupCopy(connection, name.c_str(), group_type, *source, *target, code);
    });
}

void CVBindingBrowserPermissions::requestGroupDel(uint64 connection, int kind, string group_id, bool force,
                                                  Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto id = try_parse_uint64(group_id);
        if (!id || !known_kind(kind)) return cverr::invalid_parameter;
        if (kind == 0) return api.requestServerGroupDel(connection, *id, force ? 1 : 0, code);
        return api.requestChannelGroupDel(connection, *id, force ? 1 : 0, code);
    });
}

void CVBindingBrowserPermissions::requestGroupRename(uint64 connection, int kind, string group_id, string name,
                                                     Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto id = try_parse_uint64(group_id);
        if (!id || !known_kind(kind)) return cverr::invalid_parameter;
        if (kind == 0) return api.requestServerGroupRename(connection, *id, name.c_str(), code);
        return api.requestChannelGroupRename(connection, *id, name.c_str(), code);
    });
}

void CVBindingBrowserPermissions::requestServerGroupClientAction(uint64 connection, bool add, string group_id,
                                                                 string client_database_id, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto group = try_parse_uint64(group_id);
        const auto client = try_parse_uint64(client_database_id);
        if (!group || !client) return cverr::invalid_parameter;
        return add ? api.requestServerGroupAddClient(connection, *group, *client, code)
                   : api.requestServerGroupDelClient(connection, *group, *client, code);
    });
}

void CVBindingBrowserPermissions::requestServerGroupsByClientID(uint64 connection, string client_database_id,
                                                                Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto client = try_parse_uint64(client_database_id);
        if (!client) return cverr::invalid_parameter;
        return api.requestServerGroupsByClientID(connection, *client, code);
    });
}

void CVBindingBrowserPermissions::requestServerGroupClientList(uint64 connection, string group_id, bool names,
                                                               Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto group = try_parse_uint64(group_id);
        if (!group) return cverr::invalid_parameter;
        return api.requestServerGroupClientList(connection, *group, names ? 1 : 0, code);
    });
}

void CVBindingBrowserPermissions::requestChannelGroupClientSet(uint64 connection, vector<string> group_ids,
                                                               vector<string> channel_ids,
                                                               vector<string> client_database_ids,
                                                               Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        if (group_ids.size() != channel_ids.size() || group_ids.size() != client_database_ids.size())
            return cverr::invalid_parameter;
        std::vector<std::uint64_t> groups, channels, clients;
        for (std::size_t i = 0; i < group_ids.size(); ++i) {
            const auto group = try_parse_uint64(group_ids[i]);
            const auto channel = try_parse_uint64(channel_ids[i]);
            const auto client = try_parse_uint64(client_database_ids[i]);
            if (!group || !channel || !client) return cverr::invalid_parameter;
            groups.push_back(*group);
            channels.push_back(*channel);
            clients.push_back(*client);
        }
        return api.requestSetClientChannelGroup(connection, groups.data(), channels.data(), clients.data(),
                                                count_of(groups.size()), code);
    });
}

void CVBindingBrowserPermissions::requestChannelGroupClientList(uint64 connection, string channel_id,
                                                                string client_database_id, string group_id,
                                                                Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto channel = try_parse_uint64(channel_id);
        const auto client = try_parse_uint64(client_database_id);
        const auto group = try_parse_uint64(group_id);
        if (!channel || !client || !group) return cverr::invalid_parameter;
        return api.requestChannelGroupClientList(connection, *channel, *client, *group, code);
    });
}

void CVBindingBrowserPermissions::requestPermissionOverview(uint64 connection, string client_database_id,
                                                            string channel_id, Callback<uint32> reply) {
    const VoiceLibApi& api = binding_->voiceLib();
    send_filed(*binding_, connection, std::move(reply), [&](const char* code) -> uint32 {
        const auto client = try_parse_uint64(client_database_id);
        const auto channel = try_parse_uint64(channel_id);
        if (!client || !channel) return cverr::invalid_parameter;
        return api.requestPermOverview(connection, *client, *channel, code);
    });
}

// ---- Catalogue and needed permissions ----

std::string CVBindingBrowserPermissions::permission_cache_key(std::uint64_t build, uint64 connection) const {
    if (build == 0) return {};
    // The identity the server's handshake showed, not the unique id it names itself by: one
    // server's catalogue is never served to another that claims its id.
    const std::string identity = binding_->serverIdentity(connection);
    if (identity.empty()) return {};
    return permission_cache::key_of(build, identity);
}

namespace {

void emit_permission_list(CVBindingBrowser& binding, uint64 connection, const std::vector<PermissionInfo>& definitions,
                          std::vector<std::uint32_t> group_end_ids) {
    std::vector<PropertyMap> data;
    data.reserve(definitions.size());
    for (const PermissionInfo& info : definitions) {
        PropertyMap entry;
        entry["id"] = VariantType(info.id);
        entry["name"] = VariantType::from_string(info.name);
        entry["description"] = VariantType::from_string(info.description);
        data.push_back(std::move(entry));
    }
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(connection);
    payload["data"] = VariantType(std::move(data));
    payload["permissionListGroupEndIDs"] = VariantType(std::move(group_end_ids));
    binding.emit_event("permissionListEvent", payload);
}

}  // namespace

void CVBindingBrowserPermissions::load_permission_list(std::uint64_t build, uint64 connection) {
    auto cached = permission_cache::load(permission_cache_key(build, connection));
    if (!cached) {
        (void)binding_->voiceLib().requestPermissionList(connection, nullptr);
        return;
    }
    emit_permission_list(*binding_, connection, cached->definitions, std::move(cached->group_end_ids));
}

void CVBindingBrowserPermissions::publish_permission_list(uint64 connection, const PermissionCatalogue& catalogue) {
    if (catalogue.definitions.empty()) return;
    const std::uint64_t build = bind_helpers::get_server_build_number(binding_->voiceLib(), connection);
    if (const std::string key = permission_cache_key(build, connection); !key.empty())
        permission_cache::store(key, catalogue, cacheClock_);
    std::vector<std::uint32_t> end_ids;
    end_ids.reserve(catalogue.group_end_ids.size());
    for (const std::int32_t id : catalogue.group_end_ids) end_ids.push_back(static_cast<std::uint32_t>(id));
    emit_permission_list(*binding_, connection, catalogue.definitions, std::move(end_ids));
}

void CVBindingBrowserPermissions::retrievePermissions(uint64 connection) {
    const std::uint64_t build = bind_helpers::get_server_build_number(binding_->voiceLib(), connection);
    const auto record = binding_->connection(connection);
    if (!record) {
        app_log(spdlog::level::err, "retrievePermissions: {}, {}", connection, kMissingRecord);
        return;
    }
    PropertyMap data;
    for (const auto& [id, value] : record->needed_permissions())
        data[std::to_string(static_cast<std::uint32_t>(id))] = VariantType(value);
    PropertyMap payload;
    payload["sc_handler_id"] = VariantType(connection);
    payload["data"] = VariantType(std::move(data));
    binding_->emit_event("neededPermissionsEvent", payload);
    load_permission_list(build, connection);
}

ConnectPorts with_permission_ports(ConnectPorts ports, CVBindingBrowserPermissions* family) {
    if (!ports.load_permission_list)
        ports.load_permission_list = [family](std::uint64_t build, std::uint64_t connection) {
            family->load_permission_list(build, connection);
        };
    if (!ports.retrieve_permissions)
        ports.retrieve_permissions = [family](std::uint64_t connection) { family->retrievePermissions(connection); };
    return ports;
}

}  // namespace com::corvelant::client::ui
