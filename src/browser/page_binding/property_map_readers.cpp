#include "page_binding/property_map_readers.h"

#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace com::corvelant::client::ui {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::optional<uint64> try_parse_uint64(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr uint64 kMax = std::numeric_limits<uint64>::max();
    uint64 value = 0;
    bool any_digit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64>(text[i] - '0');
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        any_digit = true;
    }
    if (!any_digit) return std::nullopt;
    return negative ? uint64{0} - value : value;
}

const VariantType& property_map_at(const PropertyMap& map, const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end()) throw std::out_of_range("Unable to find key in unordered_map.");
    return found->second;
}

bool property_map_get_string(const PropertyMap& map, const std::string& key, std::string& out) {
    const auto found = map.find(key);
    if (found == map.end()) return false;
    const auto* text = std::get_if<std::string>(&found->second.storage());
    if (!text) return false;
    out = *text;
    return true;
}

bool property_map_get_map_list(const PropertyMap& map, const std::string& key, std::vector<PropertyMap>& out) {
    const auto found = map.find(key);
    if (found == map.end()) return false;
    const auto* list = std::get_if<std::vector<PropertyMap>>(&found->second.storage());
    if (!list) return false;
    out = *list;
    return true;
}

bool property_map_get_double(const PropertyMap& map, const std::string& key, double& out) {
    const auto found = map.find(key);
    if (found == map.end()) return false;
    return std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t> ||
                          std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t> ||
                          std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>) {
                out = static_cast<double>(v);
                return true;
            } else {
                return false;
            }
        },
        found->second.storage());
}

bool property_map_get_map(const PropertyMap& map, const std::string& key, PropertyMap& out) {
    const auto found = map.find(key);
    if (found == map.end()) return false;
    const auto* nested = std::get_if<PropertyMap>(&found->second.storage());
    if (!nested) return false;
    out = *nested;
    return true;
}

bool property_map_get_bool(const PropertyMap& map, const std::string& key, bool& out) {
    const auto found = map.find(key);
    if (found == map.end()) return false;
    const auto* flag = std::get_if<bool>(&found->second.storage());
    if (!flag) return false;
    out = *flag;
    return true;
}

}  // namespace com::corvelant::client::ui
