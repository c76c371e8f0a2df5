/*
 * Turns C++ values (scalars, strings, vectors, property maps and variants of these) into entries
 * of CEF lists and dictionaries. List writers are overloads picked by argument type, while the
 * dictionary writer branches on the alternative a variant holds; both use the same number mapping.
 * Nested maps and vectors recurse through make_dictionary and to_list. Rvalues are consumed by
 * moving their contents, and const maps take a parallel reading path that leaves the caller's data
 * intact.
 */
#include "page_api/value_writers.h"

#include <type_traits>
#include <utility>

namespace com::corvelant::client::ui {

// Gives the double nearest to an unsigned 64-bit value using only signed conversions, hence the
// split at 2^63, where a signed 64-bit integer ends.
double uint64_to_double(std::uint64_t value) {
    if (value < (std::uint64_t{1} << 63)) return static_cast<double>(static_cast<std::int64_t>(value));
    // Halve with the low bit kept so that rounding stays correct, then double.
    return 2.0 * static_cast<double>(static_cast<std::int64_t>((value >> 1) | (value & 1)));
}

namespace {

template <class T, class SetItem>
CefRefPtr<CefListValue> make_list(std::vector<T>&& items, SetItem set_item) {
    auto list = CefListValue::Create();
    list->SetSize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) set_item(*list, i, std::move(items[i]));
    return list;
}

// Consumes the map: its values are moved out one by one, and maps nested in them come back here
// through cef_dictionary_set_variant. An empty map gives an empty dictionary, not null.
CefRefPtr<CefDictionaryValue> make_dictionary(PropertyMap&& map) {
    auto dictionary = CefDictionaryValue::Create();
    dictionary->Reserve(map.size());
    for (auto& [key, value] : map) cef_dictionary_set_variant(*dictionary, key, std::move(value));
    return dictionary;
}

// Reading writers for values the caller keeps: what the consuming writers make of a copy, without
// copying whole maps first (an event's map of thousands of records is written in place).
CefRefPtr<CefDictionaryValue> make_dictionary(const PropertyMap& map);

// Maps and vectors of maps are walked by reference, so only their leaves get copied. It recurses
// with the const make_dictionary, so stack use follows the nesting depth of the data.
void set_variant_copy(CefDictionaryValue& dictionary, const std::string& key, const VariantType& value) {
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, PropertyMap>) {
                dictionary.SetDictionary(key, make_dictionary(held));
            } else if constexpr (std::is_same_v<T, std::vector<PropertyMap>>) {
                auto list = CefListValue::Create();
                list->SetSize(held.size());
                for (std::size_t i = 0; i < held.size(); ++i) list->SetDictionary(i, make_dictionary(held[i]));
                dictionary.SetList(key, list);
            } else if constexpr (std::is_same_v<T, std::string>) {
                dictionary.SetString(key, std::string(held));
            } else {
                // Scalars, null and the other vectors are copied one alternative at a time and
                // given to the consuming writer, which keeps the number mapping in one place.
                // Naming T in the construction preserves the exact alternative: a uint16_t stays a
                // uint16_t instead of being chosen again by conversion.
                VariantType copy;
                static_cast<VariantStorage&>(copy) = VariantStorage(std::in_place_type<T>, held);
                cef_dictionary_set_variant(dictionary, key, std::move(copy));
            }
        },
        static_cast<const VariantStorage&>(value));
}

CefRefPtr<CefDictionaryValue> make_dictionary(const PropertyMap& map) {
    auto dictionary = CefDictionaryValue::Create();
    dictionary->Reserve(map.size());
    for (const auto& [key, value] : map) set_variant_copy(*dictionary, key, value);
    return dictionary;
}

// The element type selects the cef_list_set_value overload, so a vector's elements are mapped just
// like single values of that type.
template <class T>
CefRefPtr<CefListValue> to_list(std::vector<T>&& items) {
    return make_list(std::move(items),
                     [](CefListValue& inner, std::size_t i, T item) { cef_list_set_value(inner, i, std::move(item)); });
}
// std::vector<bool> packs its elements as bits, so there are no bool objects to move from and each
// is read by value. Being a non-template, this overload wins over the one above.
CefRefPtr<CefListValue> to_list(std::vector<bool>&& items) {
    auto inner = CefListValue::Create();
    inner->SetSize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) inner->SetBool(i, items[i]);
    return inner;
}

template <class T>
void set_list(CefListValue& list, std::size_t index, std::vector<T>&& items) {
    list.SetList(index, to_list(std::move(items)));
}

}  // namespace

