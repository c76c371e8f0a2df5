// The values that cross between the page and the native side: VariantType, one tagged value of 18
// alternatives, and PropertyMap, a string-keyed map of them that carries every structured reply and
// event payload. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace com::corvelant::client::ui {

// The short names the page-function table is written in.
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using int64 = std::int64_t;
using string = std::string;
template <class T>
using vector = std::vector<T>;

struct VariantType;
// Keys are unique; iteration order carries no meaning.
using PropertyMap = std::unordered_map<std::string, VariantType>;

// The alternatives in index order; the index is what readers and writers switch on, so the order
// is fixed (0 = none, the default).
using VariantStorage =
    std::variant<std::monostate, bool, std::uint16_t, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t,
                 double, std::string, PropertyMap, std::vector<bool>, std::vector<std::int32_t>,
                 std::vector<std::uint32_t>, std::vector<std::int64_t>, std::vector<std::uint64_t>,
                 std::vector<double>, std::vector<std::string>, std::vector<PropertyMap>>;

struct VariantType : VariantStorage {
    using VariantStorage::VariantStorage;
    using VariantStorage::operator=;
    VariantType() = default;
    // A literal text selects the string alternative, not bool.
    VariantType(const char* text) : VariantStorage(std::string(text)) {}
    // The string alternative, whatever the text holds.
    static VariantType from_string(std::string text) { return VariantType(std::move(text)); }
    // A copy of a NUL-terminated text as the string alternative, replacing what the value held; a
    // null pointer gives the empty text.
    void assign_c_string(const char* text) { *this = std::string(text ? text : ""); }

    const VariantStorage& storage() const { return *this; }
    bool operator==(const VariantType& other) const { return storage() == other.storage(); }
};

}  // namespace com::corvelant::client::ui
