// The property readers and the channel writer over the kind tables, the client list and the
// server's build number.
#include <charconv>
#include <functional>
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
    // Of these, 3, 15 and 27 do stand in the channel table as texts, so this list is what holds
    // them back. The writer asks it too, so they can't be set through it either.
    switch (n) {
        case 3: case 15: case 17: case 18: case 19: case 20: case 21: case 22: case 27: case 35:
            return true;
        default:
            return false;
    }
}
bool client_excluded(int n) {
    // The range cuts into the table's rows: of the texts 30 to 34, numbers 30 and 31 are dropped
    // while 32 to 34 are still read.
    return (n >= 19 && n <= 31) || n == 13 || n == 14 || n == 55;
}
bool connection_excluded(int n) { return n >= 52 && n <= 61; }
bool server_excluded(int n) {
    // From the server table this drops the texts 6, 12, 21, 24, 76, 84 and 85; their neighbours 22
    // and 83 are still read.
    return n == 6 || (n >= 12 && n <= 21) || n == 24 || n == 76 || n == 84 || n == 85 || n == 87;
}

// Highest number each loop tries, itself included. Each equals the largest number in its table, so
// a property added above it needs a raised bound as well as a table row, or it is never reached.
constexpr int kChannelLast = 34, kClientLast = 66, kConnectionLast = 65, kServerLast = 86;
constexpr std::size_t kClientTalking = 4;
// The own client's values this program sets itself: its nickname, talk flag, mutes, sound
// hardware, away and away message are read as the library holds them, not as the server last
// echoed them (a server need not echo at all).
constexpr std::size_t kClientNickname = 1, kClientInputMuted = 5, kClientOutputMuted = 6, kClientInputHardware = 8,
                      kClientOutputHardware = 9, kClientInputDeactivated = 10, kClientAway = 38,
                      kClientAwayMessage = 39;
// Asked only for the own client. A number missing here is read from the client's record even then.
bool own_value(std::size_t index) {
    switch (index) {
        case kClientNickname:
        case kClientTalking:
        case kClientInputMuted:
        case kClientOutputMuted:
        case kClientInputHardware:
        case kClientOutputHardware:
        case kClientInputDeactivated:
        case kClientAway:
        case kClientAwayMessage:
            return true;
        default:
            return false;
    }
}
constexpr std::size_t kServerVersion = 4;
constexpr std::size_t kClientAccountId = 61;
// The writer's starting result, returned unchanged when no entry leads to a setter call.
constexpr std::uint32_t kNothingSet = 3;
constexpr std::uint64_t kImplausibleBuild = 5680278000ULL;

// Copies a library text and releases it, also after a failed call.
template <class Get>
TextResult read_text(const VoiceLibApi& api, Get&& get) {
    TextResult result;
    char* text = nullptr;
    result.error = get(&text);
    // Null text from a successful call gives an empty string with cverr::ok; after an error the
    // text stays empty and the code tells why.
    if (result.error == cverr::ok && text) result.text = text;
    if (text) api.freeMemory(text);
    return result;
}

// Skipping null lets callers release unconditionally, also after a call that failed without
// handing over an array.
template <class Array>
void release(const VoiceLibApi& api, Array* array) {
    if (array) api.freeMemory(array);
}


// How a reader reads one kind code of its table.
enum class As { skip, int32, flag, uint64, real, text };

// Integers, flags, unsigned 64-bit numbers and texts; other kinds are not read.
As numbered_kind(int kind) {
    // Codes 0, 1 and 4 go through the same integer call and differ only in how the value is
    // stored. Code 5 ends in skip, so such a number is missing from the map without any library
    // call.
    switch (kind) {
        case 0: case 1: return As::int32;
        case 4: return As::flag;
        case 2: return As::uint64;
        case 3: return As::text;
        default: return As::skip;
    }
}
// Connection statistics: counters, floating point values, the rest as text.
As statistics_kind(int kind) {
    // Kind 1 is widened to an unsigned 64-bit read here, unlike in numbered_kind: connection
    // numbers 5 and 7 are read this way.
    return kind == 1 || kind == 2 ? As::uint64 : kind == 5 ? As::real : As::text;
}

// The server's own totals among the connection statistics.
bool server_connection_excluded(int n) {
    // Works as a list of what is allowed: the answer is true for every number not in it. In the
    // connection table 0 and 27 are floating point and the other thirteen unsigned 64-bit, so no
    // text is among them.
    static constexpr int kIndices[] = {0, 2, 11, 15, 19, 23, 27, 39, 43, 47, 51, 62, 63, 64, 65};
    for (const int index : kIndices)
        if (index == n) return false;
    return true;
}

