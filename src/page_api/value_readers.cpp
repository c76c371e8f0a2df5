#include "page_api/value_readers.h"

#include <cmath>
#include <limits>

namespace com::corvelant::client::ui {

std::int32_t double_to_int32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int64_t double_to_int64(double value) {
    constexpr double two_63 = 9223372036854775808.0;
    if (!(value >= -two_63 && value < two_63)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::uint64_t double_to_uint64(double value) {
    constexpr double two_63 = 9223372036854775808.0;
    std::uint64_t offset = 0;
    if (value >= two_63) {
        value -= two_63;
        offset = value >= two_63 ? 0 : std::uint64_t{1} << 63;
    }
    return static_cast<std::uint64_t>(double_to_int64(value)) + offset;
}

std::uint16_t cef_list_get_uint16(const CefListValue& list, std::size_t index) {
    switch (list.GetType(index)) {
        case VTYPE_INT: return static_cast<std::uint16_t>(list.GetInt(index));
        case VTYPE_DOUBLE: return static_cast<std::uint16_t>(double_to_int32(list.GetDouble(index)));
        default: return 65535;
    }
}

std::int32_t cef_list_get_int(const CefListValue& list, std::size_t index) { return list.GetInt(index); }

std::int64_t cef_list_get_int64(const CefListValue& list, std::size_t index) {
    switch (list.GetType(index)) {
        case VTYPE_INT: return list.GetInt(index);
        case VTYPE_DOUBLE: return double_to_int64(list.GetDouble(index));
        default: return -1;
    }
}

std::uint64_t cef_list_get_uint64(const CefListValue& list, std::size_t index) {
    switch (list.GetType(index)) {
        case VTYPE_INT: return static_cast<std::uint64_t>(static_cast<std::int64_t>(list.GetInt(index)));
        case VTYPE_DOUBLE: return double_to_uint64(list.GetDouble(index));
        default: return std::numeric_limits<std::uint64_t>::max();
    }
}

double cef_list_get_double(const CefListValue& list, std::size_t index) {
    switch (list.GetType(index)) {
        case VTYPE_INT: return list.GetInt(index);
        case VTYPE_DOUBLE: return list.GetDouble(index);
        default: return -1.0;
    }
}

bool cef_list_get_bool(const CefListValue& list, std::size_t index) { return list.GetBool(index); }

std::string cef_list_get_string(const CefListValue& list, std::size_t index) {
    return list.GetString(index).ToString();
}

PropertyMap cef_list_get_property_map(const CefListValue& list, std::size_t index) {
    if (list.GetType(index) != VTYPE_DICTIONARY) return {};
    auto dictionary = list.GetDictionary(index);
    return dictionary ? cef_dictionary_to_property_map(*dictionary) : PropertyMap{};
}

namespace {
// A missing or non-list element gives an empty vector.
template <class T, class ReadItem>
std::vector<T> read_vector(const CefListValue& list, std::size_t index, ReadItem read_item) {
    std::vector<T> out;
    if (list.GetType(index) != VTYPE_LIST) return out;
    auto inner = list.GetList(index);
    if (!inner) return out;
    const std::size_t size = inner->GetSize();
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) out.push_back(read_item(*inner, i));
    return out;
}
}  // namespace

std::vector<std::uint16_t> cef_list_get_uint16_vector(const CefListValue& list, std::size_t index) {
    return read_vector<std::uint16_t>(list, index, cef_list_get_uint16);
}
std::vector<std::uint32_t> cef_list_get_uint32_vector(const CefListValue& list, std::size_t index) {
    return read_vector<std::uint32_t>(list, index, [](const CefListValue& inner, std::size_t i) {
        return static_cast<std::uint32_t>(inner.GetInt(i));
    });
}
std::vector<std::uint64_t> cef_list_get_uint64_vector(const CefListValue& list, std::size_t index) {
    return read_vector<std::uint64_t>(list, index, cef_list_get_uint64);
}
std::vector<std::string> cef_list_get_string_vector(const CefListValue& list, std::size_t index) {
    return read_vector<std::string>(list, index, cef_list_get_string);
}
std::vector<PropertyMap> cef_list_get_property_map_vector(const CefListValue& list, std::size_t index) {
    return read_vector<PropertyMap>(list, index, cef_list_get_property_map);
}

namespace {

template <class T, class Get>
std::vector<T> read_items(const CefListValue& list, Get get) {
    std::vector<T> out;
    out.reserve(list.GetSize());
    for (std::size_t i = 0; i < list.GetSize(); ++i) out.push_back(get(list, i));
    return out;
}

VariantType list_to_variant(const CefListValue& list) {
    if (list.GetSize() == 0) return {};
    switch (list.GetType(0)) {
        case VTYPE_BOOL:
            return read_items<bool>(list, [](const CefListValue& l, std::size_t i) { return l.GetBool(i); });
        case VTYPE_INT:
            return read_items<std::int32_t>(list, [](const CefListValue& l, std::size_t i) { return l.GetInt(i); });
        case VTYPE_DOUBLE:
            return read_items<double>(list, [](const CefListValue& l, std::size_t i) { return l.GetDouble(i); });
        case VTYPE_STRING:
            return read_items<std::string>(list,
                                           [](const CefListValue& l, std::size_t i) { return l.GetString(i).ToString(); });
        case VTYPE_DICTIONARY:
            return read_items<PropertyMap>(list, [](const CefListValue& l, std::size_t i) {
                auto item = l.GetDictionary(i);
                return item ? cef_dictionary_to_property_map(*item) : PropertyMap{};
            });
        default: return {};
    }
}

}  // namespace

PropertyMap cef_dictionary_to_property_map(const CefDictionaryValue& dictionary) {
    PropertyMap map;
    CefDictionaryValue::KeyList keys;
    dictionary.GetKeys(keys);
    map.reserve(keys.size());
    for (const auto& key : keys) {
        VariantType value;
        switch (dictionary.GetType(key)) {
            case VTYPE_BOOL: value = dictionary.GetBool(key); break;
            case VTYPE_INT: value = std::int32_t{dictionary.GetInt(key)}; break;
            case VTYPE_DOUBLE: value = dictionary.GetDouble(key); break;
            case VTYPE_STRING: value = dictionary.GetString(key).ToString(); break;
            case VTYPE_DICTIONARY:
                if (auto inner = dictionary.GetDictionary(key)) value = cef_dictionary_to_property_map(*inner);
                break;
            case VTYPE_LIST:
                if (auto inner = dictionary.GetList(key)) value = list_to_variant(*inner);
                break;
            default: break;
        }
        map.emplace(key.ToString(), std::move(value));
    }
    return map;
}

}  // namespace com::corvelant::client::ui
