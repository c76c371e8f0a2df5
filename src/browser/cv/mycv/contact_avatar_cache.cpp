/*
 * Converts avatar lists between memory, the stored JSON and the text of a client property, and
 * keeps the cache within its bounds. The two parsers share parse_state_number and reject the whole
 * text at the first malformed piece they read. Loading checks the shape only; sizes are enforced
 * when entries go through apply_contact_avatars.
 */
#include "cv/mycv/contact_avatar_cache.h"

#include <nlohmann/json.hpp>

namespace com::corvelant::client::ui::avatars {

std::optional<std::uint32_t> parse_state_number(std::string_view text) {
    // Ten digits are enough for any 32-bit number and keep the sum far below the 64-bit limit. The
    // range check after the loop then decides: 4294967295 passes, 4294967296 does not. Leading
    // zeros count as digits, so "007" gives 7.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFF'FFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string contacts_avatars_to_json(const Contacts_Avatars& cache) {
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [id, list] : cache) {
        if (list.empty()) continue;
        nlohmann::json member = nlohmann::json::object();
        for (const auto& [state, address] : list) {
            const std::string name = std::to_string(state);
            // JSON names are unique, so a repeated state needs a choice: (2, a), (2, b) is saved
            // as "2": a.
            if (!member.contains(name)) member[name] = address;
        }
        root[id] = std::move(member);
    }
    // Texts from the service are UTF-8; anything else is written with replacement characters
    // rather than failing the whole save.
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Contacts_Avatars> contacts_avatars_from_json(std::string_view text) {
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
    // turns into an empty result.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    Contacts_Avatars cache;
    for (const auto& [id, member] : root.items()) {
        if (!member.is_object()) return std::nullopt;
        Avatar_List list;
        // Members come in the text order of their names, so "10" is read before "2".
        for (const auto& [name, value] : member.items()) {
            const auto state = parse_state_number(name);
            if (!state || !value.is_string()) return std::nullopt;
            list.emplace_back(*state, value.get<std::string>());
        }
        cache[id] = std::move(list);
    }
    return cache;
}

bool fits_cache(const Avatar_List& list) {
    if (list.size() > kMaxPairsPerContact) return false;
    for (const auto& pair : list)
        if (pair.second.size() > kMaxAddressBytes) return false;
    return true;
}

bool apply_contact_avatars(Contacts_Avatars& cache, const std::vector<std::pair<std::string, Avatar_List>>& entries) {
    bool all_taken = true;
    for (const auto& [id, list] : entries) {
        // An empty list is handled before the size checks, so a removal also works on a full cache
        // and makes room for later entries of the same call.
        if (list.empty()) {
            cache.erase(id);
            continue;
        }
        if (!fits_cache(list)) {
            all_taken = false;
            continue;
        }
        auto found = cache.find(id);
        // Replacing a known contact does not grow the cache, so it is allowed even when the cache
        // is full. If an id appears twice, the later fitting list wins.
        if (found != cache.end()) {
            found->second = list;
        } else if (cache.size() < kMaxCachedContacts) {
            cache.emplace(id, list);
        } else {
            all_taken = false;
        }
    }
    return all_taken;
}

// For "2,a;3,b,c" the first part gives (2, a) and the second (3, b), as anything after the second
// comma is dropped. Empty text, or a final ";" reached before the pair limit, leaves a part
// without a comma and rejects everything.
std::optional<Avatar_List> parse_client_property_avatars(std::string_view text) {
    text = text.substr(0, kMaxPropertyBytes);
    Avatar_List list;
    std::size_t begin = 0;
    while (list.size() < kMaxPropertyPairs) {
        const std::size_t end = text.find(';', begin);
        const std::string_view part = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        const std::size_t comma = part.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        const auto state = parse_state_number(part.substr(0, comma));
        if (!state) return std::nullopt;
        const std::string_view rest = part.substr(comma + 1);
        list.emplace_back(*state, std::string(rest.substr(0, rest.find(','))));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return list;
}

// The two numberings overlap with different meanings: 1 becomes 3 and 2 becomes 1. Convert exactly
// once.
std::uint32_t page_state(std::uint32_t state) {
    switch (state) {
        case 2: return 1;  // online
        case 3: return 2;  // away
        case 1: return 3;  // do not disturb
        default: return 0;
    }
}

}  // namespace com::corvelant::client::ui::avatars
