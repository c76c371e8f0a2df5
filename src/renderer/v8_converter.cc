#include "v8_converter.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace cv_renderer::V8Converter {
namespace {

using cef_internal::Element;

// ---- Whole trees as JSON text, which the script engine turns into values in one step instead of
// one engine call per value. The text says exactly what the value-by-value conversion below makes:
// keys in GetKeys' order, a key cut at its first NUL (as a property name is), a lone surrogate in
// a string or key read as U+FFFD, a binary entry as null. A tree holding a number JSON cannot
// write (NaN, an infinity) is left to the value-by-value conversion.

// Text in the values' byte form (UTF-8, a lone surrogate in a three-byte form of its own).
void appendJsonText(std::string_view bytes, std::string& out) {
  out.push_back('"');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == 0xED && i + 2 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) {
      out.append("\xEF\xBF\xBD");  // U+FFFD for the surrogate
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

bool appendJson(const Element& e, std::string& out);

bool appendJsonList(const CefListValue& list, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const Element& e : list.elements()) {
    if (!first) out.push_back(',');
    first = false;
    if (!appendJson(e, out)) return false;
  }
  out.push_back(']');
  return true;
}

bool appendJsonObject(const CefDictionaryValue& dictionary, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const cef_internal::DictionaryEntry* entry : dictionary.SortedElements()) {
    if (!first) out.push_back(',');
    first = false;
    std::string_view key = dictionary.KeyOf(*entry);
    key = key.substr(0, key.find('\0'));
    appendJsonText(key, out);
    out.push_back(':');
    if (!appendJson(entry->value, out)) return false;
  }
  out.push_back('}');
  return true;
}

bool appendJson(const Element& e, std::string& out) {
  if (const auto* b = std::get_if<bool>(&e)) {
    out.append(*b ? "true" : "false");
  } else if (const auto* i = std::get_if<int>(&e)) {
    char buffer[16];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *i).ptr);
  } else if (const auto* d = std::get_if<double>(&e)) {
    if (!std::isfinite(*d)) return false;
    // The shortest text that reads back as the same double (-0 included).
    char buffer[32];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *d).ptr);
  } else if (const auto* s = std::get_if<std::string>(&e)) {
    appendJsonText(*s, out);
  } else if (const auto* dictionary = std::get_if<CefRefPtr<CefDictionaryValue>>(&e)) {
    return *dictionary ? appendJsonObject(**dictionary, out) : (out.append("{}"), true);
  } else if (const auto* list = std::get_if<CefRefPtr<CefListValue>>(&e)) {
    return *list ? appendJsonList(**list, out) : (out.append("[]"), true);
  } else {
    out.append("null");  // null and binary
  }
  return true;
}

// The script value of a whole dictionary or list, or null when JSON cannot carry it.
template <class Value>
CefRefPtr<CefV8Value> treeToScript(const Value& value) {
  std::string json;
  bool ok;
  if constexpr (std::is_same_v<Value, CefDictionaryValue>)
    ok = appendJsonObject(value, json);
  else
    ok = appendJsonList(value, json);
  return ok ? CefV8Value::CreateFromJson(json) : nullptr;
}

// A number at a 64-bit position: a 32-bit int when it is one, else its double.
void setWideNumber(CefRefPtr<CefListValue> target, size_t i, CefRefPtr<CefV8Value> v) {
  if (v->IsInt())
    target->SetInt(i, v->GetIntValue());
  else
    target->SetDouble(i, v->GetDoubleValue());
}

// One element of an array.
std::optional<Refusal> elementToList(CefRefPtr<CefV8Value> v, CefRefPtr<CefListValue> target, size_t i, int depth,
                                     size_t& budget, bool wide) {
  if (!v) return std::nullopt;
  if (v->IsBool()) {
    target->SetBool(i, v->GetBoolValue());
  } else if (wide && v->IsDouble()) {
    setWideNumber(target, i, v);
  } else if (v->IsInt() || v->IsUInt()) {
    target->SetInt(i, v->GetIntValue());
  } else if (v->IsDouble()) {
    target->SetDouble(i, v->GetDoubleValue());
  } else if (v->IsNull()) {
    target->SetNull(i);
  } else if (v->IsString() || v->IsDate()) {
    target->SetString(i, v->GetStringValue());
  } else if (v->IsArray()) {
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    if (auto r = arrayToList(v, nested, depth + 1, budget)) return r;
    target->SetList(i, nested);
  } else if (v->IsObject()) {
    CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
    if (auto r = objectToDictionary(v, nested, depth + 1, budget)) return r;
    target->SetDictionary(i, nested);
  }
  return std::nullopt;
}

CefRefPtr<CefV8Value> orNull(CefRefPtr<CefV8Value> v) { return v ? v : CefV8Value::CreateNull(); }

