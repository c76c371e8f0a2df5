// The property readers and the channel writer over the kind tables, the client list and the
// server's build number.
#include <charconv>
#include <string_view>
#include <stdexcept>
#include <utility>

#include "voice_lib/bind_helpers.h"
#include "voice_lib/property_kinds.h"

namespace com::corvelant::client::ui::bind_helpers {

namespace {

// Numbers a reader never reads, whatever the tables say: passwords, keys, salts, paths and the
// library's internal values. The client's default channel password (13), server password (14)
// and default privilege key (55) are secrets and stay on this side too.
bool channel_excluded(int n) {
    switch (n) {
        case 3: case 15: case 17: case 18: case 19: case 20: case 21: case 22: case 27: case 35:
            return true;
        default:
            return false;
    }
}
bool client_excluded(int n) {
    return (n >= 19 && n <= 31) || n == 13 || n == 14 || n == 55;
}
bool connection_excluded(int n) { return n >= 52 && n <= 61; }
bool server_excluded(int n) {
    return n == 6 || (n >= 12 && n <= 21) || n == 24 || n == 76 || n == 84 || n == 85 || n == 87;
}

constexpr int kChannelLast = 34, kClientLast = 66, kConnectionLast = 65, kServerLast = 86;
constexpr std::size_t kClientTalking = 4;
constexpr std::size_t kServerVersion = 4;
constexpr std::size_t kClientAccountId = 61;
constexpr std::uint32_t kNothingSet = 3;
constexpr std::uint64_t kImplausibleBuild = 5680278000ULL;

// Copies a library text and releases it, also after a failed call.
template <class Get>
TextResult read_text(const VoiceLibApi& api, Get&& get) {
    TextResult result;
    char* text = nullptr;
    result.error = get(&text);
    if (result.error == voice_error::ok && text) result.text = text;
    if (text) api.freeMemory(text);
    return result;
}

template <class Array>
void release(const VoiceLibApi& api, Array* array) {
    if (array) api.freeMemory(array);
}

}  // namespace

TextResult get_channel_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id,
                                          std::size_t property_index) {
    return read_text(api, [&](char** out) {
        return api.getChannelVariableAsString(connection, channel_id, property_index, out);
    });
}

TextResult get_client_self_variable_as_string(const VoiceLibApi& api, std::uint64_t connection,
                                              std::size_t property_index) {
    return read_text(api,
                     [&](char** out) { return api.getClientSelfVariableAsString(connection, property_index, out); });
}

TextResult get_server_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::size_t property_index) {
    return read_text(api, [&](char** out) { return api.getServerVariableAsString(connection, property_index, out); });
}

PropertyMap get_channel_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id) {
    PropertyMap map;
    const auto& kinds = channel_property_kinds();
    for (int n = 0; n <= kChannelLast; ++n) {
        if (channel_excluded(n)) continue;
        const auto kind = kinds.find(n);
        if (kind == kinds.end()) continue;
        const auto index = static_cast<std::size_t>(n);
        const std::string key = std::to_string(n);
        switch (kind->second) {
            case 0:
            case 1:
            case 4: {
                int value = 0;
                if (api.getChannelVariableAsInt(connection, channel_id, index, &value) != voice_error::ok) break;
                if (kind->second == 4)
                    map.emplace(key, VariantType(value != 0));
                else
                    map.emplace(key, VariantType(static_cast<std::int32_t>(value)));
                break;
            }
            case 2: {
                std::uint64_t value = 0;
                if (api.getChannelVariableAsUInt64(connection, channel_id, index, &value) == voice_error::ok)
                    map.emplace(key, VariantType(value));
                break;
            }
            case 3: {
                TextResult text = get_channel_variable_as_string(api, connection, channel_id, index);
                if (text.error == voice_error::ok) map.emplace(key, VariantType(std::move(text.text)));
                break;
            }
            default:
                break;
        }
    }
    return map;
}

PropertyMap get_client_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id) {
    PropertyMap map;
    std::uint16_t own_id = 0;
    if (api.getClientID(connection, &own_id) != voice_error::ok) return map;
    const bool own = client_id == own_id;
    const auto& kinds = client_property_kinds();
    for (int n = 0; n <= kClientLast; ++n) {
        if (client_excluded(n)) continue;
        const auto kind = kinds.find(n);
        if (kind == kinds.end()) continue;
        const auto index = static_cast<std::size_t>(n);
        const std::string key = std::to_string(n);
        switch (kind->second) {
            case 0:
            case 1:
            case 4: {
                int value = 0;
                const std::uint32_t error = (own && index == kClientTalking)
                                                ? api.getClientSelfVariableAsInt(connection, index, &value)
                                                : api.getClientVariableAsInt(connection, client_id, index, &value);
                if (error != voice_error::ok) break;
                if (kind->second == 4)
                    map.emplace(key, VariantType(value != 0));
                else
                    map.emplace(key, VariantType(static_cast<std::int32_t>(value)));
                break;
            }
            case 2: {
                std::uint64_t value = 0;
                if (api.getClientVariableAsUInt64(connection, client_id, index, &value) == voice_error::ok)
                    map.emplace(key, VariantType(value));
                break;
            }
            case 3: {
                TextResult text = get_client_variable_as_string(api, connection, client_id, index);
                if (text.error == voice_error::ok) map.emplace(key, VariantType(std::move(text.text)));
                break;
            }
            default:  // floating point (the volume modifier) is not a client property the page reads
                break;
        }
    }
    return map;
}

