#include "cef/cef_values.h"

#include <cstring>

namespace cef_internal {

const OwnedValue* OwnedValue::Root() const {
  const OwnedValue* v = this;
  while (v->owner_) v = v->owner_;
  return v;
}

cef_value_type_t ElementType(const Element* e) {
  if (!e) return VTYPE_INVALID;
  switch (e->index()) {
    case 0: return VTYPE_NULL;
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    case 4: return VTYPE_STRING;
    case 5: return VTYPE_BINARY;
    case 6: return VTYPE_DICTIONARY;
    case 7: return VTYPE_LIST;
  }
  return VTYPE_INVALID;
}

namespace {

// Takes a nested container into `parent`: adopted when free, copied when owned elsewhere or when
// adopting it would make it contain itself.
template <class T>
Element Adopt(const OwnedValue* parent, CefRefPtr<T> value) {
  if (!value) return std::monostate{};
  if (value->IsOwned() || parent->Root() == static_cast<const OwnedValue*>(value.get())) {
    value = value->Copy();
  }
  value->set_owner(parent);
  return value;
}

void Disown(Element& e) {
  if (auto* b = std::get_if<CefRefPtr<CefBinaryValue>>(&e)) (*b)->set_owner(nullptr);
  if (auto* d = std::get_if<CefRefPtr<CefDictionaryValue>>(&e)) (*d)->set_owner(nullptr);
  if (auto* l = std::get_if<CefRefPtr<CefListValue>>(&e)) (*l)->set_owner(nullptr);
}

Element CopyElement(const Element& e, const OwnedValue* parent) {
  if (auto* b = std::get_if<CefRefPtr<CefBinaryValue>>(&e)) return Adopt(parent, (*b)->Copy());
  if (auto* d = std::get_if<CefRefPtr<CefDictionaryValue>>(&e)) return Adopt(parent, (*d)->Copy());
  if (auto* l = std::get_if<CefRefPtr<CefListValue>>(&e)) return Adopt(parent, (*l)->Copy());
  return e;
}

bool ElementsEqual(const Element& a, const Element& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<CefRefPtr<CefBinaryValue>>(&a))
    return (*x)->IsEqual(std::get<CefRefPtr<CefBinaryValue>>(b));
  if (auto* x = std::get_if<CefRefPtr<CefDictionaryValue>>(&a))
    return (*x)->IsEqual(std::get<CefRefPtr<CefDictionaryValue>>(b));
  if (auto* x = std::get_if<CefRefPtr<CefListValue>>(&a))
    return (*x)->IsEqual(std::get<CefRefPtr<CefListValue>>(b));
  return a == b;
}

template <class T>
T Get(const Element* e) {
  if (e) {
    if (auto* v = std::get_if<T>(e)) return *v;
  }
  return T();
}

double GetDoubleOf(const Element* e) {
  if (!e) return 0.0;
  if (auto* d = std::get_if<double>(e)) return *d;
  if (auto* i = std::get_if<int>(e)) return *i;
  return 0.0;
}

}  // namespace
}  // namespace cef_internal

using namespace cef_internal;

// ---- CefBinaryValue ----

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
  if (!data && data_size > 0) return nullptr;
  CefRefPtr<CefBinaryValue> v = new CefBinaryValue();
  const auto* p = static_cast<const unsigned char*>(data);
  v->bytes_.assign(p, p + data_size);
  return v;
}

size_t CefBinaryValue::GetData(void* buffer, size_t buffer_size, size_t data_offset) const {
  if (!buffer || data_offset >= bytes_.size()) return 0;
  size_t n = std::min(buffer_size, bytes_.size() - data_offset);
  std::memcpy(buffer, bytes_.data() + data_offset, n);
  return n;
}

// ---- CefListValue ----

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

CefListValue::~CefListValue() {
  for (auto& e : items_) Disown(e);
}

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) const {
  if (!that) return false;
  if (that.get() == this) return true;
  if (that->items_.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!ElementsEqual(items_[i], that->items_[i])) return false;
  return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> out = Create();
  out->items_.reserve(items_.size());
  for (const auto& e : items_) out->items_.push_back(CopyElement(e, out.get()));
  return out;
}

bool CefListValue::SetSize(size_t size) {
  for (size_t i = size; i < items_.size(); ++i) Disown(items_[i]);
  items_.resize(size);
  return true;
}

bool CefListValue::Clear() { return SetSize(0); }

