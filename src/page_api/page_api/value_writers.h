// Writers of native values into the argument lists of reply and event messages, one overload per
// value type, and of VariantType values into dictionaries. Each consumes its value. Any thread.
//
// Encoding: 16- and 32-bit integers as INT with the same bits; bool as BOOL; float and double as
// DOUBLE; 64-bit integers as DOUBLE (above 2^53 they lose precision: the page sees every id as a
// script number); string as STRING; PropertyMap as DICTIONARY; a vector as a LIST of its items,
// each encoded by the same rules (a vector of doubles as a list of doubles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cef/cef_values.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

// The unsigned 64-bit to double conversion the page sees: exact below 2^53, rounded above; 2^63
// and more stay positive.
double uint64_to_double(std::uint64_t value);

void cef_list_set_value(CefListValue& list, std::size_t index, bool value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::uint16_t value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::int32_t value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::uint32_t value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::int64_t value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::uint64_t value);
void cef_list_set_value(CefListValue& list, std::size_t index, float value);
void cef_list_set_value(CefListValue& list, std::size_t index, double value);
void cef_list_set_value(CefListValue& list, std::size_t index, const std::string& value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::string&& value);
void cef_list_set_value(CefListValue& list, std::size_t index, const char* value);
void cef_list_set_value(CefListValue& list, std::size_t index, PropertyMap&& value);
// Reads the map, which stays the caller's (no copy of the whole map is made).
void cef_list_set_value(CefListValue& list, std::size_t index, const PropertyMap& value);
void cef_list_set_value(CefListValue& list, std::size_t index, VariantType value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<bool> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::uint16_t> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::int32_t> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::uint32_t> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::int64_t> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::uint64_t> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<double> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<std::string> value);
void cef_list_set_value(CefListValue& list, std::size_t index, std::vector<PropertyMap> value);

// The named writers the page-API code calls.
void cef_dictionary_set_variant(CefDictionaryValue& dictionary, const std::string& key, VariantType value);
void cef_dictionary_set_property_map(CefDictionaryValue& dictionary, const std::string& key, PropertyMap map);
void cef_list_set_property_map(CefListValue& list, std::size_t index, PropertyMap map);
void cef_list_set_property_map_vector(CefListValue& list, std::size_t index, std::vector<PropertyMap> maps);
void cef_list_set_string(CefListValue& list, std::size_t index, const std::string& text);
void cef_list_set_string_vector(CefListValue& list, std::size_t index, std::vector<std::string> texts);
void cef_list_set_uint64_vector(CefListValue& list, std::size_t index, std::vector<std::uint64_t> values);
void CefListValue_set_uint64(CefListValue& list, std::size_t index, std::uint64_t value);

}  // namespace com::corvelant::client::ui
