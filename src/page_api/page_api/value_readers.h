// Readers of one element of a page call's argument list into one typed value, and of a dictionary
// into a PropertyMap. A wrong or missing element gives the reader's fallback, never an error:
// 65535 (uint16), -1 (int64), all bits set (uint64), -1.0 (double), an empty map, an empty vector
// (for an element that is not a list). Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cef/cef_values.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

// Double to integer: truncation toward zero; out of range and NaN give the lowest value of the
// signed range (so the low 16 bits of an out-of-range double are 0).
std::int32_t double_to_int32(double value);
std::int64_t double_to_int64(double value);
// Double to unsigned 64-bit: values from 2^63 are reduced by 2^63 first; negatives wrap modulo
// 2^64; NaN and values of 2^64 or more give 2^63.
std::uint64_t double_to_uint64(double value);

std::uint16_t cef_list_get_uint16(const CefListValue& list, std::size_t index);
std::int32_t cef_list_get_int(const CefListValue& list, std::size_t index);
std::int64_t cef_list_get_int64(const CefListValue& list, std::size_t index);
std::uint64_t cef_list_get_uint64(const CefListValue& list, std::size_t index);
double cef_list_get_double(const CefListValue& list, std::size_t index);
bool cef_list_get_bool(const CefListValue& list, std::size_t index);
std::string cef_list_get_string(const CefListValue& list, std::size_t index);
PropertyMap cef_list_get_property_map(const CefListValue& list, std::size_t index);
std::vector<std::uint16_t> cef_list_get_uint16_vector(const CefListValue& list, std::size_t index);
std::vector<std::uint32_t> cef_list_get_uint32_vector(const CefListValue& list, std::size_t index);
std::vector<std::uint64_t> cef_list_get_uint64_vector(const CefListValue& list, std::size_t index);
std::vector<std::string> cef_list_get_string_vector(const CefListValue& list, std::size_t index);
std::vector<PropertyMap> cef_list_get_property_map_vector(const CefListValue& list, std::size_t index);

// One entry per key; a key met twice keeps its first value. Lists take the alternative of their
// first item's type and read every item with that type's getter; an empty list is none.
PropertyMap cef_dictionary_to_property_map(const CefDictionaryValue& dictionary);

}  // namespace com::corvelant::client::ui