bool CefListValue::Remove(size_t index) {
  if (index >= items_.size()) return false;
  Disown(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

Element* CefListValue::Slot(size_t index) { return index < items_.size() ? &items_[index] : nullptr; }

bool CefListValue::Store(size_t index, Element e) {
  if (index >= items_.size()) items_.resize(index + 1);
  Disown(items_[index]);
  items_[index] = std::move(e);
  return true;
}

cef_value_type_t CefListValue::GetType(size_t index) const {
  return ElementType(index < items_.size() ? &items_[index] : nullptr);
}

#define CV_LIST_ELEMENT (index < items_.size() ? &items_[index] : nullptr)
bool CefListValue::GetBool(size_t index) const { return Get<bool>(CV_LIST_ELEMENT); }
int CefListValue::GetInt(size_t index) const { return Get<int>(CV_LIST_ELEMENT); }
double CefListValue::GetDouble(size_t index) const { return GetDoubleOf(CV_LIST_ELEMENT); }
CefString CefListValue::GetString(size_t index) const { return Get<CefString>(CV_LIST_ELEMENT); }
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) const {
  return Get<CefRefPtr<CefBinaryValue>>(CV_LIST_ELEMENT);
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  return Get<CefRefPtr<CefDictionaryValue>>(CV_LIST_ELEMENT);
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  return Get<CefRefPtr<CefListValue>>(CV_LIST_ELEMENT);
}
#undef CV_LIST_ELEMENT

bool CefListValue::SetNull(size_t index) { return Store(index, std::monostate{}); }
bool CefListValue::SetBool(size_t index, bool value) { return Store(index, value); }
bool CefListValue::SetInt(size_t index, int value) { return Store(index, value); }
bool CefListValue::SetDouble(size_t index, double value) { return Store(index, value); }
bool CefListValue::SetString(size_t index, const CefString& value) { return Store(index, value); }
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
  return Store(index, Adopt(this, value));
}
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  return Store(index, Adopt(this, value));
}
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  return Store(index, Adopt(this, value));
}

// ---- CefDictionaryValue ----

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

CefDictionaryValue::~CefDictionaryValue() {
  for (auto& [k, e] : items_) Disown(e);
}

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) const {
  if (!that) return false;
  if (that.get() == this) return true;
  if (that->items_.size() != items_.size()) return false;
  auto a = items_.begin();
  auto b = that->items_.begin();
  for (; a != items_.end(); ++a, ++b) {
    if (a->first != b->first || !ElementsEqual(a->second, b->second)) return false;
  }
  return true;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) const {
  CefRefPtr<CefDictionaryValue> out = Create();
  for (const auto& [k, e] : items_) {
    if (exclude_empty_children) {
      if (auto* d = std::get_if<CefRefPtr<CefDictionaryValue>>(&e)) {
        CefRefPtr<CefDictionaryValue> c = (*d)->Copy(true);
        if (c->GetSize() == 0) continue;
        out->items_.emplace(k, Adopt(out.get(), c));
        continue;
      }
      if (auto* l = std::get_if<CefRefPtr<CefListValue>>(&e)) {
        if ((*l)->GetSize() == 0) continue;
      }
    }
    out->items_.emplace(k, CopyElement(e, out.get()));
  }
  return out;
}

bool CefDictionaryValue::Clear() {
  for (auto& [k, e] : items_) Disown(e);
  items_.clear();
  return true;
}

bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  keys.clear();
  keys.reserve(items_.size());
  for (const auto& [k, e] : items_) keys.push_back(k);
  return true;
}

bool CefDictionaryValue::Remove(const CefString& key) {
  auto it = items_.find(key);
  if (it == items_.end()) return false;
  Disown(it->second);
  items_.erase(it);
  return true;
}

const Element* CefDictionaryValue::Find(const CefString& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : &it->second;
}

bool CefDictionaryValue::Store(const CefString& key, Element e) {
  auto it = items_.find(key);
  if (it != items_.end()) {
    Disown(it->second);
    it->second = std::move(e);
  } else {
    items_.emplace(key, std::move(e));
  }
  return true;
}

cef_value_type_t CefDictionaryValue::GetType(const CefString& key) const { return ElementType(Find(key)); }
bool CefDictionaryValue::GetBool(const CefString& key) const { return Get<bool>(Find(key)); }
int CefDictionaryValue::GetInt(const CefString& key) const { return Get<int>(Find(key)); }
double CefDictionaryValue::GetDouble(const CefString& key) const { return GetDoubleOf(Find(key)); }
CefString CefDictionaryValue::GetString(const CefString& key) const { return Get<CefString>(Find(key)); }
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) const {
  return Get<CefRefPtr<CefBinaryValue>>(Find(key));
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) const {
  return Get<CefRefPtr<CefDictionaryValue>>(Find(key));
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) const {
  return Get<CefRefPtr<CefListValue>>(Find(key));
}

bool CefDictionaryValue::SetNull(const CefString& key) { return Store(key, std::monostate{}); }
bool CefDictionaryValue::SetBool(const CefString& key, bool value) { return Store(key, value); }
bool CefDictionaryValue::SetInt(const CefString& key, int value) { return Store(key, value); }
bool CefDictionaryValue::SetDouble(const CefString& key, double value) { return Store(key, value); }
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) { return Store(key, value); }
bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
  return Store(key, Adopt(this, value));
}
bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  return Store(key, Adopt(this, value));
}
bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  return Store(key, Adopt(this, value));
}