// The library's readers of one object; a reader a table never needs may stay empty.
struct PropertyReaders {
    // Calling an empty std::function throws std::bad_function_call, so every kind that `how` can
    // return for a table needs its reader set. The lambdas put in here capture the arguments of
    // the function that builds them by reference, so this object must not outlive that function's
    // call.
    std::function<std::uint32_t(std::size_t, int*)> int32;
    std::function<std::uint32_t(std::size_t, std::uint64_t*)> uint64;
    std::function<std::uint32_t(std::size_t, double*)> real;
    std::function<TextResult(std::size_t)> text;
};

// Every number 0..last of `kinds` that is not excluded, read as `how` says; a failed read leaves
// the number out.
template <class How>
PropertyMap read_properties(const PropertyKindTable& kinds, int last, bool (*excluded)(int), How&& how,
                            const PropertyReaders& read) {
    // Keys are the plain decimal number as text: property 6 is found under "6". The channel writer
    // looks its values up by the same form.
    PropertyMap map;
    for (int n = 0; n <= last; ++n) {
        // Tested before the table lookup, so an excluded number never causes a library call,
        // whatever kind it has.
        if (excluded(n)) continue;
        const auto kind = kinds.find(n);
        if (kind == kinds.end()) continue;
        const auto index = static_cast<std::size_t>(n);
        const As as = how(kind->second);
        switch (as) {
            case As::int32:
            case As::flag: {
                int value = 0;
                // This break leaves the switch, not the loop: the failed number stays out of the
                // map and the next one is tried.
                if (read.int32(index, &value) != cverr::ok) break;
                // A flag goes in as a bool, so a library value of 2 becomes true, while an integer
                // property would keep the 2.
                map.emplace(std::to_string(n),
                            as == As::flag ? VariantType(value != 0) : VariantType(static_cast<std::int32_t>(value)));
                break;
            }
            case As::uint64: {
                std::uint64_t value = 0;
                if (read.uint64(index, &value) == cverr::ok) map.emplace(std::to_string(n), VariantType(value));
                break;
            }
            case As::real: {
                double value = 0;
                if (read.real(index, &value) == cverr::ok) map.emplace(std::to_string(n), VariantType(value));
                break;
            }
            case As::text: {
                TextResult text = read.text(index);
                if (text.error == cverr::ok) map.emplace(std::to_string(n), VariantType(std::move(text.text)));
                break;
            }
            case As::skip:
                break;
        }
    }
    return map;
}
}  // namespace

TextResult get_channel_variable_as_string(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id,
                                          std::size_t property_index) {
    // The lambda runs before read_text returns, so capturing the arguments by reference is sound.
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
    PropertyReaders read;
    read.int32 = [&](std::size_t index, int* out) {
        return api.getChannelVariableAsInt(connection, channel_id, index, out);
    };
    read.uint64 = [&](std::size_t index, std::uint64_t* out) {
        return api.getChannelVariableAsUInt64(connection, channel_id, index, out);
    };
    read.text = [&](std::size_t index) { return get_channel_variable_as_string(api, connection, channel_id, index); };
    // The floating point reader can stay empty, because numbered_kind turns code 5 into skip.
    return read_properties(channel_property_kinds(), kChannelLast, channel_excluded, numbered_kind, read);
}

PropertyMap get_client_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id) {
    std::uint16_t own_id = 0;
    // Without the own id it is unknown which source applies to this client, so the whole map comes
    // back empty and no property is read.
    if (api.getClientID(connection, &own_id) != cverr::ok) return {};
    const bool own = client_id == own_id;
    PropertyReaders read;
    // An own value the library does not hold for itself is the record's.
    read.int32 = [&](std::size_t index, int* out) {
        // For the own client, number 5 is asked of the self call first and only on an error of the
        // per-client one; number 7 goes straight to the per-client call, as own_value doesn't list
        // it.
        if (own && own_value(index) && api.getClientSelfVariableAsInt(connection, index, out) == cverr::ok)
            return cverr::ok;
        return api.getClientVariableAsInt(connection, client_id, index, out);
    };
    // Needs no branch for own values: all nine numbers in own_value have kind 1 or 3 in the client
    // table, so they go to the integer or the text reader.
    read.uint64 = [&](std::size_t index, std::uint64_t* out) {
        return api.getClientVariableAsUInt64(connection, client_id, index, out);
    };
    read.text = [&](std::size_t index) {
        if (own && own_value(index)) {
            // read_text has already released the block of a failed attempt, so falling through to
            // the record leaves nothing to free.
            TextResult mine = get_client_self_variable_as_string(api, connection, index);
            if (mine.error == cverr::ok) return mine;
        }
        return get_client_variable_as_string(api, connection, client_id, index);
    };
    // Floating point (the volume modifier) is not a client property the page reads.
    return read_properties(client_property_kinds(), kClientLast, client_excluded, numbered_kind, read);
}