void cef_list_set_value(CefListValue& list, std::size_t index, bool value) { list.SetBool(index, value); }
void cef_list_set_value(CefListValue& list, std::size_t index, std::uint16_t value) { list.SetInt(index, value); }
void cef_list_set_value(CefListValue& list, std::size_t index, std::int32_t value) { list.SetInt(index, value); }
// The 32 bits are kept and the sign is reinterpreted: 4294967295 is stored as -1. Values up to
// 2147483647 are unchanged, and a reader recovers larger ones by casting back to uint32_t.
void cef_list_set_value(CefListValue& list, std::size_t index, std::uint32_t value) {
    list.SetInt(index, static_cast<std::int32_t>(value));
}
// A double holds every integer exactly only up to 2^53; beyond that the value is rounded, so
// 9007199254740993 is stored as 9007199254740992.
void cef_list_set_value(CefListValue& list, std::size_t index, std::int64_t value) {
    list.SetDouble(index, static_cast<double>(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::uint64_t value) {
    list.SetDouble(index, uint64_to_double(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, float value) { list.SetDouble(index, value); }
void cef_list_set_value(CefListValue& list, std::size_t index, double value) { list.SetDouble(index, value); }
void cef_list_set_value(CefListValue& list, std::size_t index, const std::string& value) {
    list.SetString(index, std::string(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::string&& value) {
    list.SetString(index, std::move(value));
}
// Without this overload a string literal would select the bool one, because pointer to bool is a
// standard conversion and ranks ahead of constructing a std::string.
void cef_list_set_value(CefListValue& list, std::size_t index, const char* value) {
    list.SetString(index, CefString(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, PropertyMap&& value) {
    list.SetDictionary(index, make_dictionary(std::move(value)));
}
void cef_list_set_value(CefListValue& list, std::size_t index, const PropertyMap& value) {
    list.SetDictionary(index, make_dictionary(value));
}
// The variant is taken by value, so moving the held alternative out empties only this parameter,
// never a variant the caller passed as an lvalue.
void cef_list_set_value(CefListValue& list, std::size_t index, VariantType value) {
    // Through a one-entry dictionary would cost a map; write the alternative directly instead.
    std::visit(
        [&](auto&& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                list.SetNull(index);
            else
                cef_list_set_value(list, index, std::move(held));
        },
        static_cast<VariantStorage&>(value));
}
// This and the vector overloads below store a nested list in the one slot at index; they do not
// spread the elements over the outer list. An empty vector becomes an empty list.
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<bool> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::uint16_t> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::int32_t> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::uint32_t> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::int64_t> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::uint64_t> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<double> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::string> value) {
    set_list(list, index, std::move(value));
}
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<PropertyMap> value) {
    set_list(list, index, std::move(value));
}

// Keep the branches in step with the cef_list_set_value overloads, or the same value would change
// its type between a list and a dictionary.
void cef_dictionary_set_variant(CefDictionaryValue& dictionary, const std::string& key, VariantType value) {
    std::visit(
        [&](auto&& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                dictionary.SetNull(key);
            } else if constexpr (std::is_same_v<T, bool>) {
                dictionary.SetBool(key, held);
            } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t>) {
                dictionary.SetInt(key, held);
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                dictionary.SetInt(key, static_cast<std::int32_t>(held));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                dictionary.SetDouble(key, static_cast<double>(held));
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                dictionary.SetDouble(key, uint64_to_double(held));
            } else if constexpr (std::is_same_v<T, double>) {
                dictionary.SetDouble(key, held);
            } else if constexpr (std::is_same_v<T, std::string>) {
                dictionary.SetString(key, std::move(held));
            } else if constexpr (std::is_same_v<T, PropertyMap>) {
                dictionary.SetDictionary(key, make_dictionary(std::move(held)));
            } else {
                // What remains here are the vector alternatives. A new scalar alternative needs
                // its own branch above, since to_list accepts only vectors.
                dictionary.SetList(key, to_list(std::move(held)));
            }
        },
        static_cast<VariantStorage&>(value));
}

// The map is taken by value: a caller that moves it in avoids a deep copy, and one that passes an
// lvalue keeps its own.
void cef_dictionary_set_property_map(CefDictionaryValue& dictionary, const std::string& key, PropertyMap map) {
    dictionary.SetDictionary(key, make_dictionary(std::move(map)));
}
void cef_list_set_property_map(CefListValue& list, std::size_t index, PropertyMap map) {
    cef_list_set_value(list, index, std::move(map));
}
void cef_list_set_property_map_vector(CefListValue& list, std::size_t index, std::vector<PropertyMap> maps) {
    cef_list_set_value(list, index, std::move(maps));
}
void cef_list_set_string(CefListValue& list, std::size_t index, const std::string& text) {
    cef_list_set_value(list, index, text);
}
void cef_list_set_string_vector(CefListValue& list, std::size_t index, std::vector<std::string> texts) {
    cef_list_set_value(list, index, std::move(texts));
}
void cef_list_set_uint64_vector(CefListValue& list, std::size_t index, std::vector<std::uint64_t> values) {
    cef_list_set_value(list, index, std::move(values));
}
// The largest input, 18446744073709551615, is stored as 2^64, the nearest double.
void CefListValue_set_uint64(CefListValue& list, std::size_t index, std::uint64_t value) {
    cef_list_set_value(list, index, value);
}

}  // namespace com::corvelant::client::ui