PropertyMap get_client_connection_properties(const VoiceLibApi& api, std::uint64_t connection,
                                             std::uint16_t client_id) {
    PropertyMap map;
    const auto& kinds = connection_property_kinds();
    for (int n = 0; n <= kConnectionLast; ++n) {
        if (connection_excluded(n)) continue;
        const auto kind = kinds.find(n);
        if (kind == kinds.end()) continue;
        const auto index = static_cast<std::size_t>(n);
        const std::string key = std::to_string(n);
        switch (kind->second) {
            case 1:
            case 2: {
                std::uint64_t value = 0;
                if (api.getConnectionVariableAsUInt64(connection, client_id, index, &value) == voice_error::ok)
                    map.emplace(key, VariantType(value));
                break;
            }
            case 5: {
                double value = 0;
                if (api.getConnectionVariableAsDouble(connection, client_id, index, &value) == voice_error::ok)
                    map.emplace(key, VariantType(value));
                break;
            }
            default: {
                TextResult text = read_text(api, [&](char** out) {
                    return api.getConnectionVariableAsString(connection, client_id, index, out);
                });
                if (text.error == voice_error::ok) map.emplace(key, VariantType(std::move(text.text)));
                break;
            }
        }
    }
    return map;
}

PropertyMap get_server_connection_properties(const VoiceLibApi& api, std::uint64_t connection) {
    static constexpr int kIndices[] = {0, 2, 11, 15, 19, 23, 27, 39, 43, 47, 51, 62, 63, 64, 65};
    PropertyMap map;
    const auto& kinds = connection_property_kinds();
    for (const int n : kIndices) {
        const auto kind = kinds.find(n);
        if (kind == kinds.end()) continue;
        const auto index = static_cast<std::size_t>(n);
        if (kind->second == 1 || kind->second == 2) {
            std::uint64_t value = 0;
            if (api.getServerConnectionVariableAsUInt64(connection, index, &value) == voice_error::ok)
                map.emplace(std::to_string(n), VariantType(value));
        } else if (kind->second == 5) {
            float value = 0;
            if (api.getServerConnectionVariableAsFloat(connection, index, &value) == voice_error::ok)
                map.emplace(std::to_string(n), VariantType(static_cast<double>(value)));
        }
    }
    return map;
}

PropertyMap get_connection_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id) {
    return client_id != 0 ? get_client_connection_properties(api, connection, client_id)
                          : get_server_connection_properties(api, connection);
}

PropertyMap get_server_properties(const VoiceLibApi& api, std::uint64_t connection) {
    PropertyMap map;
    const auto& kinds = server_property_kinds();
    for (int n = 0; n <= kServerLast; ++n) {
        if (server_excluded(n)) continue;
        const auto kind = kinds.find(n);
        if (kind == kinds.end()) continue;
        const auto index = static_cast<std::size_t>(n);
        const std::string key = std::to_string(n);
        switch (kind->second) {
            case 0:
            case 1:
            case 4: {
                int value = 0;
                if (api.getServerVariableAsInt(connection, index, &value) != voice_error::ok) break;
                if (kind->second == 4)
                    map.emplace(key, VariantType(value != 0));
                else
                    map.emplace(key, VariantType(static_cast<std::int32_t>(value)));
                break;
            }
            case 2: {
                std::uint64_t value = 0;
                if (api.getServerVariableAsUInt64(connection, index, &value) == voice_error::ok)
                    map.emplace(key, VariantType(value));
                break;
            }
            default: {  // text, and floating point as the library writes it
                TextResult text = get_server_variable_as_string(api, connection, index);
                if (text.error == voice_error::ok) map.emplace(key, VariantType(std::move(text.text)));
                break;
            }
        }
    }
    return map;
}