template <typename Container, typename Key>
CefRefPtr<CefV8Value> entryToScript(const Container& c, const Key& k) {
  switch (c->GetType(k)) {
    case VTYPE_NULL: return CefV8Value::CreateNull();
    case VTYPE_BOOL: return orNull(CefV8Value::CreateBool(c->GetBool(k)));
    case VTYPE_INT: return orNull(CefV8Value::CreateInt(c->GetInt(k)));
    case VTYPE_DOUBLE: return orNull(CefV8Value::CreateDouble(c->GetDouble(k)));
    case VTYPE_STRING: return orNull(CefV8Value::CreateString(c->GetString(k)));
    case VTYPE_DICTIONARY: {
      if (CefRefPtr<CefDictionaryValue> dictionary = c->GetDictionary(k))
        if (CefRefPtr<CefV8Value> whole = treeToScript(*dictionary)) return whole;
      CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
      if (!object) return CefV8Value::CreateNull();
      dictionaryToObject(c->GetDictionary(k), object);
      return object;
    }
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> list = c->GetList(k);
      if (list)
        if (CefRefPtr<CefV8Value> whole = treeToScript(*list)) return whole;
      CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(list ? list->GetSize() : 0));
      if (!array) return CefV8Value::CreateNull();
      listToArray(list, array);
      return array;
    }
    default: return CefV8Value::CreateNull();
  }
}

}  // namespace

std::optional<Refused> argumentsToList(const CefV8ValueList& arguments, CefRefPtr<CefListValue> target,
                                       const WidePositions& wide) {
  if (arguments.empty()) return std::nullopt;
  size_t budget = kMaxValues;
  target->SetSize(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    CefRefPtr<CefV8Value> v = arguments[i];
    bool wide_number = i < wide.numbers.size() && wide.numbers[i];
    bool wide_list = i < wide.lists.size() && wide.lists[i];
    if (!v) continue;
    if (v->IsBool()) {
      target->SetBool(i, v->GetBoolValue());
    } else if (wide_number && v->IsDouble()) {
      setWideNumber(target, i, v);
    } else if (v->IsInt()) {
      target->SetInt(i, v->GetIntValue());
    } else if (v->IsUInt()) {
      target->SetInt(i, static_cast<int>(v->GetUIntValue()));
    } else if (v->IsDouble()) {
      target->SetDouble(i, v->GetDoubleValue());
    } else if (v->IsString()) {
      target->SetString(i, v->GetStringValue());
    } else if (v->IsArray()) {
      CefRefPtr<CefListValue> nested = CefListValue::Create();
      if (auto r = arrayToList(v, nested, 1, budget, wide_list)) return Refused{i, *r};
      target->SetList(i, nested);
    } else if (v->IsObject()) {
      CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
      if (auto r = objectToDictionary(v, nested, 1, budget)) return Refused{i, *r};
      target->SetDictionary(i, nested);
    }
  }
  return std::nullopt;
}

std::optional<Refusal> arrayToList(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> target, int depth,
                                   size_t& budget, bool wide_elements) {
  if (depth > kMaxDepth) return Refusal::kTooDeep;
  int n = array->GetArrayLength();
  if (n <= 0) return std::nullopt;
  if (static_cast<size_t>(n) > budget) return Refusal::kTooLarge;
  budget -= static_cast<size_t>(n);
  target->SetSize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    if (auto r = elementToList(array->GetValue(i), target, static_cast<size_t>(i), depth, budget, wide_elements))
      return r;
  return std::nullopt;
}

std::optional<Refusal> objectToDictionary(CefRefPtr<CefV8Value> object, CefRefPtr<CefDictionaryValue> target,
                                          int depth, size_t& budget) {
  if (depth > kMaxDepth) return Refusal::kTooDeep;
  std::vector<CefString> keys;
  object->GetKeys(keys);
  if (keys.size() > budget) return Refusal::kTooLarge;
  budget -= keys.size();
  for (const CefString& k : keys) {
    CefRefPtr<CefV8Value> v = object->GetValue(k);
    if (!v) continue;
    // Every number is a double here, integral or not: objects carry no 32-bit reading.
    if (v->IsBool()) {
      target->SetBool(k, v->GetBoolValue());
    } else if (v->IsDouble()) {
      target->SetDouble(k, v->GetDoubleValue());
    } else if (v->IsNull()) {
      target->SetNull(k);
    } else if (v->IsString() || v->IsDate()) {
      target->SetString(k, v->GetStringValue());
    } else if (v->IsArray()) {
      CefRefPtr<CefListValue> nested = CefListValue::Create();
      if (auto r = arrayToList(v, nested, depth + 1, budget)) return r;
      target->SetList(k, nested);
    } else if (v->IsObject()) {
      CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
      if (auto r = objectToDictionary(v, nested, depth + 1, budget)) return r;
      target->SetDictionary(k, nested);
    }
  }
  return std::nullopt;
}

void listToArguments(CefRefPtr<CefListValue> list, CefV8ValueList& target) {
  if (!list) return;
  for (size_t i = 0; i < list->GetSize(); ++i) target.push_back(entryToScript(list, i));
}

void listToArray(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array) {
  if (!list) return;
  for (size_t i = 0; i < list->GetSize(); ++i) array->SetValue(static_cast<int>(i), entryToScript(list, i));
}

void dictionaryToObject(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Value> object) {
  if (!dictionary) return;
  CefDictionaryValue::KeyList keys;
  dictionary->GetKeys(keys);
  for (const CefString& k : keys) object->SetValue(k, entryToScript(dictionary, k), V8_PROPERTY_ATTRIBUTE_NONE);
}

}  // namespace cv_renderer::V8Converter