PropertyMap get_client_connection_properties(const VoiceLibApi& api, std::uint64_t connection,
                                             std::uint16_t client_id) {
    // The integer reader stays empty, because statistics_kind never returns int32 or flag.
    PropertyReaders read;
    read.uint64 = [&](std::size_t index, std::uint64_t* out) {
        return api.getConnectionVariableAsUInt64(connection, client_id, index, out);
    };
    read.real = [&](std::size_t index, double* out) {
        return api.getConnectionVariableAsDouble(connection, client_id, index, out);
    };
    read.text = [&](std::size_t index) {
        return read_text(api, [&](char** out) {
            return api.getConnectionVariableAsString(connection, client_id, index, out);
        });
    };
    return read_properties(connection_property_kinds(), kConnectionLast, connection_excluded, statistics_kind, read);
}

PropertyMap get_server_connection_properties(const VoiceLibApi& api, std::uint64_t connection) {
    // The text reader stays empty, which holds only as long as the function passed below answers
    // skip for every kind other than 1, 2 and 5.
    PropertyReaders read;
    read.uint64 = [&](std::size_t index, std::uint64_t* out) {
        return api.getServerConnectionVariableAsUInt64(connection, index, out);
    };
    read.real = [&](std::size_t index, double* out) {
        // The library fills a float here, where the per-client call fills a double, so the value
        // is widened through a local. After an error read_properties ignores it.
        float value = 0;
        const std::uint32_t error = api.getServerConnectionVariableAsFloat(connection, index, &value);
        *out = static_cast<double>(value);
        return error;
    };
    // Only the server's totals; no text.
    return read_properties(connection_property_kinds(), kConnectionLast, server_connection_excluded,
                           [](int kind) { return kind == 1 || kind == 2 ? As::uint64 : kind == 5 ? As::real : As::skip; },
                           read);
}

PropertyMap get_connection_properties(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id) {
    // Client id 0 stands for the server itself; the map then holds at most the fifteen numbers
    // that server_connection_excluded lets through.
    return client_id != 0 ? get_client_connection_properties(api, connection, client_id)
                          : get_server_connection_properties(api, connection);
}

PropertyMap get_server_properties(const VoiceLibApi& api, std::uint64_t connection) {
    PropertyReaders read;
    read.int32 = [&](std::size_t index, int* out) { return api.getServerVariableAsInt(connection, index, out); };
    read.uint64 = [&](std::size_t index, std::uint64_t* out) {
        return api.getServerVariableAsUInt64(connection, index, out);
    };
    // Kind 5 arrives here too: server numbers 38 and 69 to 73 come out as strings, not as doubles.
    read.text = [&](std::size_t index) { return get_server_variable_as_string(api, connection, index); };
    // Text, and floating point as the library writes it, are read as text.
    return read_properties(server_property_kinds(), kServerLast, server_excluded,
                           [](int kind) { return numbered_kind(kind) == As::skip ? As::text : numbered_kind(kind); },
                           read);
}