std::uint32_t set_channel_variables(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id,
                                    PropertyMap values) {
    std::uint32_t result = kNothingSet;
    const auto& kinds = channel_property_kinds();
    for (int n = 0; n <= kChannelLast; ++n) {
        if (channel_excluded(n)) continue;
        const auto kind = kinds.find(n);
        if (kind == kinds.end()) continue;
        const auto found = values.find(std::to_string(n));
        if (found == values.end()) continue;
        const auto index = static_cast<std::size_t>(n);
        const VariantType& value = found->second;
        switch (kind->second) {
            case 0:
            case 1:
                if (const auto* number = std::get_if<std::int32_t>(&value.storage()))
                    result = api.setChannelVariableAsInt(connection, channel_id, index, *number);
                break;
            case 4:
                if (const auto* number = std::get_if<std::int32_t>(&value.storage()))
                    result = api.setChannelVariableAsInt(connection, channel_id, index, *number != 0 ? 1 : 0);
                break;
            case 2:
                if (const auto* number = std::get_if<std::uint64_t>(&value.storage()))
                    result = api.setChannelVariableAsUInt64(connection, channel_id, index, *number);
                break;
            case 3:
                if (const auto* text = std::get_if<std::string>(&value.storage()))
                    result = api.setChannelVariableAsString(connection, channel_id, index, text->c_str());
                break;
            default:
                break;
        }
    }
    return result;
}

std::vector<PropertyMap> get_clients(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id) {
    std::uint16_t own_id = 0;
    if (api.getClientID(connection, &own_id) != voice_error::ok) throw std::logic_error("Couldn't get client id");
    std::uint16_t* ids = nullptr;
    if (channel_id != 0) {
        if (api.getChannelClientList(connection, channel_id, &ids) != voice_error::ok) {
            release(api, ids);
            throw std::logic_error("Couldn't get channel client list");
        }
    } else if (api.getClientList(connection, &ids) != voice_error::ok) {
        release(api, ids);
        throw std::logic_error("Couldn't get client list");
    }
    std::vector<PropertyMap> clients;
    for (const std::uint16_t* id = ids; id && *id != 0; ++id) {
        PropertyMap entry;
        entry["id"] = VariantType(*id);
        if (channel_id == 0) {
            // A client the library places nowhere is reported in channel 0.
            std::uint64_t channel = 0;
            if (api.getChannelOfClient(connection, *id, &channel) != voice_error::ok) channel = 0;
            entry["channel_id"] = VariantType(channel);
        }
        entry["properties"] = VariantType(get_client_properties(api, connection, *id));
        if (*id == own_id)
            clients.insert(clients.begin(), std::move(entry));
        else
            clients.push_back(std::move(entry));
    }
    release(api, ids);
    return clients;
}

std::uint64_t build_number_of_version(const std::string& version) {
    // The first "[Build: N]" anywhere, N digits, optionally followed by ":digits" and "M" or "m".
    static constexpr std::string_view kTag = "[Build: ";
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = version.find(kTag); at != std::string::npos; at = version.find(kTag, at + 1)) {
        std::size_t i = at + kTag.size();
        const std::size_t first = i;
        while (i < version.size() && digit(version[i])) ++i;
        const std::size_t last = i;
        if (last == first) continue;
        if (i < version.size() && version[i] == ':') {
            std::size_t j = i + 1;
            while (j < version.size() && digit(version[j])) ++j;
            if (j > i + 1) i = j;
        }
        if (i < version.size() && (version[i] == 'M' || version[i] == 'm')) ++i;
        if (i >= version.size() || version[i] != ']') continue;
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(version.data() + first, version.data() + last, number, 10);
        if (error != std::errc() || end != version.data() + last) return 0;
        return number < kImplausibleBuild ? number : 0;
    }
    return 0;
}

std::uint64_t get_server_build_number(const VoiceLibApi& api, std::uint64_t connection) {
    const TextResult version = get_server_variable_as_string(api, connection, kServerVersion);
    if (version.error != voice_error::ok) return 0;
    return build_number_of_version(version.text);
}

std::vector<std::uint16_t> get_whisper_allow_list(const VoiceLibApi& api, std::uint64_t connection) {
    std::vector<std::uint16_t> out;
    std::uint16_t* ids = nullptr;
    if (api.getWhisperAllowList(connection, &ids) == voice_error::ok)
        for (const std::uint16_t* id = ids; id && *id != 0; ++id) out.push_back(*id);
    release(api, ids);
    return out;
}

bool is_whisper_allowed(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id) {
    int allowed = 0;
    return api.isInWhisperAllowList(connection, client_id, &allowed) == voice_error::ok && allowed != 0;
}

bool has_own_mycorvelant_id(const VoiceLibApi& api, std::uint64_t connection) {
    const TextResult id = get_client_self_variable_as_string(api, connection, kClientAccountId);
    return id.error == voice_error::ok && !id.text.empty();
}

}  // namespace com::corvelant::client::ui::bind_helpers
