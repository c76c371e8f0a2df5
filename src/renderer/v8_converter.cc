#include "v8_converter.h"

namespace cv_renderer::V8Converter {
namespace {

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
      CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
      if (!object) return CefV8Value::CreateNull();
      dictionaryToObject(c->GetDictionary(k), object);
      return object;
    }
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> list = c->GetList(k);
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