std::uint32_t set_channel_variables(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id,
                                    PropertyMap values) {
    // Each setter call replaces it, so the caller gets the code of the last setter called, in
    // rising order of property number.
    std::uint32_t result = kNothingSet;
    const auto& kinds = channel_property_kinds();
    // Walks the known numbers, not the caller's map, so keys such as "x", "06" or "99" are never
    // looked up and are passed over without an error.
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
                // get_if matches the exact stored type. A value of another type, such as a 64-bit
                // number given for an integer property, calls no setter and leaves the result as
                // it was.
                if (const auto* number = std::get_if<std::int32_t>(&value.storage()))
                    result = api.setChannelVariableAsInt(connection, channel_id, index, *number);
                break;
            case 4:
                // Any non-zero number is folded to 1: a 7 is sent as 1.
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

// Channel 0 asks for all clients of the connection and adds a "channel_id" to each entry; another
// channel id limits the list to that channel and leaves the key out. Failing to get the own id or
// the list throws std::logic_error, while failed reads of a single client only leave values out of
// its entry.
std::vector<PropertyMap> get_clients(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel_id) {
    std::uint16_t own_id = 0;
    // Done before the list is fetched, so this throw has no array to release.
    if (api.getClientID(connection, &own_id) != cverr::ok) throw std::logic_error("Couldn't get client id");
    std::uint16_t* ids = nullptr;
    if (channel_id != 0) {
        if (api.getChannelClientList(connection, channel_id, &ids) != cverr::ok) {
            // The array is held by a plain pointer, which unwinding would not free, so it is
            // released before the throw.
            release(api, ids);
            throw std::logic_error("Couldn't get channel client list");
        }
    } else if (api.getClientList(connection, &ids) != cverr::ok) {
        release(api, ids);
        throw std::logic_error("Couldn't get client list");
    }
    std::vector<PropertyMap> clients;
    // The array ends at the first id 0. A null array from a successful call gives an empty result.
    for (const std::uint16_t* id = ids; id && *id != 0; ++id) {
        PropertyMap entry;
        entry["id"] = VariantType(*id);
        if (channel_id == 0) {
            // A client the library places nowhere is reported in channel 0.
            std::uint64_t channel = 0;
            if (api.getChannelOfClient(connection, *id, &channel) != cverr::ok) channel = 0;
            entry["channel_id"] = VariantType(channel);
        }
        // The call fetches the own id afresh for each client; if that fails, the nested map is
        // empty but the entry is kept.
        entry["properties"] = VariantType(get_client_properties(api, connection, *id));
        // Puts the own client first and keeps the library's order for the others: ids 4, 9, 2 with
        // own id 9 give 9, 4, 2.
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
    // A tag whose remainder doesn't fit is passed over and the search goes on one character
    // further: "[Build: x] [Build: 12]" gives 12.
    for (std::size_t at = version.find(kTag); at != std::string::npos; at = version.find(kTag, at + 1)) {
        std::size_t i = at + kTag.size();
        const std::size_t first = i;
        while (i < version.size() && digit(version[i])) ++i;
        const std::size_t last = i;
        if (last == first) continue;
        // The part after the colon is skipped and never joins the number: "[Build: 1500:3M]" gives
        // 1500. A colon without digits leaves i on the colon, and the test for "]" below then
        // rejects this tag.
        if (i < version.size() && version[i] == ':') {
            std::size_t j = i + 1;
            while (j < version.size() && digit(version[j])) ++j;
            if (j > i + 1) i = j;
        }
        if (i < version.size() && (version[i] == 'M' || version[i] == 'm')) ++i;
        if (i >= version.size() || version[i] != ']') continue;
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(version.data() + first, version.data() + last, number, 10);
        // A digit run too large for 64 bits is reported as an error by from_chars; the answer is
        // then 0 and no later tag is tried.
        if (error != std::errc() || end != version.data() + last) return 0;
        // The bound is exclusive: 5680277999 is returned as it is, 5680278000 becomes 0.
        return number < kImplausibleBuild ? number : 0;
    }
    return 0;
}

std::uint64_t get_server_build_number(const VoiceLibApi& api, std::uint64_t connection) {
    // A result of 0 covers a failed read as well as a version text without a usable build tag.
    const TextResult version = get_server_variable_as_string(api, connection, kServerVersion);
    if (version.error != cverr::ok) return 0;
    return build_number_of_version(version.text);
}

std::vector<std::uint16_t> get_whisper_allow_list(const VoiceLibApi& api, std::uint64_t connection) {
    std::vector<std::uint16_t> out;
    std::uint16_t* ids = nullptr;
    // A failed call and an empty list look the same to the caller; the array is released after
    // both.
    if (api.getWhisperAllowList(connection, &ids) == cverr::ok)
        for (const std::uint16_t* id = ids; id && *id != 0; ++id) out.push_back(*id);
    release(api, ids);
    return out;
}

bool is_whisper_allowed(const VoiceLibApi& api, std::uint64_t connection, std::uint16_t client_id) {
    int allowed = 0;
    // A failed query counts as not allowed.
    return api.isInWhisperAllowList(connection, client_id, &allowed) == cverr::ok && allowed != 0;
}

bool has_own_mycorvelant_id(const VoiceLibApi& api, std::uint64_t connection) {
    // Asks the library's own copy directly, without the client record as a fallback; a failed read
    // and an empty text both answer false.
    const TextResult id = get_client_self_variable_as_string(api, connection, kClientAccountId);
    return id.error == cverr::ok && !id.text.empty();
}

}  // namespace com::corvelant::client::ui::bind_helpers
